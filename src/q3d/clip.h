#pragma once
// The polygon operations of the extrusion mesher. Coordinates go through the
// clipper as integers on a 1e-6 grid, so every result is already snapped to
// that grid; points that are not finite are left out and coordinates are
// bounded to ±1e12 so that the integers stay in the clipper's range.
#include "q3d/plane.h"

#include <cstdint>
#include <vector>

namespace tarn::q3d {

// One node of a union's nesting: outer rings hold their holes, holes hold
// the islands inside them. The root has no ring of its own.
struct PolyTreeD {
  PathD polygon;
  bool isHole = false;
  std::vector<PolyTreeD> children;
};

// The union of closed rings under the non-zero rule, nested. With
// preserveCollinear, points on a straight run are kept. A failure of the
// clipper gives an empty tree.
PolyTreeD unionTree(const PathsD& rings, bool preserveCollinear);

enum class FillRule { NonZero, EvenOdd };

// The same union as flat rings (outer rings counter-clockwise, holes
// clockwise), by default under the non-zero rule.
PathsD unionPaths(const PathsD& rings, FillRule rule = FillRule::NonZero);

// What the subject rings cover and the clip rings do not, non-zero rule,
// collinear points kept, nested.
PolyTreeD differenceTree(const PathsD& subjects, const PathsD& clips);

// Closed rings grown by delta (shrunk when negative) with round joins; arcs
// deviate at most |delta| × 0.002 from true circles.
PathsD inflatePaths(const PathsD& rings, double delta);

// Drops, one at a time and least significant first, the points of each
// closed ring that lie closer than epsilon to the line through their
// neighbours. Rings left with fewer than 3 points are dropped.
PathsD simplifyPaths(const PathsD& rings, double epsilon);

enum class PointInRing { On = 0, Inside = 1, Outside = 2 };
PointInRing pointInPolygon(const PointD& p, const PathD& ring);

// A ring put on the 1e-6 grid once, for many point tests against it. Its
// edges are filed by the horizontal slabs they span, so that a test looks
// only at the edges that can reach the point's height.
class PreparedRing {
public:
  explicit PreparedRing(const PathD& ring);
  PointInRing test(const PointD& p) const;
  std::size_t size() const { return points_; }

private:
  std::size_t slabOf(std::int64_t y) const;

  // An edge from (ix, iy) to (nx, ny), in the ring's direction.
  struct Edge {
    std::int64_t ix, iy, nx, ny;
  };

  std::size_t points_ = 0;
  std::int64_t minY_ = 0, maxY_ = -1;
  double slabsPerUnit_ = 0;
  // The edges of slab s are slabEdges_[slabStart_[s] .. slabStart_[s + 1]),
  // copied there so that a test reads them in one run.
  std::vector<std::uint32_t> slabStart_;
  std::vector<Edge> slabEdges_;
};

} // namespace tarn::q3d
