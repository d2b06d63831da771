// The main window without a display: its panels, the hooks it installs in
// the state and what they answer without dialogs, the workspaces with the
// settings file, and a tab dragged in a fixed and in the Custom workspace.
#include "app/window/main_window.h"

#include "app/panels/effect_controls_panel.h"
#include "app/properties/row_style.h"
#include "app/properties/value_text.h"
#include "app/state/app_state.h"
#include "app/timeline/timeline_panel.h"
#include "app/viewer/viewer_panel.h"
#include "app/widgets/renderer_popover.h"
#include "app/window/dialogs.h"
#include "core/base/clock.h"
#include "core/io/project_file.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "gpu/context.h"
#include "temp_folder.h"
#include "ui/color_picker.h"
#include "ui/fake_window.h"
#include "ui/glyph_boxes.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/save_picture.h"
#include "ui/text_paint.h"
#include "ui/theme.h"
#include "window_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

// Runs the whole main window on a state with a manual clock, a temporary folder and a fake host
// window. Constructing a window installs it as the state's window services, so tests either call
// those services and look at the window, or act on the window and look at the state, the dock and
// the settings file. A window made on its own has no host to show dialogs in; the attached one is
// laid out at 1440 × 900 and takes mouse and key events. Accent, appearance and outlines outlive a
// window, so each test puts them back.
class MainWindowTest : public ::testing::Test {
protected:
  MainWindowTest() { state = testing::makeWindowState(clock, dir.str(), &logLines); }
  ~MainWindowTest() override {
    // The destructor's body runs before the members are destroyed, so the saved names can still be
    // read here.
    ui::setAccent(accent);
    ui::setAppearance(appearance);
    ui::setPanelOutlines(outlines);
  }

  // Inside the test's own folder, so no test reads another's settings. Neither the file nor its
  // folder has to exist yet.
  std::filesystem::path settings() const { return dir.path() / "data" / "layout.json"; }
  void writeSettings(const std::string& text) {
    std::filesystem::create_directories(settings().parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, before a
    // window reads the file.
    std::ofstream(settings()) << text;
  }
  std::string settingsOnDisk() const {
    std::string line;
    // Reads the first line only, so the checks expect the settings on one line. A missing file
    // gives an empty string.
    std::getline(std::ifstream(settings()), line);
    return line;
  }

  // A window as the root of a host, 1440 × 900.
  MainWindow& attached() {
    auto owned = std::make_unique<MainWindow>(*state, settings());
    // Taken before the move. The host owns the window from setRoot on, so the reference is good
    // while the window stays the root.
    MainWindow& window = *owned;
    host.setRoot(std::move(owned));
    host.resize(1440, 900);
    return window;
  }

  void mouse(ui::EventKind kind, gfx::Point p) {
    ui::InputEvent e;
    e.kind = kind;
    e.x = p.x;
    e.y = p.y;
    // A plain move carries no button; a press and a release carry the left one.
    e.button = kind == ui::EventKind::MouseMove ? 0 : 1;
    host.dispatch(e);
  }
  // Presses a tab's title and drags it over the middle of `to`.
  void dragTab(const ui::DockArea& dock, const ui::Panel& tab, const ui::Panel& to) {
    // A failed assertion below ends only this helper. The search for the index relies on the node
    // holding the tab, as nodeOf has just found it by that tab.
    const ui::DockArea::Node* node = dock.nodeOf(&tab);
    ASSERT_NE(node, nullptr);
    int index = 0;
    while (node->tabs[static_cast<std::size_t>(index)] != &tab)
      ++index;
    // With several tabs the press goes to the tab's own rectangle. A panel alone in its group is
    // grabbed by its title instead, in a box from 10 to 60 across and 8 to 30 down from the
    // group's corner.
    const gfx::Rect r = node->tabs.size() > 1
                            ? dock.tabRect(*node, index)
                            : gfx::Rect{node->rect.left + 10, node->rect.top + 8,
                                        node->rect.left + 60, node->rect.top + 30};
    const gfx::Point from{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    const gfx::Point end{(to.bounds.left + to.bounds.right) / 2,
                         (to.bounds.top + to.bounds.bottom) / 2};
    mouse(ui::EventKind::MouseMove, from);
    mouse(ui::EventKind::MouseDown, from);
    // Six steps make this a drag and not a jump. The last one, i = 6, lands exactly on the end
    // point, so the button is released where the pointer already is.
    for (int i = 1; i <= 6; ++i)
      mouse(ui::EventKind::MouseMove,
            {from.x + (end.x - from.x) * float(i) / 6, from.y + (end.y - from.y) * float(i) / 6});
    mouse(ui::EventKind::MouseUp, end);
  }

  tarn::testing::TempDir dir;
  core::ManualClock clock{10};
  std::vector<std::string> logLines;
  std::unique_ptr<AppState> state;
  ui::testing::FakeWindow fakeWindow;
  // Declared after the state and the fake window, so it is destroyed first, and the main window it
  // owns goes while both still exist.
  ui::Host host{&fakeWindow};
  // Read while the fixture is being built, before the constructor's body makes the state, so these
  // are the values from before the test.
  const std::string accent = ui::accentName();
  const std::string appearance =
      ui::appearanceNames()[static_cast<std::size_t>(ui::appearanceIndex())];
  const bool outlines = ui::panelOutlines();
};

TEST_F(MainWindowTest, PanelsGivenOneIdAreEachReachedByTheirHandle) {
  MainWindow window(*state, settings());
  ui::Panel* viewer = window.viewerPanel();
  ui::Panel* timeline = window.timelinePanel();
  ui::Panel* effects = window.dock()->findPanel("effects");
  ui::Panel* controls = window.dock()->findPanel("effectControls");
  ASSERT_TRUE(viewer && timeline && effects && controls);
  ASSERT_NE(dynamic_cast<ViewerPanel*>(viewer), nullptr);
  ASSERT_NE(dynamic_cast<TimelinePanel*>(timeline), nullptr);
  state->creation().addSolid();
  // Adding a solid also selects it, which the drop and click checks below depend on.
  const core::ObjectId layer = state->selection().selectedLayer();
  ASSERT_NE(layer, 0u);

  // An id is only a label: pairs of panels now share one, and a search by
  // label finds the first of each pair, or the wrong panel.
  viewer->id = "timeline";
  effects->id = "viewer";
  controls->id = "project";
  // The viewer comes before the timeline in the dock, so it is found first under their shared id.
  // Only the Effects panel is now called viewer, and the real project panel still precedes the
  // renamed Effect Controls.
  ASSERT_EQ(window.dock()->findPanel("timeline"), viewer);
  ASSERT_EQ(window.dock()->findPanel("viewer"), effects);
  ASSERT_NE(window.dock()->findPanel("project"), controls);

  EXPECT_EQ(window.timelinePanel(), timeline);
  EXPECT_EQ(window.viewerPanel(), viewer);
  // Only the viewer and the timeline stay docked, whatever they are called.
  EXPECT_FALSE(window.dock()->canClose(viewer));
  EXPECT_FALSE(window.dock()->canClose(timeline));
  EXPECT_TRUE(window.dock()->canClose(effects));
  // An effect dropped on the Effect Controls lands on the selected layer.
  controls->visible = true;
  // This window has no host to lay it out, so the panel gets its bounds by hand; (100, 100) below
  // is then its centre.
  controls->setBounds({0, 0, 200, 200});
  EXPECT_EQ(window.effectAtPoint({100, 100}), layer);
  // A click in the Effects panel keeps the layer selection; one in the
  // viewer clears it.
  window.dock()->onPanelClick(effects);
  // The ids are still swapped here, so the click has to be told apart by the panel itself: Effects
  // is called viewer at this point and must not clear the selection.
  EXPECT_EQ(state->selection().selectedLayer(), layer);
  window.dock()->onPanelClick(viewer);
  EXPECT_EQ(state->selection().selectedLayer(), 0u);
}

TEST_F(MainWindowTest, NinePanelsInOrderAndHooksThatAnswerWithoutAWindow) {
  MainWindow window(*state, settings());
  std::vector<std::string> panels;
  for (const ui::Panel* panel : window.dock()->panels)
    panels.push_back(panel->id + "|" + panel->title);
  // Id and title are joined so that one comparison covers both, together with the order and the
  // number of panels.
  EXPECT_EQ(panels, (std::vector<std::string>{"project|Project", "effectControls|Effect Controls",
                                              "textAnimator|Text Animator",
                                              "colorGrade|Color Corrector", "viewer|Composition",
                                              "curves|Curve Animator", "effects|Effects",
                                              "pluginConsole|Console", "timeline|Timeline"}));
  for (const ui::Panel* panel : window.dock()->panels)
    EXPECT_EQ(window.dock()->canClose(panel), panel->id != "viewer" && panel->id != "timeline")
        << panel->id;
  // This panel is not added to the dock: the rules answer for a panel the window has not made, as
  // one from an extension would be.
  ui::Panel extension("ext:com.example.tool", "Tool");
  EXPECT_TRUE(window.dock()->canClose(&extension));
  EXPECT_TRUE(window.dock()->canGroup(&extension));
  EXPECT_FALSE(window.dock()->canGroup(window.viewerPanel()));

  // The constructor alone has installed the window in the state; no further call is needed.
  EXPECT_EQ(&state->windowServices(), &window);

  // A confirmation nobody can see is not given.
  bool confirmed = false;
  state->windowServices().confirmAction("Delete", {"All of it?"}, "Delete",
                                        [&] { confirmed = true; });
  EXPECT_FALSE(confirmed);

  // Quitting with changes and no dialog to ask in ends the run.
  state->doc().addSolid(state->navigation().activeComp(), "Backdrop", {1, 0, 0, 1}, {100, 100}, 0);
  ASSERT_TRUE(state->hasUnsavedChanges());
  state->requestQuit();
  EXPECT_TRUE(state->dialogs().quitRequested());
  EXPECT_FALSE(state->dialogs().saveChangesOpen());
}

// Menus of one row named after the menu; the names in `taken` are opened
// here and the rest left to the window.
struct Above : NoMenusAndDialogs {
  // The label carries the menu's name, so the test can see which name was passed up.
  std::vector<ui::MenuItem> buildMenu(const std::string& name) override {
    ui::MenuItem row;
    row.label = name + " row";
    return {row};
  }
  bool openDialog(const std::string& id) override {
    // Noted before the answer is given, so a declined name is recorded too.
    asked.push_back(id);
    return taken.count(id) > 0;
  }
  std::set<std::string> taken;
  std::vector<std::string> asked;
};

TEST_F(MainWindowTest, WhatLivesAboveTheWindowAnswersMenusAndNamesFirst) {
  {
    // Lives in a block of its own, so it is gone before the next window installs itself in the
    // state.
    MainWindow bare(*state, dir.path() / "bare.json");
    bare.setSettingsEnabled(false);
    EXPECT_TRUE(bare.menuItems("File").empty()) << "nothing above: no menu opens";
  }
  Above above;
  // Holds a pointer to above, which is declared first and so outlives the window.
  MainWindow window(*state, settings(), nullptr, &above);
  window.setSettingsEnabled(false);
  const std::vector<ui::MenuItem> rows = window.menuItems("Layer");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].label, "Layer row");

