/*
 * Joins a top bar, a dock of panels and a start page into one window and carries out what the
 * application state asks of it. The constructor creates the panels from a table and keeps plain
 * pointers to a few of them, which can be null. The workspace number decides which panels are laid
 * out; only Custom keeps an arrangement of its own, in customDock_, which saveSettings writes with
 * the other settings. Questions to the user go through pushDialog to the host. The full settings
 * are read by a separate call after construction, which may then switch the workspace.
 */
#include "app/window/main_window.h"

#include "app/panels/effect_controls_panel.h"
#include "app/state/app_state.h"
#include "app/state/lifecycle_rules.h"
#include "app/timeline/timeline_panel.h"
#include "app/viewer/viewer_panel.h"
#include "app/window/dialogs.h"
#include "app/window/overlays.h"
#include "app/window/panel_registry.h"
#include "app/window/render_dialog.h"
#include "app/window/start_page.h"
#include "core/model/grade_select.h"
#include "platform/folders.h"
#include "platform/window.h"
#include "ui/color_picker.h"
#include "ui/host.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace tarn::app {
namespace {

constexpr const char* kMoveRefused =
    "Panels can be moved in the Custom workspace (top right: Custom)";

} // namespace

// A plain search for the exact characters, with no blank after the colon, so the settings file has
// to keep this form. The constructor uses it to learn the flag before the full settings are read.
bool developerModeInSettings(std::string_view text) {
  return text.find("\"extensionDeveloperMode\":true") != std::string_view::npos;
}

MainWindow::MainWindow(AppState& appState, std::filesystem::path file,
                       std::unique_ptr<PackageServices> services, MenusAndDialogs* above,
                       PanelTable panels)
    : state_(appState),
      settingsFile_(file.empty() ? settingsPath(platform::appDataDir()) : std::move(file)),
      panels_(std::move(panels)),
      packages_(services ? std::move(services) : std::make_unique<AbsentPackageServices>()) {
  // Static, so the pointer kept in above_ stays valid after the constructor returns. With it
  // above_ can be called without a test for null.
  static NoMenusAndDialogs nothingAbove;
  above_ = above ? above : &nothingAbove;
  auto bar = std::make_unique<TopBar>(
      state_,
      [this](int w) {
        // setWorkspace doesn't save by itself, and construction and readSettings use it without
        // saving; a choice made in the bar is saved here.
        setWorkspace(w);
        saveSettings();
      },
      [this](const std::string& name) { return menuItems(name); });
  topBar_ = bar.get();
  addChild(std::move(bar));

  auto area = std::make_unique<ui::DockArea>();
  dock_ = area.get();
  addChild(std::move(area));
  // The callbacks read viewer_ and timeline_ when they run, so they can be set here before the
  // panels exist. Neither of the two can be closed; setPanelShown docks other panels beside the
  // viewer.
  dock_->canClose = [this](const ui::Panel* panel) {
    return panel && panel != viewer_ && panel != timeline_;
  };
  dock_->canGroup = [](const ui::Panel* panel) { return panel && panel->id.rfind("ext:", 0) == 0; };
  dock_->onLockedDrag = [this] { state_.setStatus(kMoveRefused); };
  dock_->onPanelClick = [this](const ui::Panel* panel) {
    if (!panel || panel == viewer_ || panel == timeline_) state_.selecting().clearLayerSelection();
  };
  // Only Custom records its arrangement; a change made while another workspace is shown must not
  // replace it.
  dock_->onLayoutChanged = [this] {
    if (workspace_ != Custom) return;
    customDock_ = dock_->saveLayout();
    saveSettings();
  };
  // Each panel takes its id and title from its row; the window keeps the
  // panels it calls by the handles the factories leave.
  PanelSite site{state_};
  for (const PanelRow& row : panels_.rows()) {
    std::unique_ptr<ui::Panel> panel =
        row.factory ? row.factory(site) : std::make_unique<ui::Panel>();
    panel->id = row.id;
    panel->title = row.title;
    dock_->addPanel(std::move(panel));
  }
  timeline_ = site.timeline;
  viewer_ = site.viewer;
  effectControls_ = site.effectControls;
  effects_ = site.effects;
  pluginConsole_ = site.pluginConsole;
  auto page = std::make_unique<StartPage>(state_);
  startPage_ = page.get();
  startPage_->visible = false;
  addChild(std::move(page));

  // Extensions are scanned with the flag the last run stored.
  const std::optional<std::string> text = readSettingsFile(settingsFile_);
  developerMode_ = text && developerModeInSettings(*text);
  std::vector<std::string> skipped;
  for (ExtensionManifest& manifest : packages_->scanExtensions(developerMode_, skipped))
    addExtensionPanel(std::move(manifest));
  for (const std::string& reason : skipped)
    state_.log("extension skipped: " + reason);

  setWorkspace(Standard);
  installHooks();
}

