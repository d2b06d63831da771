#include "core/io/footage_shape.h"

#include "core/base/property_keys.h"
#include "core/model/effect_def.h"
#include "core/model/layer_size.h"

#include <optional>

namespace tarn::core {

namespace {

// A layer-space point parameter's default on a layer of this size and
// content origin, as a new effect instance gets it; none for parameters
// whose default does not follow the layer's size.
std::optional<Vec2> fittedPoint(const ParamDef& def, Vec2 size, Vec2 origin) {
  const Vec2* fraction = std::get_if<Vec2>(&def.defaultValue);
  if (!fraction || def.compPoint || (!def.layerPoint && def.pointMode == 0)) return std::nullopt;
  if (def.pointMode != 0) return defaultPointValue(&def, size);
  return Vec2{origin.x + fraction->x * size.x, origin.y + fraction->y * size.y};
}

// An unkeyed point that still holds `was` becomes `now`.
void moveDefault(Property& p, Vec2 was, Vec2 now) {
  const Vec2* value = std::get_if<Vec2>(&p.value);
  if (p.keys.empty() && value && *value == was) p.value = now;
}

// The layer showing an item that changed size from `was`: what was fitted to
// the old size is fitted to the new one.
void refitLayer(const Project& project, Layer& layer, Vec2 was, Vec2 wasOrigin) {
  const Vec2 now = layerSize(project, layer, 0);
  const Vec2 origin = contentOrigin(project, layer, 0);
  if (Property* anchor = layer.transformProperty(keys::transformAnchorPoint))
    moveDefault(*anchor, Vec2{was.x * 0.5, was.y * 0.5}, Vec2{now.x * 0.5, now.y * 0.5});
  for (EffectInstance& effect : layer.effects)
    for (Property& param : effect.params) {
      const ParamDef* def = findParamDef(effect.effect, param.match);
      if (!def) continue;
      const std::optional<Vec2> before = fittedPoint(*def, was, wasOrigin);
      const std::optional<Vec2> after = fittedPoint(*def, now, origin);
      if (before && after) moveDefault(param, *before, *after);
    }
}

} // namespace

bool isFormerFootageSize(std::int32_t width, std::int32_t height, const FootageShape& shape) {
  if (shape.storedWidth <= 0 || shape.storedHeight <= 0 || shape.width <= 0 || shape.height <= 0)
    return false;
  if (width == shape.width && height == shape.height) return false;
  if (width == shape.storedWidth && height == shape.storedHeight) return true;
  return shape.quarterTurned && width == shape.storedHeight && height == shape.storedWidth;
}

std::vector<ObjectId> adoptShownFootageSizes(Project& project,
                                             const std::map<ObjectId, FootageShape>& shapes) {
  std::vector<ObjectId> changed;
  for (Item& item : project.items) {
    FootageData* footage = item.footage();
    const auto shape = shapes.find(item.id);
    if (!footage || shape == shapes.end() ||
        !isFormerFootageSize(footage->width, footage->height, shape->second))
      continue;
    // Where the layers' content sat with the old size, before it changes.
    struct Showing {
      Layer* layer;
      Vec2 origin;
    };
    std::vector<Showing> showing;
    for (Item& other : project.items)
      if (CompData* comp = other.comp())
        for (Layer& layer : comp->layers)
          if (layer.kind == LayerKind::Footage && layer.source == item.id)
            showing.push_back({&layer, contentOrigin(project, layer, 0)});
    const Vec2 was{static_cast<double>(footage->width), static_cast<double>(footage->height)};
    footage->width = shape->second.width;
    footage->height = shape->second.height;
    for (const Showing& s : showing)
      refitLayer(project, *s.layer, was, s.origin);
    changed.push_back(item.id);
  }
  return changed;
}

} // namespace tarn::core
