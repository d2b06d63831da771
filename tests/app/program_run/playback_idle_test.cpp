// The program at speed and at rest, under a private X server: a project
// given on the command line plays for two seconds of the program's clock and
// shows pictures, then, once playback has stopped and the window has
// nothing left to do, an idle second paints and presents nothing. Both are
// read from the program's own counters, not from the screen.
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/program_window.h"
#include "app/shell/shell_host.h"
#include "app/state/app_state.h"
#include "app/window/dialogs.h"
#include "core/io/project_file.h"
#include "core/model/layer.h"
#include "platform/window.h"
#include "temp_folder.h"
#include "ui/host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;
using tarn::testing::key;
using tarn::testing::mouse;

using Environment = tarn::testing::ProgramFolders;

constexpr int kFps = 30;

// 1920 x 1080 at 30 fps for 4 s: a text and a rectangle over a blue solid.
std::string makeProject(const fs::path& folder, core::ObjectId& comp) {
  core::Document doc;
  comp = doc.createComp("Main", 1920, 1080, {kFps, 1}, 4 * core::kTicksPerSecond, {0, 0, 0, 1}, 0,
                        false);
  doc.addSolid(comp, "Blue", {0.1, 0.2, 0.8, 1}, {1920, 1080}, 0);
  doc.addShape(comp, core::LayerKind::Rectangle, "Box", {600, 400}, 0);
  doc.addTextLayer(comp, "Title", "Orbits", 90, 0);
  const std::string file = (folder / "at speed.tarn").string();
  std::string error;
  EXPECT_TRUE(core::saveProject(doc.project, file, &error)) << error;
  return file;
}

// Nothing will change on its own: no picture under way or waiting, no
// playback or drawing, no fade, no timer due and no paint asked for.
bool settled(ProgramFrame& frame, double now) {
  const ShellHost::Activity a = frame.shell.activity(now);
  return !a.busy && !a.animating && !a.pictureWaiting && std::isinf(a.wakeAt) &&
         std::isinf(frame.host.paintDueAt()) && !frame.host.paintRequested() &&
         frame.host.overlays().empty();
}

