#pragma once
// The one place where property values become the texts of the property rows:
// the display rules of each kind and key, and the fractions in which points
// of a composition or a layer are shown and typed.
#include "core/base/value.h"
#include "core/model/project.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarn::app {

class PanelContext;

// The display text of a value of the property; component picks x or y of a
// point and the vertex coordinate of a path.
std::string valueText(const core::Property& property, const core::Value& value, int component);

// The text of one value box: fractions for points in composition or layer
// space and for mask sizes, else valueText.
std::string componentText(const PanelContext& ctx, const core::PropertyRef& ref,
                          const core::Property& property, const core::Value& value, int component);

// A component of a value as a number: the number, x or y of a point, a vertex
// coordinate of a path (component c ≥ 1: vertex (c − 1) / 3, coordinate x, y
// or z by (c − 1) mod 3); 0 for anything else.
double componentValue(const core::Value& value, int component);

// How many number boxes a row shows: 2 for a point (1 for the scale), 0 for a
// colour or a path, 1 for any other kind.
int componentCount(const core::Property& property);

// The rectangle a point is measured against: origin and size.
struct PointFrame {
  double ox = 0, oy = 0, w = 1, h = 1;
};

// The frame of a point in composition space (the composition) or layer space
// (the layer's content box at the playhead); none for any other value.
std::optional<PointFrame> pointSpaceFrame(const PanelContext& ctx, const core::PropertyRef& ref,
                                          const core::Property& property);
// The layer's size (each side at least 1) for the two mask sizes; none else.
std::optional<core::Vec2> maskSizeFrame(const PanelContext& ctx, const core::PropertyRef& ref);

// A coordinate as a fraction of the frame, y counted upwards; and back.
double toFraction(const PointFrame& frame, int component, double coordinate);
double fromFraction(const PointFrame& frame, int component, double fraction);

// A modifier setting that holds a distance or position in its property's own
// space, shown with three decimals.
bool isSpatialModifierSetting(const PanelContext& ctx, const core::PropertyRef& ref);

// Key tests of the value menus.
bool isLayerPickerKey(std::string_view key);
bool isMaterialPresetKey(std::string_view key);
bool isTextChoice(const core::Property& property);

// "#RRGGBB" of the colour, each channel clamped to [0, 1].
std::string hexText(const core::Color& colour);

// The text of a menu or file box: layer names for layer references, file
// names for the file-valued keys, else valueText.
std::string boxText(const PanelContext& ctx, const core::PropertyRef& ref,
                    const core::Property& property, const core::Value& value);

} // namespace tarn::app
