// The main window joined to its menus, its dialog opener and the key
// dispatcher, driven through a window-sized host by synthetic pointer and key
// events: titles open their menus, sliding along the bar switches them, rows
// run their actions, and chords edited in the shortcuts editor are kept.
#include "app/shell/main_shell_window.h"

#include "app/hooked_extension.h"
#include "app/shell/key_commands.h"
#include "app/shell/shortcuts_dialog.h"
#include "app/shell/state_shell_host.h"
#include "app/state/commands.h"
#include "app/state/shortcuts.h"
#include "app/state/state_fixture.h"
#include "app/timeline/timeline_panel.h"
#include "app/window/dialogs.h"
#include "gfx/surface.h"
#include "key_chords.h"
#include "platform/events.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/text_field.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tarn::app {
namespace main_shell_window_test {
namespace {

using namespace testing::keys;

// Integer or not, the midpoint is plain averaging: a rect from 10 to 30 across and 4 to 24 down
// gives {20, 14}. The tests aim their pointer events with it, so a widget's current bounds must be
// read just before use.
gfx::Point centre(const gfx::Rect& r) {
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Joins a real window, shell host and overlay stack over the state of the base fixture. Each test
// drives them through host events or through the services the state hands out, then reads
// overlays, bounds or project data back.
class ShellWindowTest : public testing::StateTest {
protected:
  ShellWindowTest() {
    // A function-local static loads the fonts once per process; later tests reuse the stored
    // result but still check it.
    static const bool fonts = ui::loadUiFonts(tarn::testing::uiFontsDir());
    EXPECT_TRUE(fonts);
    ::setenv("TARN_SHORTCUTS_FILE", dir.file("shortcuts.json").c_str(), 1);
    // Has to come after the variable above is set, so that chords are read from this test's own
    // directory and not from a file shared with other tests.
    loadShortcuts(state->commandTable());
    state->resetToMainComp();
    // Made before the window, because the window's constructor is given this raw pointer.
    shell = std::make_unique<StateShellHost>(*state);
    auto made = std::make_unique<MainShellWindow>(*state, dir.path() / "layout.json", shell.get());
    // Taken before the move below empties the unique_ptr; from then on the host owns the window
    // and this is only a way to reach it.
    root = made.get();
    root->window().setSettingsEnabled(true);
    host.setRoot(std::move(made));
    // The same size as the surface. The expected centre of the shortcuts editor, 720, is half of
    // this width.
    host.resize(1440, 900);
    paint();
  }
  ~ShellWindowTest() override {
    // Lets go of the window while the shell, the state and the temporary directory it was built
    // with still exist. The raw root pointer must not be used after this.
    host.setRoot(nullptr);
    ::unsetenv("TARN_SHORTCUTS_FILE");
  }

  MainWindow& window() { return root->window(); }
  void paint() { host.paint(surface->canvas(), 1); }
  // Delivers one event and does not paint, so a caller that goes on to read overlays or bounds
  // paints first. Moves carry button 0, presses and releases button 1.
  void send(ui::EventKind kind, gfx::Point p) {
    ui::InputEvent e;
    e.kind = kind;
    e.x = p.x;
    e.y = p.y;
    e.button = kind == ui::EventKind::MouseMove ? 0 : 1;
    host.dispatch(e);
  }
  // The move comes first so that the press lands where the pointer already is, as with a real
  // mouse. The closing paint lets the caller read the menus and bounds that result.
  void click(gfx::Point p) {
    send(ui::EventKind::MouseMove, p);
    send(ui::EventKind::MouseDown, p);
    send(ui::EventKind::MouseUp, p);
    paint();
  }
  void key(int code, int mods = 0) {
    pressKey(host, code, mods);
    paint();
  }
  // The index follows the bar's order, which the tests also use for kMenuTitles: 0 is File, 1 is
  // Edit. It is not range-checked here.
  gfx::Point title(int index) {
    return centre(window().topBar()->menuButtons()[static_cast<std::size_t>(index)]->bounds);
  }
  // Looks at the topmost overlay only. The result is null both when nothing is open and when the
  // top overlay is some other widget, such as a dialog. The overlay stack owns the menu, so the
  // pointer is good only until that menu closes.
  ui::Menu* openMenu() {
    return host.overlays().empty() ? nullptr
                                   : dynamic_cast<ui::Menu*>(host.overlays().back().widget.get());
  }
  // Finds the first row whose label matches exactly, ellipsis included. A missing label records a
  // failure but does not stop the test, so callers check for -1 before they index with the result.
  int row(const ui::Menu& menu, const std::string& label) {
    for (std::size_t i = 0; i < menu.items.size(); ++i)
      if (menu.items[i].label == label) return static_cast<int>(i);
    ADD_FAILURE() << "no row " << label;
    return -1;
  }
  // Clicks the row through the host, so the press takes the same route as a user's. A failed
  // ASSERT here leaves only this helper, and the calling test carries on.
  void choose(const std::string& label) {
    ui::Menu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    const int i = row(*menu, label);
    ASSERT_GE(i, 0);
    click(centre(menu->itemRect(i)));
  }
  // A file that does not exist reads as an empty string, so a search in the result then simply
  // finds nothing.
  std::string fileText(const std::string& name) {
    std::ifstream in(dir.path() / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Declared before the host, so it is destroyed after it; the window in the host was given a
  // pointer to this object.
  std::unique_ptr<StateShellHost> shell;
  ui::Host host{nullptr};
  MainShellWindow* root = nullptr;
  std::shared_ptr<gfx::Surface> surface = gfx::Surface::make(1440, 900);
};

TEST_F(ShellWindowTest, EachTitleOpensItsMenuBelowIt) {
  struct Row {
    int title;
    const char* first;
  };
  for (const Row& r : {Row{0, "New Project\u2026"}, Row{1, "Undo"}, Row{2, "New Composition"},
                       Row{3, "Fit Composition in Viewer"}, Row{4, "Project / Effect Controls"},
                       Row{5, "Scripts"}, Row{6, "Developer Mode"}}) {
    SCOPED_TRACE(kMenuTitles[r.title]);
    // Each pass relies on the one before having closed its menu, so that this click starts from an
    // empty overlay stack.
    click(title(r.title));
    ui::Menu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(host.overlays().size(), 1u);
    EXPECT_FALSE(host.overlays().back().modal);
    ASSERT_FALSE(menu->items.empty());
    EXPECT_EQ(menu->items.front().label, r.first);
    const gfx::Rect anchor =
        window().topBar()->menuButtons()[static_cast<std::size_t>(r.title)]->bounds;
    EXPECT_GE(menu->bounds.top, anchor.bottom);
    // Allows a small inset of the menu against its title: with a title at 100, a left edge from 92
    // to 108 passes.
    EXPECT_NEAR(menu->bounds.left, anchor.left, 8);
    // A press beside the menu closes it.
    click({700, 600});
    EXPECT_TRUE(host.overlays().empty());
  }
}

TEST_F(ShellWindowTest, TheFileMenuShowsTheTableChordsAndStates) {
  click(title(0));
  ui::Menu* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  struct Row {
    const char* label;
    const char* shortcut;
    bool enabled;
  };
  // An unsaved project with nothing missing and no footage selected.
  for (const Row& r :
       {Row{"New Project\u2026", "Ctrl+Alt+N", true}, Row{"Open Project\u2026", "Ctrl+O", true},
        Row{"Projects (Start Page)", "", true}, Row{"Save", "Ctrl+S", true},
        Row{"Save As\u2026", "Ctrl+Shift+S", true}, Row{"Import File\u2026", "Ctrl+I", true},
        Row{"Replace Footage\u2026", "", false}, Row{"Relink Missing Footage\u2026", "", false},
        Row{"Render\u2026", "Ctrl+M", true}, Row{"Exit", "Ctrl+Q", true}}) {
    SCOPED_TRACE(r.label);
    const int i = row(*menu, r.label);
    // Guards the casts below, where -1 would turn into a huge index.
    ASSERT_GE(i, 0);
    EXPECT_EQ(menu->items[static_cast<std::size_t>(i)].shortcut, r.shortcut);
    EXPECT_EQ(menu->items[static_cast<std::size_t>(i)].enabled, r.enabled);
  }
  // Choosing a command row closes the menu and runs it.
  choose("Exit");
  EXPECT_TRUE(host.overlays().empty());
  // Exit only records a request, which lets the test go on and look at it.
  EXPECT_TRUE(state->dialogs().quitRequested());
}

TEST_F(ShellWindowTest, SlidingAlongTheBarSwitchesMenus) {
  click(title(0));
  ui::Menu* file = openMenu();
  ASSERT_NE(file, nullptr);
  // Over its own title, and over the bar between titles and tools, the menu stays.
  send(ui::EventKind::MouseMove, title(0));
  paint();
  // Comparing pointers shows more than that some menu is open: it is still the one opened by the
  // click.
  EXPECT_EQ(openMenu(), file);
  const gfx::Rect tools = window().topBar()->tools().front().button->bounds;
  // Four units left of the first tool, at half its height, which is on the bar but on neither a
  // title nor a tool.
  send(ui::EventKind::MouseMove, {tools.left - 4, (tools.top + tools.bottom) / 2});
  paint();
  EXPECT_EQ(openMenu(), file);

  // The order skips titles and ends by going back from 4 to 2, so switching is not tested for
  // neighbours alone.
  for (int i : {1, 4, 2}) {
    SCOPED_TRACE(kMenuTitles[i]);
    send(ui::EventKind::MouseMove, title(i));
    paint();
    // One overlay means the new menu took the place of the old one and was not stacked on it.
    ASSERT_EQ(host.overlays().size(), 1u);
    ui::Menu* now = openMenu();
    ASSERT_NE(now, nullptr);
    const gfx::Rect anchor = window().topBar()->menuButtons()[static_cast<std::size_t>(i)]->bounds;
    EXPECT_NEAR(now->bounds.left, anchor.left, 8);
  }
  EXPECT_EQ(openMenu()->items.front().label, "New Composition");

  // With a dialog open the bar is out of reach: nothing switches.
  host.closeOverlay();
  state->windowServices().showPanel("@shortcuts");
  paint();
  send(ui::EventKind::MouseMove, title(0));
  paint();
  ASSERT_EQ(host.overlays().size(), 1u);
  EXPECT_NE(dynamic_cast<ShortcutsDialog*>(host.overlays().back().widget.get()), nullptr);
}

TEST_F(ShellWindowTest, WindowRowsActOnTheWindowAndSave) {
  click(title(4));
  ASSERT_TRUE(window().isPanelShown("colorGrade"));
  // A switch row leaves the menu open; the workspace rows close it.
  choose("Color Corrector");
  EXPECT_FALSE(window().isPanelShown("colorGrade"));
  ASSERT_NE(openMenu(), nullptr);
  // The file is read straight after the toggle, so the switch row itself must have caused the
  // save. The workspace is still 0 at this point.
  EXPECT_NE(fileText("layout.json").find("\"workspace\":0,"), std::string::npos);
  choose("Workspace: Cut");
  EXPECT_EQ(window().workspace(), 2);
  EXPECT_TRUE(host.overlays().empty());
  // With a start position of 0, rfind can match only at the beginning, so this is a test that the
  // file starts with the given text.
  EXPECT_EQ(fileText("layout.json").rfind("{\"workspace\":2,", 0), 0u) << fileText("layout.json");
}

TEST_F(ShellWindowTest, RunActionGoesThroughTheLayerMenuWhileItsRowIsEnabled) {
  const core::ObjectId comp = state->navigation().activeComp();
  const core::ObjectId solid = state->doc().createSolid("Red", core::Color{1, 0, 0, 1}, 100, 100);
  const core::ObjectId layer = state->doc().addLayer(comp, solid, 0);
  for (const char* effect : {"tarn.gaussianBlur", "tarn.invert"})
    ASSERT_NE(state->doc().addEffect(comp, layer, effect), 0) << effect;
  // Looks the layer up again on each call, so no pointer into the project is kept across the edits
  // between calls.
  const auto effects = [&] { return state->doc().project.findLayer(comp, layer)->effects.size(); };

  // Without a selected layer the row is disabled and nothing happens.
  state->selection().setSelectedLayer(0);
  state->windowServices().runAction("effect.removeAll");
  EXPECT_EQ(effects(), 2u);
  state->selection().setSelectedLayer(layer);
  state->windowServices().runAction("effect.removeAll");
  EXPECT_EQ(effects(), 0u);
  EXPECT_EQ(state->doc().history().back().name, "Remove All Effects");
  // Ids outside the window's own do nothing.
  const std::size_t steps = state->doc().history().size();
  state->windowServices().runAction("edit.undo");
  EXPECT_EQ(state->doc().history().size(), steps);
}

TEST_F(ShellWindowTest, TheTimelineHooksReachTheDockedTimeline) {
  const core::ObjectId comp = state->navigation().activeComp();
  const core::ObjectId solid = state->doc().createSolid("Red", core::Color{1, 0, 0, 1}, 100, 100);
  const core::ObjectId layer = state->doc().addLayer(comp, solid, 0);
  const core::PropertyRef opacity{comp, layer, 0, "transform.opacity"};
  std::vector<core::Keyframe> keys;
  // Three keys with the same value at frames 0, 10 and 20: the test is about which keys are
  // selected and how they are joined, not about their values.
  for (int f : {0, 10, 20})
    keys.push_back({state->time().frameToTime(f), core::Value{50.0}});
  ASSERT_TRUE(state->doc().setKeyframes(opacity, keys, 0));
  auto* timeline = window().timeline();
  ASSERT_NE(timeline, nullptr);
  paint();

  // The script host sets the selection and reads it back; copying sees it.
  ASSERT_EQ(&state->windowServices(), &window());
  state->windowServices().setSelectedKeyTimes(
      {{opacity, {state->time().frameToTime(0), state->time().frameToTime(10)}}});
  // The timeline counts single keys, so two times on one property give 2. The services group by
  // property, so the same selection reads back below as one entry holding two times.
  EXPECT_EQ(timeline->keySelection().size(), 2u);
  const std::vector<core::KeySelection> read = state->windowServices().selectedKeyTimes();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].times.size(), 2u);
  const std::vector<AppState::KeyTrack> tracks = state->windowServices().keyTracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].keys.size(), 2u);
  // The curve animator's Apply and the Easy Ease command both reach applyCurve.
  EXPECT_EQ(state->windowServices().easeSelectedKeys({0.42, 0}, {0.58, 1}), 1);
  EXPECT_EQ(state->doc().history().back().name, "Apply Curve");
  ASSERT_EQ(&shell->status().windowServices(), &window());
  state->windowServices().setSelectedKeyTimes(
      {{opacity,
        {state->time().frameToTime(0), state->time().frameToTime(10),
         state->time().frameToTime(20)}}});
  // The result counts the gaps between neighbouring selected keys: 0 to 10 and 10 to 20 make 2,
  // where the two keys selected earlier made 1.
  EXPECT_EQ(shell->status().windowServices().easeSelectedKeys({0.3, 0}, {0.7, 1}), 2);
  // Hold through the command id.
  state->windowServices().runAction("anim.hold");
  EXPECT_EQ(state->doc().project.findProperty(opacity)->keys[0].out, core::Interpolation::Hold);

