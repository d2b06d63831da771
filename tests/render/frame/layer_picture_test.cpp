#include "core/base/isa.h"
#include "core/model/layer_size.h"
#include "effects/catalog/catalogue.h"
#include "effects/effect.h"
#include "effects/registry.h"
#include "effects/style_factories.h"
#include "gfx/colour.h"
#include "gfx/surface.h"
#include "render/frame/frame_fixtures.h"
#include "render/frame/layer_sources.h"
#include "render/frame/renderer.h"
#include "text/font_library.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarn::render {
namespace {

using namespace fixtures;
using core::SceneKind;
using core::SceneLayer;

// Passes the picture through and remembers what it was given.
class RecordingEffect : public effects::Effect {
public:
  struct Seen {
    int width = 0, height = 0;
    double scale = 0;
    std::vector<std::string> keys;
    core::SceneEffect effect;
    wgpu::Texture rest;
  };
  RecordingEffect(int padding, bool rest, bool backdrop, std::vector<Seen>* log)
      : padding_(padding), rest_(rest), backdrop_(backdrop), log_(log) {}
  int padding(const core::SceneEffect&, double) override { return padding_; }
  void encode(wgpu::CommandEncoder&, const core::SceneEffect& effect, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const effects::LayerTextures& layers) override {
    Seen seen{source.width(), source.height(), scale, {}, effect, {}};
    for (const auto& [key, texture] : layers)
      seen.keys.push_back(key);
    if (const auto it = layers.find("@rest"); it != layers.end()) seen.rest = it->second;
    log_->push_back(seen);
    for (int y = 0; y < source.height(); ++y)
      std::memcpy(destination.row<float>(y), source.row<float>(y),
                  std::size_t(source.width()) * 16);
  }
  bool wantsRest() override { return rest_; }
  bool wantsBackdrop() override { return backdrop_; }

private:
  int padding_;
  bool rest_, backdrop_;
  std::vector<Seen>* log_;
};

class LayerPictureTest : public ::testing::Test {
protected:
  void SetUp() override {
    effects::installCatalogue();
    FontLibrary::install();
    renderer = std::make_unique<Renderer>(sharedContext());
  }
  // Registers a recording effect under an id; layer styles need a catalogue id.
  void add(const std::string& id, int padding, bool rest = false, bool backdrop = false) {
    renderer->registry().addBuiltin(id, [=, this] {
      return std::make_unique<RecordingEffect>(padding, rest, backdrop, &seen);
    });
  }
  static void withEffect(SceneLayer& layer, const std::string& id) {
    core::SceneEffect e;
    e.match = id;
    layer.effects.push_back(e);
  }
  std::unique_ptr<Renderer> renderer;
  std::vector<RecordingEffect::Seen> seen;
};

SceneLayer textLayer(const std::string& text, bool animated) {
  SceneLayer l = layerOf(SceneKind::Text, 200, 60);
  l.text.text = text;
  l.text.size = 40;
  l.text.ascent = 40;
  if (animated) {
    auto units = std::make_shared<core::qta::TextUnits>();
    for (std::size_t i = 0; i < text.size(); ++i)
      units->units.push_back({i, text[i] == ' ', text[i] == ' ' ? -1 : 0, 0});
    l.text.textUnits = units;
    l.text.unitStates.assign(text.size(), core::qta::UnitState{});
  }
  return l;
}

TEST_F(LayerPictureTest, RasterScaleFollowsTheLayerKindAndItsOnScreenSize) {
  add("test.pad2000", 2000);
  SceneLayer text = textLayer("Tarn", false);
  SceneLayer shape = layerOf(SceneKind::Path, 100, 100);
  SceneLayer longShape = layerOf(SceneKind::Path, 1998, 10); // 1998 + 2 × overhang 1 = 2000
  SceneLayer footage = layerOf(SceneKind::Footage, 100, 100);
  footage.footagePath = "clip.mov";
  footage.video = true;
  SceneLayer svg = layerOf(SceneKind::Footage, 100, 100);
  svg.footagePath = "logo.svg";
  SceneLayer padded = layerOf(SceneKind::Solid, 100, 100);
  withEffect(padded, "test.pad2000");
  SceneLayer paddedFootage = footage;
  withEffect(paddedFootage, "test.pad2000");
  struct Case {
    const char* name;
    const SceneLayer* layer;
    double zoom, viewScale, want;
  } cases[] = {
      {"text under a 4× zoom", &text, 4, 1, 4},
      {"shape on screen at 20 stops at 8", &shape, 20, 1, 8},
      {"shape 2000 units across: 8192 / 2000", &longShape, 20, 1, 4.096},
      {"footage in a half-resolution view", &footage, 3, 0.5, 0.5},
      {"SVG footage follows its on-screen size", &svg, 3, 0.5, 3},
      {"a padded solid stays at its on-screen scale", &padded, 1, 1, 1},
      {"a padded footage layer drops to its on-screen scale", &paddedFootage, 0.25, 1, 0.25},
      {"tiny layers render at 1/16 at least", &shape, 0.001, 1, 1.0 / 16},
  };
  for (const Case& c : cases) {
    View v = viewFor(1920, 1080, c.zoom);
    v.scale = c.viewScale;
    EXPECT_NEAR(renderer->pictureScale(*c.layer, v).scale, c.want, 1e-9) << c.name;
  }
}

TEST_F(LayerPictureTest, WorkTexturesArePaddedInBuckets) {
  add("test.pad130", 130);
  add("test.pad0", 0);
  struct Case {
    const char* id;
    int side;
  } cases[] = {{"test.pad130", 2 * 160 + 10}, {"test.pad0", 10}};
  for (const Case& c : cases) {
    SceneLayer solid = solidLayer(0, 0, 10, 10, {1, 1, 1, 1});
    withEffect(solid, c.id);
    seen.clear();
    renderer->render(frameWith(20, 20, {solid}), viewFor(20, 20));
    ASSERT_EQ(seen.size(), 1u) << c.id;
    EXPECT_EQ(seen[0].width, c.side) << c.id;
    EXPECT_EQ(seen[0].height, c.side) << c.id;
  }
}

TEST_F(LayerPictureTest, EffectsRunInOrderAndTheResultLandsUnderTheLayerMatrix) {
  add("test.a", 20);
  SceneLayer solid = solidLayer(4, 6, 10, 10, {1, 1, 1, 1});
  withEffect(solid, "test.unknown");
  withEffect(solid, "test.a");
  withEffect(solid, "test.a");
  const gfx::ImageRef image = renderer->render(frameWith(20, 20, {solid}), viewFor(20, 20)).image;
  EXPECT_EQ(seen.size(), 2u); // the unknown id is skipped
  expectRgba(image->readPixel(4, 6), {1, 1, 1, 1}, 1e-4f, "inside");
  expectRgba(image->readPixel(13, 15), {1, 1, 1, 1}, 1e-4f, "inside");
  expectRgba(image->readPixel(3, 6), {0, 0, 0, 0}, 1e-4f, "left of the box");
  expectRgba(image->readPixel(14, 15), {0, 0, 0, 0}, 1e-4f, "right of the box");
}

// Marks the frame it ran in as one not to keep.
class UncacheableEffect : public RecordingEffect {
public:
  using RecordingEffect::RecordingEffect;
  bool uncacheable() override { return true; }
};

TEST_F(LayerPictureTest, AnUncacheableEffectMakesTheFrameUncacheable) {
  renderer->registry().addBuiltin("test.volatile", [this] {
    return std::make_unique<UncacheableEffect>(0, false, false, &seen);
  });
  SceneLayer plain = solidLayer(0, 0, 4, 4, {1, 1, 1, 1});
  EXPECT_TRUE(renderer->render(frameWith(8, 8, {plain}), viewFor(8, 8)).cacheable);
  withEffect(plain, "test.volatile");
  EXPECT_FALSE(renderer->render(frameWith(8, 8, {plain}), viewFor(8, 8)).cacheable);
  EXPECT_EQ(seen.size(), 1u);
}

// Static text lays its buffer over its measured box and reach only. An
// identity copy keeps the layer's buffer over the whole frame: both must give
// the same picture, in every alignment, with ink past the advance widths,
// turned, at half opacity in Multiply.
TEST_F(LayerPictureTest, StaticTextDrawsTheSameInItsBoundedBuffer) {
  core::Mat3 shifted, turned;
  shifted.m = {1, 0, 30.5, 0, 1, 40, 0, 0, 1};
  turned.m = {0.94, -0.34, 40, 0.34, 0.94, 30, 0, 0, 1};
  for (int align : {0, 1, 2}) {
    for (const core::Mat3& placed : {shifted, turned}) {
      SceneLayer text = layerOf(SceneKind::Text, 0, 0);
      text.text.text = "fjord Wy\nTarn Orrery";
      text.text.size = 48;
      text.text.align = align;
      text.text.color = {0.2, 0.1, 0.05, 1};
      const core::TextMetrics metrics = core::measureText(text.text);
      text.text.ascent = metrics.ascent;
      text.size = {metrics.width, core::textBlockHeight(metrics)};
      text.matrix = text.flatMatrix = placed;
      text.opacity = 0.5;
      text.blendMode = 2;
      SceneLayer copied = text;
      copied.instances = {core::SceneInstance{}};
      const core::SceneFrame ground =
          frameWith(420, 260, {solidLayer(0, 0, 420, 260, {0.6, 0.7, 0.8, 1})});
      core::SceneFrame bounded = ground, whole = ground;
      bounded.layers.push_back(text);
      whole.layers.push_back(copied);
      const gfx::ImageRef a = renderer->render(bounded, viewFor(420, 260)).image;
      const gfx::ImageRef b = renderer->render(whole, viewFor(420, 260)).image;
      ASSERT_TRUE(a && b);
      int differing = 0, inked = 0;
      for (int y = 0; y < 260; ++y)
        for (int x = 0; x < 420; ++x) {
          const gfx::Color4f p = a->readPixel(x, y), q = b->readPixel(x, y);
          differing += std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b),
                                 std::abs(p.a - q.a)}) > 1e-5f;
          inked += std::abs(p.r - gfx::srgbDecodeExact(0.6f)) > 1e-3f;
        }
      EXPECT_EQ(differing, 0) << "align " << align;
      EXPECT_GT(inked, 1000) << "align " << align;
    }
  }
}

