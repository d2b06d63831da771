#pragma once
// The root of the application window: the top bar over the dock area with
// every panel of the application, the four workspaces with the settings file
// that remembers them, and the services through which the state's commands
// reach the window (installed on the state for the window's lifetime). Panels whose own code is
// still to come are plain panels with their ids and titles.
#include "app/state/lent.h"
#include "app/state/window_services.h"
#include "app/window/package_install.h"
#include "app/window/panel_registry.h"
#include "app/window/settings_file.h"
#include "app/window/top_bar.h"
#include "app/window/workspace_layout.h"
#include "core/model/property.h"
#include "ui/dialog.h"
#include "ui/dock_area.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarn::app {

class AppState;
class EffectControlsPanel;
class NewProjectDialog;
class StartPage;
class TimelinePanel;
class ViewerPanel;

// Whether a settings file's text turns Developer Mode on for the start-up
// scan: the exact fragment only.
bool developerModeInSettings(std::string_view text);

// What lives above the window and is asked at the moment of use: the menu
// model, and the dialogs and panels a name stands for.
class MenusAndDialogs {
public:
  virtual ~MenusAndDialogs() = default;
  // Builds the rows of a menu by name as the window stands now; the
  // window's menuItems hands them on.
  virtual std::vector<ui::MenuItem> buildMenu(const std::string& name) = 0;
  // Shows a panel or the dialog "@name" stands for; false leaves the name to
  // the window's own handling.
  virtual bool openDialog(const std::string& id) = 0;
};

// Nothing above the window: no menu opens, and the window itself shows only
// "@render", "@pluginconsole" and docked panels.
class NoMenusAndDialogs : public MenusAndDialogs {
public:
  std::vector<ui::MenuItem> buildMenu(const std::string&) override { return {}; }
  bool openDialog(const std::string&) override { return false; }
};

class MainWindow final : public ui::Widget, public WindowServices {
public:
  // `settingsFile` empty: "layout.json" in the application's data folder.
  // `packages` reach the extension and plug-in subsystems (null: the absent
  // ones); the extensions they find start with the window. `above` (null:
  // nothing above the window) must outlive the window. `panels` are the
  // panels the window docks, each made once here.
  explicit MainWindow(AppState& state, std::filesystem::path settingsFile = {},
                      std::unique_ptr<PackageServices> packages = nullptr,
                      MenusAndDialogs* above = nullptr, PanelTable panels = builtInPanels());
  ~MainWindow() override;

  // Whether the window writes its settings file (tests and read-only runs
  // turn it off).
  bool settingsEnabled() const { return settingsEnabled_; }
  void setSettingsEnabled(bool on) { settingsEnabled_ = on; }
  AppState& state() const { return state_; }
  TopBar* topBar() const { return topBar_; }
  ui::DockArea* dock() const { return dock_; }
  // Fills the window instead of the bar and the dock while no project is open.
  StartPage* startPage() const { return startPage_; }
  // Shows the start page or the bar and the dock as the state has it (a
  // project opened or closed since the last paint), laying them out again.
  // Done by every paint, and before it where the paint's layout must be
  // known ahead (the viewer asks for its picture).
  void settleStartPage();
  int workspace() const { return workspace_; }
  // The Custom workspace's dock layout as last kept; empty when none.
  const std::string& customDock() const { return customDock_; }
  // Keeps the dock's layout as the Custom workspace's (while it shows).
  void keepCustomDock();
  // The settings the window itself keeps (the new-composition defaults).
  const SettingsValues& own() const { return own_; }
  const std::filesystem::path& settingsFile() const { return settingsFile_; }
  // The table the window's panels were made from; the Window menu and the
  // workspace layouts read it.
  const PanelTable& panels() const { return panels_; }

  ui::Panel* timelinePanel() const;
  ui::Panel* viewerPanel() const;
  // What a move of the playhead alone changes in the window (points): the
  // cards of the shown panels that follow it. None: the whole window.
  std::vector<gfx::Rect> playheadAreas() const;
  // The timeline and the viewer the panel table made, typed; null when a
  // registered row of another kind took their place.
  TimelinePanel* timeline() const { return timeline_; }
  ViewerPanel* viewer() const { return viewer_; }
  bool isPanelShown(const std::string& id) const;
  // Custom only: the next click places the panel.
  void placePanel(ui::Panel* panel);

