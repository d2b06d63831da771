// Materials of 3D layers: the surface, the separate edge of an extruded
// layer, the slots of a model, the extrusion, and the emission and glass that
// 3D effects lay over them.
#include "core/scene/scene_frame.h"

#include "core/base/numeric.h"
#include "core/model/gradient.h"
#include "core/model/layer_rules.h"
#include "core/model/property_rules.h"
#include "core/model/property_sets.h"
#include "core/scene/layer_build.h"
#include "core/scene/scene_eval.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace tarn::core {

namespace {

// NaN fails the comparison and takes the limit.
double atLeast(double v, double lo) {
  return v >= lo ? v : lo;
}

// NaN also fails the comparison here and lands on the lower limit, so a bloom radius of NaN
// becomes 2, not 1000.
double clampTo(double v, double lo, double hi) {
  return v >= lo ? std::min(v, hi) : lo;
}

// An empty result means only that the layer has no such property. A property of another kind still
// comes back, so callers can choose between a default and an error.
std::optional<Value> materialValue(const LayerBuild& b, std::string_view key, Time t) {
  const Property* p = b.layer.materialProperty(key);
  if (!p) return std::nullopt;
  return layerValueAt(b, *p, t);
}

// A missing property and one of another kind both give an empty result, so the caller's default
// covers the two cases alike.
template <class T> std::optional<T> materialAs(const LayerBuild& b, std::string_view key, Time t) {
  std::optional<Value> v = materialValue(b, key, t);
  if (!v) return std::nullopt;
  // The value is a local copy, so moving out of it spares copying strings such as gradients.
  if (T* x = std::get_if<T>(&*v)) return std::move(*x);
  return std::nullopt;
}

// Never returns, which lets materialBool end with this call and no return statement.
[[noreturn]] void wrongKind(std::string_view key, std::string_view wanted) {
  throw ValueKindError("the material setting " + std::string(key) + " is not " +
                       std::string(wanted));
}

// Slot 2 with the key "bloom.radius" gives "material.slot.2.bloom.radius".
std::string slotKey(std::int32_t n, std::string_view key) {
  return "material.slot." + formatInt(n) + "." + std::string(key);
}

// The slot's value; a missing property reads as the number 0.
Value slotValue(const LayerBuild& b, std::int32_t n, std::string_view key, Time t) {
  const Property* p = b.layer.materialProperty(slotKey(n, key));
  return p ? layerValueAt(b, *p, t) : Value{0.0};
}

template <class T> const T* as(const Value& v) {
  return std::get_if<T>(&v);
}

// The default applies only to a property that exists but holds no number. A missing one arrives
// from slotValue as 0 and passes through as 0, so for presetTiling the caller's limit then makes
// it 0.01.
double slotNumber(const LayerBuild& b, std::int32_t n, std::string_view key, Time t, double other) {
  const Value v = slotValue(b, n, key, t);
  const double* d = as<double>(v);
  return d ? *d : other;
}

// The number 0 that slotValue gives for a missing property is not a bool, so here, unlike in
// slotNumber, the default covers missing properties too.
bool slotBool(const LayerBuild& b, std::int32_t n, std::string_view key, Time t, bool other) {
  const Value v = slotValue(b, n, key, t);
  const bool* x = as<bool>(v);
  return x ? *x : other;
}

// Leaves m.layer null when the reference is not an integer, is 0, names the layer itself, or names
// one without an image source. The depth limit is what ends the recursion through sceneLayer: two
// layers that texture each other are expanded at depths 0, 1 and 2 and then stop.
void readLayerReference(const LayerBuild& b, SceneMaterial& m, const Value& ref) {
  const std::int64_t* id = as<std::int64_t>(ref);
  if (!id || *id == 0 || b.depth >= 3) return;
  for (const Layer& other : b.comp.layers) {
    if (other.id != *id || other.id == b.layer.id || !other.hasImageSource()) continue;
    m.layer = std::make_shared<const SceneLayer>(
        sceneLayer(b.project, b.comp, other, b.t, b.depth + 1, b.camera));
  }
}

// Emission settings shared by the surface and the edge, under a key prefix.
void readEmission(const LayerBuild& b, std::string_view prefix, Time t, SceneMaterial& m) {
  // The prefix must end in a dot, since keys are joined directly: "material.edge." and
  // "bloom.radius" give "material.edge.bloom.radius".
  const std::string p(prefix);
  m.presetTiling = atLeast(materialNumber(b, p + "presetTiling", t, 1), 0.01);
  m.presetNormal = atLeast(materialNumber(b, p + "presetNormal", t, 1), 0);
  m.emission = materialBool(b, p + "emission", t, false);
  m.emissionStrength = atLeast(materialNumber(b, p + "emissionStrength", t, 1), 0);
  m.bloomRadius = clampTo(materialNumber(b, p + "bloom.radius", t, 64), 2, 1000);
  m.emissionCastShadows = materialBool(b, p + "emission.castShadows", t, true);
  m.emissionShadowSoftness = atLeast(materialNumber(b, p + "emission.shadowSoftness", t, 1), 0);
  m.emissionShadowStrength =
      clampTo(materialNumber(b, p + "emission.shadowStrength", t, 0.6), 0, 1);
}

// The listed kinds qualify even without a depth property; any other kind must carry one.
bool isExtrudableForDepth(const Layer& layer) {
  switch (layer.kind) {
  case LayerKind::Text:
  case LayerKind::Rectangle:
  case LayerKind::Ellipse:
  case LayerKind::Shape:
  case LayerKind::Star:
    return true;
  default:
    return layer.contentProperty("geometry.depth") != nullptr;
  }
}

// Runs after the materials and writes only to the layer. Missing settings give a depth and bevel
// of 0, with 8 bevel segments.
void readExtrusion(const LayerBuild& b, Time t, SceneLayer& sl) {
  sl.depth = atLeast(contentNumber(b, "geometry.depth", t, 0), 0);
  sl.bevelWidth = atLeast(contentNumber(b, "geometry.bevelWidth", t, 0), 0);
  sl.bevelDepth = atLeast(contentNumber(b, "geometry.bevelDepth", t, 0), 0);
  sl.bevelSegments =
      clampedInt(finiteOr(contentNumber(b, "geometry.bevelSegments", t, 8), 8), 1, 24);
  // Clamped while still 64 bits wide: narrowing first would turn 4294967297 into 1, while this
  // order gives 2.
  sl.bevelProfile = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(contentInt(b, "geometry.bevelProfile", t, 0), 0, 2));
}

