// An installed extension's panel in the running program under a private X
// server: placed in the Custom workspace through Developer ▸ Extensions, its
// button clicked through the platform's event queue makes one undo step
// named after the extension, and the docked panel is saved as a picture.
#include "app/extension_window/installed_extension.h"
#include "app/extensions/script_panel.h"
#include "app/program_menus.h"
#include "app/program_screen.h"
#include "app/shell/entry.h"
#include "app/shell/main_shell_window.h"
#include "app/state/app_state.h"
#include "app/window/top_bar.h"
#include "app/window/workspaces.h"
#include "core/document/document.h"
#include "ui/dock_area.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/segmented.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn::app {
namespace {

using tarn::testing::centre;
using tarn::testing::click;
using tarn::testing::grab;
using tarn::testing::rowCentre;
using tarn::testing::savePicture;
using tarn::testing::titleCentre;
using tarn::testing::topMenu;

// One primary button that renames the first item twice, so one step or two
// would show.
constexpr const char* kPanelMain = R"JS(
tarn.ui.panel(function () {
  return tarn.ui.column({padding: 4}, [
    tarn.ui.label('Rename the first item'),
    tarn.ui.button('Stamp', function () {
      var item = tarn.project.items[0];
      item.name = item.name + '!';
      item.name = item.name + '?';
    }, {key: 'go', style: 'primary'})
  ]);
});
)JS";

TEST(ExtensionPanelWindow, APlacedPanelsButtonMakesOneStepNamedAfterTheExtension) {
  tarn::testing::TempDir dir;
  const tarn::testing::ExtensionProgram program = tarn::testing::installedExtension(
      dir, "com.ann.press",
      {{"manifest.json", R"({"id":"com.ann.press","name":"Press","version":"1.0"})"},
       {"main.js", kPanelMain}},
      "press");
  const core::ObjectId comp = program.comp;
  const std::string& file = program.projectFile;

  enum Step { Custom, OpenDeveloper, OpenExtensions, Place, Drop, ClickButton, Look, Quit, Done };
  Step step = Custom;
  int gaveUpAt = -1;
  gfx::Point hold{2, 2};
  std::uint64_t stepFrame = 0;
  std::size_t stepsBefore = 0;
  bool docked = false;
  std::string name, undoLabel, picture;
  std::size_t stepsMade = 0;
  gfx::Rect button;
  tarn::testing::Screen screen;
  ProgramOptions options;
  options.updateFetcher = tarn::testing::offlineUpdateCheck();
  options.instanceStem = "TarnOrreryLiteExtensionPanel";
  options.afterIteration = [&](ProgramFrame& frame) {
    auto* shell = dynamic_cast<MainShellWindow*>(frame.host.root());
    ASSERT_NE(shell, nullptr);
    MainWindow& main = shell->window();
    // The loop sleeps without input: a small move keeps frames coming, at
    // the point the current step points at.
    frame.window.pushEvent(tarn::testing::mouse(platform::MouseMove, hold.x,
                                                hold.y + static_cast<float>(frame.index % 2)));
    if (frame.index < stepFrame + 3) return;
    stepFrame = frame.index;
    // A step that never comes true ends the run rather than the test's time.
    if (frame.index > 3000 && step < Quit) {
      gaveUpAt = step;
      step = Quit;
    }
    auto* panel = dynamic_cast<ScriptPanel*>(main.dock()->findPanel("ext:com.ann.press"));
    ASSERT_NE(panel, nullptr);
    switch (step) {
    case Custom: {
      const gfx::Point p = centre(main.topBar()->workspaceSwitch()->segmentRect(Workspace::Custom));
      click(frame.window, p.x, p.y);
      step = OpenDeveloper;
      return;
    }
    case OpenDeveloper: {
      ASSERT_EQ(main.workspace(), Workspace::Custom);
      const std::optional<gfx::Point> title =
          titleCentre(main.topBar()->menuButtons(), "Developer");
      ASSERT_TRUE(title);
      click(frame.window, title->x, title->y);
      step = OpenExtensions;
      return;
    }
    case OpenExtensions: {
      ui::Menu* menu = topMenu(frame.host);
      const std::optional<gfx::Point> row = rowCentre(menu, "Extensions");
      ASSERT_TRUE(row);
      const gfx::Point p = *row;
      hold = p;
      if (!menu->submenu) click(frame.window, p.x, p.y);
      step = Place;
      return;
    }
    case Place: {
      ui::Menu* menu = topMenu(frame.host);
      ASSERT_NE(menu, nullptr);
      ASSERT_NE(menu->submenu, nullptr);
      const std::optional<gfx::Point> row = rowCentre(menu->submenu, "Press");
      ASSERT_TRUE(row);
      const gfx::Point p = *row;
      hold = p;
      click(frame.window, p.x, p.y);
      step = Drop;
      return;
    }
    case Drop: {
      // The panel waits at the dock's centre for the click that drops it.
      ASSERT_NE(main.dock()->drag().movingPanel, nullptr);
      ASSERT_NE(main.dock()->drag().dropTarget.node, nullptr);
      const gfx::Point p = main.dock()->drag().pointer;
      hold = p;
      // The row is a switch, which leaves its menu open: the first click
      // closes the menu, the next one drops the panel.
      click(frame.window, p.x, p.y);
      if (frame.host.overlays().empty()) step = ClickButton;
      return;
    }
    case ClickButton: {
      docked = main.isPanelShown(panel->id);
      const ScriptPanel::Node* node = panel->findNode("r/go");
      if (!docked || !node || node->rect.isEmpty()) return; // not laid out yet
      button = node->rect;
      stepsBefore = frame.state.doc().history().size();
      const gfx::Point p = centre(button);
      hold = {p.x, p.y - 1};
      click(frame.window, p.x, p.y);
      step = Look;
      return;
    }
    case Look:
      name = frame.state.doc().project.findItem(comp)->name;
      undoLabel = frame.state.undoLabel();
      stepsMade = frame.state.doc().history().size() - stepsBefore;
      screen = grab(frame.window);
      picture = savePicture(screen, "extension-panel-docked.png");
      step = Quit;
      return;
    case Quit: {
      // The window's close, which no open menu or panel move holds up.
      frame.state.file().saved(frame.state.doc().revision());
      platform::Event close;
      close.kind = platform::Quit;
      frame.window.pushEvent(close);
      step = Done;
      return;
    }
    case Done:
      return;
    }
  };
  EXPECT_EQ(runProgram({"TarnOrreryLite", file}, options), 0);
  EXPECT_EQ(step, Done);
  EXPECT_EQ(gaveUpAt, -1);
  EXPECT_TRUE(docked);
  EXPECT_EQ(name, "Shot!?");
  EXPECT_EQ(undoLabel, "Press");
  EXPECT_EQ(stepsMade, 1u);
  ASSERT_FALSE(picture.empty());

  // A primary button is filled with the accent, away from its label; the
  // panel around it is not.
  const std::uint32_t accent = ui::theme().accent;
  EXPECT_TRUE(
      tarn::testing::near(screen.at(button.left + 4, (button.top + button.bottom) / 2), accent))
      << std::hex << screen.at(button.left + 4, (button.top + button.bottom) / 2);
  EXPECT_FALSE(tarn::testing::near(screen.at(button.left + 4, button.bottom + 6), accent, 12));
}

} // namespace
} // namespace tarn::app