  // A name taken above is not handled again by the window.
  above.taken = {"@render"};
  // The before view serves as a trace: it stays on if the window leaves the name alone and goes
  // off if the window opens its render dialog.
  state->viewOptions().setShowingBefore(true);
  state->windowServices().showPanel("@render");
  EXPECT_TRUE(state->viewOptions().showingBefore());
  // One declined goes to the window's own render dialog, which turns the
  // before view off.
  above.taken.clear();
  state->windowServices().showPanel("@render");
  EXPECT_FALSE(state->viewOptions().showingBefore());
  // Both requests were passed up, the declined one as well, and each only once.
  EXPECT_EQ(above.asked, (std::vector<std::string>{"@render", "@render"}));
}

TEST_F(MainWindowTest, TheTimelineTakesTheRevealAndKeySelectionHooks) {
  // Held by a unique_ptr so that the window can be destroyed in the middle of the test.
  auto window = std::make_unique<MainWindow>(*state, settings());
  auto* timeline = window->timeline();
  ASSERT_NE(timeline, nullptr);
  const core::ObjectId layer = state->doc().addSolid(state->navigation().activeComp(), "Backdrop",
                                                     {1, 0, 0, 1}, {100, 100}, 0);
  // The letter T stands for opacity here: it is the one property revealed for the layer.
  state->windowServices().revealProperties('T', false);
  ASSERT_EQ(timeline->revealed().count(layer), 1u);
  EXPECT_EQ(timeline->revealed().at(layer), (std::vector<std::string>{"transform.opacity"}));
  // No keyframe exists yet; the selection takes the reference all the same, which is enough to
  // check the hook that clears it.
  timeline->selectKey({layer, 0, "transform.opacity", 0});
  state->windowServices().clearKeySelection();
  EXPECT_TRUE(timeline->keySelection().empty());
  // Cut of keyframes and the hold command reach the timeline's selection.
  const core::PropertyRef opacity{state->navigation().activeComp(), layer, 0, "transform.opacity"};
  const core::Value value = state->doc().project.findProperty(opacity)->value;
  // Two keys one second apart. Only the first is selected below, so the hold must change its
  // outgoing side, and the delete must leave one key.
  ASSERT_TRUE(state->doc().setKeyframes(opacity, {{0, value}, {core::kTicksPerSecond, value}}, 0));
  timeline->selectKey({layer, 0, "transform.opacity", 0});
  window->runAction("anim.hold");
  EXPECT_EQ(state->doc().project.findProperty(opacity)->keys[0].out, core::Interpolation::Hold);
  state->windowServices().deleteSelectedKeys();
  EXPECT_EQ(state->doc().project.findProperty(opacity)->keys.size(), 1u);
  EXPECT_TRUE(timeline->keySelection().empty());
  // Drops from other panels ask the timeline's rows for their index.
  timeline->placeRows({100, 200, 600, 400});
  // The rows cover 200 to 400 down, so y = 250 falls on the first one, index 0, and y = 150 lies
  // above them and gives -1.
  EXPECT_EQ(state->windowServices().timelineIndexAt({300, 250}), 0);
  EXPECT_EQ(state->windowServices().timelineIndexAt({300, 150}), -1);
  // Gone with the window: the state asks nobody.
  ASSERT_EQ(&state->windowServices(), window.get());
  window.reset();
  // The same point that gave 0 now gives -1: the state has gone back to services that answer
  // nothing instead of keeping a pointer to the destroyed window.
  EXPECT_EQ(state->windowServices().timelineIndexAt({300, 250}), -1);
  EXPECT_TRUE(state->windowServices().keyTracks().empty());
}

