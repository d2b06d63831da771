// Picking layers and colours on the picture, and the move and scale drags.
#include "viewer_fixture.h"

#include <algorithm>

namespace tarn::app {
namespace {

// Pointer events go to the viewer panel, and the results are read back from the selection, the
// document's keyframe values, the undo history, the status line and the cursor number. SetUp lays
// two overlapping 100 pixel layers out at zoom 1 and pan 0, so a composition coordinate is also a
// window coordinate until a test changes the view. Tests that drag need the layer selected first,
// because a press on an unselected one merely selects it. ViewerColourPick keeps this layout and
// adds a hand-made snapshot from which colours are picked.
class ViewerPicking : public testing::ViewerTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    a = addLayer("A"); // on top
    b = addLayer("B");
    place(a, 500, 400); // spans 450..550 × 350..450
    place(b, 540, 420); // spans 490..590 × 370..470
    // One window point per composition pixel, composition at the panel's corner.
    panel->setFitPending(false);
    panel->setZoom(1);
    panel->setPan(0, 0);
  }

  // A failed ASSERT returns from this helper and not from the test that called it. Setting a value
  // is an undo step of its own, so take a history size to compare with after the last placement.
  void place(core::ObjectId layer, double x, double y) {
    ASSERT_TRUE(parts.doc.setValue({comp, layer, 0, "transform.position"}, core::Vec2{x, y}, 0));
  }
  // The property must exist and hold a Vec2: the lookup is dereferenced unchecked, and std::get
  // throws for another type.
  core::Vec2 point(core::ObjectId layer, const char* key) const {
    return std::get<core::Vec2>(
        parts.doc.project.findProperty({comp, layer, 0, key})->keyframeValueAt(0));
  }

  core::ObjectId comp = 0, a = 0, b = 0;
};

TEST_F(ViewerPicking, TheUpperLayerAndThenTheBoundsEdgesDecide) {
  struct Case {
    float x, y;
    const char* expect; // "A", "B" or ""
  };
  const Case cases[] = {
      {520, 400, "A"},                    // both hold it: the one higher in the stack
      {580, 460, "B"},   {450, 360, "A"}, // the left edge counts
      {550, 355, "A"},                    // the right edge counts
      {550.5f, 355, ""}, {700, 600, ""},
  };
  for (const Case& c : cases) {
    // The empty string stands for id 0, which is what the panel answers when no layer is hit.
    const core::ObjectId want = std::string(c.expect) == "A"   ? a
                                : std::string(c.expect) == "B" ? b
                                                               : 0;
    EXPECT_EQ(panel->pickLayerAt({c.x, c.y}), want) << c.x << ", " << c.y;
  }
}

// The panel looks first where it last found a layer: a frame with the layer
// elsewhere, or without it, must not be answered from that place.
TEST_F(ViewerPicking, ALayerIsFoundWhereverTheFrameHoldsIt) {
  // Only the ids are filled in, since the lookup under test goes by id; the order of the ids is
  // the order of the layers.
  const auto frameOf = [](std::vector<core::ObjectId> ids) {
    core::SceneFrame frame;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      core::SceneLayer l;
      l.id = ids[i];
      frame.layers.push_back(std::move(l));
    }
    return frame;
  };
  const core::SceneFrame first = frameOf({7, 8, 9}), moved = frameOf({9, 7, 8}),
                         without = frameOf({7, 8});
  struct Case {
    const core::SceneFrame* frame;
    core::ObjectId layer;
    int at; // its place in the frame, -1 for none
  };
  // The order of the cases matters, as each lookup can leave a remembered place for the next.
  // Layer 9 is found at 2, then sits at 0, then is gone from a frame of two layers where place 2
  // lies past the end. Layer 7 likewise goes from 0 to 1 and back.
  const Case cases[] = {{&first, 9, 2}, {&moved, 9, 0},   {&without, 9, -1}, {&first, 7, 0},
                        {&moved, 7, 1}, {&without, 7, 0}, {&moved, 42, -1}};
  for (const Case& c : cases) {
    const auto view = panel->layerToView(*c.frame, c.layer);
    // This has to stop the test on a mismatch: with a place of -1 the index below would wrap to a
    // huge number.
    ASSERT_EQ(view.has_value(), c.at >= 0) << c.layer;
    if (!view) continue;
    // Addresses are compared, so the view must point into the very frame that was passed in, and
    // that frame has to outlive it.
    EXPECT_EQ(view->layer, &c.frame->layers[std::size_t(c.at)]) << c.layer;
    EXPECT_EQ(view->layer->id, c.layer);
  }
}

