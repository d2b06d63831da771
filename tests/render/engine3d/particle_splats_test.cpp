/*
 * Checks how particles become screen-space splats for the rasterizer. The fixture stacks three
 * particles on one point, so that each splat's position, radius and depth can be worked out by
 * hand from the layer's translation and the camera's zoom. Tests then change one property at a
 * time: distance, size, alpha, sprite, gradient or glow. The last one covers the fade and aspect
 * helpers directly.
 */
#include "render/engine3d/particle_splats.h"
#include "solid_picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

// Particles that all sit at the layer's origin, the layer moved to
// (x, y, z) in front of a camera at the origin looking along +z.
struct Field {
  core::SceneLayer layer;
  core::SceneCamera camera;
  SplatView view;
  CardStore cards{[] { return 1.0; }};
  Engine3D::Callbacks callbacks;

  Field(double x, double y, double z) {
    layer.id = 9;
    layer.kind = 11;
    layer.particleCount = 3;
    // With no space and no turbulence, all particles stay at the layer's origin.
    layer.spaceWidth = layer.spaceHeight = layer.spaceDepth = 0;
    layer.turbulence = 0;
    layer.particleSize = 40;
    layer.sizeRandom = 0;
    layer.particleColor = {0.5, 1, 0, 1};
    layer.world.m[3] = x;
    layer.world.m[7] = y;
    layer.world.m[11] = z;
    // At z = 1000 this zoom maps one composition pixel to one pixel, before the render scale of
    // 960 / 1920 = 0.5.
    camera.zoom = 1000;
    camera.centerX = 960;
    camera.centerY = 540;
    // Points into this same object, so a copied Field would still look through the original's
    // camera.
    view.camera = &camera;
    view.renderWidth = 960;
    view.renderHeight = 540;
    view.compWidth = 1920;
  }
  std::vector<Splat> splats(std::string* keyOut = nullptr) {
    std::vector<Splat> out;
    std::string key;
    appendParticleSplats(layer, view, cards, callbacks, out, key);
    if (keyOut) *keyOut = key;
    return out;
  }
};

TEST(Engine3dParticleSplats, EmptyLayersAddNothing) {
  for (const auto& [count, size] : {std::pair{0, 40.0}, std::pair{-2, 40.0}, std::pair{3, 0.0}}) {
    Field f(0, 0, 1000);
    f.layer.particleCount = count;
    f.layer.particleSize = size;
    std::string key;
    EXPECT_TRUE(f.splats(&key).empty()) << count << " " << size;
    EXPECT_TRUE(key.empty()) << count << " " << size;
  }
}

TEST(Engine3dParticleSplats, ParticlesProjectThroughTheCameraIntoBottomUpRows) {
  Field f(100, 50, 1000);
  std::string key;
  const auto splats = f.splats(&key);
  ASSERT_EQ(splats.size(), 3u);
  const Splat& s = splats[0];
  // Half the composition's width: every pixel count halves.
  EXPECT_NEAR(s.x, (100 + 960) * 0.5, 1e-3);
  // Rows count from the bottom: the point is at 590 from the top of the composition, 295 in the
  // render, so 540 - 295 = 245.
  EXPECT_NEAR(s.y, 540 - (50 + 540) * 0.5, 1e-3);
  // A particle 40 px wide is 20 px at half scale, and the radius is half of that, 10.
  EXPECT_NEAR(s.rx, 40 * 0.5 * 0.5, 1e-4);
  EXPECT_NEAR(s.ry, s.rx, 1e-6);
  // Depth is in scene units: 1000 px / 100.
  EXPECT_NEAR(s.depth, 10, 1e-5);
  EXPECT_NEAR(s.r, 0.21404, 1e-4); // sRGB 0.5 in linear light
  EXPECT_NEAR(s.g, 1, 1e-6);
  EXPECT_EQ(s.opacity, 1);
  EXPECT_EQ(s.glowIntensity, 0);
  EXPECT_FALSE(s.texture);
  // rfind from position 0 is a prefix test: the key begins with the layer's id, 9, and the kind of
  // picture.
  EXPECT_EQ(key.rfind("9disc|", 0), 0u) << key;

  // Twice the distance halves the size; the key follows the placement.
  Field far(100, 50, 2000);
  std::string farKey;
  const auto farSplats = far.splats(&farKey);
  ASSERT_FALSE(farSplats.empty());
  EXPECT_NEAR(farSplats[0].rx, s.rx / 2, 1e-4);
  EXPECT_NE(farKey, key);
}

TEST(Engine3dParticleSplats, ParticlesNearerThanOneUnitAreDropped) {
  struct Case {
    double z;
    bool drawn;
  };
  // The limit itself is still drawn: z = 1 passes and 0.999 does not.
  for (const Case c : {Case{1, true}, Case{0.999, false}, Case{-50, false}}) {
    Field f(0, 0, c.z);
    f.layer.particleSize = 0.01; // stays above the 0.05-pixel floor this close
    EXPECT_EQ(!f.splats().empty(), c.drawn) << c.z;
  }
}

