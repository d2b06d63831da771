/*
 * Converts the layer enums to and from their names by using the enum number as an index into a
 * name table, so both directions read the same table. It also sorts layer kinds into groups for
 * other code to test, and searches a layer's effect list. The effect lookups return pointers into
 * the layer's own vector, so a pointer is good only until that vector grows, shrinks or is
 * replaced.
 */
#include "core/model/layer.h"


#include <algorithm>

namespace tarn::core {

namespace {

// Position is the LayerKind number, from 0 for footage to 14 for polyline3d. A name put in the
// wrong place shifts every later one in both directions.
constexpr std::string_view kLayerKindNames[] = {
    "footage", "comp",  "solid", "null",      "rectangle", "ellipse", "text",      "shape",
    "camera",  "light", "model", "primitive", "particles", "star",    "polyline3d",
};
constexpr std::string_view kBlendModeNames[] = {
    "Normal",     "Darken",     "Multiply",   "Color Burn", "Add",       "Lighten",
    "Screen",     "Color Dodge", "Overlay",   "Soft Light", "Hard Light", "Difference",
    "Exclusion",  "Hue",        "Saturation", "Color",      "Luminosity",
};
constexpr std::string_view kMatteModeNames[] = {"Alpha", "Alpha Inverted", "Luma", "Luma Inverted"};
constexpr std::string_view kStreamNames[] = {"all", "picture", "sound"};

template <std::size_t N>
std::string_view nameOf(const std::string_view (&names)[N], std::int64_t index) {
  // LayerStreams has a signed base type, so the index can be negative; it is tested before the
  // cast to an unsigned size.
  return index >= 0 && static_cast<std::size_t>(index) < N ? names[index] : names[0];
}

// The position of the match becomes the enum value. An unknown name gives nullopt, so callers can
// tell it from value 0, which nameOf cannot do.
template <typename E, std::size_t N>
std::optional<E> fromName(const std::string_view (&names)[N], std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

} // namespace

std::string_view layerKindName(LayerKind k) { return nameOf(kLayerKindNames, static_cast<std::int64_t>(k)); }
std::string_view blendModeName(BlendMode m) { return nameOf(kBlendModeNames, static_cast<std::int64_t>(m)); }
std::string_view matteModeName(MatteMode m) { return nameOf(kMatteModeNames, static_cast<std::int64_t>(m)); }
std::string_view layerStreamsName(LayerStreams s) { return nameOf(kStreamNames, static_cast<std::int64_t>(s)); }
std::optional<LayerKind> layerKindFromName(std::string_view n) { return fromName<LayerKind>(kLayerKindNames, n); }
std::optional<BlendMode> blendModeFromName(std::string_view n) { return fromName<BlendMode>(kBlendModeNames, n); }
std::optional<MatteMode> matteModeFromName(std::string_view n) { return fromName<MatteMode>(kMatteModeNames, n); }
std::optional<LayerStreams> layerStreamsFromName(std::string_view n) {
  return fromName<LayerStreams>(kStreamNames, n);
}

bool isNative3DKind(LayerKind k) {
  return k == LayerKind::Model || k == LayerKind::Primitive || k == LayerKind::Particles ||
         k == LayerKind::Polyline3D;
}

bool isCameraOrLight(LayerKind k) { return k == LayerKind::Camera || k == LayerKind::Light; }

// Judges by kind alone: a footage layer set to sound only still passes here, while hasImageSource
// also looks at its streams.
bool kindHasPicture(LayerKind k) { return k != LayerKind::Null && !isCameraOrLight(k); }

// Differs from isNative3DKind in two kinds: Light is in, Particles is out.
bool needs3DEngine(LayerKind k) {
  return k == LayerKind::Model || k == LayerKind::Primitive || k == LayerKind::Polyline3D || k == LayerKind::Light;
}

EffectInstance* Layer::findEffect(ObjectId effectId) {
  return const_cast<EffectInstance*>(static_cast<const Layer*>(this)->findEffect(effectId));
}

const EffectInstance* Layer::findEffect(ObjectId effectId) const {
  for (const EffectInstance& e : effects)
    if (e.id == effectId) return &e;
  return nullptr;
}

EffectInstance* Layer::retimeEffect() {
  return const_cast<EffectInstance*>(static_cast<const Layer*>(this)->retimeEffect());
}

const EffectInstance* Layer::retimeEffect() const {
  // A disabled retime effect is passed over, so a later enabled one takes force.
  for (const EffectInstance& e : effects)
    if (e.enabled && e.effect == kRetimeEffect) return &e;
  return nullptr;
}

Property* Layer::retimeParam(std::string_view key) {
  EffectInstance* e = retimeEffect();
  return e ? e->param(key) : nullptr;
}

const Property* Layer::retimeParam(std::string_view key) const {
  const EffectInstance* e = retimeEffect();
  return e ? e->param(key) : nullptr;
}

bool Layer::hasImageSource() const {
  return kind == LayerKind::Comp || kind == LayerKind::Solid ||
         (kind == LayerKind::Footage && streams != LayerStreams::Sound);
}


// Returns by value, so changing the result does not change the layer.
qta::Setup qta::setupOf(const Layer& layer) { return layer.textAnimator ? *layer.textAnimator : defaultSetup(); }

} // namespace tarn::core
