// Presses in the rows area: fade handles, switches, twirls, pick whips,
// marquees, property names and the ripple-cut tool.
#include "timeline_fixture.h"

namespace tarn::app {
namespace {

// Sends mouse presses, moves and releases to the timeline panel and checks what they do to the
// document, the selection and the status line. Positions come from the rects the panel recorded at
// the last paint, so a test paints after changing the document and gesture paints after each
// release. gesture also answers how many history steps the press made, which tells one clean edit
// from none or several. Setup gives a ten second composition at one point per frame with snapping
// off, so distances in points can be read as frames.
class RowPressTest : public testing::LooseTimelineTest {
protected:
  void SetUp() override {
    LooseTimelineTest::SetUp();
    comp = addComp("Main", 30, 1, 10 * core::kTicksPerSecond); // 300 frames
    a = addLayer("A", 0, 10);
    b = addLayer("B", 0, 10);
    parts.viewOptions.setSnapping(false);
    context.selecting().clearLayerSelection();
    // Painted once so that the ruler has its width before the view is set from it, and again below
    // so that the rows follow the new view.
    paint();
    panel->setView(0, panel->rulerRect().width()); // one point per frame
    paint();
  }

  const TimelinePanel::LayerRow& rowOf(core::ObjectId layer) const {
    for (const TimelinePanel::LayerRow& row : panel->layerRows())
      if (row.layer == layer) return row;
    // This failure does not stop the test, and the function still has to answer a reference, so
    // the first row stands in.
    ADD_FAILURE() << "no row for layer " << layer;
    return panel->layerRows().front();
  }
  static gfx::Point centre(const gfx::Rect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  const core::Layer& layerOf(core::ObjectId id) const {
    return *parts.doc.project.findLayer(comp, id);
  }
  // Press, moves and release at points; answers the steps it made.
  std::size_t gesture(gfx::Point from, std::vector<gfx::Point> to, int mods = 0, int clicks = 1) {
    // Taken before the press, so that an edit made on press, move or release is counted.
    const std::size_t before = parts.doc.history().size();
    ui::MouseEvent e = press(from.x, from.y, mods);
    e.clicks = clicks;
    // The panel must take the press even where a test expects no step from it.
    EXPECT_TRUE(panel->onMouseDown(e));
    for (gfx::Point p : to)
      panel->onMouseMove(event(p.x, p.y, mods));
    // With no moves the release falls on the press point, which makes a plain click.
    const gfx::Point end = to.empty() ? from : to.back();
    panel->onMouseUp(event(end.x, end.y, mods));
    paint();
    return parts.doc.history().size() - before;
  }
  // Handles 0 and 1 set the lengths of the fade in and fade out, 2 and 3 their bends. Handles of
  // the sound fade are passed over.
  const TimelinePanel::FadeHandle& handle(core::ObjectId layer, int which) const {
    for (const TimelinePanel::FadeHandle& h : panel->fadeHandles())
      if (h.layer == layer && !h.sound && h.which == which) return h;
    ADD_FAILURE() << "no fade handle " << which;
    return panel->fadeHandles().front();
  }

  core::ObjectId comp = 0, a = 0, b = 0;
};

TEST_F(RowPressTest, ADoubleClickOnAFadeHandleZeroesOnlyItsValue) {
  parts.viewOptions.setTallTimeline(true);
  // All four values differ from zero, so a handle that clears the wrong one, or more than one, is
  // noticed. They are put back on each turn.
  const core::LayerFade start{2.0, 3.0, 0.5, -0.5};
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    ASSERT_TRUE(parts.doc.setLayerFade(comp, a, false, start));
    paint();
    EXPECT_EQ(gesture(centre(handle(a, which).rect), {}, 0, 2), 1u);
    core::LayerFade expected = start;
    // Listed in the order of the handle numbers: handle 1, for example, should leave {2.0, 0, 0.5,
    // -0.5}.
    double* values[] = {&expected.fadeIn, &expected.fadeOut, &expected.curveIn, &expected.curveOut};
    *values[which] = 0;
    EXPECT_EQ(layerOf(a).pictureFade, expected);
    EXPECT_TRUE(context.selecting().isLayerSelected(a));
  }
}

TEST_F(RowPressTest, ABendDotNearTheMiddleGivesAStraightRamp) {
  parts.viewOptions.setTallTimeline(true);
  struct Case {
    double u;  // height on the ramp, 0 bottom, 1 top
    double in; // the fade-in's bend it gives
  };
  // The bends follow (0.5 - u) * 4 within -1 to 1: 0.45 gives 0.2, and 0.9 would give -1.6 but
  // stops at -1. At 0.49 and 0.51 the result would be only 0.04 either way, which becomes exactly
  // 0.
  const Case cases[] = {{0.49, 0.0}, {0.51, 0.0}, {0.45, 0.2}, {0.25, 1.0}, {0.9, -1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.u);
    // Starts from a bend of 0.3, so a result of 0 has to come from the drag.
    ASSERT_TRUE(parts.doc.setLayerFade(comp, a, false, {2.0, 2.0, 0.3, 0.0}));
    paint();
    const TimelinePanel::FadeHandle dot = handle(a, 2);
    // y grows downwards, so the height on the ramp is measured up from the bottom edge.
    const float y = static_cast<float>(dot.half.bottom - c.u * dot.half.height());
    const gfx::Point from = centre(dot.rect);
    // Two moves in one drag must still leave a single step in the history.
    EXPECT_EQ(gesture(from, {{from.x, from.y + 1}, {from.x, y}}), 1u);
    EXPECT_EQ(parts.doc.history().back().name, "Fade");
    EXPECT_NEAR(layerOf(a).pictureFade.curveIn, c.in, 1e-4);
    EXPECT_DOUBLE_EQ(layerOf(a).pictureFade.fadeIn, 2.0);
  }
}

TEST_F(RowPressTest, DraggingTheFadeInLengthStopsAtTheFadeOut) {
  parts.viewOptions.setTallTimeline(true);
  ASSERT_TRUE(parts.doc.setLayerFade(comp, a, false, {1.0, 4.0, 0, 0}));
  paint();
  const gfx::Point from = centre(handle(a, 0).rect);
  // Frame 60 is 2 s in; frame 290 would overlap the 4 s fade-out.
  EXPECT_EQ(gesture(from, {{panel->xAtFrame(60), from.y}}), 1u);
  EXPECT_NEAR(layerOf(a).pictureFade.fadeIn, 2.0, 1e-9);
  // Looked up again because the handle moved along with the new length.
  const gfx::Point again = centre(handle(a, 0).rect);
  gesture(again, {{panel->xAtFrame(290), again.y}});
  // The layer lasts 10 s and the fade-out takes the last 4, so the fade-in stops at 6 s, although
  // frame 290 is about 9.67 s in.
  EXPECT_NEAR(layerOf(a).pictureFade.fadeIn, 6.0, 1e-9);
}

TEST_F(RowPressTest, SwitchesFlipTheirLayerAsOneStepEach) {
  EXPECT_EQ(gesture(centre(rowOf(a).visibility), {}), 1u);
  EXPECT_FALSE(layerOf(a).visible);
  // The physics switch overlaps the 3D switch's right part and is tried first.
  EXPECT_EQ(gesture({rowOf(a).threeD.left + 2, centre(rowOf(a).threeD).y}, {}), 1u);
  EXPECT_TRUE(layerOf(a).threeD);
  EXPECT_EQ(gesture(centre(rowOf(b).physics), {}), 1u);
  EXPECT_TRUE(layerOf(b).physics);
  // A switch press selects nothing.
  EXPECT_TRUE(context.selecting().selectedLayers().empty());
  // An adjustment layer has no 3D switch: a press where it would stand does nothing.
  ASSERT_TRUE(parts.doc.setLayerAdjustment(comp, b, true));
  ASSERT_TRUE(parts.doc.setLayerPhysics(comp, b, false));
  paint();
  const TimelinePanel::LayerRow row = rowOf(b);
  EXPECT_TRUE(row.threeD.isEmpty());
  // The row of b has no 3D rect to aim at, so the place across is borrowed from the row of a and
  // the height comes from b.
  const gfx::Rect where = gfx::Rect::makeXYWH(rowOf(a).threeD.left, row.row.top + 4, 14, 14);
  EXPECT_EQ(gesture({where.left + 2, centre(where).y}, {}), 0u);
  EXPECT_FALSE(layerOf(b).threeD);
}

TEST_F(RowPressTest, TwirlOpensAndClosesButFirstDropsAReveal) {
  gesture(centre(rowOf(a).twirl), {});
  EXPECT_TRUE(panel->isLayerOpen(a));
  EXPECT_FALSE(headings().empty());
  gesture(centre(rowOf(a).twirl), {});
  EXPECT_FALSE(panel->isLayerOpen(a));
  context.selecting().selectLayer(a, false, false);
  panel->showProperties('T', false);
  paint();
  // Makes sure the reveal is showing, so that the press below meets a revealed layer and not a
  // closed one.
  EXPECT_EQ(rowKeys(a), std::vector<std::string>{"transform.opacity"});
  gesture(centre(rowOf(a).twirl), {});
  EXPECT_FALSE(panel->isLayerOpen(a)); // the reveal went, nothing opened
}

TEST_F(RowPressTest, PickWhipsParentOrMatteAndRefuseWithTheirReason) {
  const core::ObjectId nul = parts.doc.addNull(comp, "Null", 2);
  paint();
  // Drags from the parent or matte knob of a layer to a point and answers the steps made, 0 when
  // the drop is refused or has no target.
  const auto whip = [&](core::ObjectId from, bool parent, gfx::Point to) {
    // Copied, not referenced, as the gesture paints before this lambda returns.
    const gfx::Rect knob = parent ? rowOf(from).parentKnob : rowOf(from).matteKnob;
    return gesture(centre(knob), {{to.x, to.y - 1}, to});
  };
  // Dropped on its own row or outside every row: nothing.
  EXPECT_EQ(whip(a, true, {400, centre(rowOf(a).row).y}), 0u);
  // Near the bottom of the area, below the three rows.
  EXPECT_EQ(whip(a, true, {400, panel->rowsRect().bottom - 2}), 0u);
  EXPECT_EQ(layerOf(a).parent, 0);
  // Parent A to B, then B to A is refused.
  EXPECT_EQ(whip(a, true, {400, centre(rowOf(b).row).y}), 1u);
  EXPECT_EQ(layerOf(a).parent, b);
  // Parenting B to A would close a loop, so the drop leaves no step, only the reason in the status
  // line.
  EXPECT_EQ(whip(b, true, {400, centre(rowOf(a).row).y}), 0u);
  EXPECT_EQ(parts.statusLine.text(), "A layer can't be parented to its own child");
  EXPECT_EQ(layerOf(b).parent, 0);
  // A null has no picture to be a matte.
  EXPECT_EQ(whip(a, false, {400, centre(rowOf(nul).row).y}), 0u);
  EXPECT_EQ(parts.statusLine.text(), "A null, camera, light or sound has no picture to be a matte");
  // B is already the parent of A; one layer may serve as both parent and matte.
  EXPECT_EQ(whip(a, false, {400, centre(rowOf(b).row).y}), 1u);
  EXPECT_EQ(layerOf(a).matte, b);
  // After the drop no layer is held as the source of a whip and no drag is left running.
  EXPECT_EQ(panel->whipLayer(), 0);
  EXPECT_EQ(panel->dragMode(), TimelinePanel::DragNone);
}

TEST_F(RowPressTest, TheLayerMarqueeSelectsTheRowsItTouches) {
  const float x = 300;
  // The marquee starts in the column header, above the first row, so the press lands on no layer.
  const float y0 = panel->columnHeaderRect().top + 10;
  gesture({x, y0}, {{x + 5, y0 + 5}, {x + 10, centre(rowOf(a).row).y}});
  EXPECT_EQ(context.selecting().selectedLayers(), std::vector<core::ObjectId>{a});
  EXPECT_EQ(parts.selection.selectedLayer(), a);
  gesture({x, y0}, {{x + 10, centre(rowOf(b).row).y}});
  EXPECT_EQ(context.selecting().selectedLayers(), (std::vector<core::ObjectId>{a, b}));
  // Shift keeps what was selected before the press.
  context.selecting().selectLayer(b, false, false);
  const float below = rowOf(b).row.bottom + 40;
  // Dragged upwards from below the rows, it touches both. B was selected already and is touched as
  // well, yet it stays selected and is not toggled off.
  gesture({x, below}, {{x + 10, centre(rowOf(a).row).y}}, ui::kModShift);
  EXPECT_EQ(context.selecting().selectedLayers().size(), 2u);
  EXPECT_EQ(panel->marqueeRect(), gfx::Rect{});
}

TEST_F(RowPressTest, TheKeyMarqueeAndPropertyNamesSelectKeys) {
  context.selecting().selectLayer(a, false, false);
  panel->showProperties('T', false);
  paint();
  const core::PropertyRef opacity{comp, a, 0, "transform.opacity"};
  std::vector<core::Keyframe> keys;
  // Two keys lie inside the marquee drawn below and one well outside it.
  for (int f : {30, 60, 200})
    keys.push_back({context.time().frameToTime(f), core::Value{50.0}});
  ASSERT_TRUE(parts.doc.setKeyframes(opacity, keys, 0));
  paint();
  const PropertyUi::Row* row = nullptr;
  for (const PropertyUi::Row& r : panel->propertyRows())
    if (r.ref == opacity) row = &r;
  ASSERT_NE(row, nullptr);
  const float y = centre(row->rect).y;
  // A marquee over frames 20 to 100 of the row takes two keys.
  gesture({panel->xAtFrame(20), y - 8}, {{panel->xAtFrame(100), y + 8}});
  EXPECT_EQ(panel->keySelection().size(), 2u);
  // A click on the property's name selects all its keys.
  panel->clearKeySelection();
  gesture({TimelinePanel::propertyNameLeft(*row) + 10, y}, {});
  EXPECT_EQ(panel->keySelection().size(), 3u);
  // An empty place of the time area empties the selection.
  gesture({panel->xAtFrame(250), panel->rowsRect().bottom - 4}, {});
  EXPECT_TRUE(panel->keySelection().empty());
}

TEST_F(RowPressTest, WithRippleCutABarPressMarksTheCut) {
  groups.edits.setRippleCut(true);
  context.time().setFrame(30);
  // Selected only so that the press on the bar has something to clear.
  panel->selectKey({a, 0, "transform.opacity", 0});
  gesture(centre(rowOf(a).bar), {});
  EXPECT_EQ(parts.marks.rippleLayer(), a);
  EXPECT_TRUE(panel->keySelection().empty());
  // Bars neither move nor trim meanwhile.
  const core::Time in = layerOf(a).in;
  // At one point per frame this drag covers 40 frames, far enough that a bar that could move would
  // show it.
  gesture(centre(rowOf(a).bar), {{centre(rowOf(a).bar).x + 40, centre(rowOf(a).bar).y}});
  EXPECT_EQ(layerOf(a).in, in);
}

} // namespace
} // namespace tarn::app
