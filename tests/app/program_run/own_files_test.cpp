// The program's own files in its data folder, damaged by anything since the
// last run: a settings file cut inside the marker colour around a custom
// layout 200,000 levels deep, and library lists and shortcuts nested as
// deep. The program reads past none of them, opens the project it is given,
// quits on Ctrl+Q and writes its files back small; and what it leaves in the
// data folder is the user's alone.
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/shell/program_window.h"
#include "app/state/app_state.h"
#include "app/state/shortcuts.h"
#include "core/io/project_file.h"
#include "plugins/ofx/registry.h"
#include "plugins/qlx/registry.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0u;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Program, DamagedOwnFilesLeaveItRunningAndItsFilesAreTheUsers) {
  tarn::testing::ProgramFolders env;
  core::Document source;
  const core::ObjectId shot = source.createComp("Shot 12", 320, 180, {25, 1}, core::kTicksPerSecond,
                                                {0, 0, 0, 1}, 0, false);
  const std::string file = env.dir.file("orbit study.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, file, &error)) << error;

  const fs::path data = env.dir.path() / "Tarn Works" / "Tarn Orrery Lite";
  fs::create_directories(data);
  fs::permissions(data, static_cast<fs::perms>(0755));
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  std::ofstream(data / "layout.json")
      << R"({"workspace":3,"muted":true,"customDock":)" << deep << R"(,"markerColor":[0.5,0.5)";
  std::ofstream(data / "tabs.json") << R"({"/elsewhere/old.tarn":)" << deep << "}";
  std::ofstream(data / "projects.json") << R"({"recent":)" << deep << "}";
  std::ofstream(data / "shortcuts.json") << R"({"file.open":)" << deep << "}";

  int workspace = -1;
  bool muted = false;
  core::ObjectId activeComp = 0;
  bool quitSent = false;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteOwnFiles";
  options.afterIteration = [&](ProgramFrame& frame) {
    if (frame.index < 2 || quitSent) return;
    activeComp = frame.state.navigation().activeComp();
    workspace = dynamic_cast<MainShellWindow&>(*frame.host.root()).window().workspace();
    muted = frame.state.preferences().muted();
    platform::Event key;
    key.kind = platform::KeyDown;
    key.key = platform::Key::A + ('Q' - 'A');
    key.mods = platform::Mod::Ctrl;
    frame.window.pushEvent(key);
    quitSent = true;
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_TRUE(quitSent);
  EXPECT_EQ(activeComp, shot);
  // The fragments still there were read; the layout no dock wrote was not.
  EXPECT_EQ(workspace, 3);
  EXPECT_TRUE(muted);

  // Written back small: the deep texts were read as absent.
  for (const char* name : {"layout.json", "tabs.json", "projects.json"}) {
    SCOPED_TRACE(name);
    EXPECT_LT(fs::file_size(data / name), 4000u);
  }
  EXPECT_NE(readAll(data / "tabs.json").find("orbit study.tarn"), std::string::npos);
  EXPECT_EQ(readAll(data / "layout.json").find("[[["), std::string::npos);

  // The user's alone: the data folder, its logs, settings, lists and journal.
  EXPECT_EQ(modeOf(data), 0700u);
  EXPECT_EQ(modeOf(env.logFolder), 0700u);
  for (const char* name : {"layout.json", "tabs.json", "projects.json"})
    EXPECT_EQ(modeOf(data / name), 0600u) << name;
  int journals = 0, snapshots = 0, sessions = 0;
  std::string logText;
  for (const auto& entry : fs::directory_iterator(env.logFolder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(modeOf(entry.path()), 0600u) << name;
    journals += name.rfind("journal-", 0) == 0 && entry.path().extension() == ".js";
    snapshots += name.rfind("journal-", 0) == 0 && entry.path().extension() == ".tarn";
    if (name.rfind("session-", 0) == 0) {
      ++sessions;
      logText = readAll(entry.path());
    }
  }
  EXPECT_EQ(journals, 1);
  EXPECT_GE(snapshots, 1);
  ASSERT_EQ(sessions, 1);
  // Each damaged file was named in the log, and the run ended normally.
  EXPECT_NE(logText.find("custom layout in layout.json is damaged"), std::string::npos);
  EXPECT_NE(logText.find("tabs.json is damaged"), std::string::npos);
  EXPECT_NE(logText.find("projects.json is damaged"), std::string::npos);
  EXPECT_NE(logText.find("Tarn Orrery closed normally"), std::string::npos);
}

// Each own file damaged past reading: the run names it and the reason in its
// log, and reads it as if it were not there (the defaults hold), even where
// a fragment of the damaged text would have said otherwise.
TEST(Program, EachDamagedOwnFileIsLoggedAndReadAsAbsent) {
  tarn::testing::ProgramFolders env;
  // Both plug-in hosts read their settings files; with no plug-in
  // installed they find nothing else.
  unsetenv("TARN_NO_OFX");
  unsetenv("TARN_NO_QLX");
  core::Document source;
  const core::ObjectId shot = source.createComp("Shot 12", 320, 180, {25, 1}, core::kTicksPerSecond,
                                                {0, 0, 0, 1}, 0, false);
  const std::string file = env.dir.file("orbit study.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, file, &error)) << error;

  const fs::path data = env.dir.path() / "Tarn Works" / "Tarn Orrery Lite";
  struct Damaged {
    const char* name;
    const char* text;
    const char* logged; // in the line that names the file
  };
  const Damaged files[] = {
      {"layout.json", R"(saved by hand: "workspace":3,"muted":true)",
       "is damaged (not a JSON object); the defaults hold"},
      {"tabs.json", R"(["/elsewhere/old.tarn"])", "is damaged"},
      {"shortcuts.json", R"({"file.open": ["Ctrl+K"])",
       "is damaged (not JSON text); the default shortcuts hold"},
      {"qlx_settings.json", "turned off: com.acme.glow",
       "is damaged (no list of turned-off plug-ins); no plug-in is turned off by it"},
      {"ofx_settings.json", R"({"disabled": ["org.acme.blur"])",
       "is damaged (not a JSON object); no plug-in is turned off by it"},
  };
  fs::create_directories(data);
  for (const Damaged& d : files)
    std::ofstream(data / d.name, std::ios::binary) << d.text;

  struct Seen {
    core::ObjectId activeComp = 0;
    int workspace = -1;
    bool muted = true, openOverridden = true, glowOn = false, blurOn = false;
  } seen;
  bool quitSent = false;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteDamagedFiles";
  options.afterIteration = [&](ProgramFrame& frame) {
    if (frame.index < 2 || quitSent) return;
    seen.activeComp = frame.state.navigation().activeComp();
    seen.workspace = dynamic_cast<MainShellWindow&>(*frame.host.root()).window().workspace();
    seen.muted = frame.state.preferences().muted();
    seen.openOverridden = hasShortcutOverride(frame.state.commandTable(), "file.open");
    seen.glowOn = qlx::isEnabled("com.acme.glow");
    seen.blurOn = ofx::isEnabled("org.acme.blur");
    platform::Event key;
    key.kind = platform::KeyDown;
    key.key = platform::Key::A + ('Q' - 'A');
    key.mods = platform::Mod::Ctrl;
    frame.window.pushEvent(key);
    quitSent = true;
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  ASSERT_TRUE(quitSent);
  EXPECT_EQ(seen.activeComp, shot);
  EXPECT_EQ(seen.workspace, 0);
  EXPECT_FALSE(seen.muted);
  EXPECT_FALSE(seen.openOverridden);
  EXPECT_TRUE(seen.glowOn);
  EXPECT_TRUE(seen.blurOn);
  // The tabs were written back from nothing: the project alone.
  const std::string tabs = readAll(data / "tabs.json");
  EXPECT_EQ(tabs.find("old.tarn"), std::string::npos) << tabs;
  EXPECT_NE(tabs.find("orbit study.tarn"), std::string::npos) << tabs;

  std::vector<std::string> lines;
  for (const auto& entry : fs::directory_iterator(env.logFolder))
    if (entry.path().filename().string().rfind("session-", 0) == 0) {
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    }
  for (const Damaged& d : files) {
    SCOPED_TRACE(d.name);
    const std::string path = (data / d.name).string();
    bool logged = false;
    for (const std::string& line : lines)
      logged = logged || (line.find(path + " " + d.logged) != std::string::npos);
    EXPECT_TRUE(logged) << "no line \"" << path << " " << d.logged << "\"";
  }
}

} // namespace
} // namespace tarn::app