TEST_F(MainWindowTest, EffectTargetOverEffectControlsIsTheSelectedLayerWhileItExists) {
  MainWindow& window = attached();
  const core::ObjectId layer = state->doc().addSolid(state->navigation().activeComp(), "Backdrop",
                                                     {1, 0, 0, 1}, {100, 100}, 0);
  ASSERT_NE(layer, 0u);
  state->selecting().selectLayer(layer, false, false);
  window.dock()->activate(window.dock()->findPanel("effectControls"));
  // Effect Controls has just been made the active tab, so it must be visible and laid out before
  // its centre is taken.
  host.resize(1440, 900);
  const ui::Panel* controls = window.dock()->findPanel("effectControls");
  ASSERT_TRUE(controls->visible);
  const gfx::Point inside{(controls->bounds.left + controls->bounds.right) / 2,
                          (controls->bounds.top + controls->bounds.bottom) / 2};
  const ui::Panel* viewer = window.viewerPanel();
  const gfx::Point overViewer{(viewer->bounds.left + viewer->bounds.right) / 2,
                              (viewer->bounds.top + viewer->bounds.bottom) / 2};
  // The same point answers two questions: it has a target layer although it is not over the
  // viewer, so the target comes from the selection and not from a hit in the picture.
  EXPECT_EQ(state->windowServices().effectAtPoint(inside), layer);
  EXPECT_FALSE(state->windowServices().isOverViewer(inside));
  EXPECT_TRUE(state->windowServices().isOverViewer(overViewer));
  state->layerEdits().deleteSelectedLayers();
  // Puts the id of the deleted layer back into the selection. The hook has to look the layer up
  // and answer 0, not just repeat the selected id.
  state->selection().setSelectedLayer(layer); // as a panel may still hold it
  EXPECT_EQ(state->windowServices().effectAtPoint(inside), 0u);
}

TEST_F(MainWindowTest, TheViewerTakesEffectDropsOnItsLayersAndFitsOnTheCommand) {
  MainWindow& window = attached();
  host.resize(1440, 900);
  auto* viewer = window.viewer();
  ASSERT_NE(viewer, nullptr);
  // A solid filling the composition: wherever the composition shows, it is there.
  const core::CompData* comp = state->time().activeCompData();
  ASSERT_NE(comp, nullptr);
  const core::ObjectId layer =
      state->doc().addSolid(state->navigation().activeComp(), "Backdrop", {1, 0, 0, 1},
                            {double(comp->width), double(comp->height)}, 0);
  ASSERT_NE(layer, 0u);
  // With nothing selected, the layer found below can come only from what lies under the pointer.
  state->selecting().clearLayerSelection();
  state->windowServices().runAction("view.fit");
  // The command fits at once when the viewer has a size, so the transform read next is final.
  EXPECT_FALSE(viewer->fitPending());
  // The transform maps a point by scale and offset: view x = e + a × comp x. With e = 100 and a =
  // 0.5, the middle of a 1920 wide composition would be at 100 + 480 = 580.
  const core::Affine2D m = viewer->compToView();
  const gfx::Point centre{static_cast<float>(m.e + m.a * comp->width / 2),
                          static_cast<float>(m.f + m.d * comp->height / 2)};
  EXPECT_EQ(state->windowServices().effectAtPoint(centre), layer);
  // Composition x = 0 is at e, so 5 px to the left is still in the viewer but outside the solid.
  EXPECT_EQ(state->windowServices().effectAtPoint({static_cast<float>(m.e) - 5, centre.y}), 0u);
}

TEST_F(MainWindowTest, TheViewersChipsOpenThePopoversTheWindowMakes) {
  MainWindow& window = attached();
  auto* viewer = window.viewer();
  ASSERT_NE(viewer, nullptr);
  ASSERT_NE(state->time().activeCompData(), nullptr);
  auto surface = gfx::Surface::make(1440, 900, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  // Painted once first, as the test needs the rectangles of the chips and checks that they are not
  // empty.
  host.paint(surface->canvas(), 1);
  for (const bool physics : {false, true}) {
    SCOPED_TRACE(physics ? "physics" : "renderer");
    const gfx::Rect chip = physics ? viewer->physicsChipRect() : viewer->rendererChipRect();
    ASSERT_FALSE(chip.isEmpty());
    const gfx::Point at{(chip.left + chip.right) / 2, (chip.top + chip.bottom) / 2};
    mouse(ui::EventKind::MouseDown, at);
    mouse(ui::EventKind::MouseUp, at);
    ASSERT_EQ(host.overlays().size(), 1u);
    // Not modal, so a press elsewhere still reaches the window.
    EXPECT_FALSE(host.overlays()[0].modal);
    const auto* popover = dynamic_cast<const RendererPopover*>(host.overlays()[0].widget.get());
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->physics(), physics);
    // Placed against its chip: the viewer stops above the timeline, so the
    // window has room for the card below the chip.
    EXPECT_TRUE(popover->opensDown());
    // An exact match with the chip's left edge also shows that the card was not pushed in from the
    // window's side.
    EXPECT_FLOAT_EQ(popover->bounds.left, chip.left);
    EXPECT_FLOAT_EQ(popover->bounds.top, chip.bottom + 6);
    // Closed so that the second round again finds exactly one overlay.
    host.closeOverlay();
  }
}

