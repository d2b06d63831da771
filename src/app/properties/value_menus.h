#pragma once
// The writer that carries a picked value to the same property on the other
// selected layers, and the menus of value boxes: enumerations, text choices
// and layer references.
#include "core/base/time.h"
#include "core/base/value.h"
#include "core/model/project.h"
#include "ui/menu.h"

#include <string>
#include <vector>

namespace tarn::app {

class PanelContext;

// The property, then the same layer property on every other layer of a
// multi-selection that holds its layer (where it exists with the same kind of
// value). An effect parameter is its own only target.
std::vector<core::PropertyRef> selectionTargets(const PanelContext& ctx,
                                                const core::PropertyRef& ref);

// Writes the value on every selection target: one target is the document's
// own step, several make one step named `stepName`.
void setValueOnSelection(const PanelContext& ctx, const core::PropertyRef& ref,
                         const core::Value& value, core::Time t, const std::string& stepName);

// The entries of the menu a value box of the property opens: the options of
// an enumeration or text choice, or the layers a layer reference may name.
// Empty when the property is gone.
std::vector<ui::MenuItem> valueMenuItems(const PanelContext& ctx, const core::PropertyRef& ref);

} // namespace tarn::app