// Only the first enabled instance counts; further copies of the effect on the layer are ignored.
// The pointer refers into layer.effects, so it lasts only as long as that list stays unchanged.
const EffectInstance* firstEnabled(const Layer& layer, std::string_view id) {
  for (const EffectInstance& e : layer.effects)
    if (e.enabled && e.effect == id) return &e;
  return nullptr;
}

// A number, or a menu integer as a number; the default otherwise.
double effectNumber(const LayerBuild& b, const EffectInstance& e, std::string_view key, Time t,
                    double def) {
  const Property* p = e.param(key);
  if (!p) return def;
  const Value v = layerValueAt(b, *p, t);
  if (const double* d = as<double>(v)) return *d;
  if (const std::int64_t* i = as<std::int64_t>(v)) return static_cast<double>(*i);
  return def;
}

// Numbers are not converted: a parameter holding 1 instead of a bool gives the default.
bool effectBool(const LayerBuild& b, const EffectInstance& e, std::string_view key, Time t,
                bool def) {
  const Property* p = e.param(key);
  if (!p) return def;
  const Value v = layerValueAt(b, *p, t);
  const bool* x = as<bool>(v);
  return x ? *x : def;
}

// Visits the edge material even when the layer has no separate edge. Slot materials are reached
// only once they are in the list, so the reading functions must run before any override.
template <class F> void forEachMaterial(SceneLayer& sl, F&& f) {
  f(sl.material);
  f(sl.edgeMaterial);
  for (SceneMaterial& m : sl.slotMaterials)
    f(m);
}

} // namespace

double materialNumber(const LayerBuild& b, std::string_view key, Time t, double def) {
  return materialAs<double>(b, key, t).value_or(def);
}

// Stricter than materialNumber: a missing property takes the default, but one that is not a bool
// throws ValueKindError.
bool materialBool(const LayerBuild& b, std::string_view key, Time t, bool def) {
  std::optional<Value> v = materialValue(b, key, t);
  if (!v) return def;
  // Inside this condition b is the bool pointer and hides the LayerBuild parameter.
  if (const bool* b = as<bool>(*v)) return *b;
  wrongKind(key, "on or off");
}

