// The interim application state: its fresh project, its playhead, the status
// line with its log line, and opening a project file.
#include "app/interim_state.h"

#include "core/io/project_file.h"
#include "log_capture.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::app {
namespace {

// Checks that the fresh project holds one composition, already active and with no undo step, and
// that frames outside it are pulled to the nearest end.
TEST(InterimAppState, StartsWithMainCompAndClampsThePlayhead) {
  InterimAppState state;
  state.resetToMainComp();
  const core::CompData* comp = state.document().project.findComp(state.activeComp());
  ASSERT_NE(comp, nullptr);
  EXPECT_EQ(state.document().project.items.size(), 1u);
  EXPECT_EQ(state.document().project.items[0].name, "Main Comp");
  EXPECT_TRUE(state.document().history().empty());
  // Five seconds at 30 fps.
  EXPECT_EQ(state.frameCount(), 150);
  struct Row {
    std::int64_t asked, got;
  };
  // With 150 frames the last valid index is 149, so 150 and 9000 both land there, while -5 lands
  // on 0.
  for (const Row& row : {Row{-5, 0}, Row{0, 0}, Row{149, 149}, Row{150, 149}, Row{9000, 149}}) {
    state.setFrame(row.asked);
    EXPECT_EQ(state.playheadFrame(), row.got) << row.asked;
  }
  state.setFrame(30);
  // Frame 30 at 30 fps is exactly one second.
  EXPECT_EQ(state.currentTime(), core::kTicksPerSecond);
}

TEST(InterimAppState, CommandsItCannotDoSaySoInTheStatusLineAndTheLog) {
  ::tarn::testing::LogCapture log;
  InterimAppState state;
  // A fixed clock makes the time stamped on the status predictable.
  state.clock = [] { return 42.0; };
  state.resetToMainComp();
  state.addSolid();
  state.importFiles({"/media/clip one.mov", "/media/b.wav"});
  // The import message has replaced the one from addSolid, and it lists file names without their
  // folders.
  EXPECT_EQ(state.status(), "Importing is not available yet: clip one.mov, b.wav");
  EXPECT_EQ(state.statusTime(), 42.0);
  std::vector<std::string> statusLines;
  // Other lines may be logged too, so only status lines are kept. Unlike the status itself, the
  // log still has both messages, in order.
  for (const std::string& line : log.lines())
    if (line.find("status: ") != std::string::npos) statusLines.push_back(line);
  EXPECT_EQ(statusLines, (std::vector<std::string>{
                             ": status: Solids is not available yet",
                             ": status: Importing is not available yet: clip one.mov, b.wav"}));
  EXPECT_FALSE(state.quitRequested());
  state.requestQuit();
  EXPECT_TRUE(state.quitRequested());
}

TEST(InterimAppState, OpensAProjectFileOrSaysWhyNot) {
  tarn::testing::TempDir dir;
  core::Document source;
  // The rate and length are chosen to give a frame count unlike the fresh project's 150: 2 seconds
  // at 25 fps is 50 frames.
  source.createComp("Shot 12", 640, 360, {25, 1}, 2 * core::kTicksPerSecond, {0, 0, 0, 1}, 0,
                    false);
  const std::string file = dir.file("shot.tarn");
  std::string error;
  // Stops the test here if saving fails, since the rest depends on the file.
  ASSERT_TRUE(core::saveProject(source.project, file, &error)) << error;

  InterimAppState state;
  std::vector<std::string> titles;
  state.setWindowTitle = [&](const std::string& t) { titles.push_back(t); };
  state.resetToMainComp();
  state.openPath(file, {});
  EXPECT_EQ(state.projectPath(), file);
  const core::CompData* comp = state.document().project.findComp(state.activeComp());
  ASSERT_NE(comp, nullptr);
  EXPECT_EQ(comp->width, 640);
  EXPECT_EQ(state.frameCount(), 50);
  EXPECT_EQ(state.frameRate(), (std::pair<std::int32_t, std::int32_t>{25, 1}));
  // The title uses the file's name without its extension, not the composition's "Shot 12". A
  // single entry also shows that resetToMainComp sent no title through this callback.
  EXPECT_EQ(titles, std::vector<std::string>{"shot - Tarn Orrery Lite"});

  state.openPath(dir.file("missing.tarn"), {});
  EXPECT_EQ(state.projectPath(), file); // the open project stays
  // rfind with position 0 matches only at the start, so the reason after the colon may vary.
  EXPECT_EQ(state.status().rfind("Couldn't open missing.tarn: ", 0), 0u) << state.status();
}

} // namespace
} // namespace tarn::app