TEST_F(LayerPictureTest, RestPictureOnlyForAnimatedTextWithoutCopies) {
  add("test.rest", 8, true);
  struct Case {
    const char* name;
    bool animated, copies, want;
  } cases[] = {{"animated", true, false, true},
               {"not animated", false, false, false},
               {"animated with copies", true, true, false}};
  for (const Case& c : cases) {
    SceneLayer text = textLayer("Tarn", c.animated);
    if (c.copies) text.instances.push_back(core::SceneInstance{});
    withEffect(text, "test.rest");
    seen.clear();
    renderer->render(frameWith(200, 80, {text}), viewFor(200, 80));
    ASSERT_EQ(seen.size(), 1u) << c.name;
    const bool has = std::count(seen[0].keys.begin(), seen[0].keys.end(), "@rest") == 1;
    EXPECT_EQ(has, c.want) << c.name;
  }
}

TEST_F(LayerPictureTest, RestPictureHoldsWhereEachLetterRestsInTheBox) {
  add("test.rest", 8, true);
  SceneLayer text = textLayer("I", true);
  text.text.font = "Open Sans";
  text.text.unitStates[0].x = 50; // the letter moved right
  withEffect(text, "test.rest");
  renderer->render(frameWith(200, 80, {text}), viewFor(200, 80));
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].rest);
  const auto shaped = fontsOf(services::currentServices()).shaped(text.text);
  const auto& glyph = shaped->glyphs[0];
  const gfx::Rect ink = glyph.outline.bounds();
  const float cx = glyph.x + (ink.left + ink.right) / 2, cy = 40 + (ink.top + ink.bottom) / 2;
  // Texels are layer units plus the padding: overhang 0.25 × 40 plus 8 rounds to 32.
  const int p = 32;
  const float* texel = seen[0].rest.row<float>(p + int(cy)) + 4 * (p + int(cx + 50));
  EXPECT_NEAR(texel[0], (int(cx) + 0.5f) / 200, 0.01f);
  EXPECT_NEAR(texel[1], (int(cy) + 0.5f) / 60, 0.01f);
  EXPECT_NEAR(texel[2], 0, 1e-6f);
  EXPECT_NEAR(texel[3], 1, 1e-4f);
  // Where the letter rested before it moved, nothing is drawn.
  EXPECT_EQ(seen[0].rest.row<float>(p + int(cy))[4 * (p + int(cx)) + 3], 0);
}

