/*
 * Checks how shadow maps are shared between frames on two roads. Frame::shadowMap draws a map at
 * once and keeps it in the processor cache, while planShadowMap with gpu true lists a pending map
 * in the thread's render state, for drawPendingShadowMaps to finish. The tests build small frames
 * that differ in one respect and compare the maps in their slots: the same pointer means a map was
 * reused, another pointer that a new one was made. Both stores outlive a frame, so each test
 * begins with FreshCaches.
 */
#include "q3d/shadow_cache.h"

#include "q3d/render_hooks.h"
#include "q3d/shadow_camera.h"
#include "q3d/shadow_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace tarn::q3d {
namespace shadow_cache_test {
namespace {

// An empty processor cache and fresh thread state for each test.
struct FreshCaches {
  // Clears on entry too, so a map left by an earlier test cannot turn an expected drawing into a
  // reuse.
  FreshCaches() {
    clearProcessorShadowCache();
    threadRenderState() = ThreadRenderState{};
  }
  // Runs even when an ASSERT leaves the test body early, since the object lives on the test's
  // stack.
  ~FreshCaches() {
    clearProcessorShadowCache();
    threadRenderState() = ThreadRenderState{};
  }
};

void addSquare(Frame& frame, float cx, float half, float height, std::uint32_t material) {
  // Taken before the corners go in, so the indices below point at this square: the second square
  // has base 4 and gets 4, 5, 6, 4, 6, 7.
  const auto base = static_cast<std::uint32_t>(frame.positions.size());
  const vec3 corners[4] = {{cx - half, -half, height},
                           {cx + half, -half, height},
                           {cx + half, half, height},
                           {cx - half, half, height}};
  for (const vec3& c : corners) {
    frame.positions.push_back(c);
    frame.normals.push_back({0, 0, 1});
    frame.uvs.push_back({0, 0});
    // The box grows with each corner, because the light's camera is fitted to these bounds.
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

// A floor with a card above it under a spot light, as the frame build
// would leave it for one geometry.
Frame floorAndCard(std::uint64_t geometry = 7, float cardOpacity = 1) {
  Frame frame;
  // The hash is given by hand and not derived from the vertices, so a test asks for another map
  // simply by passing another number.
  frame.geometryHash = geometry;
  FrameMaterial floor, card;
  card.material.opacity = cardOpacity;
  // The order matters: the squares below name the floor as material 0 and the card as material 1.
  frame.materials = {floor, card};
  addSquare(frame, 0, 2, 0, 0);
  addSquare(frame, 0, 0.5f, 1, 1);
  Light light;
  light.type = 2;
  light.position = {0, 0.5f, 6};
  light.pitch = 0; // shining along −z, down onto the squares
  light.yaw = 0;
  frame.lights.push_back(light);
  // One slot per light in both lists: face −1 lands in shadowMaps[light], face 3 in
  // cubeShadowMaps[light][3].
  frame.shadowMaps.resize(1);
  frame.cubeShadowMaps.resize(1);
  return frame;
}

// Counts the texels covered by a caster; an uncovered texel holds a huge depth, above the limit.
std::size_t shadowed(const ShadowMap& map) {
  return static_cast<std::size_t>(
      std::count_if(map.depth.begin(), map.depth.end(), [](float d) { return d < 1e29f; }));
}

TEST(ProcessorShadowCache, SameFrameTwiceAndACameraMoveDrawEachMapOnce) {
  FreshCaches fresh;
  Frame first = floorAndCard();
  // Light 0, 128 texels a side, no cancel flag, and −1 for the single map instead of a cube face.
  first.shadowMap(0, 128, nullptr, -1);
  const auto map = first.shadowMaps[0];
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->pending);
  EXPECT_GT(shadowed(*map), 0u);
  EXPECT_EQ(processorShadowCacheSize(), 1u);

  Frame again = floorAndCard();
  again.shadowMap(0, 128, nullptr, -1);
  EXPECT_EQ(again.shadowMaps[0], map);

  Frame moved = floorAndCard();
  // Only the viewer changes. A shadow map is drawn from the light, so nothing of the camera may
  // enter its key, or each camera move would draw the map again.
  moved.cameraPosition = {5, 1, 9};
  moved.view.m[12] = 3;
  moved.viewProj.m[13] = -2;
  moved.shadowMap(0, 128, nullptr, -1);
  EXPECT_EQ(moved.shadowMaps[0], map);
  EXPECT_EQ(processorShadowCacheSize(), 1u);

  // Another size or another geometry is another map.
  Frame bigger = floorAndCard();
  bigger.shadowMap(0, 256, nullptr, -1);
  Frame changed = floorAndCard(8);
  changed.shadowMap(0, 128, nullptr, -1);
  EXPECT_NE(bigger.shadowMaps[0], map);
  EXPECT_NE(changed.shadowMaps[0], map);
  // The three are geometry 7 at 128 texels, geometry 7 at 256 and geometry 8 at 128.
  EXPECT_EQ(processorShadowCacheSize(), 3u);
}

TEST(ProcessorShadowCache, AFullCacheIsEmptiedBeforeTheNextMap) {
  FreshCaches fresh;
  // Each geometry number gives its own key, so all 49 maps are kept side by side.
  for (std::uint64_t g = 1; g <= 49; ++g) {
    Frame frame = floorAndCard(g);
    frame.shadowMap(0, 16, nullptr, -1);
  }
  EXPECT_EQ(processorShadowCacheSize(), 49u);
  Frame next = floorAndCard(50);
  next.shadowMap(0, 16, nullptr, -1);
  // The cache drops everything at once, not just its oldest entry: the count falls from 49 to 1,
  // and that one is the new map.
  EXPECT_EQ(processorShadowCacheSize(), 1u);
  EXPECT_TRUE(processorShadowCacheHolds(next.shadowMaps[0]->key));
  // The emptied maps stay valid for the frames holding them.
  Frame old = floorAndCard(1);
  old.shadowMap(0, 16, nullptr, -1);
  EXPECT_FALSE(old.shadowMaps[0]->pending);
}

TEST(ProcessorShadowCache, CancelledDrawingIsNeitherCachedNorReused) {
  FreshCaches fresh;
  // Set before the drawing starts, so the outcome does not depend on timing.
  std::atomic<bool> cancel{true};
  Frame cancelled = floorAndCard();
  cancelled.shadowMap(0, 128, &cancel, -1);
  // A cancelled drawing leaves the slot empty, so whoever reads it has to check it first.
  EXPECT_FALSE(cancelled.shadowMaps[0]);
  EXPECT_EQ(processorShadowCacheSize(), 0u);

  Frame later = floorAndCard();
  later.shadowMap(0, 128, nullptr, -1);
  ASSERT_TRUE(later.shadowMaps[0]);
  EXPECT_FALSE(later.shadowMaps[0]->pending);
  // The reference is drawn past the cache, so equal depths show that nothing of the cancelled run
  // got into the later map.
  Frame reference = floorAndCard();
  auto whole = makeShadowMap(reference, 0, 128, -1);
  rasterShadowMap(reference, *whole, nullptr);
  EXPECT_EQ(later.shadowMaps[0]->depth, whole->depth);
}

TEST(ProcessorShadowCache, FadingOpacityChangesTheMapOpaqueOpacityDoesNot) {
  FreshCaches fresh;
  Frame base = floorAndCard();
  // Both flags are needed to make the card a fading caster, whose opacity shows in the map.
  base.materials[1].transparent = true;
  base.materials[1].material.fade = true;
  base.materials[1].material.opacity = 0.5f;
  base.shadowMap(0, 64, nullptr, -1);
  // The copy brings base's map along in its slot, so a different key shows that shadowMap replaced
  // it.
  Frame faded = base;
  faded.materials[1].material.opacity = 0.25f;
  faded.shadowMap(0, 64, nullptr, -1);
  EXPECT_NE(faded.shadowMaps[0]->key, base.shadowMaps[0]->key);
  Frame opaque = base;
  opaque.materials[0].material.opacity = 0.5f;
  opaque.shadowMap(0, 64, nullptr, -1);
  EXPECT_EQ(opaque.shadowMaps[0], base.shadowMaps[0]);
}

TEST(ShadowProvisioning, EmptyFrameLeavesTheSlotEmptyOnBothRoads) {
  FreshCaches fresh;
  for (const bool gpu : {false, true}) {
    // A light with its slots but no triangles, so there is nothing to cast a shadow.
    Frame frame;
    frame.lights.resize(1);
    frame.shadowMaps.resize(1);
    frame.cubeShadowMaps.resize(1);
    planShadowMap(frame, 0, 64, -1, gpu, nullptr);
    planShadowMap(frame, 0, 64, 2, gpu, nullptr);
    EXPECT_FALSE(frame.shadowMaps[0]) << gpu;
    EXPECT_FALSE(frame.cubeShadowMaps[0][2]) << gpu;
  }
  EXPECT_TRUE(threadRenderState().plannedMaps.empty());
  EXPECT_EQ(processorShadowCacheSize(), 0u);
}

TEST(ShadowProvisioning, ProcessorRoadGoesThroughTheProcessCache) {
  FreshCaches fresh;
  Frame frame = floorAndCard();
  // With gpu false the map is finished within the call, so nothing is left in pendingMaps.
  planShadowMap(frame, 0, 64, 3, false, nullptr);
  ASSERT_TRUE(frame.cubeShadowMaps[0][3]);
  EXPECT_FALSE(frame.cubeShadowMaps[0][3]->pending);
  EXPECT_EQ(processorShadowCacheSize(), 1u);
  EXPECT_TRUE(threadRenderState().pendingMaps.empty());
}

TEST(ShadowProvisioning, GpuRoadPlansOnceAndEvictsTheOldestOf48) {
  FreshCaches fresh;
  ThreadRenderState& state = threadRenderState();
  Frame frame = floorAndCard(1);
  planShadowMap(frame, 0, 32, -1, true, nullptr);
  // The second call finds the map planned by the first, so both lists still hold one entry.
  planShadowMap(frame, 0, 32, -1, true, nullptr);
  const auto first = frame.shadowMaps[0];
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->pending);
  EXPECT_EQ(state.plannedMaps.size(), 1u);
  EXPECT_EQ(state.pendingMaps.size(), 1u);
  EXPECT_EQ(processorShadowCacheSize(), 0u);

  // These 47 maps join the first and fill the list to 48 without pushing anything out.
  for (std::uint64_t g = 2; g <= 48; ++g) {
    Frame other = floorAndCard(g);
    planShadowMap(other, 0, 32, -1, true, nullptr);
  }
  EXPECT_EQ(state.plannedMaps.size(), 48u);
  EXPECT_EQ(state.plannedMaps.front(), first);
  Frame fortyNinth = floorAndCard(49);
  planShadowMap(fortyNinth, 0, 32, -1, true, nullptr);
  // Here only the oldest goes: the size stays 48, the front moves on and the newest stands at the
  // back.
  EXPECT_EQ(state.plannedMaps.size(), 48u);
  EXPECT_NE(state.plannedMaps.front(), first);
  EXPECT_EQ(state.plannedMaps.back(), fortyNinth.shadowMaps[0]);

  Frame askAgain = floorAndCard(1);
  planShadowMap(askAgain, 0, 32, -1, true, nullptr);
  // Geometry 1 was pushed out, so it is planned afresh: a new map under the old key.
  EXPECT_NE(askAgain.shadowMaps[0], first);
  EXPECT_EQ(askAgain.shadowMaps[0]->key, first->key);
}

TEST(ShadowProvisioning, FinishedOnTheProcessorThenReusedWithoutRedrawing) {
  FreshCaches fresh;
  ThreadRenderState& state = threadRenderState();
  Frame frame = floorAndCard();
  planShadowMap(frame, 0, 64, -1, true, nullptr);
  const auto map = frame.shadowMaps[0];
  // Planning only listed the map; this call draws it and empties the list. The change shows
  // through `map` because the slot and the lists share one object.
  frame.drawPendingShadowMaps(nullptr);
  EXPECT_FALSE(map->pending);
  EXPECT_GT(shadowed(*map), 0u);
  EXPECT_TRUE(state.pendingMaps.empty());

  Frame next = floorAndCard();
  planShadowMap(next, 0, 64, -1, true, nullptr);
  // The finished map is still in plannedMaps, so it is handed out again without being listed as
  // pending.
  EXPECT_EQ(next.shadowMaps[0], map);
  EXPECT_TRUE(state.pendingMaps.empty()); // nothing left to draw
}

TEST(ShadowProvisioning, CancelledFinishDropsItsUnfinishedMaps) {
  FreshCaches fresh;
  ThreadRenderState& state = threadRenderState();
  Frame frame = floorAndCard();
  planShadowMap(frame, 0, 64, -1, true, nullptr);
  const auto unfinished = frame.shadowMaps[0];
  std::atomic<bool> cancel{true};
  // The map has to leave plannedMaps as well as pendingMaps, or the next frame with this key would
  // be given a map that is no longer due to be drawn.
  frame.drawPendingShadowMaps(&cancel);
  EXPECT_TRUE(unfinished->pending);
  EXPECT_TRUE(state.pendingMaps.empty());
  EXPECT_TRUE(state.plannedMaps.empty());

  // The next frame with the same key plans it again and draws it whole.
  Frame next = floorAndCard();
  planShadowMap(next, 0, 64, -1, true, nullptr);
  ASSERT_TRUE(next.shadowMaps[0]);
  EXPECT_NE(next.shadowMaps[0], unfinished);
  ASSERT_EQ(state.pendingMaps.size(), 1u);
  next.drawPendingShadowMaps(nullptr);
  Frame reference = floorAndCard();
  auto whole = makeShadowMap(reference, 0, 64, -1);
  rasterShadowMap(reference, *whole, nullptr);
  EXPECT_EQ(next.shadowMaps[0]->depth, whole->depth);
}

} // namespace
} // namespace shadow_cache_test
} // namespace tarn::q3d
