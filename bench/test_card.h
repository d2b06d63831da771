#pragma once
// The processor GPU context and the 1080p test card the effect benchmarks
// run on: smooth gradients, hard-edged boxes and fine grain, opaque.
#include "gpu/context.h"
#include "gpu/shader_math.h"
#include "gpu/wgpu.h"

#include <memory>

namespace tarn::bench {

inline constexpr int kW = 1920, kH = 1080;

inline gpu::Context& context() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

inline const wgpu::Texture& frame() {
  static wgpu::Texture t = [] {
    wgpu::Texture tex = context().makeTexture(kW, kH, "bench-frame");
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const unsigned h = unsigned(x * 73856093u) ^ unsigned(y * 19349663u);
        const float grain = float((h >> 9) % 256) / 2550.0f;
        const bool box = (x / 160 + y / 120) % 2 == 0;
        tex.row<gpu::cpu::float4>(y)[x] = {float(x) / kW * 0.8f + grain, box ? 0.7f : 0.1f,
                                           float(y) / kH * 0.6f + grain, 1.0f};
      }
    return tex;
  }();
  return t;
}

} // namespace tarn::bench
