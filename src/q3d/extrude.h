#pragma once
// Closed, bevelled 3D meshes of flat outlines (laid-out glyphs, a shape's
// outline, flattened paths), built part by part in parallel and kept in one
// process-wide cache.
#include "q3d/mesh.h"
#include "q3d/mesh_builder.h"
#include "q3d/plane.h"
#include "q3d/scene.h"
#include "q3d/vec.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace tarn::q3d {

using Contour = std::vector<vec2>;
using Contours = std::vector<Contour>;

// One entry per glyph, each a set of closed contours already placed in the
// text's plane. `key` is the caller's hash of the outlines; 0 bypasses the
// cache. Odd glyphs sit slightly further back so that overlapping
// neighbours never share a surface. Never null: no outline gives an empty
// mesh.
std::shared_ptr<const Mesh> buildGlyphsMesh(const std::vector<Contours>& glyphs,
                                            const TextParams& params, std::size_t key);

// One outline set. A texture box (min, then max; used when max.x ≥ min.x)
// makes meshes of one text share one mapping of x, y; otherwise the
// outline's own box is used.
std::shared_ptr<const Mesh> buildOutlineMesh(const Contours& contours, const TextParams& params,
                                             std::size_t key, const vec3* uvBox = nullptr);

// Appends the extrusion of `paths`, split into groups far enough apart not to
// touch and built in parallel.
void buildGlyphParts(Builder& builder, const PathsD& paths, const std::vector<ProfileRing>& profile,
                     bool bevelled, double halfDepth, double size);

// The number of meshes the cache holds now.
std::size_t extrudedMeshCacheSize();

} // namespace tarn::q3d
