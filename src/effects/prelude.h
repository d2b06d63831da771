#pragma once
// The functions every effect kernel is written with: sRGB curves, the
// display conversion of premultiplied pixels, lumas, edge modes and the
// bilinear read of float textures, which cannot be filtered by the sampler.
#include "gpu/kernel.h"
#include "gpu/shader_math.h"
#include "gpu/srgb.h"

#include <bit>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarn::effects::k {

using gpu::cpu::float2;
using gpu::cpu::float3;
using gpu::cpu::float4;
using gpu::cpu::KernelArgs;

// 2^y for y within −126 … 127 (clamped there), without branches.
inline float exp2Fast(float y) {
  y = gpu::cpu::selectBits(y < -126.0f, -126.0f, y);
  y = gpu::cpu::selectBits(y > 127.0f, 127.0f, y);
  const int kk = int(y + 127.5f) - 127;
  const float z = (y - float(kk)) * 0.693147181f;
  const float p =
      1 +
      z * (1 + z * (0.5f +
                    z * (0.166666667f +
                         z * (0.0416666667f +
                              z * (0.00833333333f + z * (0.00138888889f + z * 0.000198412698f))))));
  return p * std::bit_cast<float>(std::uint32_t(kk + 127) << 23);
}

using gpu::cpu::exp2Series;
using gpu::cpu::log2Series;

// The display curves as branch-free series (within about a millionth of the
// exact curves, exact at 0 and 1), so loops over them vectorise; the row
// forms in the image effects give the same bits.
inline float srgbEncode1(float x) {
  return gpu::cpu::srgbEncodeFast(gpu::cpu::clamp(x, 0.0f, 1.0f));
}
// Clamped only below, so values above 1 keep rising.
inline float srgbEncodeHdr1(float x) {
  return gpu::cpu::srgbEncodeFast(gpu::cpu::max(x, 0.0f));
}
// Clamped below at 0 (NaN too), rising above 1.
inline float srgbDecode1(float c) {
  return gpu::cpu::srgbDecodeFast(c);
}
inline float3 srgbEncode(float3 c) {
  return {srgbEncode1(c.x), srgbEncode1(c.y), srgbEncode1(c.z)};
}
inline float3 srgbEncodeHdr(float3 c) {
  return {srgbEncodeHdr1(c.x), srgbEncodeHdr1(c.y), srgbEncodeHdr1(c.z)};
}
inline float3 srgbDecode(float3 c) {
  return {srgbDecode1(c.x), srgbDecode1(c.y), srgbDecode1(c.z)};
}

// Premultiplied linear → straight display-encoded.
inline float4 toDisplay(float4 p) {
  if (p.w <= 1e-6f) return {};
  return gpu::cpu::withAlpha(srgbEncodeHdr(gpu::cpu::rgb(p) / p.w), p.w);
}
// Straight display-encoded → premultiplied linear.
inline float4 fromDisplay(float4 s) {
  const float a = gpu::cpu::clamp(s.w, 0.0f, 1.0f);
  return gpu::cpu::withAlpha(srgbDecode(gpu::cpu::max(gpu::cpu::rgb(s), float3{})) * a, a);
}

inline float luma709(float3 c) {
  return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
}
inline float luma601(float3 c) {
  return 0.299f * c.x + 0.587f * c.y + 0.114f * c.z;
}

constexpr int EDGE_TRANSPARENT = 0;
constexpr int EDGE_REPEAT = 1;
constexpr int EDGE_MIRROR = 2;

// …, 1, 0, 0, 1, …: the edge texel repeats once.
inline int mirrorIndex(int i, int n) {
  if (n <= 1) return 0;
  const int period = 2 * n;
  int k = i % period;
  if (k < 0) k += period;
  return k >= n ? period - 1 - k : k;
}

// An RGBA32Float texture bound to a kernel, read as float4 texels.
struct Tex {
  const float4* base = nullptr;
  std::size_t stride = 0; // texels per row
  int width = 0, height = 0;

  static Tex of(const KernelArgs& args, int binding) {
    Tex t;
    t.width = args.width(binding);
    t.height = args.height(binding);
    t.base = t.height > 0 ? args.row<const float4>(binding, 0) : nullptr;
    t.stride = t.height > 1 ? std::size_t(args.row<const float4>(binding, 1) - t.base)
                            : std::size_t(t.width);
    return t;
  }
  static Tex of(const gpu::cpu::Texture& texture) {
    Tex t;
    t.width = texture.width();
    t.height = texture.height();
    t.base = reinterpret_cast<const float4*>(texture.data());
    t.stride = texture.bytesPerRow() / sizeof(float4);
    return t;
  }
  const float4& at(int x, int y) const { return base[std::size_t(y) * stride + std::size_t(x)]; }
  const float4* row(int y) const { return base + std::size_t(y) * stride; }
};

// The texel at p; outside the texture by the edge mode (transparent for any
// mode it does not know).
inline float4 loadEdge(const Tex& t, int x, int y, int edge) {
  if (x >= 0 && y >= 0 && x < t.width && y < t.height) return t.at(x, y);
  if (t.width <= 0 || t.height <= 0) return {};
  if (edge == EDGE_REPEAT) {
    x = x < 0 ? 0 : (x >= t.width ? t.width - 1 : x);
    y = y < 0 ? 0 : (y >= t.height ? t.height - 1 : y);
    return t.at(x, y);
  }
  if (edge == EDGE_MIRROR) return t.at(mirrorIndex(x, t.width), mirrorIndex(y, t.height));
  return {};
}

// Four floats in one vector register, for the hot loops.
typedef float V4 __attribute__((vector_size(16)));
inline V4 load4(const float* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline float4 toFloat4(V4 v) {
  return {v[0], v[1], v[2], v[3]};
}

// Bilinear read at texel coordinates whose texel centres lie at +0.5.
// floor(v) as a float, without a library call on processors that lack a
// rounding instruction; exact for |v| < 2^23, where every float below is a
// whole number or has its fraction dropped by the conversion.
inline float floorFast(float v) {
  if (!(std::fabs(v) < 8388608.0f)) return std::floor(v);
  const float truncated = float(int(v));
  return truncated > v ? truncated - 1.0f : truncated;
}

[[gnu::always_inline]] inline float4 sampleEdge(const Tex& t, float2 uv, int edge) {
  const float fx = uv.x - 0.5f, fy = uv.y - 0.5f;
  const float bx = floorFast(fx), by = floorFast(fy);
  const float wx = fx - bx, wy = fy - by;
  const int x = gpu::cpu::toI32(bx), y = gpu::cpu::toI32(by);
  if (x >= 0 && y >= 0 && x + 1 < t.width && y + 1 < t.height) { // all four inside
    const float* r0 = reinterpret_cast<const float*>(t.row(y) + x);
    const float* r1 = reinterpret_cast<const float*>(t.row(y + 1) + x);
    const V4 top = load4(r0) * (1.0f - wx) + load4(r0 + 4) * wx;
    const V4 bottom = load4(r1) * (1.0f - wx) + load4(r1 + 4) * wx;
    return toFloat4(top * (1.0f - wy) + bottom * wy);
  }
  const float4 a = loadEdge(t, x, y, edge), b = loadEdge(t, x + 1, y, edge);
  const float4 c = loadEdge(t, x, y + 1, edge), d = loadEdge(t, x + 1, y + 1, edge);
  return gpu::cpu::mix(gpu::cpu::mix(a, b, wx), gpu::cpu::mix(c, d, wx), wy);
}

} // namespace tarn::effects::k
