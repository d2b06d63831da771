/*
 * Answers small questions about property keys, layers and the renderer, and finds the sentence
 * that explains why an effect cannot act. Most renderer-dependent answers go through
 * rendererEngineAt, which reduces the comp's setting to 0, 1 or 2. For effects,
 * effectUnavailableReason looks up the definition, gathers the context in an EffectPlace and hands
 * it to the definition's own check or to kindUnavailableReason. That function asks the shared
 * preconditions first, then the rules of the effect's kind. In all the reason functions an empty
 * optional means no objection.
 */
#include "core/model/layer_rules.h"

#include "core/base/material_keys.h"
#include "core/base/property_keys.h"
#include "core/model/effect_def.h"
#include "core/model/effect_rules.h"
#include "core/model/evaluate.h"
#include "core/model/property_sets.h"
#include "core/model/retime.h"

#include <algorithm>

namespace tarn::core {

bool isShapeKind(LayerKind kind) {
  return kind == LayerKind::Rectangle || kind == LayerKind::Ellipse || kind == LayerKind::Shape ||
         kind == LayerKind::Star;
}

// Kinds not listed count as having a box, so a new kind is included until it is added here. In
// contentOrigin the excluded kinds get the origin (0, 0), except Shape and Polyline3D, which take
// it from their path.
bool kindHasBoxSize(LayerKind kind) {
  switch (kind) {
  case LayerKind::Footage:
  case LayerKind::Comp:
  case LayerKind::Shape:
  case LayerKind::Polyline3D:
  case LayerKind::Camera:
  case LayerKind::Light:
    return false;
  default:
    return true;
  }
}

bool isGeometryProperty(std::string_view key) {
  return key.starts_with("geometry.");
}
bool isPhysicsWorldProperty(std::string_view key) {
  return key.starts_with("physics.world.");
}
bool isDepthAxisProperty(std::string_view key) {
  return key == keys::transformPositionZ || key == keys::transformRotationX ||
         key == keys::transformRotationY;
}
bool isZProperty(std::string_view key) {
  return key == keys::transformPositionZ || key == keys::transformPointOfInterestZ;
}
bool isScaleProperty(std::string_view key) {
  return key == keys::transformScale;
}
bool isFillColorProperty(std::string_view key) {
  return key == keys::shapeFillColor;
}
bool isGradientProperty(std::string_view key) {
  if (key == "particles.color.gradient" || key == keys::materialGradient ||
      key == keys::shapeStrokeGradient)
    return true;
  // Other keys are gradients only when their parameter definition says so; a key with no
  // definition is not one.
  const ParamDef* d = findParamDef(key);
  return d && d->gradient;
}
bool isPhysicsForceEffect(std::string_view id) {
  return id == "tarn.physicsAttractor" || id == "tarn.physicsExplosion";
}

std::int64_t rendererEngineAt(const CompData& comp, Time t) {
  return rendererEngineAt(currentProject(), comp, t);
}

std::int64_t rendererEngineAt(const Project* project, const CompData& comp, Time t) {
  const Property* p = comp.rendererProperty(keys::rendererEngine);
  // A comp without the setting, or with a value that is not an integer, counts as engine 0. Other
  // numbers are clamped: 7 reads as 2 and −1 as 0.
  if (!p) return 0;
  const Value v = valueIn(project, *p, t);
  const std::int64_t* i = std::get_if<std::int64_t>(&v);
  return i ? std::clamp<std::int64_t>(*i, 0, 2) : 0;
}

bool isRendererSettingActive(const CompData& comp, const Property& p, Time t) {
  const std::string& key = p.match;
  if (key.starts_with("physics.world.")) return false;
  // Comes before the test for engine 2, which turns all other settings off. Otherwise the setting
  // that leaves 2.5D would itself be inactive there.
  if (key == keys::rendererEngine) return true;
  const std::int64_t engine = rendererEngineAt(comp, t);
  if (engine == 2) return false;
  // Denoise depends on a second setting: it needs engine 1 and denoiser 1. A missing or
  // non-integer denoiser stays 0, which leaves denoise inactive.
  if (key == keys::rendererDenoise) {
    const Property* d = comp.rendererProperty(keys::rendererDenoiser);
    std::int64_t denoiser = 0;
    if (d) {
      const Value v = propertyValueAt(*d, t);
      if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) denoiser = *i;
    }
    return engine == 1 && denoiser == 1;
  }
  if (key == keys::rendererSamples || key == keys::rendererBounces ||
      key == keys::rendererQuality || key == keys::rendererDenoiser)
    return engine == 1;
  if (key == keys::rendererAa) return engine == 0;
  // Keys not named above are active in engines 0 and 1 alike.
  return true;
}

