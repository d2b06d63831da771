#pragma once
// One colour grade evaluated on one colour: from the layer's decoded pixel
// (log codes for a camera space, display values for "rec709") to the graded
// display-encoded Rec.709 value (a pure 2.4 power).
#include "color/color_space.h"
#include "color/gamut.h"

namespace tarn::color {

// Per-channel (R, G, B) values of the four wheels.
struct WheelParams {
  Vec3 lift{0, 0, 0};
  Vec3 gamma{1, 1, 1};
  Vec3 gain{1, 1, 1};
  Vec3 offset{0, 0, 0};
};

Vec3 gradePixel(const ColorSpace& space, const GradeParams& grade, const Vec3& rgb, bool legal,
                int bitDepth);

// The per-grade values of gradePixel (what the Grade kernel's uniform block
// carries), worked out once so the pixels of a frame share them.
struct GradeConstants {
  Curve curve = Curve::None;
  bool toCodeValues = false; // legal-range footage of a code-value curve
  int bitDepth = 8;
  bool identity = false; // display input with an identity grade: returned as is
  Matrix3 input{1, 0, 0, 0, 1, 0, 0, 0, 1};
  double exposureGain = 1;
  Vec3 balance{1, 1, 1};
  WheelParams wheels;
  Vec3 gammaInv{1, 1, 1}; // the exponents the wheels' gamma raises by
  bool lookIdentity = true;
};
GradeConstants gradeConstants(const ColorSpace& space, const GradeParams& grade, bool legal,
                              int bitDepth);
// The same result as gradePixel for the grade the constants were made from.
Vec3 gradePixel(const GradeConstants& constants, const GradeParams& grade, const Vec3& rgb);

// Gains that warm (temperature) and take green away (tint) while keeping
// AP1 luminance.
Vec3 whiteBalance(double temperature, double tint);
WheelParams wheelParams(const GradeParams& grade);
// BT.709 chroma offsets of a wheel point (x along Cb, y along Cr).
Vec3 wheelRgb(double x, double y);
// Hue, saturation and Color Warper in JMh, AP0 in and out.
Vec3 look(const GradeParams& grade, const Vec3& ap0);
// Black lift or crush and white pull-down on a display-encoded value.
double softPoints(double e, double blackPoint, double whitePoint);
// The top of the working range: 8 × r_hit of the 100-nit tone scale.
double ap1Upper();

} // namespace tarn::color
