/*
 * Checks how a frame and its scene are flattened for the GPU. buildRasterWork gathers lights,
 * shadow maps, materials, textures and parameters into the arrays of a RasterWork, and packScene
 * then lays those arrays end to end as 32-bit words, with a table of start offsets to find them
 * again. Textures and environments go through stores kept per thread, whose build counters show
 * when a table was reused or rebuilt, so the tests that touch them start from a cleared thread
 * state. Many expectations use literal positions inside a record, so a change of layout has to be
 * carried over here. One test replaces the GPU with a hook and follows its answer back to the
 * caller.
 */
#include "q3d/gpu_pack.h"

#include "q3d/environment.h"
#include "q3d/raster_work.h"
#include "q3d/render_hooks.h"
#include "q3d/shadow_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

namespace tarn::q3d {
namespace gpu_pack_test {
namespace {

// Clears the thread's hooks and stores when a test ends.
struct FreshThreadState {
  // Clearing on entry as well matters because build counters are compared with exact values such
  // as 1, which would be off if an earlier user of this thread had left a store behind.
  FreshThreadState() { threadRenderState() = ThreadRenderState{}; }
  ~FreshThreadState() { threadRenderState() = ThreadRenderState{}; }
};

// Builds a texture of one level whose red channel counts the pixels from 0 while the other
// channels stay 2, 3, 255. A texel's value thus tells its position: pixel 1 becomes 0xFF030201
// once packed. Red wraps after 255, so larger textures would repeat.
std::shared_ptr<const Texture> texture(int w, int h, bool alpha) {
  auto t = std::make_shared<Texture>();
  TextureLevel level;
  level.width = w;
  level.height = h;
  for (int i = 0; i < w * h; ++i)
    level.pixels.insert(level.pixels.end(), {static_cast<std::uint8_t>(i), 2, 3, 255});
  t->levels.push_back(level);
  t->hasAlpha = alpha;
  return t;
}

// Builds a map whose depths are already present, so its job points at them instead of carrying
// casters. The key also sets texelWorld (key 3 gives 0.03), which lets a test tell maps apart, and
// the matrix storage holds 1 to 16 so that any reordering shows.
std::shared_ptr<ShadowMap> finishedMap(std::int32_t size, std::uint64_t key) {
  auto map = std::make_shared<ShadowMap>();
  map->size = size;
  map->key = key;
  map->depth.assign(static_cast<std::size_t>(size) * size, 0.5f);
  map->texelWorld = 0.01f * static_cast<float>(key);
  for (int i = 0; i < 16; ++i)
    map->viewProj.m[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
  return map;
}

// The raster size is the frame size times the samples per side: 16 × 8 at 2 gives 32 × 16. Lights
// start as type 2; tests that need a point light change the type to 1 afterwards.
Frame frameWithLights(int lights) {
  Frame frame;
  frame.width = 16;
  frame.height = 8;
  frame.samplesPerSide = 2;
  frame.rasterWidth = 32;
  frame.rasterHeight = 16;
  for (int i = 0; i < lights; ++i) {
    Light l;
    l.type = 2;
    frame.lights.push_back(l);
  }
  // Both shadow lists run parallel to the lights, so tests can assign by light index. Entries left
  // alone mean that the light has no map.
  frame.shadowMaps.resize(frame.lights.size());
  frame.cubeShadowMaps.resize(frame.lights.size());
  return frame;
}

// With no lights, the light and shadow arrays still hold one zeroed record, and other empty arrays
// still take a word. That is what keeps the start offsets strictly increasing, so no two arrays
// share a start.
TEST(GpuPack, EmptyFrameKeepsOneZeroRecordAndDistinctOffsets) {
  FreshThreadState fresh;
  Frame frame = frameWithLights(0);
  const Scene scene;
  const RasterWork work = buildRasterWork(frame, scene, {});
  EXPECT_EQ(work.lights, std::vector<float>(kLightFloats, 0.0f));
  EXPECT_EQ(work.shInfo, std::vector<float>(kShadowFloats, 0.0f));
  EXPECT_TRUE(work.shadowJobs.empty());
  EXPECT_EQ(work.p[P_NLIGHTS], 0.0f);
  EXPECT_EQ(work.p[P_ENVBLACK], 1.0f);
  EXPECT_EQ(work.p[P_BGLEVEL], -1.0f);
  EXPECT_EQ(work.p[P_DOF], 0.0f);

  const PackedScene packed = packScene(work);
  // A set drops duplicates, so it only reaches kArrayCount entries when no two offsets are equal.
  std::set<std::uint32_t> starts(packed.uniform.o, packed.uniform.o + kArrayCount);
  EXPECT_EQ(starts.size(), static_cast<std::size_t>(kArrayCount));
  for (int k = 0; k + 1 < kArrayCount; ++k)
    EXPECT_LT(packed.uniform.o[k], packed.uniform.o[k + 1]) << k;
  EXPECT_GE(packed.uniform.o[O_INFO], packed.uniform.o[O_BRDF] + kBrdfWords);
  // The lights and shadow records are one zeroed record each.
  EXPECT_EQ(packed.uniform.o[O_SHINFO] - packed.uniform.o[O_LIGHTS],
            static_cast<std::uint32_t>(kLightFloats));
  EXPECT_EQ(packed.uniform.o[O_ENVLV] - packed.uniform.o[O_SHINFO],
            static_cast<std::uint32_t>(kShadowFloats));
  // The region groups come last, and with no passes they shrink to a single word, so the scene
  // ends one word after their start.
  EXPECT_EQ(packed.words.size(), packed.uniform.o[O_REGIONG] + 1u);
}

TEST(GpuPack, BrdfTableIsAlways2048WordsOfTheSplitSumTable) {
  FreshThreadState fresh;
  Frame frame = frameWithLights(1);
  const RasterWork work = buildRasterWork(frame, Scene{}, {});
  const PackedScene packed = packScene(work);
  ASSERT_GE(packed.uniform.o[O_INFO] - packed.uniform.o[O_BRDF], 2048u);
  // The table has 32 cells to a row and two floats to a cell, so row 5, column 7 is cell 167 and
  // its floats are words 334 and 335 after the table's start.
  const vec2 cell = envBrdfTable()[5 * 32 + 7];
  float scale = 0, bias = 0;
  // The packed words are unsigned integers holding float bits, so the value is recovered by
  // copying the bytes; a conversion would give a different number.
  std::memcpy(&scale, &packed.words[packed.uniform.o[O_BRDF] + (5 * 32 + 7) * 2], 4);
  std::memcpy(&bias, &packed.words[packed.uniform.o[O_BRDF] + (5 * 32 + 7) * 2 + 1], 4);
  EXPECT_EQ(scale, cell.x);
  EXPECT_EQ(bias, cell.y);
}

TEST(GpuPack, ShadowRecordMatrixIsTheTransposeOfTheStorage) {
  const auto map = finishedMap(64, 3);
  // Four different values, so that two swapped fields would be noticed. Three of them land in
  // slots 5 to 7 and the height in slot 24, behind the sixteen matrix values in slots 8 to 23.
  map->fx0 = 4, map->fy0 = 5, map->fw = 6, map->fh = 7;
  map->hasFade = true;
  map->perspective = true;
  float record[kShadowFloats] = {};
  packShadowRecord(record, *map, 1234);
  EXPECT_EQ(record[0], 1234.0f);
  EXPECT_EQ(record[1], 64.0f);
  EXPECT_FLOAT_EQ(record[2], 0.03f);
  EXPECT_EQ(record[3], 1.0f);
  EXPECT_EQ(record[4], 1.0f);
  EXPECT_EQ(record[5], 4.0f);
  EXPECT_EQ(record[6], 5.0f);
  EXPECT_EQ(record[7], 6.0f);
  EXPECT_EQ(record[24], 7.0f);
  // Storage is column-major 1..16: row 0 reads 1, 5, 9, 13.
  const float rows[16] = {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16};
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(record[8 + i], rows[i]) << i;
}

// Covers the ways a light can relate to maps: lights 0 and 3 share one, light 1 has two of its six
// faces, and light 2 is a point light with none.
TEST(GpuPack, PointLightFacesAndSharedMaps) {
  FreshThreadState fresh;
  Frame frame = frameWithLights(4);
  frame.lights[1].type = 1;
  frame.lights[2].type = 1;
  const auto shared = finishedMap(32, 1);
  frame.shadowMaps[0] = shared;
  frame.shadowMaps[3] = shared; // two lights, one cached map
  // Light 1: faces 0 and 4 only. Light 2: a point light whose faces see
  // nothing.
  const auto face0 = finishedMap(16, 2), face4 = finishedMap(16, 5);
  frame.cubeShadowMaps[1][0] = face0;
  frame.cubeShadowMaps[1][4] = face4;
  const RasterWork work = buildRasterWork(frame, Scene{}, {});

  // The shared map is stored once, so four map references make three jobs. Their depths follow
  // each other: 32 × 32 = 1024 puts face 0 at 1024, another 16 × 16 puts face 4 at 1280, and the
  // total is 1536.
  ASSERT_EQ(work.shadowJobs.size(), 3u);
  EXPECT_EQ(work.shadowJobs[0].offset, 0);
  EXPECT_EQ(work.shadowJobs[1].offset, 32 * 32);
  EXPECT_EQ(work.shadowJobs[2].offset, 32 * 32 + 16 * 16);
  EXPECT_EQ(work.shadowDepthSize, 32 * 32 + 2 * 16 * 16);
  EXPECT_EQ(work.shadowJobs[0].depth, shared->depth.data());

  // One record per light comes first, then a block of six for light 1, which makes ten. Light 2
  // gets no block because none of its faces has a map.
  ASSERT_EQ(work.shInfo.size(), static_cast<std::size_t>(kShadowFloats) * (4 + 6));
  auto record = [&](int i) { return work.shInfo.data() + i * kShadowFloats; };
  EXPECT_EQ(record(0)[1], 32.0f);
  // Lights 0 and 3 keep separate records, but both point at the same depths, starting at 0.
  EXPECT_EQ(record(3)[0], 0.0f);
  EXPECT_EQ(record(3)[1], 32.0f);
  EXPECT_EQ(record(1)[25], 1.0f);
  // The face block starts at record 4, right after the four light records, so face f of light 1 is
  // record 4 + f.
  EXPECT_EQ(record(1)[26], 4.0f);
  // A point light has no map of its own to describe, so its record takes the texel size from a
  // face.
  EXPECT_FLOAT_EQ(record(1)[2], face0->texelWorld);
  EXPECT_EQ(record(4)[1], 16.0f);
  EXPECT_EQ(record(4 + 4)[0], static_cast<float>(32 * 32 + 16 * 16));
  // Missing faces keep their zeroed records. Leaving them out would shift the later faces and
  // break the 4 + f lookup.
  for (int f : {1, 2, 3, 5})
    for (int k = 0; k < kShadowFloats; ++k)
      ASSERT_EQ(record(4 + f)[k], 0.0f) << "face " << f;
  for (int k = 0; k < kShadowFloats; ++k)
    ASSERT_EQ(record(2)[k], 0.0f) << k;

  // Which lights have a map at all.
  EXPECT_EQ(work.lights[0 * kLightFloats + 17], 1.0f);
  // Light 1 counts as having a map through its faces alone; its entry in shadowMaps is empty.
  EXPECT_EQ(work.lights[1 * kLightFloats + 17], 1.0f);
  EXPECT_EQ(work.lights[2 * kLightFloats + 17], 0.0f);
}

// A pending map has no depths yet, so its job has a null depth pointer and instead carries the
// triangles and tile bins needed to draw it.
TEST(GpuPack, PendingMapCarriesItsCastersForTheGpu) {
  FreshThreadState fresh;
  Frame frame = frameWithLights(1);
  FrameMaterial solid, fading;
  fading.transparent = true;
  fading.material.fade = true;
  fading.material.opacity = 1.5f; // clamped to 1
  fading.baseColorMap = texture(2, 2, true);
  frame.materials = {solid, fading};
  auto map = std::make_shared<ShadowMap>();
  map->size = 100;
  map->pending = true;
  RTri a, b;
  a.v0 = 1, a.v1 = 2, a.v2 = 3, a.material = 0;
  b.v0 = 4, b.v1 = 5, b.v2 = 6, b.material = 1;
  b.sx[0] = 7;
  map->tris = {a, b};
  // The four bins are the map's 2 × 2 tiles. Their sizes 1, 2, 0, 1 become the running starts 0,
  // 1, 3, 3, 4; the third tile is empty, so its start equals the next one.
  map->bins = {{0}, {0, 1}, {}, {1}};
  frame.shadowMaps[0] = map;
  const RasterWork work = buildRasterWork(frame, Scene{}, {});
  ASSERT_EQ(work.shadowJobs.size(), 1u);
  const auto& job = work.shadowJobs[0];
  EXPECT_EQ(job.depth, nullptr);
  EXPECT_EQ(job.tilesX, 2);
  ASSERT_EQ(job.triF.size(), 20u);
  // Each triangle takes ten floats, so slot 10 is the first x of the second triangle and slot 19
  // its last float, the opacity after clamping.
  EXPECT_EQ(job.triF[10], 7.0f);
  EXPECT_EQ(job.triF[19], 1.0f);
  // Six integers per triangle: three vertices, the material, then two slots that are -1 when
  // unused. The fading triangle's fifth is 0, the index of the only texture in the frame.
  EXPECT_EQ(job.triI, (std::vector<std::int32_t>{1, 2, 3, 0, -1, -1, 4, 5, 6, 1, 0, -1}));
  EXPECT_EQ(job.binOff, (std::vector<std::int32_t>{0, 1, 3, 3, 4}));
  EXPECT_EQ(job.binList, (std::vector<std::int32_t>{0, 0, 1, 1}));
}

TEST(GpuPack, TexturesArePackedOnceAndRebuiltOnlyWhenTheSetChanges) {
  FreshThreadState fresh;
  const auto shared = texture(2, 2, false), other = texture(4, 1, true);
  Frame frame = frameWithLights(0);
  FrameMaterial a, b;
  a.baseColorMap = shared;
  a.normalMap = other;
  b.baseColorMap = shared;
  frame.materials = {a, b};
  bool noEnv = false;
  // The list is in order of first use, walking the materials in turn. The texture shared by both
  // materials appears once, so three map references give two entries.
  auto list = packTextures(frame, false, noEnv);
  const GpuStores& s = threadRenderState().stores;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], shared);
  // Four integers describe a texture, and each of the two contributes four texels: 2 × 2 and 4 ×
  // 1.
  EXPECT_EQ(s.texInfo.size(), 8u);
  EXPECT_EQ(s.texels.size(), 4u + 4u);
  EXPECT_EQ(s.texels[1], 0xFF030201u); // red in the lowest byte
  EXPECT_EQ(s.texLevels[4], 4);        // the second texture's first texel
  EXPECT_EQ(s.textureBuilds, 1u);

