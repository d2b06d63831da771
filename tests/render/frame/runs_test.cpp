/*
 * Checks how the renderer hands a run of 3D layers to the 3D engine and what it makes of the
 * answer. A fake engine installed in a real renderer notes the sizes it is given, asks the
 * callbacks while its call is still running, and returns whatever picture the test has set. The
 * tests build a scene frame, render it through a view, then read the recorded calls or the
 * finished image. The size arithmetic is checked directly, without an engine.
 */
#include "gfx/surface.h"
#include "render/frame/frame_fixtures.h"
#include "render/frame/renderer.h"
#include "render/frame/text_layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace tarn::render {
namespace {

using namespace fixtures;
using core::SceneFrame;
using core::SceneKind;
using core::SceneLayer;

// What the fake engine saw during its one render call; the callbacks are
// asked there, since they are valid only then.
struct EngineCall {
  std::size_t runSize = 0;
  int renderWidth = 0, renderHeight = 0, outputWidth = 0, outputHeight = 0;
  bool interactive = false;
  bool hasBackdropKey = false, hasBackdropTexture = false;
  // Stays 0 when the renderer set no key callback, so read it together with hasBackdropKey.
  std::uint64_t backdropKey = 0;
  wgpu::Texture backdrop;
  std::vector<Engine3D::Glyph> glyphs;
  gfx::ImageRef matte;
  Engine3D::Card card;
};

class FakeEngine : public Engine3D {
public:
  // The list of calls belongs to the fixture, so a test can read it after the engine itself has
  // been moved into the renderer.
  explicit FakeEngine(std::vector<EngineCall>& calls) : calls_(calls) {}
  gfx::ImageRef render(const std::vector<const SceneLayer*>& run, const SceneFrame&, int rw, int rh,
                       bool interactive, const Callbacks& cb, int ow, int oh) override {
    EngineCall call;
    call.runSize = run.size();
    call.renderWidth = rw;
    call.renderHeight = rh;
    call.outputWidth = ow;
    call.outputHeight = oh;
    call.interactive = interactive;
    call.hasBackdropKey = bool(cb.backdropKey);
    call.hasBackdropTexture = bool(cb.backdropTexture);
    // The backdrop callbacks may be unset and are tested before use. Those for glyphs, matte and
    // card are called unconditionally, so the renderer has to set them even for a plain solid
    // layer.
    if (cb.backdropKey) call.backdropKey = cb.backdropKey();
    if (cb.backdropTexture) call.backdrop = cb.backdropTexture();
    call.glyphs = cb.glyphs(*run.front());
    // Asked for at the output size, so the matte tests below read it in output pixels. Only the
    // first layer of the run is queried.
    call.matte = cb.matte(*run.front(), ow, oh);
    call.card = cb.card(*run.front(), 1.0);
    calls_.push_back(std::move(call));
    return picture;
  }
  bool stillRefining() const override { return refining; }
  void dropUnused(double, double) override {}

