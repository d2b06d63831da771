/*
 * Works out where a layer sits and how large it is, and counts menu entries. layerMatrix climbs
 * from a layer through its parents and multiplies in one localMatrix per level; that reads the
 * transform properties through vec2Of and numberOf, which supply a fallback for a missing one.
 * contentOrigin is derived from layerSize.
 */
#include "script/expr/model_links.h"

#include <cmath>
#include <numbers>

#include "core/effect_def.h"

namespace tarn::expr {

core::Value applyModifiers(const core::Project&, const core::PropertyRef&, const core::Property&,
                           core::Time, const core::Value& value) {
  return value;
}

std::size_t menuEntryCount(std::string_view key) {
  if (key == "time.interpolation") return 3; // Off, Frame Blend, Optical Flow
  if (key == "time.curve") return 2;         // None, Custom
  if (const core::ParamDef* def = core::findParamDef(key)) return def->menu.size();
  return 0;
}

core::Vec2 layerSize(const core::Project& project, const core::Layer& layer, core::Time) {
  if (layer.kind == core::LayerKind::Null) return {100, 100};
  // A source of 0 means the layer has none; an id that finds no item ends at (0, 0) as well.
  if (layer.source != 0) {
    if (const core::Item* item = project.findItem(layer.source)) return core::itemSize(*item);
  }
  return {0, 0};
}

core::Vec2 contentOrigin(const core::Project& project, const core::Layer& layer, core::Time t) {
  switch (layer.kind) {
  case core::LayerKind::Footage:
  case core::LayerKind::Comp:
  case core::LayerKind::Solid:
  case core::LayerKind::Null: {
    core::Vec2 size = layerSize(project, layer, t);
    // Centres the box on the origin: a 1920 × 1080 layer gives (-960, -540).
    return {-size.x * 0.5, -size.y * 0.5};
  }
  default:
    return {0, 0};
  }
}

namespace {

core::Vec2 vec2Of(const core::Layer& layer, std::string_view key, core::Vec2 fallback,
                  core::Time t) {
  const core::Property* p = layer.transformProperty(key);
  if (!p) return fallback;
  core::Value v = p->keyframeValueAt(t);
  if (const auto* xy = std::get_if<core::Vec2>(&v)) return *xy;
  // A single number serves both axes, so a scale keyed as 50 acts as (50, 50).
  if (const auto* d = std::get_if<double>(&v)) return {*d, *d};
  return fallback;
}

double numberOf(const core::Layer& layer, std::string_view key, double fallback, core::Time t) {
  const core::Property* p = layer.transformProperty(key);
  if (!p) return fallback;
  core::Value v = p->keyframeValueAt(t);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return fallback;
}

core::Mat4 localMatrix(const core::Layer& layer, core::Time t) {
  core::Vec2 anchor = vec2Of(layer, "transform.anchorPoint", {0, 0}, t);
  core::Vec2 position = vec2Of(layer, "transform.position", {0, 0}, t);
  core::Vec2 scale = vec2Of(layer, "transform.scale", {100, 100}, t);
  double radians = numberOf(layer, "transform.rotation", 0, t) * std::numbers::pi / 180.0;
  double c = std::cos(radians), s = std::sin(radians);
  double sx = scale.x / 100.0, sy = scale.y / 100.0;
  // position · rotation · scale · (−anchor)
  core::Mat4 m;
  // Row-major, with the translation in entries 3 and 7, set so that the anchor lands on the
  // position. With anchor (10, 0), position (100, 50), scale 200 and no rotation, m[3] is 100 - 2
  // · 10 = 80, and the anchor maps to 2 · 10 + 80 = 100.
  m.m = {c * sx, -s * sy, 0, 0, s * sx, c * sy, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  m.m[3] = position.x - (m.m[0] * anchor.x + m.m[1] * anchor.y);
  m.m[7] = position.y - (m.m[4] * anchor.x + m.m[5] * anchor.y);
  return m;
}

} // namespace

core::Mat4 layerMatrix(const core::Project& project, core::ObjectId comp, core::ObjectId layerId,
                       core::Time t) {
  core::Mat4 world;
  core::ObjectId current = layerId;
  // The depth limit ends the walk when parents form a loop. A parent that is not found ends it
  // too, keeping the product so far.
  for (int depth = 0; current != 0 && depth <= core::kMaxParentDepth; ++depth) {
    const core::Layer* layer = project.findLayer(comp, current);
    if (!layer) break;
    // The parent goes on the left, so a point passes through the child's transform first.
    world = localMatrix(*layer, t) * world;
    current = layer->parent;
  }
  return world;
}

} // namespace tarn::expr
