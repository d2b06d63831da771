#pragma once
// Points, rectangles, colours and the 3×3 projective matrix shared by every
// part of the 2D library.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace tarn::gfx {

struct Point {
  float x = 0, y = 0;

  Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  Point operator-(Point o) const { return {x - o.x, y - o.y}; }
  Point operator*(float s) const { return {x * s, y * s}; }
  bool operator==(const Point&) const = default;
  float length() const { return std::hypot(x, y); }
};

inline float dot(Point a, Point b) {
  return a.x * b.x + a.y * b.y;
}
inline float cross(Point a, Point b) {
  return a.x * b.y - a.y * b.x;
}

struct Rect {
  float left = 0, top = 0, right = 0, bottom = 0;

  static Rect makeXYWH(float x, float y, float w, float h) { return {x, y, x + w, y + h}; }
  static Rect makeWH(float w, float h) { return {0, 0, w, h}; }
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  // Empty also when a side is NaN.
  bool isEmpty() const { return !(left < right && top < bottom); }
  bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  Rect intersect(const Rect& o) const {
    return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
            std::min(bottom, o.bottom)};
  }
  Rect join(const Rect& o) const {
    if (isEmpty()) return o;
    if (o.isEmpty()) return *this;
    return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
            std::max(bottom, o.bottom)};
  }
  Rect outset(float d) const { return {left - d, top - d, right + d, bottom + d}; }
  bool operator==(const Rect&) const = default;
};

// Integer device rectangle, right and bottom exclusive.
struct IRect {
  int left = 0, top = 0, right = 0, bottom = 0;

  static IRect makeWH(int w, int h) { return {0, 0, w, h}; }
  static IRect makeXYWH(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool isEmpty() const { return left >= right || top >= bottom; }
  IRect intersect(const IRect& o) const {
    return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
            std::min(bottom, o.bottom)};
  }
  bool operator==(const IRect&) const = default;
};

// The smallest integer rectangle holding r, saturated to ±2^30 (NaN gives empty).
IRect roundOut(const Rect& r);

// Premultiplied or straight RGBA in float; which one, and in which space, is
// said wherever a colour is passed.
struct Color4f {
  float r = 0, g = 0, b = 0, a = 0;

  bool operator==(const Color4f&) const = default;
  Color4f premul() const { return {r * a, g * a, b * a, a}; }
};

// Row-major 3×3 acting on column vectors (x, y, 1): a projective map, affine
// when the last row is 0 0 1.
class Matrix3 {
public:
  Matrix3() = default;
  static Matrix3 makeAll(float a, float b, float c, float d, float e, float f, float g, float h,
                         float i);
  static Matrix3 makeTranslate(float dx, float dy);
  static Matrix3 makeScale(float sx, float sy);
  // Degrees, counter-clockwise in a y-up view (clockwise on screen), about the origin.
  static Matrix3 makeRotate(float degrees);
  // The map taking src onto dst (no aspect preservation).
  static Matrix3 makeRectToRect(const Rect& src, const Rect& dst);

  float operator[](int i) const { return m_[static_cast<std::size_t>(i)]; }
  float& operator[](int i) { return m_[static_cast<std::size_t>(i)]; }
  bool isAffine() const { return m_[6] == 0 && m_[7] == 0 && m_[8] == 1; }
  bool isIdentity() const { return *this == Matrix3(); }
  bool isScaleTranslate() const { return isAffine() && m_[1] == 0 && m_[3] == 0; }

  // this × other: `other` applies first.
  Matrix3 operator*(const Matrix3& other) const;
  bool invert(Matrix3* out) const;
  // Homogeneous map: (x', y', w').
  std::array<float, 3> mapHomogeneous(Point p) const {
    return {m_[0] * p.x + m_[1] * p.y + m_[2], m_[3] * p.x + m_[4] * p.y + m_[5],
            m_[6] * p.x + m_[7] * p.y + m_[8]};
  }
  // Projective map; a point at or behind the horizon (w <= 0) maps to (0, 0).
  Point mapPoint(Point p) const;
  // Bounds of the mapped corners (affine maps only give exact bounds).
  Rect mapRect(const Rect& r) const;
  // Largest linear scale factor of the affine part (for tolerances and hairlines).
  float maxScale() const;
  bool operator==(const Matrix3&) const = default;

private:
  std::array<float, 9> m_{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// Row-major 4×4 acting on column vectors (x, y, z, 1): 3D placements that
// draw on the plane z = 0.
class Matrix4 {
public:
  Matrix4() = default;
  static Matrix4 makeRowMajor(const std::array<float, 16>& m) {
    Matrix4 r;
    r.m_ = m;
    return r;
  }
  float operator()(int row, int col) const { return m_[static_cast<std::size_t>(row * 4 + col)]; }
  Matrix4 operator*(const Matrix4& other) const;
  // The map of the plane z = 0: the third row and column dropped.
  Matrix3 asMatrix3() const;
  bool operator==(const Matrix4&) const = default;

private:
  std::array<float, 16> m_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

} // namespace tarn::gfx
