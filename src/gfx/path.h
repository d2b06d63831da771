#pragma once
// Vector paths: contours of lines, quadratic and cubic curves with a fill
// rule. Geometry stays in float, as drawing needs no more.
#include "gfx/types.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tarn::gfx {

enum class PathVerb : std::uint8_t { Move, Line, Quad, Cubic, Close };
enum class PathFillType : std::uint8_t { Winding, EvenOdd, InverseWinding, InverseEvenOdd };
enum class PathDirection : std::uint8_t { CW, CCW };

// Points each verb consumes after the current point (Move takes its own point).
int pointsOfVerb(PathVerb v);

class Path {
public:
  Path& moveTo(Point p);
  Path& moveTo(float x, float y) { return moveTo({x, y}); }
  Path& lineTo(Point p);
  Path& lineTo(float x, float y) { return lineTo({x, y}); }
  Path& quadTo(Point c, Point p);
  Path& cubicTo(Point c1, Point c2, Point p);
  Path& close();

  // Closed contours starting at the top-left corner (the rounded rectangle and
  // the oval at the top of their left side), clockwise on screen unless CCW.
  Path& addRect(const Rect& r, PathDirection dir = PathDirection::CW);
  // Corner radii are clamped to half the side; zero radii give a plain rect.
  Path& addRRect(const Rect& r, float rx, float ry, PathDirection dir = PathDirection::CW);
  Path& addOval(const Rect& r, PathDirection dir = PathDirection::CW);
  Path& addCircle(Point c, float radius, PathDirection dir = PathDirection::CW);
  Path& addPoly(std::span<const Point> pts, bool close);
  // Appends every contour of `other`, mapped by m.
  Path& addPath(const Path& other, const Matrix3& m = Matrix3());

  // Maps every point. Exact for lines under any matrix; curves under a
  // projective matrix map their control points (drawing flattens through the
  // matrix instead, which is exact).
  void transform(const Matrix3& m);
  Path makeTransform(const Matrix3& m) const;

  PathFillType fillType() const { return fill_; }
  void setFillType(PathFillType f) { fill_ = f; }
  bool isInverseFillType() const {
    return fill_ == PathFillType::InverseWinding || fill_ == PathFillType::InverseEvenOdd;
  }
  bool isEvenOdd() const {
    return fill_ == PathFillType::EvenOdd || fill_ == PathFillType::InverseEvenOdd;
  }

  // Bounds of every point, control points included; empty path gives {}.
  Rect bounds() const;
  bool isEmpty() const { return verbs_.empty(); }
  bool isFinite() const;
  const std::vector<PathVerb>& verbs() const { return verbs_; }
  const std::vector<Point>& points() const { return points_; }
  void reset();
  bool operator==(const Path&) const = default;

private:
  void injectMoveIfNeeded();

  std::vector<PathVerb> verbs_;
  std::vector<Point> points_;
  PathFillType fill_ = PathFillType::Winding;
  // Index of the last Move's point; -1 before any, or after a close
  // (the next drawing verb then restarts there).
  int lastMove_ = -1;
  bool needsMove_ = true;
};

} // namespace tarn::gfx