MainWindow::~MainWindow() {
  // The hook is reached through a static function and holds a lambda with this window's pointer,
  // so it has to be emptied before the window is gone.
  ui::ColorPicker::pickHook().reset();
}

void MainWindow::installHooks() {
  lent_ = state_.lend(static_cast<WindowServices&>(*this));
  ui::ColorPicker::pickHook().set(
      [this](std::function<void(gfx::Color4f)> apply) { startColourPick(std::move(apply)); });
}

// ---- what the state's commands ask of the window ----

void MainWindow::showNewProjectDialog() {
  if (!host()) return;
  auto dialog = std::make_unique<NewProjectDialog>(state_);
  // Both are taken before the dialog is handed over. The dialog can go before the answer comes, so
  // newProjectLocationChosen asks the token before it uses the pointer.
  newProject_ = dialog.get();
  newProjectAlive_ = dialog->alive();
  pushDialog(std::move(dialog));
}

void MainWindow::newProjectLocationChosen(const std::string& path) {
  // An answer arriving after the dialog went is dropped.
  if (!newProjectAlive_.expired()) newProject_->locationChosen(path);
}

void MainWindow::askRestoreAutosave(const std::string& path) {
  if (!host()) return;
  pushDialog(std::make_unique<ConfirmDialog>("Restore Autosave?", restoreAutosaveLines(path),
                                             "Restore",
                                             [this, path] { state_.openInPlace(path); }));
}

bool MainWindow::askSaveChanges() {
  // Without a window to ask in, the run ends as asked.
  if (!host()) return false;
  pushDialog(std::make_unique<SaveChangesDialog>(state_));
  return true;
}

bool MainWindow::confirmAction(std::string title, std::vector<std::string> lines,
                               std::string okLabel, std::function<void()> action) {
  // Without a window nothing is confirmed: the action is dropped.
  if (host())
    pushDialog(std::make_unique<ConfirmDialog>(std::move(title), std::move(lines),
                                               std::move(okLabel), std::move(action)));
  return true;
}

// Every way of closing a question that is not OK answers it, once.
void MainWindow::showConfirm(std::string title, std::vector<std::string> lines, std::string okLabel,
                             std::function<void(bool)> done) {
  if (!host()) {
    done(false);
    return;
  }
  auto dialog = std::make_unique<ConfirmDialog>(std::move(title), std::move(lines),
                                                std::move(okLabel), [done] { done(true); });
  dialog->setOnCancel([done] { done(false); });
  pushDialog(std::move(dialog));
}

// Cancelling answers with no value, which the caller can tell from an OK on an empty text.
void MainWindow::askText(std::string title, std::string value, std::string placeholder,
                         std::string okLabel,
                         std::function<void(std::optional<std::string>)> done) {
  if (!host()) {
    done(std::nullopt);
    return;
  }
  auto dialog = std::make_unique<NameDialog>(
      std::move(title), value, std::move(okLabel),
      [done](const std::string& text) {
        done(text);
        return std::string();
      },
      placeholder);
  dialog->setOnCancel([done] { done(std::nullopt); });
  pushDialog(std::move(dialog));
}

void MainWindow::openProjectDialog(int kind) {
  if (state_.window())
    state_.window()->showOpenDialog(kind, false, {{kProjectFilterName, kProjectFilterPattern}});
}

void MainWindow::saveProjectDialog(int kind, const std::string& defaultPath) {
  if (state_.window())
    state_.window()->showSaveDialog(kind, defaultPath,
                                    {{kProjectFilterName, kProjectFilterPattern}});
}

