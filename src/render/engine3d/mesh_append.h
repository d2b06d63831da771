#pragma once
// The oriented triangle append shared by the engine's mesh builders.
#include "q3d/mesh.h"

namespace tarn::render {

struct MeshVertex {
  q3d::vec3 position;
  q3d::vec3 normal;
  q3d::vec2 uv;
};

// Adds the triangle with three new vertices unless its edges' cross product
// is shorter than 1e-9; when its face turns against the sum of its vertex
// normals, the second and third corners are swapped so that it faces the
// way its normals do.
void addOrientedTriangle(q3d::Mesh& mesh, MeshVertex a, MeshVertex b, MeshVertex c);

// One part over every index (slot 0); bounds over the positions when there
// are any triangles.
void finishEngineMesh(q3d::Mesh& mesh);

} // namespace tarn::render
