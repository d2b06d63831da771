#pragma once
// The colour appearance model of the ACES 2.0 Output Transform and the small
// formulas that its transform and its table building share. Single precision
// throughout, as the GPU kernel computes it.
#include "color/color_space.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarn::aces2 {

using Float3 = std::array<float, 3>;
using Matrix3f = std::array<float, 9>; // row-major

// c · (1.48 + √(Y_b / L_A)) with c = 0.59, Y_b = 20, L_A = 100.
inline constexpr float modelGamma = 1.137056f;
inline constexpr float kPi = 3.1415927f;

// The appearance block of one gamut: 41 floats, laid out as the GPU table
// copies them.
struct JMhParams {
  Matrix3f m1; // RGB to adapted cone signals
  Matrix3f m1Inv;
  Matrix3f m2; // cone responses to (A, a, b)
  Matrix3f m2Inv;
  float flN = 0; // F_L / 100
  float cz = 0;
  float czInv = 0;
  float awJ = 0; // the cone compression of F_L
  float awJInv = 0;
};
static_assert(sizeof(JMhParams) == 41 * sizeof(float));

// The block of a gamut under the model's fixed viewing conditions, fully
// adapted to the gamut's own white.
JMhParams makeJMhParams(const color::Primaries& gamut);

inline Float3 mul(const Matrix3f& m, const Float3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

inline float compress(float x) {
  const float p = std::pow(std::fabs(x), 0.42f);
  return std::copysign(p / (p + 27.13f), x);
}

inline float decompress(float y) {
  const float r = std::min(std::fabs(y), 0.99f);
  return std::copysign(std::pow(27.13f * r / (1.0f - r), 2.3809524f), y);
}

inline Float3 rgbToAab(const Float3& rgb, const JMhParams& b) {
  const Float3 c = mul(b.m1, rgb);
  return mul(b.m2, {compress(c[0]), compress(c[1]), compress(c[2])});
}

inline Float3 aabToRgb(const Float3& aab, const JMhParams& b) {
  const Float3 c = mul(b.m2Inv, aab);
  return mul(b.m1Inv, {decompress(c[0]), decompress(c[1]), decompress(c[2])});
}

inline Float3 aabToJMh(const Float3& aab, const JMhParams& b) {
  if (aab[0] <= 0) return {0, 0, 0};
  const float j = 100.0f * std::pow(aab[0], b.cz);
  const float m = std::sqrt(aab[1] * aab[1] + aab[2] * aab[2]);
  float h = std::atan2(aab[2], aab[1]) * 180.0f / kPi;
  if (h < 0) h += 360.0f;
  return {j, m, h};
}

inline float degToRad(float h) {
  return h * kPi / 180.0f;
}

// (J, M) at a hue given by its cosine and sine.
inline Float3 jmToAab(float j, float m, float cosH, float sinH, const JMhParams& b) {
  return {std::pow(j / 100.0f, b.czInv), m * cosH, m * sinH};
}

inline float yToJ(float y, const JMhParams& b) {
  const float a = compress(std::fabs(y) * b.flN) / b.awJ;
  return std::copysign(100.0f * std::pow(a, b.cz), y);
}

inline float jToY(float j, const JMhParams& b) {
  const float a = std::pow(std::fabs(j) / 100.0f, b.czInv);
  return std::copysign(decompress(a * b.awJ) / b.flN, j);
}

// Colourfulness normaliser of the chroma compression over the hue circle.
inline float chromaNorm(float c, float s, float scale) {
  const float c2 = 2 * c * c - 1;
  const float c3 = 4 * c * c * c - 3 * c;
  const float s2 = 2 * c * s;
  const float s3 = 3 * s - 4 * s * s * s;
  return (11.34072f * c + 16.46899f * c2 + 7.8838f * c3 + 14.66441f * s - 6.37224f * s2 +
          9.19364f * s3 + 77.12896f) *
         scale;
}

inline float toe(float x, float limit, float k1In, float k2In) {
  if (x > limit) return x;
  const float k2 = std::max(k2In, 0.001f);
  const float k1 = std::sqrt(k1In * k1In + k2 * k2);
  const float k3 = (limit + k1) / (limit + k2);
  const float b = k3 * x - k1;
  return (b + std::sqrt(b * b + 4 * k2 * k3 * x)) / 2;
}

inline float toeInv(float x, float limit, float k1In, float k2In) {
  if (x > limit) return x;
  const float k2 = std::max(k2In, 0.001f);
  const float k1 = std::sqrt(k1In * k1In + k2 * k2);
  const float k3 = (limit + k1) / (limit + k2);
  return (x * x + k1 * x) / (k3 * (x + k2));
}

// The lightness the compression lines of a hue converge to.
inline float focusJ(float jCusp, float midJ, float limitJMax) {
  return jCusp + (midJ - jCusp) * std::min(1.0f, 1.3f - jCusp / limitJMax);
}

// Above this lightness the focus gain grows towards the top of the gamut.
inline float focusThreshold(float jCusp, float limitJMax) {
  return jCusp + 0.3f * (limitJMax - jCusp);
}

// Slope gain of the focus line at lightness jx.
inline float focusGain(float jx, float threshold, float limitJMax, float focusDist) {
  float gain = limitJMax * focusDist;
  if (jx > threshold) {
    const float adjust = std::log10((limitJMax - threshold) / std::max(0.0001f, limitJMax - jx));
    gain *= adjust * adjust + 1;
  }
  return gain;
}

// Where the focus line through (j, m) meets the J axis.
inline float solveJIntersect(float j, float m, float focusJ, float limitJMax, float slopeGain) {
  const float ms = m / slopeGain;
  const float a = ms / focusJ;
  if (j < focusJ) {
    const float b = 1 - ms;
    return 2 * j / (b + std::sqrt(b * b + 4 * a * j));
  }
  const float b = -(1 + ms + limitJMax * a);
  const float c = limitJMax * ms + j;
  return -2 * c / (b - std::sqrt(b * b - 4 * a * c));
}

inline float compressionSlope(float jIntersect, float focusJ, float limitJMax, float slopeGain) {
  const float d = jIntersect < focusJ ? jIntersect : limitJMax - jIntersect;
  return d * (jIntersect - focusJ) / (focusJ * slopeGain);
}

// Colourfulness where a line of the given slope from the J axis meets a
// gamut hull side of the given gamma.
inline float boundaryLine(float jAxis, float slope, float gammaInv, float jMax, float mMax,
                          float jRef) {
  return jRef * std::pow(jAxis / jRef, gammaInv) * mMax / (jMax - slope * mMax);
}

// Smooth minimum of the lower and upper hull intersections.
inline float gamutBoundary(float jc, float mc, float limitJMax, float gammaTopInv,
                           float gammaBottomInv, float jIntersect, float slope,
                           float jIntersectCusp) {
  const float lower = boundaryLine(jIntersect, slope, gammaBottomInv, jc, mc, jIntersectCusp);
  // At the top of the range the intersection can round a hair above it; the
  // power of that negative distance would make the boundary NaN and leave the
  // colour uncompressed, far outside the display gamut.
  const float upper = boundaryLine(std::max(limitJMax - jIntersect, 0.0f), -slope, gammaTopInv,
                                   limitJMax - jc, mc, limitJMax - jIntersectCusp);
  const float s = 0.12f * mc;
  const float e = std::max(s - std::fabs(lower - upper), 0.0f) / s;
  return std::min(lower, upper) - e * e * e * s / 6;
}

inline bool anyBelowZero(const Float3& v) {
  return v[0] < 0 || v[1] < 0 || v[2] < 0;
}

} // namespace tarn::aces2
