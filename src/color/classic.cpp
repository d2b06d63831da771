/*
 * Applies one odd-symmetric curve to each channel in DaVinci Wide Gamut, with a matrix on either
 * side; the inverse runs the reversed matrices around the inverse curve.
 */
#include "color/classic.h"

#include <algorithm>
#include <cmath>

namespace tarn::color {

double classicCurve(double x) {
  const double a = std::fabs(x);
  const double f = kClassicM * std::pow(a / (a + kClassicS), kClassicG);
  return std::copysign(f * f / (f + kClassicT), x);
}

double classicCurveInv(double y) {
  // Just below the curve's ceiling m² / (m + t), so the inverse stays finite.
  const double a = std::min(std::fabs(y), 1.008316237269934);
  // The positive root of f² − a·f − a·t = 0, which is a = f² / (f + t) solved for f.
  const double f = (a + std::sqrt((a + 4 * kClassicT) * a)) / 2;
  const double q = std::pow(f / kClassicM, 1 / kClassicG);
  return std::copysign(kClassicS * q / (1 - q), y);
}

Vec3 classicFwd(const Vec3& ap0) {
  const Vec3 d = apply(ap0ToDwg, ap0);
  return apply(dwgToRec709, {classicCurve(d[0]), classicCurve(d[1]), classicCurve(d[2])});
}

Vec3 classicInv(const Vec3& rec709) {
  const Vec3 d = apply(rec709ToDwg, rec709);
  return apply(dwgToAp0, {classicCurveInv(d[0]), classicCurveInv(d[1]), classicCurveInv(d[2])});
}

} // namespace tarn::color