TEST_F(LayerPictureTest, BackdropOnlyWhereTheCanvasHasASurface) {
  // A layer style by its catalogue row, asking for the backdrop.
  add("tarn.liquidGlass", 4, false, true);
  SceneLayer solid = solidLayer(2, 2, 8, 8, {1, 0, 0, 1});
  withEffect(solid, "tarn.liquidGlass");
  renderer->render(frameWith(16, 16, {solidLayer(0, 0, 16, 16, {0, 0, 1, 1}), solid}),
                   viewFor(16, 16));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::count(seen[0].keys.begin(), seen[0].keys.end(), "@backdrop"), 1);
  // The 16 × 16 view in texels of a picture padded by 16 whose box starts at (2, 2).
  EXPECT_EQ(seen[0].effect.backdropRect, (std::array<double, 4>{14, 14, 29, 29}));
  EXPECT_TRUE(seen[0].effect.hasFrame);
  EXPECT_DOUBLE_EQ(seen[0].effect.layerRect[2], 8);

  seen.clear();
  gfx::SurfaceRef loose = gfx::Surface::make(16, 16);
  renderer->drawLayerPicture(loose->canvas(), solid, gfx::Paint{}, viewFor(16, 16));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].keys.empty());
  EXPECT_EQ(seen[0].effect.backdropRect, (std::array<double, 4>{0, 0, -1, -1}));
}

