#include "gpu/context.h"
#include "state_fixture.h"

#include <cmath>

namespace tarn::app::testing {
namespace {

using Key = AppState::TargetKey;

gpu::Context* sharedContext() {
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  return context.get();
}

class EditTargetTest : public StateTest {
protected:
  EditTargetTest() { comp = addComp("Main"); }

  std::vector<std::string> labels(core::ObjectId layer) {
    std::vector<std::string> out;
    for (const AppState::EditTarget& t : state->editTargets(layer))
      out.push_back(t.label);
    return out;
  }

  core::ObjectId comp = 0;
};

TEST_F(EditTargetTest, DefaultTargetsByLayerKind) {
  core::Path path;
  path.vertices = {core::PathVertex{0, 0}, core::PathVertex{50, 0}, core::PathVertex{50, 50}};
  const core::ObjectId text = state->doc().addTextLayer(comp, "T", "T", 40, 0);
  const core::ObjectId shape = state->doc().addPathLayer(comp, "Pen", path, 0);
  const core::ObjectId poly3D = state->doc().addPolyline3D(comp, "P3", path, 0);
  const core::ObjectId solid = addLayer("Flat");
  const core::ObjectId blurred = addLayer("Blurred");
  state->doc().addEffect(comp, blurred, "tarn.gaussianBlur"); // no viewer controls

  struct Case {
    const char* what;
    core::ObjectId layer;
    std::vector<std::string> labels;
    Key target;
  };
  const Case cases[] = {
      {"text", text, {"Layer", "Character Style"}, {2, 0}},
      {"shape", shape, {"Layer", "Path"}, {1, 0}},
      {"polyline 3D", poly3D, {"Layer", "Path"}, {1, 0}},
      {"solid", solid, {"Layer"}, {0, 0}},
      {"a picture effect adds nothing", blurred, {"Layer"}, {0, 0}},
      {"missing layer", 9999, {"Layer"}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(labels(c.layer), c.labels);
    EXPECT_EQ(state->editTarget(c.layer), c.target);
  }
}

TEST_F(EditTargetTest, EffectsWithControlsAreTargetsAndRememberedWhileTheyExist) {
  const core::ObjectId layer = addLayer("Flat");
  const core::ObjectId spinA = state->doc().addEffect(comp, layer, "tarn.spinBlur");
  const core::ObjectId mask = state->doc().addEffect(comp, layer, "tarn.rectMask");
  const core::ObjectId spinB = state->doc().addEffect(comp, layer, "tarn.spinBlur");
  EXPECT_EQ(labels(layer),
            (std::vector<std::string>{"Layer", "Spin Blur", "Rectangle Mask", "Spin Blur 2"}));

  // No remembered choice: the last effect with controls.
  EXPECT_EQ(state->editTarget(layer), (Key{3, spinB}));

  state->setEditTarget(layer, {3, spinA});
  EXPECT_EQ(state->editTarget(layer), (Key{3, spinA}));
  state->selection().setSelectedLayer(layer);
  EXPECT_TRUE(state->isEditTarget(spinA));
  EXPECT_FALSE(state->isEditTarget(spinB));
  EXPECT_FALSE(state->isEditTarget(0));

  // A newer effect with controls does not displace a remembered choice that
  // still exists…
  state->doc().addEffect(comp, layer, "tarn.spinBlur");
  EXPECT_EQ(state->editTarget(layer), (Key{3, spinA}));
  // …but disabling it brings the default back; the entry stays.
  state->doc().setEffectEnabled(comp, layer, spinA, false);
  EXPECT_NE(state->editTarget(layer), (Key{3, spinA}));
  EXPECT_EQ(state->editTarget(layer).kind, 3);
  EXPECT_EQ(state->viewerTools().editTargetByLayer().count(layer), 1u);
  state->doc().setEffectEnabled(comp, layer, spinA, true);
  EXPECT_EQ(state->editTarget(layer), (Key{3, spinA}));
  (void)mask;
}

TEST_F(EditTargetTest, LeavingTheMaskEndsDrawingAndPathEditing) {
  const core::ObjectId layer = addLayer("Flat");
  const core::ObjectId mask = state->doc().addEffect(comp, layer, "tarn.polyMask");
  const core::ObjectId rig = state->doc().addEffect(comp, layer, "tarn.rigging");
  state->selection().setSelectedLayer(layer);

  state->startMaskDrawing(layer, mask);
  EXPECT_EQ(state->viewerTools().maskDrawEffect(), mask);
  EXPECT_EQ(state->viewerTools().tool(), 7);
  EXPECT_TRUE(state->editsPath(layer));
  EXPECT_EQ(state->statusLine().text(),
            "Draw the mask: click = a corner, drag = a curve, click the first point to close");
  EXPECT_FALSE(state->isDrawingMask()); // the pen tool draws; path editing is not on yet

  state->viewerTools().setTool(0);
  state->viewerTools().setPathEditLayer(layer);
  EXPECT_TRUE(state->isDrawingMask());

  // Choosing the same target again changes nothing.
  state->setEditTarget(layer, {3, mask});
  EXPECT_EQ(state->viewerTools().maskDrawEffect(), mask);
  EXPECT_EQ(state->viewerTools().pathEditLayer(), layer);

  state->viewerTools().setRigAnimate(true);
  state->setEditTarget(layer, {3, rig});
  EXPECT_EQ(state->viewerTools().maskDrawEffect(), 0u);
  EXPECT_EQ(state->viewerTools().maskDrawLayer(), 0u);
  EXPECT_EQ(state->viewerTools().pathEditLayer(), 0u);
  EXPECT_FALSE(state->editsPath(layer));
  EXPECT_FALSE(state->viewerTools().rigAnimate()); // the rig's Setup mode
  EXPECT_EQ(state->riggingEffect(layer), rig);

  // Setup shows the pins at rest; Animate leaves them where they are.
  core::SceneFrame scene;
  core::SceneLayer sl;
  sl.id = layer;
  core::LayerPin pin;
  pin.rest = {1, 2};
  pin.position = {5, 6};
  sl.pins.push_back(pin);
  scene.layers.push_back(sl);
  state->viewerTools().setRigAnimate(true);
  state->showRigAtRest(scene);
  EXPECT_DOUBLE_EQ(scene.layers[0].pins[0].position.x, 5);
  state->viewerTools().setRigAnimate(false);
  state->showRigAtRest(scene);
  EXPECT_DOUBLE_EQ(scene.layers[0].pins[0].position.x, 1);
  EXPECT_DOUBLE_EQ(scene.layers[0].pins[0].position.y, 2);
}

TEST_F(EditTargetTest, SampleColorAveragesUnpremultipliedInsidePixels) {
  // A 4 × 2 snapshot at half scale.
  struct Px {
    std::uint8_t r, g, b, a;
  };
  const auto snapshot = [&](std::vector<Px> px) {
    std::vector<std::uint8_t> pixels;
    for (const Px& p : px)
      pixels.insert(pixels.end(), {p.r, p.g, p.b, p.a});
    state->pickSnapshot().take(std::move(pixels), 4, 2, 0.5);
  };
  const Px clear{0, 0, 0, 0};
  const Px halfRed{128, 0, 0, 128};   // premultiplied red at half alpha
  const Px halfGrey{64, 64, 64, 128}; // premultiplied mid grey at half alpha
  const Px blue{0, 0, 255, 255};
  struct Case {
    const char* what;
    std::vector<Px> pixels;
    core::Vec2 at;
    std::optional<gfx::Color4f> expected;
  };
  const std::vector<Px> allClear(8, clear);
  const std::vector<Px> allHalfRed(8, halfRed);
  const Case cases[] = {
      {"transparent", allClear, {4, 2}, std::nullopt},
      {"half alpha comes out whole", allHalfRed, {4, 2}, gfx::Color4f{1, 0, 0, 1}},
      {"grey at half alpha",
       std::vector<Px>(8, halfGrey),
       {2, 2},
       gfx::Color4f{0.5f, 0.5f, 0.5f, 1}},
      // Corner (0, 0): only (0,0), (1,0), (0,1), (1,1) lie inside; the blue
      // pixels at x = 2, 3 are outside the 3 × 3 window and must not count.
      {"edge averages inside pixels only",
       {halfRed, clear, blue, blue, clear, clear, blue, blue},
       {0, 0},
       gfx::Color4f{1, 0, 0, 1}},
      {"a transparent neighbour does not dilute",
       {halfRed, clear, clear, clear, clear, clear, clear, clear},
       {2, 2},
       gfx::Color4f{1, 0, 0, 1}},
      {"mix of red and blue weighs by alpha",
       {halfRed, blue, clear, clear, clear, clear, clear, clear},
       {0, 0},
       gfx::Color4f{128 / 383.0f, 0, 255 / 383.0f, 1}},
      {"far outside", allHalfRed, {100, 100}, std::nullopt},
      {"before the start", allHalfRed, {-20, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    snapshot(c.pixels);
    const std::optional<gfx::Color4f> got = state->sampleColor(c.at);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_NEAR(got->r, c.expected->r, 0.004);
    EXPECT_NEAR(got->g, c.expected->g, 0.004);
    EXPECT_NEAR(got->b, c.expected->b, 0.004);
    EXPECT_EQ(got->a, 1.0f);
  }
  state->pickSnapshot().clear();
  EXPECT_FALSE(state->sampleColor({0, 0}).has_value());
}

TEST_F(EditTargetTest, PickCallbacksRunOnceAndANewPickCancelsTheOld) {
  ASSERT_NE(sharedContext(), nullptr);
  StartUp withGpu{.gpu = sharedContext()};
  const Lend<StartUp> lent = state->lend(withGpu);
  addLayer("Flat");
  int cancelledA = 0, cancelledB = 0, picked = 0;
  state->startPick([&](gfx::Color4f) { ++picked; }, "a colour for Fill", 0, false, {},
                   [&] { ++cancelledA; });
  ASSERT_TRUE(state->viewerTools().onPick());
  EXPECT_EQ(state->statusLine().text(),
            "Move over the viewer to pick a colour for Fill, click to take it (Esc: back)");
  state->startPick([&](gfx::Color4f) { ++picked; }, "a colour for Stroke", 0, false, {},
                   [&] { ++cancelledB; });
  EXPECT_EQ(cancelledA, 1);
  EXPECT_EQ(cancelledB, 0);
  ASSERT_TRUE(state->viewerTools().onPick());

  state->cancelPick(); // Escape
  state->cancelPick(); // a second Escape has nothing left to cancel
  EXPECT_EQ(cancelledA, 1);
  EXPECT_EQ(cancelledB, 1);
  EXPECT_EQ(picked, 0);
  EXPECT_FALSE(state->viewerTools().onPick());
  EXPECT_TRUE(state->pickSnapshot().pixels().empty());
}

TEST_F(EditTargetTest, PickWithoutAPictureInstallsNothing) {
  int cancelled = 0;
  state->startPick([](gfx::Color4f) {}, "a colour", 0, false, {}, [&] { ++cancelled; });
  EXPECT_EQ(state->statusLine().text(), "Nothing to pick from");
  EXPECT_FALSE(state->viewerTools().onPick());
  EXPECT_FALSE(state->viewerTools().onPickCancel());

  StartUp withGpu{.gpu = sharedContext()};
  const Lend<StartUp> lent = state->lend(withGpu);
  // A pick layer that is not in the composition has nothing to show.
  state->startPick([](gfx::Color4f) {}, "a colour", 9999, false, {}, [&] { ++cancelled; });
  EXPECT_EQ(state->statusLine().text(), "Nothing to pick from");
  EXPECT_FALSE(state->viewerTools().onPick());
  EXPECT_EQ(state->viewerTools().pickLayer(), 0u);
  EXPECT_EQ(cancelled, 0);
}

TEST_F(EditTargetTest, SnapshotOfALargeCompositionIsHalvedAndSampled) {
  ASSERT_NE(sharedContext(), nullptr);
  StartUp withGpu{.gpu = sharedContext()};
  const Lend<StartUp> lent = state->lend(withGpu);
  const core::ObjectId wide =
      state->doc().createComp("Wide", 4096, 1000, core::Rational{30, 1}, 5 * core::kTicksPerSecond,
                              core::Color{0, 0, 0, 1}, 0, false);
  state->navigation().setActiveComp(wide);
  const core::ObjectId red = addLayer("Red"); // 100 × 100, centred

  struct Case {
    const char* what;
    core::ObjectId pickLayer;
    core::Vec2 at;
    std::optional<gfx::Color4f> expected;
  };
  const Case cases[] = {
      {"the solid", 0, {2048, 500}, gfx::Color4f{1, 0, 0, 1}},
      {"the background beside it", 0, {200, 200}, gfx::Color4f{0, 0, 0, 1}},
      {"the layer alone", red, {2048, 500}, gfx::Color4f{1, 0, 0, 1}},
      {"nothing beside the layer alone", red, {200, 200}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state->startPick([](gfx::Color4f) {}, "a colour", c.pickLayer, false);
    ASSERT_TRUE(state->renderPickSnapshot());
    EXPECT_EQ(state->pickSnapshot().width(), 2048);
    EXPECT_EQ(state->pickSnapshot().height(), 500);
    EXPECT_DOUBLE_EQ(state->pickSnapshot().scale(), 0.5);
    const std::optional<gfx::Color4f> got = state->sampleColor(c.at);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_NEAR(got->r, c.expected->r, 0.01);
    EXPECT_NEAR(got->g, c.expected->g, 0.01);
    EXPECT_NEAR(got->b, c.expected->b, 0.01);
  }
}

TEST_F(EditTargetTest, LayerPixelsShowOneLayerScaledToTheWidthAsked) {
  ASSERT_NE(sharedContext(), nullptr);
  std::vector<std::uint8_t> px;
  int w = 0, h = 0;
  const core::ObjectId red = addLayer("Red"); // 100 × 100, centred in 1920 × 1080
  EXPECT_FALSE(state->renderLayerPixels(red, 384, px, w, h));
  StartUp withGpu{.gpu = sharedContext()};
  const Lend<StartUp> lent = state->lend(withGpu);
  EXPECT_FALSE(state->renderLayerPixels(9999, 384, px, w, h)); // not in the scene
  ASSERT_TRUE(state->renderLayerPixels(red, 384, px, w, h));
  EXPECT_EQ(w, 384);
  EXPECT_EQ(h, 216);
  ASSERT_GE(px.size(), std::size_t(w) * h * 4);
  const auto at = [&](int x, int y) { return px.data() + (std::size_t(y) * w + x) * 4; };
  // The solid, straight red, in the middle; no background around it.
  EXPECT_EQ(at(192, 108)[0], 255);
  EXPECT_EQ(at(192, 108)[1], 0);
  EXPECT_EQ(at(192, 108)[3], 255);
  EXPECT_EQ(at(10, 10)[3], 0);
  // Narrower than asked: never enlarged.
  ASSERT_TRUE(state->renderLayerPixels(red, 4000, px, w, h));
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1080);
}

TEST_F(EditTargetTest, SourceFrameFollowsThePlayhead) {
  core::FootageData f;
  f.path = dir.file("clip.mp4");
  f.width = f.height = 64;
  f.video = true;
  f.rate = core::Rational{25, 1};
  f.duration = 2 * core::kTicksPerSecond;
  const core::ObjectId clip =
      state->doc().addLayer(comp, state->doc().importFootage("clip.mp4", f), 0);
  core::FootageData still = f;
  still.video = false;
  const core::ObjectId picture =
      state->doc().addLayer(comp, state->doc().importFootage("still.png", still), 0);
  struct Case {
    std::int64_t frame; // of the 30 fps composition
    std::int64_t expected;
  };
  for (const Case& c : {Case{0, 0}, Case{30, 25}, Case{45, 37}, Case{149, 49}}) {
    SCOPED_TRACE(c.frame);
    state->time().setFrame(c.frame);
    EXPECT_EQ(state->sourceFrameAtPlayhead(*state->doc().project.findLayer(comp, clip)),
              c.expected);
    EXPECT_EQ(state->sourceFrameAtPlayhead(*state->doc().project.findLayer(comp, picture)), -1);
  }
}

} // namespace
} // namespace tarn::app::testing
