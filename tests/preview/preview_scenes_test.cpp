#include "core/scene/scene_frame.h"
#include "core/scene/scene_hash.h"
#include "preview_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarn::app {
namespace {

using testing::Rig;

std::uint64_t plainHash(const testing::FakeHost& host, std::int64_t frame) {
  return core::sceneFrameHash(
      core::sceneFrame(host.doc.project, host.comp, host.frameToTime(frame)));
}

// Live playback takes the frames the evaluation thread built, each with the
// hash of exactly that frame, and builds on the interface thread only the
// first frame and the first after an edit.
TEST(PreviewScenes, LivePlaybackDrawsFramesBuiltAheadWithTheirOwnHashes) {
  Rig rig(64, 36);
  const core::ObjectId solid = rig.host.compData().layers.front().id;
  const core::PropertyRef position{rig.host.comp, solid, 0, "transform.position"};
  rig.host.doc.setKeyframe(position, 0, core::Vec2{0, 0});
  rig.host.doc.setKeyframe(position, 10 * core::kTicksPerSecond, core::Vec2{300, 200});
  Preview& preview = *rig.preview;
  ASSERT_TRUE(preview.sceneAhead());
  rig.host.isPlaying = true;

  const core::EvaluatedScene first = preview.playheadScene();
  EXPECT_EQ(preview.playheadSceneFrame(), 0);
  EXPECT_EQ(first.hash, plainHash(rig.host, 0));

  // The playhead moved on: until the thread has frame 5, frame 0 is drawn.
  rig.host.playhead = 5;
  const core::EvaluatedScene waiting = preview.playheadScene();
  EXPECT_EQ(waiting.scene, first.scene);
  EXPECT_EQ(preview.playheadSceneFrame(), 0);
  for (int i = 0; i < 1000 && preview.sceneAhead()->built() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(preview.sceneAhead()->built(), 1u);

  rig.host.playhead = 7;
  const core::EvaluatedScene ahead = preview.playheadScene();
  EXPECT_EQ(preview.playheadSceneFrame(), 5);
  EXPECT_EQ(ahead.hash, plainHash(rig.host, 5));
  EXPECT_NE(ahead.hash, first.hash);

  // An edit: nothing built before it serves; the playhead's frame is built here.
  rig.host.doc.setValue({rig.host.comp, solid, 0, "transform.opacity"}, 40.0, 0);
  const core::EvaluatedScene edited = preview.playheadScene();
  EXPECT_EQ(preview.playheadSceneFrame(), 7);
  EXPECT_EQ(edited.hash, plainHash(rig.host, 7));

  // Stopped, the playhead's own frame is always the one given.
  rig.host.isPlaying = false;
  rig.host.playhead = 9;
  EXPECT_EQ(preview.playheadScene().hash, plainHash(rig.host, 9));
  EXPECT_EQ(preview.playheadSceneFrame(), 9);
}

} // namespace
} // namespace tarn::app
