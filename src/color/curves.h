#pragma once
// Camera log curves to scene-linear light, the ACEScct working encoding, and
// legal-range video put back to code values. Double precision, one channel.
#include "color/color_space.h"

namespace tarn::color {

// Scene-linear value of one log-encoded channel (HLG: display light scaled so
// its reference grey lands on 0.18). None and unknown curves return v.
double decode(Curve curve, double v);

double toCct(double x);
// Limited to 65504, the largest half-float, so the working space stays finite.
double fromCct(double y);

// A legal-range value put back to its full-range code value over 2^bits − 1.
// Depths outside 8…16 are clamped.
double codeValue(double v, int bitDepth);

} // namespace tarn::color
