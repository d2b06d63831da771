#pragma once
// Stitching of a band between an outer ring and the one hole inset inside it:
// every outer vertex is matched to an inner vertex, moving only forwards, and
// the two rings are joined by a strip of triangles.
#include "q3d/plane.h"
#include "q3d/vec.h"

#include <cstdint>
#include <vector>

namespace tarn::q3d {

// The unit normal at vertex i of a closed ring, skipping neighbours that
// coincide with it; at a hairpin, the outgoing edge's normal. Unflipped it
// points out of a counter-clockwise ring, flipped into it.
vec2 ringNormal(const PathD& ring, std::size_t i, bool flip);

// Fills `indices` with n + m counter-clockwise triangles joining the outer
// ring (indices 0..n-1, counter-clockwise) and the inner ring (n + j, its own
// clockwise order), `spacing` apart, and answers true; answers false with an
// empty list when a ring is too short, the match does not close, or the
// strip folds over itself (a triangle would come out clockwise: turned
// round, it would cover part of the band twice and leave the surface open).
bool zipRings(const PathD& outer, const PathD& inner, double spacing,
              std::vector<std::uint32_t>& indices);

// The same stitching with every ray tested against every inner edge: the
// plain form that zipRings' edge grid must agree with.
bool zipRingsByFullScan(const PathD& outer, const PathD& inner, double spacing,
                        std::vector<std::uint32_t>& indices);

} // namespace tarn::q3d
