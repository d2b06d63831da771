#pragma once
// Small matrices for placement, picking and drawing. Singular matrices invert
// to the identity so callers never meet infinities.
#include "core/base/value.h"

#include <array>

namespace tarn::core {

// Row-major 3×3: a 2D affine transform (last row 0 0 1) or a projective one.
struct Mat3 {
  std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};

  Mat3 operator*(const Mat3& b) const;
  Mat3 inverse() const;
  // Projective mapping; a point on the horizon (|w| < 1e-12) maps to (0, 0).
  Vec2 map(Vec2 p) const;
  // Local linear scale of the mapping at p (square root of the area ratio).
  double scaleAt(Vec2 p) const;
  bool operator==(const Mat3&) const = default;
};

// Row-major 4×4 acting on column vectors, translation in m3, m7, m11.
struct Mat4 {
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  Mat4 operator*(const Mat4& b) const;
  // Inverse of the affine part whatever the last row holds.
  Mat4 inverse() const;
  bool operator==(const Mat4&) const = default;
};

// Rotations about one axis by an angle in degrees, as layers and cameras turn.
Mat4 rotationX(double degrees);
Mat4 rotationY(double degrees);
Mat4 rotationZ(double degrees);

// x' = a·x + c·y + e, y' = b·x + d·y + f.
struct Affine2D {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  Affine2D inverse() const;
  bool operator==(const Affine2D&) const = default;
};

} // namespace tarn::core