TEST_F(ViewerPicking, ALightWithinElevenPointsWinsOverTheLayers) {
  groups.creation.addLight();
  // Adding a light also selects it, which is how its id is learned here.
  const core::ObjectId light = parts.selection.selectedLayer();
  ASSERT_NE(light, 0);
  place(light, 520, 400);
  ASSERT_TRUE(parts.doc.setValue({comp, light, 0, "transform.positionZ"}, 0.0, 0));
  parts.selection.setSelectedLayer(0);
  // The distance is the root of 49 + 64, about 10.6; one more point across makes it the root of
  // 128, about 11.3. Both spots lie inside A and B, so A answers as soon as the light is out of
  // reach.
  EXPECT_EQ(panel->pickLayerAt({520 + 7, 400 + 8}), light); // 10.6 points away
  EXPECT_EQ(panel->pickLayerAt({520 + 8, 400 + 8}), a);     // 11.3 points away
}

TEST_F(ViewerPicking, AFirstPressSelectsASecondPressAndDragMovesAsOneStep) {
  const std::size_t steps = parts.doc.history().size();
  // A is not selected yet, so this whole drag does no more than select it: the position stays and
  // no step is added.
  drag({500, 400}, {540, 430});
  EXPECT_EQ(parts.selection.selectedLayer(), a);
  EXPECT_EQ(point(a, "transform.position"), (core::Vec2{500, 400}));
  EXPECT_EQ(parts.doc.history().size(), steps);

  ASSERT_TRUE(panel->onMouseDown(event(500, 400)));
  EXPECT_EQ(panel->dragMode(), kDragMove);
  // Two moves before the release show that the steps on the way are gathered into a single history
  // entry.
  panel->onMouseMove(event(520, 410, 0));
  panel->onMouseMove(event(540, 430, 0));
  panel->onMouseUp(event(540, 430));
  EXPECT_EQ(point(a, "transform.position"), (core::Vec2{540, 430}));
  ASSERT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Move Layer");
  EXPECT_EQ(panel->dragMode(), kDragNone);
  quiet.undo();
  EXPECT_EQ(point(a, "transform.position"), (core::Vec2{500, 400}));
}

TEST_F(ViewerPicking, MovesFollowTheZoomAndShiftKeepsTheMainAxis) {
  parts.selection.setSelectedLayer(a);
  // The bounds grow so that the enlarged layer, which reaches to 1100 × 900, lies inside the
  // panel.
  panel->setBounds({0, 0, 1400, 1000});
  panel->setZoom(2); // A now spans 900..1100 × 700..900 in the window
  panel->setPan(0, 0);
  // The pointer goes 40 across and 10 down. Shift keeps the larger part, and 40 window points at
  // zoom 2 are 20 composition pixels: 500 becomes 520.
  drag({1000, 800}, {1040, 810}, ui::kModShift);
  EXPECT_EQ(point(a, "transform.position"), (core::Vec2{520, 400}));
  // Now the vertical part is larger: -40 / 2 takes y from 400 to 380, and x stays at the 520 of
  // the drag before.
  drag({1000, 800}, {1010, 760}, ui::kModShift);
  EXPECT_EQ(point(a, "transform.position"), (core::Vec2{520, 380}));
  // Without Shift both parts count: 10 / 2 and -40 / 2 lead from (520, 380) to (525, 360).
  drag({1000, 800}, {1010, 760});
  EXPECT_EQ(point(a, "transform.position"), (core::Vec2{525, 360}));
}

TEST_F(ViewerPicking, APressOnEmptyCanvasClearsTheSelection) {
  parts.selection.setSelectedLayer(a);
  ASSERT_TRUE(panel->onMouseDown(event(800, 600)));
  panel->onMouseUp(event(800, 600));
  EXPECT_EQ(parts.selection.selectedLayer(), 0);
}

