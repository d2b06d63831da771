#include "core/document/edit_history.h"
#include "core/scene/scene_frame.h"
#include "core/scene/scene_hash.h"
#include "effects/catalog/catalogue.h"
#include "preview_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tarn::app {
namespace {

using testing::Rig;

std::uint64_t plainHash(const testing::FakeHost& host, std::int64_t frame) {
  return core::sceneFrameHash(
      core::sceneFrame(host.doc.project, host.comp, host.frameToTime(frame)));
}

// The composition's solid moves over ten seconds: each frame's scene is its
// own. Returns the solid.
core::ObjectId moveTheSolid(Rig& rig) {
  const core::ObjectId solid = rig.host.compData().layers.front().id;
  const core::PropertyRef position{rig.host.comp, solid, 0, "transform.position"};
  rig.host.doc.setKeyframe(position, 0, core::Vec2{0, 0});
  rig.host.doc.setKeyframe(position, 10 * core::kTicksPerSecond, core::Vec2{300, 200});
  return solid;
}

// Waits until the evaluation thread has built `count` frames (a generous
// bound, not a speed check).
void waitBuilt(const Preview& preview, std::uint64_t count) {
  for (int i = 0; i < 6000 && preview.sceneAhead()->built() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(preview.sceneAhead()->built(), count);
}

// Live playback takes the frames the evaluation thread built, each with the
// hash of exactly that frame, and builds on the interface thread only the
// first frame and the first after an edit. The thread builds one frame at a
// time, the next one the preview will draw: never a frame the playhead
// passes by, nor one already built.
TEST(PreviewScenes, LivePlaybackBuildsTheFramesItWillDrawOnceAndAhead) {
  Rig rig(64, 36);
  const core::ObjectId solid = moveTheSolid(rig);
  Preview& preview = *rig.preview;
  ASSERT_TRUE(preview.sceneAhead());
  rig.host.isPlaying = true;

  const core::EvaluatedScene first = preview.playheadScene();
  EXPECT_EQ(preview.playheadSceneFrame(), 0);
  EXPECT_EQ(first.hash, plainHash(rig.host, 0));

  // Frame by frame: frame f is built while the playhead is on f - 1, waits
  // there, and is drawn when the playhead reaches it.
  for (std::int64_t f = 1; f <= 6; ++f) {
    waitBuilt(preview, std::uint64_t(f));
    EXPECT_EQ(preview.playheadScene().hash, plainHash(rig.host, f - 1));
    EXPECT_EQ(preview.playheadSceneFrame(), f - 1);
    rig.host.playhead = f;
    EXPECT_EQ(preview.playheadScene().hash, plainHash(rig.host, f));
    EXPECT_EQ(preview.playheadSceneFrame(), f);
  }
  waitBuilt(preview, 7); // frame 7, for the playhead's next step

  // The playhead jumps on to 12: frame 7 is drawn behind it, and the next
  // frame built is the playhead's own; 8 to 11 are never built.
  rig.host.playhead = 12;
  EXPECT_EQ(preview.playheadScene().hash, plainHash(rig.host, 7));
  EXPECT_EQ(preview.playheadSceneFrame(), 7);
  waitBuilt(preview, 8);
  EXPECT_EQ(preview.playheadScene().hash, plainHash(rig.host, 12));
  EXPECT_EQ(preview.playheadSceneFrame(), 12);
  waitBuilt(preview, 9); // frame 13

  // A render thread busy with a picture of 100 ms: the frame built next is
  // the one the playhead reaches when that picture is done, three frames on.
  preview.setAverages(100, 0, 50);
  rig.drawing.setHold();
  preview.liveFrame(first, preview.outputView(0), 1, 0, 0, 1);
  rig.drawing.waitHeld();
  rig.host.playhead = 13;
  EXPECT_EQ(preview.playheadScene().hash, plainHash(rig.host, 13));
  waitBuilt(preview, 10);
  rig.host.playhead = 15;
  preview.playheadScene();
  EXPECT_EQ(preview.playheadSceneFrame(), 13);
  rig.host.playhead = 16;
  EXPECT_EQ(preview.playheadScene().hash, plainHash(rig.host, 16));
  EXPECT_EQ(preview.playheadSceneFrame(), 16);
  rig.drawing.release();

  // An edit: nothing built before it serves; the playhead's frame is built here.
  rig.host.doc.setValue({rig.host.comp, solid, 0, "transform.opacity"}, 40.0, 0);
  const core::EvaluatedScene edited = preview.playheadScene();
  EXPECT_EQ(preview.playheadSceneFrame(), 16);
  EXPECT_EQ(edited.hash, plainHash(rig.host, 16));

  // Stopped, the playhead's own frame is always the one given.
  rig.host.isPlaying = false;
  rig.host.playhead = 9;
  EXPECT_EQ(preview.playheadScene().hash, plainHash(rig.host, 9));
  EXPECT_EQ(preview.playheadSceneFrame(), 9);
}

// A frame built ahead during one playback is not drawn in the next after
// the playhead went back, whether it lies far ahead of the new start or just
// behind it across the loop's end: the first pictures show the new start.
// Live playback is started and stopped by the application state alone (it
// never calls play() or stop()), the cached one through the preview.
TEST(PreviewScenes, APlaybackFromEarlierDrawsNoFrameBuiltForTheLastOne) {
  struct Case {
    std::int64_t workAreaEnd; // 0: the whole composition, 300 frames
    std::int64_t stoppedAt;   // the frame built ahead is the one after
    bool throughPreview;      // play() and stop(), else the host's flag alone
  };
  for (const Case c :
       {Case{0, 100, true}, Case{120, 104, true}, Case{0, 100, false}, Case{120, 104, false}}) {
    SCOPED_TRACE(::testing::Message() << c.stoppedAt << (c.throughPreview ? " play()" : " host"));
    Rig rig(64, 36);
    if (c.workAreaEnd > 0) rig.setWorkArea(0, c.workAreaEnd);
    moveTheSolid(rig);
    Preview& preview = *rig.preview;
    const auto setPlaying = [&](bool on) {
      if (!c.throughPreview)
        rig.host.isPlaying = on;
      else if (on)
        preview.play();
      else
        preview.stop();
    };
    rig.host.playhead = c.stoppedAt;
    setPlaying(true);
    preview.playheadScene();
    waitBuilt(preview, 1); // the next frame, for a playhead that stops before it
    setPlaying(false);
    rig.host.playhead = 0;
    EXPECT_EQ(preview.playheadScene().hash, plainHash(rig.host, 0));
    setPlaying(true);
    for (const std::int64_t playhead : {0, 1, 2}) {
      rig.host.playhead = playhead;
      preview.playheadScene();
      EXPECT_LE(preview.playheadSceneFrame(), playhead);
    }
    setPlaying(false);
  }
}

// How far ahead live playback builds follows the pictures of the playback
// itself: slow pictures of an earlier one (or the paused paints before it,
// a seek's first decode) do not make the next playback skip its first
// frames while it waits for the playhead to reach a frame built far ahead.
TEST(PreviewScenes, APlaybackBuildsAheadByItsOwnPictures) {
  Rig rig(64, 36);
  moveTheSolid(rig);
  Preview& preview = *rig.preview;
  rig.host.isPlaying = true;
  const core::EvaluatedScene first = preview.playheadScene();
  waitBuilt(preview, 1);
  preview.setAverages(300, 0, 50); // nine frames a picture
  rig.host.isPlaying = false;
  preview.playheadScene();

  rig.host.playhead = 0;
  rig.host.isPlaying = true;
  rig.drawing.setHold(); // the render thread busy with the first picture
  preview.liveFrame(first, preview.outputView(0), 1, 0, 0, 1);
  rig.drawing.waitHeld();
  preview.playheadScene();
  waitBuilt(preview, 2);
  rig.host.playhead = 1;
  EXPECT_EQ(preview.playheadScene().hash, plainHash(rig.host, 1));
  EXPECT_EQ(preview.playheadSceneFrame(), 1);
  rig.drawing.release();
}

// At the end of the play range the frame built next is its first.
TEST(PreviewScenes, LivePlaybackBuildsAheadAcrossTheLoop) {
  Rig rig(64, 36);
  rig.setWorkArea(10, 20);
  const core::ObjectId solid = rig.host.compData().layers.front().id;
  rig.host.doc.setKeyframe({rig.host.comp, solid, 0, "transform.position"}, 0, core::Vec2{0, 0});
  rig.host.doc.setKeyframe({rig.host.comp, solid, 0, "transform.position"},
                           core::kTicksPerSecond, core::Vec2{300, 200});
  Preview& preview = *rig.preview;
  rig.host.isPlaying = true;
  rig.host.playhead = 19;
  preview.playheadScene();
  waitBuilt(preview, 1);
  // Frame 10 is ahead of the playhead on 19, not behind it.
  EXPECT_EQ(preview.playheadScene().hash, plainHash(rig.host, 19));
  rig.host.playhead = 10;
  EXPECT_EQ(preview.playheadScene().hash, plainHash(rig.host, 10));
  EXPECT_EQ(preview.playheadSceneFrame(), 10);
}

// After each edit the playhead's scene is exactly a fresh build of the
// edited project, while of the layers the edit did not touch none is
// compared with its record again: the work follows the edit.
TEST(PreviewScenes, TheSceneAfterEachEditIsAFreshBuildComparingOnlyWhatItTouched) {
  effects::installCatalogue();
  Rig rig(64, 36);
  testing::FakeHost& host = rig.host;
  core::Document& doc = host.doc;
  const core::ObjectId comp = host.comp;
  std::vector<core::ObjectId> shapes;
  for (int i = 0; i < 6; ++i)
    shapes.push_back(doc.addShape(comp,
                                  i % 2 ? core::LayerKind::Rectangle : core::LayerKind::Ellipse,
                                  "Shape", {10.0 + i, 8}, 0));
  const core::ObjectId text = doc.addTextLayer(comp, "Title", "Hello", 12, 0);
  ASSERT_NE(text, 0);
  const auto prop = [&](core::ObjectId layer, const char* name) {
    return core::PropertyRef{comp, layer, 0, name};
  };
  // The last shape moves over the first second.
  doc.setKeyframe(prop(shapes[5], "transform.position"), 0, core::Vec2{0, 0});
  doc.setKeyframe(prop(shapes[5], "transform.position"), core::kTicksPerSecond, core::Vec2{40, 20});
  const core::Document::Snapshot opened = doc.snapshotBeforeGroup();

  const core::DocumentHistory history(doc);
  Preview& preview = *rig.preview;
  preview.playheadScene(&history);
  const std::size_t all = host.compData().layers.size() + 2;
  core::ObjectId added = 0;
  struct Case {
    const char* what;
    std::function<void()> edit;
    std::uint64_t mostCompared; // records compared with their layers
  };
  const Case cases[] = {
      {"a property's value",
       [&] { EXPECT_TRUE(doc.setValue(prop(shapes[0], "transform.opacity"), 40.0, 0)); }, 1},
      {"a keyframe",
       [&] { EXPECT_TRUE(doc.setKeyframe(prop(shapes[1], "transform.rotation"), 0, 30.0)); }, 1},
      {"an expression",
       [&] { EXPECT_TRUE(doc.setExpression(prop(shapes[2], "transform.opacity"), "50")); }, 1},
      {"the expression removed",
       [&] { EXPECT_TRUE(doc.setExpression(prop(shapes[2], "transform.opacity"), "")); }, 2},
      {"the text's tracking",
       [&] { EXPECT_TRUE(doc.setValue(prop(text, "text.tracking"), 40.0, 0)); }, 1},
      {"a new layer",
       [&] {
         added = doc.addShape(comp, core::LayerKind::Rectangle, "New", {5, 5}, 2);
       },
       0},
      {"a layer moved down", [&] { EXPECT_TRUE(doc.moveLayer(comp, shapes[3], 6)); }, 1},
      {"a layer deleted", [&] { EXPECT_TRUE(doc.removeLayer(comp, added)); }, 0},
      {"an effect", [&] { ASSERT_NE(doc.addEffect(comp, shapes[4], "tarn.gaussianBlur"), 0); }, 1},
      {"a parent", [&] { EXPECT_TRUE(doc.setLayerParent(comp, shapes[1], shapes[0], 0)); }, 1},
      {"the parent moved",
       [&] {
         EXPECT_TRUE(doc.setValue(prop(shapes[0], "transform.position"), core::Vec2{30, 20}, 0));
       },
       1},
      {"the layer hidden", [&] { EXPECT_TRUE(doc.setLayerVisible(comp, shapes[0], false)); }, 1},
      // The child it leaves is named by the deletion too, and built anew.
      {"a parent deleted", [&] { EXPECT_TRUE(doc.removeLayer(comp, shapes[0])); }, 0},
      {"another time", [&] { host.playhead = 12; }, 0},
      {"the layer's time shifted",
       [&] { EXPECT_TRUE(doc.shiftLayerTime(comp, shapes[5], core::kTicksPerSecond / 4)); }, 1},
      {"undone", [&] { EXPECT_TRUE(doc.undo()); }, 1},
      {"redone", [&] { EXPECT_TRUE(doc.redo()); }, 1},
      {"the project opened again", [&] { doc.restoreSnapshot(opened); }, all},
      {"the composition's size",
       [&] {
         core::Document::CompSettings s;
         const core::CompData& c = host.compData();
         s.width = 48;
         s.height = c.height;
         s.frameRate = c.frameRate;
         s.duration = c.duration;
         s.background = c.background;
         EXPECT_TRUE(doc.setCompSettings(comp, s));
       },
       0},
  };
  for (const Case& c : cases) {
    c.edit();
    const std::uint64_t compared = preview.scenes().counts().compared;
    const core::EvaluatedScene scene = preview.playheadScene(&history);
    const core::SceneFrame fresh =
        core::sceneFrame(doc.project, comp, host.frameToTime(host.playhead));
    std::vector<core::ObjectId> ids, freshIds;
    for (const core::SceneLayer& l : scene.scene->layers)
      ids.push_back(l.id);
    for (const core::SceneLayer& l : fresh.layers)
      freshIds.push_back(l.id);
    EXPECT_EQ(ids, freshIds) << c.what;
    EXPECT_EQ(scene.hash, core::sceneFrameHash(fresh)) << c.what;
    EXPECT_EQ(scene.hash, core::sceneFrameHash(*scene.scene)) << c.what;
    EXPECT_LE(preview.scenes().counts().compared - compared, c.mostCompared) << c.what;
  }
}

} // namespace
} // namespace tarn::app
