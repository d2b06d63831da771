/*
 * Checks the objects built for flat picture cards and primitives, and the key strings that
 * describe them. A builder takes a layer and a shared ObjectContext, gets its picture or mesh
 * through the caches in that context, then fills in the object and its key. Calling it again with
 * the same context shows what is reused: the recorded card scales reveal new pictures, and equal
 * mesh pointers reveal a shared mesh.
 */
#include "render/engine3d/layer_objects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

// The same value goes into all four channels, so a sets the alpha and the colours alike.
gfx::ImageRef solid(int w, int h, float a) {
  gfx::ImageInfo info;
  info.width = w;
  info.height = h;
  std::vector<float> px(std::size_t(w) * h * 4, a);
  std::vector<std::byte> bytes(px.size() * sizeof(float));
  std::memcpy(bytes.data(), px.data(), bytes.size());
  return gfx::Image::make(info, std::move(bytes));
}

struct Builders {
  CardStore cards{[] { return 1.0; }};
  MeshCache meshes;
  Engine3D::Callbacks callbacks;
  core::SceneFrame frame;
  std::vector<double> cardScales;
  float cardAlpha = 1;
  Builders() {
    frame.width = 1920;
    frame.height = 1080;
    // Adds one scale for each picture drawn, so the length of cardScales counts the draws.
    // cardAlpha is read at the time of the call and can still be set after construction. The 5
    // returned with the picture is its margin, which widens a 100 by 50 card to run from -5 to 105
    // and from -5 to 55.
    callbacks.card = [this](const core::SceneLayer& l, double scale) {
      cardScales.push_back(scale);
      return Engine3D::Card{solid(int(l.size.x * scale), int(l.size.y * scale), cardAlpha), 5};
    };
  }
  ObjectContext context(int renderWidth = 1920, int renderHeight = 1080) {
    return ObjectContext{cards, meshes, callbacks, frame, renderWidth, renderHeight, true};
  }
};

core::SceneLayer flatLayer() {
  core::SceneLayer layer;
  layer.id = 21;
  layer.kind = 2;
  layer.size = {100, 50};
  layer.world.m[3] = 1060; // 100 px right of the composition's centre
  layer.world.m[7] = 540;
  return layer;
}

TEST(Engine3dObjects, KeysOfMaterialsAndGlass) {
  core::SceneMaterial sm;
  EXPECT_EQ(glassKey(sm), "-");
  sm.glass = true;
  sm.refraction = 1.33;
  sm.aberration = 0.5;
  EXPECT_EQ(glassKey(sm), "G1.330000,0.500000");

  core::SceneMaterial plain;
  plain.preset = "Gold";
  plain.presetTiling = 2;
  std::string key;
  appendMaterialKey(key, plain);
  EXPECT_EQ(key, "Gold|2.000000|1.000000|");
  plain.emission = true;
  std::string emitting;
  appendMaterialKey(emitting, plain);
  // rfind with position 0 tests for a prefix: emission extends the key and leaves what stood
  // before it unchanged.
  EXPECT_EQ(emitting.rfind(key + "E", 0), 0u) << emitting;
  EXPECT_EQ(emitting.back(), '|');
}

TEST(Engine3dObjects, CardsAreQuadsWithTheLayerPicture) {
  Builders b;
  auto ctx = b.context(960, 540);
  const core::SceneLayer layer = flatLayer();
  q3d::Object object;
  std::string key;
  ASSERT_TRUE(buildCardObject(layer, ctx, object, key));
  // Half the composition's width on screen: a unit is drawn at half a pixel.
  EXPECT_EQ(b.cardScales, std::vector<double>{0.5});
  EXPECT_EQ(object.type, 3);
  EXPECT_TRUE(object.useMatrix);
  ASSERT_TRUE(object.mesh);
  EXPECT_FLOAT_EQ(object.mesh->boundsMin.x, -5); // grown by the picture's margin
  EXPECT_FLOAT_EQ(object.mesh->boundsMax.y, 55);
  // The layer's place in scene units: 100 px right is one unit.
  EXPECT_FLOAT_EQ(object.matrix(0, 3), 1);
  EXPECT_FLOAT_EQ(object.matrix(1, 3), 0);
  // One layer pixel is 0.01 scene units. The y scale is negative because layers count y downwards
  // and the scene upwards.
  EXPECT_FLOAT_EQ(object.matrix(0, 0), 0.01f);
  EXPECT_FLOAT_EQ(object.matrix(1, 1), -0.01f);
  ASSERT_EQ(object.slots.size(), 1u);
  const q3d::Material& m = object.slots[0].custom;
  EXPECT_EQ(m.name, "Card");
  EXPECT_EQ(m.baseColorTex, b.cards.cards().at(21).texKey);
  EXPECT_TRUE(m.doubleSided);
  EXPECT_EQ(m.alphaMode, 0);
  EXPECT_EQ(key.rfind(m.baseColorTex + "|", 0), 0u);

  // The same layer again: the same key, no new picture.
  q3d::Object again;
  std::string againKey;
  ASSERT_TRUE(buildCardObject(layer, ctx, again, againKey));
  EXPECT_EQ(againKey, key);
  EXPECT_EQ(b.cardScales.size(), 1u);
  EXPECT_EQ(again.mesh, object.mesh);
}