TEST(Engine3dParticleSplats, OffScreenAndTinyParticlesAreDropped) {
  // Projects to (5000 + 960) × 0.5 = 2980, far beyond the 960 px width even with its 10 px radius.
  Field off(5000, 0, 1000);
  EXPECT_TRUE(off.splats().empty());
  Field tiny(0, 0, 1000);
  tiny.layer.particleSize = 0.1; // 0.025 px
  EXPECT_TRUE(tiny.splats().empty());
  Field clear(0, 0, 1000);
  // Size and place are fine here; the near-zero alpha alone drops the particles.
  clear.layer.particleColor.a = 0.0005;
  EXPECT_TRUE(clear.splats().empty());
}

TEST(Engine3dParticleSplats, SpritesAreWhiteAndKeepTheirAspect) {
  auto source = std::make_shared<core::SceneLayer>();
  source->id = 31;
  source->size = {200, 100};
  Field f(0, 0, 1000);
  f.layer.particleSource = source;
  std::vector<double> scales;
  f.callbacks.card = [&](const core::SceneLayer&, double scale) {
    scales.push_back(scale);
    return Engine3D::Card{solidPicture(8, 4, 1, 0, 0), 0};
  };
  const auto splats = f.splats();
  ASSERT_EQ(splats.size(), 3u);
  // One card at scale 1 serves all three particles, so the callback runs only once.
  EXPECT_EQ(scales, std::vector<double>{1.0});
  // The layer's colour (0.5, 1, 0) must not tint a sprite.
  EXPECT_EQ(splats[0].r, 1);
  EXPECT_EQ(splats[0].g, 1);
  EXPECT_EQ(splats[0].b, 1);
  ASSERT_TRUE(splats[0].texture);
  EXPECT_NEAR(splats[0].ry, splats[0].rx / 2, 1e-5);
  EXPECT_EQ(f.cards.cards().count(31 | kParticleCardTag), 1u);

  // Without a picture for the sprite nothing is drawn, rather than discs.
  Field none(0, 0, 1000);
  none.layer.particleSource = source;
  EXPECT_TRUE(none.splats().empty());
}

TEST(Engine3dParticleSplats, GradientColoursAndGlow) {
  Field f(0, 0, 1000);
  // Both stops are equal, so the result does not depend on where a particle falls along the
  // gradient.
  f.layer.particleGradient = {{0, {1, 0, 0, 0.5}}, {1, {1, 0, 0, 0.5}}};
  f.layer.glowIntensity = 0.5;
  f.layer.glowSize = 30;
  const auto splats = f.splats();
  ASSERT_EQ(splats.size(), 3u);
  EXPECT_NEAR(splats[0].r, 1, 1e-6);
  EXPECT_NEAR(splats[0].g, 0, 1e-6);
  EXPECT_NEAR(splats[0].opacity, 0.5, 1e-6);
  // An intensity of 0.5 arrives as 1.5, while a layer without glow keeps 0, so the value is not
  // simply copied.
  EXPECT_NEAR(splats[0].glowIntensity, 1.5, 1e-6);
  EXPECT_EQ(splats[0].glowSize, 30);
}

TEST(Engine3dParticleSplats, DepthFadeAndSpriteExtents) {
  struct Fade {
    double z, zNear, zFar, fade, weight;
  };
  // The weight falls linearly from 1 at zNear to 1 - fade at zFar: at 500 between 100 and 900 it
  // is 1 - 0.6 × 0.5 = 0.7. Depths outside the range take the nearer end's weight, and an empty
  // range gives 1.
  const Fade fades[] = {
      {500, 100, 900, 0, 1},     {500, 500, 500, 1, 1},      {900, 100, 900, 0.6, 0.4},
      {500, 100, 900, 0.6, 0.7}, {2000, 100, 900, 0.6, 0.4}, {50, 100, 900, 0.6, 1},
  };
  for (const auto& c : fades)
    EXPECT_NEAR(depthFadeWeight(c.z, c.zNear, c.zFar, c.fade), c.weight, 1e-12) << c.z;
  // Extents are half sizes with the longer side at 0.5, so 200 × 100 gives 0.5 and 0.25. A zero
  // width falls back to a square.
  const auto wide = spriteExtents(200, 100);
  EXPECT_DOUBLE_EQ(wide.first, 0.5);
  EXPECT_DOUBLE_EQ(wide.second, 0.25);
  const auto tall = spriteExtents(100, 400);
  EXPECT_DOUBLE_EQ(tall.first, 0.125);
  EXPECT_DOUBLE_EQ(tall.second, 0.5);
  const auto none = spriteExtents(0, 10);
  EXPECT_DOUBLE_EQ(none.first, 0.5);
  EXPECT_DOUBLE_EQ(none.second, 0.5);
}

} // namespace
} // namespace tarn::render
