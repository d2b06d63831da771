// The rig tool: pins put and dragged in Setup, bones joined in Bones,
// keyed drags and the Puppet Sketch in Animate, and what the right button
// and the labels do.
#include "viewer_fixture.h"

#include "core/model/effect_def.h"
#include "gfx/surface.h"
#include "ui/painter.h"

namespace tarn::app {
namespace {

// Tests of the rig tool that press, drag and key through the panel and then read the pins back
// from the document, not from the panel's own state. One 100 × 100 layer carries one rig, which is
// the edit target. The view maps window points straight onto composition pixels, so a layer pixel
// is the window point minus (500, 400).
class RigTool : public testing::ViewerTest {
protected:
  void SetUp() override {
    comp = addComp("Main");
    layer = addLayer("Puppet"); // 100 × 100, layer pixels -50..50 around (500, 400)
    ASSERT_TRUE(
        parts.doc.setValue({comp, layer, 0, "transform.position"}, core::Vec2{500, 400}, 0));
    ASSERT_TRUE(
        parts.doc.setLayerInOut(comp, layer, core::secondsToTime(1), core::secondsToTime(5)));
    parts.selection.setSelectedLayer(layer);
    // At 30 fps frame 30 is 1 s, where the layer starts.
    quiet.setFrame(30); // the in point
    panel->setFitPending(false);
    panel->setZoom(1);
    panel->setPan(0, 0);
    rig = parts.doc.addEffect(comp, layer, "tarn.rigging");
    ASSERT_NE(rig, 0);
    // Kind 3 with an effect's id targets that effect. The rig has to be the target for its overlay
    // to show, as the end of the mesh test checks.
    targeting.setEditTarget(layer, {3, rig});
  }
  core::PropertyRef pin(int n, const char* name) const {
    return {comp, layer, rig, core::rigPinMatch(n, name)};
  }
  // Null when the rig has no pin n, which is how the tests tell whether a pin exists.
  const core::Property* property(int n, const char* name) const {
    return parts.doc.project.findProperty(pin(n, name));
  }
  // Reads at the playhead, so an animated pin gives a different answer after setFrame. The pin
  // must exist, as the pointer is not checked.
  core::Vec2 point(int n, const char* name) const {
    return std::get<core::Vec2>(property(n, name)->keyframeValueAt(quiet.currentTime()));
  }
  // Gives the index of the pin that n hangs from, or -1 when it hangs from none.
  std::int64_t parent(int n) const {
    return std::get<std::int64_t>(property(n, "parent")->keyframeValueAt(0));
  }
  // Presses and releases at one point with no move between. The results are not checked, so a
  // refused click shows up only in a later expectation.
  void click(float x, float y, int button = 1, int mods = 0) {
    panel->onMouseDown(event(x, y, button, mods));
    panel->onMouseUp(event(x, y, button, mods));
  }

