// Selecting, moving, trimming and reordering layers by their timeline rows.
#include "timeline_fixture.h"

namespace tarn::app {
namespace {

// Layer bars and names are dragged with mouse events, and the result is read back as in and out
// frames, selection, layer order and undo steps. The view is set to one point per frame, so
// pointer distances equal frame distances. Layer A covers frames 60 to 240 and layer B 0 to 300
// unless a test changes them. Snapping is off except in the test that checks it. Tests that move
// layers through the document paint again before they drag, because the pointer positions come
// from the painted rows.
class LayerEditingTest : public testing::LooseTimelineTest {
protected:
  void SetUp() override {
    LooseTimelineTest::SetUp();
    comp = addComp("Main", 30, 1, 10 * core::kTicksPerSecond); // 300 frames
    layerA = addLayer("A", 2, 8);                              // frames 60 to 240
    layerB = addLayer("B", 0, 10);
    parts.viewOptions.setSnapping(false);
    paint();
    // One point per frame.
    panel->setView(0, panel->rulerRect().width());
    paint();
  }

  float x(double frame) const { return panel->xAtFrame(frame); }
  // Looks the row up in the panel's row records. A missing layer records a failure and returns the
  // first row, so that there is still a reference to give back.
  const TimelinePanel::LayerRow& rowOf(core::ObjectId layer) const {
    for (const TimelinePanel::LayerRow& row : panel->layerRows())
      if (row.layer == layer) return row;
    ADD_FAILURE() << "no row for layer " << layer;
    return panel->layerRows().front();
  }
  float rowY(core::ObjectId layer) const {
    return (rowOf(layer).row.top + rowOf(layer).row.bottom) / 2;
  }
  std::pair<std::int64_t, std::int64_t> frames(core::ObjectId layer) const {
    const core::Layer* l = parts.doc.project.findLayer(comp, layer);
    const core::Rational rate = context.time().activeCompData()->frameRate;
    return {core::timeToFrame(l->in, rate), core::timeToFrame(l->out, rate)};
  }
  // Edits the document directly, which may add an undo step of its own, so call it before drag()
  // starts counting.
  void setFrames(core::ObjectId layer, std::int64_t in, std::int64_t out) {
    ASSERT_TRUE(parts.doc.setLayerInOut(comp, layer, context.time().frameToTime(in),
                                        context.time().frameToTime(out)));
  }

  // Press at (fromX, y), move through the xs on the same row, release.
  std::size_t drag(float fromX, float y, std::vector<float> xs, int mods = 0) {
    const std::size_t before = parts.doc.history().size();
    ui::MouseEvent e = press(fromX, y, mods);
    EXPECT_TRUE(panel->onMouseDown(e));
    for (float to : xs)
      panel->onMouseMove(event(to, y, mods));
    panel->onMouseUp(event(xs.empty() ? fromX : xs.back(), y, mods));
    paint();
    return parts.doc.history().size() - before;
  }