bool isDisabledByRenderer(std::string_view key, const CompData* comp, Time t) {
  if (!comp) return false;
  const std::int64_t engine = rendererEngineAt(*comp, t);
  // This key works only in engine 2, the reverse of the keys below, which are disabled only in
  // engine 1. It must be decided before the early return for the other engines.
  if (key == "camera.dof.type") return engine != 2;
  if (engine != 1) return false;
  return baseMaterialMatch(key).starts_with("material.emission.") ||
         key == "emission3d.castShadows" || key == "emission3d.shadowSoftness" ||
         key == "emission3d.shadowStrength";
}

// ---- layer predicates ----

namespace {

bool hasEnabledEffect(const Layer& layer, std::string_view id) {
  return std::any_of(layer.effects.begin(), layer.effects.end(),
                     [&](const EffectInstance& e) { return e.enabled && e.effect == id; });
}

bool endsWithSvg(std::string_view path) {
  // Keeps size() − 4 from wrapping round on short paths. The case folding covers ASCII letters
  // only, so "logo.SVG" matches whatever the locale.
  if (path.size() < 4) return false;
  const std::string_view tail = path.substr(path.size() - 4);
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 's' && lower(tail[2]) == 'v' && lower(tail[3]) == 'g';
}

bool isNativeKind(LayerKind k) {
  return isNative3DKind(k);
}

} // namespace

bool hasActive3DGlow(const Layer& layer) {
  return layer.threeD && hasEnabledEffect(layer, "tarn.emission3d");
}
// Glow wins when a layer has both effects enabled, so the two predicates are never true together.
bool hasActive3DGlass(const Layer& layer) {
  return layer.threeD && !hasActive3DGlow(layer) && hasEnabledEffect(layer, "tarn.glass3d");
}

// Reads the property's stored value rather than evaluating it, which is why no time is needed. A
// missing property means no rope.
bool isRopeLine(const Layer& layer) {
  if (layer.kind != LayerKind::Shape || !layer.physics) return false;
  const Property* p = layer.contentProperty(keys::physicsRope);
  const bool* b = p ? std::get_if<bool>(&p->value) : nullptr;
  return b && *b;
}

// Only a stored 1 turns this off: a missing or non-integer property still means per letter. The
// layer's physics switch is not looked at, so callers test it themselves.
bool textPhysicsPerLetter(const Layer& layer) {
  if (layer.kind != LayerKind::Text) return false;
  const Property* p = layer.contentProperty(keys::physicsLetters);
  const std::int64_t* i = p ? std::get_if<std::int64_t>(&p->value) : nullptr;
  return !i || *i != 1;
}

bool isDrawnAs3DObject(const Layer& layer, const Project& project, Time t, const CompData* comp) {
  // Nothing is drawn as a 3D object in 2.5D. Without a comp the engine is unknown and this test is
  // skipped.
  if (!layer.threeD || (comp && rendererEngineAt(*comp, t) == 2)) return false;
  const LayerKind kind = layer.kind;
  if (isNativeKind(kind)) return true;
  // The native 3D kinds have returned already; the remaining ones become objects only through
  // extrusion.
  if (!hasExtrusionAt(layer, t)) return false;
  if (kind == LayerKind::Rectangle || kind == LayerKind::Ellipse || kind == LayerKind::Text ||
      kind == LayerKind::Shape || kind == LayerKind::Star)
    return true;
  if (kind == LayerKind::Footage) {
    const FootageData* f = footageOf(project, layer);
    // Of footage, only a still file with the svg ending qualifies.
    return f && !f->video && endsWithSvg(f->path);
  }
  return false;
}

bool isFlatIn25D(const Layer& layer, std::string_view key, const CompData* comp, Time t) {
  // Without a comp the answer is false, as there is no engine to read.
  return comp && layer.threeD && rendererEngineAt(*comp, t) == 2 &&
         (isGeometryProperty(key) || key.starts_with("material."));
}