  RasterWork work;
  packMaterials(frame, list, work);
  // Materials refer to textures by position in the list returned above, with -1 for a map they
  // lack, so the list passed here must be the one the tables were built from.
  EXPECT_EQ(work.matI[MI_BASE], 0);
  EXPECT_EQ(work.matI[MI_NRM], 1);
  EXPECT_EQ(work.matI[kMatInts + MI_BASE], 0);
  EXPECT_EQ(work.matI[kMatInts + MI_NRM], -1);

  packTextures(frame, false, noEnv);
  EXPECT_EQ(threadRenderState().stores.textureBuilds, 1u);
  // Reordering the materials without changing the first uses keeps the
  // tables; putting another texture first rebuilds them.
  std::swap(frame.materials[0], frame.materials[1]);
  // After the swap the walk meets the shared texture first and the other one second, exactly as
  // before, so the list is unchanged and the tables stay valid.
  list = packTextures(frame, false, noEnv);
  EXPECT_EQ(threadRenderState().stores.textureBuilds, 1u);
  // Now the 4 × 1 texture is met first and the shared one second. The set is the same but the
  // indices differ, so the old tables would give materials the wrong texture.
  frame.materials[0].baseColorMap = other;
  frame.materials[1].normalMap = nullptr;
  frame.materials[1].baseColorMap = shared;
  list = packTextures(frame, false, noEnv);
  EXPECT_EQ(threadRenderState().stores.textureBuilds, 2u);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], other);
  EXPECT_EQ(threadRenderState().stores.texInfo[0], 0);
  EXPECT_EQ(threadRenderState().stores.texLevels[0], 0);
  EXPECT_EQ(threadRenderState().stores.texLevels[1], 4); // the 4 × 1 texture first now
}

