#pragma once
// Linear RGB between gamuts: normalised primary matrices, white-point
// adaptation, the input matrix of each colour space and six fixed matrices.
#include "color/color_space.h"

#include <array>

namespace tarn::color {

// Row-major 3 × 3 applied to a column vector: out_i = Σ_k m[3i + k] · in_k.
using Matrix3 = std::array<double, 9>;
using Vec3 = std::array<double, 3>;

Matrix3 multiply(const Matrix3& a, const Matrix3& b);
// By cofactors over the determinant.
Matrix3 inverse(const Matrix3& m);
Vec3 apply(const Matrix3& m, const Vec3& v);
Matrix3 diagonal(const Vec3& v);

// RGB to CIE XYZ with the white at Y = 1.
Matrix3 rgbToXyz(const Primaries& p);

// Camera gamut to ACES AP1; the identity for a space without primaries.
Matrix3 inputMatrix(const ColorSpace& space);

// Fixed at program start (constant-initialised, so safe before main too).
extern const Matrix3 ap0ToAp1;
extern const Matrix3 ap0ToDwg;
extern const Matrix3 ap1ToAp0;
extern const Matrix3 dwgToRec709;
extern const Matrix3 dwgToAp0;
extern const Matrix3 rec709ToDwg;

} // namespace tarn::color

namespace tarn::core::grade {

// Source linear RGB to destination linear RGB; any adaptation number other
// than None and Bradford adapts with CAT02.
color::Matrix3 conversionMatrix(const color::Primaries& source, const color::Primaries& destination,
                                color::Adaptation adaptation);

} // namespace tarn::core::grade
