/*
 * Checks how a layer's material settings become q3d materials: colour conversion, pictures taken
 * from other layers, mattes with their projection, and glass slots. applyLayerTexture and
 * applyMatte ask a callback for a picture, keep it in a CardStore, write its texture key into the
 * material and append to a key string that tells settings apart. The callbacks record their calls,
 * so a test that shares one store between calls can see whether a picture was drawn again or
 * reused.
 */
#include "render/engine3d/layer_materials.h"

#include "q3d/texture_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

// Alpha is 1 like the colours, so the picture is fully opaque. The width is widened to size_t
// before multiplying, which keeps the element count out of int arithmetic.
gfx::ImageRef opaqueWhite(int w, int h) {
  gfx::ImageInfo info;
  info.width = w;
  info.height = h;
  std::vector<float> px(static_cast<std::size_t>(w) * h * 4, 1.0f);
  std::vector<std::byte> bytes(px.size() * sizeof(float));
  std::memcpy(bytes.data(), px.data(), bytes.size());
  return gfx::Image::make(info, std::move(bytes));
}

TEST(Engine3dMaterials, SrgbToLinearClampsFirst) {
  // 0.5 goes through the power curve, ((0.5 + 0.055) / 1.055)^2.4 = 0.21404, while 0.04045 is the
  // last point of the linear part. Values outside 0 to 1 end at the nearer limit, and NaN has to
  // come out as 0.
  const std::pair<double, double> cases[] = {
      {0.5, 0.21404}, {1.2, 1}, {-0.1, 0}, {0.04045, 0.04045 / 12.92}, {1, 1}, {std::nan(""), 0}};
  for (const auto& [in, out] : cases)
    EXPECT_NEAR(srgbToLinearClamped(in), out, 5e-6) << in;
  const auto rgb = srgbToLinearClamped(0.5, 2, -1);
  EXPECT_NEAR(rgb.x, 0.21404, 5e-6);
  EXPECT_EQ(rgb.y, 1);
  EXPECT_EQ(rgb.z, 0);
}

TEST(Engine3dMaterials, LayerTextureScaleNeverEnlarges) {
  // The longer side is brought down to 2048: 2048 / 4000 = 0.512, and 2048 / 4096 = 0.5 when the
  // height is the longer one. An empty layer gets 1 as well, so a zero size never ends up as a
  // divisor.
  EXPECT_DOUBLE_EQ(layerTextureScale(4000, 1000), 0.512);
  EXPECT_DOUBLE_EQ(layerTextureScale(1000, 4096), 0.5);
  EXPECT_DOUBLE_EQ(layerTextureScale(100, 50), 1);
  EXPECT_DOUBLE_EQ(layerTextureScale(0, 0), 1);
}