  // ---- workspaces and settings ----
  void saveSettings();
  void readSettings();
  void setWorkspace(int w);
  void resetWorkspace();
  void setPanelShown(const std::string& id, bool show);
  void showPluginConsole();
  // Developer Mode: unsigned extensions and plug-ins in development load
  // (scanned at the start with the flag the settings file holds), and the
  // extension panels show what a developer needs.
  bool developerMode() const { return developerMode_; }
  // Turns it on or off as the menu does: the layout follows, the settings
  // are saved and the status line says what changes.
  void setDeveloperMode(bool on);
  void buildWorkspaceLayout(const std::set<std::string>& shown);
  // Shows a panel, or the dialog an id of the form "@name" stands for.
  void openDialog(const std::string& id);
  void showPanel(const std::string& id) override;
  // Turns the colour corrector's before view off, then opens the render
  // dialog over the window when there is a composition to render.
  void openRenderDialog();
  // The rows of a menu by name, from the menu model; none without one.
  std::vector<ui::MenuItem> menuItems(const std::string& name) const override;
  // A command id the window carries out itself: "anim.hold", and
  // "effect.removeAll" and "view.fit" through their menu rows while enabled.
  void runAction(const std::string& id) override;
  // The timeline's: eases its selected keys (the number changed), reveals a
  // property group by its letter, starts renaming a layer; nothing without a
  // timeline.
  int easeSelectedKeys(core::EaseHandle outgoing, core::EaseHandle incoming) override;
  void revealProperties(char letter, bool add) override;
  std::vector<KeyTrack> keyTracks() override;
  void deleteSelectedKeys() override;
  void clearKeySelection() override;
  std::vector<core::KeySelection> selectedKeyTimes() override;
  void setSelectedKeyTimes(std::vector<core::KeySelection> list) override;
  // Where a window point lies: the timeline's drop index, over the viewer,
  // the layer an effect dropped there lands on.
  int timelineIndexAt(gfx::Point point) override;
  bool isOverViewer(gfx::Point point) override;
  core::ObjectId effectAtPoint(gfx::Point point) override;
  // The effect controls': their piece selection and a text layer's typing.
  std::optional<core::LayerPieces> selectedPieces() override;
  void clearPieceSelection() override;
  void editLayerText(core::ObjectId layer) override;

  // ---- dialogs over the window; none without a host ----
  void showNewProjectDialog() override;
  // To the New Project dialog opened last, while it exists.
  void newProjectLocationChosen(const std::string& path) override;
  void askRestoreAutosave(const std::string& path) override;
  bool askSaveChanges() override;
  bool confirmAction(std::string title, std::vector<std::string> lines, std::string okLabel,
                     std::function<void()> action) override;
  void showConfirm(std::string title, std::vector<std::string> lines, std::string okLabel,
                   std::function<void(bool)> done) override;
  void askText(std::string title, std::string value, std::string placeholder, std::string okLabel,
               std::function<void(std::optional<std::string>)> done) override;
  // The system's file dialogs for a project.
  void openProjectDialog(int kind) override;
  void saveProjectDialog(int kind, const std::string& defaultPath) override;
  // Any other file: an extension's, the render output; none without a window.
  int showFileDialog(int kind, bool save, const std::string& name,
                     const std::vector<platform::FileFilter>& filters) override;
  void saveUiSettings() override;
  void setWindowTitle(const std::string& title) override;
  void startRename(core::ObjectId layer);

  // ---- extension and plug-in packages ----
  // Any package file: a ".qlx" goes to the plug-in prompt, anything else is
  // read as an extension package and offered for installation.
  void askInstallExtension(const std::string& path);
  void installPackage(const std::string& path) override;
  void askInstallPlugin(const std::string& path);
  // The prompts' OK actions.
  void installExtension(const std::string& path, const ExtensionManifest& manifest);
  void installPlugin(const std::string& path, const PluginPackageInfo& info, bool installed,
                     const PluginPackageInfo& installedInfo);
  // Logs the extension and docks its panel without a place in the layout;
  // null when no panel could be made.
  ui::Panel* addExtensionPanel(ExtensionManifest manifest);
  // What runs inside a running extension's panel; null for another id.
  ExtensionRunner* extensionRunner(const std::string& panelId) const;
  // The running extension's own panel, as the window made it: never a
  // panel of an earlier install with the same id. Null for another id.
  ui::Panel* extensionPanel(const std::string& panelId) const;
  // Asks, then closes the panel, deletes the package file and stops the
  // extension's commands; its stored settings stay.
  void uninstallExtension(const std::string& panelId);
  void removeExtension(const std::string& panelId, const ExtensionManifest& manifest);