TEST_F(ViewerPicking, AClickWithoutMovingOnOneOfThreeSelectedLeavesItAlone) {
  const core::ObjectId c = addLayer("C");
  place(c, 700, 300);
  auto selectThree = [&] {
    groups.selecting.selectLayer(a, false, false);
    groups.selecting.selectLayer(b, true, false);
    groups.selecting.selectLayer(c, true, false);
    ASSERT_EQ(groups.selecting.selectedLayers().size(), 3u);
  };
  selectThree();
  // Only B holds this point, as A ends at 550 and C starts at 650. The release is about 3.6 points
  // away, so it still counts as a click and narrows the selection to B.
  ASSERT_TRUE(panel->onMouseDown(event(580, 460)));
  panel->onMouseUp(event(582, 463)); // less than 4 points
  EXPECT_EQ(groups.selecting.selectedLayers(), std::vector<core::ObjectId>{b});

  for (int mods : {ui::kModShift, ui::kModCtrl}) {
    // The three are selected afresh for each modifier, so one round cannot influence the next.
    selectThree();
    ASSERT_TRUE(panel->onMouseDown(event(580, 460, 1, mods)));
    panel->onMouseUp(event(580, 460, 1, mods));
    EXPECT_EQ(groups.selecting.selectedLayers().size(), 3u) << mods;
  }

  selectThree(); // a real drag keeps the selection
  drag({580, 460}, {600, 480});
  EXPECT_EQ(groups.selecting.selectedLayers().size(), 3u);
}

TEST_F(ViewerPicking, ACornerDragScalesAsOneStepKeepingTheRatioFreeWithShift) {
  parts.selection.setSelectedLayer(a);
  const std::size_t steps = parts.doc.history().size();
  // The press is 1 point outside the layer on both axes, so it is the handle that takes it and not
  // the layer's body.
  ASSERT_TRUE(panel->onMouseDown(event(551, 349))); // near the top-right corner
  EXPECT_EQ(panel->dragMode(), kDragScale);
  panel->onMouseMove(event(580, 330, 0));
  panel->onMouseMove(event(600, 300, 0));
  panel->onMouseUp(event(600, 300));
  // The scale follows the pointer's distance from the layer's centre against the corner's own: 100
  // / 50 gives 200 %. Measuring from the press, 51 away, would give about 196 %.
  EXPECT_EQ(point(a, "transform.scale"), (core::Vec2{200, 200}));
  ASSERT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Scale Layer");
  EXPECT_EQ(point(a, "transform.position"), (core::Vec2{500, 400})); // not moved

  quiet.undo();
  // With Shift the axes are free: 100 / 50 across gives 200 and 75 / 50 down gives 150. The undo
  // before it matters, because the corner is back at (550, 350) only at the old scale.
  drag({550, 350}, {600, 325}, ui::kModShift);
  EXPECT_EQ(point(a, "transform.scale"), (core::Vec2{200, 150}));
  quiet.undo();
  drag({550, 350}, {600, 325});
  const core::Vec2 kept = point(a, "transform.scale");
  EXPECT_DOUBLE_EQ(kept.x, kept.y);
}

TEST_F(ViewerPicking, OfTwoCornersAtTheSameDistanceTheLaterWins) {
  parts.selection.setSelectedLayer(a);
  // A sixteenth is exact in binary, so the two distances of 3.125 points are truly equal and the
  // order of the corners decides.
  panel->setZoom(0.0625f); // A is 6.25 points wide: every corner is within reach
  panel->setPan(100, 100);
  const gfx::Point topMiddle = toView(500, 350);
  const ViewerPanel::ScaleHandleHit hit = panel->hitScaleHandle(topMiddle);
  ASSERT_TRUE(hit.found);
  // Solids are centred on their layer origin: top-right, after top-left.
  EXPECT_EQ(hit.corner, (std::array<double, 2>{50, -50}));
  const gfx::Point leftMiddle = toView(450, 400);
  // Top-left and bottom-left tie here, and bottom-left comes later.
  EXPECT_EQ(panel->hitScaleHandle(leftMiddle).corner, (std::array<double, 2>{-50, 50}));
  // The nearest corner, bottom-left, is 250 / 16 = 15.6 points away, which is out of reach.
  EXPECT_FALSE(panel->hitScaleHandle(toView(450, 400 + 300)).found);
}

TEST_F(ViewerPicking, NoHandleWithoutASelectionOrWithThePen) {
  // The point is exactly on A's top-right corner, so distance cannot be the reason for the
  // refusal.
  EXPECT_FALSE(panel->hitScaleHandle({550, 350}).found);
  parts.selection.setSelectedLayer(a);
  parts.viewerTools.setTool(7);
  EXPECT_FALSE(panel->hitScaleHandle({550, 350}).found);
}