TEST_F(MainWindowTest, WorkspacesShowTheirPanelsAndTheSwitchWritesTheSettings) {
  MainWindow& window = attached();
  EXPECT_EQ(window.workspace(), Standard);
  EXPECT_FALSE(window.dock()->editable);
  struct Row {
    int workspace;
    std::vector<std::string> shown, hidden;
    bool compact, space3D, editable;
  };
  // The rows run in this order on one window, so each also checks that the flags of the one before
  // are reset: Cut turns the compact timeline on and Space3D has to turn it off. Custom has no
  // layout of its own yet and starts from the Standard arrangement.
  for (const Row& row : {
           Row{Cut,
               {"project", "effects", "viewer", "timeline"},
               {"colorGrade", "curves"},
               true,
               false,
               false},
           Row{Space3D,
               {"project", "effectControls"},
               {"effects", "colorGrade"},
               false,
               true,
               false},
           Row{Custom, {"colorGrade", "curves", "effects"}, {"pluginConsole"}, false, false, true},
           Row{Standard, {"colorGrade", "textAnimator"}, {"pluginConsole"}, false, false, false},
       }) {
    // As the switch in the bar reports a press.
    window.topBar()->workspaceSwitch()->onChange(row.workspace);
    // The switch, the state's view options, the dock and the file must all agree after the one
    // call.
    EXPECT_EQ(window.workspace(), row.workspace);
    EXPECT_EQ(window.topBar()->workspaceSwitch()->selected, row.workspace);
    EXPECT_EQ(state->viewOptions().compactTimeline(), row.compact) << row.workspace;
    EXPECT_EQ(state->viewOptions().threeDWorkspace(), row.space3D) << row.workspace;
    EXPECT_EQ(window.dock()->editable, row.editable) << row.workspace;
    for (const std::string& id : row.shown)
      EXPECT_TRUE(window.isPanelShown(id)) << row.workspace << " " << id;
    for (const std::string& id : row.hidden)
      EXPECT_FALSE(window.isPanelShown(id)) << row.workspace << " " << id;
    // A search from position 0 that returns 0 means the file begins with this text. The comma
    // makes sure that the whole number was compared.
    EXPECT_EQ(settingsOnDisk().rfind("{\"workspace\":" + std::to_string(row.workspace) + ",", 0),
              0u)
        << settingsOnDisk();
  }
  // Custom kept the Standard arrangement as its layout.
  EXPECT_FALSE(window.customDock().empty());

  // Hiding a group outside Custom gives its width to the viewer.
  const float viewerWidth = window.viewerPanel()->bounds.right - window.viewerPanel()->bounds.left;
  // The Curve Animator stays shown, so only the Color Corrector's share of the width is free. The
  // margin of 100 keeps a rounding difference from passing as a wider viewer.
  window.setPanelShown("colorGrade", false);
  EXPECT_FALSE(window.isPanelShown("colorGrade"));
  EXPECT_TRUE(window.isPanelShown("curves"));
  EXPECT_GT(window.viewerPanel()->bounds.right - window.viewerPanel()->bounds.left,
            viewerWidth + 100);
  window.setPanelShown("textAnimator", true);
  // Showing a panel must also bring it to the front: the active index of its group has to point at
  // the panel itself.
  EXPECT_EQ(window.dock()
                ->nodeOf(window.dock()->findPanel("textAnimator"))
                ->tabs[static_cast<std::size_t>(
                    window.dock()->nodeOf(window.dock()->findPanel("textAnimator"))->active)]
                ->id,
            "textAnimator");
}

TEST_F(MainWindowTest, DeveloperModeAddsTheConsoleBesideTheEffects) {
  MainWindow& window = attached();
  window.setDeveloperMode(true);
  EXPECT_TRUE(window.developerMode());
  const ui::DockArea::Node* effects = window.dock()->nodeOf(window.dock()->findPanel("effects"));
  ASSERT_NE(effects, nullptr);
  // The same node means the same group, so the console is a tab beside Effects and not a group of
  // its own.
  EXPECT_EQ(effects, window.dock()->nodeOf(window.dock()->findPanel("pluginConsole")));
  EXPECT_EQ(state->statusLine().text().rfind("Developer Mode on: ", 0), 0u)
      << state->statusLine().text();
  EXPECT_NE(settingsOnDisk().find("\"extensionDeveloperMode\":true"), std::string::npos);

  window.setWorkspace(Custom);
  // Off and on again within Custom, where the panel's return also has to be written to the custom
  // layout, in memory and on disk.
  window.setDeveloperMode(false);
  EXPECT_FALSE(window.isPanelShown("pluginConsole"));
  window.setDeveloperMode(true);
  EXPECT_TRUE(window.isPanelShown("pluginConsole"));
  EXPECT_NE(window.customDock().find("pluginConsole"), std::string::npos);
  EXPECT_NE(settingsOnDisk().find("pluginConsole"), std::string::npos);
}

TEST_F(MainWindowTest, SettingsReadAtStartUpAndTheDeveloperModeProbe) {
  struct Row {
    std::string text;
    int workspace;
    bool developerMode;
    bool compact;
  };
  // A workspace past the end is held to the last one, so 9 gives Custom, and -1 is held to
  // Standard. The last row has a space after the colon: the probe looks for the exact text without
  // it, so developer mode stays off.
  for (const Row& row : {
           Row{R"({"workspace":2})", Cut, false, false},
           Row{R"({"workspace":2,"compactTimeline":true})", Cut, false, true},
           Row{R"({"workspace":9,"extensionDeveloperMode":true})", Custom, true, false},
           Row{R"({"workspace":-1,"extensionDeveloperMode": true})", Standard, false, false},
       }) {
    writeSettings(row.text);
    MainWindow window(*state, settings());
    // Asked before readSettings, so the answer comes from the probe made while the window was
    // constructed.
    EXPECT_EQ(window.developerMode(), row.developerMode) << row.text;
    window.readSettings();
    EXPECT_EQ(window.workspace(), row.workspace) << row.text;
    // The file decides here: Cut chosen in the bar turns the compact timeline on, but Cut read
    // from a file without that entry leaves it off.
    EXPECT_EQ(state->viewOptions().compactTimeline(), row.compact) << row.text;
    // None of the rows mentions snapping, which must then stay on.
    EXPECT_TRUE(state->viewOptions().snapping());
  }
  // A custom layout the dock refuses shows Standard and is kept as it was.
  writeSettings(R"({"workspace":3,"customDock":{"root":{"active":0,"tabs":["project"]}}})");
  MainWindow window(*state, settings());
  window.readSettings();
  EXPECT_EQ(window.workspace(), Custom);
  EXPECT_TRUE(window.isPanelShown("colorGrade"));
  // The refused text is kept word for word, so showing Standard does not lose what the user had
  // stored.
  EXPECT_EQ(window.customDock(), R"({"root":{"active":0,"tabs":["project"]}})");
}

// A panel that wants 260 points, as an extension's manifest can ask.
struct WidePanel : ui::Panel {
  WidePanel() : ui::Panel("ext:com.demo.wide", "Wide") {}
  // The dock has to give the panel's column at least this much; the other checks compare against
  // the same number.
  float minimumWidth() const override { return 260; }
  void paint(ui::Painter& painter) override {
    painter.drawText("A panel that wants 260 points",
                     {bounds.left + 10, bounds.top + 10, bounds.right - 10, bounds.top + 30},
                     ui::font_role::Regular, ui::theme().text);
  }
};

