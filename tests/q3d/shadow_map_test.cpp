/*
 * Checks how a shadow map is drawn in two steps. makeShadowMap prepares a pending map with its
 * triangles sorted into tile bins; rasterShadowMap then fills the depths, empties that working
 * data and clears `pending`. Opaque casters go into `depth`, fading ones into a separate layer,
 * fadeDepth and fadeAmount, which covers only the rectangle given by fx0, fy0, fw and fh. Most
 * scenes put a card between a floor and a light overhead, so the middle of the map shows the card,
 * nearer than the floor around it.
 */
#include "q3d/shadow_map.h"

#include "core/base/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace tarn::q3d {
namespace shadow_map_test {
namespace {

// A square in the plane z = height, half side `half`, centred at (cx, cy).
void addSquare(Frame& frame, float cx, float cy, float half, float height, std::uint32_t material) {
  // The number of corners already present, which shifts the indices below onto this square's own
  // four.
  const auto base = static_cast<std::uint32_t>(frame.positions.size());
  const vec3 corners[4] = {{cx - half, cy - half, height},
                           {cx + half, cy - half, height},
                           {cx + half, cy + half, height},
                           {cx - half, cy + half, height}};
  for (const vec3& c : corners) {
    frame.positions.push_back(c);
    frame.normals.push_back({0, 0, 1});
    // Runs from 0 to 1 across the square: with cx = 0 and half = 2, x = −2 gives 0 and x = 2 gives
    // 1. `half` must not be 0.
    frame.uvs.push_back({(c.x - cx + half) / (2 * half), (c.y - cy + half) / (2 * half)});
    frame.boundsMin = {std::min(frame.boundsMin.x, c.x), std::min(frame.boundsMin.y, c.y),
                       std::min(frame.boundsMin.z, c.z)};
    frame.boundsMax = {std::max(frame.boundsMax.x, c.x), std::max(frame.boundsMax.y, c.y),
                       std::max(frame.boundsMax.z, c.z)};
  }
  for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
    frame.indices.push_back(base + i);
  frame.triMaterial.push_back(material);
  frame.triMaterial.push_back(material);
}

// The ordinal is what a light's group is matched against when its own object is left out of the
// map.
FrameMaterial opaqueMaterial(std::int32_t object) {
  FrameMaterial m;
  m.objectOrdinal = object;
  return m;
}

// `transparent` and `fade` together send a caster to the fading layer; with `transparent` alone it
// is glass.
FrameMaterial fadingMaterial(float opacity) {
  FrameMaterial m;
  m.transparent = true;
  m.material.fade = true;
  m.material.opacity = opacity;
  m.objectOrdinal = 1;
  return m;
}

// A floor (material 0) with a smaller card above it (material 1), lit by a
// point light overhead.
Frame floorAndCard(const FrameMaterial& card, float cardX = 0) {
  Frame frame;
  frame.materials = {opaqueMaterial(0), card};
  addSquare(frame, 0, 0, 2, 0, 0);
  addSquare(frame, cardX, 0, 0.5f, 1, 1);
  Light light;
  light.type = 1;
  light.position = {0, 0, 6};
  frame.lights.push_back(light);
  return frame;
}

std::size_t countBelow(const std::vector<float>& v, float limit) {
  return static_cast<std::size_t>(
      std::count_if(v.begin(), v.end(), [&](float d) { return d < limit; }));
}

TEST(ShadowMap, OpaqueCastersFillTheDepthAndFinish) {
  Frame frame = floorAndCard(opaqueMaterial(1));
  auto map = makeShadowMap(frame, 0, 100, -1);
  ASSERT_TRUE(map->pending);
  EXPECT_FALSE(map->tris.empty());
  // 100 texels: 2 × 2 tiles, the last covering 64..99.
  ASSERT_EQ(map->bins.size(), 4u);
  rasterShadowMap(frame, *map, nullptr);
  EXPECT_FALSE(map->pending);
  // The triangles and bins serve only the drawing, so a finished map no longer holds them.
  EXPECT_TRUE(map->tris.empty());
  EXPECT_TRUE(map->bins.empty());
  EXPECT_FALSE(map->hasFade);
  EXPECT_TRUE(map->fadeDepth.empty());
  EXPECT_TRUE(map->fadeAmount.empty());
  ASSERT_EQ(map->depth.size(), 100u * 100u);
  // The card is nearer the light than the floor around it.
  const float centre = map->depth[50 + 50 * 100];
  EXPECT_LT(centre, 1e29f);
  bool sawFloor = false;
  // A covered texel deeper than the centre can only be floor, so the floor was drawn as well as
  // the card.
  for (float d : map->depth)
    if (d < 1e29f && d > centre) sawFloor = true;
  EXPECT_TRUE(sawFloor);
}

TEST(ShadowMap, CancelledRunStaysPending) {
  Frame frame = floorAndCard(opaqueMaterial(1));
  auto map = makeShadowMap(frame, 0, 128, -1);
  // Kept for comparison, because a cancelled run must leave the triangles in place: the second run
  // below draws from them.
  const std::size_t tris = map->tris.size();
  std::atomic<bool> cancel{true};
  rasterShadowMap(frame, *map, &cancel);
  EXPECT_TRUE(map->pending);
  EXPECT_EQ(map->tris.size(), tris);
  EXPECT_EQ(countBelow(map->depth, 1e29f), 0u);
  // Drawn again without the flag, it finishes.
  cancel = false;
  rasterShadowMap(frame, *map, &cancel);
  EXPECT_FALSE(map->pending);
  EXPECT_GT(countBelow(map->depth, 1e29f), 0u);
}

TEST(ShadowMap, EmissionLightOverItsOwnObjectIsEmpty) {
  Frame frame;
  frame.materials = {opaqueMaterial(3)};
  addSquare(frame, 0, 0, 1, 0, 0);
  Light light;
  light.type = 1;
  light.position = {0, 0, 4};
  // The group equals the square's ordinal, so the light belongs to that object and skips its
  // triangles. Nothing else is in the frame, which leaves the map without casters.
  light.group = 3;
  frame.lights.push_back(light);
  auto map = makeShadowMap(frame, 0, 64, -1);
  EXPECT_TRUE(map->tris.empty());
  // Drawing a map without triangles is allowed and leaves each texel uncovered.
  rasterShadowMap(frame, *map, nullptr);
  EXPECT_EQ(countBelow(map->depth, 1e29f), 0u);
}

TEST(ShadowMap, FadingCastersAndGlass) {
  struct Case {
    const char* name;
    FrameMaterial card;
    bool hasFade;
    bool cardInDepth; // the card's texels are nearer than the floor in `depth`
    float amount;     // the fading layer's value under the card (0: none)
  };
  // Glass casts no shadow here, neither in `depth` nor in a fading layer.
  FrameMaterial glass = fadingMaterial(0.5f);
  glass.material.fade = false;
  // At opacity 1 a fading card goes into `depth` like an opaque one, and at 0.005 it is too faint
  // to leave a trace. Both still get a fading layer, with an amount of 0 under the card.
  const Case cases[] = {
      {"half faded", fadingMaterial(0.5f), true, false, 0.5f},
      {"faded but opaque", fadingMaterial(1.0f), true, true, 0.0f},
      {"almost gone", fadingMaterial(0.005f), true, false, 0.0f},
      {"glass", glass, false, false, 0.0f},
  };
  Frame plain = floorAndCard(opaqueMaterial(1));
  auto reference = makeShadowMap(plain, 0, 64, -1);
  rasterShadowMap(plain, *reference, nullptr);
  // Texel (32, 32), in the middle of the map and under the card, serves as the yardstick for the
  // cases.
  const float cardDepth = reference->depth[32 + 32 * 64];

  for (const Case& c : cases) {
    Frame frame = floorAndCard(c.card);
    auto map = makeShadowMap(frame, 0, 64, -1);
    rasterShadowMap(frame, *map, nullptr);
    EXPECT_EQ(map->hasFade, c.hasFade) << c.name;
    EXPECT_EQ(map->depth[32 + 32 * 64] == cardDepth, c.cardInDepth) << c.name;
    // Without a fading layer its arrays are empty, so the indexing further down must not be
    // reached.
    if (!c.hasFade) {
      EXPECT_TRUE(map->fadeAmount.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(map->fadeAmount.size(), static_cast<std::size_t>(map->fw) * map->fh) << c.name;
    // The layer is stored from its own corner, not the map's: with fx0 = fy0 = 20 and fw = 24,
    // texel (32, 32) would be entry 12 × 24 + 12 = 300.
    const std::size_t j = static_cast<std::size_t>(32 - map->fy0) * map->fw + (32 - map->fx0);
    EXPECT_FLOAT_EQ(map->fadeAmount[j], c.amount) << c.name;
    if (c.amount > 0) {
      EXPECT_NEAR(map->fadeDepth[j], cardDepth, 1e-6f) << c.name;
    }
  }
}

TEST(ShadowMap, FadeRegionIsClippedToTheMap) {
  // A fading card that leaves the map on the right.
  Frame frame = floorAndCard(fadingMaterial(0.5f), 1.9f);
  auto map = makeShadowMap(frame, 0, 64, -1);
  // makeShadowMap already settles the fading region, so it can be checked without drawing.
  ASSERT_TRUE(map->hasFade);
  EXPECT_GE(map->fx0, 0);
  EXPECT_GE(map->fy0, 0);
  // The sum is one past the last column, so 64 itself is still inside the map.
  EXPECT_LE(map->fx0 + map->fw, 64);
  EXPECT_LE(map->fy0 + map->fh, 64);
  EXPECT_GT(map->fx0, 32); // it starts right of the centre
}

TEST(ShadowMap, SameDepthOnAnyThreadCount) {
  Frame frame = floorAndCard(fadingMaterial(0.5f));
  // This opaque square lies above part of the card, so some texels have several casters and the
  // result must not depend on the order in which they are drawn.
  addSquare(frame, 0.3f, 0.2f, 0.4f, 2, 0);
  std::vector<float> depth, amount;
  // The single-threaded run has to come first, since the other two are compared with its result.
  for (int threads : {1, 0, 8}) {
    core::setParallelThreadCount(threads == 8 ? 8 : 0);
    Frame copy = frame;
    // 300 texels make 5 × 5 tiles of 64, the last covering 256..299, so there are many tiles to
    // share out.
    auto map = makeShadowMap(copy, 0, 300, -1, threads);
    rasterShadowMap(copy, *map, nullptr, threads);
    if (threads == 1) {
      depth = map->depth;
      amount = map->fadeAmount;
      continue;
    }
    // Compared without a tolerance: even a rounding difference between thread counts would fail.
    EXPECT_EQ(map->depth, depth) << threads;
    EXPECT_EQ(map->fadeAmount, amount) << threads;
  }
  // The count is shared beyond this test, so it is put back to 0 for the tests that follow.
  core::setParallelThreadCount(0);
}

} // namespace
} // namespace shadow_map_test
} // namespace tarn::q3d
