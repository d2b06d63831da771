/*
 * Builds the main window as a child of the shell window and answers what that window asks of the
 * program: extension packages, menus and dialogs. The constructor passes the window a package
 * source and itself as the menu and dialog provider, then creates the menu services, which need
 * the finished window. From then on a menu request goes through those services, which read the
 * window and the application state at the time of the call. Settings start disabled and take on
 * the `settingsWritable` flag only through `saveSettings`.
 */
#include "app/shell/main_shell_window.h"

#include "app/extensions/discovery.h"
#include "app/extensions/script_panel.h"
#include "app/shell/dialog_opener.h"
#include "app/shell/native_plugins.h"
#include "app/shell/update_check.h"
#include "app/state/app_state.h"
#include "app/state/script_files.h"
#include "platform/events.h"
#include "platform/folders.h"
#include "platform/shell.h"
#include "preview/preview.h"

#include <memory>

namespace tarn::app {
namespace {

// The extensions found and checked at start, and native plug-in packages.
class ProgramPackages final : public NativePackages {
public:
  // The folder is looked up once here and kept for the accessor. The `app::` prefix is needed
  // because the member of the same name hides the free function.
  ProgramPackages()
      : NativePackages(platform::appDataDir()), extensionsFolder_(app::extensionsFolder()) {}
  bool readExtensionPackage(const std::string& path, ExtensionManifest& manifest,
                            std::string& error) const override {
    return loadExtensionPackage(path, manifest, error);
  }
  std::vector<ExtensionManifest> scanExtensions(bool developerMode,
                                                std::vector<std::string>& skipped) const override {
    return app::scanExtensions(developerMode, &skipped);
  }
  ExtensionPanel makePanel(AppState& state, const ExtensionManifest& manifest) const override {
    // The runner pointer is taken before the move, since `panel` is null afterwards. Both results
    // refer to one object, and only the first owns it, so the runner must not be used once the
    // panel is destroyed.
    auto panel = std::make_unique<ScriptPanel>(state, manifest, ScriptLimits{});
    ExtensionRunner* runner = panel.get();
    return ExtensionPanel{std::move(panel), runner};
  }
  std::string extensionsFolder() const override { return extensionsFolder_; }

private:
  std::string extensionsFolder_;
};

// The menus' services as the window stands when they are asked.
class WindowMenus final : public MenuServices {
public:
  // `shell` may be null, and everything here is borrowed, so the window, its state and the update
  // checker must outlive this object.
  WindowMenus(MainWindow& window, ShellHost* shell, UpdateChecker& updates)
      : w(window), state(window.state()), shell_(shell), updates_(updates) {}

  ShellHost* commandHost() override { return shell_; }
  void startRename(core::ObjectId layer) override { w.startRename(layer); }
  void fitCompInViewer() override { w.runAction("view.fit"); }
  void saveSettings() override { w.saveSettings(); }
  void openRenderDialog() override { w.openRenderDialog(); }
  int missingFootageCount() override {
    return static_cast<int>(state.footage().missingFootage().size());
  }
  bool canChooseReplacementFile() override { return true; }
  std::uint64_t proxyStorageBytes() override {
    // Without a proxy engine the answer is 0 bytes.
    return state.engines().proxies() ? state.engines().proxies()->proxyBytes() : 0;
  }
  std::uint64_t installedMemory() override { return Preview::installedRam(); }
  void openFolder(const std::string& path) override { platform::openPath(path); }
  void openFile(const std::string& path) override { platform::openInShell(path); }

  bool isPanelShown(const std::string& id) override { return w.isPanelShown(id); }
  void setPanelShown(const std::string& id, bool on) override { w.setPanelShown(id, on); }
  int workspace() override { return w.workspace(); }
  void setWorkspace(int workspace) override {
    w.setWorkspace(workspace);
    w.saveSettings();
  }
  void resetWorkspace() override { w.resetWorkspace(); }
  bool developerMode() override { return w.developerMode(); }
  void setDeveloperMode(bool on) override { w.setDeveloperMode(on); }
  const PanelTable& panels() override { return w.panels(); }
  void showPluginConsole() override { w.showPluginConsole(); }
  void checkForUpdates() override {
    if (shell_) updates_.check(*shell_, true);
  }
  void showInstallDialog(bool extension) override {
    state.fileDialogs().showOpenFileDialog(
        14, false,
        {extension ? platform::FileFilter{"Tarn Orrery extensions", "tarnx"}
                   : platform::FileFilter{"Tarn Orrery plug-ins", "qlx"}});
  }
  std::string developerFolder() override { return {}; }

