#pragma once
// Meshes of the 3D shape layers: cube, sphere, cylinder, cone, torus, capsule
// and pyramid, in the layer's own units, centred on the origin with the
// height along y (the torus lies in the x-y plane).
#include "q3d/mesh.h"

#include <cstdint>
#include <memory>

namespace tarn::render {

enum class PrimitiveShape : std::int32_t {
  Cube = 0,
  Sphere = 1,
  Cylinder = 2,
  Cone = 3,
  Torus = 4,
  Capsule = 5,
  Pyramid = 6
};

// The geometry settings of a shape layer.
struct PrimitiveGeometry {
  std::int32_t shape = 0;
  double width = 400;
  double height = 400;
  double boxDepth = 400;
  double radius = 200;
  double tubeRadius = 70;
  std::int32_t segments = 48; // clamped to 3 … 256
};

// Every triangle has its own three vertices and faces outwards; triangles
// of no area are left out. One part over all indices, material slot 0. An
// unknown shape gives a mesh without triangles.
std::shared_ptr<const q3d::Mesh> buildPrimitiveMesh(const PrimitiveGeometry& geometry);

} // namespace tarn::render
