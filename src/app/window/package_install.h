#pragma once
// The one seam between the main window and the subsystems that read,
// verify, scan and host extension packages (".tarnx") and native plug-in
// packages (".qlx"). The window's prompts, copies and uninstalling sit on
// this side of it; until those subsystems exist the seam refuses every
// package and finds no extension.
#include "app/state/extension_manifest.h"
#include "ui/panel.h"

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

class PackageServices {
public:
  virtual ~PackageServices() = default;
  // Reads a package into `manifest` (its packagePath and signer filled);
  // false with `error` when it cannot.
  virtual bool readExtensionPackage(const std::string& path, ExtensionManifest& manifest,
                                    std::string& error) const = 0;
  // The extensions to start, in scan order, and a text for each one skipped.
  virtual std::vector<ExtensionManifest>
  scanExtensions(bool developerMode, std::vector<std::string>& skipped) const = 0;
  // Reads and verifies a plug-in package; without Developer Mode an
  // unsigned one comes back with an error.
  virtual PluginPackageInfo inspectPackage(const std::string& path, bool developerMode) const = 0;
  // The installed copy of plug-in `id` in `folder`; an error when there is none.
  virtual PluginPackageInfo inspectInstalled(const std::string& folder,
                                             const std::string& id) const = 0;
  // Copies a plug-in package into `folder` after the prompt's checks again;
  // the error text, empty on success.
  virtual std::string installPlugin(const std::string& path, const std::string& folder,
                                    bool developerMode) const = 0;
  // The panel an extension runs in, with the id "ext:" + its id, and what
  // runs inside it; no panel when none can be made.
  virtual ExtensionPanel makePanel(AppState& state, const ExtensionManifest& manifest) const = 0;
  // Where installed packages go.
  virtual std::string extensionsFolder() const = 0;
  virtual std::string pluginsFolder() const = 0;
};

// The seam as it stands while neither subsystem exists: every package is
// refused with its reason, no extension is found, and the folders are those
// of the application's data folder when it is made. The subsystems override
// what they serve.
class AbsentPackageServices : public PackageServices {
public:
  AbsentPackageServices();
  bool readExtensionPackage(const std::string& path, ExtensionManifest& manifest,
                            std::string& error) const override;
  std::vector<ExtensionManifest> scanExtensions(bool developerMode,
                                                std::vector<std::string>& skipped) const override;
  PluginPackageInfo inspectPackage(const std::string& path, bool developerMode) const override;
  PluginPackageInfo inspectInstalled(const std::string& folder,
                                     const std::string& id) const override;
  std::string installPlugin(const std::string& path, const std::string& folder,
                            bool developerMode) const override;
  ExtensionPanel makePanel(AppState& state, const ExtensionManifest& manifest) const override;
  std::string extensionsFolder() const override { return extensionsFolder_; }
  std::string pluginsFolder() const override { return pluginsFolder_; }

private:
  std::string extensionsFolder_;
  std::string pluginsFolder_;
};

// True when the path names a native plug-in package: ".qlx" exactly, after
// at least one character.
bool isPluginPackage(const std::string& path);

} // namespace tarn::app
