#pragma once
// What every effect kernel file shares, in one place: binding shapes and the
// registration of a pixel kernel, a pass over a texture and a whole-texture
// copy, and the readers that bound a parameter (values from expressions can
// be anything, NaN included). The families' own helpers (image rows,
// pattern lines, style blurs) build on these. Private to the effects
// library.
#include "effects/kernel.h"
#include "gpu/kernel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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
inline void registerPixel(std::string_view label, std::vector<BindingSlot> bindings,
                          gpu::cpu::PixelKernel kernel, std::uint32_t version = 1) {
  gpu::cpu::KernelDef def;
  def.label = std::string(label);
  def.version = version;
  def.bindings = std::move(bindings);
  def.pixel = kernel;
  gpu::cpu::registerKernel(std::move(def));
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

// v clamped to lo … hi; NaN gives `nan`.
inline double bounded(double v, double lo, double hi, double nan) {
  if (std::isnan(v)) return nan;
  return std::clamp(v, lo, hi);
}
// Within lo … hi; NaN gives lo.
inline double clampTo(double v, double lo, double hi) {
  return bounded(v, lo, hi, lo);
}
// At least lo; NaN gives lo, +inf stays.
inline double atLeast(double v, double lo) {
  return v > lo ? v : lo;
}
// At least 0; NaN gives 0.
inline double nonNegative(double v) {
  return v > 0 ? v : 0.0;
}
// A count read from a parameter: rounded half up, kept within lo … hi (NaN
// gives lo), so no value can ask for an unbounded loop.
inline int countParam(double v, int lo, int hi) {
  if (std::isnan(v)) return lo;
  return int(std::clamp(std::floor(v + 0.5), double(lo), double(hi)));
}
// Finite for a uniform block: NaN and infinities become 0.
inline float finite(double v) {
  return std::isfinite(v) ? float(std::clamp(v, -3.0e38, 3.0e38)) : 0.0f;
}

} // namespace tarn::effects::kit
