#pragma once
// What the pattern, distortion and line effects share: binding slots, kernel
// registration, the layer context's affine map, clamps that treat NaN as the
// low end, and the separable Gaussian pass several of them blur with.
#include "core/base/numeric.h"
#include "core/scene/scene_effect.h"
#include "effects/effect.h"
#include "effects/effect_kit.h"
#include "effects/kernel.h"
#include "effects/prelude.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects::pattern {

using k::float2;
using k::float3;
using k::float4;
using k::KernelArgs;
using k::Tex;

// Binding shapes, registration, passes, copies and the parameter bounds are
// the effects kit's.
using gpu::cpu::BindingKind;
using gpu::cpu::BindingSlot;
using gpu::cpu::TextureFormat;
using kit::atLeast;
using kit::clampTo;
using kit::copyWhole;
using kit::kSampled;
using kit::kStorage;
using kit::run;
using kit::uniformSlot;
inline void addPixelKernel(const char* label, std::vector<BindingSlot> bindings,
                           gpu::cpu::PixelKernel kernel) {
  kit::registerPixel(label, std::move(bindings), kernel);
}

// Nearest whole number, halves away from zero, saturated.
inline std::int64_t roundToInt(double v) {
  return core::saturateToInt64(std::round(v));
}

// The layer context's map from layer units to texels.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  static Affine of(const std::array<double, 6>& m) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }
  double x(double px, double py) const { return a * px + c * py + tx; }
  double y(double px, double py) const { return b * px + d * py + ty; }
  // Texels per layer unit.
  double scale() const { return std::sqrt(std::fabs(a * d - c * b)); }
};

// Normalised weights of a line blur: exp(−i² / 2σ²) (or 1 for a box) for
// i = −R … R.
std::vector<float> lineWeights(double sigma, int radius, bool box);

// One row span of a separable blur from binding 0 into binding 1: the
// weighted sum of texels along x (horizontal) or y, indices clamped to the
// texture.
void linePass(const KernelArgs& args, int y, int x0, int x1, const std::vector<float>& weights,
              bool horizontal);
// One line of a blur by these weights (2r + 1 of them): out[i] for i in
// [0, n) sums line[i … i + 2r], which the caller fills with the values
// from r before to r after the outputs. The sums are those of linePass.
void lineTaps(const float* line, int n, const std::vector<float>& weights, float* out);
// The same down a column: floats [offset, offset + n) of row y blurred
// over the rows y − r … y + r of the texture, clamped to it.
void columnTaps(const Tex& src, int y, std::size_t offset, int n, const std::vector<float>& weights,
                float* out);
// The same for the alpha alone, for blurs of which only the coverage is
// read; the alphas equal linePass's. The horizontal pass writes the alphas
// packed (column x's at float x of the row), which only the vertical pass
// reads; that one writes texels with the colour channels 0.
void linePassAlpha(const KernelArgs& args, int y, int x0, int x1, const std::vector<float>& weights,
                   bool horizontal);

// The straight colour of a premultiplied texel into rgb[0..2], before the
// display curve: what toDisplay encodes; false, with 0s, where toDisplay
// gives 0 instead.
inline bool straightColour(float4 p, float* rgb) {
  if (p.w <= 1e-6f) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    return false;
  }
  const float3 c = gpu::cpu::rgb(p) / p.w;
  rgb[0] = c.x;
  rgb[1] = c.y;
  rgb[2] = c.z;
  return true;
}

// The display curve over many values in place (encode: srgbEncodeHdr1,
// decode: srgbDecode1), in one loop that runs several lanes wide; value for
// value the single-value results.
void encodeDisplay(float* v, std::size_t count);
void decodeDisplay(float* v, std::size_t count);

} // namespace tarn::effects::pattern
