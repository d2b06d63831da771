#pragma once
// How typed text becomes a property value: numbers read without the C
// locale, fractions of a composition, a layer or a mask turned back into
// pixels, linked sizes kept in proportion, and the same change carried to
// the other selected layers.
#include "core/base/time.h"
#include "core/base/value.h"
#include "core/editing/slider_range.h"
#include "core/model/project.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::app {

class PanelContext;

// The number at the start of the text, "," read as ".": leading blanks, a
// sign and an exponent are accepted, anything after the number is ignored.
// None when no number starts the text or it is not finite ("nan", "inf",
// "1e999"), so such text never reaches a project.
std::optional<double> parseTypedNumber(std::string_view text);

// The shown text of a value box without its unit: trailing characters that
// are neither digits nor "." are dropped ("45 %" → "45", "+3.0 dB" → "+3.0").
std::string withoutUnit(std::string text);

// The value with one component replaced: both axes of the scale, x or y of
// another point, the number itself, a vertex coordinate of a path.
core::Value withComponent(std::string_view key, const core::Value& value, int component, double v);

// The linked-size switch beside a size (on an effect only), or none.
std::optional<core::PropertyRef> sizeLinkPartner(const PanelContext& ctx,
                                                 const core::PropertyRef& ref);
// The switch exists and is on at t.
bool isSizeLinked(const PanelContext& ctx, const core::PropertyRef& ref, core::Time t);

// The property's own value at t with the component set to v; a linked size
// keeps its proportion, measured on linkFrame (the value when a drag began)
// or else on the value at t.
core::Value applyComponent(const PanelContext& ctx, const core::PropertyRef& ref,
                           const core::Property& property, core::Time t, int component, double v,
                           std::optional<core::Vec2> linkFrame = std::nullopt);

// The same layer property on the other layers of a multi-selection holding
// the edited layer, where it exists with the same kind of value; an effect
// parameter never spreads.
std::vector<core::PropertyRef> editTargets(const PanelContext& ctx, const core::PropertyRef& ref);

// The drag range of the property, or of a modifier setting relative to the
// property that owns it.
core::SliderRange editRange(const PanelContext& ctx, const core::PropertyRef& ref);

// Writes typed text into a component of the property at t as one undo step:
// a text property takes the text (and a text layer named after its text
// follows it); any other takes the number read from it, on every edit
// target. False when nothing was written.
bool commitTypedText(const PanelContext& ctx, const core::PropertyRef& ref, int component,
                     const std::string& text, core::Time t);

} // namespace tarn::app