// In Custom, a panel placed beside the Curve Animator's narrow column gets
// its own minimum and leaves the Curve Animator its own: the column widens
// and the viewer gives the room; the preset tabs' labels stay apart.
TEST_F(MainWindowTest, APanelPlacedBesideTheCurvesKeepsBothMinimumWidths) {
  MainWindow& window = attached();
  window.setWorkspace(Custom);
  ui::Panel* curves = window.dock()->findPanel("curves");
  ASSERT_NE(curves, nullptr);
  ASSERT_GT(curves->minimumWidth(), 0);
  ui::Panel* wide = window.dock()->addPanel(std::make_unique<WidePanel>());
  // The arguments are the ids of the new group, its active tab, the panel to go beside and the
  // side of it.
  window.dock()->dock({wide->id}, 0, curves, ui::DockArea::Right);
  ASSERT_NE(window.dock()->nodeOf(wide), nullptr);
  // Records the boxes of the text painted while it exists. The optional lets it end before the
  // picture is saved.
  std::optional<ui::testing::GlyphBoxes> glyphs(std::in_place);
  auto surface = gfx::Surface::make(1440, 900, gfx::PixelFormat::BGRA8, gfx::Transfer::AsStored);
  host.paint(surface->canvas(), 1);
  // One point is allowed for rounding when the dock shares out the width.
  EXPECT_GE(window.dock()->nodeOf(wide)->rect.width(), 260 - 1);
  EXPECT_GE(window.dock()->nodeOf(curves)->rect.width(), curves->minimumWidth() - 1);
  ui::Panel* viewer = window.viewerPanel();
  ASSERT_NE(viewer, nullptr);
  EXPECT_GE(viewer->bounds.width(), viewer->minimumWidth() - 1) << "its transport bar whole";
  std::vector<gfx::Rect> inCurves;
  // Only glyphs whose centre lies in the Curve Animator are kept, as text elsewhere in the window
  // says nothing about its tabs.
  for (const gfx::Rect& g : glyphs->boxes)
    if (curves->bounds.contains({(g.left + g.right) / 2, (g.top + g.bottom) / 2}))
      inCurves.push_back(g);
  glyphs->boxes = inCurves;
  // With no glyphs at all the overlap check would pass without having looked at anything.
  ASSERT_FALSE(glyphs->boxes.empty());
  const auto overlap = glyphs->overlap();
  // The streamed part is evaluated only when the check fails, so overlap is not dereferenced while
  // it is empty.
  EXPECT_FALSE(overlap) << ui::testing::describe(overlap->first) << " over "
                        << ui::testing::describe(overlap->second);
  glyphs.reset();
  std::string error;
  EXPECT_FALSE(ui::testing::savePicture(*surface, "custom-panel-beside-curves.png", &error).empty())
      << error;
}

TEST_F(MainWindowTest, ATabDragIsRefusedOutsideCustomAndKeptInIt) {
  MainWindow& window = attached();
  ui::Panel& effects = *window.dock()->findPanel("effects");
  ui::Panel& viewer = *window.viewerPanel();
  // The saved layout is text, so comparing it before and after shows whether any part of the
  // arrangement moved.
  const std::string before = window.dock()->saveLayout();
  dragTab(*window.dock(), effects, viewer);
  EXPECT_EQ(state->statusLine().text(),
            "Panels can be moved in the Custom workspace (top right: Custom)");
  EXPECT_EQ(window.dock()->saveLayout(), before);
  // The drag sends six moves, and each of them could bring up the notice; the log shows how often
  // it really came.
  int notices = 0;
  for (const std::string& line : logLines)
    notices += line.find("Panels can be moved") != std::string::npos ? 1 : 0;
  EXPECT_EQ(notices, 1); // once per press

  window.topBar()->workspaceSwitch()->onChange(Custom);
  const std::string custom = window.customDock();
  dragTab(*window.dock(), effects, viewer);
  // The drop changed the arrangement, and the next two checks follow it on: into the window's
  // custom layout and from there to the settings file, without a further call to save.
  EXPECT_NE(window.dock()->saveLayout(), custom);
  EXPECT_EQ(window.customDock(), window.dock()->saveLayout());
  EXPECT_NE(settingsOnDisk().find(window.customDock()), std::string::npos);
}

TEST_F(MainWindowTest, APressOnTheBarsEmptyPartDeselects) {
  MainWindow& window = attached();
  const core::ObjectId layer = state->doc().addSolid(state->navigation().activeComp(), "Backdrop",
                                                     {1, 0, 0, 1}, {100, 100}, 0);
  state->selecting().selectLayer(layer, false, false);
  ASSERT_EQ(state->selection().selectedLayer(), layer);
  // Between the last tool and the workspace switch.
  const gfx::Rect bar = window.topBar()->bounds;
  // Halfway between the two neighbours, so the point stays on the bare part of the bar when
  // buttons change their width.
  const gfx::Point empty{(window.topBar()->tools().back().button->bounds.right +
                          window.topBar()->workspaceSwitch()->bounds.left) /
                             2,
                         (bar.top + bar.bottom) / 2};
  mouse(ui::EventKind::MouseMove, empty);
  mouse(ui::EventKind::MouseDown, empty);
  mouse(ui::EventKind::MouseUp, empty);
  EXPECT_EQ(state->selection().selectedLayer(), 0u);
  EXPECT_TRUE(state->selection().layerSelection().empty());
}

TEST_F(MainWindowTest, AnEyedropperPickIsOneStepAndANewPickEndsTheOldOne) {
  MainWindow window(*state, settings());
  const auto hook = ui::ColorPicker::pickHook().get();
  // The hook is a pointer to a function object: both the pointer and the function it holds have to
  // be set, which the window does when it is made.
  ASSERT_TRUE(hook && *hook);
  const core::CompData* comp = state->time().activeCompData();
  ASSERT_NE(comp, nullptr);
  const std::size_t layersBefore = comp->layers.size();
  const std::size_t stepsBefore = state->doc().history().size();
  // Each applied colour adds a solid of it, so previews leave traces to revert.
  std::vector<gfx::Color4f> firstColours, secondColours;
  // Makes the callback a picker would pass in. It notes each colour in the given list and adds a
  // solid, so the number of layers shows which calls still count. The lists are held by reference
  // and must outlive the pick.
  const auto applying = [this](std::vector<gfx::Color4f>& into) {
    return [this, &into](gfx::Color4f c) {
      into.push_back(c);
      state->doc().addSolid(state->navigation().activeComp(), "Swatch", {c.r, c.g, c.b, c.a},
                            {10, 10}, 0);
    };
  };

  (*hook)(applying(firstColours));
  ASSERT_TRUE(state->viewerTools().onPickHover());
  // Hovering applies the colour at once as a preview, which adds the first solid.
  state->viewerTools().onPickHover()({0.2f, 0.3f, 0.4f, 0.5f});
  EXPECT_EQ(state->time().activeCompData()->layers.size(), layersBefore + 1);
  // A second pick while the first runs: the first's preview goes, and its
  // group does not stay open beneath the new one.
  (*hook)(applying(secondColours));
  EXPECT_EQ(state->time().activeCompData()->layers.size(), layersBefore);
  // Exactly one group is open: the new pick's own. A depth of 2 would mean that the first pick's
  // group had been left open, and its changes could then not become a step of their own.
  EXPECT_EQ(state->doc().groupDepth(), 1);
  state->viewerTools().onPickHover()({0.1f, 0.1f, 0.1f, 0.2f});
  // The alpha of 0.1 given here must not reach the callback, which is checked below.
  state->viewerTools().onPick()({0.9f, 0.8f, 0.7f, 0.1f});
  EXPECT_EQ(state->doc().groupDepth(), 0);
  EXPECT_EQ(state->doc().history().size(), stepsBefore + 1);
  EXPECT_EQ(state->doc().history().back().name, "Pick Color");
  // The second pick called its callback twice, for the hover and for the pick, so two solids stay.
  // Both belong to the single step Pick Color.
  EXPECT_EQ(state->time().activeCompData()->layers.size(), layersBefore + 2);
  ASSERT_EQ(secondColours.size(), 2u);
  EXPECT_EQ(secondColours[1].a, 1.0f); // picked colours are opaque
  // Taking a preview back does not call the callback again, so the first list still holds its one
  // colour.
  EXPECT_EQ(firstColours.size(), 1u);

  // A cancelled pick leaves nothing.
  (*hook)(applying(firstColours));
  state->viewerTools().onPickHover()({0.5f, 0.5f, 0.5f, 1});
  state->viewerTools().onPickCancel()();
  // The cancel closes the group, takes the hover's solid back and adds no step, so each count is
  // the same as before this pick.
  EXPECT_EQ(state->doc().groupDepth(), 0);
  EXPECT_EQ(state->doc().history().size(), stepsBefore + 1);
  EXPECT_EQ(state->time().activeCompData()->layers.size(), layersBefore + 2);
}

