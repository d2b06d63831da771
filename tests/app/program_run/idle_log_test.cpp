// The program left alone, under a private X server: opened on a project
// given on the command line (so its slow-frame lines are on), it shows the
// first picture, then sits idle for a minute of real time and quits. What
// its run log got during that minute holds no "slow:" line: the wait for
// events is not counted as the loop's work. (The main loop's own test moves an injected clock
// through the same minute; this one reads the log the real program wrote.)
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

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

TEST(Program, AnIdleMinuteWritesNoSlowLine) {
  tarn::testing::ProgramFolders env;
  core::ObjectId comp = 0;
  const std::string project = makeProject(env.dir.path(), comp);

  enum Step { AwaitPicture, Idle, IdleMinute, Quit, AnswerSave, Done };
  Step step = AwaitPicture;
  double stepStart = -1;
  constexpr double kOpenBound = 60, kIdleSeconds = 60;
  // The idle minute starts once the statistics window of the opening work
  // has closed; the log's size then marks where the minute's lines begin.
  constexpr double kSettleSeconds = 2;
  bool opened = false;
  double idled = 0;
  std::uintmax_t idleFrom = 0;
  fs::path log;
  const auto findLog = [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(env.logFolder, error))
      if (entry.path().filename().string().rfind("session-", 0) == 0) log = entry.path();
  };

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
      findLog();
      idleFrom = log.empty() ? 0 : fs::file_size(log);
      next(IdleMinute);
      return;
    case IdleMinute:
      if (inStep < kIdleSeconds) return;
      idled = inStep;
      next(Quit);
      return;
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

  ASSERT_FALSE(log.empty()) << "no run log in " << env.logFolder;
  std::ifstream in(log);
  in.seekg(std::streamoff(idleFrom));
  bool closed = false;
  for (std::string line; std::getline(in, line);) {
    EXPECT_EQ(line.find("slow:"), std::string::npos) << line;
    closed = closed || line.find("Tarn Orrery closed normally") != std::string::npos;
  }
  // What was read is the minute and the end of the same run's log.
  EXPECT_TRUE(closed);
}

} // namespace
} // namespace tarn::app
