/*
 * Derives the matrices and scale factors that turn a gamut's RGB into the model's achromatic and
 * two opponent signals and back. The forward matrices are combined in float, and m1 and m2 are
 * inverted from those rounded values, so each inverse matches the matrix that the forward path
 * applies.
 */
#include "color/aces2_model.h"

#include "color/gamut.h"

namespace tarn::aces2 {

namespace {

Matrix3f toFloat(const color::Matrix3& m) {
  Matrix3f f;
  for (std::size_t i = 0; i < 9; ++i)
    f[i] = float(m[i]);
  return f;
}

color::Matrix3 toDouble(const Matrix3f& m) {
  color::Matrix3 d;
  for (std::size_t i = 0; i < 9; ++i)
    d[i] = m[i];
  return d;
}

Matrix3f product(const Matrix3f& a, const Matrix3f& b) {
  Matrix3f r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  return r;
}

} // namespace

JMhParams makeJMhParams(const color::Primaries& gamut) {
  // Matrices and their inverses in double, rounded to float; the rest in float.
  const Matrix3f xyz = toFloat(color::rgbToXyz(gamut));
  const Matrix3f m16 = toFloat(color::inverse(color::rgbToXyz(color::primaries::aces2Cam)));
  const Float3 white = mul(xyz, {100, 100, 100});
  const Float3 cw = mul(m16, white);
  // Luminance adaptation factor at L_A = 100.
  const float fl = 0.1f * std::cbrt(500.0f) + 1.5872639e-9f;
  const float flN = fl / 100;
  const Float3 d{flN * white[1] / cw[0], flN * white[1] / cw[1], flN * white[1] / cw[2]};

  JMhParams b;
  Matrix3f cone = product(m16, xyz);
  // i / 3 is the row, so each cone signal gets its own adaptation gain. The factor 100 puts RGB
  // 1.0 on the scale used for white above.
  for (std::size_t i = 0; i < 9; ++i)
    b.m1[i] = d[i / 3] * (cone[i] * 100);
  b.m1Inv = toFloat(color::inverse(toDouble(b.m1)));

  const Float3 rw{compress(d[0] * cw[0]), compress(d[1] * cw[1]), compress(d[2] * cw[2])};
  // Dividing the first row of m2 by this white response gives RGB (1, 1, 1) an A of 1, up to
  // rounding, which aabToJMh turns into J = 100.
  const float aw = 400 * (2 * rw[0] + rw[1] + 0.05f * rw[2]);
  const float nc = 43 * 0.9f; // 43 · N_c for a dim surround
  b.m2 = {400 * 2 / aw,
          400 * 1 / aw,
          400 * 0.05f / aw,
          400 * nc,
          400 * nc * (-12.0f / 11),
          400 * nc * (1.0f / 11),
          400 * nc * (1.0f / 9),
          400 * nc * (1.0f / 9),
          400 * nc * (-2.0f / 9)};
  b.m2Inv = toFloat(color::inverse(toDouble(b.m2)));
  b.flN = flN;
  b.cz = modelGamma;
  b.czInv = 1 / modelGamma;
  b.awJ = compress(fl);
  b.awJInv = 1 / b.awJ;
  return b;
}

} // namespace tarn::aces2
