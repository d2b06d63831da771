// Crosshair handles of effect point parameters: which handles exist and can
// be grabbed, how a drag maps the pointer into the parameter's space, and
// the refusal on a layer scaled to nothing.
#include "app/viewer/edit_space.h"
#include "viewer_fixture.h"

#include <cmath>

namespace tarn::app {
namespace {

// Effect point parameters are edited by dragging their handles, and the tests compare the stored
// values with the pointer's path. SetUp centres a selected 100 × 100 layer on window point (500,
// 400) at zoom 1, so a layer point is its window position less (500, 400). A test adds an effect,
// makes it the edit target and then presses, since handles of other effects are listed but cannot
// be grabbed. The last test leaves the panel aside and checks the map inversion on plain matrices.
class PointHandles : public testing::ViewerTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    layer = addLayer("Solid"); // 100 × 100
    set({comp, layer, 0, "transform.position"}, core::Vec2{500, 400});
    parts.selection.setSelectedLayer(layer);
    panel->setFitPending(false);
    panel->setZoom(1);
    panel->setPan(0, 0);
  }

  // Every call is an undo step of its own, which the tests that count steps have to allow for.
  void set(const core::PropertyRef& ref, core::Value v) {
    ASSERT_TRUE(parts.doc.setValue(ref, std::move(v), 0));
  }
  core::ObjectId effect(const char* id) {
    const core::ObjectId e = parts.doc.addEffect(comp, layer, id);
    EXPECT_NE(e, 0) << id;
    return e;
  }
  void target(core::ObjectId e) { targeting.setEditTarget(layer, {3, e}); }
  core::Vec2 point(core::ObjectId e, const char* key) const {
    return std::get<core::Vec2>(
        parts.doc.project.findProperty({comp, layer, e, key})->keyframeValueAt(0));
  }
  // Names come in the order of the panel's list, which is also the order in which a press tries
  // the handles.
  std::vector<std::string> handleMatches() const {
    std::vector<std::string> out;
    for (const ViewerPanel::PointHandle& h : panel->pointHandles())
      out.push_back(h.ref.match);
    return out;
  }

  core::ObjectId comp = 0, layer = 0;
};

TEST_F(PointHandles, OnlyTheEditTargetsHandlesCanBeGrabbed) {
  const core::ObjectId smear = effect("tarn.displaceSmear");
  const core::ObjectId spin = effect("tarn.spinBlur");
  target(spin);
  // Layer pixels run from (-50, -50) to (50, 50) around the position, so
  // Smear Start at (-15, 0) lies at window (485, 400).
  bool sawFaded = false;
  for (const ViewerPanel::PointHandle& h : panel->pointHandles()) {
    // Handles of both effects are listed, and the active flag alone tells which can be grabbed.
    EXPECT_EQ(h.active, h.ref.effect == spin) << h.ref.match;
    if (h.ref.match == "smear.start") {
      // Without this flag the loop would also pass if the smear handle were missing from the list.
      sawFaded = true;
      EXPECT_NEAR(h.x, 485, 1e-9);
      EXPECT_NEAR(h.y, 400, 1e-9);
    }
  }
  EXPECT_TRUE(sawFaded);
  // The press is 1 point from the inactive handle. It is taken by something else, and the
  // parameter keeps its value.
  ASSERT_TRUE(panel->onMouseDown(event(485, 401)));
  EXPECT_NE(panel->dragMode(), kDragPointHandle);
  panel->onMouseUp(event(485, 401));
  const std::size_t steps = parts.doc.history().size();
  EXPECT_EQ(point(smear, "smear.start"), (core::Vec2{-15, 0}));

  // Once it is the target the same press takes it.
  target(smear);
  // The pointer moves by (10, 30), and at zoom 1 on an unscaled layer the value moves by the same:
  // (-15, 0) becomes (-5, 30).
  drag({485, 401}, {495, 431});
  EXPECT_EQ(point(smear, "smear.start"), (core::Vec2{-5, 30}));
  ASSERT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Change Smear Start");
}