  // Empty unless a test sets it, in which case the renderer gets a null image back from the
  // engine.
  gfx::ImageRef picture;
  bool refining = false;

private:
  std::vector<EngineCall>& calls_;
};

// Works on its own copy, so a layer passed by name stays flat for the caller.
SceneLayer threeD(SceneLayer layer) {
  layer.threeD = true;
  return layer;
}

struct Fixture {
  Renderer renderer{sharedContext()};
  std::vector<EngineCall> calls;
  // Not owning: the renderer holds the engine, and this pointer lets a test set its picture or
  // refining flag afterwards.
  FakeEngine* engine = nullptr;
  Fixture() {
    auto made = std::make_unique<FakeEngine>(calls);
    // Taken before the move, which leaves the unique_ptr null.
    engine = made.get();
    renderer.setEngine3D(std::move(made));
  }
};

TEST(RunsTest, RenderAndOutputSizes) {
  struct Case {
    int w, h;
    double viewScale, jobScale;
    bool quick;
    int ow, oh, rw, rh;
  } cases[] = {
      {1920, 1080, 0.25, 1, false, 480, 270, 1920, 1080},
      {1920, 1080, 0.25, 1, true, 480, 270, 480, 270},
      {8000, 2000, 1, 1, false, 4096, 1024, 4096, 1024},
      // The lower bound 0.02 wins over a tiny view scale.
      {1000, 500, 0.001, 0.001, false, 20, 10, 20, 10},
      // Over 204,800 pixels the cap falls below 0.02 and must still win.
      {300000, 10, 1, 1, false, 4096, 1, 4096, 1},
  };
  // The output follows the view scale, and the render size follows the job scale unless the
  // preview is quick: 1920 wide at 0.25 gives 480 out but 1920 rendered. The longer side is capped
  // at 4096, so 8000x2000 is scaled by 0.512 to 4096x1024. For 300000x10 the factor is about
  // 0.0137, which would leave the height at 0.14, yet it stays at least 1.
  for (const Case& c : cases) {
    SceneFrame f;
    f.width = c.w;
    f.height = c.h;
    f.quickPreview = c.quick;
    View v = viewFor(int(c.w * c.viewScale), int(c.h * c.viewScale), c.viewScale);
    v.scale = c.jobScale;
    const RunSize s = runSize(f, v);
    EXPECT_EQ(s.outputWidth, c.ow) << c.w << "x" << c.h << " quick " << c.quick;
    EXPECT_EQ(s.outputHeight, c.oh) << c.w << "x" << c.h << " quick " << c.quick;
    EXPECT_EQ(s.renderWidth, c.rw) << c.w << "x" << c.h << " quick " << c.quick;
    EXPECT_EQ(s.renderHeight, c.rh) << c.w << "x" << c.h << " quick " << c.quick;
  }
}

TEST(RunsTest, FlushHandsTheEngineItsSizesAndTheView) {
  Fixture fx;
  SceneFrame f = frameWith(1920, 1080, {threeD(solidLayer(0, 0, 100, 100, {1, 0, 0, 1}))});
  View v = viewFor(480, 270, 0.25);
  // Set apart from the view's 0.25 so that the two sizes differ and a mix-up between them would
  // show.
  v.scale = 1;
  v.interactive = false;
  fx.renderer.render(f, v);
  ASSERT_EQ(fx.calls.size(), 1u);
  EXPECT_EQ(fx.calls[0].outputWidth, 480);
  EXPECT_EQ(fx.calls[0].renderWidth, 1920);
  EXPECT_EQ(fx.calls[0].renderHeight, 1080);
  EXPECT_FALSE(fx.calls[0].interactive);
  // The card is the layer drawn flat: red at its middle.
  ASSERT_TRUE(fx.calls[0].card.image);
  // The card has a margin of pad pixels around the layer, so the middle of the 100x100 layer lies
  // at pad + 50.
  const double pad = fx.calls[0].card.pad;
  const gfx::Color4f mid = fx.calls[0].card.image->readPixel(int(pad + 50), int(pad + 50));
  EXPECT_NEAR(mid.r, 1, 1e-4);
  EXPECT_NEAR(mid.a, 1, 1e-4);
}

TEST(RunsTest, AHalfDimensionalRunNeverReachesTheEngine) {
  Fixture fx;
  SceneFrame f = frameWith(32, 32, {threeD(solidLayer(0, 0, 8, 8, {1, 0, 0, 1}))});
  f.render.engine = 2;
  fx.renderer.render(f, viewFor(32, 32));
  EXPECT_TRUE(fx.calls.empty());
  // The same frame with the other setting does arrive, which shows that the empty list above came
  // from the setting and not from the scene.
  f.render.engine = 0;
  fx.renderer.render(f, viewFor(32, 32));
  EXPECT_EQ(fx.calls.size(), 1u);
}

TEST(RunsTest, BackdropOnlyAboveOtherLayers) {
  Fixture fx;
  const SceneLayer ground = solidLayer(0, 0, 32, 16, {1, 0, 0, 1});
  const SceneLayer run = threeD(solidLayer(0, 0, 4, 4, {0, 0, 1, 1}));
  fx.renderer.render(frameWith(32, 32, {run}), viewFor(32, 32));
  ASSERT_EQ(fx.calls.size(), 1u);
  EXPECT_FALSE(fx.calls[0].hasBackdropKey);
  EXPECT_FALSE(fx.calls[0].hasBackdropTexture);

  const SceneFrame above = frameWith(32, 32, {ground, run});
  // Rendered twice unchanged, then once with another ground colour: the key must repeat for equal
  // content below the run and differ once that content changes.
  fx.renderer.render(above, viewFor(32, 32));
  fx.renderer.render(above, viewFor(32, 32));
  SceneFrame changed = above;
  changed.layers[0].color = {0, 1, 0, 1};
  fx.renderer.render(changed, viewFor(32, 32));
  ASSERT_EQ(fx.calls.size(), 4u);
  EXPECT_TRUE(fx.calls[1].hasBackdropKey);
  EXPECT_TRUE(fx.calls[1].hasBackdropTexture);
  EXPECT_EQ(fx.calls[1].backdropKey, fx.calls[2].backdropKey);
  EXPECT_NE(fx.calls[1].backdropKey, fx.calls[3].backdropKey);

  // The texture is padded to a multiple of 16 and runs bottom-up: the red
  // top half of the composition is in its last rows.
  const wgpu::Texture& t = fx.calls[1].backdrop;
  ASSERT_TRUE(t.valid());
  EXPECT_EQ(t.width(), 32);
  EXPECT_EQ(t.height(), 32);
  // With 32 rows running bottom-up, row 28 is composition row 3, inside the red half, and row 4 is
  // composition row 27, where nothing lies. Index 4 * 10 is the red of pixel 10, and 3 further is
  // its alpha.
  EXPECT_NEAR(t.row<float>(28)[4 * 10], 1, 1e-3);
  EXPECT_NEAR(t.row<float>(4)[4 * 10 + 3], 0, 1e-3);
}

TEST(RunsTest, BackdropWidthRoundsUpToSixteen) {
  Fixture fx;
  const SceneFrame f = frameWith(
      20, 10,
      {solidLayer(0, 0, 20, 10, {1, 1, 1, 1}), threeD(solidLayer(0, 0, 4, 4, {0, 0, 1, 1}))});
  fx.renderer.render(f, viewFor(20, 10));
  ASSERT_EQ(fx.calls.size(), 1u);
  // The width 20 goes up to 32, while the height of 10 is left as it is.
  EXPECT_EQ(fx.calls[0].backdrop.width(), 32);
  EXPECT_EQ(fx.calls[0].backdrop.height(), 10);
}

TEST(RunsTest, EmptyMattesByMode) {
  struct Case {
    int mode;
    float alpha;
  } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}};
  // A matte that draws nothing must still come back as an image: fully transparent in modes 0 and
  // 2, which hides the layer, and fully opaque in modes 1 and 3, which leaves it whole.
  for (const Case& c : cases) {
    Fixture fx;
    SceneLayer layer = threeD(solidLayer(0, 0, 8, 8, {1, 1, 1, 1}));
    layer.matte = std::make_shared<SceneLayer>(solidLayer(0, 0, 8, 8, {1, 1, 1, 1}, 0));
    layer.matteMode = c.mode;
    fx.renderer.render(frameWith(16, 16, {layer}), viewFor(16, 16));
    ASSERT_EQ(fx.calls.size(), 1u);
    ASSERT_TRUE(fx.calls[0].matte) << "mode " << c.mode;
    EXPECT_NEAR(fx.calls[0].matte->readPixel(4, 4).a, c.alpha, 1e-4) << "mode " << c.mode;
  }
  // A visible matte: the plain alpha mode keeps its pixels, the inverted one cuts them.
  for (int mode : {0, 1}) {
    Fixture fx;
    SceneLayer layer = threeD(solidLayer(0, 0, 16, 16, {1, 1, 1, 1}));
    layer.matte = std::make_shared<SceneLayer>(solidLayer(0, 0, 8, 16, {1, 1, 1, 1}));
    layer.matteMode = mode;
    fx.renderer.render(frameWith(16, 16, {layer}), viewFor(16, 16));
    ASSERT_TRUE(fx.calls[0].matte);
    // The matte covers the left 8 of 16 columns, so x = 3 lies inside it and x = 12 outside.
    EXPECT_NEAR(fx.calls[0].matte->readPixel(3, 3).a, mode == 0 ? 1 : 0, 1e-4);
    EXPECT_NEAR(fx.calls[0].matte->readPixel(12, 3).a, mode == 0 ? 0 : 1, 1e-4);
  }
}