TEST(Program, PlaysTwoSecondsThenAnIdleSecondPaintsNothing) {
  Environment env;
  core::ObjectId comp = 0;
  const std::string project = makeProject(env.dir.path(), comp);

  enum Step { AwaitPicture, Play, Playing, Stopping, Settle, Idle, Quit, AnswerSave, Done };
  Step step = AwaitPicture;
  double stepStart = -1;
  // Bounds on the waits: past one the run quits and the checks below fail,
  // instead of hanging; a loaded machine is slow, hence the room.
  constexpr double kOpenBound = 60, kStopBound = 10, kSettleBound = 30;
  // Iterations in a row that painted nothing before the idle second starts.
  constexpr int kQuietIterations = 3;

  bool opened = false, playingSeen = false, stopped = false, settledOnce = false;
  std::int64_t shownAtPlay = 0, shown = 0, startFrame = 0, endFrame = 0;
  double playedSeconds = 0, settleSeconds = 0;
  int quietRun = 0;
  std::uint64_t paintsAtIdle = 0, idlePaints = 0, iterationsAtIdle = 0, idleIterations = 0;
  std::string settleFailure;

  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLitePlaybackIdle";
  options.afterIteration = [&](ProgramFrame& frame) {
    AppState& state = frame.state;
    const double now = state.clock().now();
    if (stepStart < 0) stepStart = now;
    auto next = [&](Step s) {
      step = s;
      stepStart = now;
    };
    const double inStep = now - stepStart;
    switch (step) {
    case AwaitPicture:
      // The project is open and the viewer has shown its first picture.
      if (state.navigation().activeComp() != comp || state.paintCounters().framesShown() == 0) {
        if (inStep >= kOpenBound) next(Quit);
        return;
      }
      opened = true;
      // The pointer leaves the window: no hover state lingers over a button.
      frame.window.pushEvent(mouse(platform::MouseMove, -50, -50));
      next(Play);
      return;
    case Play:
      frame.window.pushEvent(key(platform::Key::Space));
      shownAtPlay = state.paintCounters().framesShown();
      startFrame = state.playback().frame();
      next(Playing);
      return;
    case Playing:
      playingSeen = playingSeen || state.playback().playing();
      if (inStep < 2.0) return;
      playedSeconds = inStep;
      shown = state.paintCounters().framesShown() - shownAtPlay;
      endFrame = state.playback().frame();
      frame.window.pushEvent(key(platform::Key::Space));
      next(Stopping);
      return;
    case Stopping:
      if (state.playback().playing()) {
        if (inStep >= kStopBound) next(Quit);
        return;
      }
      stopped = true;
      next(Settle);
      return;
    case Settle:
      // Whatever playback left behind (the last picture, the cache map, the
      // opened project's note) finishes before the idle second begins.
      quietRun = !frame.painted && settled(frame, now) ? quietRun + 1 : 0;
      if (quietRun < kQuietIterations) {
        if (inStep >= kSettleBound) {
          const ShellHost::Activity a = frame.shell.activity(now);
          settleFailure = "busy " + std::to_string(a.busy) + ", animating " +
                          std::to_string(a.animating) + ", picture waiting " +
                          std::to_string(a.pictureWaiting) + ", wake in " +
                          std::to_string(a.wakeAt - now) + " s, paint due in " +
                          std::to_string(frame.host.paintDueAt() - now) + " s, overlays " +
                          std::to_string(frame.host.overlays().size());
          next(Quit);
        }
        return;
      }
      settledOnce = true;
      settleSeconds = inStep;
      paintsAtIdle = frame.loop.paints;
      iterationsAtIdle = frame.loop.iterations;
      next(Idle);
      return;
    case Idle:
      if (inStep < 1.0) return;
      idlePaints = frame.loop.paints - paintsAtIdle;
      idleIterations = frame.loop.iterations - iterationsAtIdle;
      next(Quit);
      return;
    case Quit:
      frame.window.pushEvent(key(platform::Key::A + ('Q' - 'A'), platform::Mod::Ctrl));
      next(AnswerSave);
      return;
    case AnswerSave:
      // Playing moved the playhead; should that count as a change, the
      // question is answered without saving.
      if (!frame.host.overlays().empty())
        if (auto* dialog =
                dynamic_cast<SaveChangesDialog*>(frame.host.overlays().back().widget.get())) {
          const gfx::Rect& r = dialog->dontSaveButton()->bounds;
          tarn::testing::click(frame.window, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
          next(Done);
        }
      return;
    case Done:
      return;
    }
  };

  EXPECT_EQ(runProgram({"TarnOrreryLite", project}, options), 0);
  ASSERT_TRUE(opened) << "the project's first picture never came";

  // Two seconds of playback at the composition's rate showed pictures, each
  // of a frame it passed through: a repaint of one frame is no second picture.
  EXPECT_TRUE(playingSeen);
  ASSERT_TRUE(stopped) << "playback did not stop on Space";
  EXPECT_GT(endFrame, startFrame);
  EXPECT_GT(shown, 0);
  EXPECT_LE(shown, endFrame - startFrame + 1);
  EXPECT_LE(double(endFrame - startFrame), playedSeconds * kFps + 2);
  std::printf("played %.2f s: %lld pictures shown for frames %lld to %lld; settled in %.2f s\n",
              playedSeconds, static_cast<long long>(shown), static_cast<long long>(startFrame),
              static_cast<long long>(endFrame), settleSeconds);

  // At rest, an idle second came round the loop and painted nothing.
  ASSERT_TRUE(settledOnce) << "the window did not settle after playback: " << settleFailure;
  EXPECT_GE(idleIterations, 2u);
  EXPECT_EQ(idlePaints, 0u);
}

} // namespace
} // namespace tarn::app
