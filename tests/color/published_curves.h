/*
 * Maps one linear value to one code value per curve, in plain double arithmetic with no state.
 * Each encoder is piecewise: it compares its input with a cut, takes a logarithm above it and
 * usually a straight line below, where the logarithm would run out of range. Tests can call an
 * encoder directly or go through encode, which picks one by Curve.
 */
#pragma once
// The camera makers' published log encodings (scene-linear reflectance to
// code value), written out for the tests so decoding is checked against them
// rather than against itself.
#include "color/color_space.h"

#include <cmath>

namespace tarn::color::published {

inline double sLog3Encode(double x) {
  // The numerators are 10-bit codes: x = 0.18 makes the logarithm zero and gives 420 / 1023, about
  // 0.411; x = 0 gives 95 / 1023.
  return x >= 0.01125 ? (420 + std::log10((x + 0.01) / 0.19) * 261.5) / 1023
                      : (x * (171.2102946929 - 95) / 0.01125 + 95) / 1023;
}
inline double sLog2Encode(double x) {
  const double r = x / 0.9 * 155 / 219; // reflection scaled to the S-Log2 input
  const double y =
      r >= 0 ? 0.432699 * std::log10(r + 0.037584) + 0.616596 + 0.03 : r * 5 + 0.030001222851889303;
  return (y * 876 + 64) / 1023; // full to legal range, 10 bits
}
inline double logC3Encode(double x) {
  return x > 0.010591 ? 0.247190 * std::log10(5.555556 * x + 0.052272) + 0.385537
                      : 5.367655 * x + 0.092809;
}
inline double logC4Encode(double x) {
  const double a = (std::exp2(18.0) - 16) / 117.45, b = (1023.0 - 95) / 1023, c = 95.0 / 1023;
  // s is the inverse of the log branch's slope at t, and t is the input that encodes to 0, so the
  // line below t continues the curve without a step or a kink. At x = 0 the logarithm is 6 and the
  // result is c.
  const double s = 7 * std::log(2.0) * std::exp2(7 - 14 * c / b) / (a * b);
  const double t = (std::exp2(14 * (-c / b) + 6) - 64) / a;
  return x >= t ? (std::log2(a * x + 64) - 6) / 14 * b + c : (x - t) / s;
}
inline double canonLog2Encode(double x) {
  const double r = x / 0.9;
  // Negative input takes the logarithm of its magnitude, so the argument stays at 1 or more and
  // both sides meet at 0.092864125.
  return r < 0 ? -0.24136077 * std::log10(-r * 87.099375 + 1) + 0.092864125
               : 0.24136077 * std::log10(r * 87.099375 + 1) + 0.092864125;
}
inline double canonLog3Encode(double x) {
  const double r = x / 0.9;
  if (r < -0.014) return -0.36726845 * std::log10(-r * 14.98325 + 1) + 0.12783901;
  if (r <= 0.014) return 1.9754798 * r + 0.12512219;
  return 0.36726845 * std::log10(r * 14.98325 + 1) + 0.12240537;
}
inline double vLogEncode(double x) {
  return x < 0.01 ? 5.6 * x + 0.125 : 0.241514 * std::log10(x + 0.00873) + 0.598206;
}
inline double fLogEncode(double x) {
  return x >= 0.00089 ? 0.344676 * std::log10(0.555556 * x + 0.009468) + 0.790453
                      : 8.735631 * x + 0.092864;
}
inline double fLog2Encode(double x) {
  return x >= 0.000889 ? 0.245281 * std::log10(5.555556 * x + 0.064829) + 0.384316
                       : 8.799461 * x + 0.092864;
}
inline double nLogEncode(double x) {
  // The lower piece is a cube root, which also accepts the negative sums that x below -0.0075
  // gives.
  return x < 0.328 ? 650 * std::cbrt(x + 0.0075) / 1023 : (150 * std::log(x) + 619) / 1023;
}
inline double dLogEncode(double x) {
  return x <= 0.0078 ? 6.025 * x + 0.0929 : std::log10(x * 0.9892 + 0.0108) * 0.256663 + 0.584555;
}
inline double appleLogEncode(double x) {
  const double r0 = -0.05641088, rt = 0.01;
  if (x >= rt) return 0.08550479 * std::log2(x + 0.00964052) + 0.69336945;
  // A parabola that reaches 0 at r0. Everything below r0 encodes to 0 too, so such inputs cannot
  // be told apart afterwards.
  if (x >= r0) return 47.28711236 * (x - r0) * (x - r0);
  return 0;
}
inline double bmdFilm5Encode(double x) {
  return x < 0.005 ? 8.283605932402494 * x + 0.09246575342465753
                   : 0.08692876065491224 * std::log(x + 0.005494072432257808) + 0.5300133392291939;
}
inline double log3G10Encode(double x) {
  const double r = x + 0.01;
  return r < 0 ? r * 15.1927 : 0.224282 * std::log10(r * 155.975327 + 1);
}
inline double davinciEncode(double x) {
  return x <= 0.00262409 ? x * 10.44426855 : (std::log2(x + 0.0075) + 7) * 0.07329248;
}
inline double acesCctEncode(double x) {
  return x <= 0.0078125 ? 10.5402377416545 * x + 0.0729055341958355 : (std::log2(x) + 9.72) / 17.52;
}
// BT.2100 HLG OETF, then our scale of its reference grey (signal 0.38) to 0.18.
inline double hlgEncode(double x) {
  const double e = x / (0.18 / (0.38 * 0.38 / 3));
  const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
  // x = 0.18 gives e of about 0.0481 and sqrt(0.1444) = 0.38; both branches give 0.5 at e = 1/12.
  // Negative x has no real root and gives NaN.
  return e <= 1.0 / 12 ? std::sqrt(3 * e) : a * std::log(12 * e - b) + c;
}

// The encoding of a curve; None encodes as itself.
inline double encode(Curve curve, double x) {
  // With no default, a compiler that checks switches over enums can point out a Curve value that
  // has no case.
  switch (curve) {
  case Curve::SLog3:
    return sLog3Encode(x);
  case Curve::SLog2:
    return sLog2Encode(x);
  case Curve::LogC3:
    return logC3Encode(x);
  case Curve::LogC4:
    return logC4Encode(x);
  case Curve::CanonLog2:
    return canonLog2Encode(x);
  case Curve::CanonLog3:
    return canonLog3Encode(x);
  case Curve::VLog:
    return vLogEncode(x);
  case Curve::FLog:
    return fLogEncode(x);
  case Curve::FLog2:
    return fLog2Encode(x);
  case Curve::NLog:
    return nLogEncode(x);
  case Curve::DLog:
    return dLogEncode(x);
  case Curve::AppleLog:
    return appleLogEncode(x);
  case Curve::BmdFilm5:
    return bmdFilm5Encode(x);
  case Curve::Log3G10:
    return log3G10Encode(x);
  case Curve::DaVinciIntermediate:
    return davinciEncode(x);
  case Curve::ACEScct:
    return acesCctEncode(x);
  case Curve::HLG:
    return hlgEncode(x);
  case Curve::None:
    break;
  }
  return x;
}

} // namespace tarn::color::published
