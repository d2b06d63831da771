#pragma once
// Ear-clipping triangulation of a plane polygon with holes: holes are bridged
// into the outer ring, ears are cut along a linked vertex ring, and two
// fallbacks (curing local crossings, splitting along a diagonal) keep rings
// where no ear is found from stalling.
#include "q3d/plane.h"

#include <cstdint>
#include <vector>

namespace tarn::q3d {

// The outer ring first, then the holes. Indices number the points of all
// rings in order (outer ring first); three per triangle, turning the way the
// outer ring is linked (counter-clockwise with y up). Points that are not
// finite are left out of the rings; rings with fewer than three usable points
// give no triangles, and a hole that cannot be bridged is left out.
std::vector<std::uint32_t> earcut(const PathsD& rings);

} // namespace tarn::q3d
