/*
 * Projects flat planes in 3D to pixels through 3×3 matrices. orbitCamera sets up a camera circling
 * a target, while cardHomography places one card of a layer in the world and hands its matrix to
 * planeHomography for the projection.
 */
#include "core/scene/scene_camera.h"

#include "core/model/layer_transform.h"
#include "core/model/project.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarn::core {

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

double length(Vec3 v) {
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

Vec3 scaled(Vec3 v, double k) {
  return {v.x * k, v.y * k, v.z * k};
}

// Columns X, Y, Z of a camera looking along f, with world Y as the up hint.
Mat4 aimAlong(Vec3 f) {
  const double fl = length(f);
  f = fl > 1e-12 ? scaled(f, 1.0 / fl) : Vec3{0, 0, 1};
  // World Y cross f, which vanishes when looking straight up or down; X then stands in. For f =
  // (0, 0, 1) the result is the identity.
  Vec3 r{f.z, 0, -f.x};
  if (length(r) < 1e-9) r = {1, 0, 0};
  r = scaled(r, 1.0 / length(r));
  const Vec3 u{f.y * r.z - f.z * r.y, f.z * r.x - f.x * r.z, f.x * r.y - f.y * r.x};
  Mat4 L;
  L.m = {r.x, u.x, f.x, 0, r.y, u.y, f.y, 0, r.z, u.z, f.z, 0, 0, 0, 0, 1};
  return L;
}

} // namespace

Mat3 SceneCamera::planeHomography(const Mat4& M) const {
  // Points of the plane have z = 0, so the third column of V is dropped. Dividing by the zoom
  // makes w equal 1 at a depth of one zoom. With zoom 1000 and centre 960, x = 100 at depth 2000
  // lands on 960 + 50 = 1010.
  const Mat4 V = view * M;
  const auto& v = V.m;
  const double f = zoom, cx = centerX, cy = centerY;
  Mat3 h;
  h.m = {(f * v[0] + cx * v[8]) / f,
         (f * v[1] + cx * v[9]) / f,
         (f * v[3] + cx * v[11]) / f,
         (f * v[4] + cy * v[8]) / f,
         (f * v[5] + cy * v[9]) / f,
         (f * v[7] + cy * v[11]) / f,
         v[8] / f,
         v[9] / f,
         v[11] / f};
  return h;
}

SceneCamera orbitCamera(const CompData& comp, Vec3 target, double yaw, double pitch,
                        double distance) {
  SceneCamera cam;
  cam.centerX = comp.width * 0.5;
  cam.centerY = comp.height * 0.5;
  cam.zoom = defaultCameraZoom(comp);
  // NaN fails the comparison and takes the minimum distance too.
  const double d = distance >= 1 ? distance : 1;
  const double y = yaw * kDegToRad, p = pitch * kDegToRad;
  // Yaw 0 and pitch 0 put the eye d in front of the target on negative Z; positive pitch moves it
  // toward negative Y.
  const Vec3 eye{target.x + std::sin(y) * std::cos(p) * d, target.y - std::sin(p) * d,
                 target.z - std::cos(y) * std::cos(p) * d};
  cam.matrix = translation(eye.x, eye.y, eye.z) *
               aimAlong({target.x - eye.x, target.y - eye.y, target.z - eye.z});
  cam.view = cam.matrix.inverse();
  cam.position = eye;
  return cam;
}

std::optional<Mat3> cardHomography(const SceneLayer& layer, Vec2 point,
                                   const qta::UnitState& state) {
  if (!layer.text.camera) return std::nullopt;
  const SceneCamera& cam = *layer.text.camera;
  // Read right to left: the card turns about its own origin, then moves to its point, then follows
  // the layer.
  const Mat4 M = layer.world * translation(point.x + state.x, point.y + state.y, state.z) *
                 rotationX(state.rotX) * rotationY(state.rotY);
  const auto& v = cam.view.m;
  // Depth of the card's origin along the view axis: the view's third row times M's translation
  // column.
  const double depth = v[8] * M.m[3] + v[9] * M.m[7] + v[10] * M.m[11] + v[11];
  // NaN counts as too close: nothing sensible can be drawn from it.
  if (!(depth > 1)) return std::nullopt;
  return cam.planeHomography(M);
}

} // namespace tarn::core