TEST(Engine3dMaterials, LayerTexturePlacesTheCardAndKeysIt) {
  auto source = std::make_shared<core::SceneLayer>();
  source->id = 40;
  source->size = {4000, 1000};
  core::SceneMaterial sm;
  sm.source = 2;
  sm.layer = source;
  sm.layerSize = 100;
  sm.layerPosition = {25, -10};
  sm.layerRotation = 30;

  CardStore cards([] { return 1.0; });
  std::vector<double> scales;
  Engine3D::Callbacks callbacks;
  callbacks.card = [&](const core::SceneLayer& l, double scale) {
    EXPECT_EQ(l.id, 40u);
    scales.push_back(scale);
    return Engine3D::Card{opaqueWhite(8, 2), 0};
  };
  q3d::Material m;
  m.baseColor = {0.2f, 0.3f, 0.4f};
  std::string key;
  applyLayerTexture(m, sm, cards, callbacks, key);
  ASSERT_EQ(scales, std::vector<double>{0.512});
  // The id is combined with a tag, which keeps this texture card apart from a card stored under
  // the bare id 40.
  ASSERT_EQ(cards.cards().count(40 | kTextureCardTag), 1u);
  const std::string& texKey = cards.cards().at(40 | kTextureCardTag).texKey;
  EXPECT_EQ(m.baseColorTex, texKey);
  EXPECT_NE(q3d::findTexture(texKey), nullptr);
  EXPECT_EQ(m.baseColor.x, 1);
  EXPECT_EQ(m.baseColor.z, 1);
  // Position and size are divided by 100: 25 becomes 0.25, -10 becomes -0.1 and 100 becomes 1. The
  // rotation of 30 is passed on unchanged.
  EXPECT_FLOAT_EQ(m.basePosX, 0.25f);
  EXPECT_FLOAT_EQ(m.basePosY, -0.1f);
  EXPECT_FLOAT_EQ(m.baseSize, 1);
  EXPECT_FLOAT_EQ(m.baseRot, 30);
  EXPECT_TRUE(m.clampTex);
  EXPECT_TRUE(m.screen);
  EXPECT_EQ(key, texKey + "|2.000000,100.000000,30.000000,25.000000,-10.000000,");

  // Without a picture the material stays as it was, and the numbers still
  // tell the setting apart.
  CardStore empty([] { return 1.0; });
  q3d::Material plain;
  std::string plainKey;
  applyLayerTexture(plain, sm, empty, Engine3D::Callbacks{}, plainKey);
  EXPECT_TRUE(plain.baseColorTex.empty());
  EXPECT_FLOAT_EQ(plain.baseColor.x, 0.8f);
  EXPECT_FALSE(plain.screen);
  EXPECT_EQ(plainKey, "2.000000,100.000000,30.000000,25.000000,-10.000000,");

  // Another surface kind leaves both alone.
  sm.source = 1;
  std::string otherKey;
  applyLayerTexture(plain, sm, cards, callbacks, otherKey);
  EXPECT_TRUE(otherKey.empty());
  EXPECT_EQ(scales.size(), 1u);
}

TEST(Engine3dMaterials, InvertedMatteModesSampleOutside) {
  const std::pair<int, float> cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}};
  for (const auto& [mode, outside] : cases)
    EXPECT_EQ(matteOutside(mode), outside) << mode;
}

struct MatteScene {
  core::SceneFrame frame;
  core::SceneLayer layer;
  std::shared_ptr<core::SceneLayer> matte = std::make_shared<core::SceneLayer>();
  int draws = 0;
  Engine3D::Callbacks callbacks;

  MatteScene() {
    frame.width = 1920;
    frame.height = 1080;
    frame.camera.zoom = 1000;
    frame.camera.centerX = 960;
    frame.camera.centerY = 540;
    // The camera 1000 pixels in front of the composition's centre.
    frame.camera.view.m = {1, 0, 0, -960, 0, 1, 0, -540, 0, 0, 1, 1000, 0, 0, 0, 1};
    layer.id = 5;
    layer.matte = matte;
    layer.matteMode = 3;
    matte->id = 6;
    // The callback captures this, so a MatteScene must stay where it was built; a copy would go on
    // counting in the original. The picture has a hundredth of the requested size, 19 by 10 for
    // 1920 by 1080.
    callbacks.matte = [this](const core::SceneLayer& l, int w, int h) {
      EXPECT_EQ(l.id, 5u);
      ++draws;
      return opaqueWhite(w / 100, h / 100);
    };
  }
};

TEST(Engine3dMaterials, MatteCardFollowsTheMatteLayerNotTheCamera) {
  MatteScene s;
  CardStore cards([] { return 1.0; });
  q3d::Material m;
  std::string key;
  applyMatte(m, s.layer, s.frame, 1920, 1080, cards, s.callbacks, key);
  ASSERT_EQ(s.draws, 1);
  const std::string first = m.matteTex;
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, cards.cards().at(5 | kMatteCardTag).texKey);
  EXPECT_EQ(key, "matte:" + first + "|");
  EXPECT_EQ(m.matteOutside, 1);

  // Shifts the view sideways by 60 pixels and nothing else. The stored picture must still serve,
  // because the camera has no part in deciding whether it is current.
  s.frame.camera.view.m[3] = -900;
  q3d::Material moved;
  std::string movedKey;
  applyMatte(moved, s.layer, s.frame, 1920, 1080, cards, s.callbacks, movedKey);
  EXPECT_EQ(s.draws, 1);
  EXPECT_EQ(moved.matteTex, first);
  EXPECT_NE(moved.matteXf, m.matteXf); // the projection still follows the camera

  s.matte->matrix.m[2] = 30;
  q3d::Material redrawn;
  std::string redrawnKey;
  applyMatte(redrawn, s.layer, s.frame, 1920, 1080, cards, s.callbacks, redrawnKey);
  EXPECT_EQ(s.draws, 2);
  EXPECT_NE(redrawn.matteTex, first);

  applyMatte(redrawn, s.layer, s.frame, 960, 540, cards, s.callbacks, redrawnKey);
  EXPECT_EQ(s.draws, 3); // another render size

  q3d::Material none;
  std::string noneKey;
  // The store already holds a card for this layer, yet without a matte callback neither the
  // material nor the key is touched.
  applyMatte(none, s.layer, s.frame, 1920, 1080, cards, Engine3D::Callbacks{}, noneKey);
  EXPECT_TRUE(none.matteTex.empty());
  EXPECT_TRUE(noneKey.empty());
}