int MainWindow::showFileDialog(int kind, bool save, const std::string& name,
                               const std::vector<platform::FileFilter>& filters) {
  if (!state_.window()) return 0;
  return save ? state_.window()->showSaveDialog(kind, name, filters)
              : state_.window()->showOpenDialog(kind, false, filters);
}

// Goes the same way as openDialog, so it also takes ids that start with @, and it brings forward
// only a panel that is already placed in the dock.
void MainWindow::showPanel(const std::string& id) {
  openDialog(id);
}

void MainWindow::saveUiSettings() {
  saveSettings();
}

void MainWindow::setWindowTitle(const std::string& title) {
  if (state_.window()) state_.window()->setTitle(title);
}

void MainWindow::installPackage(const std::string& path) {
  askInstallExtension(path);
}

// The timeline's services do nothing while the panel table holds no timeline.

std::vector<KeyTrack> MainWindow::keyTracks() {
  return timeline_ ? timeline_->selectedKeys() : std::vector<KeyTrack>{};
}

void MainWindow::deleteSelectedKeys() {
  if (timeline_) timeline_->deleteSelectedKeys();
}

void MainWindow::clearKeySelection() {
  if (timeline_) timeline_->clearKeySelection();
}

std::vector<core::KeySelection> MainWindow::selectedKeyTimes() {
  return timeline_ ? timeline_->selectedKeysByProperty() : std::vector<core::KeySelection>{};
}

void MainWindow::setSelectedKeyTimes(std::vector<core::KeySelection> list) {
  if (timeline_) timeline_->setSelectedKeys(list);
}

int MainWindow::timelineIndexAt(gfx::Point point) {
  return timeline_ && timeline_->visible ? timeline_->dropIndexAt(point) : -1;
}

bool MainWindow::isOverViewer(gfx::Point point) {
  const ui::Panel* viewer = viewerPanel();
  return viewer && viewer->visible && viewer->bounds.contains(point);
}

// Gives the layer that the point belongs to, or 0. The timeline is asked first, then the viewer,
// then the effect controls, whose whole area counts as the selected layer. A point on the timeline
// but on no layer falls through to the next tests.
core::ObjectId MainWindow::effectAtPoint(gfx::Point point) {
  if (timeline_ && timeline_->visible && timeline_->bounds.contains(point))
    if (const core::ObjectId layer = timeline_->layerAt(point)) return layer;
  if (viewer_ && viewer_->visible)
    if (const core::ObjectId layer = viewer_->layerAt(point)) return layer;
  const ui::Panel* controls = effectControls_;
  if (controls && controls->visible && controls->bounds.contains(point) &&
      state_.doc().project.findLayer(state_.navigation().activeComp(),
                                     state_.selection().selectedLayer()))
    return state_.selection().selectedLayer();
  return 0;
}

// The effect controls' services do nothing while the table holds none.

std::optional<core::LayerPieces> MainWindow::selectedPieces() {
  return effectControls_ ? effectControls_->selectedPieces() : std::nullopt;
}

void MainWindow::clearPieceSelection() {
  if (effectControls_) effectControls_->clearSelection();
}

void MainWindow::editLayerText(core::ObjectId layer) {
  if (effectControls_) effectControls_->editText(layer);
}

void MainWindow::beginRelativeMouse() {
  platform::beginRelativeMouse();
}

void MainWindow::startColourPick(std::function<void(gfx::Color4f)> apply) {
  // A pick still running is ended first: its cancel reverts its own group,
  // never the one opened below.
  if (state_.viewerTools().onPick() || state_.viewerTools().onPickCancel())
    state_.targeting().dropPickCallbacks();
  // The picture the viewer picks from, taken before any preview of the
  // pick changes the project; without it every pick finds nothing.
  state_.targeting().renderPickSnapshot();
  // The group stays open over all previews, so the pick ends as one undo step. Picking closes it
  // and cancelling takes it back; one of the two has to run for each group opened here.
  state_.doc().beginUndoGroup("Pick Color");
  state_.targeting().setPickCallbacks(
      [this, apply](gfx::Color4f c) {
        apply({c.r, c.g, c.b, 1});
        state_.doc().endUndoGroup();
      },
      [apply](gfx::Color4f c) {
        apply({c.r, c.g, c.b, 1});
      },
      [this] { state_.doc().cancelUndoGroup(); });
}

