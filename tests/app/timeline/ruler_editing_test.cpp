// Dragging the work area and the markers in the ruler, snapping, the
// panel's keys, its cursor and where dropped items land.
#include "timeline_fixture.h"

namespace tarn::app {
namespace {

// Drives the timeline panel with simulated pointer and key events and checks what they leave in
// the document, the play range, the marks and the undo history. The view gives each frame one
// point, so distances in points and in frames are equal and the expected numbers can be worked out
// by hand. Pointer tests put the work area or the markers in place first, then send a gesture
// through the host, mostly with drag(), which counts its history steps. Key, cursor and drop tests
// ask the panel directly.
class RulerEditingTest : public testing::LooseTimelineTest {
protected:
  void SetUp() override {
    LooseTimelineTest::SetUp();
    comp = addComp("Main", 30, 1, 10 * core::kTicksPerSecond); // 300 frames
    layerA = addLayer("A", 0, 10);
    layerB = addLayer("B", 0, 10);
    parts.viewOptions.setSnapping(false);
    // setView below reads the ruler's width, so the panel is painted first. That width is 1426 -
    // 732 = 694 points, so targets past the end of the composition, such as frame 350, still lie
    // inside the ruler.
    paint();
    // One point per frame, so the whole composition is in view.
    panel->setView(0, panel->rulerRect().width());
    paint();
  }

  core::Time at(std::int64_t frame) const { return context.time().frameToTime(frame); }
  float x(double frame) const { return panel->xAtFrame(frame); }
  float workY() const { return (panel->workAreaRect().top + panel->workAreaRect().bottom) / 2; }
  float markerY() const { return panel->rulerRect().bottom - 2; }

  void setWorkArea(std::int64_t start, std::int64_t end) {
    ASSERT_TRUE(parts.doc.setWorkArea(comp, at(start), at(end)));
    paint();
  }

  // A press, moves through each x and a release: answers the steps it left.
  std::size_t drag(float pressX, float y, std::vector<float> xs) {
    // Counted after the caller's own setup edits, so the difference holds only the steps of this
    // gesture.
    const std::size_t before = parts.doc.history().size();
    EXPECT_TRUE(host->press(pressX, y));
    for (float to : xs)
      host->move(to, y);
    host->release(xs.empty() ? pressX : xs.back(), y);
    paint();
    return parts.doc.history().size() - before;
  }