TEST_F(ViewerPicking, TheCursorFollowsPickModeHandlesAndDrags) {
  struct Case {
    const char* what;
    gfx::Point at;
    int cursor;
  };
  parts.selection.setSelectedLayer(a);
  // Opposite corners share a cursor because they scale along the same diagonal.
  const Case cases[] = {
      {"top-left corner", {451, 351}, 7},     {"top-right corner", {549, 351}, 8},
      {"bottom-right corner", {549, 449}, 7}, {"bottom-left corner", {451, 449}, 8},
      {"inside the layer", {500, 400}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(panel->cursorAt(c.at), c.cursor) << c.what;
  parts.viewerTools.setTool(7);
  EXPECT_EQ(panel->cursorAt({500, 400}), 6); // the pen draws
  parts.viewerTools.setTool(0);
  // Setting a pick callback is what turns the pick mode on, and passing nullptr further down turns
  // it off. The spot used next would show the corner cursor 8 otherwise.
  targeting.setPickCallbacks([](gfx::Color4f) {});
  EXPECT_EQ(panel->cursorAt({549, 351}), 6);  // picking comes first
  EXPECT_EQ(panel->cursorAt({1200, 351}), 0); // outside the panel
  targeting.setPickCallbacks(nullptr);
  ASSERT_TRUE(panel->onMouseDown(event(700, 600, 2)));
  EXPECT_EQ(panel->cursorAt({720, 600}), 4); // panning
  panel->onMouseUp(event(720, 600, 2));
}

// Adds a picture snapshot and records each picked colour, so that a test can tell a refused pick
// from a successful one.
class ViewerColourPick : public ViewerPicking {
protected:
  // A snapshot 120 × 68 of the composition (scale 1/16), transparent but for
  // one opaque green pixel.
  void startPickMode() {
    std::vector<std::uint8_t> pixels(120 * 68 * 4, 0);
    // Pixel (20, 10) in rows of 120 with four bytes each. At 1/16 it covers composition x 320..336
    // and y 160..176, so the tests aim at its middle, (328, 168).
    const std::size_t at = (10 * 120 + 20) * 4;
    pixels[at + 1] = 255;
    pixels[at + 3] = 255;
    targeting.pickSnapshot().take(std::move(pixels), 120, 68, 1.0 / 16);
    targeting.setPickCallbacks([this](gfx::Color4f c) { picked.push_back(c); });
  }
  std::vector<gfx::Color4f> picked;
};

TEST_F(ViewerColourPick, ATransparentSpotSaysSoAndKeepsThePickMode) {
  startPickMode();
  // This falls on snapshot pixel (56, 37), which is transparent. The press is still taken, so it
  // does not reach the layers.
  EXPECT_TRUE(panel->onMouseDown(event(900, 600)));
  EXPECT_EQ(parts.statusLine.text(), "Nothing there to pick");
  EXPECT_TRUE(parts.viewerTools.onPick());
  EXPECT_TRUE(picked.empty());

  // Any button, and over the layers the picture shows: the snapshot decides.
  EXPECT_TRUE(panel->onMouseDown(event(20 * 16 + 8, 10 * 16 + 8, 3)));
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0], (gfx::Color4f{0, 1, 0, 1}));
  // A successful pick ends the mode and releases the snapshot, and the earlier message is cleared
  // as well.
  EXPECT_FALSE(parts.viewerTools.onPick());
  EXPECT_TRUE(targeting.pickSnapshot().pixels().empty());
  EXPECT_EQ(parts.statusLine.text(), "");
  EXPECT_EQ(parts.selection.selectedLayer(), 0); // the press selected nothing
}

TEST_F(ViewerColourPick, HoverReportsTheColourUnderThePointer) {
  startPickMode();
  std::vector<gfx::Color4f> hovered;
  // The current pick callback is handed back in, because an empty one would end the pick mode
  // while the hover callback is added.
  targeting.setPickCallbacks(parts.viewerTools.onPick(),
                             [&](gfx::Color4f c) { hovered.push_back(c); });
  panel->onMouseMove(event(900, 600, 0));
  EXPECT_TRUE(hovered.empty());
  panel->onMouseMove(event(20 * 16 + 8, 10 * 16 + 8, 0));
  ASSERT_EQ(hovered.size(), 1u);
  EXPECT_EQ(hovered[0].g, 1);
  EXPECT_TRUE(parts.viewerTools.onPick());
}

} // namespace
} // namespace tarn::app