TEST_F(PointHandles, OfTwoHandlesInReachTheFirstInOrderIsTaken) {
  const core::ObjectId smear = effect("tarn.displaceSmear");
  target(smear);
  set({comp, layer, smear, "smear.end"}, core::Vec2{-10, 0}); // window (490, 400)
  // The end is nearer (2 points against 3), yet the start comes first.
  ASSERT_TRUE(panel->onMouseDown(event(488, 400)));
  // The start at window (485, 400) is 3 points from the press and the end 2, so choosing by
  // distance would pick the other one.
  EXPECT_EQ(panel->dragMode(), kDragPointHandle);
  EXPECT_EQ(panel->paramDragRef().match, "smear.start");
  // The path from the press is (-20, 40) in total, which takes the start from (-15, 0) to (-35,
  // 40).
  panel->onMouseMove(event(478, 420, 0));
  panel->onMouseMove(event(468, 440, 0));
  panel->onMouseUp(event(468, 440));
  // The grab offset keeps the handle where it was relative to the pointer.
  EXPECT_EQ(point(smear, "smear.start"), (core::Vec2{-35, 40}));
  EXPECT_EQ(point(smear, "smear.end"), (core::Vec2{-10, 0}));
  EXPECT_EQ(parts.doc.history().back().name, "Change Smear Start");

  // 10 points away still counts, a little more does not.
  const std::size_t steps = parts.doc.history().size();
  set({comp, layer, smear, "smear.start"}, core::Vec2{-50, -50}); // window (450, 350)
  set({comp, layer, smear, "smear.end"}, core::Vec2{50, 50});     // window (550, 450)
  // The offset is (6, 8), whose length is exactly 10, so the limit itself is included.
  ASSERT_TRUE(panel->onMouseDown(event(456, 358)));               // exactly 10 away
  EXPECT_EQ(panel->dragMode(), kDragPointHandle);
  panel->onMouseUp(event(456, 358));
  EXPECT_EQ(parts.doc.history().size(), steps + 2); // the two settings, no drag step
  // The offset of (6.1, 8) is about 10.06 long, just over the limit. Whether something else takes
  // the press is left open.
  panel->onMouseDown(event(556.1f, 458));
  EXPECT_NE(panel->dragMode(), kDragPointHandle);
  panel->onMouseUp(event(556.1f, 458));
  EXPECT_EQ(point(smear, "smear.end"), (core::Vec2{50, 50}));
}

TEST_F(PointHandles, PointsFollowThePointerOnAScaledRotatedLayer) {
  set({comp, layer, 0, "transform.scale"}, core::Vec2{200, 150});
  set({comp, layer, 0, "transform.rotation"}, 30.0);
  // Window points are now composition pixels times 0.5 plus the pan: (700, 300) lands at (450,
  // 200).
  panel->setZoom(0.5f);
  panel->setPan(100, 50);

  // A composition point keeps to composition pixels whatever the layer does.
  const core::ObjectId shadow = effect("tarn.realShadow");
  target(shadow);
  set({comp, layer, shadow, "realShadow.compPosition"}, core::Vec2{700, 300}); // window (450, 200)
  ASSERT_EQ(handleMatches(), std::vector<std::string>{"realShadow.compPosition"});
  // The pointer moves by (25, 20), which at zoom 0.5 is (50, 40) composition pixels. The layer's
  // scale and rotation must not enter into it.
  drag({451, 201}, {476, 221});
  const core::Vec2 moved = point(shadow, "realShadow.compPosition");
  EXPECT_NEAR(moved.x, 750, 1e-6);
  EXPECT_NEAR(moved.y, 340, 1e-6);

  // A layer point ends wherever the layer's map puts it under the pointer.
  const core::ObjectId spin = effect("tarn.spinBlur");
  target(spin);
  const auto handles = panel->pointHandles();
  ASSERT_EQ(handles.size(), 2u);
  // Both effects are still on the layer, the shadow's handle first, so the spin's is the second.
  // It is a copy from before the drag, and the expected end is worked out from it.
  const ViewerPanel::PointHandle h = handles[1];
  ASSERT_EQ(h.ref.match, "spin.center");
  drag({float(h.x) + 2, float(h.y) - 3}, {float(h.x) + 42, float(h.y) + 17});
  // The scene is kept in a variable because the view points into it.
  const core::SceneFrame scene = panel->viewScene();
  const auto view = panel->layerToView(scene, layer);
  ASSERT_TRUE(view);
  // The stored value is mapped forward to the window, so the test needs no inverse of its own. The
  // pointer went (40, 20), and the handle must have gone the same way.
  const core::Vec2 shown = view->layerToView.map(point(spin, "spin.center"));
  EXPECT_NEAR(shown.x, h.x + 40, 1e-6);
  EXPECT_NEAR(shown.y, h.y + 20, 1e-6);
}