void MainWindow::pushDialog(std::unique_ptr<ui::Dialog> dialog) {
  ui::Host* h = host();
  if (!h) return;
  // Centred on this window's bounds before the host takes the dialog. Without a host the dialog is
  // destroyed unshown, so showConfirm and askText test for the host themselves in order to give an
  // answer.
  dialog->centerIn(bounds);
  h->pushOverlay(std::move(dialog), true);
}

ui::Panel* MainWindow::timelinePanel() const {
  return timeline_;
}

ui::Panel* MainWindow::viewerPanel() const {
  return viewer_;
}

std::vector<gfx::Rect> MainWindow::playheadAreas() const {
  // The start page shows no panel, and only the dock's cards follow time.
  if (!visible || !dock_->visible) return {};
  return dock_->playheadCards();
}

// A panel can be known to the dock and yet have no node in the layout; only one with a node counts
// as shown.
bool MainWindow::isPanelShown(const std::string& id) const {
  const ui::Panel* panel = dock_->findPanel(id);
  return panel && dock_->nodeOf(panel);
}

void MainWindow::placePanel(ui::Panel* panel) {
  if (workspace_ != Custom || !panel) return;
  dock_->startMove(panel, {(dock_->bounds.left + dock_->bounds.right) / 2,
                           (dock_->bounds.top + dock_->bounds.bottom) / 2});
}

void MainWindow::saveSettings() {
  if (!settingsEnabled_) return;
  // Starts from own_, which carries newComp as readSettings left it, and lets the window's values
  // and then the state's overwrite it, so the order matters.
  SettingsValues values = own_;
  values.workspace = workspace_;
  values.customDock = customDock_;
  values.extensionDeveloperMode = developerMode_;
  gatherSettings(state_, state_.engines().preview(), values);
  std::string error;
  if (!writeSettingsFile(settingsFile_, values, &error))
    state_.log("settings: couldn't write " + settingsFile_.string() + ": " + error);
}

void MainWindow::readSettings() {
  std::string problem;
  const std::optional<std::string> text = readSettingsFile(settingsFile_, &problem);
  if (!problem.empty())
    state_.log("settings: " + settingsFile_.string() + " " + problem + "; the defaults hold");
  if (!text) return;
  // Filled with the current values first, so whatever readSettingsText doesn't touch is applied
  // back unchanged.
  SettingsValues values = own_;
  values.workspace = workspace_;
  values.customDock = customDock_;
  values.extensionDeveloperMode = developerMode_;
  gatherSettings(state_, state_.engines().preview(), values);
  std::error_code ignored;
  // With an error code, is_directory answers false for a folder it can't examine instead of
  // throwing.
  readSettingsText(*text, values, [&ignored](const std::string& folder) {
    return std::filesystem::is_directory(folder, ignored);
  });
  applySettings(values, state_, state_.engines().preview());
  own_.newComp = values.newComp;
  // Only the flag and the runners change here; setDeveloperMode would also alter the layout and
  // save in the middle of reading. This and customDock_ come before setWorkspace, which uses both.
  tellDeveloperMode(values.extensionDeveloperMode);
  customDock_ = values.customDock;
  // The Cut workspace's compact timeline does not override the file's.
  const bool compact = state_.viewOptions().compactTimeline();
  setWorkspace(values.workspace);
  state_.viewOptions().setCompactTimeline(compact);
  if (ui::Panel* controls = effectControls_; controls && dock_->nodeOf(controls))
    dock_->activate(controls);
}

void MainWindow::setWorkspace(int w) {
  workspace_ = std::clamp(w, 0, 3);
  topBar_->workspaceSwitch()->selected = workspace_;
  dock_->editable = workspace_ == Custom;
  state_.viewOptions().setThreeDWorkspace(workspace_ == Space3D);
  state_.viewOptions().setCompactTimeline(workspace_ == Cut);
  // A stored layout that loads ends the work here. If there is none, or loadLayout refuses it, the
  // workspace is built from the panel table instead.
  if (workspace_ == Custom && !customDock_.empty() && dock_->loadLayout(customDock_)) return;
  buildWorkspaceLayout(workspacePanels(panels_, workspace_, developerMode_));
  // The built layout becomes the Custom one only when none was stored; a stored one that didn't
  // load is kept as it is.
  if (workspace_ == Custom && customDock_.empty()) customDock_ = dock_->saveLayout();
}