  core::ObjectId comp = 0, layer = 0, rig = 0;
};

TEST_F(RigTool, ASetupClickPutsAPinThatOneUndoTakesAway) {
  const std::size_t steps = parts.doc.history().size();
  ASSERT_TRUE(panel->onMouseDown(event(480, 390)));
  EXPECT_EQ(panel->dragMode(), kDragPin);
  // The press was at layer (-20, -10). This move carries the new pin to (490 - 500, 380 - 400) =
  // (-10, -20), and press, move and release together make one history step.
  panel->onMouseMove(event(490, 380, 0));
  panel->onMouseUp(event(490, 380));
  ASSERT_NE(property(0, "position"), nullptr);
  EXPECT_EQ(point(0, "position"), (core::Vec2{-10, -20}));
  EXPECT_EQ(point(0, "rest"), (core::Vec2{-10, -20}));
  ASSERT_EQ(parts.doc.history().size(), steps + 1);
  EXPECT_EQ(parts.doc.history().back().name, "Add Pin");
  EXPECT_EQ(ViewerPanel::pinLabel(0), "1");
  quiet.undo();
  EXPECT_EQ(property(0, "position"), nullptr);

  // Beside the layer nothing is added and the press goes on.
  ASSERT_TRUE(panel->onMouseDown(event(700, 600)));
  EXPECT_NE(panel->dragMode(), kDragPin);
  panel->onMouseUp(event(700, 600));
  EXPECT_EQ(property(0, "position"), nullptr);
}

TEST_F(RigTool, DraggingAnAnimatedSetupPinShiftsEveryKey) {
  click(500, 400);
  ASSERT_TRUE(parts.doc.setKeyframes(
      pin(0, "position"),
      {{core::secondsToTime(1), core::Vec2{0, 0}}, {core::secondsToTime(2), core::Vec2{30, 5}}},
      0));
  // Setup shows pins at rest: (0, 0) at window (500, 400).
  panel->onMouseDown(event(501, 401));
  // The press was 1 pixel off the pin, yet the pin must move by the drag's distance, (10, 20), and
  // not jump to the pointer at (11, 21).
  panel->onMouseMove(event(511, 421, 0));
  panel->onMouseUp(event(511, 421));
  const auto& keys = property(0, "position")->keys;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(std::get<core::Vec2>(keys[0].v), (core::Vec2{10, 20}));
  // The second key gets the same shift: (30, 5) + (10, 20) = (40, 25). The motion between the keys
  // is kept while the rest moves along.
  EXPECT_EQ(std::get<core::Vec2>(keys[1].v), (core::Vec2{40, 25}));
  EXPECT_EQ(point(0, "rest"), (core::Vec2{10, 20}));
  EXPECT_EQ(parts.doc.history().back().name, "Place Pin");
}

TEST_F(RigTool, TheFirstAnimateDragKeysTheInPointAndThePlayhead) {
  click(500, 400);
  parts.viewerTools.setRigAnimate(true);
  // Frame 60 is 2 s, one second after the in point, so the two keys fall at different times.
  quiet.setFrame(60);
  drag({500, 400}, {520, 410});
  const auto& keys = property(0, "position")->keys;
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].t, core::secondsToTime(1));
  EXPECT_EQ(std::get<core::Vec2>(keys[0].v), (core::Vec2{0, 0})); // its rest
  EXPECT_EQ(keys[1].t, core::secondsToTime(2));
  EXPECT_EQ(std::get<core::Vec2>(keys[1].v), (core::Vec2{20, 10}));
  EXPECT_EQ(parts.doc.history().back().name, "Move Pin");
  // The right button does nothing in Animate mode.
  const std::size_t steps = parts.doc.history().size();
  // The press is not taken, and the pin and the history stay as they were.
  EXPECT_FALSE(panel->onMouseDown(event(520, 410, 3)));
  EXPECT_EQ(parts.doc.history().size(), steps);
  EXPECT_NE(property(0, "position"), nullptr);
}

TEST_F(RigTool, BonesJoinPinsIntoATree) {
  click(470, 400); // pin 0, A
  click(530, 400); // pin 1, B
  parts.viewerTools.setRigBones(true);
  // The order of the clicks sets the direction: the pin clicked second gets the first as its
  // parent.
  click(470, 400);
  click(530, 400);
  EXPECT_EQ(parent(1), 0);
  EXPECT_EQ(parts.doc.history().back().name, "Add Bone");
  // B then A would close a loop.
  const std::size_t steps = parts.doc.history().size();
  // Pin 1 already hangs from pin 0, so making pin 0 hang from pin 1 would leave the tree without a
  // root.
  click(530, 400);
  click(470, 400);
  EXPECT_EQ(parts.statusLine.text(), "That would close a loop - bones form a tree");
  EXPECT_EQ(parent(0), -1);
  EXPECT_EQ(parts.doc.history().size(), steps);
  // Delete with the bone selected unjoins it.
  click(500, 401);
  EXPECT_EQ(panel->rigBone(), 1);
  ui::KeyEvent del;
  del.key = ui::kKeyDelete;
  EXPECT_TRUE(panel->onKeyDown(del));
  EXPECT_EQ(parent(1), -1);
}

TEST_F(RigTool, AJointBetweenBonesIsNotDraggedInAnimate) {
  click(460, 400);
  click(500, 400);
  click(540, 400);
  parts.viewerTools.setRigBones(true);
  // Each further click carries the chain on from the pin before, giving 0 → 1 → 2. Pin 1 then has
  // both a parent and a child, while pin 2 has only a parent.
  click(460, 400);
  click(500, 400);
  click(540, 400);
  ASSERT_EQ(parent(2), 1);
  parts.viewerTools.setRigBones(false);
  parts.viewerTools.setRigAnimate(true);
  const std::size_t steps = parts.doc.history().size();
  drag({500, 400}, {500, 430});
  EXPECT_EQ(parts.statusLine.text(), "This joint follows its bones - drag the end of the chain");
  EXPECT_EQ(parts.doc.history().size(), steps);
  drag({540, 400}, {540, 430}); // the end of the chain moves
  EXPECT_EQ(parts.doc.history().back().name, "Move Pin");
}

