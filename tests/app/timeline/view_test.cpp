// The panel's view of time: fitting and refitting, the wheel, the pinch,
// the navigator and the playhead scrub.
#include "timeline_fixture.h"

namespace tarn::app {
namespace {

class ViewTest : public testing::TimelineTest {
protected:
  void SetUp() override {
    TimelineTest::SetUp();
    comp = addComp("Main", 30, 1, 10 * core::kTicksPerSecond); // 300 frames
    addLayer("A", 0, 10);
    paint();
  }

  void setView(double start, double end) { panel->setView(start, end); }

  core::ObjectId comp = 0;
};

TEST_F(ViewTest, TheFirstPaintFitsTheWholeComposition) {
  EXPECT_DOUBLE_EQ(panel->viewStart(), 0);
  EXPECT_DOUBLE_EQ(panel->viewEnd(), 300);
  EXPECT_EQ(panel->fitComp(), comp);
  EXPECT_EQ(panel->fitFrames(), 300);
  // The time area runs from 12 points right of the layer column to 14 from the edge.
  EXPECT_FLOAT_EQ(panel->rulerRect().left, 720 + 12);
  EXPECT_FLOAT_EQ(panel->rulerRect().right, kWidth - 14);
  EXPECT_FLOAT_EQ(panel->xAtFrame(300), panel->rulerRect().right);
  EXPECT_NEAR(panel->frameAt(panel->xAtFrame(123.5)), 123.5, 1e-3);
}

TEST_F(ViewTest, RefitRules) {
  // Zoomed in, a paint alone changes nothing.
  setView(100, 150);
  paint();
  EXPECT_DOUBLE_EQ(panel->viewStart(), 100);
  // A changed fixed length refits.
  parts.doc.project.findComp(comp)->duration = 20 * core::kTicksPerSecond;
  paint();
  EXPECT_DOUBLE_EQ(panel->viewEnd(), 600);
  // Another composition refits, and so does coming back.
  setView(10, 20);
  const core::ObjectId other = addComp("Other", 25, 1, 2 * core::kTicksPerSecond);
  paint();
  EXPECT_DOUBLE_EQ(panel->viewStart(), 0);
  EXPECT_DOUBLE_EQ(panel->viewEnd(), 50);
  EXPECT_EQ(panel->fitComp(), other);
  parts.navigation.setActiveComp(comp);
  setView(10, 20);
  paint();
  EXPECT_DOUBLE_EQ(panel->viewEnd(), 600);
  // A changed mode refits to the automatic extent.
  setView(10, 20);
  parts.doc.project.findComp(comp)->autoDuration = true;
  paint();
  EXPECT_DOUBLE_EQ(panel->viewStart(), 0);
  EXPECT_DOUBLE_EQ(panel->viewEnd(), panel->frameExtent());
}

TEST_F(ViewTest, AShrinkingAutomaticDurationSlidesTheViewBack) {
  core::CompData* data = parts.doc.project.findComp(comp);
  data->autoDuration = true;
  paint();
  const double extent = panel->frameExtent();
  setView(extent - 100, extent);
  // Growing never moves the view.
  data->duration = 40 * core::kTicksPerSecond;
  paint();
  EXPECT_DOUBLE_EQ(panel->viewEnd(), extent);
  data->duration = 5 * core::kTicksPerSecond;
  paint();
  const double shrunk = panel->frameExtent();
  ASSERT_LT(shrunk, extent);
  EXPECT_DOUBLE_EQ(panel->viewEnd(), shrunk);
  EXPECT_DOUBLE_EQ(panel->viewStart(), shrunk - 100);
}

TEST_F(ViewTest, CtrlWheelZoomsAboutThePlayheadOrThePointer) {
  quiet.setFrame(60);
  setView(0, 300);
  // Over the layer column: the playhead keeps its place.
  EXPECT_TRUE(panel->onWheel(event(200, 300, ui::kModCtrl, 1)));
  EXPECT_NEAR(panel->viewEnd() - panel->viewStart(), 255, 1e-9);
  EXPECT_NEAR((60 - panel->viewStart()) / (panel->viewEnd() - panel->viewStart()), 0.2, 1e-9);
  // Over the time area: the frame under the pointer stays under it.
  setView(0, 300);
  const float x = panel->xAtFrame(200);
  const double before = panel->frameAt(x);
  EXPECT_TRUE(panel->onWheel(event(x, 300, ui::kModAlt, 3)));
  EXPECT_NEAR(panel->frameAt(x), before, 1e-6);
  EXPECT_LT(panel->viewEnd() - panel->viewStart(), 300);
}

TEST_F(ViewTest, PlainAndShiftWheelScrollAndPan) {
  for (int i = 0; i < 40; ++i)
    addLayer("L");
  paint();
  EXPECT_TRUE(panel->onWheel(event(300, 300, 0, -2)));
  EXPECT_FLOAT_EQ(panel->scrollY(), 80);
  EXPECT_TRUE(panel->onWheel(event(300, 300, 0, 10)));
  EXPECT_FLOAT_EQ(panel->scrollY(), 0);
  EXPECT_TRUE(panel->onWheel(event(300, 300, 0, -1000)));
  EXPECT_FLOAT_EQ(panel->scrollY(), panel->contentHeight() - panel->rowsRect().height());
  setView(100, 200);
  EXPECT_TRUE(panel->onWheel(event(900, 300, ui::kModShift, 1)));
  EXPECT_DOUBLE_EQ(panel->viewStart(), 90);
  ui::MouseEvent horizontal = event(900, 300, ui::kModCtrl, -1);
  EXPECT_TRUE(panel->onWheelX(horizontal)); // a pan, Ctrl or not
  EXPECT_DOUBLE_EQ(panel->viewStart(), 100);
  EXPECT_DOUBLE_EQ(panel->viewEnd(), 200);
}

TEST_F(ViewTest, APinchOfZeroIsIgnoredAndOneOf085ZoomsOutOneStep) {
  setView(100, 200);
  ui::MouseEvent pinch = event(900, 300);
  pinch.scale = 0;
  EXPECT_FALSE(panel->onPinch(pinch));
  pinch.scale = -1;
  EXPECT_FALSE(panel->onPinch(pinch));
  EXPECT_DOUBLE_EQ(panel->viewStart(), 100);
  EXPECT_DOUBLE_EQ(panel->viewEnd(), 200);
  pinch.scale = 0.85f;
  EXPECT_TRUE(panel->onPinch(pinch));
  EXPECT_NEAR(panel->viewEnd() - panel->viewStart(), 100 / 0.85, 1e-3);
}

TEST_F(ViewTest, ANavigatorClickBesideTheThumbCentresTheViewAndDragsPan) {
  setView(0, 30);
  paint();
  const gfx::Rect track = panel->navigatorRect();
  const float x = track.left + track.width() * 0.5f;
  ASSERT_GT(x, panel->navigatorThumb().right + 8);
  EXPECT_TRUE(panel->onMouseDown(press(x, (track.top + track.bottom) / 2)));
  EXPECT_EQ(panel->dragMode(), TimelinePanel::DragNavPan);
  EXPECT_NEAR(panel->viewStart(), 135, 1e-3);
  EXPECT_NEAR(panel->viewEnd(), 165, 1e-3);
  // Dragging on pans by the track's scale.
  panel->onMouseMove(event(x + track.width() * 0.1f, track.top));
  EXPECT_NEAR(panel->viewStart(), 165, 1e-3);
  panel->onMouseMove(event(track.right + 500, track.top));
  EXPECT_NEAR(panel->viewEnd(), 300, 1e-6);
  panel->onMouseUp(event(0, 0));
  EXPECT_EQ(panel->dragMode(), TimelinePanel::DragNone);
  // An edge of the thumb resizes the view, never below 8 frames.
  paint();
  EXPECT_TRUE(panel->onMouseDown(press(panel->navigatorThumb().left + 1, track.top)));
  EXPECT_EQ(panel->dragMode(), TimelinePanel::DragNavStart);
  panel->onMouseMove(event(track.right, track.top));
  EXPECT_NEAR(panel->viewEnd() - panel->viewStart(), 8, 1e-9);
}

TEST_F(ViewTest, APressInTheRulerScrubsThePlayhead) {
  setView(0, 300);
  const float y = panel->tickRect().top + 5;
  EXPECT_TRUE(panel->onMouseDown(press(panel->xAtFrame(41.6), y)));
  EXPECT_EQ(parts.playback.frame(), 42);
  EXPECT_EQ(panel->dragMode(), TimelinePanel::DragScrub);
  panel->onMouseMove(event(panel->xAtFrame(250.4), 500));
  EXPECT_EQ(parts.playback.frame(), 250);
  panel->onMouseMove(event(panel->rulerRect().right + 300, 500));
  EXPECT_EQ(parts.playback.frame(), 299); // held inside the composition
  panel->onMouseUp(event(0, 0));
  // The view never follows the playhead.
  EXPECT_DOUBLE_EQ(panel->viewStart(), 0);
  EXPECT_DOUBLE_EQ(panel->viewEnd(), 300);
}

TEST_F(ViewTest, AWheelOverTheVolumeButtonOnlyChangesTheVolume) {
  setView(100, 200);
  TimelinePanel::HeaderItem volume;
  volume.rect = {1300, 5, 1330, 29};
  volume.action = TimelinePanel::kVolumeAction;
  panel->addHeaderItem(volume);
  parts.preferences.setVolume(0.5f);
  parts.preferences.setMuted(true);
  for (int mods : {0, ui::kModCtrl, ui::kModShift, ui::kModAlt}) {
    EXPECT_TRUE(panel->onWheel(event(1332, 20, mods, 1))); // within 3 points of the button
  }
  EXPECT_NEAR(parts.preferences.volume(), 0.7f, 1e-6);
  EXPECT_FALSE(parts.preferences.muted());
  for (int i = 0; i < 20; ++i)
    panel->onWheel(event(1310, 20, 0, -1));
  EXPECT_FLOAT_EQ(parts.preferences.volume(), 0);
  EXPECT_DOUBLE_EQ(panel->viewStart(), 100);
  EXPECT_DOUBLE_EQ(panel->viewEnd(), 200);
  EXPECT_FLOAT_EQ(panel->scrollY(), 0);
}

TEST_F(ViewTest, KeySelectionIsDroppedWithTheCompositionOrTheProject) {
  const TimelinePanel::KeyRef key{1, 0, "transform.opacity", 0};
  panel->selectKey(key);
  panel->keepDragRecords(key, 1);
  paint();
  EXPECT_EQ(panel->keySelection().size(), 1u);
  addComp("Other");
  paint();
  EXPECT_TRUE(panel->keySelection().empty());
  EXPECT_TRUE(panel->dragKeyBase().empty());
  EXPECT_EQ(panel->dragLayer(), 0);
  panel->selectKey(key);
  parts.file.replaced();
  // A press works on fresh records only; one on empty space is taken.
  EXPECT_TRUE(panel->onMouseDown(press(10, kHeight - 5)));
  EXPECT_TRUE(panel->keySelection().empty());
  // A paint alone drops the keys of a project that another replaced.
  panel->selectKey(key);
  paint();
  ASSERT_EQ(panel->keySelection().size(), 1u);
  parts.file.replaced();
  paint();
  EXPECT_TRUE(panel->keySelection().empty());
}

} // namespace
} // namespace tarn::app
