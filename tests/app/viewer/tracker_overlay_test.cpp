// The tracker box (grab zones, its smallest size, tracked frames and
// stabilised boxes), the 3D ground grid's step, and the routing of pointer
// and keys to a plug-in overlay through a fake plug-in host.
#include "app/state/plugin_overlay.h"
#include "app/viewer/edit_space.h"
#include "core/model/effect_def.h"
#include "core/model/tracker_data.h"
#include "viewer_fixture.h"

namespace tarn::app {
namespace {

// Drives the viewer panel with synthetic pointer and key events and checks what they leave in the
// document, the undo history and the panel's drag mode. The tracker tests place a box at known
// window pixels, drag it and read its parameters and track data back. The plug-in tests install a
// fake overlay host whose callbacks record what reaches them and answer with parameter changes for
// the panel to apply. Both fixtures need their effect made the edit target before events are sent.
// Two plain tests check the grid step and the key translation without a panel.
class TrackerBoxes : public testing::ViewerTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    // A clip of 10 seconds at 30 fps whose frames the tracker follows.
    core::FootageData footage;
    footage.path = dir.str() + "/clip.mp4";
    footage.width = footage.height = 100;
    footage.video = true;
    footage.rate = {30, 1};
    footage.duration = 10 * core::kTicksPerSecond;
    const core::ObjectId item = parts.doc.importFootage("clip", footage);
    layer = parts.doc.addLayer(comp, item, 0);
    ASSERT_NE(layer, 0);
    set({comp, layer, 0, "transform.position"}, core::Vec2{500, 400});
    parts.selection.setSelectedLayer(layer);
    // The window coordinates in these tests hold only at zoom 1 and pan 0, where composition point
    // (500, 400) lands on window point (500, 400).
    panel->setFitPending(false);
    panel->setZoom(1);
    panel->setPan(0, 0);
    tracker = parts.doc.addEffect(comp, layer, "tarn.tracker");
    ASSERT_NE(tracker, 0);
    targeting.setEditTarget(layer, {3, tracker});
    // Footage pixels start at the layer's corner, window (450, 350); the box
    // is 60 × 40 around the layer's middle: window 470..530 × 380..420.
    set(ref("tracker.center"), core::Vec2{50, 50});
    set(ref("tracker.size"), core::Vec2{60, 40});
    set(ref("tracker.stabilize"), false);
  }
  core::PropertyRef ref(const char* key) const { return {comp, layer, tracker, key}; }
  // Writes at the clock's current time, so the frame chosen beforehand matters. A failed assertion
  // here leaves only this helper, and the calling test runs on.
  void set(const core::PropertyRef& r, core::Value v) {
    ASSERT_TRUE(parts.doc.setValue(r, std::move(v), quiet.currentTime()));
  }
  // Reads the value in force at the current frame, so after setFrame(3) it gives what the drag
  // left at frame 3.
  core::Vec2 point(const char* key) const {
    return std::get<core::Vec2>(
        parts.doc.project.findProperty(ref(key))->keyframeValueAt(quiet.currentTime()));
  }
  // A track whose frames 0 to 5 are tracked, each at (50 + frame, 50).
  std::string track() const {
    // Samples are stored in frame order starting at the reference frame 0, so a sample's index is
    // its frame: frame 3 lies at x = 53.
    core::TrackData data;
    data.referenceFrame = 0;
    for (int i = 0; i < 6; ++i)
      data.samples.push_back({50.0 + i, 50, 0, 1, 1, true});
    return core::encodeTrackData(data);
  }

  core::ObjectId comp = 0, layer = 0, tracker = 0;
};