// A texture that lives on the GPU contributes no texels here, only its level sizes and an entry
// that ties its index in the list to the card's id.
TEST(GpuPack, CardTexturesKeepTheirTexelsOnTheGpu) {
  FreshThreadState fresh;
  auto card = std::make_shared<Texture>();
  card->gpuWidth = 20;
  card->gpuHeight = 6;
  card->gpuLevels = 3;
  Frame frame = frameWithLights(0);
  FrameMaterial m;
  m.baseColorMap = card;
  frame.materials = {m};
  const RasterWork work = buildRasterWork(frame, Scene{}, {});
  EXPECT_EQ(work.texels->size(), 0u);
  EXPECT_EQ(work.texInfo, (std::vector<std::int32_t>{0, 3, 2, 0}));
  // Each level halves the one before and rounds down: 20 × 6, 10 × 3, 5 × 1. The fourth integer of
  // a level is its number, and the first stays 0 as there are no packed texels to point to.
  EXPECT_EQ(work.texLevels, (std::vector<std::int32_t>{0, 20, 6, 0, 0, 10, 3, 1, 0, 5, 1, 2}));
  ASSERT_EQ(work.cards.size(), 1u);
  EXPECT_EQ(work.cards[0].texture, 0);
  EXPECT_EQ(work.cards[0].card, card->id);
}

