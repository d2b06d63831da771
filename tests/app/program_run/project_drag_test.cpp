// The project panel in the running program, under a private X server: a
// project with a folder and a picture is opened, a synthetic drag moves the
// picture into the folder, Ctrl+Z moves it back, and the window is saved.
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/program_screen.h"
#include "app/project/project_panel.h"
#include "app/state/app_state.h"
#include "core/io/project_file.h"
#include "media/image.h"
#include "media/video.h"
#include "platform/window.h"
#include "temp_folder.h"
#include "ui/host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;

using tarn::testing::mouse;

gfx::Point middle(const gfx::Rect& r) {
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Each call of the callback does one step and returns. The events a step queues are handled by the
// program's loop before a later call reads what came of them, so no step checks its own input.
TEST(Program, ProjectPanelDragIntoAFolderAndUndo) {
  tarn::testing::TempDir dir;
  // Set before the program starts, so its home and settings folders lie in the temporary one.
  setenv("HOME", dir.str().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir.str() + "/config").c_str(), 1);
  tarn::testing::privateProgramFolders(dir.str());

  // A small picture on disk, so the footage is not missing.
  media::VideoFrame picture;
  picture.width = 64;
  picture.height = 36;
  picture.pixels8.assign(64 * 36 * 4, 200);
  // Every fourth byte from the fourth on is alpha. Each pixel becomes 200, 200, 200, 255: an
  // opaque grey, 0xFFC8C8C8, which the thumbnail check at the end looks for.
  for (std::size_t i = 3; i < picture.pixels8.size(); i += 4)
    picture.pixels8[i] = 255;
  const std::string png = dir.file("plate.png");
  ASSERT_TRUE(media::savePng(png, picture));
  core::Document source;
  source.createComp("Main", 640, 360, {25, 1}, 2 * core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
  const core::ObjectId folder = source.createFolder("Plates", 0);
  // The ids taken here are used to find the same items in the running program, so the test relies
  // on them surviving the save and the load.
  const core::ObjectId plate = source.importFootage("plate.png", png, 64, 36);
  const std::string file = dir.file("bin.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, file, &error)) << error;

  enum Step { Show, Drag, Undo, Shot, Done };
  Step step = Show;
  core::ObjectId parentAfterDrag = 0, parentAfterUndo = 0;
  bool undone = false;
  std::string undoLabelAfterDrag;
  std::string shot;
  std::uint32_t thumbnail = 0;
  // Found in Show and used again in Drag and Shot. The window's dock holds the panel, so the
  // pointer is of use only while the program runs.
  ProjectPanel* panel = nullptr;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  // A second start hands its files to the running instance of the same name; a name of its own
  // keeps this run apart from the others.
  options.instanceStem = "TarnOrreryLiteProjectDrag";
  options.afterIteration = [&](ProgramFrame& frame) {
    if (frame.index < 2) return;
    MainWindow& window = dynamic_cast<MainShellWindow&>(*frame.host.root()).window();
    switch (step) {
    case Show:
      panel = dynamic_cast<ProjectPanel*>(window.dock()->findPanel("project"));
      ASSERT_NE(panel, nullptr);
      window.openDialog("project");
      step = Drag;
      return;
    case Drag: {
      const ProjectPanel::Row* from = nullptr;
      const ProjectPanel::Row* to = nullptr;
      for (const ProjectPanel::Row& r : panel->rows()) {
        if (r.id == plate) from = &r;
        if (r.id == folder) to = &r;
      }
      if (!from || !to) return; // not painted yet
      const gfx::Point a{from->rect.left + 40, middle(from->rect).y};
      const gfx::Point b = middle(to->rect);
      frame.window.pushEvent(mouse(platform::MouseMove, a.x, a.y));
      frame.window.pushEvent(mouse(platform::MouseDown, a.x, a.y));
      // Four even moves with the button held, the last exactly on the folder row's middle, where
      // the button is released. From y 100 to y 140 they pass 110, 120, 130 and 140.
      for (int i = 1; i <= 4; ++i)
        frame.window.pushEvent(
            mouse(platform::MouseMove, a.x + (b.x - a.x) * i / 4, a.y + (b.y - a.y) * i / 4));
      frame.window.pushEvent(mouse(platform::MouseUp, b.x, b.y));
      step = Undo;
      return;
    }
    case Undo: {
      const core::Item* item = frame.state.doc().project.findItem(plate);
      parentAfterDrag = item ? item->parent : 0;
      // Read before Ctrl+Z is queued, while the move is still the latest thing to undo.
      undoLabelAfterDrag = frame.state.undoLabel();
      platform::Event key;
      key.kind = platform::KeyDown;
      key.key = platform::Key::A + ('Z' - 'A');
      key.mods = platform::Mod::Ctrl;
      frame.window.pushEvent(key);
      step = Shot;
      return;
    }
    case Shot: {
      const core::Item* item = frame.state.doc().project.findItem(plate);
      // A missing item would also give parent 0, the value expected after the undo, so its
      // presence is recorded separately.
      undone = item != nullptr;
      parentAfterUndo = item ? item->parent : 0;
      const tarn::testing::Screen screen = tarn::testing::grab(frame.window);
      // The picture and the sampled pixel come from the same grab, so the saved file shows what
      // the colour check saw.
      shot = tarn::testing::savePicture(screen, "project-drag-undo.png");
      // The info header shows the selected picture: its grey fills the box's middle.
      thumbnail = screen.at(static_cast<int>(panel->bounds.left + 60),
                            static_cast<int>(panel->bounds.top + 44));
      // The undo left changes unsaved: end without the save question.
      frame.state.dialogs().setQuitRequested(true);
      step = Done;
      return;
    }
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  // Only the last step sets Done, so a run that ended early fails here.
  EXPECT_EQ(step, Done);
  EXPECT_EQ(parentAfterDrag, folder);
  EXPECT_EQ(undoLabelAfterDrag, "Move to Folder");
  EXPECT_TRUE(undone);
  EXPECT_EQ(parentAfterUndo, 0);
  EXPECT_FALSE(shot.empty());
  EXPECT_TRUE(fs::exists(shot));
  EXPECT_TRUE(tarn::testing::near(thumbnail, 0xFFC8C8C8, 8)) << std::hex << thumbnail;
}

} // namespace
} // namespace tarn::app