TEST_F(TrackerBoxes, CornersResizeAndTheInsideMoves) {
  // Resizing follows the pointer itself, mirrored about a fixed centre: release at (560, 440) is
  // 60 and 40 from (500, 400), giving 120 × 80. Moving adds the pointer's travel instead: (10, 5)
  // takes the centre from (50, 50) to (60, 55).
  struct Case {
    const char* what;
    gfx::Point from, to;
    int mode;
    core::Vec2 size, centre;
  };
  const Case cases[] = {
      {"just inside a corner resizes",
       {527, 417},
       {560, 440},
       kDragTrackResize,
       {120, 80},
       {50, 50}},
      {"outside a corner resizes too",
       {534, 384},
       {510, 395},
       kDragTrackResize,
       {20, 10},
       {50, 50}},
      {"deeper inside moves", {520, 410}, {530, 415}, kDragTrackMove, {60, 40}, {60, 55}},
      {"never below 8 × 8", {470, 380}, {501, 401}, kDragTrackResize, {8, 8}, {50, 50}},
  };
  for (const Case& c : cases) {
    set(ref("tracker.center"), core::Vec2{50, 50});
    set(ref("tracker.size"), core::Vec2{60, 40});
    // Counted after the two resets above, so that only the drag's own step shows in the
    // difference.
    const std::size_t steps = parts.doc.history().size();
    ASSERT_TRUE(panel->onMouseDown(event(c.from.x, c.from.y))) << c.what;
    EXPECT_EQ(panel->dragMode(), c.mode) << c.what;
    panel->onMouseMove(event(c.to.x, c.to.y, 0));
    panel->onMouseUp(event(c.to.x, c.to.y));
    EXPECT_EQ(point("tracker.size"), c.size) << c.what;
    EXPECT_EQ(point("tracker.center"), c.centre) << c.what;
    ASSERT_EQ(parts.doc.history().size(), steps + 1) << c.what;
    EXPECT_EQ(parts.doc.history().back().name,
              c.mode == kDragTrackResize ? "Resize Track Box" : "Move Track Box");
  }
  // Beyond the box the press goes on to the layer.
  ASSERT_TRUE(panel->onMouseDown(event(545, 400)));
  // x = 545 is 15 past the box's right edge at 530 but still inside the layer, which spans 450 to
  // 550.
  EXPECT_EQ(panel->dragMode(), kDragMove);
  panel->onMouseUp(event(545, 400));
}

TEST_F(TrackerBoxes, MovingOnATrackedFrameMovesThatFramesPoint) {
  set(ref("tracker.data"), track());
  // The clock moves only after the parameters are set, so they were written at the starting time,
  // with the centre still (50, 50).
  quiet.setFrame(3);
  const ViewerPanel::TrackerBox box = panel->trackerBox();
  ASSERT_EQ(box.frame, 3);
  ASSERT_TRUE(box.tracked);
  EXPECT_EQ(box.centre, (core::Vec2{53, 50})); // the record's place, not the parameter's
  // At frame 3 the box is centred on window (503, 400), so this press is inside it and off its
  // corners. The travel of (10, 10) is added to the tracked (53, 50), giving (63, 60) in both the
  // parameter and the record.
  drag({505, 402}, {515, 412});
  EXPECT_EQ(point("tracker.center"), (core::Vec2{63, 60}));
  const std::string& data =
      std::get<std::string>(parts.doc.project.findProperty(ref("tracker.data"))->value);
  const std::optional<core::TrackSample> moved = core::rawTrackSample(data, 3);
  ASSERT_TRUE(moved);
  EXPECT_NEAR(moved->x, 63, 1e-3);
  EXPECT_NEAR(moved->y, 60, 1e-3);
  // The other frames stay where they were.
  EXPECT_NEAR(core::rawTrackSample(data, 2)->x, 52, 1e-3);
  EXPECT_NEAR(core::rawTrackSample(data, 4)->y, 50, 1e-3);
}

TEST_F(TrackerBoxes, AStabilisedBoxCannotBeDragged) {
  set(ref("tracker.data"), track());
  set(ref("tracker.stabilize"), true);
  quiet.setFrame(3);
  ASSERT_TRUE(panel->trackerBox().stabilised);
  // This same point starts a resize when the box is not stabilised. The press is still taken, just
  // not as a box drag.
  ASSERT_TRUE(panel->onMouseDown(event(527, 417)));
  EXPECT_NE(panel->dragMode(), kDragTrackResize);
  EXPECT_NE(panel->dragMode(), kDragTrackMove);
  panel->onMouseUp(event(527, 417));
  EXPECT_EQ(point("tracker.size"), (core::Vec2{60, 40}));
}