  core::ObjectId comp = 0, layerA = 0, layerB = 0;
};

TEST_F(LayerEditingTest, BarDragsMoveOrTrimAsOneNamedStep) {
  struct Case {
    const char* name;
    double pressFrame, toFrame;
    const char* step;
    std::int64_t in, out;
  };
  // A move shifts both ends by the distance dragged: 150 to 170 turns 60 and 240 into 80 and 260.
  // A trim puts the edge on the pointer's frame, so pressing at 61 and going to 30 gives 30, not
  // 29. Dragging an edge past the other one stops a frame short of it, at 239 or 61.
  const Case cases[] = {
      {"middle moves", 150, 170, "Move Layer", 80, 260},
      {"middle moves back", 150, 100, "Move Layer", 10, 190},
      {"left edge trims the in point", 61, 30, "Trim Layer", 30, 240},
      {"in point keeps one frame", 61, 290, "Trim Layer", 239, 240},
      {"right edge trims the out point", 239, 200, "Trim Layer", 60, 200},
      {"out point keeps one frame", 239, 5, "Trim Layer", 60, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setFrames(layerA, 60, 240);
    paint();
    // The first move is a single frame, so the one expected step also covers a gesture made of
    // several moves.
    EXPECT_EQ(drag(x(c.pressFrame), rowY(layerA), {x(c.pressFrame + 1), x(c.toFrame)}), 1u);
    EXPECT_EQ(parts.doc.history().back().name, c.step);
    EXPECT_EQ(frames(layerA), (std::pair<std::int64_t, std::int64_t>{c.in, c.out}));
    EXPECT_EQ(frames(layerB), (std::pair<std::int64_t, std::int64_t>{0, 300}));
    EXPECT_EQ(panel->dragMode(), TimelinePanel::DragNone);
  }
}

TEST_F(LayerEditingTest, AMovedLayerSnapsItsInPointBeforeItsOutPoint) {
  parts.viewOptions.setSnapping(true);
  setFrames(layerB, 0, 20); // keep B's ends out of reach
  struct Case {
    const char* name;
    std::vector<std::int64_t> markers;
    std::int64_t playhead;
    std::int64_t in, out;
  };
  // Moved by 37 frames from [60, 240): 97 and 277 unsnapped.
  const Case cases[] = {
      {"in point wins", {100}, 280, 100, 280},
      {"out point when the in point finds nothing", {}, 282, 102, 282},
      {"nothing in reach", {}, 150, 97, 277},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<core::Marker> markers;
    for (std::int64_t f : c.markers)
      markers.push_back(core::Marker{context.time().frameToTime(f)});
    // Replaces the markers of the previous case, which would otherwise stay as snap targets.
    ASSERT_TRUE(parts.doc.setMarkers(comp, markers));
    context.time().setFrame(c.playhead);
    setFrames(layerA, 60, 240);
    paint();
    EXPECT_EQ(drag(x(150), rowY(layerA), {x(187)}), 1u);
    EXPECT_EQ(frames(layerA), (std::pair<std::int64_t, std::int64_t>{c.in, c.out}));
  }
}

TEST_F(LayerEditingTest, ALinkedTrimLeavesThePartnerAtLeastOneFrame) {
  ASSERT_TRUE(parts.doc.linkLayers(comp, layerA, layerB));
  struct Case {
    const char* name;
    std::int64_t partnerIn, partnerOut;
    double pressFrame, toFrame;
    std::pair<std::int64_t, std::int64_t> layer, partner;
  };
  // The partner's edge goes to the same frame as the dragged one, not by the same distance: its in
  // point jumps from 0 to 80. If that frame lies beyond the partner's other end, it stops one
  // frame away. With a partner of 0 to 90 and an in point of 150, the result is 89 to 90.
  const Case cases[] = {
      {"in point follows", 0, 300, 61, 80, {80, 240}, {80, 300}},
      {"out point follows", 0, 300, 239, 200, {60, 200}, {0, 200}},
      {"shorter partner keeps a frame", 0, 90, 61, 150, {150, 240}, {89, 90}},
      {"offset partner keeps a frame", 200, 300, 239, 100, {60, 100}, {200, 201}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setFrames(layerA, 60, 240);
    setFrames(layerB, c.partnerIn, c.partnerOut);
    // Starts each case without a selection left by the last one, so that the press itself decides
    // which layers are trimmed.
    context.selecting().clearLayerSelection();
    paint();
    // Two layers change, but it must be a single undo step.
    EXPECT_EQ(drag(x(c.pressFrame), rowY(layerA), {x(c.toFrame)}), 1u);
    EXPECT_EQ(frames(layerA), c.layer);
    EXPECT_EQ(frames(layerB), c.partner);
  }
  // Unlinked selection: the partner stays.
  parts.viewOptions.setLinkedSelection(false);
  setFrames(layerA, 60, 240);
  setFrames(layerB, 0, 300);
  context.selecting().clearLayerSelection();
  paint();
  drag(x(61), rowY(layerA), {x(80)});
  EXPECT_EQ(frames(layerB), (std::pair<std::int64_t, std::int64_t>{0, 300}));
}

TEST_F(LayerEditingTest, AClickInsideAMultiSelectionNarrowsItUnlessItMoved) {
  // The second call adds layer B to the selection, and the size check makes sure that the test
  // starts from two layers.
  const auto selectBoth = [&] {
    context.selecting().selectLayer(layerA, false, false);
    context.selecting().selectLayer(layerB, true, false);
    ASSERT_EQ(context.selecting().selectedLayers().size(), 2u);
    paint();
  };
  selectBoth();
  // A click without movement narrows the selection to the pressed layer. It cannot do so at the
  // press, because the same press may begin a drag of both layers.
  EXPECT_EQ(drag(x(150), rowY(layerA), {}), 0u);
  EXPECT_EQ(context.selecting().selectedLayers(), std::vector<core::ObjectId>{layerA});

  // A drag moves both and keeps both selected.
  selectBoth();
  EXPECT_EQ(drag(x(150), rowY(layerA), {x(160)}), 1u);
  EXPECT_EQ(context.selecting().selectedLayers().size(), 2u);
  EXPECT_EQ(frames(layerA), (std::pair<std::int64_t, std::int64_t>{70, 250}));
  // B ends at 310, past the composition's 300 frames: a move is not held back at the end.
  EXPECT_EQ(frames(layerB), (std::pair<std::int64_t, std::int64_t>{10, 310}));

  // Ctrl on a selected bar takes it out and starts nothing.
  selectBoth();
  EXPECT_EQ(drag(x(150), rowY(layerA), {x(170)}, ui::kModCtrl), 0u);
  EXPECT_EQ(context.selecting().selectedLayers(), std::vector<core::ObjectId>{layerB});
}

TEST_F(LayerEditingTest, DraggingARowVerticallyReordersTheSelection) {
  context.selecting().clearLayerSelection();
  paint();
  const TimelinePanel::LayerRow& a = rowOf(layerA);
  // The name column is used because a vertical drag from there reorders the rows.
  const float nameX = (a.name.left + a.name.right) / 2;
  const float below = rowOf(layerB).row.bottom + 2;
  const std::size_t before = parts.doc.history().size();
  ASSERT_TRUE(panel->onMouseDown(press(nameX, rowY(layerA))));
  panel->onMouseMove(event(nameX, rowY(layerA) + 3)); // under 5 points: still a press
  EXPECT_EQ(panel->dragMode(), TimelinePanel::DragLayerPress);
  panel->onMouseMove(event(nameX, below));
  EXPECT_EQ(panel->dragMode(), TimelinePanel::DragReorder);
  // Drop positions are counted among the rows as they stand, with the dragged one still in place,
  // so 2 means after both layers.
  EXPECT_EQ(panel->dropIndex(), 2);
  panel->onMouseUp(event(nameX, below));
  EXPECT_EQ(parts.doc.history().size(), before + 1);
  ASSERT_EQ(context.time().activeCompData()->layers.size(), 2u);
  EXPECT_EQ(context.time().activeCompData()->layers[0].id, layerB);
  EXPECT_EQ(context.time().activeCompData()->layers[1].id, layerA);
  // With no reorder in progress the drop position goes back to -1.
  EXPECT_EQ(panel->dropIndex(), -1);
}

} // namespace
} // namespace tarn::app