void MainWindow::resetWorkspace() {
  // With the stored layout gone, setWorkspace builds the table's layout and stores that as the new
  // Custom one.
  if (workspace_ == Custom) customDock_.clear();
  setWorkspace(workspace_);
  saveSettings();
}

// Works on the whole group that holds the panel, not the panel alone. Custom changes the present
// dock in place; the other workspaces are rebuilt from a set of shown panels.
void MainWindow::setPanelShown(const std::string& id, bool show) {
  const std::vector<std::vector<std::string>> groups = panelGroups(panels_, developerMode_);
  if (workspace_ == Custom) {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const std::vector<std::string>& group = groups[g];
      if (std::find(group.begin(), group.end(), id) == group.end()) continue;
      if (show) {
        const auto controls = std::find(group.begin(), group.end(), "effectControls");
        const int active = controls == group.end() ? 0 : static_cast<int>(controls - group.begin());
        // Groups 0 and 1 go to the left of the viewer, later ones to the right.
        dock_->dock(group, active, viewerPanel(),
                    g >= 2 ? ui::DockArea::Right : ui::DockArea::Left);
        if (ui::Panel* panel = dock_->findPanel(id)) dock_->activate(panel);
      } else if (ui::Panel* panel = dock_->findPanel(id)) {
        dock_->closeNode(panel);
      }
    }
    customDock_ = dock_->saveLayout();
    saveSettings();
    return;
  }
  std::set<std::string> shown;
  for (const std::vector<std::string>& group : groups) {
    const bool holds = std::find(group.begin(), group.end(), id) != group.end();
    // Members of the panel's group all take the new state, the others keep theirs. With groups A,
    // B and C, D and only C shown, showing B gives A, B and C. isPanelShown reads the current
    // dock, so the set must be complete before the rebuild.
    for (const std::string& member : group)
      if (holds ? show : isPanelShown(member)) shown.insert(member);
  }
  buildWorkspaceLayout(shown);
  if (show)
    if (ui::Panel* panel = dock_->findPanel(id)) dock_->activate(panel);
  saveSettings();
}

void MainWindow::showPluginConsole() {
  // Comes first because the panel lists depend on the mode; turning it on may already have placed
  // the console, hence the test that follows.
  if (!developerMode_) setDeveloperMode(true);
  ui::Panel* console = pluginConsole_;
  if (!dock_->nodeOf(console)) {
    // In Custom the console joins the effects panel as a tab. In other workspaces, or when addTab
    // fails, its whole group is shown.
    if (workspace_ != Custom || !dock_->addTab(console, effects_))
      setPanelShown("pluginConsole", true);
  }
  dock_->activate(console);
}

void MainWindow::tellDeveloperMode(bool on) {
  developerMode_ = on;
  for (const auto& [id, runner] : extensionRunners_)
    runner->setDeveloperMode(on);
}

void MainWindow::setDeveloperMode(bool on) {
  tellDeveloperMode(on);
  // Custom adds or removes just the console and leaves the rest of the arrangement alone; the
  // other workspaces are rebuilt from the table with the new flag.
  if (workspace_ == Custom) {
    ui::Panel* console = pluginConsole_;
    if (on)
      dock_->addTab(console, effects_);
    else
      dock_->closePanel(console);
    customDock_ = dock_->saveLayout();
  } else {
    setWorkspace(workspace_);
  }
  saveSettings();
  state_.setStatus(on ? "Developer Mode on: unsigned extensions and plug-ins in development load "
                        "(after a restart), Developer ▸ Plug-in Console"
                      : "Developer Mode off (from the next start, only signed extensions and "
                        "plug-ins load)");
}

void MainWindow::buildWorkspaceLayout(const std::set<std::string>& shown) {
  // The qualifier picks the free function; the bare name would find this method itself.
  app::buildWorkspaceLayout(*dock_, panels_, shown, workspace_, developerMode_);
}

