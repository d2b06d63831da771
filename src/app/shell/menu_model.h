#pragma once
// The menu model: for a menu name, a fresh list of rows built from the
// application state at the moment of the call, each row with its label,
// shortcut text, action and enabled and checked flags. Nothing is cached; a
// menu is built anew each time it opens.
#include "app/window/workspace_layout.h"
#include "core/model/project.h"
#include "ui/menu.h"

#include <cstdint>
#include <functional>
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
// the services of subsystems still to come. An empty operation leaves its
// row disabled (or does nothing when the row is always enabled).
struct MenuServices {
  // Runs the rows that stand for commands of the command table; those rows
  // do nothing without it.
  ShellHost* host = nullptr;
  // The panels' operations: the timeline's rename and the viewer's fit;
  // empty while the panel does not exist.
  std::function<void(core::ObjectId layer)> startRename;
  std::function<void()> fitCompInViewer;
  // Writes the settings file after a change made from a menu.
  std::function<void()> saveSettings;
  std::function<void()> showImportDialog;
  std::function<void()> openRenderDialog;
  // Relinking: the number of missing files, the search and the replacement.
  std::function<int()> missingFootageCount;
  std::function<void()> findMissingFootage;
  std::function<void(std::uint64_t item)> chooseReplacementFile;
  // The proxy storage of all projects in bytes.
  std::function<std::uint64_t()> proxyStorageBytes;
  // The machine's memory in bytes; the preview's probe when empty.
  std::function<std::uint64_t()> installedMemory;
  // Hands a folder to the desktop; platform::openPath when empty.
  std::function<void(const std::string&)> openFolder;
  // Opens a file with the desktop's "open" verb; platform::openInShell when
  // empty.
  std::function<void(const std::string&)> openFile;

  // ---- the main window's panels, workspaces and Developer Mode ----
  std::function<bool(const std::string& panelId)> isPanelShown;
  std::function<void(const std::string& panelId, bool shown)> setPanelShown;
  int workspace = 0; // 0 Standard, 1 3D Space, 2 Cut, 3 Custom
  std::function<void(int)> setWorkspace;
  std::function<void()> resetWorkspace;
  bool developerMode = false;
  std::function<void(bool)> setDeveloperMode;
  std::function<void()> showPluginConsole;
  std::function<void()> checkForUpdates;
  // The open dialog for a plug-in (false) or extension (true) package.
  std::function<void(bool extension)> showInstallDialog;
  // The executable's "developer/" folder; platform::basePath's when empty.
  std::string developerFolder;

  // ---- scripts and extensions ----
  std::vector<std::string> scriptFiles;
  std::function<void(const std::string& path)> runScriptFile;
  std::function<void()> chooseAndRunScript;
  std::function<void()> writeScriptTypes;
  std::string scriptsFolder;
  std::vector<ExtensionMenuEntry> extensions;
  std::function<void(const std::string& panelId, const std::string& commandId)> runExtensionCommand;
  // Starts placing an undocked extension panel, or closes a docked one.
  std::function<void(const std::string& panelId, bool docked)> placeOrCloseExtension;
  std::function<void(const std::string& panelId)> uninstallExtension;
};

// The panel-id groups the Window menu shows and hides (panelGroups) are the
// main window's workspace groups.

// The menus built here: "File", "Edit", "Composition", "Layer", "View",
// "Window", "Tools" and "Developer"; any other name gives no rows.
std::vector<ui::MenuItem> menuItems(AppState& state, const MenuServices& services,
                                    std::string_view name);
// A menu of those rows, ready to be placed and pushed as an overlay.
std::unique_ptr<ui::Menu> makeMenu(AppState& state, const MenuServices& services,
                                   std::string_view name);

// Bytes as "%.1f GB" of 2^30-byte units.
std::string gbText(std::uint64_t bytes);
// An autosave's stem as a row label: the time stamp at its end as
// "YYYY-MM-DD  hh:mm:ss"; a stem too short for a stamp unchanged.
std::string autosaveLabel(std::string_view stem);
// "Proxies use … of N GB (all projects)": whole MB below 1 GiB, else GB.
std::string proxyUsageLine(std::uint64_t bytes, int limitGB);

} // namespace tarn::app
