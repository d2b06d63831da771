#pragma once
// The closed surface of one extruded part: its outline offset into the rings
// of the bevel profile, the front and back caps, the bevel bands between
// consecutive rings on both sides and the straight side wall.
#include "q3d/mesh_builder.h"
#include "q3d/plane.h"
#include "q3d/polygons.h"

#include <vector>

namespace tarn::q3d {

// What `outer` covers and `inner` does not, as regions.
std::vector<Polygon> bandRegions(const PathsD& outer, const PathsD& inner);

// Appends the part's triangles to the builder, whose texture box and glyph
// index the caller has set. `size` is the extent of the whole text or shape:
// it scales the clean-up tolerance and the wall's texture coordinate.
void buildGlyphPart(Builder& builder, const PathsD& paths, const std::vector<ProfileRing>& profile,
                    bool bevelled, double halfDepth, double size);

} // namespace tarn::q3d
