/*
 * Turns encoded signal values into scene-linear light, one channel at a time, and moves linear
 * values into and out of the log working encoding. decode picks the formula for a curve; nearly
 * all of them switch between two or more segments at a fixed signal level. For legal-range video
 * codeValue has to run before decode, since the curves that need it are defined on full-range
 * codes. No state is shared beyond constants.
 */
#include "color/curves.h"

#include <algorithm>
#include <cmath>

namespace tarn::color {

namespace {

double pow10(double x) {
  return std::pow(10.0, x);
}

double sLog3(double v) {
  // The split is code 171.21 of 1023, where both branches give 0.01125, so the curve has no step
  // there.
  if (v >= 0.16736099187966763) return pow10((1023 * v - 420) / 261.5) * 0.19 - 0.01;
  return (1023 * v - 95) * 0.01125 / 76.21029469289999;
}

double sLog2(double v) {
  // Code 64 becomes 0 and code 940 becomes 1.
  const double x = (1023 * v - 64) / 876;
  const double s = v >= 0.08825129151344577 ? pow10((x - 0.616596 - 0.03) / 0.432699) - 0.037584
                                            : (x - 0.030001222851889303) / 5;
  return s * 219 * 0.9 / 155;
}

double logC3(double v) {
  if (v > 0.149657834105) return (pow10((v - 0.385537) / 0.24719) - 0.052272) / 5.555556;
  return (v - 0.092809) / 5.367655;
}

double logC4(double v) {
  const double c = (std::exp2(18.0) - 16) / 117.45;
  if (v >= 0) return (std::exp2(14 * (v - 0.09286412512218964) / 0.9071358748778103 + 6) - 64) / c;
  // Below zero the curve goes on as its own tangent at v = 0: the first term is the slope there
  // times v, the second the value there.
  return v * std::exp2(5.566810344827586) * 7 * std::log(2.0) / (c * 0.9071358748778103) +
         (std::exp2(4.566810344827586) - 64) / c;
}

double canonLog2(double v) {
  // A mirror image of the upper branch about v = 0.092864125, where both give 0.
  if (v < 0.092864125) return -(pow10((0.092864125 - v) / 0.24136077) - 1) / 87.099375 * 0.9;
  return (pow10((v - 0.092864125) / 0.24136077) - 1) / 87.099375 * 0.9;
}

double canonLog3(double v) {
  if (v < 0.097465473) return -(pow10((0.12783901 - v) / 0.36726845) - 1) / 14.98325 * 0.9;
  // A straight piece through zero joins the two log branches, which have different offsets.
  if (v <= 0.15277891) return (v - 0.12512219) / 1.9754798 * 0.9;
  return (pow10((v - 0.12240537) / 0.36726845) - 1) / 14.98325 * 0.9;
}

double vLog(double v) {
  if (v < 0.181) return (v - 0.125) / 5.6;
  return pow10((v - 0.598206) / 0.241514) - 0.00873;
}

double fLog(double v) {
  if (v < 0.100537775223865) return (v - 0.092864) / 8.735631;
  return pow10((v - 0.790453) / 0.344676) / 0.555556 - 0.017042386366090907;
}

double fLog2(double v) {
  if (v < 0.100686685370811) return (v - 0.092864) / 8.799461;
  return pow10((v - 0.384316) / 0.245281) / 5.555556 - 0.011669219066462474;
}

double nLog(double v) {
  if (v < 0.4418377321603128) {
    const double r = v / 0.635386119257087;
    return r * r * r - 0.0075;
  }
  return std::exp((v - 0.6050830889540567) / 0.1466275659824047);
}

double dLog(double v) {
  if (v <= 0.14) return (v - 0.0929) / 6.025;
  return (pow10(3.89616 * v - 2.27752) - 0.0108) / 0.9892;
}

double appleLog(double v) {
  if (v >= 0.20855531595464202) return std::exp2((v - 0.69336945) / 0.08550479) - 0.00964052;
  if (v >= 0) return std::sqrt(v / 47.28711236) - 0.05641088;
  // The square root above reaches this same value at v = 0, so negative signals hold the floor and
  // no negative number gets to the root.
  return -0.05641088;
}

double bmdFilm5(double v) {
  if (v < 0.13388378308667) return (v - 0.09246575342465753) / 8.283605932402494;
  return std::exp((v - 0.5300133392291939) / 0.08692876065491224) - 0.005494072432257808;
}

double log3G10(double v) {
  if (v < 0) return v / 15.1927 - 0.01;
  return (pow10(v / 0.224282) - 1) / 155.975327 - 0.01;
}

double davinciIntermediate(double v) {
  if (v <= 0.02740668) return v / 10.44426855;
  return std::exp2(v / 0.07329248 - 7) - 0.0075;
}

double hlg(double v) {
  // BT.2408 reference grey (signal 0.38) becomes scene grey 0.18.
  constexpr double greyScale = 3.739612188365651;
  // At v = 0.5 both branches come to 1/12 before the grey scale, so they meet.
  if (v <= 0.5) return v * v / 3 * greyScale;
  return (std::exp((v - 0.55991073) / 0.17883277) + 0.28466892) / 12 * greyScale;
}

} // namespace

double decode(Curve curve, double v) {
  switch (curve) {
  case Curve::SLog3:
    return sLog3(v);
  case Curve::SLog2:
    return sLog2(v);
  case Curve::LogC3:
    return logC3(v);
  case Curve::LogC4:
    return logC4(v);
  case Curve::CanonLog2:
    return canonLog2(v);
  case Curve::CanonLog3:
    return canonLog3(v);
  case Curve::VLog:
    return vLog(v);
  case Curve::FLog:
    return fLog(v);
  case Curve::FLog2:
    return fLog2(v);
  case Curve::NLog:
    return nLog(v);
  case Curve::DLog:
    return dLog(v);
  case Curve::AppleLog:
    return appleLog(v);
  case Curve::BmdFilm5:
    return bmdFilm5(v);
  case Curve::Log3G10:
    return log3G10(v);
  case Curve::DaVinciIntermediate:
    return davinciIntermediate(v);
  case Curve::ACEScct:
    return fromCct(v);
  case Curve::HLG:
    return hlg(v);
  case Curve::None:
    break;
  }
  return v;
}

double toCct(double x) {
  // The straight part also takes zero and negative input, which the logarithm cannot. Both parts
  // give 0.15525 at x = 0.0078125, the level where fromCct switches back.
  if (x <= 0.0078125) return 10.5402377416545 * x + 0.0729055341958355;
  return (std::log2(x) + 9.72) / 17.52;
}

double fromCct(double y) {
  // The code of 65504: (log2 65504 + 9.72) / 17.52.
  static const double top = (std::log2(65504.0) + 9.72) / 17.52;
  if (y <= 0.155251141552511) return (y - 0.0729055341958355) / 10.5402377416545;
  if (y < top) return std::exp2(17.52 * y - 9.72);
  // A NaN fails both tests above and ends here too.
  return 65504;
}

double codeValue(double v, int bitDepth) {
  // Clamped before 2^bits is formed: a wild depth must not overflow the shift.
  const int n = std::clamp(bitDepth, 8, 16);
  const double s = double(1 << (n - 8));
  // Black sits at 16 · s and white at 235 · s. For 10 bits s is 4, so v = 0 gives 64/1023 and v =
  // 1 gives 940/1023.
  return (219 * s * v + 16 * s) / double((1 << n) - 1);
}

} // namespace tarn::color
