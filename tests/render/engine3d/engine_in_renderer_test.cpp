// The scene engine as the program installs it: every renderer made after the
// install owns one, and a composition's 3D layers on the rasterizer come out
// in the renderer's picture, lit by the composition's light.
#include "core/document/document.h"
#include "core/scene/scene_frame.h"
#include "effects/catalog/catalogue.h"
#include "export/sequence_exporter.h"
#include "gfx/surface.h"
#include "gpu/context.h"
#include "media/image.h"
#include "render/engine3d/scene_engine.h"
#include "render/frame/renderer.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <memory>

namespace tarn::render {
namespace {

gpu::Context& context() {
  static std::unique_ptr<gpu::Context> made = gpu::Context::create(nullptr);
  return *made;
}

// A 320 × 180 composition on transparent black: a red 3D solid of 160 × 100
// in the middle, facing the default camera, and optionally a point light.
struct Composition {
  core::Document doc;
  core::ObjectId comp = 0, solid = 0;
  explicit Composition(bool light) {
    comp =
        doc.createComp("Cards", 320, 180, {25, 1}, core::kTicksPerSecond, {0, 0, 0, 0}, 0, false);
    const core::ObjectId item = doc.createSolid("Red", {1, 0, 0, 1}, 160, 100);
    solid = doc.addLayer(comp, item, 0);
    doc.setLayerThreeD(comp, solid, true, 0);
    if (light) doc.addLight(comp, "Light", 2, 0);
  }
  core::SceneFrame frame() const { return core::sceneFrame(doc.project, comp, 0); }
};

View fullView() {
  View v;
  v.width = 320;
  v.height = 180;
  v.transform = {1, 0, 0, 1, 0, 0};
  v.background = false;
  v.interactive = false;
  return v;
}

// Leaves the hook as the other tests expect it: empty.
struct InstalledEngine {
  InstalledEngine() { installSceneEngine(); }
  ~InstalledEngine() { engine3DMaker().reset(); }
};

TEST(Engine3dInRenderer, OnlyRenderersMadeAfterTheInstallDrawThe3DLayers) {
  const Composition unlit(false);
  const core::SceneFrame frame = unlit.frame();
  ASSERT_EQ(frame.layers.size(), 1u);
  ASSERT_TRUE(frame.layers[0].threeD);

  Renderer without(context());
  const FrameResult none = without.render(frame, fullView());
  ASSERT_TRUE(none.image);
  EXPECT_NEAR(none.image->readPixel(160, 90).a, 0, 1e-4) << "no engine, nothing drawn";

  const InstalledEngine installed;
  Renderer with(context());
  const FrameResult drawn = with.render(frame, fullView());
  ASSERT_TRUE(drawn.image);
  // Unlit, the card keeps its own colour: red over the middle ...
  const gfx::Color4f middle = drawn.image->readPixel(160, 90);
  EXPECT_NEAR(middle.r, 1, 0.02);
  EXPECT_NEAR(middle.g, 0, 0.02);
  EXPECT_NEAR(middle.a, 1, 0.02);
  // ... inside its 160 × 100 box (80..240, 40..140) and nothing outside.
  for (const auto& [x, y] : {std::pair{70, 90}, {250, 90}, {160, 30}, {160, 150}})
    EXPECT_NEAR(drawn.image->readPixel(x, y).a, 0, 0.02) << x << ", " << y;
  for (const auto& [x, y] : {std::pair{90, 90}, {230, 90}, {160, 50}, {160, 130}})
    EXPECT_NEAR(drawn.image->readPixel(x, y).a, 1, 0.02) << x << ", " << y;
}

TEST(Engine3dInRenderer, ALightShadesTheCardUnevenly) {
  const InstalledEngine installed;
  Renderer renderer(context());
  const Composition lit(true);
  const core::SceneFrame frame = lit.frame();
  ASSERT_EQ(frame.lights.size(), 1u);
  const FrameResult drawn = renderer.render(frame, fullView());
  ASSERT_TRUE(drawn.image);
  // The light stands right of and above the middle, in front of the card:
  // the card is drawn, red above all (tone mapping lets a little into the
  // other channels), brighter on the side nearer the light.
  const gfx::Color4f left = drawn.image->readPixel(95, 120);
  const gfx::Color4f right = drawn.image->readPixel(225, 55);
  EXPECT_NEAR(left.a, 1, 0.02);
  EXPECT_NEAR(right.a, 1, 0.02);
  EXPECT_GT(right.r, 0.01);
  EXPECT_LT(right.g, 0.1 * right.r);
  EXPECT_LT(right.b, 0.1 * right.r);
  EXPECT_GT(right.r, left.r * 1.05);
  EXPECT_NEAR(drawn.image->readPixel(10, 10).a, 0, 0.02);
}

TEST(Engine3dInRenderer, ABallScatterLayerBreaksIntoBalls) {
  const InstalledEngine installed;
  Renderer renderer(context());
  effects::installCatalogue();
  Composition balls(false);
  const core::ObjectId effect = balls.doc.addEffect(balls.comp, balls.solid, "tarn.ballScatter");
  ASSERT_NE(effect, 0u);
  // Balls of half their cell, so gaps open between them.
  ASSERT_TRUE(balls.doc.setValue({balls.comp, balls.solid, effect, "ballScatter.size"},
                                 core::Value(0.5), 0));
  const core::SceneFrame frame = balls.frame();
  ASSERT_EQ(frame.layers.size(), 1u);
  ASSERT_TRUE(frame.layers[0].ballScatter);
  EXPECT_EQ(frame.layers[0].ballScatter->size, 0.5);
  const FrameResult drawn = renderer.render(frame, fullView());
  ASSERT_TRUE(drawn.image);
  // Red balls over the layer's box, with gaps between them: some pixels of
  // the box are red, others empty; nothing far outside it.
  int red = 0, empty = 0;
  for (int y = 45; y < 135; y += 2)
    for (int x = 85; x < 235; x += 2) {
      const gfx::Color4f c = drawn.image->readPixel(x, y);
      if (c.a > 0.9f && c.r > 0.5f && c.g < 0.1f) ++red;
      if (c.a < 0.05f) ++empty;
    }
  EXPECT_GT(red, 200);
  EXPECT_GT(empty, 50);
  EXPECT_NEAR(drawn.image->readPixel(10, 10).a, 0, 1e-4);
}

TEST(Engine3dInRenderer, AnExportedFrameShowsThe3DLayer) {
  const InstalledEngine installed;
  Renderer renderer(context());
  const Composition unlit(false);
  tarn::testing::TempDir dir;
  ExportSettings still;
  still.format = PngFrame;
  still.folder = (dir.path() / "out").string();
  still.stem = "Cards";
  still.stillFrame = 0;
  std::string error;
  ASSERT_TRUE(exportSequence(renderer, unlit.doc.project, unlit.comp, still, {}, &error)) << error;
  media::VideoFrame picture;
  ASSERT_TRUE(media::loadImage(exportFileName(still), picture, &error)) << error;
  ASSERT_EQ(picture.width, 320);
  ASSERT_EQ(picture.height, 180);
  const auto at = [&](int x, int y) {
    const std::uint8_t* p = picture.pixels8.data() + (std::size_t(y) * 320 + std::size_t(x)) * 4;
    return std::vector<int>(p, p + 4);
  };
  EXPECT_EQ(at(160, 90), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(at(20, 20)[3], 0);
}

} // namespace
} // namespace tarn::render
