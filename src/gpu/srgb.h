#pragma once
// The sRGB curve from linear light to display encoding, in an exact form
// (for tests and one-off values) and a fast one for kernels. The fast form
// has no table, no division and only selects, so a loop over a row
// vectorises (with -O3 -fno-trapping-math); it agrees with the exact form to
// within 1e-6 relative (1e-7 absolute below 0.05), is exact at 0 and 1, and
// has no upper clamp, so values above 1 keep rising.
#include <bit>
#include <cmath>
#include <cstdint>

namespace tarn::gpu::cpu {

// x ≤ 0.0031308 gives 12.92·x, else 1.055·x^(1/2.4) − 0.055; no clamping.
inline float srgbEncodeExact(float x) {
  if (!(x > 0.0031308f)) return 12.92f * x;
  return float(1.055 * std::pow(double(x), 1.0 / 2.4) - 0.055);
}

// a when c, else b, as bit masks: no branch for the compiler to keep.
inline float selectBits(bool c, float a, float b) {
  const std::uint32_t mask = 0u - std::uint32_t(c);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) |
                              (std::bit_cast<std::uint32_t>(b) & ~mask));
}

// log2 of a positive normal float: the exponent split off and a near-minimax
// series of the mantissa folded into [√½, √2) (error 2e-8), no division.
inline float log2Series(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const float mantissa = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u);
  const bool fold = mantissa > 1.41421356f;
  const float u = selectBits(fold, mantissa * 0.5f, mantissa) - 1.0f;
  const float exponent = float(int(bits >> 23) - 127 + int(fold));
  return exponent +
         u * (1.44269500357f +
              u * (-0.72134746825f +
                   u * (0.480910753459f +
                        u * (-0.360693268135f +
                             u * (0.287903260925f +
                                  u * (-0.239169881401f +
                                       u * (0.216078225522f +
                                            u * (-0.205861880513f + u * 0.123109684672f))))))));
}

// 2^z for z within −126 … 127 (unchecked): a series on the fraction above
// floor(z) (error 3e-9), the whole part into the exponent bits.
inline float exp2Series(float z) {
  const int truncated = int(z);
  const int whole = truncated - int(float(truncated) > z);
  const float f = z - float(whole);
  const float p =
      1.00000000253f +
      f * (0.693146933f +
           f * (0.240230454f +
                f * (0.0554806302f +
                     f * (0.00968418631f + f * (0.00123913318f + f * 0.000218657848f)))));
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(p) + (std::uint32_t(whole) << 23));
}

// x^(5/12) for a positive normal x, as 2^(log2(x) · 5/12).
inline float powFiveTwelfths(float x) {
  return exp2Series(log2Series(x) * (5.0f / 12.0f));
}

inline float srgbEncodeFast(float x) {
  const bool curve = x > 0.0031308f;
  // Below the knee (and for NaN) the power is not needed; 1 keeps it finite.
  const float t = selectBits(curve & (x < 3.0e38f), x, 1.0f);
  const float encoded = selectBits(curve, 1.055f * powFiveTwelfths(t) - 0.055f, 12.92f * x);
  const float large = selectBits(x >= 3.0e38f, x, encoded); // infinity stays infinity
  return selectBits(x == 1.0f, 1.0f, large);
}

} // namespace tarn::gpu::cpu