  // Once a frame: the timers of every running extension's panel.
  void tickExtensionPanels() override;
  // "ext." + extension id + "." + command id: the first running extension
  // panel with that command runs it; no match does nothing.
  void runExtensionCommand(const std::string& fullId) override;
  // Offered to every running extension; only the one that asked takes it.
  void extensionFileChosen(int request, const std::string& path) override;
  // The platform's unbounded drag for scrubbing values.
  void beginRelativeMouse() override;

  PackageServices& packages() const { return *packages_; }
  // Other package services from now on (null: the absent ones); the
  // extensions already running stay.
  void replacePackages(std::unique_ptr<PackageServices> packages);
  // The extension panels in creation order, and each one's manifest.
  const std::vector<std::string>& extensionPanelIds() const { return extensionPanelIds_; }
  const std::map<std::string, ExtensionManifest>& extensionManifests() const {
    return extensionManifests_;
  }

  void layout() override;
  void paint(ui::Painter& painter) override;
  // Above the panels: the dock's move guide.
  void paintOverlays(ui::Painter& painter);

private:
  bool settingsEnabled_ = true;
  AppState& state_;
  TopBar* topBar_ = nullptr;
  ui::DockArea* dock_ = nullptr;
  StartPage* startPage_ = nullptr;
  bool startPageSeen_ = false;
  int workspace_ = Standard;
  bool developerMode_ = false;
  std::string customDock_;
  SettingsValues own_;
  const std::filesystem::path settingsFile_;
  const PanelTable panels_;
  // Never null.
  std::unique_ptr<PackageServices> packages_;
  std::vector<std::string> extensionPanelIds_;
  std::map<std::string, ExtensionManifest> extensionManifests_;
  // The menus and dialogs above the window; never null.
  MenusAndDialogs* above_ = nullptr;
  // The handles the panel table's factories leave; null when it holds no
  // such panel. Ids are labels: two panels given one id are still told apart.
  TimelinePanel* timeline_ = nullptr;
  ViewerPanel* viewer_ = nullptr;
  EffectControlsPanel* effectControls_ = nullptr;
  ui::Panel* effects_ = nullptr;
  ui::Panel* pluginConsole_ = nullptr;
  // The New Project dialog opened last, valid while its token lives.
  NewProjectDialog* newProject_ = nullptr;
  std::weak_ptr<bool> newProjectAlive_;
  // What runs inside each running extension's panel, by panel id; each lives
  // as long as its panel, which the dock keeps.
  std::map<std::string, ExtensionRunner*> extensionRunners_;
  // Each running extension's panel, held by the handle the dock gave it.
  std::map<std::string, ui::Panel*> extensionPanels_;
  // This window's services as the state asks them, from installHooks on.
  // Last, so the state stops asking before any other member goes.
  Lend<WindowServices> lent_;

  // Lends the window's services to the state and installs the eyedropper hook.
  void installHooks();
  // Keeps Developer Mode and tells every running extension.
  void tellDeveloperMode(bool on);
  // The manifest of the running extension with this id, or null.
  const ExtensionManifest* runningExtension(const std::string& id) const;
  // Why a package may not replace the installed or running extension of its
  // id (the lines of the refusal), or nothing when it may.
  std::vector<std::string> otherDeveloperLines(const ExtensionManifest& incoming) const;
  // The colour pickers' eyedropper: one "Pick Color" step per pick.
  void startColourPick(std::function<void(gfx::Color4f)> apply);
  // Centred in the window, modal; nothing without a host.
  void pushDialog(std::unique_ptr<ui::Dialog> dialog);
};

} // namespace tarn::app
