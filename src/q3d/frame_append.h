#pragma once
// Putting meshes into the raster frame in world space: an ordinary mesh, or
// a mesh made of parts (glyphs, pieces of a shape) that each move, turn,
// scale and fade on their own, both optionally through a deform chain
// between the local transforms and the world matrix.
//
// Other names: `appendMeshWithParts` appendPieces, `PieceState` the part
// values (eight floats per part).
#include "q3d/deform.h"
#include "q3d/frame.h"
#include "q3d/mesh.h"
#include "q3d/vec.h"

#include <vector>

namespace tarn::q3d {

// Where one part of a mesh is and how it looks: eight floats in this order.
struct PieceState {
  float opacity = 1;
  vec3 offset{0, 0, 0};
  vec3 rotation{0, 0, 0}; // degrees, x applied first
  float scale = 1;
  bool operator==(const PieceState&) const = default;
};

// Appends the mesh: every vertex through `local` (when given), the deform
// chain (when its first link is active), then `world`. `materials` maps the
// mesh's material slots to frame-material numbers; a negative slot or one
// beyond the list takes `defaultMaterial`. Triangles naming a vertex the
// mesh does not have are left out. Vertices are transformed in blocks of
// 4096 on the parallel loop; the result does not depend on the thread count.
void appendMesh(Frame& frame, const Mesh& mesh, const mat4& world,
                const std::vector<std::uint32_t>& materials, std::uint32_t defaultMaterial,
                const TextDeform* deform = nullptr, const mat4* local = nullptr);

// Adds a copy of frame material `source` drawn blended at its own opacity
// times `opacity`, with the same texture fit and projection, and returns its
// number.
std::uint32_t addFadedCopy(Frame& frame, std::uint32_t source, float opacity);

// Appends a mesh whose vertices each belong to a part: part k turns about
// its pivot by its state, parts at opacity 0.001 or less add neither
// triangles nor bounds, and parts below 0.999 are drawn with blended copies
// of their materials at their opacity. Vertices of no part, or of a part
// without a pivot or a state, keep their place. Nothing is added unless the
// mesh has indices and one part number per vertex. Vertices are transformed
// on the parallel loop as in appendMesh.
void appendMeshWithParts(Frame& frame, const Mesh& mesh, const mat4& world,
                         const std::vector<std::uint32_t>& materials, std::uint32_t defaultMaterial,
                         const std::vector<PieceState>& parts, const TextDeform* deform = nullptr);

} // namespace tarn::q3d