TEST(GpuPack, EnvironmentLevelsAndTheSharpBackground) {
  FreshThreadState fresh;
  auto env = std::make_shared<EnvIBL>();
  EnvLevel level;
  level.width = 2;
  level.height = 1;
  level.pixels = {{1, 2, 3}, {4, 5, 6}};
  env->levels = {level, level};
  env->background = level;
  env->sh[4] = 0.5f;
  Frame frame = frameWithLights(0);
  frame.environment = env;
  // Starts with the opposite of the expected result, so the check below proves that packTextures
  // wrote it.
  bool noEnv = true;
  packTextures(frame, false, noEnv);
  const GpuStores& s = threadRenderState().stores;
  EXPECT_FALSE(noEnv);
  EXPECT_EQ(s.envLevelCount, 2);
  EXPECT_EQ(s.backgroundLevel, -1);
  // Each level is its first texel, width, height and a zero. Both levels hold two pixels, so the
  // second starts at texel 2.
  EXPECT_EQ(s.envLevels, (std::vector<std::int32_t>{0, 2, 1, 0, 2, 2, 1, 0}));
  // Texels take four floats, three colours and a zero, so float 4 is the red of the second pixel
  // and float 7 its filler.
  EXPECT_EQ(s.envTexels[4], 4.0f);
  EXPECT_EQ(s.envTexels[7], 0.0f);
  EXPECT_EQ(s.envSh[4], 0.5f);
  packTextures(frame, false, noEnv);
  EXPECT_EQ(s.envBuilds, 1u);
  // Showing the background changes the key and adds its level.
  packTextures(frame, true, noEnv);
  // The same environment is built again because its tables now need the background. It is appended
  // after the two lighting levels, giving index 2 and three levels of four integers.
  EXPECT_EQ(s.envBuilds, 2u);
  EXPECT_EQ(s.backgroundLevel, 2);
  EXPECT_EQ(s.envLevels.size(), 12u);

  // Switched off: nothing packed, no background.
  env->none = true;
  packTextures(frame, true, noEnv);
  EXPECT_TRUE(noEnv);
  EXPECT_EQ(s.envLevelCount, 0);
  EXPECT_EQ(s.backgroundLevel, -1);
  EXPECT_TRUE(s.envLevels.empty());
}

