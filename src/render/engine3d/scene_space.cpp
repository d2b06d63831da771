/*
 * Builds the matrix in closed form: the point (halfWidth, halfHeight, 0) lands on the origin.
 */
#include "render/engine3d/scene_space.h"

namespace tarn::render {

core::Mat4 compTo3D(double halfWidth, double halfHeight) {
  core::Mat4 m;
  m.m = {0.01, 0, 0, -0.01 * halfWidth, 0, -0.01, 0, 0.01 * halfHeight, 0, 0, -0.01, 0, 0, 0, 0, 1};
  return m;
}

} // namespace tarn::render