TEST(RunsTest, StaticGlyphsSitAtTheirShapedPlaces) {
  Fixture fx;
  SceneLayer l = layerOf(SceneKind::Text, 0, 0);
  l.text.text = "Ab";
  l.text.font = "Open Sans";
  l.text.size = 40;
  // Shaped here first, both to fill in the layer's ascent and size and to have the expected glyph
  // places to compare with.
  const auto shaped = fontsOf(services::currentServices()).shaped(l.text);
  ASSERT_TRUE(shaped);
  l.text.ascent = shaped->ascent;
  l.origin = {3, 5};
  l.size = {shaped->width, shaped->ascent + shaped->descent};
  l.text.color = {0.2, 0.4, 0.6, 1};
  fx.renderer.render(frameWith(64, 64, {threeD(l)}), viewFor(64, 64));
  ASSERT_EQ(fx.calls.size(), 1u);
  const auto& glyphs = fx.calls[0].glyphs;
  ASSERT_EQ(glyphs.size(), 2u);
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const double* m = glyphs[i].matrix;
    // The matrix is stored row by row with the translation in entries 3, 7 and 11; the other nine
    // must be the identity, as the layer is neither turned nor scaled.
    const double linear[9] = {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]};
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k)
      EXPECT_NEAR(linear[k], identity[k], 1e-9) << "glyph " << i << " entry " << k;
    EXPECT_NEAR(m[3], 3 + shaped->glyphs[i].x, 1e-6);
    // Glyph places are relative to the baseline, which lies one ascent below the layer's top at y
    // = 5.
    EXPECT_NEAR(m[7], 5 + shaped->ascent + shaped->glyphs[i].y, 1e-6);
    EXPECT_NEAR(m[11], 0, 1e-9);
    EXPECT_DOUBLE_EQ(glyphs[i].opacity, 1);
    EXPECT_NEAR(glyphs[i].colour[2], 0.6, 1e-9);
  }
  EXPECT_GT(glyphs[1].matrix[3], glyphs[0].matrix[3]);
}