  core::ObjectId comp = 0, layerA = 0, layerB = 0;
};

// The play range is half-open: {99, 100} is one frame, and an end of 300 is the frame count. A
// dragged edge is held against the other one, at 100 - 1 = 99 or 20 + 1 = 21. A dragged bar keeps
// its length of 80: from 60 to 310 it asks for start 270 and gets 300 - 80 = 220.
TEST_F(RulerEditingTest, WorkAreaDragsStayInsideTheCompositionAndKeepOneFrame) {
  struct Case {
    const char* name;
    double pressFrame;
    double toFrame;
    std::int64_t start, end;
  };
  const Case cases[] = {
      {"start past the end stops a frame short", 20, 150, 99, 100},
      {"start before zero stops at zero", 20, -10, 0, 100},
      {"end before the start keeps a frame", 100, 10, 20, 21},
      {"end past the count stops at the count", 100, 350, 20, 300},
      {"start follows", 20, 42, 42, 100},
      {"whole bar forward stops at the count", 60, 310, 220, 300},
      {"whole bar back stops at zero", 60, 10, 0, 80},
      {"whole bar moves by whole frames", 60, 73, 33, 113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setWorkArea(20, 100);
    EXPECT_EQ(drag(x(c.pressFrame), workY(), {x(c.pressFrame + 1), x(c.toFrame)}), 1u);
    EXPECT_EQ(context.time().playRange(), (std::pair<std::int64_t, std::int64_t>{c.start, c.end}));
    ASSERT_FALSE(parts.doc.history().empty());
    EXPECT_EQ(parts.doc.history().back().name, "Work Area");
    EXPECT_EQ(panel->dragMode(), TimelinePanel::DragNone);
  }
}

// A press in reach of both ends leaves the choice open until the pointer travels sideways: right
// takes the end, left the start. The edge then goes to the pointer's own frame, without the offset
// of the press: from 52 to 60 the end becomes 60, not 55 + 8 = 63.
TEST_F(RulerEditingTest, ANarrowBarTakesItsEdgeFromTheFirstHorizontalMove) {
  setWorkArea(50, 55); // five points wide: both ends are in reach
  EXPECT_TRUE(host->press(x(52), workY()));
  EXPECT_EQ(panel->dragMode(), TimelinePanel::DragWorkEither);
  host->move(x(52), workY() + 2); // no horizontal travel decides nothing
  EXPECT_EQ(panel->dragMode(), TimelinePanel::DragWorkEither);
  host->move(x(60), workY());
  EXPECT_EQ(panel->dragMode(), TimelinePanel::DragWorkEnd);
  EXPECT_EQ(context.time().playRange(), (std::pair<std::int64_t, std::int64_t>{50, 60}));
  // The end stays the dragged edge when the pointer turns back.
  host->move(x(40), workY());
  EXPECT_EQ(context.time().playRange(), (std::pair<std::int64_t, std::int64_t>{50, 51}));
  host->release(x(40), workY());

  setWorkArea(50, 55);
  EXPECT_EQ(drag(x(52), workY(), {x(45)}), 1u);
  EXPECT_EQ(context.time().playRange(), (std::pair<std::int64_t, std::int64_t>{45, 55}));
}

// In the first case the marker is 5 frames from the start and the playhead only 2 from the end,
// yet the start wins and the end follows to 130 + 80 = 210. The end is tried only when the start
// finds nothing: 205 goes to 207 and the start follows to 127.
TEST_F(RulerEditingTest, MovingTheWorkAreaSnapsItsStartBeforeItsEnd) {
  parts.viewOptions.setSnapping(true);
  struct Case {
    const char* name;
    std::vector<std::int64_t> markers;
    std::int64_t playhead;
    std::vector<std::int64_t> keys; // on layer B's first transform property
    std::int64_t start, end;
  };
  // Moved by 105 frames from [20, 100): start 125, end 205 unsnapped.
  const Case cases[] = {
      {"start snaps and the end is not asked", {130}, 207, {}, 130, 210},
      {"end snaps when the start finds nothing", {}, 207, {}, 127, 207},
      {"nothing in reach", {}, 0, {}, 125, 205},
      {"equally near, the later candidate wins", {122}, 128, {}, 128, 208},
      {"a keyframe is a candidate", {}, 0, {123}, 123, 203},
      {"a keyframe after the playhead wins a tie", {}, 127, {123}, 123, 203},
  };
  // The two ties show the order of the candidates. Marker 122 and playhead 128 are both 3 frames
  // from 125, and the playhead wins; playhead 127 and keyframe 123 are both 2 away, and the
  // keyframe wins.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Property& prop = parts.doc.project.findComp(comp)->layers[1].transform.at(0);
    prop.keys.clear();
    for (std::int64_t f : c.keys)
      prop.keys.push_back(core::Keyframe{at(f), prop.value});
    std::vector<core::Marker> markers;
    for (std::int64_t f : c.markers)
      markers.push_back(core::Marker{at(f)});
    ASSERT_TRUE(parts.doc.setMarkers(comp, markers));
    context.time().setFrame(c.playhead);
    setWorkArea(20, 100);
    EXPECT_EQ(drag(x(60), workY(), {x(165)}), 1u);
    EXPECT_EQ(context.time().playRange(), (std::pair<std::int64_t, std::int64_t>{c.start, c.end}));
  }
}

// The moved marker keeps its colour and its last field, but the third field goes from 5 to 0
// wherever it lands. Its time may equal the frame count, one past the last frame, so 340 becomes
// 300.
TEST_F(RulerEditingTest, DraggingAMarkerMovesItAsOneStep) {
  const core::Marker red{at(30), core::Color{1, 0, 0, 1}, 5, 2};
  const core::Marker white{at(60)};
  struct Case {
    const char* name;
    std::int64_t toFrame;
    std::vector<core::Marker> expected; // the composition keeps them in time order
  };
  const Case cases[] = {
      {"onto another marker replaces it and drops the source",
       60,
       {core::Marker{at(60), red.color, 0, 2}}},
      {"past the end stops at the frame count",
       340,
       {white, core::Marker{at(300), red.color, 0, 2}}},
      {"to an empty frame", 45, {core::Marker{at(45), red.color, 0, 2}, white}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(parts.doc.setMarkers(comp, {red, white}));
    // The playhead must be off frame 30, or the press would scrub instead of taking the marker.
    context.time().setFrame(0);
    paint();
    EXPECT_EQ(drag(x(30), markerY(), {x(31), x(static_cast<double>(c.toFrame))}), 1u);
    EXPECT_EQ(parts.doc.history().back().name, "Move Marker");
    EXPECT_EQ(context.time().activeCompData()->markers, c.expected);
    EXPECT_EQ(parts.marks.lastMarkerTime(), at(std::min<std::int64_t>(c.toFrame, 300)));
  }
}

// A scrub changes no document data, hence 0 steps. The time of frame 90 matches no marker; it is
// set only so that the change to -1, meaning none, can be seen.
TEST_F(RulerEditingTest, AMarkerOnThePlayheadFrameScrubsInstead) {
  ASSERT_TRUE(parts.doc.setMarkers(comp, {core::Marker{at(30)}}));
  context.time().setFrame(30);
  parts.marks.setLastMarkerTime(at(90));
  paint();
  EXPECT_EQ(drag(x(30), markerY(), {x(80)}), 0u);
  EXPECT_EQ(parts.playback.frame(), 80);
  EXPECT_EQ(context.time().activeCompData()->markers[0].t, at(30));
  // The press no marker took drops the marker selection.
  EXPECT_EQ(parts.marks.lastMarkerTime(), -1);
}

// A marker, a key and a layer are selected at once, and a press deletes only the first of these
// still selected, so the next press falls through: marker 60, key 10, then layer A. The marker at
// 30 is never selected and survives all three.
TEST_F(RulerEditingTest, DeleteRemovesTheMarkerElseTheKeysElseTheLayersOnePerPress) {
  ASSERT_TRUE(parts.doc.setMarkers(comp, {core::Marker{at(30)}, core::Marker{at(60)}}));
  context.selecting().selectLayer(layerA, false, false);
  parts.marks.setLastMarkerTime(at(60));
  const core::PropertyRef opacity{comp, layerA, 0, "transform.opacity"};
  const core::Property* p = parts.doc.project.findProperty(opacity);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(parts.doc.setKeyframes(opacity, {{at(10), p->value}, {at(20), p->value}}, 0));
  panel->selectKey({layerA, 0, "transform.opacity", at(10)});

  EXPECT_TRUE(panel->onKeyDown({ui::kKeyDelete, 0, false}));
  ASSERT_EQ(context.time().activeCompData()->markers.size(), 1u);
  EXPECT_EQ(context.time().activeCompData()->markers[0].t, at(30));
  EXPECT_EQ(parts.marks.lastMarkerTime(), -1);
  EXPECT_EQ(parts.doc.project.findProperty(opacity)->keys.size(), 2u);
  EXPECT_EQ(context.time().activeCompData()->layers.size(), 2u);

  EXPECT_TRUE(panel->onKeyDown({ui::kKeyBackspace, 0, false}));
  ASSERT_EQ(parts.doc.project.findProperty(opacity)->keys.size(), 1u);
  EXPECT_EQ(parts.doc.project.findProperty(opacity)->keys[0].t, at(20));
  EXPECT_EQ(parts.doc.history().back().name, "Delete Keyframe");
  EXPECT_TRUE(panel->keySelection().empty());
  EXPECT_EQ(context.time().activeCompData()->layers.size(), 2u);

  EXPECT_TRUE(panel->onKeyDown({ui::kKeyDelete, 0, false}));
  ASSERT_EQ(context.time().activeCompData()->layers.size(), 1u);
  EXPECT_EQ(context.time().activeCompData()->layers[0].id, layerB);
  EXPECT_EQ(context.time().activeCompData()->markers.size(), 1u);

  EXPECT_FALSE(panel->onKeyDown({ui::letterKey('Q'), 0, false}));
}

TEST_F(RulerEditingTest, EscapeRemovesTheRippleMarkThenLeavesTheTool) {
  EXPECT_FALSE(panel->onKeyDown({ui::kKeyEscape, 0, false})); // tool off: not ours
  groups.edits.setRippleCut(true);
  // With a mark set, the first Escape clears its layer, composition and start to 0 and leaves the
  // tool on; the second finds no mark and turns the tool off.
  parts.marks.markRippleStart(comp, layerA, at(12));
  EXPECT_TRUE(panel->onKeyDown({ui::kKeyEscape, 0, false}));
  EXPECT_TRUE(groups.edits.rippleCutting());
  EXPECT_EQ(parts.marks.rippleLayer(), 0);
  EXPECT_EQ(parts.marks.rippleComp(), 0);
  EXPECT_EQ(parts.marks.rippleStart(), 0);
  EXPECT_EQ(parts.statusLine.text(), "Ripple Cut: mark removed");
  EXPECT_TRUE(panel->onKeyDown({ui::kKeyEscape, 0, false}));
  EXPECT_FALSE(groups.edits.rippleCutting());
}

// The index counts the rows above the insertion line, so two rows give 0 to 2, and the two halves
// that meet between them both give 1.
TEST_F(RulerEditingTest, DropIndexAboveAndBelowARowsCentre) {
  ASSERT_EQ(panel->layerRows().size(), 2u);
  const gfx::Rect a = panel->layerRows()[0].row, b = panel->layerRows()[1].row;
  const float mx = (panel->rowsRect().left + panel->rowsRect().right) / 2;
  struct Case {
    const char* name;
    float y;
    int index;
    float line;
  };
  const Case cases[] = {
      {"top half of the first row", a.top + 1, 0, a.top},
      {"bottom half of the first row", a.bottom - 1, 1, a.bottom},
      {"top half of the second row", b.top + 1, 1, b.top},
      {"bottom half of the second row", b.bottom - 1, 2, b.bottom},
      {"below every row", b.bottom + 40, 2, b.bottom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float line = -1;
    EXPECT_EQ(panel->dropIndexAt({mx, c.y}, &line), c.index);
    EXPECT_FLOAT_EQ(line, c.line);
  }
  EXPECT_EQ(panel->dropIndexAt({mx, panel->rowsRect().top - 5}), -1);
  parts.navigation.setActiveComp(0);
  // This point gave 0 above; without an active composition it gives -1.
  EXPECT_EQ(panel->dropIndexAt({mx, a.top + 1}), -1);
}

// The edges of the work area and of a layer bar both answer 3. The ripple tool changes the answer
// over a bar to 6, but the bottom of the ruler still answers 3 with the tool on.
TEST_F(RulerEditingTest, CursorOverTheWorkAreaAndBars) {
  setWorkArea(20, 100);
  const gfx::Rect bar = panel->layerRows()[0].bar;
  const float barY = (bar.top + bar.bottom) / 2;
  EXPECT_EQ(panel->cursorAt({x(20), workY()}), 3);
  EXPECT_EQ(panel->cursorAt({x(60), workY()}), 4);
  EXPECT_EQ(panel->cursorAt({bar.left + 2, barY}), 3);
  EXPECT_EQ(panel->cursorAt({(bar.left + std::min(bar.right, panel->rulerRect().right)) / 2, barY}),
            0);
  groups.edits.setRippleCut(true);
  EXPECT_EQ(panel->cursorAt({bar.left + 40, barY}), 6);
  EXPECT_EQ(panel->cursorAt({x(150), panel->rulerRect().bottom - 2}), 3);
}

} // namespace
} // namespace tarn::app
