/*
 * Exercises the code that decides what an edit in the viewer acts on: the layer itself, its path
 * or character style, or one of its effects. Each test builds layers in a composition, drives the
 * targeting object and reads the outcome from return values, the viewer tools and the status line,
 * which the targeting shares with the loose parts. The same object also handles colour picking,
 * which goes from starting a pick, through a rendered snapshot, to sampling a point in composition
 * units. Tests that render first lend a GPU context, which stays in place until the end of their
 * scope.
 */
#include "app/loose_targeting.h"
#include "core/scene/scene_frame.h"
#include "gpu/context.h"

#include <cmath>

namespace tarn::app::testing {
namespace {

using Key = EditTargetKey;

// The context is created on the first call and kept until the program ends, so the tests share
// one. It is null when creation fails, so tests that must render assert it first.
gpu::Context* sharedContext() {
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  return context.get();
}

// The edit targeting over loose parts; its status goes to the parts'
// status line.
class EditTargetTest : public LooseTest {
protected:
  EditTargetTest() { comp = addComp("Main"); }

  // Keeps the order of editTargets, so comparing the result checks the order of the entries as
  // well as their names.
  std::vector<std::string> labels(core::ObjectId layer) {
    std::vector<std::string> out;
    for (const EditTarget& t : targeting.editTargets(layer))
      out.push_back(t.label);
    return out;
  }

