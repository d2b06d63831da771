#pragma once
// A particles layer seen by the rasterizer: every visible particle becomes
// a screen-space splat drawn into the finished picture against its depth.
#include "core/scene/scene_types.h"
#include "render/engine3d/layer_cards.h"
#include "render/engine3d/splats.h"

#include <string>
#include <vector>

namespace tarn::render {

// The most particles one layer places.
inline constexpr int kMaxParticleCount = 100000;

// The picture the splats are drawn into and the camera that sees them.
struct SplatView {
  const core::SceneCamera* camera = nullptr;
  std::int32_t renderWidth = 0;
  std::int32_t renderHeight = 0;
  std::int32_t compWidth = 0;
};

// Appends the layer's splats (buffer rows bottom-up, depth in scene units)
// and what decides them to `key`. A layer with no particles or no size adds
// neither. A sprite layer whose texture is not cached yet draws nothing this
// time.
void appendParticleSplats(const core::SceneLayer& layer, const SplatView& view, CardStore& cards,
                          const Engine3D::Callbacks& callbacks, std::vector<Splat>& splats,
                          std::string& key);

// The half extents of a sprite card: 0.5 on the longer side, the shorter
// side shrunk by the picture's aspect.
std::pair<double, double> spriteExtents(std::int32_t width, std::int32_t height);

// What decides a particle layer's picture: its id, the texture key, the
// settings, the gradient's stops and the world matrix.
void appendParticleKey(std::string& key, const core::SceneLayer& layer,
                       const std::string& textureKey, double baseOpacity);

// The nearest (at least 1) and farthest camera depths of the corners of the
// layer's particle box under `toCamera`.
std::pair<double, double> particleDepthRange(const core::SceneLayer& layer,
                                             const core::Mat4& toCamera);

// The cube root of |det| of the upper 3 × 3: the layer's mean scale.
double layerMeanScale(const core::Mat4& world);

// 1 at the near end of the particle space, 1 - depthFade at its far end.
double depthFadeWeight(double z, double zNear, double zFar, double depthFade);

} // namespace tarn::render