// Any one of three causes is enough for blending: alpha in the picture itself, a layer opacity
// below 1, or a matte. Each case sets a single cause, so none can hide behind another.
TEST(Engine3dObjects, CardsBlendWhenTransparentFadedOrMatted) {
  struct Case {
    const char* name;
    float pictureAlpha;
    double opacity;
    bool matte;
    int alphaMode;
  };
  const Case cases[] = {
      {"opaque", 1, 1, false, 0},
      {"picture with alpha", 0.5f, 1, false, 2},
      {"faded", 1, 0.5, false, 2},
      {"matted", 1, 1, true, 2},
  };
  for (const auto& c : cases) {
    Builders b;
    b.cardAlpha = c.pictureAlpha;
    b.callbacks.matte = [](const core::SceneLayer&, int, int) { return solid(4, 4, 1); };
    auto ctx = b.context();
    core::SceneLayer layer = flatLayer();
    layer.opacity = c.opacity;
    if (c.matte) layer.matte = std::make_shared<core::SceneLayer>();
    q3d::Object object;
    std::string key;
    ASSERT_TRUE(buildCardObject(layer, ctx, object, key)) << c.name;
    EXPECT_EQ(object.slots[0].custom.alphaMode, c.alphaMode) << c.name;
    EXPECT_EQ(!object.slots[0].custom.matteTex.empty(), c.matte) << c.name;
  }
  Builders none;
  // Without a card callback there is no picture to show: the builder returns false and leaves the
  // object without a mesh.
  none.callbacks.card = nullptr;
  auto ctx = none.context();
  q3d::Object object;
  std::string key;
  EXPECT_FALSE(buildCardObject(flatLayer(), ctx, object, key));
  EXPECT_FALSE(object.mesh);
}

TEST(Engine3dObjects, EqualPrimitivesShareOneMesh) {
  Builders b;
  auto ctx = b.context();
  core::SceneLayer cube = flatLayer();
  cube.kind = 10;
  cube.geometryShape = 0;
  cube.material.color = {0.5, 1, 0, 0.5};
  // The twin differs by its id alone. It shares the cube's mesh, so two meshes are stored for
  // three layers, but it has a key of its own.
  core::SceneLayer twin = cube;
  twin.id = 22;
  core::SceneLayer finer = cube;
  finer.segments = 12;
  finer.geometryShape = 1;
  q3d::Object a, c, d;
  std::string ka, kc, kd;
  ASSERT_TRUE(buildPrimitiveObject(cube, ctx, a, ka));
  ASSERT_TRUE(buildPrimitiveObject(twin, ctx, c, kc));
  ASSERT_TRUE(buildPrimitiveObject(finer, ctx, d, kd));
  EXPECT_EQ(a.mesh, c.mesh);
  EXPECT_NE(a.mesh, d.mesh);
  EXPECT_EQ(b.meshes.size(), 2u);
  EXPECT_NE(ka, kc); // each layer keys its own object
  const q3d::Material& m = a.slots[0].custom;
  EXPECT_EQ(m.name, "Shape");
  // The colour 0.5 becomes linear 0.21404, while its alpha of 0.5 is taken over unconverted as
  // opacity and turns blending on.
  EXPECT_NEAR(m.baseColor.x, 0.21404, 1e-4);
  EXPECT_FLOAT_EQ(m.opacity, 0.5f);
  EXPECT_EQ(m.alphaMode, 2);
  EXPECT_FLOAT_EQ(a.matrix(0, 3), 1);

  core::SceneLayer unknown = cube;
  // A shape number that no mesh can be built for makes the builder return false, with the mesh
  // left unset.
  unknown.geometryShape = 99;
  q3d::Object none;
  std::string noneKey;
  EXPECT_FALSE(buildPrimitiveObject(unknown, ctx, none, noneKey));
  EXPECT_FALSE(none.mesh);
}

} // namespace
} // namespace tarn::render