TEST(GpuPack, ParametersFollowTheFrameAndTheScene) {
  FreshThreadState fresh;
  Frame frame = frameWithLights(2);
  frame.cameraPosition = {1, 2, 3};
  frame.bloomRadii = {10};
  frame.bloomIntensities = {2};
  frame.opacity = 3;
  // Each element holds its own storage index, so a packed value tells where it came from. Storage
  // is by column, so the second value of row 0 is 4, not 1.
  for (int i = 0; i < 16; ++i)
    frame.invViewProj.m[static_cast<std::size_t>(i)] = static_cast<float>(i);
  Scene scene;
  scene.render.encoding = 1;
  scene.render.filter = 1;
  scene.camera.dof = true;
  scene.camera.blurAmount = 12;
  scene.camera.focusDistance = 4;
  scene.environment.showBackground = true;
  scene.environment.solidBackground = true;
  scene.environment.backgroundColor = {0.1f, 0.2f, 0.3f};
  scene.environment.backgroundIntensity = 2;
  frame.envIntensity = 0.5f;

  BackendInput input;
  input.transparencyPass = true;
  input.tileSize = 24;
  input.tilesX = 2;
  const RasterWork work = buildRasterWork(frame, scene, input);
  EXPECT_EQ(work.p[P_ENCODING], 2.0f);
  EXPECT_EQ(work.p[P_FILTER], 1.0f);
  EXPECT_EQ(work.filterMargin, 4);
  // The frame asks for 3; the packed opacity is limited to 1.
  EXPECT_EQ(work.p[P_OPACITY], 1.0f);
  EXPECT_EQ(work.p[P_CAMY], 2.0f);
  EXPECT_EQ(work.p[P_TILE], 24.0f);
  EXPECT_EQ(work.p[P_DOF], 1.0f);
  EXPECT_EQ(work.p[P_FOCUS], 4.0f);
  EXPECT_EQ(work.p[P_DTILESX], 1.0f);
  EXPECT_EQ(work.p[P_TRANS], 1.0f);
  EXPECT_EQ(work.p[P_BGMODE], 2.0f);
  EXPECT_FLOAT_EQ(work.p[P_BGCOL + 2], 0.3f);
  EXPECT_EQ(work.p[P_BGINT], 1.0f);
  EXPECT_EQ(work.p[P_INVVP + 1], 4.0f); // row 0, column 1
  EXPECT_EQ(work.p[P_BLOOM], 1.0f);
  EXPECT_EQ(work.bloomStrengths, std::vector<float>{2});
  EXPECT_TRUE(work.dof);
}

