#pragma once
// A processor GPU context and small pictures for the effect tests.
#include "gpu/shader_math.h"
#include "gpu/wgpu.h"
#include "render/context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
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

} // namespace tarn::effects::test
