#pragma once
// Shared by the image effects' sources: binding slots for kernel
// registration, parameter readers that bound what they read (values from
// expressions can be anything, NaN included), the layer-to-texel corner and
// a texture copy. Private to the effects library.
#include "core/base/numeric.h"
#include "effects/effect_kit.h"
#include "effects/image_row_types.h"
#include "effects/kernel.h"
#include "effects/prelude.h"
#include "gpu/context.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarn::effects::img {

using gpu::cpu::KernelDef;
// Binding shapes, registration and the parameter bounds are the effects kit's.
using kit::atLeast;
using kit::bounded;
using kit::countParam;
using kit::finite;
using kit::kSampled;
using kit::kStorage;
using kit::registerPixel;
using kit::uniformSlot;

inline std::int32_t menuClamped(const core::SceneEffect& e, const char* key, std::int64_t fallback,
                                std::int64_t lo, std::int64_t hi) {
  return std::int32_t(std::clamp(menuParam(e, key, fallback), lo, hi));
}

// The layer-to-texel pad along an axis: the layer's bounds sit centred in
// the work texture.
inline double layerPad(int textureSize, double boundsSize, double scale) {
  return std::floor((textureSize - std::ceil(boundsSize * scale)) / 2);
}
// A point in layer units to texels.
inline double toTexelX(const core::SceneEffect& e, double x, double scale, int width) {
  return (x - e.boundsX) * scale + layerPad(width, e.boundsWidth, scale);
}
inline double toTexelY(const core::SceneEffect& e, double y, double scale, int height) {
  return (y - e.boundsY) * scale + layerPad(height, e.boundsHeight, scale);
}
inline core::Vec2 boundsCentre(const core::SceneEffect& e) {
  return {e.boundsX + e.boundsWidth / 2, e.boundsY + e.boundsHeight / 2};
}

// A whole-texture copy, and one pass over the destination's size.
inline void copyTexture(wgpu::CommandEncoder& encoder, const wgpu::Texture& from,
                        const wgpu::Texture& to) {
  kit::copyWhole(encoder, from, to);
}
inline void pass(gpu::Context& context, wgpu::CommandEncoder& encoder,
                 const wgpu::ComputePipeline& pipeline, const std::vector<Binding>& bindings,
                 const wgpu::Texture& over) {
  kit::run(context, encoder, pipeline, bindings, over);
}

// The kernels' clamp, min and max (NaN loses to a number; inline).
using gpu::cpu::clamp;
using gpu::cpu::max;
using gpu::cpu::min;

// ---- curves for single values ----
// The prelude's branch-free series; whole rows go through the vector forms
// below, which give the same bits.

// The display curve clamped only below (values above 1 keep rising).
inline float encode(float x) {
  return k::srgbEncodeHdr1(x);
}
// The display curve clamped to 0 … 1.
inline float encodeClamped(float x) {
  return k::srgbEncode1(x);
}
// Display-encoded to linear, clamped below at 0 (NaN too).
inline float decode(float c) {
  return k::srgbDecode1(c);
}
inline k::float3 encode(k::float3 c) {
  return {encode(c.x), encode(c.y), encode(c.z)};
}
inline k::float3 encodeClamped(k::float3 c) {
  return {encodeClamped(c.x), encodeClamped(c.y), encodeClamped(c.z)};
}
inline k::float3 decode(k::float3 c) {
  return {decode(c.x), decode(c.y), decode(c.z)};
}
// Premultiplied linear → straight display-encoded.
inline k::float4 toDisplay(k::float4 p) {
  if (p.w <= 1e-6f) return {};
  return gpu::cpu::withAlpha(encode(gpu::cpu::rgb(p) / p.w), p.w);
}
// Straight display-encoded → premultiplied linear.
inline k::float4 fromDisplay(k::float4 s) {
  const float a = gpu::cpu::clamp(s.w, 0.0f, 1.0f);
  return gpu::cpu::withAlpha(decode(gpu::cpu::max(gpu::cpu::rgb(s), k::float3{})) * a, a);
}