// Passes bin their own triangles per tile. They also set the P_DOF parameter while work.dof stays
// false, so the two must not be treated as one switch.
TEST(GpuPack, PassesAreBinnedAndTurnOnLinearShading) {
  FreshThreadState fresh;
  Frame frame = frameWithLights(0);
  std::vector<RTri> tris(3);
  for (int i = 0; i < 3; ++i) {
    // With tiles 12 wide, the triangles span x 0 to 4, 10 to 14 and 20 to 24. The second crosses
    // the edge at 12, and the third touches 24, which already belongs to the third tile.
    const float x = 10.0f * static_cast<float>(i);
    tris[static_cast<std::size_t>(i)].sx[0] = x;
    tris[static_cast<std::size_t>(i)].sx[1] = x + 4;
    tris[static_cast<std::size_t>(i)].sx[2] = x;
    tris[static_cast<std::size_t>(i)].sy[2] = 4;
  }
  std::vector<GpuPass> passes(2);
  passes[0].tris = {0};
  passes[0].rowFirst = 0, passes[0].rowLast = 7;
  passes[1].tris = {2, 1};
  passes[1].rowFirst = 2, passes[1].rowLast = 3;
  passes[1].regions = {{1, 2, 3, 4, 77}};
  BackendInput input;
  input.tris = &tris;
  input.passes = &passes;
  input.tileSize = 12;
  input.tilesX = 3;
  input.tilesY = 2;
  const RasterWork work = buildRasterWork(frame, Scene{}, input);
  EXPECT_EQ(work.p[P_DOF], 1.0f);
  EXPECT_FALSE(work.dof);
  ASSERT_EQ(work.passes.size(), 2u);
  EXPECT_EQ(work.passes[0].binOff, (std::vector<std::int32_t>{0, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(work.passes[1].binOff, (std::vector<std::int32_t>{0, 1, 3, 4, 4, 4, 4}));
  // Tile 0 holds triangle 1, tile 1 holds 2 then 1, and tile 2 holds 2. Within a tile the order of
  // the pass is kept, not the order of the indices.
  EXPECT_EQ(work.passes[1].binList, (std::vector<std::int32_t>{1, 2, 1, 2}));
  EXPECT_EQ(work.passes[1].regions, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(work.passes[1].regionGroups, std::vector<std::int32_t>{77});

  const PackedScene packed = packScene(work);
  // Rows count from first to last inclusive: 0 to 7 is eight and 2 to 3 is two, each 16 pixels
  // wide, so 160 in all.
  EXPECT_EQ(packed.passPixels, (8 + 2) * 16);
  const std::uint32_t info = packed.uniform.o[O_INFO];
  EXPECT_EQ(packed.words[info + 5], 8u * 16u); // second pass starts after the first's rows
  EXPECT_EQ(packed.words[info + 6], 2u);
  EXPECT_EQ(packed.words[info + 9], 1u);
}

// The result is the budget divided by the cost of one output row, rounded down, raised to at least
// 8, then limited to the height. The order matters: a height of 5 must win over the minimum of 8.
TEST(GpuPack, BandRowsKeepTheSampleBuffersWithinTheBudget) {
  const struct {
    int height, sampleWidth, ss, rows;
  } cases[] = {
      {1080, 3840, 2, 819}, // 201326592 / (3840 × 2 × 32)
      {1080, 15360, 8, 51}, // 8 × 8 samples of 1920 columns
      {1080, 160000, 8, 8}, // the budget gives 4 rows: raised to 8
      {5, 160000, 8, 5},    // never past the height
      {300, 1000, 1, 300},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bandRowsFor(c.height, c.sampleWidth, c.ss), c.rows) << c.sampleWidth;
}

TEST(RasterHook, TheDoubleSeesTheRecordAndItsAnswerIsReturned) {
  FreshThreadState fresh;
  Frame frame = frameWithLights(1);
  float colour[4] = {};
  // With no hook set, the call reports false, which tells the caller that nothing was drawn.
  EXPECT_FALSE(renderSceneBackend(frame, Scene{}, {}, colour, nullptr));

  int calls = 0;
  bool answer = true;
  std::int32_t seenWidth = 0;
  float* seenColour = nullptr;
  setRasterHook([&](const RasterWork& work, float* c, float* d) {
    ++calls;
    seenWidth = work.width;
    seenColour = c;
    EXPECT_EQ(d, nullptr);
    return answer;
  });
  EXPECT_TRUE(renderSceneBackend(frame, Scene{}, {}, colour, nullptr));
  EXPECT_EQ(seenWidth, 16);
  EXPECT_EQ(seenColour, colour);
  // The hook captured this variable by reference, so the same hook now refuses and the refusal has
  // to reach the caller.
  answer = false;
  EXPECT_FALSE(renderSceneBackend(frame, Scene{}, {}, colour, nullptr));
  EXPECT_EQ(calls, 2);
  // An empty function removes the hook; the unchanged count below shows that it is no longer
  // called.
  setRasterHook({});
  EXPECT_FALSE(renderSceneBackend(frame, Scene{}, {}, colour, nullptr));
  EXPECT_EQ(calls, 2);
}

// Every array of the record comes back from the packed scene word for word
// at its table entry (the passes' own bins at the starts kept beside them);
// the record's empty float array and its two reserved words stay empty and
// zero and take no word of the packed scene.
TEST(GpuPack, TheRecordRoundTripsThroughThePackedScene) {
  FreshThreadState fresh;
  Frame frame = frameWithLights(2);
  RasterWork work = buildRasterWork(frame, Scene{}, {});
  EXPECT_TRUE(work.unusedF.empty());
  EXPECT_EQ(work.reserved[0], 0u);
  EXPECT_EQ(work.reserved[1], 0u);

  // Numbers every word in turn from 1, so no two filled words are equal and none is zero. An array
  // copied to the wrong place, or left unwritten, cannot match by chance.
  std::uint32_t next = 1;
  auto fill = [&next](auto& v, std::size_t n) {
    v.resize(n);
    for (auto& x : v) {
      std::uint32_t bits = next++;
      // Copies the raw bits, which works for both float and integer arrays as long as their
      // elements are 4 bytes. The float values themselves mean nothing, so comparisons are made on
      // words.
      std::memcpy(&x, &bits, 4);
    }
  };
  std::vector<float> brdf;
  fill(brdf, kBrdfWords);
  // The record holds only a pointer to this table, so the vector has to stay alive and unresized
  // until packScene has run.
  work.brdf = brdf.data();
  fill(work.triF, 2 * kTriFloats);
  fill(work.triI, 2 * kTriInts);
  fill(work.plane, 2 * kPlaneFloats);
  fill(work.binOff, 3);
  fill(work.binList, 4);
  fill(work.matF, kMatFloats);
  fill(work.matI, kMatInts);
  fill(work.texLevels, 8);
  fill(work.texInfo, 4);
  fill(work.vPos, 12);
  fill(work.vNrm, 12);
  fill(work.vUv, 6);
  fill(work.lights, kLightFloats);
  fill(work.shInfo, kShadowFloats);
  fill(work.envLevels, 0); // an empty array: one zero word
  fill(work.envSh, 27);
  work.width = 5;
  for (int p = 0; p < 2; ++p) {
    RasterWork::FadePass pass;
    fill(pass.binOff, 3);
    // Lists of two and three entries, so a start worked out from the wrong pass would show.
    fill(pass.binList, std::size_t(2 + p));
    pass.rowFirst = p;
    pass.rowLast = p + 2;
    fill(pass.regions, 4);
    fill(pass.regionGroups, 1);
    work.passes.push_back(pass);
  }
  const PackedScene packed = packScene(work);
  // Compares an array with the packed words from a given start. An empty array is expected as one
  // zero word, matching what packScene reserves for it.
  auto back = [&](std::uint32_t start, const auto& v) {
    std::vector<std::uint32_t> words(v.size());
    std::memcpy(words.data(), v.data(), v.size() * 4);
    if (words.empty()) words.push_back(0);
    return std::equal(words.begin(), words.end(), packed.words.begin() + start);
  };
  // Five integers per pass: first pixel, first row, last row, first region and region count. The
  // second pass starts at pixel 15, after three rows of 5, and at region 1.
  const std::vector<std::int32_t> info = {0, 0, 2, 0, 1, 15, 1, 3, 1, 1};
  std::vector<float> regions;
  std::vector<std::int32_t> groups;
  std::size_t total = kBrdfWords + info.size();
  for (const RasterWork::FadePass& pass : work.passes) {
    // Regions and their groups of all passes are joined in pass order into one array each, which
    // is why the pass table needs a first region.
    regions.insert(regions.end(), pass.regions.begin(), pass.regions.end());
    groups.insert(groups.end(), pass.regionGroups.begin(), pass.regionGroups.end());
    total += pass.binOff.size() + pass.binList.size() + pass.regions.size() + 1;
  }
  const std::uint32_t* o = packed.uniform.o;
  EXPECT_TRUE(back(o[O_TRIF], work.triF));
  EXPECT_TRUE(back(o[O_TRII], work.triI));
  EXPECT_TRUE(back(o[O_PLANE], work.plane));
  EXPECT_TRUE(back(o[O_BINOFF], work.binOff));
  EXPECT_TRUE(back(o[O_BINLIST], work.binList));
  EXPECT_TRUE(back(o[O_MATF], work.matF));
  EXPECT_TRUE(back(o[O_MATI], work.matI));
  EXPECT_TRUE(back(o[O_TEXLV], work.texLevels));
  EXPECT_TRUE(back(o[O_TEXINFO], work.texInfo));
  EXPECT_TRUE(back(o[O_VPOS], work.vPos));
  EXPECT_TRUE(back(o[O_VNRM], work.vNrm));
  EXPECT_TRUE(back(o[O_VUV], work.vUv));
  EXPECT_TRUE(back(o[O_LIGHTS], work.lights));
  EXPECT_TRUE(back(o[O_SHINFO], work.shInfo));
  EXPECT_TRUE(back(o[O_ENVLV], work.envLevels));
  EXPECT_TRUE(back(o[O_ENVSH], work.envSh));
  EXPECT_TRUE(back(o[O_BRDF], brdf));
  for (std::size_t p = 0; p < work.passes.size(); ++p) {
    // Pass bins have no entry in the offset table, since the number of passes varies; their starts
    // are kept in separate lists indexed by pass.
    EXPECT_TRUE(back(packed.passBinOff[p], work.passes[p].binOff)) << p;
    EXPECT_TRUE(back(packed.passBinList[p], work.passes[p].binList)) << p;
  }
  EXPECT_TRUE(back(o[O_INFO], info));
  EXPECT_TRUE(back(o[O_REGIONS], regions));
  EXPECT_TRUE(back(o[O_REGIONG], groups));
  EXPECT_EQ(packed.passPixels, 2 * 3 * 5);
  // Adds the arrays not yet counted. The literal 1 stands for the empty envLevels, which still
  // takes a word, so its size of 0 would make the total too small.
  for (const std::size_t n :
       {work.triF.size(), work.triI.size(), work.plane.size(), work.binOff.size(),
        work.binList.size(), work.matF.size(), work.matI.size(), work.texLevels.size(),
        work.texInfo.size(), work.vPos.size(), work.vNrm.size(), work.vUv.size(),
        work.lights.size(), work.shInfo.size(), std::size_t{1}, work.envSh.size()})
    total += n;
  EXPECT_EQ(packed.words.size(), total) << "nothing else takes a word";
}

} // namespace
} // namespace gpu_pack_test
} // namespace tarn::q3d
