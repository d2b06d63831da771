#pragma once
// The menu model: for a menu name, a fresh list of rows built from the
// application state at the moment of the call, each row with its label,
// shortcut text, action and enabled and checked flags. Nothing is cached; a
// menu is built anew each time it opens.
#include "app/window/workspace_layout.h"
#include "core/model/project.h"
#include "ui/menu.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::app {

class AppState;
class ShellHost;

// One extension panel as the Window and Developer menus list it.
struct ExtensionMenuEntry {
  std::string panelId; // "ext:" + extension id
  std::string extensionId;
  std::string title;
  std::string packagePath; // empty for one loaded from a development folder
  // Registered commands: id and title, in registration order.
  std::vector<std::pair<std::string, std::string>> commands;
  bool docked = false;
};

// What the menus need beyond the state: the main window's operations and
// the services of subsystems still to come. The state's own commands (import,
// relinking, script types, an extension's command through the window's
// services) the rows run on the state. Rows built over services run their
// operations when chosen, so the services outlive the menus.
class MenuServices {
public:
  virtual ~MenuServices() = default;
  // Runs the rows that stand for commands of the command table; those rows
  // do nothing without one.
  virtual ShellHost* commandHost() = 0;
  // The panels' operations: the timeline's rename and the viewer's fit.
  virtual void startRename(core::ObjectId layer) = 0;
  virtual void fitCompInViewer() = 0;
  // Writes the settings file after a change made from a menu.
  virtual void saveSettings() = 0;
  virtual void openRenderDialog() = 0;
  // Relinking: the number of missing files, and whether the replacement can
  // ask for a file (its row stays disabled while it cannot).
  virtual int missingFootageCount() = 0;
  virtual bool canChooseReplacementFile() = 0;
  // The proxy storage of all projects in bytes.
  virtual std::uint64_t proxyStorageBytes() = 0;
  // The machine's memory in bytes.
  virtual std::uint64_t installedMemory() = 0;
  // Hands a folder to the desktop.
  virtual void openFolder(const std::string& path) = 0;
  // Opens a file with the desktop's "open" verb.
  virtual void openFile(const std::string& path) = 0;

  // ---- the main window's panels, workspaces and Developer Mode ----
  virtual bool isPanelShown(const std::string& panelId) = 0;
  virtual void setPanelShown(const std::string& panelId, bool shown) = 0;
  // 0 Standard, 1 3D Space, 2 Cut, 3 Custom.
  virtual int workspace() = 0;
  virtual void setWorkspace(int workspace) = 0;
  virtual void resetWorkspace() = 0;
  virtual bool developerMode() = 0;
  virtual void setDeveloperMode(bool on) = 0;
  // The panels the window docks, for the Window menu's rows.
  virtual const PanelTable& panels() = 0;
  virtual void showPluginConsole() = 0;
  virtual void checkForUpdates() = 0;
  // The open dialog for a plug-in (false) or extension (true) package.
  virtual void showInstallDialog(bool extension) = 0;
  // The executable's "developer/" folder; platform::basePath's when empty.
  virtual std::string developerFolder() = 0;

  // ---- scripts and extensions ----
  virtual std::vector<std::string> scriptFiles() = 0;
  virtual void runScriptFile(const std::string& path) = 0;
  virtual void chooseAndRunScript() = 0;
  virtual std::string scriptsFolder() = 0;
  virtual std::vector<ExtensionMenuEntry> extensions() = 0;
  // Starts placing an undocked extension panel, or closes a docked one.
  virtual void placeOrCloseExtension(const std::string& panelId, bool docked) = 0;
  virtual void uninstallExtension(const std::string& panelId) = 0;
};

// Services that do nothing: no command host, nothing missing, no memory, no
// panel shown, the Standard workspace, no scripts and no extensions; every
// operation is a no-op. Tests and the window override what they serve.
class NoMenuServices : public MenuServices {
public:
  ShellHost* commandHost() override { return nullptr; }
  void startRename(core::ObjectId) override {}
  void fitCompInViewer() override {}
  void saveSettings() override {}
  void openRenderDialog() override {}
  int missingFootageCount() override { return 0; }
  bool canChooseReplacementFile() override { return false; }
  std::uint64_t proxyStorageBytes() override { return 0; }
  std::uint64_t installedMemory() override { return 0; }
  void openFolder(const std::string&) override {}
  void openFile(const std::string&) override {}
  bool isPanelShown(const std::string&) override { return false; }
  void setPanelShown(const std::string&, bool) override {}
  int workspace() override { return 0; }
  void setWorkspace(int) override {}
  void resetWorkspace() override {}
  bool developerMode() override { return false; }
  void setDeveloperMode(bool) override {}
  // The program's own panels, none of them shown.
  const PanelTable& panels() override {
    static const PanelTable builtIn = builtInPanels();
    return builtIn;
  }
  void showPluginConsole() override {}
  void checkForUpdates() override {}
  void showInstallDialog(bool) override {}
  std::string developerFolder() override { return {}; }
  std::vector<std::string> scriptFiles() override { return {}; }
  void runScriptFile(const std::string&) override {}
  void chooseAndRunScript() override {}
  std::string scriptsFolder() override { return {}; }
  std::vector<ExtensionMenuEntry> extensions() override { return {}; }
  void placeOrCloseExtension(const std::string&, bool) override {}
  void uninstallExtension(const std::string&) override {}
};

// The panel-id groups the Window menu shows and hides (panelGroups) are the
// main window's workspace groups.

// The menus built here: "File", "Edit", "Composition", "Layer", "View",
// "Window", "Tools" and "Developer"; any other name gives no rows.
std::vector<ui::MenuItem> menuItems(AppState& state, MenuServices& services, std::string_view name);
// A menu of those rows, ready to be placed and pushed as an overlay.
std::unique_ptr<ui::Menu> makeMenu(AppState& state, MenuServices& services, std::string_view name);

// Bytes as "%.1f GB" of 2^30-byte units.
std::string gbText(std::uint64_t bytes);
// An autosave's stem as a row label: the time stamp at its end as
// "YYYY-MM-DD  hh:mm:ss"; a stem too short for a stamp unchanged.
std::string autosaveLabel(std::string_view stem);
// "Proxies use … of N GB (all projects)": whole MB below 1 GiB, else GB.
std::string proxyUsageLine(std::uint64_t bytes, int limitGB);

} // namespace tarn::app