TEST(Engine3dMaterials, MatteProjectionLandsOnThePinholePicture) {
  MatteScene s;
  const auto xf = matteProjection(s.frame);
  // xf holds three rows of four: the first gives u, the second v and the third the divisor w.
  // Dividing by w spreads nearer points further from the centre.
  const auto at = [&](double x, double y, double z) {
    const double u = xf[0] * x + xf[1] * y + xf[2] * z + xf[3];
    const double v = xf[4] * x + xf[5] * y + xf[6] * z + xf[7];
    const double w = xf[8] * x + xf[9] * y + xf[10] * z + xf[11];
    return std::pair{u / w, v / w};
  };
  struct Case {
    double x, y, z, u, v;
  };
  // A scene unit is 100 composition pixels with y up and z towards the
  // camera; the camera sees 1000 pixels of zoom over 1000 pixels of depth.
  const Case cases[] = {
      {0, 0, 0, 0.5, 0.5},
      {1, 0, 0, (960 + 100) / 1920.0, 0.5},
      {0, 1, 0, 0.5, (540 - 100) / 1080.0},
      {0, 0, 5, 0.5, 0.5},
      {1, 0, 5, (960 + 100 * 1000 / 500.0) / 1920.0, 0.5},
  };
  // The last case worked through: z = 5 is 500 pixels towards the camera, which leaves a depth of
  // 500, so 100 pixels sideways show as 200 and u = 1160 / 1920, about 0.604.
  for (const auto& c : cases) {
    const auto [u, v] = at(c.x, c.y, c.z);
    EXPECT_NEAR(u, c.u, 1e-5) << c.x << " " << c.y << " " << c.z;
    EXPECT_NEAR(v, c.v, 1e-5) << c.x << " " << c.y << " " << c.z;
  }
}

// Glass without emission moves the material's opacity into coverage, sets opacity to 1 and
// switches fade off. With emission the opacity and fade stay as they were and coverage is full.
TEST(Engine3dMaterials, GlassSlotsAreTransparentUnlessEmitting) {
  q3d::Material m;
  m.opacity = 0.3f;
  m.fade = true;
  core::SceneMaterial sm;
  sm.glass = true;
  sm.refraction = 1.33;
  sm.aberration = 0.2;
  const auto glass = materialSlot(m, sm);
  EXPECT_EQ(glass.mode, 3);
  EXPECT_EQ(glass.transparency, 1);
  EXPECT_FLOAT_EQ(glass.custom.coverage, 0.3f);
  EXPECT_EQ(glass.custom.opacity, 1);
  EXPECT_FALSE(glass.custom.fade);
  EXPECT_FLOAT_EQ(glass.custom.ior, 1.33f);
  EXPECT_FLOAT_EQ(glass.custom.dispersion, 0.2f);

  sm.emission = true;
  const auto emitting = materialSlot(m, sm);
  EXPECT_EQ(emitting.transparency, 0);
  EXPECT_FLOAT_EQ(emitting.custom.opacity, 0.3f);
  EXPECT_FLOAT_EQ(emitting.custom.coverage, 1);
  EXPECT_TRUE(emitting.custom.fade);

  // An opacity above 1 is cut to 1 when it becomes coverage.
  m.opacity = 1.7f;
  sm.emission = false;
  EXPECT_EQ(materialSlot(m, sm).custom.coverage, 1);
}

} // namespace
} // namespace tarn::render
