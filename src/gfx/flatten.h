#pragma once
// Curves to polylines: in the path's own space (for measuring and stroking)
// and through a projective matrix into device space (for filling), clipped at
// the near plane so geometry behind the eye never folds across the view.
#include "gfx/path.h"

#include <vector>

namespace tarn::gfx {

struct Polyline {
  std::vector<Point> points;
  bool closed = false;
};
using Polylines = std::vector<Polyline>;

// A quarter of a pixel's tenth: curves deviate from their chords by at most this.
inline constexpr float kDefaultTolerance = 0.02f;
// Device coordinates are kept within ±kGuard (the scan converter's fixed point
// holds ±8M); geometry beyond it is clipped, which changes no visible pixel.
inline constexpr float kGuard = 4.0e6f;
// Homogeneous w below this is behind or on the eye plane and is clipped away.
inline constexpr float kNearW = 1.0e-5f;

// Segments to split a curve of `degree` (2 or 3) into so that the chord error
// stays under tol (Wang's bound), between 1 and 1024.
int curveSegments(const Point* controls, int degree, float tol);
// Points of a quad or cubic at parameter t.
Point evalQuad(const Point* p, float t);
Point evalCubic(const Point* p, float t);

// Each contour of the path in its own space; contours of one point are kept
// (stroking draws caps on them). tolerance is in path units.
Polylines flattenPath(const Path& path, float tolerance = kDefaultTolerance);

// Device-space polygons for filling `path` under m: every contour closed,
// curves split to `tolerance` device pixels, clipped at w >= kNearW and to the
// guard box before the divide. Contours with fewer than 3 points are dropped.
Polylines flattenForFill(const Path& path, const Matrix3& m, float tolerance = kDefaultTolerance);

} // namespace tarn::gfx