TEST(RunsTest, ARefiningPictureMakesTheFrameUncacheable) {
  // Both values are tried, so that the flag alone is seen to decide: a picture still being refined
  // must not be kept as the finished frame.
  for (bool refining : {false, true}) {
    Fixture fx;
    fx.engine->refining = refining;
    const SceneFrame f = frameWith(8, 8, {threeD(solidLayer(0, 0, 8, 8, {1, 1, 1, 1}))});
    EXPECT_EQ(fx.renderer.render(f, viewFor(8, 8)).cacheable, !refining);
  }
}

// A picture whose every pixel differs from its neighbours: any resampling shows.
gfx::ImageRef checker(int w, int h) {
  gfx::SurfaceRef s = gfx::Surface::make(w, h);
  gfx::Pixels& p = s->pixelsForWrite();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* px = reinterpret_cast<float*>(p.row(y)) + 4 * x;
      // Steps of 7 across and 13 down, modulo 17, give 0 to 16 and so values from 0 to 1: pixel
      // (1, 0) gets 7/16 and pixel (0, 1) gets 13/16.
      const float v = float((x * 7 + y * 13) % 17) / 16;
      px[0] = v;
      px[1] = 1 - v;
      px[2] = 0;
      px[3] = 1;
    }
  return s->snapshot();
}

TEST(RunsTest, APixelForPixelPictureIsNotResampled) {
  Fixture fx;
  // As large as the composition at scale 1, so each picture pixel can land on exactly one output
  // pixel.
  fx.engine->picture = checker(24, 16);
  const SceneFrame f = frameWith(24, 16, {threeD(solidLayer(0, 0, 8, 8, {1, 1, 1, 1}))});
  View v = viewFor(32, 24);
  v.transform = {1, 0, 0, 1, 4.3, 3.2}; // placed at rounded (4, 3)
  const gfx::ImageRef out = fx.renderer.render(f, v).image;
  ASSERT_TRUE(out);
  // Away from the composition's edges, which the clip cuts at fractions of a pixel.
  for (auto [x, y] : {std::pair{1, 1}, {5, 7}, {22, 14}, {11, 2}}) {
    const gfx::Color4f want = fx.engine->picture->readPixel(x, y);
    // The whole-pixel offset (4, 3) stands in for 4.3 and 3.2; blending at the fractional place
    // would mix neighbours and miss the tolerance.
    const gfx::Color4f got = out->readPixel(x + 4, y + 3);
    EXPECT_NEAR(got.r, want.r, 1e-5) << x << "," << y;
    EXPECT_NEAR(got.g, want.g, 1e-5) << x << "," << y;
  }
  // At half scale the picture is stretched over the composition instead.
  Fixture half;
  // The 24x16 composition at half scale is 12x8, the size of this picture, so pixel (5, 5) must
  // come out unchanged here too.
  half.engine->picture = checker(12, 8);
  const gfx::ImageRef small = half.renderer.render(f, viewFor(12, 8, 0.5)).image;
  ASSERT_TRUE(small);
  ASSERT_EQ(half.calls.size(), 1u);
  EXPECT_EQ(half.calls[0].outputWidth, 12);
  EXPECT_NEAR(small->readPixel(5, 5).r, half.engine->picture->readPixel(5, 5).r, 1e-5);
}

} // namespace
} // namespace tarn::render
