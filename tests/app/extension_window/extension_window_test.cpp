// The program under a private X server with a signed extension installed in
// "Extensions/": its panel joins the dock, its command shows in Tools ▸
// Extension Commands, and choosing it there or pressing its chord through the
// platform's event queue each make one undo step named after the command,
// which Ctrl+Z undoes. Its "projectChanged" listener keeps a storage file.
// The open menu is saved for a person to look at.
#include "app/extension_window/installed_extension.h"
#include "app/extensions/discovery.h"
#include "app/extensions/storage_file.h"
#include "app/program_menus.h"
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/state/app_state.h"
#include "app/window/top_bar.h"
#include "core/document/document.h"
#include "platform/folders.h"
#include "script/package/reader.h"
#include "test_data.h"
#include "ui/host.h"
#include "ui/menu.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;
using tarn::testing::centre;
using tarn::testing::click;
using tarn::testing::grab;
using tarn::testing::readFile;
using tarn::testing::rowCentre;
using tarn::testing::rowOf;
using tarn::testing::savePicture;
using tarn::testing::titleCentre;
using tarn::testing::topMenu;

// Renames the first item twice, so one step or two would show.
constexpr const char* kMain = R"JS(
tarn.addCommand('stamp', 'Stamp Name', function () {
  var item = tarn.project.items[0];
  item.name = item.name + '!';
  item.name = item.name + '?';
}, {shortcut: 'Mod+Shift+K'});
tarn.on('projectChanged', function () {
  tarn.storage.set('changes', tarn.storage.get('changes', 0) + 1);
});
)JS";

