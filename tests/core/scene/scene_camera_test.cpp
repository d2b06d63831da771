/*
 * Checks the camera maths against values worked out by hand or point by point. A plane's
 * homography must land points where a pinhole projection of the same world points puts them, an
 * orbit camera must see its target straight ahead, and a text card gets a homography only when it
 * has a camera and enough depth. The matrices are row-major with the translation in elements 3, 7
 * and 11, which apply relies on.
 */
#include "core/scene/scene_camera.h"

#include "core/model/layer_transform.h"
#include "core/model/project.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::core {
namespace {

Vec3 apply(const Mat4& m, double x, double y, double z) {
  return {m.m[0] * x + m.m[1] * y + m.m[2] * z + m.m[3],
          m.m[4] * x + m.m[5] * y + m.m[6] * z + m.m[7],
          m.m[8] * x + m.m[9] * y + m.m[10] * z + m.m[11]};
}

// A positive angle turns +X towards +Z: the point (1, 0, 0) lands at (cos, 0, sin).
Mat4 tilted(double degrees) {
  const double c = std::cos(degrees * 3.141592653589793 / 180),
               s = std::sin(degrees * 3.141592653589793 / 180);
  Mat4 r;
  r.m = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
  return r;
}

TEST(PlaneHomography, MapsPlanePointsWhereAPinholeCameraSeesThem) {
  CompData comp;
  comp.width = 1280;
  comp.height = 720;
  const SceneCamera cams[] = {orbitCamera(comp, {640, 360, 0}, 0, 0, 1500),
                              orbitCamera(comp, {600, 300, 100}, 35, -20, 900)};
  // A plane turned about Y, scaled and moved off the origin.
  const Mat4 M = translation(500, 250, 80) * tilted(30) *
                 Mat4{{2, 0, 0, 0, 0, 1.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  for (const SceneCamera& cam : cams) {
    const Mat3 H = cam.planeHomography(M);
    for (const Vec2 uv : {Vec2{0, 0}, Vec2{-40, 25}, Vec2{120, -60}}) {
      const Vec3 world = apply(M, uv.x, uv.y, 0);
      const Vec3 c = apply(cam.view, world.x, world.y, world.z);
      // The projection below divides by this depth, so the test stops here if a sample point is
      // not clearly in front of the camera.
      ASSERT_GT(c.z, 1);
      const Vec2 expected{cam.centerX + cam.zoom * c.x / c.z, cam.centerY + cam.zoom * c.y / c.z};
      const Vec2 got = H.map(uv);
      EXPECT_NEAR(got.x, expected.x, 1e-6);
      EXPECT_NEAR(got.y, expected.y, 1e-6);
    }
  }
}

TEST(OrbitCamera, LooksAtTheTargetFromTheGivenDistance) {
  CompData comp;
  comp.width = 1920;
  comp.height = 1080;
  const Vec3 target{960, 540, 0};
  struct Case {
    double yaw, pitch, distance, expectedDistance;
  };
  // Distances below 1 are raised to 1, so 0 and 0.2 both put the eye one unit from the target.
  for (const Case c :
       {Case{0, 0, 1000, 1000}, Case{40, 25, 500, 500}, Case{0, 0, 0, 1}, Case{-90, 80, 0.2, 1}}) {
    const SceneCamera cam = orbitCamera(comp, target, c.yaw, c.pitch, c.distance);
    EXPECT_EQ(cam.id, 0);
    EXPECT_DOUBLE_EQ(cam.zoom, defaultCameraZoom(comp));
    EXPECT_EQ(cam.centerX, 960);
    // The target lies straight ahead on the camera's +Z axis at the distance.
    const Vec3 seen = apply(cam.view, target.x, target.y, target.z);
    EXPECT_NEAR(seen.x, 0, 1e-9);
    EXPECT_NEAR(seen.y, 0, 1e-9);
    EXPECT_NEAR(seen.z, c.expectedDistance, 1e-9);
  }
  // Yaw 0, pitch 0: in front on the −Z side; a positive pitch raises the eye.
  EXPECT_NEAR(orbitCamera(comp, target, 0, 0, 100).position.z, -100, 1e-9);
  EXPECT_LT(orbitCamera(comp, target, 0, 30, 100).position.y, target.y);
}

TEST(CardHomography, NeedsACameraAndACardInFrontOfIt) {
  CompData comp;
  SceneLayer layer;
  qta::UnitState state;
  EXPECT_FALSE(cardHomography(layer, {0, 0}, state)); // no camera: not a 3D text layer

  SceneCamera cam; // identity: camera depth is world z
  cam.zoom = 1000;
  cam.centerX = 960;
  cam.centerY = 540;
  layer.text.camera = std::make_shared<const SceneCamera>(cam);
  layer.world = translation(0, 0, 1);
  EXPECT_FALSE(cardHomography(layer, {0, 0}, state)); // depth exactly 1
  // The offsets add up: depth 1 + 0.5 = 1.5 is past the limit, and x is 5 from the origin plus 10
  // from the state, giving 15.
  state.z = 0.5;
  state.x = 10;
  const auto h = cardHomography(layer, {5, 0}, state);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, cam.planeHomography(translation(15, 0, 1.5)));
}

} // namespace
} // namespace tarn::core