// These numbers are not LayerKind numbers: Text is kind 6 but class 8, and the four shape kinds
// share class 7. Sound-only layers are sorted out first, so such a footage layer gets 2 and not 0
// or 1.
int layerClass(const Project& project, const Layer& layer) {
  if (project.isSoundOnly(layer)) return 2;
  switch (layer.kind) {
  case LayerKind::Footage:
    return project.hasVideo(layer) ? 0 : 1;
  case LayerKind::Comp:
    return 3;
  case LayerKind::Solid:
    return layer.adjustment ? 5 : 4;
  case LayerKind::Null:
    return 6;
  case LayerKind::Rectangle:
  case LayerKind::Ellipse:
  case LayerKind::Shape:
  case LayerKind::Star:
    return 7;
  case LayerKind::Text:
    return 8;
  case LayerKind::Camera:
    return 9;
  case LayerKind::Light:
    return 10;
  case LayerKind::Model:
    return 11;
  case LayerKind::Primitive:
    return 12;
  case LayerKind::Particles:
    return 13;
  case LayerKind::Polyline3D:
    return 14;
  default:
    return 1;
  }
}

// ---- effect applicability ----

std::optional<const char*> effectPreconditionReason(const EffectPlace& place) {
  const Layer& layer = place.layer;
  // Sound effects are settled here, because the stream test below would refuse the sound-only
  // layers they need.
  if (place.def.kind == EffectKind::sound) {
    if (place.project.isSoundOnly(layer)) return std::nullopt;
    return "Sound effects work on sound layers.";
  }
  if (layer.streams == LayerStreams::Sound)
    return "This layer is sound only: picture effects need a picture.";
  if (place.def.kind == EffectKind::threeD && layer.adjustment)
    return "Adjustment layers work on the flat picture below: always 2D.";
  return std::nullopt;
}

std::optional<const char*> bendable3DLayerReason(const EffectPlace& place) {
  if (!place.layer.threeD) return "3D effects bend 3D layers. Turn 3D on to use it.";
  if (place.layer.kind == LayerKind::Particles)
    return "Particles can't be bent. 3D effects work on the other 3D layers.";
  return std::nullopt;
}

std::optional<const char*> kindUnavailableReason(const EffectPlace& place) {
  if (auto reason = effectPreconditionReason(place)) return reason;
  // The precondition has already settled sound effects; the rules below concern pictures and 3D.
  if (place.def.kind == EffectKind::sound) return std::nullopt;
  const Layer& layer = place.layer;
  switch (place.def.kind) {
  case EffectKind::text:
    if (layer.kind != LayerKind::Text) return "Text effects work on text layers.";
    if (!layer.physics) return std::nullopt;
    return "Physics moves these letters: turn the layer's Physics off to use it.";
  // The checks run from layer kind to physics switch to letter mode, so the user reads the first
  // obstacle. textPhysicsPerLetter is false for anything but text, so shapes and SVG layers pass
  // the last one.
  case EffectKind::physics:
    if (!isExtrudable(layer)) return "Physics effects work on shape, text and SVG layers.";
    if (!layer.physics) return "Turn the layer's Physics on (next to 3D) to use it.";
    if (textPhysicsPerLetter(layer))
      return "Joints hold whole layers: set the text's Letters to Rigid to use it.";
    return std::nullopt;
  case EffectKind::threeD:
    if (auto reason = bendable3DLayerReason(place)) return reason;
    if (place.in25D)
      return "Tarn's 2.5D draws layers flat. Switch the comp to Tarn's Rasterizer to bend them.";
    return std::nullopt;
  case EffectKind::picture:
  case EffectKind::layerStyle:
    // The answer can change with time and renderer. An extruded 3D rectangle is refused under
    // engine 0, yet accepted under engine 2, where isDrawnAs3DObject is false.
    if (isDrawnAs3DObject(layer, place.project, place.t, place.comp)) {
      if (isNative3DKind(layer.kind))
        return "A 3D object has no flat picture: 2D effects work on flat layers only.";
      return "Extruded, it has no flat picture: 2D effects work on flat layers. Set Extrude Depth "
             "to 0 to use it.";
    }
    return std::nullopt;
  default:
    return std::nullopt;
  }
}

std::optional<const char*> effectUnavailableReason(const Project& project, const Layer& layer,
                                                   const EffectInstance& effect, Time t,
                                                   const CompData* comp) {
  const EffectDef* def = findEffectDef(effect.effect);
  // An effect id without a definition gives no reason, so an empty result does not prove that the
  // effect is known.
  if (!def) return std::nullopt;
  const EffectPlace place{
      project, layer, effect, *def, t, comp, comp && rendererEngineAt(*comp, t) == 2};
  // A definition's own check replaces the rules of the kind altogether. If it still wants them, it
  // has to call the reason functions above itself.
  return def->fitCheck ? def->fitCheck(place) : kindUnavailableReason(place);
}

} // namespace tarn::core
