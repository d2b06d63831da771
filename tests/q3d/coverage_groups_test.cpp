/*
 * Checks three steps that prepare a frame's materials and triangles: how much of a point a
 * projected matte covers, whether a triangle can touch any sample, and how materials are gathered
 * into bloom groups. The first two are tables of single calls. The grouping tests fill a frame,
 * run formBloomGroups once and read both sides of its result: the group number in each material
 * and the frame's list of radii and strengths that those numbers index.
 */
#include "q3d/coverage_groups.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarn::q3d {
namespace coverage_groups_test {
namespace {

// A 2 × 2 matte: alpha 51 everywhere except 255 in the top-right texel.
std::shared_ptr<const Texture> matte() {
  auto t = std::make_shared<Texture>();
  t->srgb = false;
  t->hasAlpha = true;
  TextureLevel level;
  level.width = 2;
  level.height = 2;
  // Four bytes per texel, top row first. Alpha 51 is 51 / 255 = 0.2, the value a see-through texel
  // must give.
  level.pixels = {0, 0, 0, 51, 0, 0, 0, 255, 0, 0, 0, 51, 0, 0, 0, 51};
  t->levels.push_back(level);
  return t;
}

TEST(MatteCoverage, ProjectorCases) {
  FrameMaterial withMatte;
  // Three rows of four, for u, v and w before the division.
  withMatte.matteMap = matte();
  // u = x / w, v = y / w, w = z: the projector looks down +z.
  withMatte.material.matteXf = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  withMatte.material.matteOutside = 0.75f;
  FrameMaterial none;
  struct Case {
    const char* name;
    const FrameMaterial* material;
    vec3 point;
    float coverage;
  };
  // The sampled points fall on texel centres, 0.25 and 0.75. The point with x = 1.5 is outside at
  // depth 1, but at depth 2 it divides to (0.75, 0.25) and lands in the opaque texel. A depth of
  // zero or less gives 0, not the outside value.
  const Case cases[] = {
      {"no matte", &none, {5, 5, -5}, 1.0f},
      {"behind the projector", &withMatte, {0.25f, 0.25f, -1}, 0.0f},
      {"on the projector", &withMatte, {0, 0, 0}, 0.0f},
      {"outside the square", &withMatte, {1.5f, 0.25f, 1}, 0.75f},
      {"top-right texel", &withMatte, {0.75f, 0.25f, 1}, 1.0f},
      {"a see-through texel", &withMatte, {0.25f, 0.75f, 1}, 0.2f},
      {"divided by w", &withMatte, {1.5f, 0.5f, 2}, 1.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(matteCoverage(*c.material, c.point), c.coverage, 1e-6f) << c.name;
}

TEST(CoversSample, BothAxesMustPass) {
  struct Case {
    const char* name;
    float sx[3], sy[3];
    bool covers;
  };
  // With one sample per pixel the samples sit at half positions. The range 2.6 to 2.9 holds none,
  // so the triangle covers nothing however far it reaches along the other axis.
  const Case cases[] = {
      {"wide", {0, 4, 0}, {0, 0, 4}, true},
      // Between the sample columns at 2.5 and 3.5 while its rows span samples.
      {"x between columns", {2.6f, 2.9f, 2.7f}, {0, 0, 8}, false},
      {"y between rows", {0, 8, 0}, {2.6f, 2.9f, 2.7f}, false},
  };
  for (const Case& c : cases) {
    RTri t;
    for (int k = 0; k < 3; ++k) {
      t.sx[k] = c.sx[k];
      t.sy[k] = c.sy[k];
    }
    EXPECT_EQ(coversSample(t, 1), c.covers) << c.name;
  }
}

FrameMaterial bloomMaterial(float radius, float strength, float emissive = 1, bool on = true) {
  FrameMaterial m;
  m.material.bloom = on;
  m.material.bloomRadius = radius;
  m.material.bloomIntensity = strength;
  m.material.emissiveStrength = emissive;
  // A group number that no test expects: if the grouping skipped a material, 42 would still be
  // there.
  m.bloomGroup = 42;
  return m;
}

TEST(BloomGroups, KeysAndGroups) {
  Frame frame;
  // Leftovers from an earlier frame, which must be replaced and not added to.
  frame.bloomRadii = {99};
  frame.bloomIntensities = {99};
  // Nine different settings, one more than the eight groups there is room for.
  for (int i = 0; i < 9; ++i)
    frame.materials.push_back(bloomMaterial(10.0f + i, 1));
  frame.materials.push_back(bloomMaterial(2.2f, 0.5f)); // radius key 2, strength key 1.5
  frame.materials.push_back(bloomMaterial(10.0f, 1));   // same keys as the first
  frame.materials.push_back(bloomMaterial(10, 1, 0));   // no emission
  frame.materials.push_back(bloomMaterial(10, 1, 1, false));
  frame.materials.push_back(bloomMaterial(10, 0));
  formBloomGroups(frame);
  ASSERT_EQ(frame.bloomRadii.size(), 8u);
  ASSERT_EQ(frame.bloomIntensities.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(frame.materials[i].bloomGroup, i);
    EXPECT_EQ(frame.bloomRadii[i], 10.0f + i);
    // The stored strength is three times the material's own.
    EXPECT_FLOAT_EQ(frame.bloomIntensities[i], 3.0f);
  }
  EXPECT_EQ(frame.materials[8].bloomGroup, 7); // the ninth setting joins the last group
  // Its own setting is new too, but the groups are full. The last group keeps its radius of 17, as
  // checked above.
  EXPECT_EQ(frame.materials[9].bloomGroup, 7);
  // A setting that already has a group still finds it after the list is full.
  EXPECT_EQ(frame.materials[10].bloomGroup, 0);
  // No emission, bloom switched off, or no strength: each alone leaves a material without a group.
  for (int i = 11; i < 14; ++i)
    EXPECT_EQ(frame.materials[i].bloomGroup, -1) << i;
}

TEST(BloomGroups, RadiusAndStrengthKeys) {
  struct Case {
    float radius, strength;
    float radiusKey, strengthKey;
  };
  // Radii go to the nearest half, so 2.2 becomes 2 and 2.4 becomes 2.5, and never below 2, even
  // from −5. Strengths are tripled, and a tiny 0.01 × 3 = 0.03 comes out as 0.05.
  const Case cases[] = {
      {2.2f, 0.5f, 2.0f, 1.5f},    {2.4f, 0.5f, 2.5f, 1.5f},   {1.0f, 1.0f, 2.0f, 3.0f},
      {-5.0f, 0.01f, 2.0f, 0.05f}, {64.0f, 2.0f, 64.0f, 6.0f},
  };
  for (const Case& c : cases) {
    Frame frame;
    frame.materials.push_back(bloomMaterial(c.radius, c.strength));
    formBloomGroups(frame);
    ASSERT_EQ(frame.bloomRadii.size(), 1u);
    EXPECT_FLOAT_EQ(frame.bloomRadii[0], c.radiusKey) << c.radius;
    EXPECT_FLOAT_EQ(frame.bloomIntensities[0], c.strengthKey) << c.strength;
  }
}

} // namespace
} // namespace coverage_groups_test
} // namespace tarn::q3d
