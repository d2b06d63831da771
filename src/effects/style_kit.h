#pragma once
// What the decoration effects (shape masks, layer styles, glows, film looks,
// glass) share in their kernels and passes: binding shapes, the registration
// of a pixel kernel, the writable row of a storage texture and the copy of a
// whole texture. Private to the effects library.
#include "effects/kernel.h"
#include "effects/prelude.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::effects::kit {

using gpu::cpu::BindingKind;
using gpu::cpu::BindingSlot;
using gpu::cpu::TextureFormat;

inline constexpr BindingSlot kSampled{BindingKind::SampledTexture, TextureFormat::RGBA32Float, 0};
inline constexpr BindingSlot kStorage{BindingKind::StorageTexture, TextureFormat::RGBA32Float, 0};
inline BindingSlot uniformSlot(std::size_t bytes) {
  return {BindingKind::UniformBuffer, TextureFormat::Undefined, bytes};
}

// Registers a pixel kernel (called per row span of its first storage texture).
inline void registerPixel(const char* label, std::vector<BindingSlot> bindings,
                          gpu::cpu::PixelKernel kernel, std::uint32_t version = 1) {
  gpu::cpu::KernelDef def;
  def.label = label;
  def.version = version;
  def.bindings = std::move(bindings);
  def.pixel = kernel;
  gpu::cpu::registerKernel(def);
}

inline k::float4* outRow(const k::KernelArgs& args, int binding, int y) {
  return args.row<k::float4>(binding, y);
}

// A texture-to-texture copy of the whole source (its width × height) into
// the destination.
inline void copyWhole(wgpu::CommandEncoder& encoder, const wgpu::Texture& from,
                      const wgpu::Texture& to) {
  encoder.copyTextureToTexture({from, 0, {}}, {to, 0, {}},
                               {std::uint32_t(std::min(from.width(), to.width())),
                                std::uint32_t(std::min(from.height(), to.height())), 1});
}

// One pass of a kernel over the destination's size, 16 × 16 groups.
inline void run(gpu::Context& context, wgpu::CommandEncoder& encoder,
                const wgpu::ComputePipeline& pipeline, const std::vector<Binding>& bindings,
                const wgpu::Texture& over) {
  dispatch(context, encoder, pipeline, bindings, groupsFor(over.width()), groupsFor(over.height()));
}

// Nearest edge texel outside (clamped read).
inline k::float4 loadClamped(const k::Tex& t, int x, int y) {
  return k::loadEdge(t, x, y, k::EDGE_REPEAT);
}

// Display-encoded colour → linear light, no upper limit, negatives as 0.
inline float decodeChannel(double v) {
  return k::srgbDecode1(float(v > 0 ? v : 0.0));
}

// Powers of non-positive bases count as 0.
inline float powSafe(float base, float e) {
  return base > 0.0f ? std::pow(base, e) : 0.0f;
}

// The average of each 2 × 2 block of the larger texture (binding 0) into
// the smaller (binding 1); at odd edges of the texels that exist.
inline void downKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const k::Tex src = k::Tex::of(args, 0);
  k::float4* out = outRow(args, 1, y);
  for (int x = x0; x < x1; ++x) {
    k::float4 sum{};
    float n = 0;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const int sx = 2 * x + dx, sy = 2 * y + dy;
        if (sx < src.width && sy < src.height) {
          sum += src.at(sx, sy);
          n += 1;
        }
      }
    out[x] = n > 0 ? sum / n : k::float4{};
  }
}
inline constexpr const char* kDownText = "// down 1: average of each 2x2 block";

} // namespace tarn::effects::kit
