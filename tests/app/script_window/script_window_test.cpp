// The program under a private X server with a script in the user's Scripts
// folder and a signed extension installed: the script shows in Tools ▸
// Scripts, choosing it with the pointer makes one undo step named after it
// and a journal block, the folder gets the editor files, and the extension
// is logged with its signer. The open menu is saved for a person to look at.
#include "app/extensions/discovery.h"
#include "app/program_menus.h"
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/state/action_journal.h"
#include "app/state/app_state.h"
#include "app/window/top_bar.h"
#include "core/document/document.h"
#include "core/io/project_file.h"
#include "platform/folders.h"
#include "script/package/certificate.h"
#include "script/package/writer.h"
#include "temp_folder.h"
#include "test_data.h"
#include "ui/host.h"
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;
using tarn::testing::centre;
using tarn::testing::click;
using tarn::testing::grab;
using tarn::testing::savePicture;
using tarn::testing::signedPackage;
using tarn::testing::topMenu;

using tarn::testing::readFile;
using tarn::testing::rowCentre;
using tarn::testing::titleCentre;

TEST(ScriptWindow, AScriptChosenFromToolsScriptsRunsAsOneJournalledStep) {
  tarn::testing::TempDir dir;
  tarn::testing::privateProgramFolders(dir.str());

  const fs::path scripts = fs::u8path(platform::userProductDir() + "Scripts");
  ASSERT_EQ(scripts.string().rfind(dir.str(), 0), 0u);
  fs::create_directories(scripts);
  std::ofstream(scripts / "Make Red.js")
      << "tarn.activeComp.addSolid({name: 'From Script', color: '#ff0000'});\n";
  fs::create_directories(fs::u8path(extensionsFolder()));
  std::ofstream(fs::u8path(extensionsFolder() + "com.ann.clock.tarnx"), std::ios::binary)
      << signedPackage(
             {{"manifest.json", R"({"id":"com.ann.clock","name":"Clock","version":"1.2"})"},
              {"main.js", "1;"}});

  core::Document source;
  const core::ObjectId comp = source.createComp("Scripted", 640, 360, {30, 1},
                                                2 * core::kTicksPerSecond, {0, 0, 0, 1}, 0, false);
  const std::string file = dir.file("scripted.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(source.project, file, &error)) << error;

  enum Step { OpenTools, OpenScripts, Choose, Look, Quit, Done };
  Step step = OpenTools;
  std::uint64_t stepFrame = 0;
  tarn::testing::Patience patience;
  std::vector<std::string> scriptRows;
  std::string stepName, status, journalPath, menuPicture;
  std::size_t layers = 0;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteScripts";
  options.afterIteration = [&](ProgramFrame& frame) {
    auto* shell = dynamic_cast<MainShellWindow*>(frame.host.root());
    ASSERT_NE(shell, nullptr);
    MainWindow& main = shell->window();
    // A pointer move in a corner keeps the frames coming while no menu is open.
    if (step == OpenTools || step == Quit)
      frame.window.pushEvent(
          tarn::testing::mouse(platform::MouseMove, 2, 2 + static_cast<float>(frame.index % 2)));
    if (frame.index < stepFrame + 3) return;
    stepFrame = frame.index;
    switch (step) {
    case OpenTools: {
      // The journal starts with the work that waits for the first picture
      // (up to two seconds after the first present, longer on a loaded
      // machine); a script run before it would be the journal's starting
      // point rather than a step of it.
      if (frame.state.journal().path().empty()) {
        ASSERT_FALSE(patience.over()) << "the journal never started";
        return;
      }
      const std::optional<gfx::Point> title = titleCentre(main.topBar()->menuButtons(), "Tools");
      ASSERT_TRUE(title);
      click(frame.window, title->x, title->y);
      step = OpenScripts;
      return;
    }
    case OpenScripts: {
      ui::Menu* menu = topMenu(frame.host);
      const std::optional<gfx::Point> row = rowCentre(menu, "Scripts");
      ASSERT_TRUE(row);
      const gfx::Point p = *row;
      frame.window.pushEvent(tarn::testing::mouse(platform::MouseMove, p.x, p.y));
      if (!menu->submenu) click(frame.window, p.x, p.y);
      step = Choose;
      return;
    }
    case Choose: {
      ui::Menu* menu = topMenu(frame.host);
      ASSERT_NE(menu, nullptr);
      ASSERT_NE(menu->submenu, nullptr);
      for (const ui::MenuItem& row : menu->submenu->items)
        scriptRows.push_back(row.separator ? "-" : row.label);
      menuPicture = savePicture(grab(frame.window), "tools-scripts-menu.png");
      const std::optional<gfx::Point> row = rowCentre(menu->submenu, "Make Red");
      ASSERT_TRUE(row);
      const gfx::Point p = *row;
      click(frame.window, p.x, p.y);
      step = Look;
      return;
    }
    case Look:
      stepName = frame.state.undoLabel();
      status = frame.state.statusLine().text();
      journalPath = frame.state.journal().path();
      layers = frame.state.doc().project.findComp(comp)->layers.size();
      step = Quit;
      return;
    case Quit: {
      // The script's edit was the test's own: nothing to ask on the way out.
      frame.state.file().saved(frame.state.doc().revision());
      frame.window.pushEvent(
          tarn::testing::key(platform::Key::A + ('Q' - 'A'), platform::Mod::Ctrl));
      step = Done;
      return;
    }
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_EQ(step, Done);
  EXPECT_FALSE(menuPicture.empty());

  EXPECT_EQ(scriptRows, (std::vector<std::string>{"Make Red", "-", "Run Script File\u2026",
                                                  "Open Scripts Folder"}));
  EXPECT_EQ(stepName, "Script: Make Red");
  EXPECT_EQ(status, "Ran Make Red.js");
  EXPECT_EQ(layers, 1u);
  EXPECT_TRUE(fs::exists(scripts / "tarn.d.ts"));
  EXPECT_EQ(fs::file_size(scripts / "jsconfig.json"), 102u);

  ASSERT_FALSE(journalPath.empty());
  const std::string journal = readFile(fs::u8path(journalPath));
  const std::size_t block = journal.rfind("\n// Script: Make Red\n");
  ASSERT_NE(block, std::string::npos) << journal;
  EXPECT_EQ(journal.find("\n// ", block + 1), std::string::npos) << "the journal ends with it";

  // The run's log names the installed extension and its signer.
  bool logged = false;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.path()))
    if (e.path().extension() == ".log" &&
        readFile(e.path()).find("extension: com.ann.clock 1.2 by Ann (Works)") != std::string::npos)
      logged = true;
  EXPECT_TRUE(logged);
}

} // namespace
} // namespace tarn::app
