/*
 * Derives the matrices that carry linear RGB from one gamut to another, starting from
 * chromaticities. A conversion goes from source RGB to XYZ, optionally adapts the white point, and
 * then goes from XYZ to destination RGB. The constexpr helpers do the arithmetic, and the public
 * functions are thin wrappers around them. Matrices for the table's input spaces are cached by row
 * position, while the fixed ones are computed at compile time.
 */
#include "color/gamut.h"

#include <functional>

namespace tarn::color {

namespace {

// Everything here is constexpr so the six fixed matrices are filled by
// constant initialisation, with no start-up order to get wrong.
constexpr Matrix3 kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr Matrix3 kBradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                            0.0367, 0.0389, -0.0685, 1.0296};
constexpr Matrix3 kCat02{0.7328, 0.4296, -0.1624, -0.7036, 1.6975, 0.0061, 0.003, 0.0136, 0.9834};

constexpr Matrix3 product(const Matrix3& a, const Matrix3& b) {
  Matrix3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  return r;
}

// The matrix must be invertible, since every entry is divided by the determinant.
constexpr Matrix3 invert(const Matrix3& m) {
  const double c00 = m[4] * m[8] - m[5] * m[7];
  const double c01 = m[5] * m[6] - m[3] * m[8];
  const double c02 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  return {c00 / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
          c01 / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
          c02 / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

constexpr Vec3 times(const Matrix3& m, const Vec3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

constexpr Matrix3 diag(const Vec3& v) {
  return {v[0], 0, 0, 0, v[1], 0, 0, 0, v[2]};
}

// XYZ of a chromaticity at Y = 1.
constexpr Vec3 xyzOf(const Chromaticity& c) {
  // Needs a y other than 0. White at (0.3127, 0.329) gives about (0.9505, 1, 1.0891).
  return {c.x / c.y, 1, (1 - c.x - c.y) / c.y};
}

constexpr Matrix3 npm(const Primaries& p) {
  const Vec3 r = xyzOf(p.red), g = xyzOf(p.green), b = xyzOf(p.blue);
  const Matrix3 columns{r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2]};
  // Solves for how much of each primary is needed so that RGB (1, 1, 1) lands exactly on the white
  // point.
  const Vec3 s = times(invert(columns), xyzOf(p.white));
  return product(columns, diag(s));
}

constexpr Matrix3 conversion(const Primaries& src, const Primaries& dst, Adaptation adaptation) {
  Matrix3 c = kIdentity;
  if (adaptation != Adaptation::None) {
    const Matrix3& cone = adaptation == Adaptation::Bradford ? kBradford : kCat02;
    const Vec3 s = times(cone, xyzOf(src.white));
    const Vec3 d = times(cone, xyzOf(dst.white));
    // Read from right to left: into cone space, scale each cone by destination white over source
    // white, and back to XYZ.
    c = product(invert(cone), product(diag({d[0] / s[0], d[1] / s[1], d[2] / s[2]}), cone));
  }
  return product(invert(npm(dst)), product(c, npm(src)));
}

} // namespace

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  return product(a, b);
}
Matrix3 inverse(const Matrix3& m) {
  return invert(m);
}
Vec3 apply(const Matrix3& m, const Vec3& v) {
  return times(m, v);
}
Matrix3 diagonal(const Vec3& v) {
  return diag(v);
}
Matrix3 rgbToXyz(const Primaries& p) {
  return npm(p);
}

Matrix3 inputMatrix(const ColorSpace& space) {
  if (!space.primaries) return kIdentity;
  // The table's rows are asked per pixel; their matrices are worked out once.
  const std::vector<ColorSpace>& table = colorSpaces();
  static const std::vector<Matrix3> cached = [&] {
    std::vector<Matrix3> out;
    // Pushed in table order, so a row's index is also the index of its matrix.
    for (const ColorSpace& s : table)
      out.push_back(s.primaries ? conversion(*s.primaries, primaries::ap1, s.adaptation)
                                : kIdentity);
    return out;
  }();
  // The space may not belong to the table, and built-in pointer comparison gives no dependable
  // order for unrelated objects; std::less_equal does.
  const std::less_equal<const ColorSpace*> notAfter;
  if (notAfter(table.data(), &space) && notAfter(&space, &table.back()))
    return cached[std::size_t(&space - table.data())];
  // A space held outside the table, even a copy of a row, is worked out afresh on every call.
  return conversion(*space.primaries, primaries::ap1, space.adaptation);
}

// The extern declarations in the header give these constants external linkage, which constexpr
// alone would not. Adaptation is None where both gamuts have the same white, as AP0 and AP1 do,
// and CAT02 where the whites differ, as for AP0 and DaVinci Wide Gamut.
constexpr Matrix3 ap0ToAp1 = conversion(primaries::ap0, primaries::ap1, Adaptation::None);
constexpr Matrix3 ap0ToDwg =
    conversion(primaries::ap0, primaries::davinciWideGamut, Adaptation::CAT02);
constexpr Matrix3 ap1ToAp0 = conversion(primaries::ap1, primaries::ap0, Adaptation::None);
constexpr Matrix3 dwgToRec709 =
    conversion(primaries::davinciWideGamut, primaries::rec709, Adaptation::None);
constexpr Matrix3 dwgToAp0 =
    conversion(primaries::davinciWideGamut, primaries::ap0, Adaptation::CAT02);
constexpr Matrix3 rec709ToDwg =
    conversion(primaries::rec709, primaries::davinciWideGamut, Adaptation::None);

} // namespace tarn::color

namespace tarn::core::grade {

color::Matrix3 conversionMatrix(const color::Primaries& source, const color::Primaries& destination,
                                color::Adaptation adaptation) {
  return color::conversion(source, destination, adaptation);
}

} // namespace tarn::core::grade
