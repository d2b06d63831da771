#pragma once
// A processor GPU context, small pictures and one registry for the effect
// tests.
#include "core/scene/scene_effect.h"
#include "effects/cpu_bridge.h"
#include "effects/registry.h"
#include "gpu/context.h"
#include "gpu/shader_math.h"
#include "gpu/wgpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarn::effects::test {

using gpu::cpu::float4;

inline gpu::Context& context() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

// A work texture filled by f(x, y).
inline wgpu::Texture picture(int w, int h, const std::function<float4(int, int)>& f) {
  wgpu::Texture t = context().makeTexture(w, h, "test");
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      t.row<float4>(y)[x] = f(x, y);
  return t;
}

inline float4 texel(const wgpu::Texture& t, int x, int y) {
  return t.row<float4>(y)[x];
}

inline std::vector<float4> pixels(const wgpu::Texture& t) {
  std::vector<float4> out;
  for (int y = 0; y < t.height(); ++y)
    for (int x = 0; x < t.width(); ++x)
      out.push_back(texel(t, x, y));
  return out;
}

// A texture's floats as their bit patterns, for comparisons that must not
// let -0 equal 0 or a NaN differ from itself.
inline std::vector<std::uint32_t> textureBits(const wgpu::Texture& t) {
  const std::vector<float> values = readTexture(context(), t);
  std::vector<std::uint32_t> bits(values.size());
  std::memcpy(bits.data(), values.data(), values.size() * sizeof(float));
  return bits;
}

inline void submit(wgpu::CommandEncoder& encoder) {
  context().queue().submit(encoder.finish());
}

inline bool samePixels(const wgpu::Texture& a, const wgpu::Texture& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.row<float4>(y), b.row<float4>(y), std::size_t(a.width()) * 16) != 0)
      return false;
  return true;
}

inline float maxDifference(const wgpu::Texture& a, const wgpu::Texture& b) {
  float worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const float4 p = texel(a, x, y), q = texel(b, x, y);
      for (float d : {p.x - q.x, p.y - q.y, p.z - q.z, p.w - q.w})
        worst = std::max(worst, std::fabs(d));
    }
  return worst;
}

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

// This effect run once over the source.
inline wgpu::Texture runEffect(Effect& effect, const core::SceneEffect& e,
                               const wgpu::Texture& source, const LayerTextures& layers = {},
                               double scale = 1) {
  wgpu::Texture out = context().makeTexture(source.width(), source.height(), "out");
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  effect.encode(encoder, e, scale, source, out, layers);
  submit(encoder);
  return out;
}

// The effect of e's id, made by the registry, run once over the source.
inline wgpu::Texture runEffect(const core::SceneEffect& e, const wgpu::Texture& source,
                               const LayerTextures& layers = {}, double scale = 1) {
  Effect* effect = registry().get(e.match);
  EXPECT_NE(effect, nullptr) << e.match;
  if (!effect) return context().makeTexture(source.width(), source.height(), "out");
  return runEffect(*effect, e, source, layers, scale);
}

inline float4 solid(float v, float a = 1) {
  return {v * a, v * a, v * a, a};
}

} // namespace tarn::effects::test