// Missing settings leave the values already in m. A size or rotation of the wrong kind throws,
// while a position of the wrong kind is passed over.
void readTextureLayer(const LayerBuild& b, SceneMaterial& m, std::string_view prefix) {
  const std::string p(prefix);
  if (std::optional<Value> size = materialValue(b, p + "layerSize", b.t)) {
    const double* d = as<double>(*size);
    if (!d) wrongKind(p + "layerSize", "a number");
    // Written so that NaN fails the comparison and becomes 0.1 as well.
    m.layerSize = *d > 0.1 ? *d : 0.1;
  }
  if (std::optional<Value> rotation = materialValue(b, p + "layerRotation", b.t)) {
    const double* d = as<double>(*rotation);
    if (!d) wrongKind(p + "layerRotation", "a number");
    m.layerRotation = *d;
  }
  if (auto position = materialAs<Vec2>(b, p + "layerPosition", b.t)) m.layerPosition = *position;
  // The stand-by value is a double, not an integer id, so a missing reference makes
  // readLayerReference return at once.
  const Value ref = materialValue(b, p + "layer", b.t).value_or(Value{0.0});
  readLayerReference(b, m, ref);
}

// The surface must be stored in sl.material before the edge is read, because the edge copies its
// lit flag; readSlotMaterials relies on the same field later.
void readLayerMaterials(const LayerBuild& b, SceneLayer& sl) {
  const Layer& layer = b.layer;
  const Time t = b.t;
  SceneMaterial m;
  m.lit = materialBool(b, "material.lit", t, true);
  m.original = materialBool(b, "material.original", t, true);
  m.roughness = clampTo(materialNumber(b, "material.roughness", t, 0.4), 0, 1);
  m.metallic = clampTo(materialNumber(b, "material.metallic", t, 0), 0, 1);
  if (auto c = materialAs<Color>(b, "material.color", t)) m.color = *c;
  const std::int64_t surface = surfaceModeAt(&b.project, layer, t, false);
  // Surface modes count from 0, but source keeps 0 for a model's own material, hence the shift:
  // colour 0 becomes 1, layer 1 becomes 2, preset 2 becomes 3.
  m.source = layer.kind == LayerKind::Model ? 0 : static_cast<std::int32_t>(surface + 1);
  if (surface == 0) {
    const auto mode = materialAs<std::int64_t>(b, "material.colorMode", t);
    const auto gradient = materialAs<std::string>(b, "material.gradient", t);
    // The gradient is parsed only in colour mode 1 with a gradient string present; otherwise it
    // stays empty and m.color, read above, remains the only colour.
    if (mode && *mode == 1 && gradient) m.gradient = parseGradient(*gradient);
  } else if (surface == 2) {
    if (auto preset = materialAs<std::string>(b, "material.preset", t)) m.preset = *preset;
  } else {
    readTextureLayer(b, m, "material.");
  }
  readEmission(b, "material.", t, m);
  sl.material = std::move(m);

  // Without a separate edge, edgeMaterial keeps its defaults and separateEdge stays false.
  if (hasSeparateEdge(&b.project, layer, t)) {
    sl.separateEdge = true;
    SceneMaterial e;
    // The edge has no lit setting of its own and follows the surface.
    e.lit = sl.material.lit;
    e.roughness = clampTo(materialNumber(b, "material.edge.roughness", t, 0.4), 0, 1);
    e.metallic = clampTo(materialNumber(b, "material.edge.metallic", t, 0), 0, 1);
    const std::int64_t edgeSurface = surfaceModeAt(&b.project, layer, t, true);
    e.source = static_cast<std::int32_t>(edgeSurface + 1);
    if (auto c = materialAs<Color>(b, "material.edge.color", t)) e.color = *c;
    if (edgeSurface == 2) {
      if (auto preset = materialAs<std::string>(b, "material.edge.preset", t)) e.preset = *preset;
    } else if (edgeSurface == 1) {
      readTextureLayer(b, e, "material.edge.");
    }
    readEmission(b, "material.edge.", t, e);
    sl.edgeMaterial = std::move(e);
  }

  if (isExtrudableForDepth(layer)) readExtrusion(b, t, sl);
}