TEST_F(MainWindowTest, AnEyedropperPicksTheColourUnderThePointerInTheViewer) {
  // Static, so it outlives the fixture's state and host, which are destroyed after the locals of
  // the test.
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  ASSERT_TRUE(context);
  StartUp withGpu{.gpu = context.get()};
  const Lend<StartUp> lent = state->lend(withGpu);
  MainWindow& window = attached();
  host.resize(1440, 900);
  auto* viewer = window.viewer();
  ASSERT_NE(viewer, nullptr);
  const core::CompData* comp = state->time().activeCompData();
  ASSERT_NE(comp, nullptr);
  // Fills the whole composition, so its centre is certain to show this colour.
  ASSERT_NE(state->doc().addSolid(state->navigation().activeComp(), "Green", {0.2, 0.8, 0.4, 1},
                                  {double(comp->width), double(comp->height)}, 0),
            0u);
  viewer->fitComp();
  std::vector<gfx::Color4f> applied;
  (*ui::ColorPicker::pickHook().get())([&](gfx::Color4f c) { applied.push_back(c); });
  const core::Affine2D m = viewer->compToView();
  ui::MouseEvent press;
  press.x = static_cast<float>(m.e + m.a * comp->width / 2);
  press.y = static_cast<float>(m.f + m.d * comp->height / 2);
  press.button = 1;
  // Goes straight to the viewer, and no hover comes first: the press alone has to read the pixel
  // and apply the colour.
  EXPECT_TRUE(viewer->onMouseDown(press));
  ASSERT_EQ(applied.size(), 1u);
  // The pixel comes back from stored values, where one step of 8 bits is about 0.004, so 0.01
  // allows for the rounding.
  EXPECT_NEAR(applied[0].r, 0.2, 0.01);
  EXPECT_NEAR(applied[0].g, 0.8, 0.01);
  EXPECT_NEAR(applied[0].b, 0.4, 0.01);
  // The hook is taken away after one pick, so the next press in the viewer is an ordinary one
  // again.
  EXPECT_FALSE(state->viewerTools().onPick());
  EXPECT_EQ(state->doc().groupDepth(), 0);
}

TEST_F(MainWindowTest, TheToolStripsPitchPlaceAndChecks) {
  MainWindow& window = attached();
  TopBar& bar = *window.topBar();
  ASSERT_EQ(bar.tools().size(), 13u);
  struct Row {
    float width;
    float pitch;
    bool centred;
  };
  // At 1440 the titles leave less than 32 a tool, so the strip fills the
  // room after them; a wide bar centres it at 32, a narrow one holds 24.
  for (const Row& row : {Row{2400, 32, true}, Row{1440, 0, false}, Row{700, 24, false}}) {
    host.resize(row.width, 900);
    const gfx::Rect first = bar.tools().front().button->bounds;
    const gfx::Rect last = bar.tools().back().button->bounds;
    // Buttons stand 2 apart, so the pitch is a button's width plus 2.
    const float pitch = first.right - first.left + 2;
    if (row.pitch > 0)
      EXPECT_FLOAT_EQ(pitch, row.pitch) << row.width;
    else
      EXPECT_TRUE(pitch > 24 && pitch < 32) << row.width << " " << pitch;
    // Thirteen pitches and two gaps of 9, the first button 3 in.
    const float stripLeft = first.left - 3;
    // The first button starts 3 in and the last ends 2 short of its pitch: 3 + 13 pitches + 18 - 2
    // = 13 pitches + 19. At 32 that is 435.
    EXPECT_NEAR(last.right - stripLeft, 13 * pitch + 19, 0.01f) << row.width;
    // The whole strip has 3 at each end, so at a pitch of 32 it is 416 + 18 + 6 = 440 wide.
    const float stripWidth = 13 * pitch + 2 * 9 + 6;
    const float afterTitles = bar.menuButtons().back()->bounds.right + 2 + 16;
    if (row.centred)
      EXPECT_NEAR(stripLeft + stripWidth / 2, (bar.bounds.left + bar.bounds.right) / 2, 0.01f)
          << row.width;
    else
      EXPECT_FLOAT_EQ(stripLeft, afterTitles) << row.width;
  }
  host.resize(1440, 900);

  // The line tools tell the pen which line it draws and check that tool.
  bar.polyline3DButton()->action();
  // Both line buttons choose tool 7; the polyline3D flag alone tells them apart, so the checks
  // have to look at both.
  EXPECT_EQ(state->viewerTools().tool(), 7);
  EXPECT_TRUE(state->viewerTools().polyline3D());
  // The buttons do not follow the tool by themselves here: the checks are right only after this
  // call.
  bar.updateToolChecks();
  EXPECT_TRUE(bar.polyline3DButton()->checked);
  EXPECT_FALSE(bar.polylineButton()->checked);
  bar.polylineButton()->action();
  EXPECT_FALSE(state->viewerTools().polyline3D());
  bar.updateToolChecks();
  EXPECT_TRUE(bar.polylineButton()->checked);
  EXPECT_FALSE(bar.polyline3DButton()->checked);
  state->viewerTools().setTool(0);
  bar.updateToolChecks();
  for (const TopBar::Tool& tool : bar.tools())
    EXPECT_FALSE(tool.button->checked);

  // Without a composition a tool only says so.
  state->navigation().setActiveComp(0);
  bar.polylineButton()->action();
  EXPECT_EQ(state->statusLine().text(), "Create or open a composition first");
  // The press was refused, so the tool is still the 0 set above.
  EXPECT_EQ(state->viewerTools().tool(), 0);
}

