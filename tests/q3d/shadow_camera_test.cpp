/*
 * Checks the light's side of a shadow map: the camera fitted to the frame's bounds, the test
 * whether a box is in its view, and the key that tells maps apart. shadowCamera answers through
 * its last three arguments, the matrix, the texel size and whether the view is in perspective. The
 * camera tests send world points through that matrix and check where they land, which leaves the
 * matrix entries themselves open. The frames carry bounds and no triangles, as nothing here draws.
 */
#include "q3d/shadow_camera.h"

#include "q3d/raster_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace tarn::q3d {
namespace shadow_camera_test {
namespace {

Frame boxFrame(vec3 lo, vec3 hi) {
  Frame frame;
  frame.boundsMin = lo;
  frame.boundsMax = hi;
  frame.geometryHash = 1234;
  return frame;
}

// Divides by w, so the edges of the view lie at −1 and 1 and the near plane at z = −1, for both
// kinds of projection.
vec3 ndc(const mat4& m, const vec3& p) {
  const vec4 c = m * vec4(p, 1.0f);
  return {c.x / c.w, c.y / c.w, c.z / c.w};
}

Light pointLight(vec3 position) {
  Light l;
  l.type = 1;
  l.position = position;
  return l;
}

TEST(ShadowCamera, SinglePointBoundsStillGetACamera) {
  const Frame frame = boxFrame({1, 2, 3}, {1, 2, 3});
  Light sun;
  sun.type = 0;
  mat4 vp;
  float texel = 0;
  // Starts as the opposite of the expected answer, so a call that leaves it untouched fails the
  // check.
  bool persp = true;
  shadowCamera(frame, sun, 64, -1, vp, texel, persp);
  EXPECT_FALSE(persp);
  // The box has no size, so a radius of 0.001 is used in its place: a view 0.002 wide over 64
  // texels.
  EXPECT_FLOAT_EQ(texel, 2 * 0.001f / 64);
  // The centre lies in the middle of the orthographic view.
  const vec3 c = ndc(vp, {1, 2, 3});
  EXPECT_NEAR(c.x, 0, 1e-4f);
  EXPECT_NEAR(c.y, 0, 1e-4f);
  EXPECT_TRUE(c.z > -1 && c.z < 1);
}

TEST(ShadowCamera, CubeFaceNearPlaneAndFieldOfView) {
  // A light inside the box: the near plane is 0.002 r.
  const Frame frame = boxFrame({-1, -1, -1}, {1, 1, 1});
  // Half the diagonal of the box, about 1.732.
  const float r = std::sqrt(3.0f);
  const Light light = pointLight({0.25f, 0, 0});
  mat4 vp;
  float texel = 0;
  bool persp = false;
  shadowCamera(frame, light, 64, 0, vp, texel, persp);
  EXPECT_TRUE(persp);
  const float nearPlane = 0.002f * r;
  // Face 0 looks along +x, and its near plane lies 0.002 × 1.732, about 0.0035, ahead of the
  // light.
  EXPECT_NEAR(ndc(vp, light.position + vec3{nearPlane, 0, 0}).z, -1.0f, 1e-3f);
  // 64 texels: t = 64 / 32 = 2, so a point 5 ahead and 10 up sits on the
  // top edge of the face.
  EXPECT_NEAR(ndc(vp, light.position + vec3{5, 10, 0}).y, 1.0f, 1e-4f);
  EXPECT_NEAR(ndc(vp, light.position + vec3{5, 0, 10}).x, 1.0f, 1e-4f);
  // The light is 0.25 from the centre, less than r / 4 = 0.433, so the larger value counts as the
  // distance: 0.433 × 2 × 2 / 64 is about 0.027.
  EXPECT_FLOAT_EQ(texel, std::max(0.25f, r / 4) * 2 * 2 / 64);
  // A light outside the box: half the distance to the nearest box point.
  shadowCamera(frame, pointLight({-5, 0, 0}), 64, 0, vp, texel, persp);
  // The nearest box point is (−1, 0, 0), 4 away, so the near plane lies 2 ahead of the light, at x
  // = −3.
  EXPECT_NEAR(ndc(vp, vec3{-5 + 2.0f, 0, 0}).z, -1.0f, 1e-3f);
}

TEST(ShadowCamera, SpotLookAlongItsConeAndPointsAtTheScene) {
  const Frame frame = boxFrame({-1, -1, -1}, {1, 1, 1});
  Light spot = pointLight({0, 0, 10});
  spot.type = 2;
  spot.coneAngle = 30;
  mat4 vp;
  float texel = 0;
  bool persp = false;
  shadowCamera(frame, spot, 100, -1, vp, texel, persp);
  EXPECT_TRUE(persp);
  // The field of view is 2 × 30 + 4 = 64 degrees.
  const float half = 32.0f * 3.14159265f / 180.0f;
  const vec3 d = lightDirection(spot);
  EXPECT_NEAR(ndc(vp, spot.position + d * 5.0f).x, 0, 1e-4f);
  // tan 32° is about 0.625, so at the centre's distance of 10 the view is about 12.5 wide and a
  // texel covers about 0.125.
  EXPECT_FLOAT_EQ(texel, std::tan(half) * 2 * 10 / 100);
  // A point light's single map looks at the scene's centre.
  shadowCamera(frame, pointLight({0, 0, 10}), 100, -1, vp, texel, persp);
  const vec3 c = ndc(vp, {0, 0, 0});
  EXPECT_NEAR(c.x, 0, 1e-5f);
  EXPECT_NEAR(c.y, 0, 1e-5f);
}

TEST(BoundsVisible, FacesThatSeeTheBox) {
  const Frame near = boxFrame({2, -0.5f, -0.5f}, {3, 0.5f, 0.5f});
  const Frame far = boxFrame({200, -0.5f, -0.5f}, {201, 0.5f, 0.5f});
  const Light light = pointLight({0, 0, 0});
  // `camera` and `seen` are separate so that a box can be tested against a view that was not
  // fitted to it.
  struct Case {
    const char* name;
    const Frame* camera; // the frame the camera is made for
    const Frame* seen;
    int face;
    bool visible;
  };
  // Seen sideways, the near box is at most 0.5 ahead and at least 2 to the side, a slope of 4
  // where a 64-texel face reaches only 2. Lying beyond the far plane does not make a box
  // invisible.
  const Case cases[] = {
      {"facing the box", &near, &near, 0, true},
      {"facing away", &near, &near, 1, false},
      {"sideways", &near, &near, 2, false},
      {"only beyond the far plane", &near, &far, 0, true},
  };
  for (const Case& c : cases) {
    mat4 vp;
    float texel = 0;
    bool persp = false;
    shadowCamera(*c.camera, light, 64, c.face, vp, texel, persp);
    EXPECT_EQ(boundsVisible(*c.seen, vp), c.visible) << c.name;
  }
}

TEST(ShadowKey, FollowsWhatTheMapShows) {
  Frame frame = boxFrame({-1, -1, -1}, {1, 1, 1});
  frame.lights.push_back(pointLight({0, 3, 0}));
  FrameMaterial fading;
  fading.transparent = true;
  fading.material.fade = true;
  fading.material.opacity = 0.5f;
  // The replacement in the cases below is made the same way, so the key has to tell textures apart
  // by which one they are, not by their pixels.
  fading.baseColorMap = std::make_shared<Texture>();
  FrameMaterial solid;
  solid.material.opacity = 0.5f;
  frame.materials = {solid, fading};
  const std::uint64_t base = shadowKey(frame, 0, 512, -1);
  EXPECT_EQ(shadowKey(frame, 0, 512, -1), base);

  struct Case {
    const char* name;
    void (*change)(Frame&);
    bool changes;
  };
  // A change counts only if it can show in the map: opacity and pictures matter on the fading
  // material alone. The light's group matters because the object with that number is left out of
  // the light's map.
  const Case cases[] = {
      {"fading opacity", [](Frame& f) { f.materials[1].material.opacity = 0.25f; }, true},
      {"solid opacity", [](Frame& f) { f.materials[0].material.opacity = 0.25f; }, false},
      {"fading picture",
       [](Frame& f) { f.materials[1].baseColorMap = std::make_shared<Texture>(); }, true},
      {"fading matte", [](Frame& f) { f.materials[1].matteMap = std::make_shared<Texture>(); },
       true},
      {"solid picture", [](Frame& f) { f.materials[0].baseColorMap = std::make_shared<Texture>(); },
       false},
      {"light moved", [](Frame& f) { f.lights[0].position.x = 1; }, true},
      {"light owner", [](Frame& f) { f.lights[0].group = 3; }, true},
      {"geometry", [](Frame& f) { f.geometryHash = 99; }, true},
  };
  for (const Case& c : cases) {
    // Each case changes its own copy, so the changes do not add up.
    Frame changed = frame;
    c.change(changed);
    EXPECT_EQ(shadowKey(changed, 0, 512, -1) != base, c.changes) << c.name;
  }
  EXPECT_NE(shadowKey(frame, 0, 256, -1), base);
  EXPECT_NE(shadowKey(frame, 0, 512, 0), base);
  EXPECT_NE(shadowKey(frame, 0, 512, 0), shadowKey(frame, 0, 512, 1));
}

} // namespace
} // namespace shadow_camera_test
} // namespace tarn::q3d
