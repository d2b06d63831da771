#pragma once
// The segment forms of the sRGB curves (srgb.h holds the exact and series
// forms), taken by the blend rows and the effects' tabled rows: a cubic per
// eighth of each binade and a small table per exponent residue, so a vector unit evaluates them
// with register lookups and no division. Within 7e-7 relative of the exact curves over every float
// (decode 4e-7), exact at 0 and 1, no upper clamp; both clamp at 0 from below and NaN becomes 0.
// Decoding saturates above 2^52 (encoded) instead of overflowing. These scalar forms are the
// definition: the rows' vector code performs the same float operations in the same order, so every
// processor gets the same bits.
#include <bit>
#include <cstdint>

namespace tarn::core::segments {

// A positive float is m·2^e with m in [1, 2); the mantissa's top three bits
// pick the segment and t = m − (segment centre) lies in [−1/16, 1/16). The
// cubics interpolate m^p at Chebyshev nodes of their segment.
constexpr float kEncodeCubic[4][8] = {
    {1.02558208f, 1.07423019f, 1.11997426f, 1.16324162f, 1.20436561f, 1.24361205f, 1.28119683f,
     1.31729805f},
    {0.402188987f, 0.376922846f, 0.355547369f, 0.337171465f, 0.321164161f, 0.307064682f,
     0.294527978f, 0.283289909f},
    {-0.110535264f, -0.0926650763f, -0.0790716633f, -0.0684557259f, -0.0599833652f, -0.0530977435f,
     -0.0474145301f, -0.0426609255f},
    {0.0549296066f, 0.0411984064f, 0.0318048149f, 0.0251393039f, 0.0202650037f, 0.0166094806f,
     0.0138085335f, 0.011622373f},
};
constexpr float kDecodeCubic[4][8] = {
    {1.15661669f, 1.51049984f, 1.92060637f, 2.38923502f, 2.91855621f, 3.51063013f, 4.16741991f,
     4.89080238f},
    {2.61259294f, 3.0527997f, 3.51196575f, 3.98898339f, 4.48290253f, 4.99289608f, 5.51823854f,
     6.05828428f},
    {1.72111857f, 1.79944539f, 1.87296343f, 1.94238806f, 2.00827599f, 2.07107043f, 2.13113117f,
     2.18875384f},
    {0.216034353f, 0.202081069f, 0.190298662f, 0.180186704f, 0.171391532f, 0.1636554f, 0.156785533f,
     0.150634587f},
};
// x^(5/12) = m^(5/12) · 2^(5r/12) · 2^(5q) with e = 12q + r; the residue's
// factor here carries the curve's 1.055 too. Padded to 16 for two lookups.
constexpr float kEncodeResidue[16] = {1.05499995f, 1.40825605f, 1.87979627f, 2.50922704f,
                                      3.34941626f, 4.47093439f, 5.96798134f, 7.96629906f,
                                      10.6337337f, 14.1943312f, 18.9471588f, 25.2914238f,
                                      0,           0,           0,           0};
// v^2.4 = m^2.4 · 2^(12r/5) · 2^(12q) with e = 5q + r; the residue's factor
// carries the curve's 1.055^−2.4 too. Padded to 8 for one lookup.
constexpr float kDecodeResidue[8] = {0.879415452f, 4.64158249f, 24.4984207f, 129.303436f,
                                     682.467651f,  0,           0,           0};

constexpr float kEncodeLinearBelow = 0.0031308f;
constexpr float kDecodeLinearBelow = 0.04045f;
constexpr float kHuge = 3.0e38f;      // passed on as it is (infinity stays infinity)
constexpr float kDecodeMax = 0x1p52f; // (2^52)^2.4 is still a finite float
constexpr float kSegmentCentre = 1.0625f;

// The biased exponent E gives n = E + 5 = e + 132 ≥ 0 (encode) or
// n = E + 3 = e + 130 (decode); n/12 and n/5 as the high half of a 16-bit
// product, exact for every n below 300 (a biased exponent is at most 255).
constexpr std::uint32_t div12(std::uint32_t n) {
  return (n * 5462u) >> 16;
}
constexpr std::uint32_t div5(std::uint32_t n) {
  return (n * 13108u) >> 16;
}
consteval bool divisionsExact() {
  for (std::uint32_t n = 0; n < 300; ++n)
    if (div12(n) != n / 12 || div5(n) != n / 5) return false;
  return true;
}
static_assert(divisionsExact());

inline float cubic(const float (&c)[4][8], std::uint32_t seg, float t) {
  return ((c[3][seg] * t + c[2][seg]) * t + c[1][seg]) * t + c[0][seg];
}

// t of the mantissa's segment: its low 20 bits as 1 + f, less the centre (exact).
inline float segmentT(std::uint32_t bits) {
  return std::bit_cast<float>((bits & 0x000FFFFFu) | 0x3F800000u) - kSegmentCentre;
}

inline float srgbEncode(float c) {
  c = c > 0.0f ? c : 0.0f; // NaN fails the test and becomes 0
  const float linear = c * 12.92f;
  const auto bits = std::bit_cast<std::uint32_t>(c);
  const std::uint32_t n = (bits >> 23) + 5u;
  const std::uint32_t q = div12(n), r = n - 12u * q;
  const auto scale = std::bit_cast<float>((5u * q + 72u) << 23); // 2^(5(q − 11))
  const float p = cubic(kEncodeCubic, (bits >> 20) & 7u, segmentT(bits));
  const float curve = p * kEncodeResidue[r] * scale - 0.055f;
  float result = c <= kEncodeLinearBelow ? linear : curve;
  result = c == 1.0f ? 1.0f : result;
  return c >= kHuge ? c : result;
}

inline float srgbDecode(float c) {
  c = c > 0.0f ? c : 0.0f;
  const float linear = c * (1.0f / 12.92f);
  const float v = (c < kDecodeMax ? c : kDecodeMax) + 0.055f;
  const auto bits = std::bit_cast<std::uint32_t>(v);
  const std::uint32_t n = (bits >> 23) + 3u;
  const std::uint32_t q = div5(n), r = n - 5u * q;
  const auto scale = std::bit_cast<float>((12u * q - 185u) << 23); // 2^(12(q − 26))
  const float p = cubic(kDecodeCubic, (bits >> 20) & 7u, segmentT(bits));
  const float curve = p * kDecodeResidue[r] * scale;
  float result = c <= kDecodeLinearBelow ? linear : curve;
  result = c == 1.0f ? 1.0f : result;
  return c >= kHuge ? c : result;
}

} // namespace tarn::core::segments
