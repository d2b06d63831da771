/*
 * Grows a mesh one triangle at a time and closes it. finishEngineMesh belongs after the last
 * triangle and runs once: its part covers just the indices present then, and a second call would
 * add a second part.
 */
#include "render/engine3d/mesh_append.h"

#include <utility>

namespace tarn::render {

void addOrientedTriangle(q3d::Mesh& mesh, MeshVertex a, MeshVertex b, MeshVertex c) {
  const q3d::vec3 face = q3d::cross(b.position - a.position, c.position - a.position);
  // Written as a negation so that NaN corners are dropped too.
  if (!(q3d::length(face) >= 1e-9f)) return;
  if (q3d::dot(face, a.normal + b.normal + c.normal) < 0) std::swap(b, c);
  for (const MeshVertex* v : {&a, &b, &c}) {
    mesh.indices.push_back(static_cast<std::uint32_t>(mesh.positions.size()));
    mesh.positions.push_back(v->position);
    mesh.normals.push_back(v->normal);
    mesh.uvs.push_back(v->uv);
  }
}

void finishEngineMesh(q3d::Mesh& mesh) {
  mesh.primitives.push_back({0, static_cast<std::int32_t>(mesh.indices.size()), 0});
  if (!mesh.indices.empty()) mesh.computeBounds();
}

} // namespace tarn::render