TEST_F(TrackerBoxes, AFlattenedLayerRefusesTheBox) {
  set({comp, layer, 0, "transform.scale"}, core::Vec2{100, 0});
  // With a vertical scale of 0 the layer has no height on screen, so a pointer position can't be
  // mapped back into it. The press is taken, starts no drag, explains itself in the status line
  // and adds no history step.
  const std::size_t steps = parts.doc.history().size();
  ASSERT_TRUE(panel->onMouseDown(event(500, 400)));
  EXPECT_EQ(panel->dragMode(), kDragNone);
  panel->onMouseUp(event(500, 400));
  EXPECT_EQ(parts.statusLine.text(), kScaledToNothing);
  EXPECT_EQ(parts.doc.history().size(), steps);
}

// The expected steps fit an eighth of the longer side, rounded to a multiple of 50 and never under
// 50: 1920 / 8 = 240 becomes 250, and 100 / 8 = 12.5 is raised to 50.
TEST(GroundGrid, StepGrowsWithTheComposition) {
  EXPECT_EQ(ViewerPanel::gridStep(1920, 1080), 250);
  EXPECT_EQ(ViewerPanel::gridStep(100, 100), 50);
  EXPECT_EQ(ViewerPanel::gridStep(1000, 3000), 400); // 7.5 rounds away from zero
  EXPECT_EQ(ViewerPanel::gridStep(3840, 2160), 500);
}

TEST(OverlayKeys, SymbolsAndTexts) {
  struct Case {
    int key;
    bool shift;
    int symbol;
    const char* text;
  };
  // Shift changes the case of letters but leaves digit key 23 a '9'. Keys without a printable
  // character give an empty text, and key 60 has no symbol either, so it gives 0.
  const Case cases[] = {
      {ui::kKeyEscape, false, 0xFF1B, ""},
      {ui::kKeyEnter, false, 0xFF0D, ""},
      {ui::letterKey('A'), false, 'a', "a"},
      {ui::letterKey('Z'), true, 'Z', "Z"},
      {14, false, '0', "0"},
      {23, true, '9', "9"},
      {2, false, 32, " "},
      {51, false, '/', "/"},
      {50, false, 0xFFC6, ""},
      {60, false, 0, ""},
  };
  for (const Case& c : cases) {
    // Starts filled to prove that the text is overwritten even when the key yields none.
    std::string text = "stale";
    EXPECT_EQ(ofxKeySymbol(c.key, c.shift, text), c.symbol) << c.key;
    EXPECT_EQ(text, c.text) << c.key;
  }
}

// A plug-in host that takes every event and reports one change per event.
class PluginOverlays : public testing::ViewerTest {
protected:
  void SetUp() override {
    // SetUp runs before each test, but the effect definitions outlive a test, so the static
    // initialiser adds this one once per process.
    static const bool registered = [] {
      core::EffectDef def;
      def.match = "ofx.test.blob";
      def.name = "Blob";
      def.category = "Test";
      def.params.push_back(core::sliderParam("ofx.test.blob.radius", "Radius", 10, 0, 100, 1));
      std::vector<core::EffectDef> defs;
      defs.push_back(std::move(def));
      core::addEffectDefs(std::move(defs));
      return true;
    }();
    ASSERT_TRUE(registered);
    comp = addComp("Main");
    layer = addLayer("Solid");
    parts.selection.setSelectedLayer(layer);
    panel->setFitPending(false);
    panel->setZoom(1);
    effect = parts.doc.addEffect(comp, layer, "ofx.test.blob");
    ASSERT_NE(effect, 0);
    ofx::OverlayHost host;
    host.hasOverlay = [](const core::EffectInstance& e) { return e.effect == "ofx.test.blob"; };
    // Turns the pointer's x into a radius, so the result tells which event was applied last: x =
    // 600 gives 60.
    host.pen = [this](const core::SceneEffect& e, const ofx::OverlayView&, int kind, double x,
                      double, double pressure, std::vector<ofx::OverlayChange>& out) {
      pens.push_back({kind, pressure});
      out.push_back({e.id, "ofx.test.blob.radius", x / 10});
      return true;
    };
    // Takes every key it is sent, but asks for a change only on an upper-case 'R'. This separates
    // a key that was taken from one that edits.
    host.key = [this](const core::SceneEffect& e, const ofx::OverlayView&, int kind, int symbol,
                      const std::string& text, std::vector<ofx::OverlayChange>& out) {
      keys.push_back({kind, symbol, text});
      if (symbol == 'R') out.push_back({e.id, "ofx.test.blob.radius", 77.0});
      return true;
    };
    ofx::overlayHost().set(std::move(host));
    targeting.setEditTarget(layer, {3, effect});
  }
  // The callbacks capture this fixture, and the host is shared beyond it, so they must be removed
  // before the fixture is destroyed.
  void TearDown() override { ofx::overlayHost().reset(); }
  double radius() const {
    return std::get<double>(
        parts.doc.project.findProperty({comp, layer, effect, "ofx.test.blob.radius"})->value);
  }
  bool key(int k, int mods = 0) {
    ui::KeyEvent e;
    e.key = k;
    e.mods = mods;
    return panel->onKeyDown(e);
  }
  struct Pen {
    int kind;
    double pressure;
  };
  struct Key {
    int kind, symbol;
    std::string text;
  };
  std::vector<Pen> pens;
  std::vector<Key> keys;
  core::ObjectId comp = 0, layer = 0, effect = 0;
};

