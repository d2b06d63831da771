// The program left alone, under a private X server: opened on a project
// given on the command line (so its slow-frame lines are on), it shows the
// first picture, then sits idle for a minute of real time and quits. Through
// that minute the main loop waits for events, and its own account of its
// time never holds more than the time that passed: the waits are not
// counted as the loop's work, which is what its slow-frame lines are made
// from. (How long a real paint takes is up to the machine, busy or not, and
// is not what this checks; the main loop's own test moves an injected clock
// through the same minute and reads its slow lines.)
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/program_window.h"
#include "app/state/app_state.h"
#include "app/window/dialogs.h"
#include "core/io/project_file.h"
#include "core/model/layer.h"
#include "platform/window.h"
#include "temp_folder.h"
#include "ui/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;
using tarn::testing::key;
using tarn::testing::mouse;

std::string makeProject(const fs::path& folder, core::ObjectId& comp) {
  core::Document doc;
  comp = doc.createComp("Main", 1920, 1080, {30, 1}, 4 * core::kTicksPerSecond, {0, 0, 0, 1}, 0,
                        false);
  doc.addSolid(comp, "Blue", {0.1, 0.2, 0.8, 1}, {1920, 1080}, 0);
  doc.addTextLayer(comp, "Title", "At rest", 90, 0);
  const std::string file = (folder / "at rest.tarn").string();
  std::string error;
  EXPECT_TRUE(core::saveProject(doc.project, file, &error)) << error;
  return file;
}

TEST(Program, AnIdleMinuteIsCountedAsWaitingNotAsWork) {
  tarn::testing::ProgramFolders env;
  core::ObjectId comp = 0;
  const std::string project = makeProject(env.dir.path(), comp);

  enum Step { AwaitPicture, Idle, IdleMinute, Quit, AnswerSave, Done };
  Step step = AwaitPicture;
  double stepStart = -1;
  constexpr double kOpenBound = 60, kIdleSeconds = 60;
  // The idle minute starts once the opening work has settled.
  constexpr double kSettleSeconds = 2;
  bool opened = false;
  double idled = 0;
  // The loop's waits when the minute began, and the most its account ever
  // held past the time that had passed (on the same clock) during it.
  std::uint64_t waitsBefore = 0, waitsDuring = 0;
  double overcount = -1;

  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteIdleLog";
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
      if (state.navigation().activeComp() != comp || state.paintCounters().framesShown() == 0) {
        if (inStep >= kOpenBound) next(Quit);
        return;
      }
      opened = true;
      // The pointer leaves the window: nothing hovers while it idles.
      frame.window.pushEvent(mouse(platform::MouseMove, -50, -50));
      next(Idle);
      return;
    case Idle:
      if (inStep < kSettleSeconds) return;
      waitsBefore = frame.loop.waits;
      next(IdleMinute);
      return;
    case IdleMinute: {
      // Read after the clock: whatever the account holds happened before.
      const MainLoop::Counters& account = frame.loop;
      overcount = std::max(overcount,
                           account.accountFrom + account.workSeconds + account.waitSeconds - now);
      if (inStep < kIdleSeconds) return;
      waitsDuring = account.waits - waitsBefore;
      idled = inStep;
      next(Quit);
      return;
    }
    case Quit:
      frame.window.pushEvent(key(platform::Key::A + ('Q' - 'A'), platform::Mod::Ctrl));
      next(AnswerSave);
      return;
    case AnswerSave:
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
  EXPECT_GE(idled, kIdleSeconds);
  // Idle, the loop waited for events rather than painting on.
  EXPECT_GT(waitsDuring, 0u);
  // A wait counted as work as well would be counted twice: by the end of
  // the minute the account would run ahead of the clock by about all the
  // waiting done, tens of seconds. Counted once, it never runs ahead, however
  // long the machine takes over each frame.
  EXPECT_LE(overcount, 1e-6) << "the loop counted " << overcount << " s that never passed";
}

} // namespace
} // namespace tarn::app