TEST_F(PointHandles, HiddenTrackerAndRigParametersHaveNoHandle) {
  const core::ObjectId gradient = effect("tarn.gradient");
  target(gradient);
  EXPECT_EQ(handleMatches(), (std::vector<std::string>{"gradient.start", "gradient.end"}));
  set({comp, layer, gradient, "gradient.type"}, std::int64_t{1});
  // With this type both points are hidden parameters, and their handles go with them although the
  // effect is still the target.
  EXPECT_TRUE(handleMatches().empty());

  effect("tarn.tracker");
  for (const std::string& m : handleMatches())
    EXPECT_NE(m, "tracker.center");
}

TEST_F(PointHandles, ALayerScaledToNothingRefusesTheDragWithNoStep) {
  const core::ObjectId spin = effect("tarn.spinBlur");
  target(spin);
  set({comp, layer, 0, "transform.scale"}, core::Vec2{0, 0});
  const auto handles = panel->pointHandles();
  // The handle is still listed at scale 0, so there is something to press; the refusal comes at
  // the press.
  ASSERT_EQ(handles.size(), 1u);
  // Counted after the scale was set, so that this setting is not mistaken for a step of the drag.
  const std::size_t steps = parts.doc.history().size();
  const core::Vec2 before = point(spin, "spin.center");
  ASSERT_TRUE(panel->onMouseDown(event(float(handles[0].x), float(handles[0].y))));
  EXPECT_EQ(panel->dragMode(), kDragNone);
  // After a refusal the rest of the gesture must change nothing either.
  panel->onMouseMove(event(600, 500, 0));
  panel->onMouseUp(event(600, 500));
  EXPECT_EQ(parts.statusLine.text(), kScaledToNothing);
  EXPECT_EQ(parts.doc.history().size(), steps);
  EXPECT_EQ(point(spin, "spin.center"), before);
}

TEST(EditSpace, AFlattenedMapHasNoInverse) {
  struct Case {
    core::Mat3 m;
    bool invertible;
  };
  core::Mat3 scaled;
  // Rows of the matrix: x becomes 2x + 10 and y becomes 0.5y + 20, so (3, -7) goes to (16, 16.5)
  // and has to come back.
  scaled.m = {2, 0, 10, 0, 0.5, 20, 0, 0, 1};
  core::Mat3 zero;
  zero.m = {0, 0, 500, 0, 0, 400, 0, 0, 1};
  core::Mat3 line; // both axes onto one line
  // The determinant is 1 · 4 - 2 · 2 = 0 although no axis is zero, so looking at the axes one by
  // one would miss it.
  line.m = {1, 2, 0, 2, 4, 0, 0, 0, 1};
  core::Mat3 nan;
  // Comparisons with NaN are false, so the check has to be written so that NaN ends up refused.
  nan.m = {std::nan(""), 0, 0, 0, 1, 0, 0, 0, 1};
  core::Mat3 tiny; // 1 % of 1 % still edits
  // The determinant is just 1e-8, so a limit meant to catch zero has to lie below that.
  tiny.m = {1e-4, 0, 0, 0, 1e-4, 0, 0, 0, 1};
  for (const Case& c : {Case{scaled, true}, Case{zero, false}, Case{line, false}, Case{nan, false},
                        Case{tiny, true}}) {
    const auto inverse = invertLayerMap(c.m);
    ASSERT_EQ(inverse.has_value(), c.invertible);
    if (!inverse) continue;
    const core::Vec2 back = inverse->map(c.m.map({3, -7}));
    EXPECT_NEAR(back.x, 3, 1e-6);
    EXPECT_NEAR(back.y, -7, 1e-6);
  }
}

} // namespace
} // namespace tarn::app