// Whole rows at once, in vector registers (image_rows.cpp): the same
// conversions as toDisplay, fromDisplay and displayPremultiplied (the curves
// bit for bit with encode and decode).
// `in` and `out` may be the same row.
void encodeValues(const float* in, float* out, int count);
void decodeValues(const float* in, float* out, int count);
// x^exponent for x ≥ 0 (a few millionths relative for exponents up to 10;
// values of x above 3e38 pass unchanged).
void powValues(const float* in, float* out, int count, float exponent);
// e^x for x within about −87 … 88 (within a few ten-millionths relative).
void expValues(const float* in, float* out, int count);
void toDisplayRow(const k::float4* in, k::float4* out, int n);
void fromDisplayRow(const k::float4* in, k::float4* out, int n);
void displayPremultipliedRow(const k::float4* in, k::float4* out, int n);
// Premultiplied display values back to work texels: alpha at most 1, the
// straight colour decoded (transparent below an alpha of a millionth).
void fromDisplayPremultipliedRow(const k::float4* in, k::float4* out, int n);
// Which curves a conversion takes: the series the rows and single values
// use (their bits), or tables for values within 0 … 1 (the series above 1):
// within 7e-7 relative of the exact curves, like the series, at under half
// the work.
enum class Curves { Series, Tabled };
// toDisplayRow and fromDisplayRow with the channels in planes of n values,
// the same bits with the series: the colour display-encoded (clamped only
// below) and alpha, both 0 where the texel is transparent; and back.
void toDisplayPlanes(const k::float4* in, int n, float* r, float* g, float* b, float* a,
                     Curves curves = Curves::Series);
void fromDisplayPlanes(const float* r, const float* g, const float* b, const float* a, int n,
                       k::float4* out, Curves curves = Curves::Series);
// Sharpen's texels x0 … x1 − 1 of a row, written to out[x0 …] as work
// texels: each colour moved away from the average of its four neighbours
// by `amount` (a transparent neighbour counting as the texel itself),
// negatives 0, back through the table curve; texels whose display alpha is
// not above a millionth come from `texels` unchanged.
void sharpenRow(const SharpenPlanes& planes, const k::float4* texels, int x0, int x1, float amount,
                k::float4* out);
// Work texels keyed by the luma of their clamped display colour (the display
// curve by the tables): the matte times alpha, clamped to 0 … 1, becomes the
// alpha and the straight colour (negatives 0) is kept, premultiplied by it.
void lumaKeyRow(const k::float4* in, k::float4* out, int n, const LumaKey& key);
// Where shown[j] > 1e-6: the palette's colour at t[j] (the stops' scan and
// mix), mixed over r, g, b[j] by its alpha clamped to 0 … 1. False (nothing
// done) when the stops are more than one vector holds.
bool paletteMix(const PaletteStops& stops, const float* t, const float* shown, int n, float* r,
                float* g, float* b);
// Colorama over n work texels in one pass (its kernel lane by lane, the
// display curves by the tables): the phase of the clamped display colour
// (`phaseFrom` 0 intensity, 1 lightness, 5 to 7 one channel, 8 alpha) turned
// into the cycle, the RGB palette's colour mixed over the display colour;
// transparent texels pass unchanged. False (nothing done) for the other
// phases or when the stops are more than one vector holds.
bool coloramaRow(const k::float4* in, k::float4* out, int n, const ColoramaRow& c);
// One tap of a highlight-weighted average over n pixels, from premultiplied
// linear taps: the straight colour clamped to 0 … 1 and display-encoded, its
// weight clamp(colour^exponent × ring, 0.0001, 1000) × alpha per channel.
// `sums` holds seven planes of `plane` floats, pixel by pixel: the colour ×
// weight sums of red, green and blue, the alpha × ring sum, then the weight
// sums of red, green and blue.
void highlightAccumulate(const k::float4* taps, int n, float ring, float exponent, float* sums,
                         int plane);

// Lens Blur's taps for the pixels x0 … x0 + count − 1 of a row, each tap of
// the spiral in order, weighed as highlightAccumulate weighs them. A tap
// reads its two source rows (whole texels; a clear row where the row lies
// outside) at columns x + dx and x + dx + 1, mixed by its weights.
void lensTaps(const LensTaps& taps);
// A planar copy of a row for lensTaps, one channel every `stride` floats
// from `planes`: the row (clear where null) at columns firstColumn …
// firstColumn + width − 1, column c read as it is within straightLo …
// straightHi − 1 and elsewhere at columns[c − firstColumn] (clear where that
// is −1).
LensCopied lensPlanes(const float* row, const int* columns, int firstColumn, int width,
                      int straightLo, int straightHi, int stride, float* planes);

// Gaussian terms spread over texels, cloud by cloud in order: texel j of
// begin … end − 1 takes, when r2 = (x − px[j])² + dy2 < limit,
// gain × e^(−r2 / (2 e2)) (e^ as expValues). px and sum are read and written
// up to 16 values past the last end.
void spreadTerms(const CloudTerms& terms, const float* px, float* sum);

// Premultiplied display value of a work texel (toDisplay, colour × alpha).
inline k::float4 displayPremultiplied(k::float4 texel) {
  const k::float4 s = toDisplay(texel);
  return gpu::cpu::withAlpha(gpu::cpu::rgb(s) * s.w, s.w);
}

} // namespace tarn::effects::img
