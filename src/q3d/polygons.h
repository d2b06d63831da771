#pragma once
// Regions of the extrusion mesher: an outer ring with the holes directly
// inside it, made from loose rings or from a union's nesting, and their
// triangulation in the plane.
#include "q3d/clip.h"
#include "q3d/plane.h"

#include <cstdint>
#include <vector>

namespace tarn::q3d {

// The outer ring runs counter-clockwise (signed area ≥ 0), every hole
// clockwise (≤ 0); every ring kept has at least 3 points.
struct Polygon {
  PathD outer;
  PathsD holes;
};

// The non-zero union of the rings (collinear points kept), as regions.
std::vector<Polygon> unionRings(const PathsD& rings);

// Appends the regions below `node`, islands inside a hole before the region
// around them. A region whose outer ring is too short is dropped; its
// islands are still appended.
void collectPolygons(const PolyTreeD& node, std::vector<Polygon>& out);

// Replaces `vertices` with the outer ring's points followed by each hole's,
// and `indices` with counter-clockwise (or degenerate) triangles over them.
void triangulatePolygon(const Polygon& polygon, PathD& vertices,
                        std::vector<std::uint32_t>& indices);

} // namespace tarn::q3d
