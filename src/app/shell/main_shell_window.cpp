#include "app/shell/main_shell_window.h"

#include "app/shell/dialog_opener.h"
#include "app/extensions/discovery.h"
#include "app/extensions/script_panel.h"
#include "app/shell/native_plugins.h"
#include "app/state/app_state.h"
#include "app/state/script_files.h"
#include "app/shell/update_check.h"
#include "platform/events.h"
#include "platform/folders.h"

#include <memory>

namespace tarn::app {
namespace {

// The extensions found and checked at start, and native plug-in packages.
PackageServices packageServices() {
  PackageServices s = absentPackageServices();
  addNativePackages(s, platform::appDataDir());
  s.readExtensionPackage = loadExtensionPackage;
  s.scanExtensions = [](bool developerMode, std::vector<std::string>& skipped) {
    return scanExtensions(developerMode, &skipped);
  };
  s.extensionsFolder = extensionsFolder();
  s.makePanel = [](AppState& state, const ExtensionManifest& manifest) {
    auto panel = std::make_unique<ScriptPanel>(state, manifest);
    ExtensionRunner* runner = panel.get();
    return ExtensionPanel{std::move(panel), runner};
  };
  return s;
}

} // namespace

MainShellWindow::MainShellWindow(AppState& state, std::filesystem::path settingsFile,
                                 ShellHost* shell)
    : shell_(shell) {
  auto window = std::make_unique<MainWindow>(state, std::move(settingsFile), packageServices());
  window_ = window.get();
  window_->settingsEnabled = false;
  addChild(std::move(window));

  // Built at each opening, so a menu shows the window as it is then.
  window_->menuModel = [this](const std::string& name) {
    return app::menuItems(window_->state, menuServices(), name);
  };
  window_->dialogOpener = [this](const std::string& name) {
    DialogOpener opener;
    opener.dock = window_->dock;
    opener.host = window_->host();
    opener.window = window_->bounds;
    opener.showPluginConsole = [this] { window_->showPluginConsole(); };
    opener.openRenderDialog = [this] { window_->openRenderDialog(); };
    opener.state = &window_->state;
    openDialog(opener, name);
  };
  if (!shell_) return;
  // The dispatcher's commands reach the window directly, never back through
  // the state's hooks that lead to the shell.
  MainWindow* w = window_;
  shell_->showPanel = [w](const std::string& id) { w->openDialog(id); };
  shell_->runAction = [w](const std::string& id) { w->runAction(id); };
  shell_->tickExtensions = [w] { w->tickExtensionPanels(); };
  shell_->runExtensionCommand = [w](const std::string& id) { w->runExtensionCommand(id); };
  shell_->easeSelectedKeys = [w](const core::EaseHandle& outgoing,
                                 const core::EaseHandle& incoming) {
    return w->easeSelectedKeys(outgoing, incoming);
  };
  shell_->revealProperties = [w](char letter, bool add) { w->revealProperties(letter, add); };
  // A package named on the command line or dropped on the window.
  shell_->installPackage = [w](const std::string& path) { w->askInstallExtension(path); };
  shell_->showNewProjectDialog = [w] { w->showNewProjectDialog(); };
}

MainShellWindow::~MainShellWindow() {
  if (!shell_) return;
  shell_->showPanel = nullptr;
  shell_->runAction = nullptr;
  shell_->tickExtensions = nullptr;
  shell_->runExtensionCommand = nullptr;
  shell_->easeSelectedKeys = nullptr;
  shell_->revealProperties = nullptr;
  shell_->installPackage = nullptr;
  shell_->showNewProjectDialog = nullptr;
}

MenuServices MainShellWindow::menuServices() {
  MainWindow* w = window_;
  AppState& state = w->state;
  MenuServices s;
  s.host = shell_;
  s.saveSettings = [w] { w->saveSettings(); };
  s.openRenderDialog = [w] { w->openRenderDialog(); };
  s.fitCompInViewer = [w] { w->runAction("view.fit"); };
  s.startRename = [w](core::ObjectId layer) { w->startRename(layer); };
  s.showImportDialog = [&state] { state.showImportDialog(); };
  s.missingFootageCount = [&state] { return static_cast<int>(state.missingFootage().size()); };
  s.findMissingFootage = [&state] { state.findMissingFootage(); };
  s.chooseReplacementFile = [&state](std::uint64_t item) {
    state.chooseReplacementFile(static_cast<core::ObjectId>(item));
  };
  s.proxyStorageBytes = [&state]() -> std::uint64_t {
    return state.proxies ? state.proxies->proxyBytes() : 0;
  };
  s.isPanelShown = [w](const std::string& id) { return w->isPanelShown(id); };
  s.setPanelShown = [w](const std::string& id, bool on) { w->setPanelShown(id, on); };
  s.workspace = w->workspace;
  s.setWorkspace = [w](int workspace) {
    w->setWorkspace(workspace);
    w->saveSettings();
  };
  s.resetWorkspace = [w] { w->resetWorkspace(); };
  s.developerMode = extensionDeveloperMode();
  s.setDeveloperMode = [w](bool on) { w->setDeveloperMode(on); };
  s.showPluginConsole = [w] { w->showPluginConsole(); };
  if (shell_) s.checkForUpdates = [shell = shell_] { checkForUpdates(*shell, true); };
  s.scriptsFolder = state.productDir() + "Scripts/";
  s.scriptFiles = listScripts(s.scriptsFolder);
  s.runScriptFile = [&state](const std::string& path) { state.runScriptFile(path); };
  s.chooseAndRunScript = [&state] { state.chooseAndRunScript(); };
  s.writeScriptTypes = [&state] { state.writeScriptTypes(); };
  s.showInstallDialog = [&state](bool extension) {
    state.showOpenFileDialog(14, false,
                             {extension ? platform::FileFilter{"Tarn Orrery extensions", "tarnx"}
                                        : platform::FileFilter{"Tarn Orrery plug-ins", "qlx"}});
  };
  for (const std::string& panelId : w->extensionPanelIds) {
    const auto found = w->extensionManifests.find(panelId);
    if (found == w->extensionManifests.end()) continue;
    ExtensionMenuEntry entry;
    entry.panelId = panelId;
    entry.extensionId = found->second.id;
    ui::Panel* panel = w->extensionPanel(panelId);
    entry.title = panel ? panel->title : found->second.name;
    entry.packagePath = found->second.packagePath;
    entry.docked = w->isPanelShown(panelId);
    if (const ExtensionRunner* runner = w->extensionRunner(panelId))
      entry.commands = runner->registeredCommands();
    s.extensions.push_back(std::move(entry));
  }
  // Decided when chosen: an undocked panel is placed, a docked one closed.
  s.placeOrCloseExtension = [w](const std::string& panelId, bool) {
    ui::Panel* panel = w->extensionPanel(panelId);
    if (!panel) return;
    if (!w->dock->nodeOf(panel)) {
      w->placePanel(panel);
      return;
    }
    w->dock->closeNode(panel);
    w->customDock = w->dock->saveLayout();
    w->saveSettings();
  };
  s.uninstallExtension = [w](const std::string& panelId) { w->uninstallExtension(panelId); };
  s.runExtensionCommand = [w](const std::string& panelId, const std::string& commandId) {
    if (ExtensionRunner* runner = w->extensionRunner(panelId)) runner->runCommand(commandId);
  };
  return s;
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
  window_->settingsEnabled = settingsWritable;
  window_->saveSettings();
}

} // namespace tarn::app
