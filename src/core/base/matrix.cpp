/*
 * Multiplies, inverts and applies the transforms, and builds rotations about the three axes.
 * Matrices are stored row by row and act on column vectors, so a product applies its right-hand
 * factor first. A near-zero determinant makes an inverse return a default-constructed value, with
 * no other signal to the caller.
 */
#include "core/base/matrix.h"

#include <cmath>
#include <numbers>

namespace tarn::core {

Mat3 Mat3::operator*(const Mat3& b) const {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += m[i * 3 + k] * b.m[k * 3 + j];
      r.m[i * 3 + j] = s;
    }
  return r;
}

Mat3 Mat3::inverse() const {
  const auto& a = m;
  // These first-row cofactors give the determinant and then, transposed, the first column of the
  // inverse.
  double c00 = a[4] * a[8] - a[5] * a[7];
  double c01 = a[5] * a[6] - a[3] * a[8];
  double c02 = a[3] * a[7] - a[4] * a[6];
  double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
  if (std::fabs(det) < 1e-18) return Mat3{};
  double k = 1.0 / det;
  Mat3 r;
  r.m = {c00 * k,
         (a[2] * a[7] - a[1] * a[8]) * k,
         (a[1] * a[5] - a[2] * a[4]) * k,
         c01 * k,
         (a[0] * a[8] - a[2] * a[6]) * k,
         (a[2] * a[3] - a[0] * a[5]) * k,
         c02 * k,
         (a[1] * a[6] - a[0] * a[7]) * k,
         (a[0] * a[4] - a[1] * a[3]) * k};
  return r;
}

Vec2 Mat3::map(Vec2 p) const {
  double w = m[6] * p.x + m[7] * p.y + m[8];
  // A point whose w is about zero has no finite image; it lands on (0, 0) instead.
  double k = std::fabs(w) < 1e-12 ? 0.0 : 1.0 / w;
  return {(m[0] * p.x + m[1] * p.y + m[2]) * k, (m[3] * p.x + m[4] * p.y + m[5]) * k};
}

// Estimates the local length scale from the area spanned by two 0.001 steps; dividing by 1e-6
// undoes the steps' own area. Scaling x by 2 and y by 8 gives area 16, so 4.
double Mat3::scaleAt(Vec2 p) const {
  Vec2 o = map(p);
  Vec2 ex = map({p.x + 0.001, p.y});
  Vec2 ey = map({p.x, p.y + 0.001});
  double ux = ex.x - o.x, uy = ex.y - o.y;
  double vx = ey.x - o.x, vy = ey.y - o.y;
  double area = (ux * vy - uy * vx) / 1e-6;
  return std::sqrt(std::fabs(area));
}

Mat4 Mat4::operator*(const Mat4& b) const {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += m[i * 4 + k] * b.m[k * 4 + j];
      r.m[i * 4 + j] = s;
    }
  return r;
}

// Takes the bottom row to be 0 0 0 1 without reading it, so this holds for affine matrices only.
Mat4 Mat4::inverse() const {
  // R is the upper-left 3×3 block, t the translation column.
  double r00 = m[0], r01 = m[1], r02 = m[2];
  double r10 = m[4], r11 = m[5], r12 = m[6];
  double r20 = m[8], r21 = m[9], r22 = m[10];
  double c00 = r11 * r22 - r12 * r21;
  double c01 = r12 * r20 - r10 * r22;
  double c02 = r10 * r21 - r11 * r20;
  double det = r00 * c00 + r01 * c01 + r02 * c02;
  if (std::fabs(det) < 1e-18) return Mat4{};
  double k = 1.0 / det;
  double i00 = c00 * k, i01 = (r02 * r21 - r01 * r22) * k, i02 = (r01 * r12 - r02 * r11) * k;
  double i10 = c01 * k, i11 = (r00 * r22 - r02 * r20) * k, i12 = (r02 * r10 - r00 * r12) * k;
  double i20 = c02 * k, i21 = (r01 * r20 - r00 * r21) * k, i22 = (r00 * r11 - r01 * r10) * k;
  double tx = m[3], ty = m[7], tz = m[11];
  Mat4 r;
  // The translation column is minus the inverted block times t: scale 2 with tx 6 gives 0.5 and
  // -3.
  r.m = {i00, i01, i02, -(i00 * tx + i01 * ty + i02 * tz),
         i10, i11, i12, -(i10 * tx + i11 * ty + i12 * tz),
         i20, i21, i22, -(i20 * tx + i21 * ty + i22 * tz),
         0,   0,   0,   1};
  return r;
}

Affine2D Affine2D::inverse() const {
  double det = a * d - c * b;
  // A coarser cut-off than the matrices use: a scale of 1e-7 on both axes gives 1e-14 and counts
  // as singular.
  if (std::fabs(det) < 1e-12) return Affine2D{};
  return {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
}

namespace {
constexpr double kDegToRad = std::numbers::pi / 180.0;
} // namespace

// A positive angle turns +x towards +y.
Mat4 rotationZ(double degrees) {
  const double c = std::cos(degrees * kDegToRad), s = std::sin(degrees * kDegToRad);
  Mat4 r;
  r.m[0] = c;
  r.m[1] = -s;
  r.m[4] = s;
  r.m[5] = c;
  return r;
}

// A positive angle turns +y towards −z.
Mat4 rotationX(double degrees) {
  const double c = std::cos(degrees * kDegToRad), s = std::sin(degrees * kDegToRad);
  Mat4 r;
  r.m[5] = c;
  r.m[6] = s;
  r.m[9] = -s;
  r.m[10] = c;
  return r;
}

// A positive angle turns +x towards +z.
Mat4 rotationY(double degrees) {
  const double c = std::cos(degrees * kDegToRad), s = std::sin(degrees * kDegToRad);
  Mat4 r;
  r.m[0] = c;
  r.m[2] = -s;
  r.m[8] = s;
  r.m[10] = c;
  return r;
}

} // namespace tarn::core