  // A point over the layer's timeline row names the layer.
  ASSERT_FALSE(timeline->layerRows().empty());
  const gfx::Rect row = timeline->layerRows().front().row;
  // Aims 50 units into the track area at half the row's height. Despite its name, the call answers
  // with the layer's id here.
  EXPECT_EQ(state->windowServices().effectAtPoint(
                {timeline->trackRect().left + 50, (row.top + row.bottom) / 2}),
            layer);

  // Layer > Rename opens the rename editor of the selected layer.
  state->selecting().selectLayer(layer, false, false);
  // Without this flag the loop would pass silently if the Rename row were absent, disabled or had
  // no action.
  bool found = false;
  for (const ui::MenuItem& item : window().menuItems("Layer"))
    if (item.label == "Rename" && item.enabled && item.action) {
      item.action();
      found = true;
    }
  EXPECT_TRUE(found);
  EXPECT_NE(timeline->renameField(), nullptr);
  EXPECT_EQ(timeline->renameLayer(), layer);
}

TEST_F(ShellWindowTest, KeyboardShortcutsOpensTheEditorAndItsChordsAreKept) {
  click(title(1));
  choose("Keyboard Shortcuts\u2026");
  ASSERT_EQ(host.overlays().size(), 1u);
  auto* editor = dynamic_cast<ShortcutsDialog*>(host.overlays().back().widget.get());
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(host.overlays().back().modal);
  EXPECT_FLOAT_EQ((editor->bounds.left + editor->bounds.right) / 2, 720);

  // Save's Ctrl+S chip captures Ctrl+Shift+K in its place.
  editor->searchField()->setText("save");
  // The zones are read after a paint, so that they match the filtered list and not the one before
  // the search.
  paint();
  // Picks the first chord's own chip, leaving out the add and reset zones that can carry the same
  // command id. The pointer refers into the editor's zones, so it is used for the click and not
  // after it.
  const ShortcutsDialog::Zone* chip = nullptr;
  for (const ShortcutsDialog::Zone& z : editor->zones())
    if (z.id == "file.save" && z.chordIndex == 0 && !z.isAdd && !z.isReset) chip = &z;
  ASSERT_NE(chip, nullptr);
  click(centre(chip->rect));
  EXPECT_EQ(editor->captureId(), "file.save");
  key(letter('K'), kCtrl | kShift);
  EXPECT_TRUE(editor->captureId().empty());
  // Capture has already ended, so this Escape closes the dialog and is not taken as a chord.
  key(Key::Escape);
  EXPECT_TRUE(host.overlays().empty());

  // The file holds the new chord, the File menu shows it and the key runs Save.
  const std::string kept = fileText("shortcuts.json");
  EXPECT_NE(kept.find("\"file.save\""), std::string::npos) << kept;
  // The file writes the main modifier as Mod, while the menu row below shows the same chord with
  // Ctrl.
  EXPECT_NE(kept.find("\"Mod+Shift+K\""), std::string::npos) << kept;
  click(title(0));
  ui::Menu* file = openMenu();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->items[static_cast<std::size_t>(row(*file, "Save"))].shortcut, "Ctrl+Shift+K");
  host.closeOverlay();
  ui::KeyEvent oldChord{letter('S'), kCtrl};
  // The new chord replaced the old one and was not added beside it, so Ctrl+S no longer finds a
  // command.
  EXPECT_FALSE(dispatchKeyCommand(*shell, oldChord));

