/*
 * Turns nested rings into regions and regions into triangles. unionRings merges loose rings into a
 * tree, collectPolygons walks it and fixes each ring's direction, and triangulatePolygon relies on
 * no direction of its own, since it turns every triangle afterwards.
 */
#include "q3d/polygons.h"

#include "q3d/earcut.h"

#include <algorithm>

namespace tarn::q3d {

std::vector<Polygon> unionRings(const PathsD& rings) {
  std::vector<Polygon> out;
  if (rings.empty()) return out;
  collectPolygons(unionTree(rings, true), out);
  return out;
}

void collectPolygons(const PolyTreeD& node, std::vector<Polygon>& out) {
  for (const PolyTreeD& child : node.children) {
    // A hole with no region around it yields nothing itself, but the islands inside it still
    // count.
    if (child.isHole) {
      collectPolygons(child, out);
      continue;
    }
    Polygon region;
    region.outer = child.polygon;
    // Not "< 0": a ring whose area is not a number is turned as well.
    if (!(signedArea(region.outer) >= 0)) std::reverse(region.outer.begin(), region.outer.end());
    for (const PolyTreeD& hole : child.children) {
      PathD ring = hole.polygon;
      if (signedArea(ring) > 0) std::reverse(ring.begin(), ring.end());
      if (ring.size() >= 3) region.holes.push_back(std::move(ring));
      collectPolygons(hole, out);
    }
    if (region.outer.size() >= 3) out.push_back(std::move(region));
  }
}

void triangulatePolygon(const Polygon& polygon, PathD& vertices,
                        std::vector<std::uint32_t>& indices) {
  PathsD rings;
  rings.reserve(1 + polygon.holes.size());
  rings.push_back(polygon.outer);
  rings.insert(rings.end(), polygon.holes.begin(), polygon.holes.end());
  vertices.clear();
  // earcut's indices are used directly on this list, so the points must stand in the same ring
  // order as `rings`.
  for (const PathD& ring : rings)
    vertices.insert(vertices.end(), ring.begin(), ring.end());
  indices = earcut(rings);
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const PointD& a = vertices[indices[t]];
    const PointD& b = vertices[indices[t + 1]];
    const PointD& c = vertices[indices[t + 2]];
    const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    // For a (0,0), b (0,1), c (1,0) the cross product is -1, so b and c trade places.
    if (!(cross >= 0)) std::swap(indices[t + 1], indices[t + 2]);
  }
}

} // namespace tarn::q3d
