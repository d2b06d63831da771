#pragma once
// What the natives read of the project model beyond its records: modifiers,
// menus, layer sizes and placement. Each is a small stand-in
// until the model's own function for it exists; callers go through here so
// that the switch is one place.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/layer.h"
#include "core/matrix.h"
#include "core/project.h"
#include "core/value.h"

namespace tarn::expr {

// The value with the property's enabled modifiers applied. Modifier
// evaluation is not part of the model yet, so the value comes back unchanged.
core::Value applyModifiers(const core::Project& project, const core::PropertyRef& ref,
                           const core::Property& property, core::Time t, const core::Value& value);

// Entries of the menu of an enumerated property key (fixed lists, then the
// effect catalogue); 0 when the key has no menu.
std::size_t menuEntryCount(std::string_view key);

// Width and height of the layer: its source item's size, 100 × 100 for a
// null, else (0, 0).
core::Vec2 layerSize(const core::Project& project, const core::Layer& layer, core::Time t);
// Offset of the layer's content box from its origin: minus half the size for
// sized layers, else (0, 0).
core::Vec2 contentOrigin(const core::Project& project, const core::Layer& layer, core::Time t);

// World matrix of a layer from the keyed values of its flat transform
// (anchor point, position, scale, rotation) and its parents, followed at most
// 64 levels; the identity when the composition or the layer is missing.
core::Mat4 layerMatrix(const core::Project& project, core::ObjectId comp, core::ObjectId layer,
                       core::Time t);

} // namespace tarn::expr
