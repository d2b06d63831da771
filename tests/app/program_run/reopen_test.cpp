// The program as a user reopens work, under a private X server: a project
// given on the command line after a crash offers its newer autosave, and a
// second start with the project that is open already keeps its unsaved
// edits; then a menu's switch row, which keeps its menu open, lets Ctrl+S
// through to save them.
#include "app/program_menus.h"
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/state/app_state.h"
#include "app/state/project_library.h"
#include "app/window/dialogs.h"
#include "core/io/project_file.h"
#include "platform/window.h"
#include "ui/host.h"
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace tarn::testing {
const char* shellProgram();
} // namespace tarn::testing

namespace tarn::app {
namespace {

namespace fs = std::filesystem;
using tarn::testing::clickCentre;
using tarn::testing::grab;
using tarn::testing::savePicture;
using tarn::testing::topDialog;

// A step's start: its frame, and the clock the program's background work is
// given (frames are no measure of it on a loaded machine).
struct StepClock {
  tarn::testing::Patience patience;
  std::uint64_t frame = 0;
  void restart(std::uint64_t at) {
    patience.restart();
    frame = at;
  }
  bool expired() const { return patience.over(); }
};

std::string savedProject(const std::string& path, const std::vector<std::string>& comps) {
  core::Document doc;
  for (const std::string& name : comps)
    doc.createComp(name, 640, 360, {25, 1}, core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
  std::string error;
  EXPECT_TRUE(core::saveProject(doc.project, path, &error)) << error;
  return path;
}

bool hasComp(const AppState& state, const std::string& name) {
  for (const core::Item& item : state.doc().project.items)
    if (item.comp() && item.name == name) return true;
  return false;
}

// The program's own executable, started as a second instance with `file`.
int startSecondInstance(const std::string& file) {
  const std::string program = tarn::testing::shellProgram();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()),
                             nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(Program, AProjectGivenOnTheCommandLineOffersItsNewerAutosave) {
  tarn::testing::ProgramFolders env;
  const std::string file = savedProject(env.dir.file("crash study.tarn"), {"Shot"});
  // Saved ten minutes ago; the autosave written since holds more work.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(10));
  const std::string autosave = autosavePath(file, std::time(nullptr));
  fs::create_directories(fs::path(autosave).parent_path());
  savedProject(autosave, {"Shot", "Recovered work"});

  enum Step { Offer, Shown, Restored, Done };
  Step step = Offer;
  StepClock clock;
  bool offered = false, restored = false, unsaved = false;
  std::string title, projectPath;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteAutosave";
  options.afterIteration = [&](ProgramFrame& frame) {
    switch (step) {
    case Offer: {
      auto* dialog = topDialog<ConfirmDialog>(frame.host);
      if (!dialog) {
        if (clock.expired()) frame.state.dialogs().setQuitRequested(true);
        return;
      }
      offered = true;
      title = dialog->title;
      step = Shown;
      clock.restart(frame.index);
      return;
    }
    case Shown: {
      // Painted with the dialog on top before it is looked at.
      if (frame.index < clock.frame + 3) return;
      savePicture(grab(frame.window), "autosave-offer.png");
      auto* dialog = topDialog<ConfirmDialog>(frame.host);
      ASSERT_NE(dialog, nullptr);
      // In the middle of the window, whole.
      const gfx::Rect b = dialog->bounds;
      EXPECT_NEAR((b.left + b.right) / 2, frame.host.width() / 2, 1);
      EXPECT_NEAR((b.top + b.bottom) / 2, frame.host.height() / 2, 1);
      EXPECT_GE(b.left, 0);
      EXPECT_GE(b.top, 0);
      clickCentre(frame.window, dialog->okButton()->bounds);
      step = Restored;
      clock.restart(frame.index);
      return;
    }
    case Restored:
      if (!hasComp(frame.state, "Recovered work") && !clock.expired()) return;
      restored = hasComp(frame.state, "Recovered work");
      projectPath = frame.state.file().path();
      unsaved = frame.state.hasUnsavedChanges();
      frame.state.dialogs().setQuitRequested(true);
      step = Done;
      return;
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_TRUE(offered) << "no autosave offer for the project given on the command line";
  EXPECT_EQ(title, "Restore Autosave?");
  EXPECT_TRUE(restored);
  // The autosave is loaded under the project's own path, unsaved until Save.
  EXPECT_EQ(projectPath, file);
  EXPECT_TRUE(unsaved);
}

TEST(Program, ASecondStartWithTheOpenProjectKeepsItsEditsAndASwitchRowLetsCtrlSSave) {
  tarn::testing::ProgramFolders env;
  const std::string file = savedProject(env.dir.file("handed back.tarn"), {"Shot"});

  enum Step { Edit, HandOver, Kept, OpenView, Switch, Save, Saved, Done };
  Step step = Edit;
  StepClock clock;
  int childExit = -1;
  bool keptEdit = false, stillUnsaved = false, menuStayed = false, menuClosed = false;
  bool savedToDisk = false;
  std::string status;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  // The name a second start of the program itself hands its files to.
  options.instanceStem = "TarnOrreryLite";
  options.afterIteration = [&](ProgramFrame& frame) {
    auto& shell = dynamic_cast<MainShellWindow&>(*frame.host.root());
    switch (step) {
    case Edit:
      if (frame.index < 2) return;
      ASSERT_EQ(frame.state.file().path(), file);
      frame.state.doc().createComp("Unsaved edit", 320, 180, {25, 1}, core::kTicksPerSecond,
                                   {0, 0, 0, 1}, 0, false);
      ASSERT_TRUE(frame.state.hasUnsavedChanges());
      step = HandOver;
      return;
    case HandOver:
      // What a file manager does with the same file while the program runs.
      childExit = startSecondInstance(file);
      step = Kept;
      clock.restart(frame.index);
      return;
    case Kept:
      // The hand-over lands within a few frames; wait for the window to come
      // forward and the status to say what became of it.
      if (frame.state.statusLine().text().find("handed back") == std::string::npos &&
          !clock.expired())
        return;
      status = frame.state.statusLine().text();
      keptEdit = hasComp(frame.state, "Unsaved edit");
      stillUnsaved = frame.state.hasUnsavedChanges();
      savePicture(grab(frame.window), "reopen-kept.png");
      step = OpenView;
      return;
    case OpenView: {
      const auto view = tarn::testing::titleCentre(shell.window().topBar()->menuButtons(), "View");
      ASSERT_TRUE(view);
      frame.window.pushEvent(tarn::testing::mouse(platform::MouseMove, view->x, view->y));
      frame.window.pushEvent(tarn::testing::mouse(platform::MouseDown, view->x, view->y));
      frame.window.pushEvent(tarn::testing::mouse(platform::MouseUp, view->x, view->y));
      step = Switch;
      clock.restart(frame.index);
      return;
    }
    case Switch: {
      const auto row =
          tarn::testing::rowCentre(tarn::testing::topMenu(frame.host), "Show Frame Rate");
      if (!row) {
        ASSERT_FALSE(clock.expired()) << "the View menu did not open";
        return;
      }
      tarn::testing::click(frame.window, row->x, row->y);
      step = Save;
      clock.restart(frame.index);
      return;
    }
    case Save:
      if (frame.index < clock.frame + 3) return;
      // A switch row leaves its menu open.
      menuStayed = tarn::testing::topMenu(frame.host) != nullptr;
      savePicture(grab(frame.window), "switch-menu-open.png");
      frame.window.pushEvent(
          tarn::testing::key(platform::Key::A + ('S' - 'A'), platform::Mod::Ctrl));
      step = Saved;
      clock.restart(frame.index);
      return;
    case Saved:
      if (frame.state.hasUnsavedChanges() && !clock.expired()) return;
      menuClosed = frame.host.overlays().empty();
      {
        core::Project reread;
        std::string error;
        savedToDisk = core::loadProject(file, reread, &error);
        bool found = false;
        for (const core::Item& item : reread.items)
          found = found || (item.comp() && item.name == "Unsaved edit");
        savedToDisk = savedToDisk && found;
      }
      frame.state.dialogs().setQuitRequested(true);
      step = Done;
      return;
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_EQ(childExit, 0) << "the second start did not hand its file over";
  EXPECT_TRUE(keptEdit) << "the hand-over read the project again and dropped the edit";
  EXPECT_TRUE(stillUnsaved);
  EXPECT_EQ(status, "handed back is open already - its unsaved changes are kept");
  EXPECT_TRUE(menuStayed);
  EXPECT_TRUE(menuClosed) << "Ctrl+S did not reach the window past the open menu";
  EXPECT_TRUE(savedToDisk);
}

} // namespace
} // namespace tarn::app