TEST_F(LayerPictureTest, HugeReachUnderATinyScaleDrawsWithoutTheEffectAndLogsOnce) {
  add("test.huge", 1000000);
  std::vector<std::string> lines;
  {
    tarn::testing::LogCapture capture;
    SceneLayer solid = solidLayer(2, 2, 8, 8, {1, 1, 1, 1});
    withEffect(solid, "test.huge");
    for (int i = 0; i < 2; ++i) {
      const gfx::ImageRef image =
          renderer->render(frameWith(16, 16, {solid}), viewFor(16, 16)).image;
      expectRgba(image->readPixel(5, 5), {1, 1, 1, 1}, 1e-4f, "drawn without the effect");
    }
    lines = capture.lines();
  }
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("test.huge"), std::string::npos);
}

TEST_F(LayerPictureTest, OnlyTheLastEffectOfALayerDrawnOntoTheFrameIsToldWhatReachesIt) {
  // A 100 × 60 solid half off the left edge of a 200 × 100 frame, padded
  // by its effects beyond the frame's top and bottom: the texels that land
  // on the frame are those from the padding plus 50 across and from 20
  // above the layer to 20 below it down; a layer read as a matte is read
  // whole.
  add("test.pad20", 20);
  SceneLayer half = solidLayer(-50, 20, 100, 60, {1, 1, 1, 1});
  withEffect(half, "test.pad20");
  withEffect(half, "test.pad20");
  seen.clear();
  renderer->render(frameWith(200, 100, {half}), viewFor(200, 100));
  ASSERT_EQ(seen.size(), 2u);
  const int p = (seen[1].width - 100) / 2;
  ASSERT_GT(p, 20);
  EXPECT_EQ(seen[0].effect.neededRect, (std::array<int, 4>{0, 0, INT_MAX, INT_MAX}));
  const std::array<int, 4> r = seen[1].effect.neededRect;
  // Each edge holds what lands on the frame, and leaves out what lies 16
  // texels or more beyond it.
  EXPECT_LE(r[0], p + 50);
  EXPECT_GT(r[0], p + 50 - 16);
  EXPECT_LE(r[1], p - 20);
  EXPECT_GT(r[1], p - 20 - 16);
  EXPECT_EQ(r[2], seen[1].width);
  EXPECT_GE(r[3], p + 80);
  EXPECT_LT(r[3], p + 80 + 16);

  SceneLayer cut = solidLayer(0, 0, 200, 100, {1, 0, 0, 1});
  auto matte = std::make_shared<SceneLayer>(half);
  cut.matte = matte;
  seen.clear();
  renderer->render(frameWith(200, 100, {cut}), viewFor(200, 100));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].effect.neededRect, (std::array<int, 4>{0, 0, INT_MAX, INT_MAX}))
      << "a matte is read as a whole";
}