// Appends one material per slot in slot order, so with an empty list at the start, entry n belongs
// to slot n. Needs sl.material filled first for the lit flag.
void readSlotMaterials(const LayerBuild& b, SceneLayer& sl) {
  const Layer& layer = b.layer;
  const Time t = b.t;
  const std::int32_t count = materialSlotCount(layer);
  for (std::int32_t n = 0; n < count; ++n) {
    SceneMaterial m;
    m.lit = sl.material.lit;
    m.original = true;
    const Value base = slotValue(b, n, "base", t);
    const std::int64_t* source = as<std::int64_t>(base);
    // The slot's base already uses the numbering of source, so nothing is added as it is for the
    // surface. A value of 7 becomes 3, and a missing or non-integer base gives 0, the model's own
    // material.
    m.source = source ? static_cast<std::int32_t>(std::clamp<std::int64_t>(*source, 0, 3)) : 0;
    if (m.source == 3) {
      const Value preset = slotValue(b, n, "preset", t);
      if (const std::string* s = as<std::string>(preset)) m.preset = *s;
    }
    const Value color = slotValue(b, n, "color", t);
    if (const Color* c = as<Color>(color)) m.color = *c;
    m.roughness = clampTo(slotNumber(b, n, "roughness", t, 0.5), 0, 1);
    m.metallic = clampTo(slotNumber(b, n, "metallic", t, 0), 0, 1);
    m.presetTiling = atLeast(slotNumber(b, n, "presetTiling", t, 1), 0.01);
    m.presetNormal = atLeast(slotNumber(b, n, "presetNormal", t, 1), 0);
    m.emission = slotBool(b, n, "emission", t, false);
    m.emissionStrength = atLeast(slotNumber(b, n, "emissionStrength", t, 1), 0);
    m.bloomRadius = clampTo(slotNumber(b, n, "bloom.radius", t, 64), 2, 1000);
    m.emissionCastShadows = slotBool(b, n, "emission.castShadows", t, true);
    m.emissionShadowSoftness = clampTo(slotNumber(b, n, "emission.shadowSoftness", t, 1), 0, 8);
    m.emissionShadowStrength = clampTo(slotNumber(b, n, "emission.shadowStrength", t, 0.6), 0, 1);
    m.layerSize = atLeast(slotNumber(b, n, "layerSize", t, 100), 0.1);
    m.layerRotation = slotNumber(b, n, "layerRotation", t, 0);
    const Value position = slotValue(b, n, "layerPosition", t);
    if (const Vec2* p = as<Vec2>(position)) m.layerPosition = *p;
    // Resolved only for slots that show a layer, since each reference builds a whole SceneLayer.
    if (m.source == 2) readLayerReference(b, m, slotValue(b, n, "layer", t));
    sl.slotMaterials.push_back(std::move(m));
  }
}

// Must follow the surface, edge and slot readers, because it overwrites what they stored. Particle
// layers are left as they are.
void applyEffectMaterialOverrides(const LayerBuild& b, SceneLayer& sl) {
  const Layer& layer = b.layer;
  if (layer.kind == LayerKind::Particles) return;
  const Time t = b.t;
  if (const EffectInstance* e = firstEnabled(layer, "tarn.emission3d")) {
    const bool castShadows = effectBool(b, *e, "emission3d.castShadows", t, true);
    const double strength = atLeast(effectNumber(b, *e, "emission3d.intensity", t, 1), 0);
    const double bloom = clampTo(effectNumber(b, *e, "emission3d.bloomRadius", t, 64), 2, 1000);
    const double softness = clampTo(effectNumber(b, *e, "emission3d.shadowSoftness", t, 1), 0, 8);
    const double shadow = clampTo(effectNumber(b, *e, "emission3d.shadowStrength", t, 0.6), 0, 1);
    // The effect's values were evaluated once above and are shared by all the materials, replacing
    // their own emission settings; colour, roughness and texture stay.
    forEachMaterial(sl, [&](SceneMaterial& m) {
      m.emission = true;
      m.emissionStrength = strength;
      m.bloomRadius = bloom;
      m.emissionCastShadows = castShadows;
      m.emissionShadowSoftness = softness;
      m.emissionShadowStrength = shadow;
    });
    // Emission takes precedence: with both effects enabled, glass is not applied.
    return;
  }
  const EffectInstance* glass = firstEnabled(layer, "tarn.glass3d");
  // Glass needs renderer engine 1 at this time; with any other engine the materials keep glass
  // off.
  if (!glass || rendererEngineAt(&b.project, b.comp, t) != 1) return;
  // Aberration is set from 0 to 100 and stored as a fraction, so 25 becomes 0.25. A refraction
  // below 1 or NaN becomes 1.
  const double refraction = clampTo(effectNumber(b, *glass, "glass3d.refraction", t, 1.5), 1, 2.5);
  const double aberration =
      clampTo(effectNumber(b, *glass, "glass3d.aberration", t, 0), 0, 100) / 100;
  forEachMaterial(sl, [&](SceneMaterial& m) {
    m.glass = true;
    m.refraction = refraction;
    m.aberration = aberration;
  });
}

} // namespace tarn::core
