#include "core/record_model.h"

#include <algorithm>

namespace tarn::core::records {

// The per-kind default lists, the modifier table and scene measures are not
// part of the model yet. Until they are, these answers keep files intact:
// nothing is invented, and what the file holds is read back unchanged.

bool haveLayerDefaults() { return false; }
std::vector<Property> defaultContents(LayerKind) { return {}; }
std::vector<Property> defaultMaterial(LayerKind) { return {}; }
std::vector<Property> physicsDefaults() { return {}; }
std::vector<Property> svgDefaults() { return {}; }
std::vector<Property> geometryDefaults() { return {}; }
void addEdgeMaterial(Layer&) {}
void ensureSvgLayer(const Project&, Layer&) {}

std::optional<Modifier> newModifier(std::string_view, const Property&) { return std::nullopt; }
std::vector<Property> oneFrameEntry(std::int64_t, const Property&) { return {}; }

std::optional<Vec2> layerSizeAt0(const Project& project, const Layer& layer) {
  switch (layer.kind) {
  case LayerKind::Null:
    return Vec2{100, 100};
  case LayerKind::Solid:
    if (const Property* size = layer.contentProperty("solid.size"))
      if (const Vec2* v = std::get_if<Vec2>(&size->value)) return *v;
    [[fallthrough]];
  case LayerKind::Footage:
  case LayerKind::Comp:
    if (const Item* item = project.findItem(layer.source)) return itemSize(*item);
    return std::nullopt;
  default:
    return std::nullopt;
  }
}

Vec2 contentOriginAt0(const Project& project, const Layer& layer) {
  const auto size = layerSizeAt0(project, layer);
  if (!size) return {0, 0};
  return {-size->x * 0.5, -size->y * 0.5};
}

namespace {

const FootageData* footageOf(const Project& project, const Layer& layer) {
  if (layer.kind != LayerKind::Footage) return nullptr;
  const Item* item = project.findItem(layer.source);
  return item ? item->footage() : nullptr;
}

} // namespace

bool isRetimable(const Project& project, const Layer& layer) {
  const FootageData* f = footageOf(project, layer);
  if (!f) return false;
  if (f->video) return true;
  return f->audioOnly && layer.retimeEffect() != nullptr;
}

Time sourceDuration(const Project& project, const Layer& layer) {
  if (layer.kind == LayerKind::Comp) {
    const CompData* c = project.findComp(layer.source);
    return c ? c->duration : -1;
  }
  const FootageData* f = footageOf(project, layer);
  if (f && (f->video || f->audioOnly)) return f->duration;
  return -1;
}

double retimeSpeed(const Layer& layer) {
  const Property* p = layer.retimeParam("time.speed");
  const double* v = p ? std::get_if<double>(&p->value) : nullptr;
  // NaN from a damaged file reads as the default rather than poisoning times.
  if (!v || *v != *v) return 100.0;
  return std::max(*v, 1.0);
}

bool retimeFreeze(const Layer& layer) {
  const Property* p = layer.retimeParam("time.freeze");
  const bool* v = p ? std::get_if<bool>(&p->value) : nullptr;
  return v && *v;
}

} // namespace tarn::core::records
