#pragma once
// Running the decoration effects (masks, styles, glows, film looks, glass)
// through a registry on small pictures.
#include "effect_fixture.h"
#include "effects/registry.h"

#include <string>
#include <utility>
#include <vector>

namespace tarn::effects::test {

using Params = std::vector<std::pair<std::string, core::Value>>;

// An evaluated effect of this id over a layer whose bounds are (0, 0, w, h).
inline core::SceneEffect effectOf(const std::string& id, Params params, double w = 0,
                                  double h = 0) {
  core::SceneEffect e;
  e.match = id;
  e.params = std::move(params);
  e.boundsWidth = w;
  e.boundsHeight = h;
  e.layerRect = {0, 0, w, h};
  return e;
}

inline Registry& registry() {
  static Registry r(context());
  return r;
}

inline wgpu::Texture runEffect(const core::SceneEffect& e, const wgpu::Texture& source,
                               const LayerTextures& layers = {}, double scale = 1) {
  Effect* effect = registry().get(e.match);
  EXPECT_NE(effect, nullptr) << e.match;
  wgpu::Texture out = context().makeTexture(source.width(), source.height(), "out");
  if (!effect) return out;
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  effect->encode(encoder, e, scale, source, out, layers);
  submit(encoder);
  return out;
}

inline float4 solid(float v, float a = 1) {
  return {v * a, v * a, v * a, a};
}

} // namespace tarn::effects::test