void MainWindow::openDialog(const std::string& id) {
  if (above_->openDialog(id)) return;
  if (id == "@pluginconsole") {
    showPluginConsole();
    return;
  }
  if (id == "@render") {
    openRenderDialog();
    return;
  }
  // An id with @ isn't a panel's, so an unknown one ends here and isn't looked up in the dock.
  if (id.starts_with("@")) return;
  ui::Panel* panel = dock_->findPanel(id);
  if (panel && dock_->nodeOf(panel)) dock_->activate(panel);
}

void MainWindow::openRenderDialog() {
  // A render shows the graded picture, whatever the viewer compares.
  if (state_.viewOptions().showingBefore()) {
    state_.viewOptions().setShowingBefore(false);
    state_.setStatus("Color Corrector: before / after off for rendering");
  }
  if (host() && state_.doc().project.findComp(state_.navigation().activeComp()))
    pushDialog(std::make_unique<RenderDialog>(state_));
}

std::vector<ui::MenuItem> MainWindow::menuItems(const std::string& name) const {
  return above_->buildMenu(name);
}

int MainWindow::easeSelectedKeys(core::EaseHandle outgoing, core::EaseHandle incoming) {
  return timeline_ ? timeline_->applyCurve(outgoing, incoming) : 0;
}

void MainWindow::revealProperties(char letter, bool add) {
  if (timeline_) timeline_->showProperties(letter, add);
}

void MainWindow::startRename(core::ObjectId layer) {
  if (timeline_) timeline_->startRename(layer);
}

void MainWindow::runAction(const std::string& id) {
  if (id == "view.fit") {
    if (auto* viewer = viewer_) viewer->fitComp();
    return;
  }
  if (id == "anim.hold") {
    auto* timeline = timeline_;
    if (timeline && !timeline->keySelection().empty()) timeline->setInterpolation(1);
    return;
  }
  const char* menu = id == "effect.removeAll" ? "Layer" : id == "view.fit" ? "View" : nullptr;
  if (!menu) return;
  const std::string label =
      id == "effect.removeAll" ? "Remove All Effects" : "Fit Composition in Viewer";
  // Runs the menu item's own action, found by its label, so the label here has to change together
  // with the menu's. A disabled item or one without an action does nothing.
  for (const ui::MenuItem& item : menuItems(menu))
    if (item.enabled && item.label == label && item.action) item.action();
}

void MainWindow::layout() {
  const gfx::Rect b = bounds;
  // The start page and the editor exclude each other. All three widgets still get their bounds
  // when hidden, and playheadAreas relies on the dock's visible flag set here.
  const bool start = state_.dialogs().projectClosed();
  startPage_->visible = start;
  topBar_->visible = !start;
  dock_->visible = !start;
  startPage_->setBounds(b);
  topBar_->setBounds({b.left + 6, b.top, b.right - 6, b.top + kTopBarHeight});
  dock_->setBounds({b.left + 6, b.top + kTopBarHeight, b.right - 6, b.bottom - 6});
}

void MainWindow::replacePackages(std::unique_ptr<PackageServices> services) {
  packages_ = services ? std::move(services) : std::make_unique<AbsentPackageServices>();
}

void MainWindow::keepCustomDock() {
  // Takes whatever the dock holds without looking at workspace_, so the caller has to know that it
  // is Custom's arrangement; nothing is written to the file.
  customDock_ = dock_->saveLayout();
}

void MainWindow::settleStartPage() {
  // Called on every paint, so it returns at once unless the closed state has changed since the
  // last look. Only then are the visible flags and bounds redone, and the start page is refreshed
  // only as it appears.
  if (state_.dialogs().projectClosed() == startPageSeen_) return;
  startPageSeen_ = state_.dialogs().projectClosed();
  if (startPageSeen_) startPage_->refresh();
  layout();
}

void MainWindow::paint(ui::Painter& painter) {
  painter.fillRect(bounds, ui::theme().window);
  // Comes before the children are painted, so a project just opened or closed shows the right page
  // in this same frame.
  settleStartPage();
  ui::Widget::paint(painter);
}

void MainWindow::paintOverlays(ui::Painter& painter) {
  dock_->paintMoveGuide(painter);
  topBar_->paintTooltip(painter, bounds);
  paintWindowOverlays(painter, state_, bounds, state_.clock().now());
}

} // namespace tarn::app