TEST_F(MainWindowTest, EachToolAddsItsLayer) {
  MainWindow& window = attached();
  TopBar& bar = *window.topBar();
  ASSERT_EQ(bar.tools().size(), 13u);
  struct Row {
    std::size_t tool;
    core::LayerKind kind;
    bool adjustment;
  };
  // The number is the place in the strip, so a tool moved there needs a new number here. Solid and
  // adjustment layers share one kind and differ only in the flag. Place 10 is left out because it
  // opens a menu.
  for (const Row& row :
       {Row{0, core::LayerKind::Text, false}, Row{1, core::LayerKind::Rectangle, false},
        Row{2, core::LayerKind::Ellipse, false}, Row{3, core::LayerKind::Star, false},
        Row{5, core::LayerKind::Solid, false}, Row{6, core::LayerKind::Solid, true},
        Row{7, core::LayerKind::Null, false}, Row{8, core::LayerKind::Camera, false},
        Row{9, core::LayerKind::Light, false}, Row{12, core::LayerKind::Particles, false}}) {
    SCOPED_TRACE(bar.tools()[row.tool].button->tooltip);
    const std::size_t before = state->time().activeCompData()->layers.size();
    bar.tools()[row.tool].button->action();
    ASSERT_EQ(state->time().activeCompData()->layers.size(), before + 1);
    // Found through the selection, so this also checks that a tool selects the layer it adds.
    const core::Layer* added = state->doc().project.findLayer(state->navigation().activeComp(),
                                                              state->selection().selectedLayer());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->kind, row.kind);
    EXPECT_EQ(added->adjustment, row.adjustment);
  }
  // The 3D Shape tool offers the primitives below its button instead.
  const std::size_t layers = state->time().activeCompData()->layers.size();
  bar.tools()[10].button->action();
  // Opening the menu must not add a layer yet; that is left to the choice in it.
  EXPECT_EQ(state->time().activeCompData()->layers.size(), layers);
  ASSERT_EQ(host.overlays().size(), 1u);
  auto* menu = dynamic_cast<ui::Menu*>(host.overlays().back().widget.get());
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(menu->items.empty());
  EXPECT_GE(menu->bounds.top, bar.shape3DButton()->bounds.bottom);
}

TEST(AutosavePrompt, TheTimeComesFromTheFilesName) {
  struct Row {
    std::string path, time;
  };
  // The last 19 characters of the name, without folder and extension, are read as date and time:
  // 2025-03-08 14-05-59 gives 14:05 on 2025-03-08, without the seconds. A shorter name is returned
  // whole. Both kinds of slash end the folder part, whatever the system.
  for (const Row& row : {
           Row{"/p/Autosave/Clip 2025-03-08 14-05-59.tarn", "14:05 on 2025-03-08"},
           Row{R"(C:\p\Autosave\Clip 2025-03-08 14-05-59.tarn)", "14:05 on 2025-03-08"},
           Row{"/p/2025-03-08 14-05-59.tarn", "14:05 on 2025-03-08"}, // 19 characters
           Row{"/p/025-03-08 14-05-59.tarn", "025-03-08 14-05-59"},   // 18: as it is
           Row{"/p/short.tarn", "short"},
       })
    EXPECT_EQ(autosaveTimeText(row.path), row.time) << row.path;
  EXPECT_EQ(restoreAutosaveLines("/p/Autosave/Clip 2025-03-08 14-05-59.tarn")[0],
            "This project has an autosave from 14:05 on 2025-03-08 that is newer than its");
}

TEST_F(MainWindowTest, DialogsOpenOverTheWindowAndAnswerOnce) {
  MainWindow& window = attached();
  (void)window;
  // A confirmation: OK runs the action once; Escape only closes.
  int confirmed = 0;
  for (bool ok : {true, false}) {
    state->windowServices().confirmAction("Delete", {"All of it?"}, "Delete", [&] { ++confirmed; });
    ASSERT_EQ(host.overlays().size(), 1u);
    EXPECT_TRUE(host.overlays()[0].modal);
    auto* dialog = dynamic_cast<ConfirmDialog*>(host.overlays()[0].widget.get());
    ASSERT_NE(dialog, nullptr);
    if (ok) {
      dialog->okButton()->action();
      // Allowed because a closed dialog is freed only by a later paint, and none happens in this
      // loop. The action must still run just once.
      dialog->okButton()->action(); // a second press of a closing dialog
    } else {
      ui::InputEvent escape;
      escape.kind = ui::EventKind::KeyDown;
      escape.key = ui::kKeyEscape;
      host.dispatch(escape);
    }
    host.closeOverlay(nullptr); // no-op once it closed itself
    // Compares the pointer only, without reading through it, so it does not matter whether the
    // dialog has been freed.
    EXPECT_TRUE(host.overlays().empty() || host.overlays().back().widget.get() != dialog);
  }
  // Two rounds but one confirmation: neither the second press nor the Escape may add to it.
  EXPECT_EQ(confirmed, 1);

  // Quitting with changes asks; each answer clears the question.
  state->doc().addSolid(state->navigation().activeComp(), "Backdrop", {1, 0, 0, 1}, {100, 100}, 0);
  // Gives the project a path, so that Save can write at once without asking for a place.
  state->file().aimAt(dir.file("Film/Film.tarn"));
  std::filesystem::create_directories(dir.path() / "Film");
  struct Row {
    std::string answer;
    bool quits;
  };
  // Save has to come last: Cancel and Don't Save both leave the changes unsaved, so the next row
  // is asked again, while after a save there would be no question.
  for (const Row& row : {Row{"Cancel", false}, Row{"Don't Save", true}, Row{"Save", true}}) {
    // An answer that quits leaves the request set, so it is cleared before the next row reads it.
    state->dialogs().setQuitRequested(false);
    state->requestQuit();
    ASSERT_TRUE(state->dialogs().saveChangesOpen()) << row.answer;
    ASSERT_FALSE(host.overlays().empty());
    auto* dialog = dynamic_cast<SaveChangesDialog*>(host.overlays().back().widget.get());
    ASSERT_NE(dialog, nullptr);
    ui::Button* button = row.answer == "Cancel"       ? dialog->cancelButton()
                         : row.answer == "Don't Save" ? dialog->dontSaveButton()
                                                      : dialog->saveButton();
    // The label is compared as well, so a button reached by its handle is the one the user would
    // read.
    EXPECT_EQ(button->label, row.answer);
    button->action();
    EXPECT_FALSE(state->dialogs().saveChangesOpen()) << row.answer;
    EXPECT_EQ(state->dialogs().quitRequested(), row.quits) << row.answer;
    host.closeOverlay(nullptr);
  }
  // Of the three answers only Save writes, so the file shows that it did so before the quit was
  // allowed.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Film" / "Film.tarn"));
  EXPECT_FALSE(state->hasUnsavedChanges());
}

