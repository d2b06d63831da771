#pragma once
// The pickers of colour, font family, font style and file-valued properties,
// and the font and style changes they make on the selected layers.
#include "core/base/time.h"
#include "core/model/project.h"

#include <functional>
#include <string>
#include <vector>

namespace tarn::app {

class PanelContext;

// A family's style names.
using StylesOf = std::function<std::vector<std::string>(const std::string& family)>;
// The styles the process-wide font library knows of the family ("Regular"
// alone for a family it does not know).
std::vector<std::string> fontStyles(const std::string& family);

// The family property a style property belongs to, and the other way round.
core::PropertyRef fontPropertyOf(const core::PropertyRef& styleRef);
core::PropertyRef stylePropertyOf(const core::Project& project, const core::PropertyRef& fontRef);
// The property's own text at t; empty when it is gone or holds no text.
std::string textValueAt(const core::Project& project, const core::PropertyRef& ref, core::Time t);

// Sets the family on every selection target as one step "Change Font"; a
// style the new family lacks becomes "Regular", or its first style.
void applyFont(const PanelContext& ctx, const core::PropertyRef& ref, const std::string& family,
               core::Time t, const StylesOf& stylesOf);
// Sets the style as one step "Change Style"; another selected layer whose
// family lacks the style keeps its own.
void applyStyle(const PanelContext& ctx, const core::PropertyRef& ref, const std::string& style,
                core::Time t, const StylesOf& stylesOf);

// A file's name without folder and extension.
std::string hdriDisplayName(const std::string& text);

} // namespace tarn::app
