#pragma once
// One extension as the start-up scan finds it, what runs inside its panel,
// and the Developer Mode switch under which unsigned packages run and
// extension folders in development are scanned. Kept below the window so that
// the extension code and the panels read them.
#include <string>
#include <utility>
#include <vector>

namespace tarn::app {

struct ExtensionManifest {
  std::string id;
  // The panel's title; the key the scan sorts by.
  std::string name;
  std::string version;
  // The main script, relative to the extension's root.
  std::string main = "main.js";
  // An extension folder's path with "/" separators and a trailing "/"; empty
  // for a package.
  std::string folder;
  // The package it was loaded from ("/" separators); empty for a folder.
  std::string packagePath;
  // Who signed the package, for display; empty when unsigned.
  std::string signer;
  // The signer's public key (Base64), the publisher's whole identity; empty
  // when unsigned. Updates must carry the same one.
  std::string signerKey;
  // The permissions asked for, in manifest order ("files" is the one known).
  std::vector<std::string> permissions;
  float panelWidth = 320;
  // Whether the manifest gave the width (its panel's "width"); the dock then
  // never lays the panel out narrower.
  bool panelWidthGiven = false;
};

// What runs inside an extension's panel, as the window drives it. The panel
// that makes it owns it and lives as long.
class ExtensionRunner {
public:
  virtual ~ExtensionRunner() = default;
  // Once a frame: the application's events, then the due timers.
  virtual void tickTimers() = 0;
  // Its registered commands, each an id and a title, in registration order.
  virtual std::vector<std::pair<std::string, std::string>> registeredCommands() const = 0;
  virtual void runCommand(const std::string& id) = 0;
  // A file dialog's answer; taken only for the request it asked for last.
  virtual void fileChosen(int request, const std::string& path) = 0;
  // The window's Developer Mode, told when the panel is made and at each
  // change; a runner that shows nothing different ignores it.
  virtual void setDeveloperMode(bool) {}
};

} // namespace tarn::app
