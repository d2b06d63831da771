#pragma once
// The Classic tone mapping: a filmic curve per channel in DaVinci Wide Gamut,
// from scene-linear AP0 to display-linear Rec.709 and back.
#include "color/gamut.h"

namespace tarn::color {

// The curve's constants (the Grade kernel takes them as floats).
inline constexpr double kClassicM = 1.0220644471677853;
inline constexpr double kClassicS = 0.8411339173006759;
inline constexpr double kClassicG = 1.2526556396997897;
inline constexpr double kClassicT = 0.01393462825819653;

double classicCurve(double x);
double classicCurveInv(double y);
Vec3 classicFwd(const Vec3& ap0);
Vec3 classicInv(const Vec3& rec709);

} // namespace tarn::color
