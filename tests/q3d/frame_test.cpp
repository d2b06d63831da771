/*
 * Checks what an unused frame holds and what addMaterial works out for an entry from the Material,
 * the cached textures and the frame's own settings. The tests put textures in the cache under card
 * keys, add materials that name those keys, and read the entries back by the returned index. Keys
 * are erased at the end because the cache outlives a single test.
 */
#include "q3d/frame.h"
#include "q3d/texture_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarn::q3d {
namespace frame_test {
namespace {

// A one-texel texture in the cache under a card key, so no file is read.
std::string cachedTexture(const std::string& key, bool hasAlpha) {
  auto t = std::make_shared<Texture>();
  // A single white texel, with alpha 128 or 255. The flag below is set by hand to agree with it,
  // as no picture is decoded here.
  t->levels.push_back({1, 1, {255, 255, 255, hasAlpha ? std::uint8_t(128) : std::uint8_t(255)}});
  t->hasAlpha = hasAlpha;
  putTexture(key, t);
  return key;
}

TEST(Q3dFrame, DefaultFrameIsEmpty) {
  const Frame f;
  EXPECT_TRUE(f.empty());
  // The bounds start inside out, so a first point folded in by min and max replaces both ends.
  EXPECT_EQ(f.boundsMin, vec3(1e30f));
  EXPECT_EQ(f.boundsMax, vec3(-1e30f));
  EXPECT_EQ(f.samplesPerSide, 1);
  EXPECT_TRUE(f.transparency);
  EXPECT_EQ(f.objectKey, -1);
  EXPECT_EQ(f.geometryHash, 0u);
  EXPECT_FALSE(f.hasFocusPoint);
  const FrameMaterial m;
  EXPECT_EQ(m.bloomGroup, -1);
  EXPECT_EQ(m.fitMax, vec2(1, 1));
  EXPECT_EQ(m.planarU, vec3(1, 0, 0));
  EXPECT_EQ(m.planarV, vec3(0, 1, 0));
}

TEST(Q3dFrame, TransparencyAndTwoSidedness) {
  const std::string opaqueTex = cachedTexture("tarn:card:frame-test-opaque", false);
  const std::string alphaTex = cachedTexture("tarn:card:frame-test-alpha", true);
  const std::string matte = cachedTexture("tarn:card:frame-test-matte", false);
  struct Case {
    const char* name;
    bool frameTransparency;
    int alphaMode;
    float opacity;
    std::string texture;
    bool fade;
    std::string matte;
    bool transparent;
    bool doubleSided;
  };
  // The last two columns are the expected flags. Half opacity gives two sides when blending but
  // one side when fading, and turning the frame's transparency off overrules both.
  const Case cases[] = {
      {"blend, opaque texture", true, 2, 1, opaqueTex, false, "", false, false},
      {"blend, texture with alpha", true, 2, 1, alphaTex, false, "", true, false},
      {"blend at half opacity", true, 2, 0.5f, "", false, "", true, true},
      {"blend but transparency off", false, 2, 0.5f, alphaTex, false, "", false, false},
      {"cut-out at half opacity", true, 1, 0.5f, "", false, "", false, false},
      {"opaque mode at half opacity", true, 0, 0.5f, "", false, "", false, false},
      {"fading at half opacity keeps one side", true, 0, 0.5f, "", true, "", true, false},
      {"fading with a matte", true, 0, 1, "", true, matte, true, false},
      {"fading, opaque, no matte", true, 0, 1, "", true, "", false, false},
      {"fading but transparency off", false, 0, 0.5f, "", true, matte, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f;
    f.transparency = c.frameTransparency;
    Material m;
    m.alphaMode = c.alphaMode;
    m.opacity = c.opacity;
    m.baseColorTex = c.texture;
    m.fade = c.fade;
    m.matteTex = c.matte;
    const std::uint32_t n = f.addMaterial(m, 0, {0, 0}, {1, 1});
    // Each case has a fresh frame, so its entry is the first; the assertion also guards the
    // indexing below.
    ASSERT_EQ(n, 0u);
    EXPECT_EQ(f.materials[n].transparent, c.transparent);
    EXPECT_EQ(f.materials[n].doubleSided, c.doubleSided);
  }
  for (const char* key :
       {"tarn:card:frame-test-opaque", "tarn:card:frame-test-alpha", "tarn:card:frame-test-matte"})
    eraseTexture(key);
}

TEST(Q3dFrame, EveryAddMakesAnEntryOfItsObject) {
  const std::string tex = cachedTexture("tarn:card:frame-test-base", false);
  Frame f;
  Material shared;
  shared.baseColorTex = tex;
  shared.emissiveTex = tex;
  shared.doubleSided = true;
  // The key and ordinal must be set before the add, since the entry copies the frame's current
  // values. Changing them later leaves entry 0 as it was.
  f.objectKey = 0x1000005;
  f.objectOrdinal = 0;
  const std::uint32_t a = f.addMaterial(shared, 1.5f, {0.1f, 0.2f}, {0.8f, 0.9f});
  f.objectKey = 3;
  f.objectOrdinal = 3;
  // Without fit arguments the aspect is 0, as checked below.
  const std::uint32_t b = f.addMaterial(shared);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 1u);
  ASSERT_EQ(f.materials.size(), 2u);
  EXPECT_EQ(f.materials[0].objectKey, 0x1000005);
  EXPECT_EQ(f.materials[0].objectOrdinal, 0);
  EXPECT_EQ(f.materials[1].objectOrdinal, 3);
  EXPECT_FLOAT_EQ(f.materials[0].fitAspect, 1.5f);
  EXPECT_EQ(f.materials[0].fitMin, vec2(0.1f, 0.2f));
  EXPECT_EQ(f.materials[1].fitAspect, 0);
  EXPECT_TRUE(f.materials[1].doubleSided);
  // Checked before the comparison, which two null maps would also pass.
  EXPECT_NE(f.materials[0].baseColorMap, nullptr);
  EXPECT_EQ(f.materials[0].baseColorMap, f.materials[0].emissiveMap);
  EXPECT_EQ(f.materials[0].normalMap, nullptr);
  eraseTexture(tex);
}

} // namespace
} // namespace frame_test
} // namespace tarn::q3d
