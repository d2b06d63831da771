// The program asked to quit from outside, under a private X server: a
// SIGTERM (a logout, a shutdown, a plain kill) with unsaved work ends the
// run in its usual order, keeps the work in the project's autosave and
// leaves no crash report.
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/state/app_state.h"
#include "app/state/project_library.h"
#include "core/io/project_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool hasComp(const core::Project& project, const std::string& name) {
  for (const core::Item& item : project.items)
    if (item.comp() && item.name == name) return true;
  return false;
}

TEST(Program, ASigtermKeepsUnsavedWorkInItsAutosaveAndWritesNoCrashReport) {
  tarn::testing::ProgramFolders env;
  const std::string file = env.dir.file("late night.tarn");
  {
    core::Document doc;
    doc.createComp("Shot", 640, 360, {25, 1}, core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
    std::string error;
    ASSERT_TRUE(core::saveProject(doc.project, file, &error)) << error;
  }

  enum Step { Edit, Signalled, Done };
  Step step = Edit;
  tarn::testing::Patience patience;
  bool unsaved = false;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteQuitSignal";
  options.afterIteration = [&](ProgramFrame& frame) {
    switch (step) {
    case Edit:
      if (frame.index < 2) return;
      ASSERT_EQ(frame.state.file().path(), file);
      frame.state.doc().createComp("Unsaved edit", 320, 180, {25, 1}, core::kTicksPerSecond,
                                   {0, 0, 0, 1}, 0, false);
      unsaved = frame.state.hasUnsavedChanges();
      // As another process sends it: to the process, not to this thread.
      ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
      step = Signalled;
      patience.restart();
      return;
    case Signalled:
      // The loop ends in the iteration that sees the request; one that goes
      // on past the patience is ended here so the test reports it.
      if (!patience.over()) return;
      frame.state.dialogs().setQuitRequested(true);
      step = Done;
      return;
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_TRUE(unsaved);
  EXPECT_EQ(step, Signalled) << "the run went on after SIGTERM";

  // No crash report, and the run log says why the run ended.
  std::vector<std::string> crashes;
  std::string runLog;
  for (const auto& entry : fs::directory_iterator(env.logFolder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("crash-")) crashes.push_back(name);
    if (name.starts_with("session-")) runLog = readAll(entry.path());
  }
  EXPECT_EQ(crashes, std::vector<std::string>{});
  EXPECT_NE(runLog.find("quit: signal " + std::to_string(SIGTERM) + " asked the program to end"),
            std::string::npos)
      << runLog;
  EXPECT_EQ(runLog.find("CRASH"), std::string::npos) << runLog;

  // The edit is in the project's autosave; the project file is as saved.
  const std::vector<AutosaveEntry> autosaves = listAutosaves(file);
  ASSERT_EQ(autosaves.size(), 1u);
  core::Project kept, saved;
  std::string error;
  ASSERT_TRUE(core::loadProject(autosaves.front().path, kept, &error)) << error;
  EXPECT_TRUE(hasComp(kept, "Unsaved edit"));
  ASSERT_TRUE(core::loadProject(file, saved, &error)) << error;
  EXPECT_TRUE(hasComp(saved, "Shot"));
  EXPECT_FALSE(hasComp(saved, "Unsaved edit"));
}

} // namespace
} // namespace tarn::app
