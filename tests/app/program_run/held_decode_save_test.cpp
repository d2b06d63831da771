// The running program, under a private X server, with every footage decoder
// it opens for the window's thread and the saves' thumbnails held back by
// the test: the project panel shows the selected video, Ctrl+S saves the
// project, and a click selects another item, all while no frame has been
// decoded. Once the decoders are let go the thumbnail is written and the
// panel shows the frame. The window is saved before and after.
#include "app/program_screen.h"
#include "app/project/project_panel.h"
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/state/app_state.h"
#include "app/state/library_store.h"
#include "core/io/project_file.h"
#include "held_reader.h"
#include "media/image.h"
#include "media/video.h"
#include "platform/window.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;

TEST(Program, ASaveAndClicksAreAnsweredWhileTheFootageDecoderIsHeld) {
  tarn::testing::ProgramFolders folders;
  const tarn::testing::TempDir& dir = folders.dir;
  tarn::testing::DecodeGate gate;

  const std::string clip = dir.file("clip.mp4");
  std::ofstream(clip) << "read by the test's held reader";
  core::Document source;
  const core::ObjectId comp =
      source.createComp("Shot", 64, 64, {30, 1}, core::kTicksPerSecond, {0, 0, 1, 1}, 0, false);
  const core::FootageData footage = tarn::testing::heldClip(clip);
  const core::ObjectId item = source.importFootage("Clip", footage);
  ASSERT_NE(source.addLayer(comp, item, 0), 0);
  const std::string file = dir.file("shot.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, file, &error)) << error;
  const std::string thumbnail = thumbnailPath(file);

  enum Step { Show, Save, Saved, Answered, Arrive, Done };
  Step step = Show;
  bool savedWhileHeld = false, thumbnailWhileHeld = true, clickWhileHeld = false;
  bool frameShown = false;
  std::uint32_t boxWhileHeld = 0, boxAfter = 0;
  std::uint64_t iterationsAtSave = 0, iterationsWhileHeld = 0;
  ProjectPanel* panel = nullptr;
  // Each step waits for its event within the shared bound.
  auto stepStart = std::chrono::steady_clock::now();
  const auto next = [&](Step s) {
    step = s;
    stepStart = std::chrono::steady_clock::now();
  };
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteHeldDecodeSave";
  options.openVideo = tarn::testing::heldOpener(gate);
  options.afterIteration = [&](ProgramFrame& frame) {
    if (frame.index < 2 || step == Done) return;
    if (std::chrono::steady_clock::now() - stepStart > std::chrono::seconds(60)) {
      ADD_FAILURE() << "step " << step << " never saw its event";
      gate.release();
      frame.state.dialogs().setQuitRequested(true);
      step = Done;
      return;
    }
    MainWindow& window = dynamic_cast<MainShellWindow&>(*frame.host.root()).window();
    const auto box = [&] {
      return tarn::testing::grab(frame.window).at(panel->bounds.left + 60, panel->bounds.top + 44);
    };
    switch (step) {
    case Show:
      panel = dynamic_cast<ProjectPanel*>(window.dock()->findPanel("project"));
      ASSERT_NE(panel, nullptr);
      window.openDialog("project");
      frame.state.selection().setSelectedItem(item);
      next(Save);
      return;
    case Save:
      // The panel's paint has started the frame's decode.
      if (!gate.hasEntered()) return;
      frame.state.doc().renameItem(comp, "Shot 2");
      frame.window.pushEvent(
          tarn::testing::key(platform::Key::A + ('S' - 'A'), platform::Mod::Ctrl));
      iterationsAtSave = frame.loop.iterations;
      next(Saved);
      return;
    case Saved: {
      if (frame.state.hasUnsavedChanges()) return;
      savedWhileHeld = !gate.hasFinished();
      thumbnailWhileHeld = fs::exists(thumbnail);
      const tarn::testing::Screen screen = tarn::testing::grab(frame.window);
      tarn::testing::savePicture(screen, "held-decode-saved.png");
      boxWhileHeld = screen.at(panel->bounds.left + 60, panel->bounds.top + 44);
      for (const ProjectPanel::Row& r : panel->rows())
        if (r.id == comp) tarn::testing::click(frame.window, r.rect.left + 40, r.rect.top + 14);
      next(Answered);
      return;
    }
    case Answered:
      if (frame.state.selection().selectedItem() != comp) return;
      clickWhileHeld = !gate.hasFinished();
      iterationsWhileHeld = frame.loop.iterations - iterationsAtSave;
      frame.state.selection().setSelectedItem(item);
      gate.release();
      next(Arrive);
      return;
    case Arrive: {
      if (!fs::exists(thumbnail) || !tarn::testing::near(box(), 0x00FF00, 2)) return;
      const tarn::testing::Screen screen = tarn::testing::grab(frame.window);
      tarn::testing::savePicture(screen, "held-decode-shown.png");
      boxAfter = screen.at(panel->bounds.left + 60, panel->bounds.top + 44);
      frameShown = true;
      frame.state.dialogs().setQuitRequested(true);
      next(Done);
      return;
    }
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  gate.release();
  EXPECT_EQ(step, Done);
  EXPECT_TRUE(savedWhileHeld);
  EXPECT_FALSE(thumbnailWhileHeld);
  EXPECT_TRUE(clickWhileHeld);
  EXPECT_GT(iterationsWhileHeld, 1u);
  // While held, the header's box is the panel's empty box (its fill over
  // the panel), not the frame; afterwards it is the frame's green.
  EXPECT_FALSE(tarn::testing::near(boxWhileHeld, 0x00FF00, 40)) << std::hex << boxWhileHeld;
  EXPECT_TRUE(frameShown);
  EXPECT_TRUE(tarn::testing::near(boxAfter, 0x00FF00, 2)) << std::hex << boxAfter;
  // The thumbnail drawn once the decode was let go shows the frame.
  media::VideoFrame written;
  ASSERT_TRUE(media::loadImage(thumbnail, written));
  ASSERT_EQ(written.width, 225); // 64 × 64 fitted into 400 × 225
  ASSERT_EQ(written.height, 225);
  const std::uint8_t* middle = &written.pixels8[(std::size_t(112) * 225 + 112) * 4];
  EXPECT_EQ(std::vector<int>(middle, middle + 4), (std::vector<int>{0, 255, 0, 255}));
}

} // namespace
} // namespace tarn::app