TEST_F(MainWindowTest, LocationAnswersReachTheNewProjectDialogWhileItLives) {
  attached();
  auto surface = gfx::Surface::make(1440, 900, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  state->windowServices().showNewProjectDialog();
  ASSERT_EQ(host.overlays().size(), 1u);
  auto* first = dynamic_cast<NewProjectDialog*>(host.overlays()[0].widget.get());
  ASSERT_NE(first, nullptr);
  // Sent through the state, as an answer from the system's file dialog would be; the state passes
  // it to its window and the window to the open dialog.
  state->onDialogResult(7, dir.str() + "/elsewhere/Shots/Reel.tarn");
  EXPECT_EQ(first->folder(), dir.str() + "/elsewhere/Shots");
  EXPECT_EQ(first->nameField()->text(), "Reel");

  // A closed dialog goes at the end of the next paint; a late answer then
  // finds nothing, and a new dialog takes the answers after it.
  first->close();
  host.paint(surface->canvas(), 1);
  ASSERT_TRUE(host.overlays().empty());
  // No dialog is alive at this point, so the answer must be dropped and not go through a pointer
  // to the freed one.
  state->onDialogResult(7, dir.str() + "/late/Late.tarn");
  state->windowServices().showNewProjectDialog();
  ASSERT_EQ(host.overlays().size(), 1u);
  auto* second = dynamic_cast<NewProjectDialog*>(host.overlays()[0].widget.get());
  ASSERT_NE(second, nullptr);
  state->onDialogResult(7, dir.str() + "/elsewhere/Cut.tarn");
  // Cut, and not Late: the earlier answer was not stored up for the dialog opened after it.
  EXPECT_EQ(second->nameField()->text(), "Cut");
}

TEST_F(MainWindowTest, ScriptQuestionsAnswerOnceHoweverTheyClose) {
  attached();
  std::vector<std::string> answers;
  const auto confirmed = [&](bool ok) { answers.push_back(ok ? "yes" : "no"); };
  // An empty optional means the question was cancelled. It is noted as none, which keeps it apart
  // from an empty text that was confirmed.
  const auto typed = [&](std::optional<std::string> text) {
    answers.push_back(text ? "text " + *text : "none");
  };
  ui::InputEvent escape;
  escape.kind = ui::EventKind::KeyDown;
  escape.key = ui::kKeyEscape;
  // A closed dialog goes, and answers, at the end of the next paint.
  auto surface = gfx::Surface::make(1440, 900, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  const auto paint = [&] { host.paint(surface->canvas(), 1); };

  state->windowServices().showConfirm("Sure?", {"one", "two"}, "Go", confirmed);
  auto* confirm = dynamic_cast<ConfirmDialog*>(host.overlays().back().widget.get());
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->lines(), (std::vector<std::string>{"one", "two"}));
  confirm->okButton()->action();
  // Opened before the first dialog has been freed by a paint, so two questions are under way and
  // each must reach its own answer.
  state->windowServices().showConfirm("Sure?", {}, "Go", confirmed);
  host.dispatch(escape);
  paint();

  state->windowServices().askText("Name", "first", "a name", "OK", typed);
  auto* prompt = dynamic_cast<NameDialog*>(host.overlays().back().widget.get());
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->field()->text(), "first");
  // Confirms the text as it was offered, so the answer has to be the starting value.
  prompt->okButton()->action();
  state->windowServices().askText("Name", "", "", "OK", typed);
  host.dispatch(escape);
  paint();
  EXPECT_TRUE(host.overlays().empty());
  // Exactly four entries for four questions: an answer given twice or left out would change the
  // list, as would a change of order.
  EXPECT_EQ(answers, (std::vector<std::string>{"yes", "no", "text first", "none"}));
}

TEST_F(MainWindowTest, AtTheDefaultSizeEffectControlsShowsItsValuesWhole) {
  MainWindow& window = attached();
  const core::ObjectId comp = state->navigation().activeComp();
  const core::ObjectId layer = state->doc().addTextLayer(comp, "Title", "Orbits", 96, 0);
  ASSERT_NE(layer, 0);
  state->selection().setSelectedLayer(layer);
  // The keyframe makes the position row show its navigator, which is what could get in the way of
  // the numbers.
  ASSERT_TRUE(
      state->doc().setKeyframe({comp, layer, 0, "transform.position"}, 0, core::Vec2{960, 540}));
  auto* controls = dynamic_cast<EffectControlsPanel*>(window.dock()->findPanel("effectControls"));
  ASSERT_NE(controls, nullptr);
  ASSERT_TRUE(window.isPanelShown("effectControls"));
  // The text settings are in the layer's contents section, and its rows are listed only while it
  // is open.
  controls->setOpen(std::to_string(layer) + ":contents", true);

  auto surface = gfx::Surface::make(1440, 900, gfx::PixelFormat::RGBA8, gfx::Transfer::AsStored);
  // Painted before the rows are read, so their boxes have the places they get at this size.
  host.paint(surface->canvas(), 1);
  surface->canvas().flush();
  std::string error;
  EXPECT_FALSE(ui::testing::savePicture(*surface, "effect-controls-default.png", &error).empty())
      << error;

  // Collects the rows that were really checked. Without it a row missing from the panel would be
  // passed over in the loop and the test would still succeed.
  std::set<std::string> seen;
  for (const PropertyUi::Row& row : controls->rows()) {
    const std::string& key = row.ref.match;
    if (key == "transform.position") {
      seen.insert(key);
      // Both numbers stand clear of the keyframe navigator.
      ASSERT_EQ(row.boxes.size(), 2u);
      ASSERT_FALSE(row.navigator.isEmpty());
      for (const gfx::Rect& box : row.boxes)
        EXPECT_LE(box.right, row.navigator.left) << key;
    }
    if (key == "text.font" || key == "text.style" || key == "text.align") {
      seen.insert(key);
      // The box holds its text unshortened beside its arrow.
      const core::Property* p = state->doc().project.findProperty(row.ref);
      ASSERT_NE(p, nullptr);
      ASSERT_FALSE(row.boxes.empty());
      const std::string text = boxText(*state, row.ref, *p, p->value);
      // The 38 is the room kept beside the text, so a text 60 wide needs a box of at least 98.
      EXPECT_LE(ui::textWidth(text, row_style::kFontRegular) + 38, row.boxes[0].width())
          << key << " \"" << text << "\" in " << row.boxes[0].width();
    }
  }
  EXPECT_EQ(seen,
            (std::set<std::string>{"transform.position", "text.font", "text.style", "text.align"}));
}

TEST_F(MainWindowTest, RestoringAnAutosaveKeepsTheProjectsOwnPath) {
  attached();
  // A project of its own, 640 wide, so that the size alone tells later which one is loaded.
  core::Document autosaved;
  autosaved.createComp("Rescued", 640, 360, {25, 1}, 2 * core::kTicksPerSecond, {0, 0, 0, 1}, 0,
                       false);
  const std::string autosave = dir.file("Film 2025-03-08 14-05-59.tarn");
  std::string error;
  ASSERT_TRUE(core::saveProject(autosaved.project, autosave, &error)) << error;
  // Only the path is set; no file is written there, so what is loaded below can come only from the
  // autosave.
  state->file().aimAt(dir.file("Film.tarn"));

  state->windowServices().askRestoreAutosave(autosave);
  ASSERT_EQ(host.overlays().size(), 1u);
  auto* dialog = dynamic_cast<ConfirmDialog*>(host.overlays()[0].widget.get());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->title, "Restore Autosave?");
  EXPECT_EQ(dialog->okButton()->label, "Restore");
  ASSERT_EQ(dialog->lines().size(), 3u);
  EXPECT_EQ(dialog->lines()[0],
            "This project has an autosave from 14:05 on 2025-03-08 that is newer than its");
  dialog->okButton()->action();
  // The next save must go to the project's own file and not overwrite the autosave it was restored
  // from.
  EXPECT_EQ(state->file().path(), dir.file("Film.tarn"));
  const core::CompData* comp = state->time().activeCompData();
  ASSERT_NE(comp, nullptr);
  EXPECT_EQ(comp->width, 640);

  // Without a window nothing is asked.
  MainWindow headless(*state, settings());
  // The window made just above has taken over as the state's services, and it has no host, so the
  // question goes nowhere although the first window is still attached.
  state->windowServices().askRestoreAutosave(autosave);
  EXPECT_TRUE(host.overlays().empty());
}

} // namespace
} // namespace tarn::app