  // A run that starts over reads the chord back.
  state->commandTable().overrides().clear();
  // The overrides in memory were just cleared, so the binding checked next can only have come from
  // the file.
  shell->loadShortcuts();
  EXPECT_EQ(shell->commandForKey(letter('K'), kCtrl | kShift, nullptr), "file.save");
}

TEST_F(ShellWindowTest, TheDispatchersShowPanelReachesTheWindow) {
  ui::Panel* project = window().dock()->findPanel("project");
  ui::Panel* controls = window().dock()->findPanel("effectControls");
  ASSERT_TRUE(project && controls);
  // Puts the project panel in front first. The two panels take turns being visible, so the later
  // change must come from showPanel.
  window().dock()->activate(project);
  EXPECT_FALSE(controls->visible);
  shell->status().windowServices().showPanel("effectControls");
  paint();
  EXPECT_TRUE(controls->visible);
  EXPECT_FALSE(project->visible);
}

TEST_F(ShellWindowTest, TheDeveloperMenuListsTheWindowsExtensions) {
  ExtensionManifest fromPackage;
  fromPackage.id = "clock";
  fromPackage.name = "Clock";
  fromPackage.version = "1.0";
  fromPackage.packagePath = dir.str() + "/Extensions/clock.tarnx";
  ExtensionManifest fromFolder = fromPackage;
  fromFolder.id = "sketch";
  fromFolder.name = "Sketch";
  // An empty package path marks the extension as one that did not come from a package, which
  // decides below whether it can be uninstalled.
  fromFolder.packagePath.clear();
  std::vector<std::string> ran;
  testing::ExtensionHooks hooks;
  hooks.commands = [](const ui::Panel& panel) {
    return std::vector<std::pair<std::string, std::string>>{{"reset", "Reset " + panel.title}};
  };
  // Records the panel id and the command id with a space between, such as "ext:clock reset". It
  // captures the vector by reference, so the vector is declared before the hooks.
  hooks.run = [&](ui::Panel& panel, const std::string& id) { ran.push_back(panel.id + " " + id); };
  // Put in place before the panels are added, so that both extensions are served by the hooks.
  window().replacePackages(std::make_unique<testing::HookedPackages>(hooks));
  window().addExtensionPanel(fromPackage);
  window().addExtensionPanel(fromFolder);
  window().setWorkspace(Custom);

  // Tools lists each extension's commands; a row runs its command, as does the key dispatcher's id.
  std::vector<ui::MenuItem> commands;
  // The rows are built for this loop alone, so the submenu is copied out before they go away.
  for (const ui::MenuItem& row : app::menuItems(*state, root->menuServices(), "Tools"))
    if (row.label == "Extension Commands") commands = row.submenu;
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].label, "Clock");
  ASSERT_EQ(commands[0].submenu.size(), 1u);
  EXPECT_EQ(commands[0].submenu[0].label, "Reset Clock");
  commands[0].submenu[0].action();
  // The dotted id names the extension and then its command: ext.sketch.reset reaches the panel
  // ext:sketch with the command reset.
  shell->status().windowServices().runExtensionCommand("ext.sketch.reset");
  EXPECT_EQ(ran, (std::vector<std::string>{"ext:clock reset", "ext:sketch reset"}));

  // Builds the menu anew on each call. Rows hold the check marks of the moment they were built, so
  // they are fetched again after docking.
  const auto extensions = [&] {
    MenuServices& services = root->menuServices();
    for (const ui::MenuItem& row : app::menuItems(*state, services, "Developer"))
      if (row.label == "Extensions") return row.submenu;
    return std::vector<ui::MenuItem>{};
  };
  std::vector<ui::MenuItem> rows = extensions();
  ASSERT_GE(rows.size(), 5u);
  EXPECT_EQ(rows[0].label, "Clock");
  EXPECT_EQ(rows[1].label, "Sketch");
  EXPECT_TRUE(rows[0].enabled);
  EXPECT_FALSE(rows[0].checked);
  // Choosing an undocked one starts placing it; the next click docks it.
  rows[0].action();
  EXPECT_EQ(window().dock()->drag().movingPanel, window().dock()->findPanel("ext:clock"));
  // Docks the panel by a direct call in place of the placing click, so the test does not depend on
  // drop positions.
  window().dock()->dock({"ext:clock"}, 0, window().viewerPanel(), ui::DockArea::Right);
  rows = extensions();
  EXPECT_TRUE(rows[0].checked);
  // On a checked row the same action works the other way and hides the panel.
  rows[0].action();
  EXPECT_FALSE(window().isPanelShown("ext:clock"));

  // Only the one from a package can be uninstalled, after a question.
  const ui::MenuItem& uninstall = rows.back();
  ASSERT_EQ(uninstall.label, "Uninstall");
  // Two extensions are listed but only Clock has a package path, so Sketch is left out.
  ASSERT_EQ(uninstall.submenu.size(), 1u);
  EXPECT_EQ(uninstall.submenu[0].label, "Clock");
  // The action only opens the question; the test ends without answering it.
  uninstall.submenu[0].action();
  ASSERT_FALSE(host.overlays().empty());
  auto* asked = dynamic_cast<ConfirmDialog*>(host.overlays().back().widget.get());
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->title, "Uninstall Clock?");
}

TEST_F(ShellWindowTest, EveryShellHostReachesTheWindowAPackageFileIncluded) {
  // A shell host made after the window reaches it as well.
  StateShellHost late(*state);
  ASSERT_EQ(&late.status().windowServices(), &window());
  late.status().windowServices().showPanel("@shortcuts");
  ASSERT_EQ(host.overlays().size(), 1u);
  host.closeOverlay();

  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // install reads it.
  std::ofstream(dir.file("broken.tarnx")) << "not a package";
  shell->status().windowServices().installPackage(dir.file("broken.tarnx"));
  ASSERT_EQ(host.overlays().size(), 1u);
  const auto* refused = dynamic_cast<ConfirmDialog*>(host.overlays().back().widget.get());
  ASSERT_NE(refused, nullptr);
  // The refusal is shown in the same dialog class as the uninstall question, so the title is what
  // tells them apart.
  EXPECT_EQ(refused->title, "Can't Install Extension");
  host.closeOverlay();
}

} // namespace
} // namespace main_shell_window_test
} // namespace tarn::app