  std::vector<std::string> scriptFiles() override { return listScripts(scriptsFolder()); }
  void runScriptFile(const std::string& path) override { state.scriptFiles().runScriptFile(path); }
  void chooseAndRunScript() override { state.scriptFiles().chooseAndRunScript(); }
  // The name is appended without a separator, so `productDir()` has to end in one: "/opt/app/"
  // gives "/opt/app/Scripts/".
  std::string scriptsFolder() override { return state.productDir() + "Scripts/"; }
  std::vector<ExtensionMenuEntry> extensions() override {
    std::vector<ExtensionMenuEntry> out;
    for (const std::string& panelId : w.extensionPanelIds()) {
      const auto found = w.extensionManifests().find(panelId);
      // A panel id without a manifest gets no menu entry, because the id, name and package path
      // below come from the manifest.
      if (found == w.extensionManifests().end()) continue;
      ExtensionMenuEntry entry;
      entry.panelId = panelId;
      entry.extensionId = found->second.id;
      ui::Panel* panel = w.extensionPanel(panelId);
      // A live panel's own title wins; the manifest's name stands in when there is no panel.
      entry.title = panel ? panel->title : found->second.name;
      entry.packagePath = found->second.packagePath;
      entry.docked = w.isPanelShown(panelId);
      if (const ExtensionRunner* runner = w.extensionRunner(panelId))
        entry.commands = runner->registeredCommands();
      out.push_back(std::move(entry));
    }
    return out;
  }
  // Decided when chosen: an undocked panel is placed, a docked one closed.
  void placeOrCloseExtension(const std::string& panelId, bool) override {
    ui::Panel* panel = w.extensionPanel(panelId);
    if (!panel) return;
    // The docked flag passed in is ignored, since it may date from when the menu was built; the
    // dock itself is asked. No node means the panel is undocked.
    if (!w.dock()->nodeOf(panel)) {
      w.placePanel(panel);
      return;
    }
    w.dock()->closeNode(panel);
    // Runs after the close and before the save, so that the settings are written with the panel
    // already gone from the dock.
    w.keepCustomDock();
    w.saveSettings();
  }
  void uninstallExtension(const std::string& panelId) override { w.uninstallExtension(panelId); }

private:
  MainWindow& w;
  AppState& state;
  ShellHost* shell_;
  UpdateChecker& updates_;
};

} // namespace

MainShellWindow::MainShellWindow(AppState& state, std::filesystem::path settingsFile,
                                 ShellHost* shell, UpdateFetcher fetch)
    : shell_(shell), updates_(std::move(fetch)) {
  // The cast is made here because `MenusAndDialogs` is a private base: `make_unique` could not
  // convert `this` to it from outside the class.
  auto window = std::make_unique<MainWindow>(state, std::move(settingsFile),
                                             std::make_unique<ProgramPackages>(),
                                             static_cast<MenusAndDialogs*>(this));
  window_ = window.get();
  window_->setSettingsEnabled(false);
  addChild(std::move(window));
  // Comes last because it dereferences `window_`; a non-null `menus_` is also what lets
  // `buildMenu` and `openDialog` answer.
  menus_ = std::make_unique<WindowMenus>(*window_, shell_, updates_);
}

// While the window is being built, nothing above it answers yet.
std::vector<ui::MenuItem> MainShellWindow::buildMenu(const std::string& name) {
  if (!menus_) return {};
  return app::menuItems(window_->state(), *menus_, name);
}

bool MainShellWindow::openDialog(const std::string& id) {
  if (!menus_) return false;
  DialogOpener opener;
  opener.dock = window_->dock();
  opener.viewer = window_->viewerPanel();
  opener.host = window_->host();
  opener.window = window_->bounds;
  opener.services = menus_.get();
  opener.state = &window_->state();
  opener.commandTable = &window_->state().commandTable();
  // The prefix selects the free function rather than this method. Its outcome is not passed on, so
  // true means that the request was handed over, even for an unknown id.
  app::openDialog(opener, id);
  return true;
}

// Has no null check, unlike the two methods above, so it may be called only once the constructor
// has finished.
MenuServices& MainShellWindow::menuServices() {
  return *menus_;
}

void MainShellWindow::layout() {
  window_->setBounds(bounds);
}

void MainShellWindow::paintOverlays(ui::Painter& painter) {
  window_->paintOverlays(painter);
}

void MainShellWindow::loadSettings() {
  window_->readSettings();
}

void MainShellWindow::saveSettings() {
  // The flag is handed over at each save. Changing `settingsWritable` alone does not reach the
  // window: saves it makes itself, such as after a workspace change, go by the value last passed
  // here, or by the constructor's false.
  window_->setSettingsEnabled(settingsWritable);
  window_->saveSettings();
}

} // namespace tarn::app
