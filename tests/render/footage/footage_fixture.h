#pragma once
// A processor GPU context and small generated frames for the footage tests.
#include "gpu/context.h"
#include "gpu/half.h"
#include "media/video.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tarn::render::test {

inline gpu::Context& context() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

// Planes of a frame whose samples come from f(plane, x, y) (code values).
inline media::YuvPlanes makePlanes(int w, int h, int sx, int sy, int bits, bool alpha,
                                   const std::function<int(int, int, int)>& f) {
  media::YuvPlanes p;
  p.width = w;
  p.height = h;
  p.chromaShiftX = sx;
  p.chromaShiftY = sy;
  p.bits = bits;
  p.alpha = alpha;
  for (int i = 0; i < (alpha ? 4 : 3); ++i) {
    const bool chroma = i == 1 || i == 2;
    const int pw = chroma ? (w + (1 << sx) - 1) >> sx : w;
    const int ph = chroma ? (h + (1 << sy) - 1) >> sy : h;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        const int v = f(i, x, y);
        if (bits > 8)
          p.planes16[std::size_t(i)].push_back(std::uint16_t(v));
        else
          p.planes8[std::size_t(i)].push_back(std::uint8_t(v));
      }
  }
  return p;
}

// RGBA of one texel of an RGBA8Unorm or RGBA16Float texture, 0 … 1.
inline std::array<float, 4> texelOf(const wgpu::Texture& t, int x, int y) {
  std::array<float, 4> out{};
  for (int c = 0; c < 4; ++c)
    out[std::size_t(c)] = t.format() == wgpu::TextureFormat::RGBA16Float
                              ? gpu::cpu::halfToFloat(t.row<std::uint16_t>(y)[x * 4 + c])
                              : float(t.row<std::uint8_t>(y)[x * 4 + c]) / 255.0f;
  return out;
}

} // namespace tarn::render::test