TEST_F(LayerPictureTest, GlowsCroppedToTheFrameDrawTheSameBitsAsWholeOnes) {
  // Glowing layers partly off the frame: a solid over the left edge, an
  // ellipse turned over the bottom-right corner, and one whose Glow a Blur
  // follows, which reads the Glow's output beyond the frame. At 1:1, under
  // a zoom that draws the pictures through reduced copies, and zoomed in.
  SceneLayer left = solidLayer(-70, 40, 160, 90, {0.9, 0.7, 0.3, 1});
  withEffect(left, "tarn.glow");
  SceneLayer turned = layerOf(SceneKind::Ellipse, 140, 80);
  turned.paint.fillColor = {0.3, 0.6, 1, 1};
  const double a = 0.5, c = std::cos(a), s = std::sin(a);
  turned.matrix.m = {c, -s, 250, s, c, 150, 0, 0, 1};
  turned.flatMatrix = turned.matrix;
  withEffect(turned, "tarn.glow");
  SceneLayer followed = solidLayer(150, -30, 80, 60, {1, 1, 1, 1});
  withEffect(followed, "tarn.glow");
  core::SceneEffect blur;
  blur.match = "tarn.gaussianBlur";
  blur.params = {{"amount", 30.0}};
  followed.effects.push_back(blur);
  const core::SceneFrame frame = frameWith(320, 180, {left, turned, followed});
  // FNV-1a 64 of the frames' bytes as the Glow drew them when it still
  // worked its whole texture, whatever the renderer read of it (the same on
  // the AVX2 and AVX-512 forms). The cropped Glow must draw them bit for bit.
  const struct {
    double zoom;
    std::uint64_t whole;
  } cases[] = {{1.0, 0x3b607df954ad8938}, {0.3, 0x59467829c9f09e47}, {1.7, 0x358fb79dba17de5b}};
  for (const core::Isa form : core::availableIsas()) {
    if (form == core::Isa::Portable) continue; // its shared passes round on their own
    core::IsaForTesting use(form);
    for (const auto& c : cases) {
      const View view = viewFor(int(320 * c.zoom), int(180 * c.zoom), c.zoom);
      const gfx::ImageRef cropped = renderer->render(frame, view).image;
      ASSERT_TRUE(cropped);
      std::uint64_t digest = 1469598103934665603ull;
      for (const auto byte : cropped->pixels().bytes) {
        digest ^= std::uint8_t(byte);
        digest *= 1099511628211ull;
      }
      EXPECT_EQ(digest, c.whole) << core::isaName(form) << ", zoom " << c.zoom << ", digest 0x"
                                 << std::hex << digest;
    }
  }
}

