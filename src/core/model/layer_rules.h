#pragma once
// Small questions about layer kinds, layers and property keys, the renderer
// in force in a composition, and why an effect cannot act on its layer.
#include "core/model/project.h"

#include <optional>
#include <string_view>

namespace tarn::core {

bool isShapeKind(LayerKind kind);
// Kinds whose content box is centred on the layer origin.
bool kindHasBoxSize(LayerKind kind);

bool isGeometryProperty(std::string_view key);
bool isPhysicsWorldProperty(std::string_view key);
bool isDepthAxisProperty(std::string_view key);
bool isZProperty(std::string_view key);
bool isScaleProperty(std::string_view key);
bool isFillColorProperty(std::string_view key);
bool isGradientProperty(std::string_view key);
bool isPhysicsForceEffect(std::string_view effectId);
// The renderer in force ignores this key at t.
bool isDisabledByRenderer(std::string_view key, const CompData* comp, Time t);

// 0 Tarn's Rasterizer, 1 Tarn's Raytracer, 2 Tarn's 2.5D.
std::int64_t rendererEngineAt(const CompData& comp, Time t);
// The same read in `project` (none: the keyed value).
std::int64_t rendererEngineAt(const Project* project, const CompData& comp, Time t);
bool isRendererSettingActive(const CompData& comp, const Property& p, Time t);

struct EffectPlace;

// The rules of effects by kind, for the definitions whose own check builds on
// them: what every effect of the kind needs of its layer (a picture, a sound
// layer, no adjustment layer for 3D) …
std::optional<const char*> effectPreconditionReason(const EffectPlace& place);
// … a 3D layer that is not particles, for effects that bend 3D layers …
std::optional<const char*> bendable3DLayerReason(const EffectPlace& place);
// … and all the rules of the kind, the answer for effects without a check.
std::optional<const char*> kindUnavailableReason(const EffectPlace& place);

// A sentence (static text) when the effect cannot act on the layer, else none.
std::optional<const char*> effectUnavailableReason(const Project& project, const Layer& layer,
                                                   const EffectInstance& effect, Time t,
                                                   const CompData* comp);

bool hasActive3DGlow(const Layer& layer);
bool hasActive3DGlass(const Layer& layer);
bool isRopeLine(const Layer& layer);
bool textPhysicsPerLetter(const Layer& layer);
bool isDrawnAs3DObject(const Layer& layer, const Project& project, Time t, const CompData* comp);
bool isFlatIn25D(const Layer& layer, std::string_view key, const CompData* comp, Time t);
// The timeline's row colour class, 0 … 14.
int layerClass(const Project& project, const Layer& layer);

} // namespace tarn::core
