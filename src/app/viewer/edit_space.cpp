/*
 * Matrix and camera helpers that carry points between a layer, the world and the picture. Matrices
 * are stored row by row and multiply column vectors, so translations sit in the last column.
 * Projecting and unprojecting are inverse steps that share the depth given by the third row of the
 * camera's view.
 */
#include "app/viewer/edit_space.h"

#include <cmath>

namespace tarn::app {

double determinant(const core::Mat3& m) {
  const auto& a = m.m;
  return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
         a[2] * (a[3] * a[7] - a[4] * a[6]);
}

std::optional<core::Mat3> invertLayerMap(const core::Mat3& m) {
  // Far below any real zoom times scale (1 % of 1 % gives 1e-8), far above
  // the rounding left by a scale of exactly zero.
  constexpr double kEpsilon = 1e-12;
  const double d = determinant(m);
  // Written as a negated >= so that a NaN determinant is refused too.
  if (!(std::abs(d) >= kEpsilon)) return std::nullopt;
  const core::Mat3 inverse = m.inverse();
  // An infinite determinant passes the test above, so the result itself is checked as well.
  for (const double v : inverse.m)
    if (!std::isfinite(v)) return std::nullopt;
  return inverse;
}

core::Mat3 affineToMat3(const core::Affine2D& m) {
  core::Mat3 r;
  r.m = {m.a, m.c, m.e, m.b, m.d, m.f, 0, 0, 1};
  return r;
}

std::optional<core::Vec2> projectToPicture(const core::SceneCamera& camera, core::Vec3 p) {
  const auto& v = camera.view.m;
  const double d = v[8] * p.x + v[9] * p.y + v[10] * p.z + v[11];
  if (!(d >= 1)) return std::nullopt;
  return core::Vec2{
      camera.zoom * (v[0] * p.x + v[1] * p.y + v[2] * p.z + v[3]) / d + camera.centerX,
      camera.zoom * (v[4] * p.x + v[5] * p.y + v[6] * p.z + v[7]) / d + camera.centerY};
}

double cameraDepth(const core::SceneCamera& camera, core::Vec3 p) {
  const auto& v = camera.view.m;
  return v[8] * p.x + v[9] * p.y + v[10] * p.z + v[11];
}

// Undoes projectToPicture for a known depth: with zoom 1000 and centre 960, picture x 1060 at
// depth 500 gives 100 * 500 / 1000 = 50 in camera space, which the inverse view takes to the
// world.
core::Vec3 unprojectFromPicture(const core::SceneCamera& camera, core::Vec2 picture, double depth) {
  const double zoom = camera.zoom != 0 ? camera.zoom : 1;
  const core::Vec3 inCamera{(picture.x - camera.centerX) * depth / zoom,
                            (picture.y - camera.centerY) * depth / zoom, depth};
  return applyPoint(camera.view.inverse(), inCamera);
}

core::Vec3 applyPoint(const core::Mat4& m, core::Vec3 p) {
  const auto& a = m.m;
  return {a[0] * p.x + a[1] * p.y + a[2] * p.z + a[3], a[4] * p.x + a[5] * p.y + a[6] * p.z + a[7],
          a[8] * p.x + a[9] * p.y + a[10] * p.z + a[11]};
}

// Adds the z column times depth to the translation column, so a frame whose z axis has length 2
// moves 20 for a depth of 10.
core::Mat4 atDepth(const core::Mat4& frame, double depth) {
  core::Mat4 shifted = frame;
  auto& a = shifted.m;
  a[3] += a[2] * depth;
  a[7] += a[6] * depth;
  a[11] += a[10] * depth;
  a[15] += a[14] * depth;
  return shifted;
}

} // namespace tarn::app
