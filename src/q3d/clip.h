#pragma once
// The polygon operations of the extrusion mesher. Coordinates go through the
// clipper as integers on a 1e-6 grid, so every result is already snapped to
// that grid; points that are not finite are left out and coordinates are
// bounded to ±1e12 so that the integers stay in the clipper's range.
#include "q3d/plane.h"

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

} // namespace tarn::q3d