  core::ObjectId comp = 0;
  // Must stay above the reference below, which binds into it: members are initialised in the order
  // they are declared.
  LooseTargeting loose{parts, quiet};
  EditTargeting& targeting = loose.targeting;
};

TEST_F(EditTargetTest, DefaultTargetsByLayerKind) {
  core::Path path;
  path.vertices = {core::PathVertex{0, 0}, core::PathVertex{50, 0}, core::PathVertex{50, 50}};
  const core::ObjectId text = parts.doc.addTextLayer(comp, "T", "T", 40, 0);
  const core::ObjectId shape = parts.doc.addPathLayer(comp, "Pen", path, 0);
  const core::ObjectId poly3D = parts.doc.addPolyline3D(comp, "P3", path, 0);
  const core::ObjectId solid = addLayer("Flat");
  const core::ObjectId blurred = addLayer("Blurred");
  parts.doc.addEffect(comp, blurred, "tarn.gaussianBlur"); // no viewer controls

  struct Case {
    const char* what;
    core::ObjectId layer;
    std::vector<std::string> labels;
    Key target;
  };
  // The default target is the last entry of the list. In a key the first number is the kind: 0 the
  // layer, 1 its path, 2 its character style. The second stays 0 because none of these is an
  // effect. An unknown layer id still gets the plain Layer entry, not an empty list.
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
    EXPECT_EQ(targeting.editTarget(c.layer), c.target);
  }
}

TEST_F(EditTargetTest, EffectsWithControlsAreTargetsAndRememberedWhileTheyExist) {
  const core::ObjectId layer = addLayer("Flat");
  const core::ObjectId spinA = parts.doc.addEffect(comp, layer, "tarn.spinBlur");
  const core::ObjectId mask = parts.doc.addEffect(comp, layer, "tarn.rectMask");
  const core::ObjectId spinB = parts.doc.addEffect(comp, layer, "tarn.spinBlur");
  // Effects follow the layer in the order they were added. Numbers count effects of the same name
  // only: the mask between the two spin blurs does not make the second one "Spin Blur 3".
  EXPECT_EQ(labels(layer),
            (std::vector<std::string>{"Layer", "Spin Blur", "Rectangle Mask", "Spin Blur 2"}));

  // No remembered choice: the last effect with controls.
  EXPECT_EQ(targeting.editTarget(layer), (Key{3, spinB}));

  targeting.setEditTarget(layer, {3, spinA});
  EXPECT_EQ(targeting.editTarget(layer), (Key{3, spinA}));
  // isEditTarget is given only an effect id, so the layer has to be selected before it is asked.
  parts.selection.setSelectedLayer(layer);
  EXPECT_TRUE(targeting.isEditTarget(spinA));
  EXPECT_FALSE(targeting.isEditTarget(spinB));
  // Id 0 is what a key holds when no effect is meant, so it must not pass for a targeted effect.
  EXPECT_FALSE(targeting.isEditTarget(0));

  // A newer effect with controls does not displace a remembered choice that
  // still exists…
  parts.doc.addEffect(comp, layer, "tarn.spinBlur");
  EXPECT_EQ(targeting.editTarget(layer), (Key{3, spinA}));
  // …but disabling it brings the default back; the entry stays.
  parts.doc.setEffectEnabled(comp, layer, spinA, false);
  EXPECT_NE(targeting.editTarget(layer), (Key{3, spinA}));
  // The fallback is an effect again, because the mask, spinB and the newest spin blur are still
  // enabled.
  EXPECT_EQ(targeting.editTarget(layer).kind, 3);
  // Keeping the entry while its effect is disabled is what lets spinA return below without a
  // second setEditTarget.
  EXPECT_EQ(parts.viewerTools.editTargetByLayer().count(layer), 1u);
  parts.doc.setEffectEnabled(comp, layer, spinA, true);
  EXPECT_EQ(targeting.editTarget(layer), (Key{3, spinA}));
  (void)mask;
}

// Takes one layer from drawing a mask with the pen, through path editing, to a rig. Each stage
// relies on the tool state the one before it left behind.
TEST_F(EditTargetTest, LeavingTheMaskEndsDrawingAndPathEditing) {
  const core::ObjectId layer = addLayer("Flat");
  const core::ObjectId mask = parts.doc.addEffect(comp, layer, "tarn.polyMask");
  const core::ObjectId rig = parts.doc.addEffect(comp, layer, "tarn.rigging");
  parts.selection.setSelectedLayer(layer);

  // One call sets the mask effect, switches to tool 7 and writes the hint, so the three cannot
  // disagree.
  targeting.startMaskDrawing(layer, mask);
  EXPECT_EQ(parts.viewerTools.maskDrawEffect(), mask);
  EXPECT_EQ(parts.viewerTools.tool(), 7);
  EXPECT_TRUE(targeting.editsPath(layer));
  EXPECT_EQ(parts.statusLine.text(),
            "Draw the mask: click = a corner, drag = a curve, click the first point to close");
  EXPECT_FALSE(targeting.isDrawingMask()); // the pen tool draws; path editing is not on yet

  // The mask effect is still set from startMaskDrawing. With the pen put away and path editing on
  // for the same layer, isDrawingMask turns true.
  parts.viewerTools.setTool(0);
  parts.viewerTools.setPathEditLayer(layer);
  EXPECT_TRUE(targeting.isDrawingMask());

  // Choosing the same target again changes nothing.
  targeting.setEditTarget(layer, {3, mask});
  EXPECT_EQ(parts.viewerTools.maskDrawEffect(), mask);
  EXPECT_EQ(parts.viewerTools.pathEditLayer(), layer);

  // Set to true beforehand, so that the false checked below proves that choosing the rig reset it.
  parts.viewerTools.setRigAnimate(true);
  // A different target on the same layer ends the mask work as a whole: effect, layer and path
  // editing all go back to 0. If one of them stayed, later clicks could still edit the old mask.
  targeting.setEditTarget(layer, {3, rig});
  EXPECT_EQ(parts.viewerTools.maskDrawEffect(), 0u);
  EXPECT_EQ(parts.viewerTools.maskDrawLayer(), 0u);
  EXPECT_EQ(parts.viewerTools.pathEditLayer(), 0u);
  EXPECT_FALSE(targeting.editsPath(layer));
  EXPECT_FALSE(parts.viewerTools.rigAnimate()); // the rig's Setup mode
  EXPECT_EQ(targeting.riggingEffect(layer), rig);

  // Setup shows the pins at rest; Animate leaves them where they are.
  core::SceneFrame scene;
  core::SceneLayer sl;
  sl.id = layer;
  core::LayerPin pin;
  // Rest and position differ in both coordinates, so the checks can tell which of the two is
  // shown.
  pin.rest = {1, 2};
  pin.position = {5, 6};
  sl.pins.push_back(pin);
  scene.layers.push_back(sl);
  parts.viewerTools.setRigAnimate(true);
  targeting.showRigAtRest(scene);
  EXPECT_DOUBLE_EQ(scene.layers[0].pins[0].position.x, 5);
  parts.viewerTools.setRigAnimate(false);
  // Works on the scene passed in: Setup overwrites the pin's position (5, 6) with its rest (1, 2),
  // while the Animate call before it left 5 in place.
  targeting.showRigAtRest(scene);
  EXPECT_DOUBLE_EQ(scene.layers[0].pins[0].position.x, 1);
  EXPECT_DOUBLE_EQ(scene.layers[0].pins[0].position.y, 2);
}

// Colours are premultiplied, so the sampler adds up colour and alpha over the window and divides
// one by the other. Half-alpha red, 128 over 128, comes out as full red, and a window with no
// alpha at all gives no colour.
TEST_F(EditTargetTest, SampleColorAveragesUnpremultipliedInsidePixels) {
  // A 4 × 2 snapshot at half scale.
  struct Px {
    std::uint8_t r, g, b, a;
  };
  const auto snapshot = [&](std::vector<Px> px) {
    std::vector<std::uint8_t> pixels;
    for (const Px& p : px)
      pixels.insert(pixels.end(), {p.r, p.g, p.b, p.a});
    // At scale 0.5 the sampled points are twice the pixel coordinates: (4, 2) reads around pixel
    // (2, 1), and (2, 2) around pixel (1, 1), whose window still reaches pixel (0, 0).
    targeting.pickSnapshot().take(std::move(pixels), 4, 2, 0.5);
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
  // In the red and blue mix the alphas add up to 128 + 255 = 383, so red is 128 / 383 ≈ 0.33 and
  // blue 255 / 383 ≈ 0.67. A plain average of the two colours would give a half each.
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
    const std::optional<gfx::Color4f> got = targeting.sampleColor(c.at);
    // Has to be fatal: the comparisons below read both values, so they must either both exist or
    // both be absent.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    // The tolerance is just over one 8-bit step, 1 / 255 ≈ 0.0039.
    EXPECT_NEAR(got->r, c.expected->r, 0.004);
    EXPECT_NEAR(got->g, c.expected->g, 0.004);
    EXPECT_NEAR(got->b, c.expected->b, 0.004);
    EXPECT_EQ(got->a, 1.0f);
  }
  // The last case left a snapshot full of red, so a sample at (0, 0) would find a colour if clear
  // kept the pixels.
  targeting.pickSnapshot().clear();
  EXPECT_FALSE(targeting.sampleColor({0, 0}).has_value());
}

TEST_F(EditTargetTest, PickCallbacksRunOnceAndANewPickCancelsTheOld) {
  ASSERT_NE(sharedContext(), nullptr);
  StartUp withGpu{.gpu = sharedContext()};
  // The loan is declared after the object it lends, so it ends first when the scope closes.
  const Lend<StartUp> lent = parts.startUp.lend(withGpu);
  addLayer("Flat");
  int cancelledA = 0, cancelledB = 0, picked = 0;
  targeting.startPick([&](gfx::Color4f) { ++picked; }, "a colour for Fill", 0, false, {},
                      [&] { ++cancelledA; });
  ASSERT_TRUE(parts.viewerTools.onPick());
  EXPECT_EQ(parts.statusLine.text(),
            "Move over the viewer to pick a colour for Fill, click to take it (Esc: back)");
  // Starting a second pick runs the first one's cancel callback before the new pick takes its
  // place; the second one's own callback must stay untouched.
  targeting.startPick([&](gfx::Color4f) { ++picked; }, "a colour for Stroke", 0, false, {},
                      [&] { ++cancelledB; });
  EXPECT_EQ(cancelledA, 1);
  EXPECT_EQ(cancelledB, 0);
  ASSERT_TRUE(parts.viewerTools.onPick());

  targeting.cancelPick(); // Escape
  targeting.cancelPick(); // a second Escape has nothing left to cancel
  EXPECT_EQ(cancelledA, 1);
  EXPECT_EQ(cancelledB, 1);
  EXPECT_EQ(picked, 0);
  EXPECT_FALSE(parts.viewerTools.onPick());
  EXPECT_TRUE(targeting.pickSnapshot().pixels().empty());
}

TEST_F(EditTargetTest, PickWithoutAPictureInstallsNothing) {
  int cancelled = 0;
  // No context has been lent yet, so there is nothing to render. The pick is refused with a
  // message and its cancel callback is never kept, which is why the count is still 0 at the end.
  targeting.startPick([](gfx::Color4f) {}, "a colour", 0, false, {}, [&] { ++cancelled; });
  EXPECT_EQ(parts.statusLine.text(), "Nothing to pick from");
  EXPECT_FALSE(parts.viewerTools.onPick());
  EXPECT_FALSE(parts.viewerTools.onPickCancel());

  StartUp withGpu{.gpu = sharedContext()};
  const Lend<StartUp> lent = parts.startUp.lend(withGpu);
  // A pick layer that is not in the composition has nothing to show.
  targeting.startPick([](gfx::Color4f) {}, "a colour", 9999, false, {}, [&] { ++cancelled; });
  EXPECT_EQ(parts.statusLine.text(), "Nothing to pick from");
  EXPECT_FALSE(parts.viewerTools.onPick());
  EXPECT_EQ(parts.viewerTools.pickLayer(), 0u);
  EXPECT_EQ(cancelled, 0);
}

TEST_F(EditTargetTest, SnapshotOfALargeCompositionIsHalvedAndSampled) {
  ASSERT_NE(sharedContext(), nullptr);
  StartUp withGpu{.gpu = sharedContext()};
  const Lend<StartUp> lent = parts.startUp.lend(withGpu);
  // The opaque black background separates the two ways of picking: beside the solid, the
  // composition gives black and the single layer gives nothing.
  const core::ObjectId wide =
      parts.doc.createComp("Wide", 4096, 1000, core::Rational{30, 1}, 5 * core::kTicksPerSecond,
                           core::Color{0, 0, 0, 1}, 0, false);
  // addLayer is not told a composition, so the wide one is made active before the solid is added.
  parts.navigation.setActiveComp(wide);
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
    // A pick layer of 0 means the whole composition. The snapshot is rendered for the pick in
    // progress, so each case starts its own pick before rendering.
    targeting.startPick([](gfx::Color4f) {}, "a colour", c.pickLayer, false);
    ASSERT_TRUE(targeting.renderPickSnapshot());
    EXPECT_EQ(targeting.pickSnapshot().width(), 2048);
    EXPECT_EQ(targeting.pickSnapshot().height(), 500);
    // 4096 × 1000 becomes 2048 × 500. The cases still use composition units, so (2048, 500) reads
    // pixel (1024, 250).
    EXPECT_DOUBLE_EQ(targeting.pickSnapshot().scale(), 0.5);
    const std::optional<gfx::Color4f> got = targeting.sampleColor(c.at);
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
  // Without a lent context the call reports failure instead of rendering.
  EXPECT_FALSE(targeting.renderLayerPixels(red, 384, px, w, h));
  StartUp withGpu{.gpu = sharedContext()};
  const Lend<StartUp> lent = parts.startUp.lend(withGpu);
  EXPECT_FALSE(targeting.renderLayerPixels(9999, 384, px, w, h)); // not in the scene
  ASSERT_TRUE(targeting.renderLayerPixels(red, 384, px, w, h));
  // 384 is a fifth of 1920, so the height is 1080 / 5 = 216 and the solid shrinks to about 20 × 20
  // pixels around (192, 108).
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
  ASSERT_TRUE(targeting.renderLayerPixels(red, 4000, px, w, h));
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
  const core::ObjectId clip = parts.doc.addLayer(comp, parts.doc.importFootage("clip.mp4", f), 0);
  // A copy of the clip's data with the same rate and duration, so the video flag alone accounts
  // for the -1 below.
  core::FootageData still = f;
  still.video = false;
  const core::ObjectId picture =
      parts.doc.addLayer(comp, parts.doc.importFootage("still.png", still), 0);
  struct Case {
    std::int64_t frame; // of the 30 fps composition
    std::int64_t expected;
  };
  // Composition frames turn into time and then into 25 fps clip frames, rounded down: frame 45 is
  // 1.5 s, or 37.5, which gives 37. Frame 149 lies beyond the clip's 2 s and stays on the last of
  // its 50 frames, 49.
  for (const Case& c : {Case{0, 0}, Case{30, 25}, Case{45, 37}, Case{149, 49}}) {
    SCOPED_TRACE(c.frame);
    quiet.setFrame(c.frame);
    EXPECT_EQ(targeting.sourceFrameAtPlayhead(*parts.doc.project.findLayer(comp, clip)),
              c.expected);
    EXPECT_EQ(targeting.sourceFrameAtPlayhead(*parts.doc.project.findLayer(comp, picture)), -1);
  }
}

} // namespace
} // namespace tarn::app::testing