// The callback only drives the program and records what it sees. Most checks wait until runProgram
// has returned, so one run gives the results of the menu, the chord and both undos together.
TEST(ExtensionWindow, AnInstalledExtensionsCommandRunsFromTheMenuAndItsChord) {
  tarn::testing::TempDir dir;
  // Installed before runProgram is called, because the extension folder is scanned at start-up.
  const tarn::testing::ExtensionProgram program = tarn::testing::installedExtension(
      dir, "com.ann.stamp",
      {{"manifest.json", R"({"id":"com.ann.stamp","name":"Stamp","version":"1.0"})"},
       {"main.js", kMain}},
      "stamp");
  const core::ObjectId comp = program.comp;
  const std::string& file = program.projectFile;

  // Listed in the order they run. Input is only queued by a step, so its effect is read in a later
  // one: Choose clicks the command, LookMenu reads the name it left.
  enum Step {
    OpenTools,
    OpenCommands,
    Choose,
    LookMenu,
    Undo1,
    PressChord,
    LookChord,
    Undo2,
    Quit,
    Done
  };
  Step step = OpenTools;
  std::uint64_t stepFrame = 0;
  bool docked = false;
  std::vector<std::string> rows;
  // Each is filled in by one step and compared after the run. A step that was never reached leaves
  // its text empty, which none of the expected values is.
  std::string menuPicture, afterMenu, afterMenuStep, afterUndo, afterChord, afterChordStep,
      afterUndo2;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteExtensions";
  const auto compName = [&](AppState& state) { return state.doc().project.findItem(comp)->name; };
  options.afterIteration = [&](ProgramFrame& frame) {
    auto* shell = dynamic_cast<MainShellWindow*>(frame.host.root());
    ASSERT_NE(shell, nullptr);
    MainWindow& main = shell->window();
    // The y alternates between 2 and 3 so that every move is a real one. OpenCommands and Choose
    // are left out because they put the pointer on menu rows themselves, and a move to the corner
    // would take it off them.
    if (step != OpenCommands && step != Choose)
      frame.window.pushEvent(
          tarn::testing::mouse(platform::MouseMove, 2, 2 + static_cast<float>(frame.index % 2)));
    // Leaves at least three frames between passes, so that queued input is handled before its
    // result is read. With stepFrame at 0 the first pass comes at frame 3. The move above is sent
    // before this return, so the waiting frames get it too.
    if (frame.index < stepFrame + 3) return;
    stepFrame = frame.index;
    switch (step) {
    case OpenTools: {
      // Looked up before any input is sent, so the panel must be there from the start without the
      // user opening it.
      docked = main.dock()->findPanel("ext:com.ann.stamp") != nullptr;
      const std::optional<gfx::Point> title = titleCentre(main.topBar()->menuButtons(), "Tools");
      ASSERT_TRUE(title);
      click(frame.window, title->x, title->y);
      step = OpenCommands;
      return;
    }
    case OpenCommands: {
      ui::Menu* menu = topMenu(frame.host);
      const std::optional<gfx::Point> row = rowCentre(menu, "Extension Commands");
      ASSERT_TRUE(row);
      const gfx::Point p = *row;
      frame.window.pushEvent(tarn::testing::mouse(platform::MouseMove, p.x, p.y));
      // The submenu is looked at before the move just queued can have any effect, so this click is
      // skipped only when the submenu was open already.
      if (!menu->submenu) click(frame.window, p.x, p.y);
      step = Choose;
      return;
    }
    case Choose: {
      ui::Menu* menu = topMenu(frame.host);
      ASSERT_NE(menu, nullptr);
      ASSERT_NE(menu->submenu, nullptr);
      ui::Menu* extensions = menu->submenu;
      const int stamp = rowOf(*extensions, "Stamp");
      ASSERT_GE(stamp, 0);
      const gfx::Point at = centre(extensions->itemRect(stamp));
      frame.window.pushEvent(tarn::testing::mouse(platform::MouseMove, at.x, at.y));
      // While the extension's own submenu is closed the step stays at Choose, and the same code
      // runs again three or more frames later. The rows below are therefore collected in a single
      // pass, the one that also moves on to LookMenu.
      if (!extensions->submenu) {
        click(frame.window, at.x, at.y);
        return; // opened in a later frame
      }
      for (const ui::MenuItem& row : extensions->submenu->items)
        rows.push_back(row.label + " " + row.shortcut);
      // Taken before the click is queued, while all three menu levels are still open.
      menuPicture = savePicture(grab(frame.window), "tools-extension-commands-menu.png");
      const int row = rowOf(*extensions->submenu, "Stamp Name");
      ASSERT_GE(row, 0);
      const gfx::Point p = centre(extensions->submenu->itemRect(row));
      click(frame.window, p.x, p.y);
      step = LookMenu;
      return;
    }
    // Reads the result of the menu click, then queues one Ctrl+Z. If the two renames had been two
    // undo steps, that single undo would leave "Shot!" instead of "Shot".
    case LookMenu:
      afterMenu = compName(frame.state);
      afterMenuStep = frame.state.undoLabel();
      // Letter keys are counted on from Key::A, so Z is Key::A + 25.
      frame.window.pushEvent(
          tarn::testing::key(platform::Key::A + ('Z' - 'A'), platform::Mod::Ctrl));
      step = Undo1;
      return;
    case Undo1:
      afterUndo = compName(frame.state);
      step = PressChord;
      return;
    // The undo has put the name back to "Shot", so the chord must produce the same "Shot!?" as the
    // menu did. Without the undo it would give "Shot!?!?".
    case PressChord:
      // The script declares the chord as "Mod+Shift+K"; here Mod is Ctrl, as the shortcut text in
      // the menu row also shows.
      frame.window.pushEvent(tarn::testing::key(platform::Key::A + ('K' - 'A'),
                                                platform::Mod::Ctrl | platform::Mod::Shift));
      step = LookChord;
      return;
    case LookChord:
      afterChord = compName(frame.state);
      afterChordStep = frame.state.undoLabel();
      frame.window.pushEvent(
          tarn::testing::key(platform::Key::A + ('Z' - 'A'), platform::Mod::Ctrl));
      step = Undo2;
      return;
    case Undo2:
      afterUndo2 = compName(frame.state);
      step = Quit;
      return;
    case Quit:
      // The edits and undos have moved the document on from the loaded file. Marking the present
      // revision as saved leaves nothing to ask about when Ctrl+Q arrives.
      frame.state.file().saved(frame.state.doc().revision());
      frame.window.pushEvent(
          tarn::testing::key(platform::Key::A + ('Q' - 'A'), platform::Mod::Ctrl));
      step = Done;
      return;
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_EQ(step, Done);
  EXPECT_TRUE(docked);
  EXPECT_FALSE(menuPicture.empty());
  // The whole list is compared, so a second row or a row collected twice fails as well. Each entry
  // is the label, a space and the shortcut text.
  EXPECT_EQ(rows, (std::vector<std::string>{"Stamp Name Ctrl+Shift+K"}));
  EXPECT_EQ(afterMenu, "Shot!?");
  EXPECT_EQ(afterMenuStep, "Stamp Name");
  EXPECT_EQ(afterUndo, "Shot");
  EXPECT_EQ(afterChord, "Shot!?");
  EXPECT_EQ(afterChordStep, "Stamp Name");
  EXPECT_EQ(afterUndo2, "Shot");

  // The storage file is the signing publisher's own.
  const pkg::Package installed =
      pkg::readPackage(app::readFile(extensionsFolder() + "com.ann.stamp.tarnx"));
  // Must hold before the next line, since the signer's public key is part of what the storage file
  // is named after.
  ASSERT_EQ(installed.status, pkg::Package::Signed);
  const fs::path storage = fs::u8path(platform::appDataDir() + "extensions/" +
                                      storageFileName("com.ann.stamp", installed.signerPublicKey));
  ASSERT_TRUE(fs::exists(storage));
  const nlohmann::json stored = nlohmann::json::parse(readFile(storage));
  ASSERT_TRUE(stored.contains("changes"));
  // A lower bound on purpose: the run makes two command changes and two undos, and the test does
  // not fix how many notices those add up to.
  EXPECT_GE(stored["changes"].get<int>(), 2);
}

} // namespace
} // namespace tarn::app