TEST_F(PluginOverlays, APenDragIsOneStepAndHoveringChangesNothing) {
  ASSERT_EQ(panel->overlays().size(), 1u);
  panel->onMouseMove(event(300, 200, 0)); // passive: its change is dropped
  EXPECT_EQ(radius(), 10);
  const std::size_t steps = parts.doc.history().size();
  ASSERT_TRUE(panel->onMouseDown(event(400, 200)));
  EXPECT_EQ(panel->dragMode(), kDragOverlayPen);
  panel->onMouseMove(event(500, 200, 0));
  panel->onMouseUp(event(600, 200));
  EXPECT_EQ(radius(), 60);
  // Press, move and release asked for 40, 50 and 60; the three changes are joined into one undo
  // step.
  ASSERT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Change Blob");
  ASSERT_EQ(pens.size(), 4u);
  // Event kinds in the order sent: hover 3, press 0, drag 1, release 2. Pressure is 1 only while
  // the button is held, so the release already reports 0.
  const int kinds[] = {3, 0, 1, 2};
  const double pressures[] = {0, 1, 1, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pens[i].kind, kinds[i]);
    EXPECT_EQ(pens[i].pressure, pressures[i]);
  }
  EXPECT_EQ(panel->dragMode(), kDragNone);
}

TEST_F(PluginOverlays, ShiftLettersReachItUpperCaseAndCtrlNever) {
  EXPECT_TRUE(key(ui::letterKey('R'), ui::kModShift));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].symbol, 'R');
  EXPECT_EQ(keys[0].text, "R");
  EXPECT_EQ(radius(), 77);
  EXPECT_EQ(parts.doc.history().back().name, "Change Blob");
  const std::size_t steps = parts.doc.history().size();
  EXPECT_TRUE(key(ui::letterKey('R')));
  EXPECT_EQ(keys.back().symbol, 'r');
  EXPECT_EQ(parts.doc.history().size(), steps); // taken without changes: no step
  key(ui::letterKey('R'), ui::kModCtrl);
  // Still two: Ctrl+R never got to the host's key callback.
  EXPECT_EQ(keys.size(), 2u);
  ui::KeyEvent up;
  up.key = ui::kKeyEnter;
  EXPECT_TRUE(panel->onKeyUp(up));
  // Key releases reach the overlay through the same callback, told apart by kind 1.
  EXPECT_EQ(keys.back().kind, 1);
}

TEST_F(PluginOverlays, WithoutAHostThereIsNoOverlay) {
  // Overlays depend on the host installed at the time of asking, so removing it takes effect at
  // once, though the effect stays on the layer and remains the edit target.
  ofx::overlayHost().reset();
  EXPECT_TRUE(panel->overlays().empty());
  EXPECT_FALSE(key(ui::letterKey('R')));
  EXPECT_TRUE(keys.empty());
}

} // namespace
} // namespace tarn::app
