// Row conversions between work texels and display-encoded values for the
// image effects' pixel loops. The curves here are branch-free series, so a
// row's values convert in vector registers (this file builds at -O3 without
// trapping math); they agree with the exact curves within about a millionth.
#include "effects/image_kernels.h"
#include "gpu/srgb.h"

#include <bit>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarn::effects::img {

namespace {

using gpu::cpu::selectBits;

// log2 of a positive normal float, without branches.
inline float log2Lane(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const float m0 = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u);
  const bool fold = m0 > 1.41421356f;
  const float m = selectBits(fold, m0 * 0.5f, m0);
  const float e = float(int(bits >> 23) - 127) + selectBits(fold, 1.0f, 0.0f);
  const float t = (m - 1) / (m + 1), t2 = t * t;
  return e +
         t * (2.88539008f +
              t2 * (0.961796694f + t2 * (0.577078016f + t2 * (0.412198583f + t2 * 0.320598898f))));
}

// 2^y for y within −126 … 127, without branches.
inline float exp2Lane(float y) {
  y = selectBits(y < -126.0f, -126.0f, y);
  y = selectBits(y > 127.0f, 127.0f, y);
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

// Clamped below at 0 (NaN too); values above 1 keep rising.
inline float encodeLane(float x) {
  const float v = selectBits(x > 0.0f, x, 0.0f);
  return gpu::cpu::srgbEncodeFast(v);
}

inline float decodeLane(float c) {
  const bool curve = c > 0.04045f;
  const bool finite = c < 3.0e38f;
  const float base = selectBits(curve & finite, (c + 0.055f) / 1.055f, 1.0f);
  const float p = exp2Lane(2.4f * log2Lane(base));
  const float decoded = selectBits(curve, p, c * (1.0f / 12.92f));
  const float large = selectBits(finite, decoded, c);
  return selectBits(c == 1.0f, 1.0f, large);
}

thread_local std::vector<float> tScratch;

} // namespace

void encodeValues(const float* in, float* out, int count) {
  for (int i = 0; i < count; ++i)
    out[i] = encodeLane(in[i]);
}

void decodeValues(const float* in, float* out, int count) {
  for (int i = 0; i < count; ++i)
    out[i] = decodeLane(in[i]);
}

void expValues(const float* in, float* out, int count) {
  for (int i = 0; i < count; ++i)
    out[i] = exp2Lane(in[i] * 1.44269504f);
}

void powValues(const float* in, float* out, int count, float exponent) {
  // A whole exponent from 1 to 16 (the highlight weights' usual ones) is
  // a few products by squaring, closer to the exact power than the series.
  if (exponent >= 1 && exponent <= 16 && exponent == std::floor(exponent)) {
    // `in` and `out` may be the same row: the inputs are kept aside first.
    tScratch.resize(2 * std::size_t(std::max(count, 0)));
    float* base = tScratch.data();
    float* kept = base + std::max(count, 0);
    for (int i = 0; i < count; ++i) {
      const float x = in[i];
      kept[i] = x;
      base[i] = selectBits(!(x >= 1.2e-38f), 0.0f, x);
    }
    for (int i = 0; i < count; ++i)
      out[i] = 1;
    for (int e = int(exponent);;) {
      if (e & 1)
        for (int i = 0; i < count; ++i)
          out[i] *= base[i];
      e >>= 1;
      if (e == 0) break;
      for (int i = 0; i < count; ++i)
        base[i] *= base[i];
    }
    for (int i = 0; i < count; ++i) {
      const float x = kept[i];
      out[i] = selectBits(!(x >= 1.2e-38f), 0.0f, selectBits(!(x < 3.0e38f), x, out[i]));
    }
    return;
  }
  // What a value too small for the series gives (x^e at x = 0).
  const float atZero = exponent > 0 ? 0.0f : (exponent == 0 ? 1.0f : INFINITY);
  for (int i = 0; i < count; ++i) {
    const float x = in[i];
    const bool tiny = !(x >= 1.2e-38f);
    const bool huge = !(x < 3.0e38f);
    const float safe = selectBits(tiny | huge, 1.0f, x);
    const float p = exp2Lane(exponent * log2Lane(safe));
    out[i] = selectBits(tiny, atZero, selectBits(huge, x, p));
  }
}

void toDisplayRow(const k::float4* in, k::float4* out, int n) {
  if (n <= 0) return;
  tScratch.resize(std::size_t(n) * 4);
  float* values = tScratch.data();
  for (int i = 0; i < n; ++i) {
    const float a = in[i].w;
    const float inv = a > 1e-6f ? 1 / a : 0.0f;
    values[4 * i] = in[i].x * inv;
    values[4 * i + 1] = in[i].y * inv;
    values[4 * i + 2] = in[i].z * inv;
    values[4 * i + 3] = 0;
  }
  encodeValues(values, values, 4 * n);
  for (int i = 0; i < n; ++i) {
    const float a = in[i].w;
    out[i] =
        a > 1e-6f ? k::float4{values[4 * i], values[4 * i + 1], values[4 * i + 2], a} : k::float4{};
  }
}

void fromDisplayRow(const k::float4* in, k::float4* out, int n) {
  if (n <= 0) return;
  tScratch.resize(std::size_t(n) * 4);
  float* values = tScratch.data();
  for (int i = 0; i < n; ++i) {
    values[4 * i] = in[i].x > 0 ? in[i].x : 0.0f;
    values[4 * i + 1] = in[i].y > 0 ? in[i].y : 0.0f;
    values[4 * i + 2] = in[i].z > 0 ? in[i].z : 0.0f;
    values[4 * i + 3] = 0;
  }
  decodeValues(values, values, 4 * n);
  for (int i = 0; i < n; ++i) {
    const float a = gpu::cpu::clamp(in[i].w, 0.0f, 1.0f);
    out[i] = {values[4 * i] * a, values[4 * i + 1] * a, values[4 * i + 2] * a, a};
  }
}

void displayPremultipliedRow(const k::float4* in, k::float4* out, int n) {
  toDisplayRow(in, out, n);
  for (int i = 0; i < n; ++i)
    out[i] = {out[i].x * out[i].w, out[i].y * out[i].w, out[i].z * out[i].w, out[i].w};
}

} // namespace tarn::effects::img
