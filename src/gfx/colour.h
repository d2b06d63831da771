#pragma once
// The sRGB transfer curve in an exact form (for tests and one-off colours)
// and a fast form for pixel loops: branch-free, vectorisable, within 1e-6
// relative of the exact form, exact at 0 and 1, with no upper clamp so
// values above 1 stay above 1. Both clamp at 0 from below; NaN becomes 0.
#include "gfx/types.h"

#include <bit>
#include <cstdint>

namespace tarn::gfx {

float srgbEncodeExact(float linear);
float srgbDecodeExact(float encoded);

namespace fastmath {

// log2 of a positive normal float: exponent plus an odd polynomial in
// t = (m − 1)/(m + 1) with the mantissa m in [√½, √2).
inline float log2Positive(float x) {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  int e = static_cast<int>(bits >> 23) - 127;
  float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
  const bool high = m > 1.41421356f;
  m = high ? m * 0.5f : m;
  e = high ? e + 1 : e;
  const float t = (m - 1.0f) / (m + 1.0f);
  const float t2 = t * t;
  // Least-squares fit on Chebyshev nodes: within 3e-8 of log2 over the range.
  const float p = 2.88539128f + t2 * (0.961471492f + t2 * 0.598955319f);
  return static_cast<float>(e) + t * p;
}

// 2^y for y in about [−126, 127]: integer part into the exponent bits, the
// fraction in [−½, ½] through a degree-5 polynomial.
inline float exp2Bounded(float y) {
  y = y < -126.0f ? -126.0f : (y > 127.0f ? 127.0f : y);
  // Rounded to nearest by truncating a positive value: no branch, no libm.
  const int k = static_cast<int>(y + 127.5f) - 127;
  const float f = y - static_cast<float>(k);
  // Fit of 2^f on [−½, ½] weighted for relative error: within 1.1e-7.
  const float p =
      1.0f +
      f * (0.693146856f +
           f * (0.240222380f + f * (0.0555089295f + f * (0.00967169794f + f * 0.00132186725f))));
  const auto scale = std::bit_cast<float>(static_cast<std::uint32_t>(k + 127) << 23);
  return p * scale;
}

} // namespace fastmath

inline float srgbEncodeFast(float c) {
  c = c > 0.0f ? c : 0.0f; // NaN fails the test and becomes 0
  // Above the largest finite float the series has no meaning: pass infinity on.
  const float safe = c < 3.0e38f ? c : 1.0f;
  const float p = fastmath::exp2Bounded(fastmath::log2Positive(safe > 0.0031308f ? safe : 1.0f) *
                                        (1.0f / 2.4f));
  // 1.055f − 0.055f is not exactly 1 in float; 1 must encode to exactly 1.
  const float curve = c == 1.0f ? 1.0f : 1.055f * p - 0.055f;
  const float result = c <= 0.0031308f ? c * 12.92f : curve;
  return c < 3.0e38f ? result : c;
}

inline float srgbDecodeFast(float c) {
  c = c > 0.0f ? c : 0.0f;
  const float safe = c < 3.0e38f ? c : 1.0f;
  const float base = (safe + 0.055f) / 1.055f; // exactly 1 at 1
  const float p =
      fastmath::exp2Bounded(fastmath::log2Positive(safe > 0.04045f ? base : 1.0f) * 2.4f);
  const float result = c <= 0.04045f ? c * (1.0f / 12.92f) : p;
  return c < 3.0e38f ? result : c;
}

// A colour given in sRGB (straight alpha) as linear premultiplied.
Color4f linearPremulFromSrgb(const Color4f& srgb);

// 8-bit sRGB to linear float, exactly rounded from the exact curve.
const float* srgb8ToLinearTable(); // 256 entries
// Linear float to 8-bit sRGB, rounded to nearest; values outside 0..1 clamp.
std::uint8_t linearToSrgb8(float linear);

} // namespace tarn::gfx