TEST_F(RigTool, APuppetSketchEndsWhenPlaybackWrapsAndStopsWhatItStarted) {
  click(500, 400);
  parts.viewerTools.setRigAnimate(true);
  quiet.setFrame(40);
  ASSERT_FALSE(parts.playback.playing());
  ASSERT_TRUE(panel->onMouseDown(event(500, 400, 1, ui::kModCtrl)));
  ASSERT_EQ(panel->dragMode(), kDragSketch);
  EXPECT_TRUE(parts.playback.playing());
  auto surface = gfx::Surface::make(200, 200, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  ASSERT_TRUE(surface);
  ui::Painter painter(surface->canvas());
  // Stands in for one played frame: the playhead moves, then the overlay is painted. No pixels are
  // read, so the surface need not reach the pin at (500, 400).
  const auto shown = [&](std::int64_t frame) {
    quiet.setFrame(frame);
    panel->paintRig(painter, panel->viewScene());
  };
  panel->onMouseMove(event(510, 400, 0));
  shown(41);
  panel->onMouseMove(event(520, 405, 0));
  shown(42);
  shown(0); // played past the end: back at the start
  EXPECT_EQ(panel->dragMode(), kDragNone);
  // Playback was stopped before the press, so the sketch started it and has to stop it again.
  EXPECT_FALSE(parts.playback.playing());
  EXPECT_EQ(parts.statusLine.text(), "Puppet Sketch: 3 frames recorded");
  const auto& keys = property(0, "position")->keys;
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].t, quiet.frameToTime(40));
  // Frame 40 holds the pointer's place after the first move, 510 - 500 = 10, and not the press
  // point (0, 0).
  EXPECT_EQ(std::get<core::Vec2>(keys[0].v), (core::Vec2{10, 0}));
  EXPECT_EQ(std::get<core::Vec2>(keys[2].v), (core::Vec2{20, 5}));
  EXPECT_EQ(parts.doc.history().back().name, "Puppet Sketch");
  panel->onMouseUp(event(520, 405)); // the release after the end changes nothing more
  EXPECT_EQ(property(0, "position")->keys.size(), 3u);
}

TEST_F(RigTool, TheMeshShowsWhenAskedAtRestInSetupAndPosedInAnimate) {
  // One pin moved 20 to the right carries the whole mesh there.
  ASSERT_EQ(parts.doc.addRigPin(comp, layer, rig, {-30, 0}, {-10, 0}, 0, 0), 0);
  auto surface = gfx::Surface::make(1000, 700, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  ASSERT_TRUE(surface);
  // The mesh's left edge lies 3 beyond the layer's (-50): window x 447 at rest.
  const auto alphaAt = [&](int x, int y) {
    surface->canvas().clear({0, 0, 0, 0});
    ui::Painter painter(surface->canvas());
    panel->paintRig(painter, panel->viewScene());
    surface->canvas().flush();
    return reinterpret_cast<const std::uint8_t*>(surface->pixels().row(y))[x * 4 + 3];
  };
  EXPECT_EQ(alphaAt(447, 420), 0); // "Show Mesh" is off
  ASSERT_TRUE(parts.doc.setValue({comp, layer, rig, "rig.showMesh"}, true, 0));
  EXPECT_GT(alphaAt(447, 420), 60);
  // 7 pixels outside the edge, so the hit at 447 is the mesh's outline and not a fill over the
  // whole area.
  EXPECT_EQ(alphaAt(440, 420), 0);
  parts.viewerTools.setRigAnimate(true);
  EXPECT_EQ(alphaAt(447, 420), 0);
  // The pin's 20 pixels carry the edge from 447 to 467, and the check before this one shows that
  // no copy stays behind at rest.
  EXPECT_GT(alphaAt(467, 420), 60);
  // Another target on the layer hides the mesh.
  targeting.setEditTarget(layer, {0, 0});
  EXPECT_EQ(alphaAt(467, 420), 0);
}

} // namespace
} // namespace tarn::app
