/*
 * Checks that StateShellHost carries calls both ways between the window's side and an AppState.
 * Hooks set on the host are reached by commands run on the state, and calls on the host change the
 * state or report from it. The fixture builds the state first, then the host on top of it, and
 * resets to a main composition so that there are frames to work with.
 */
#include "app/state_shell_host.h"
#include "core/base/clock.h"
#include "effects/catalog/catalogue.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

// Holds a silent state and its host. The host refers to the state and the state to the clock and
// log lines, so the members are declared in that order and destroyed in reverse.
class StateShellHostTest : public ::testing::Test {
protected:
  StateShellHostTest() {
    effects::installCatalogue();
    AppStateServices services;
    services.clock = &clock;
    services.logLine = [this](std::string_view line) { logLines.emplace_back(line); };
    services.noSound = true;
    services.productDir = dir.str() + "/Documents/";
    state = std::make_unique<AppState>(std::move(services));
    host = std::make_unique<StateShellHost>(*state);
    state->resetToMainComp();
  }

  tarn::testing::TempDir dir;
  core::ManualClock clock{50};
  std::vector<std::string> logLines;
  std::unique_ptr<AppState> state;
  std::unique_ptr<StateShellHost> host;
};

TEST_F(StateShellHostTest, WindowHooksReachTheStatesCommands) {
  std::vector<std::string> panels;
  // The hook is assigned after the host was built, so the host has to look it up at each call.
  host->showPanel = [&](const std::string& id) { panels.push_back(id); };
  state->createProject("Film", dir.file("Film/Film.tarn"));
  EXPECT_EQ(panels, std::vector<std::string>{"@compsettings"});
  EXPECT_EQ(host->projectPath(), dir.file("Film/Film.tarn"));

  int dialogs = 0;
  host->showNewProjectDialog = [&] { ++dialogs; };
  state->showNewProjectDialog();
  EXPECT_EQ(dialogs, 1);
}

TEST_F(StateShellHostTest, TheLoopAndDispatcherSeeTheState) {
  EXPECT_EQ(host->frameCount(), 150);
  // 400 is past the end, so the playhead stops at the last frame, 150 - 1 = 149.
  host->setFrame(400);
  EXPECT_EQ(host->playheadFrame(), 149);
  EXPECT_FALSE(host->startPageShown());
  ASSERT_TRUE(state->closeProject());
  EXPECT_TRUE(host->startPageShown());

  host->newPaintGeneration();
  host->newPaintGeneration();
  EXPECT_EQ(state->frameStamp, 2u);

  host->setRippleCut(true);
  EXPECT_TRUE(host->rippleCut());
  EXPECT_EQ(state->statusText.rfind("Ripple Cut: ", 0), 0u);

  host->requestQuit();
  EXPECT_TRUE(host->quitRequested());
}

// A pick is under way while onPick is set. Cancelling ends it, so the second call finds nothing to
// cancel and the callback is not run again.
TEST_F(StateShellHostTest, CancellingAPickEndsItOnce) {
  int cancelled = 0;
  state->onPick = [](gfx::Color4f) {};
  state->onPickCancel = [&] { ++cancelled; };
  ASSERT_TRUE(host->picking());
  host->cancelPick();
  EXPECT_FALSE(host->picking());
  host->cancelPick();
  EXPECT_EQ(cancelled, 1);
}

// Refused commands change only the status text. Paths are named by their last part, joined by
// commas, and the item count stays the same.
TEST_F(StateShellHostTest, CommandsStillToComeSaySo) {
  host->addSolid();
  EXPECT_EQ(state->statusText, "Solids is not available yet");
  const std::size_t items = state->project.items.size();
  // The refusal names what was not taken.
  struct Row {
    std::vector<std::string> paths;
    std::string status;
  };
  for (const Row& row : {Row{{"/media/a.mov"}, "Importing is not available yet: a.mov"},
                         Row{{"/media/clip one.mov", "/m/b.wav"},
                             "Importing is not available yet: clip one.mov, b.wav"}}) {
    host->importFiles(row.paths);
    EXPECT_EQ(state->statusText, row.status);
  }
  EXPECT_EQ(state->project.items.size(), items);
}

} // namespace
} // namespace tarn::app