TEST_F(LayerPictureTest, GlowingLayersDrawTheSameBitsWhateverTheBuffersHeldBefore) {
  // A glowing layer's picture is cleared only where the last picture in its
  // storage was drawn: after frames whose blurred layers wrote their pictures
  // whole (a chain of two writes into the first picture too), and after
  // itself, the glows draw what a fresh renderer draws. A solid over the
  // left edge, a stroked ellipse and a line of text, each with a Glow.
  SceneLayer wide = solidLayer(-40, -30, 400, 240, {0.8, 0.3, 0.9, 1});
  core::SceneEffect blur;
  blur.match = "tarn.gaussianBlur";
  blur.params = {{"amount", 12.0}};
  wide.effects = {blur, blur};
  SceneLayer tall = layerOf(SceneKind::Ellipse, 150, 260);
  tall.paint.fillColor = {0.2, 0.9, 0.4, 1};
  tall.effects = {blur};
  const core::SceneFrame junk = frameWith(320, 180, {wide, tall});

  SceneLayer left = solidLayer(-70, 40, 160, 90, {0.9, 0.7, 0.3, 1});
  withEffect(left, "tarn.glow");
  SceneLayer ring = layerOf(SceneKind::Ellipse, 140, 80);
  ring.matrix.m[2] = 150;
  ring.matrix.m[5] = 60;
  ring.flatMatrix = ring.matrix;
  ring.paint.fill = false;
  ring.paint.stroke = true;
  ring.paint.strokeWidth = 6;
  ring.paint.strokeColor = {1, 0.8, 0.3, 1};
  withEffect(ring, "tarn.glow");
  SceneLayer title = textLayer("GLOW", false);
  withEffect(title, "tarn.glow");
  const core::SceneFrame frame = frameWith(320, 180, {left, ring, title});
  const View view = viewFor(320, 180, 1);

  Renderer fresh(sharedContext());
  const gfx::ImageRef expected = fresh.render(frame, view).image;
  ASSERT_TRUE(expected);
  for (int round = 0; round < 2; ++round) {
    renderer->render(junk, view);
    for (int again = 0; again < 2; ++again) {
      const gfx::ImageRef drawn = renderer->render(frame, view).image;
      ASSERT_TRUE(drawn);
      EXPECT_TRUE(drawn->pixels().bytes == expected->pixels().bytes)
          << "round " << round << ", again " << again;
    }
  }
}

TEST(LayerPicture, OverhangOfShapesTextAndCopies) {
  SceneLayer rect = layerOf(SceneKind::Rectangle, 10, 10);
  rect.paint.stroke = true;
  rect.paint.strokeWidth = 4;
  rect.paint.softEdge = 2;
  EXPECT_DOUBLE_EQ(contentOverhang(rect), 1 + 3 + 0.75 * 4);
  SceneLayer shape = rect;
  shape.kind = int(SceneKind::Path);
  EXPECT_DOUBLE_EQ(contentOverhang(shape), 1 + 3 + 2 * 4);
  shape.paint.stroke = false;
  EXPECT_DOUBLE_EQ(contentOverhang(shape), 4);
  SceneLayer solid = layerOf(SceneKind::Solid, 10, 10);
  EXPECT_DOUBLE_EQ(contentOverhang(solid), 0);
  core::SceneInstance copy;
  copy.matrix = translation(15, -3);
  solid.instances = {copy};
  EXPECT_DOUBLE_EQ(layerOverhang(solid), 15);
}

} // namespace
} // namespace tarn::render
