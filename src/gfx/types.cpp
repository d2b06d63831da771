/*
 * Does the float arithmetic behind the 2D geometry: rounding rectangles out to pixels, building,
 * multiplying and inverting maps, and sending points and rectangles through them. A 3×3 map keeps
 * its translation in elements 2 and 5 and its projective row in 6 to 8. Products and determinants
 * are worked out in double and narrowed to float at the end. Nothing here keeps state between
 * calls.
 */
#include "gfx/types.h"

#include <limits>
#include <numbers>

namespace tarn::gfx {

namespace {

// Clamps in double before the cast, because converting an out-of-range value to int is undefined.
// Infinities end at ±2^30; NaN is caught first since clamp would let it through.
int floorSaturated(float v) {
  if (std::isnan(v)) return 0;
  const double limit = 1 << 30;
  return static_cast<int>(std::clamp(std::floor(static_cast<double>(v)), -limit, limit));
}

int ceilSaturated(float v) {
  if (std::isnan(v)) return 0;
  const double limit = 1 << 30;
  return static_cast<int>(std::clamp(std::ceil(static_cast<double>(v)), -limit, limit));
}

} // namespace

IRect roundOut(const Rect& r) {
  // A NaN side also counts as empty here. Otherwise the sides move outwards: (0.2, 0.5, 3.1, 4)
  // becomes (0, 0, 4, 4).
  if (r.isEmpty()) return {};
  return {floorSaturated(r.left), floorSaturated(r.top), ceilSaturated(r.right),
          ceilSaturated(r.bottom)};
}

Matrix3 Matrix3::makeAll(float a, float b, float c, float d, float e, float f, float g, float h,
                         float i) {
  Matrix3 m;
  m.m_ = {a, b, c, d, e, f, g, h, i};
  return m;
}

Matrix3 Matrix3::makeTranslate(float dx, float dy) {
  return makeAll(1, 0, dx, 0, 1, dy, 0, 0, 1);
}

Matrix3 Matrix3::makeScale(float sx, float sy) {
  return makeAll(sx, 0, 0, 0, sy, 0, 0, 0, 1);
}

Matrix3 Matrix3::makeRotate(float degrees) {
  const double r = static_cast<double>(degrees) * std::numbers::pi / 180.0;
  const auto c = static_cast<float>(std::cos(r));
  const auto s = static_cast<float>(std::sin(r));
  return makeAll(c, -s, 0, s, c, 0, 0, 0, 1);
}

Matrix3 Matrix3::makeRectToRect(const Rect& src, const Rect& dst) {
  // A source without width or height has no finite scale, so every point is sent to the origin
  // instead of dividing by zero.
  if (src.width() == 0 || src.height() == 0) return makeScale(0, 0);
  const float sx = dst.width() / src.width();
  const float sy = dst.height() / src.height();
  // The offset brings src.left onto dst.left: 10..20 onto 0..50 gives scale 5 and offset -50, so
  // 10 lands on 0 and 20 on 50.
  return makeAll(sx, 0, dst.left - src.left * sx, 0, sy, dst.top - src.top * sy, 0, 0, 1);
}

Matrix3 Matrix3::operator*(const Matrix3& o) const {
  Matrix3 r;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      double sum = 0;
      for (int k = 0; k < 3; ++k)
        sum += static_cast<double>((*this)[row * 3 + k]) * o[k * 3 + col];
      r[row * 3 + col] = static_cast<float>(sum);
    }
  return r;
}

// Divides the cofactors by the determinant; c0 to c2 serve both the determinant and the first
// column of the inverse. On false `out` is untouched, and a null `out` just tests invertibility.
bool Matrix3::invert(Matrix3* out) const {
  std::array<double, 9> a;
  for (int i = 0; i < 9; ++i)
    a[static_cast<std::size_t>(i)] = (*this)[i];
  const double c0 = a[4] * a[8] - a[5] * a[7];
  const double c1 = a[5] * a[6] - a[3] * a[8];
  const double c2 = a[3] * a[7] - a[4] * a[6];
  const double det = a[0] * c0 + a[1] * c1 + a[2] * c2;
  // The limit is absolute: a uniform scale of 1e-10 (determinant 1e-20) passes, one of 1e-16 does
  // not.
  if (!std::isfinite(det) || std::abs(det) < 1e-30) return false;
  const double inv = 1.0 / det;
  const std::array<double, 9> r{
      c0 * inv, (a[2] * a[7] - a[1] * a[8]) * inv, (a[1] * a[5] - a[2] * a[4]) * inv,
      c1 * inv, (a[0] * a[8] - a[2] * a[6]) * inv, (a[2] * a[3] - a[0] * a[5]) * inv,
      c2 * inv, (a[1] * a[6] - a[0] * a[7]) * inv, (a[0] * a[4] - a[1] * a[3]) * inv};
  if (out)
    for (int i = 0; i < 9; ++i)
      (*out)[i] = static_cast<float>(r[static_cast<std::size_t>(i)]);
  return true;
}

Point Matrix3::mapPoint(Point p) const {
  const auto h = mapHomogeneous(p);
  if (isAffine()) return {h[0], h[1]};
  // Written as a negation so that a NaN w also gives (0, 0).
  if (!(h[2] > 0)) return {0, 0};
  return {h[0] / h[2], h[1] / h[2]};
}

Rect Matrix3::mapRect(const Rect& r) const {
  const Point corners[4] = {
      {r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
  // Starts inside out, so the first corner sets all four sides.
  Rect out{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
           -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  for (Point c : corners) {
    const Point m = mapPoint(c);
    out.left = std::min(out.left, m.x);
    out.top = std::min(out.top, m.y);
    out.right = std::max(out.right, m.x);
    out.bottom = std::max(out.bottom, m.y);
  }
  return out;
}

float Matrix3::maxScale() const {
  // Largest singular value of the upper-left 2×2.
  const double a = m_[0], b = m_[1], c = m_[3], d = m_[4];
  const double s1 = a * a + b * b + c * c + d * d;
  const double det = a * d - b * c;
  // The squared singular values add up to s1 and multiply to det², so they are the roots of a
  // quadratic. Scales 3 and 2 give 13 and 36, a root term of 5, and sqrt(18 / 2) = 3. The max
  // stops rounding from making the term negative when both are equal.
  const double disc = std::sqrt(std::max(0.0, s1 * s1 - 4 * det * det));
  return static_cast<float>(std::sqrt((s1 + disc) / 2));
}

Matrix4 Matrix4::operator*(const Matrix4& o) const {
  std::array<float, 16> r{};
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      double sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += static_cast<double>((*this)(row, k)) * o(k, col);
      r[static_cast<std::size_t>(row * 4 + col)] = static_cast<float>(sum);
    }
  return makeRowMajor(r);
}

Matrix3 Matrix4::asMatrix3() const {
  const Matrix4& m = *this;
  // With z = 0 the third column contributes nothing, and the resulting z is not needed; the w row
  // stays, so perspective survives.
  return Matrix3::makeAll(m(0, 0), m(0, 1), m(0, 3), m(1, 0), m(1, 1), m(1, 3), m(3, 0), m(3, 1),
                          m(3, 3));
}

} // namespace tarn::gfx
