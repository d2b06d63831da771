#pragma once
// The one seam between the main window and the subsystems that read,
// verify, scan and host extension packages (".tarnx") and native plug-in
// packages (".qlx"). The window's prompts, copies and uninstalling sit on
// this side of it; until those subsystems exist the seam refuses every
// package and finds no extension.
#include "app/state/extension_manifest.h"
#include "ui/panel.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarn::app {

class AppState;

// What the window reads of a native plug-in package, read or installed.
struct PluginPackageInfo {
  std::string id;
  std::string name;
  std::string version;
  std::string signer;    // empty when unsigned
  std::string signerKey; // the signer's public key as text; empty when unsigned
  std::string error;     // empty when the package was read and accepted
};

// An extension's panel and what runs inside it (owned by the panel; null
// when nothing does).
struct ExtensionPanel {
  std::unique_ptr<ui::Panel> panel;
  ExtensionRunner* runner = nullptr;
};

struct PackageServices {
  // Reads a package into `manifest` (its packagePath and signer filled);
  // false with `error` when it cannot.
  std::function<bool(const std::string& path, ExtensionManifest& manifest, std::string& error)>
      readExtensionPackage;
  // The extensions to start, in scan order, and a text for each one skipped.
  std::function<std::vector<ExtensionManifest>(bool developerMode,
                                               std::vector<std::string>& skipped)>
      scanExtensions;
  // Reads and verifies a plug-in package; without Developer Mode an
  // unsigned one comes back with an error.
  std::function<PluginPackageInfo(const std::string& path, bool developerMode)> inspectPackage;
  // The installed copy of plug-in `id` in `folder`; an error when there is none.
  std::function<PluginPackageInfo(const std::string& folder, const std::string& id)>
      inspectInstalled;
  // Copies a plug-in package into `folder` after the prompt's checks again;
  // the error text, empty on success.
  std::function<std::string(const std::string& path, const std::string& folder, bool developerMode)>
      installPlugin;
  // The panel an extension runs in, with the id "ext:" + its id, and what
  // runs inside it; no panel when none can be made.
  std::function<ExtensionPanel(AppState& state, const ExtensionManifest& manifest)> makePanel;
  // Where installed packages go.
  std::string extensionsFolder;
  std::string pluginsFolder;
};

// The seam as it stands while neither subsystem exists: every package is
// refused with its reason, no extension is found, and the folders are those
// of the application's data folder.
PackageServices absentPackageServices();

// True when the path names a native plug-in package: ".qlx" exactly, after
// at least one character.
bool isPluginPackage(const std::string& path);

} // namespace tarn::app
