/*
 * Checks how addEmissionLights turns the emitting surfaces of a Frame into lights. Each test
 * registers materials under an object ordinal, adds squares that use them, and calls
 * addEmissionLights only once the geometry and bounds are complete. New lights go after those the
 * frame already holds, and their position, intensity, size and colour are compared with values
 * worked out from the squares.
 */
#include "q3d/frame.h"
#include "q3d/texture_cache.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::q3d {
namespace emission_lights_test {
namespace {

// A square of side `side` centred at `centre`, facing +z, drawn with `material`.
void addSquare(Frame& f, vec3 centre, float side, std::uint32_t material) {
  // Taken before the corners are added, so the indices of a later square start after those of the
  // earlier ones.
  const auto b = static_cast<std::uint32_t>(f.positions.size());
  const float h = side / 2;
  for (vec3 d : {vec3{-h, -h, 0}, vec3{h, -h, 0}, vec3{h, h, 0}, vec3{-h, h, 0}}) {
    f.positions.push_back(centre + d);
    f.normals.push_back({0, 0, 1});
    f.uvs.push_back({0, 0});
    const vec3 p = centre + d;
    // The arrays are filled directly, so the bounds have to be widened here for each corner.
    f.boundsMin = {std::min(f.boundsMin.x, p.x), std::min(f.boundsMin.y, p.y),
                   std::min(f.boundsMin.z, p.z)};
    f.boundsMax = {std::max(f.boundsMax.x, p.x), std::max(f.boundsMax.y, p.y),
                   std::max(f.boundsMax.z, p.z)};
  }
  // Both triangles run counter-clockwise seen from +z, in agreement with the normals.
  f.indices.insert(f.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
  // One entry per triangle, not per square, keeps this array in step with the indices.
  f.triMaterial.insert(f.triMaterial.end(), {material, material});
}

Material emitter(vec3 colour, float strength) {
  Material m;
  m.emitLight = true;
  m.emissive = colour;
  m.emissiveStrength = strength;
  m.lightRange = 12;
  // Shadows are off and the strength is 0.6 so that the tests can tell values taken from the
  // material from the ones addEmissionLights(true) sets instead: shadows on, strength 1.
  m.lightShadows = false;
  m.lightShadowSoftness = 0.3f;
  m.lightShadowStrength = 0.6f;
  return m;
}

std::uint32_t materialOf(Frame& f, std::int32_t ordinal, const Material& m) {
  // Set before addMaterial, which takes no ordinal of its own; the light made from this material
  // later carries the ordinal as its group.
  f.objectOrdinal = ordinal;
  return f.addMaterial(m);
}

TEST(Q3dEmissionLights, OneLightPerEmittingObjectAfterTheScenesLights) {
  Frame f;
  f.lights.push_back(Light{});
  // Object 4's surface comes first in the frame, object 1's later; the
  // lights still follow object order.
  const std::uint32_t late = materialOf(f, 4, emitter({0, 0, 1}, 2));
  const std::uint32_t early = materialOf(f, 1, emitter({1, 0.5f, 0}, 1));
  // Neither zero strength nor a material without emitLight gives a light, so the frame ends with
  // three: the one it had and two new ones.
  const std::uint32_t dark = materialOf(f, 2, emitter({1, 1, 1}, 0));
  const std::uint32_t plain = materialOf(f, 3, Material{});
  addSquare(f, {4, 0, 0}, 1, late);
  addSquare(f, {-2, 1, 0}, 2, early);
  addSquare(f, {0, 5, 0}, 2, early);
  addSquare(f, {0, 0, 3}, 5, dark);
  addSquare(f, {0, 0, -3}, 5, plain);
  f.addEmissionLights(false);
  ASSERT_EQ(f.lights.size(), 3u);
  EXPECT_EQ(f.lights[0].name, "Key");
  const Light& a = f.lights[1];
  EXPECT_EQ(a.name, "Emission");
  EXPECT_EQ(a.type, 1);
  EXPECT_EQ(a.group, 1);
  EXPECT_NEAR(a.position.x, -1, 1e-5f); // two equal squares: the middle
  // The squares lie at y 1 and y 5, so the middle is 3.
  EXPECT_NEAR(a.position.y, 3, 1e-5f);
  EXPECT_EQ(a.color, vec3(1, 0.5f, 0));
  EXPECT_FLOAT_EQ(a.intensity, 3);
  EXPECT_FLOAT_EQ(a.range, 12);
  EXPECT_FALSE(a.castShadow);
  EXPECT_FLOAT_EQ(a.shadowSoftness, 0.3f);
  EXPECT_FLOAT_EQ(a.shadowStrength, 0.6f);
  const Light& b = f.lights[2];
  EXPECT_EQ(b.group, 4);
  // Strength 2 gives 6 as strength 1 gave 3 above, although the surfaces differ in area: intensity
  // follows strength, not size.
  EXPECT_FLOAT_EQ(b.intensity, 6);

  Frame traced;
  addSquare(traced, {0, 0, 0}, 1, materialOf(traced, 0, emitter({1, 1, 1}, 1)));
  traced.addEmissionLights(true);
  ASSERT_EQ(traced.lights.size(), 1u);
  EXPECT_TRUE(traced.lights[0].castShadow);
  EXPECT_FLOAT_EQ(traced.lights[0].shadowStrength, 1);
}

TEST(Q3dEmissionLights, DegenerateSurfacesGiveNoLight) {
  Frame f;
  const std::uint32_t m = materialOf(f, 0, emitter({1, 1, 1}, 5));
  // With side 0 all four corners coincide and the triangles have no area, so even strength 5
  // yields nothing.
  addSquare(f, {0, 0, 0}, 0, m);
  f.addEmissionLights(false);
  EXPECT_TRUE(f.lights.empty());
}

TEST(Q3dEmissionLights, SizeFollowsTheApparentExtent) {
  struct Case {
    const char* name;
    vec3 centre;
    float side;
    float low, high;
  };
  // Equal limits pin the far square to exactly 0.5: it is 0.01 wide at a distance of 500, so its
  // own angle is close to nothing.
  const Case cases[] = {
      {"small and far", {500, 0, 0}, 0.01f, 0.5f, 0.5f},
      {"large at the centre", {0, 0, 0}, 50, 0.5f, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f;
    // Two tiny plain squares hold the bounds at about -500 to 500 in x, so the middle of the scene
    // stays at the origin in both cases.
    addSquare(f, {-500, 0, 0}, 0.01f, materialOf(f, 0, Material{}));
    addSquare(f, {500, 0, 0}, 0.01f, materialOf(f, 1, Material{}));
    addSquare(f, c.centre, c.side, materialOf(f, 2, emitter({1, 1, 1}, 1)));
    f.addEmissionLights(false);
    ASSERT_EQ(f.lights.size(), 1u);
    EXPECT_GE(f.lights[0].size, c.low);
    EXPECT_LE(f.lights[0].size, c.high);
  }
  // The large one: a sphere of the same surface seen from its own centre,
  // 2 atan(1/2).
  Frame f;
  addSquare(f, {0, 0, 0}, 50, materialOf(f, 0, emitter({1, 1, 1}, 1)));
  f.addEmissionLights(false);
  // In degrees: 2 * atan(0.5) is about 0.927 radians, or 53.13 degrees, within the 0.5 to 60
  // allowed above.
  EXPECT_NEAR(f.lights[0].size, 2 * std::atan(0.5) * 180 / 3.14159265, 1e-3);
}

TEST(Q3dEmissionLights, EmissiveMapTintsTheLight) {
  auto red = std::make_shared<Texture>();
  red->srgb = false;
  red->levels.push_back({2, 1, {255, 0, 0, 255, 255, 0, 0, 255}});
  red->buildMips();
  putTexture("tarn:card:emission-red", red);
  // The emitter itself is white, so the red of the light can only come from the map.
  Material m = emitter({1, 1, 1}, 1);
  m.emissiveTex = "tarn:card:emission-red";
  Frame f;
  addSquare(f, {0, 0, 0}, 1, materialOf(f, 0, m));
  f.addEmissionLights(false);
  // Removed before the checks, because a failing ASSERT leaves the test at once and would keep the
  // entry in the shared cache.
  eraseTexture("tarn:card:emission-red");
  ASSERT_EQ(f.lights.size(), 1u);
  EXPECT_NEAR(f.lights[0].color.x, 1, 1e-5f);
  EXPECT_NEAR(f.lights[0].color.y, 0, 1e-5f);
  EXPECT_NEAR(f.lights[0].color.z, 0, 1e-5f);
}

} // namespace
} // namespace emission_lights_test
} // namespace tarn::q3d
