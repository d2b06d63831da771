#pragma once
// One extension as the start-up scan finds it, and the Developer Mode switch
// under which unsigned packages run and extension folders in development are
// scanned. Kept below the window so that the extension code and the panels
// read both.
#include <string>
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
  // The permissions asked for, in manifest order ("files" is the one known).
  std::vector<std::string> permissions;
  float panelWidth = 320;
};

// Developer Mode, one flag for the whole process.
bool extensionDeveloperMode();
void setExtensionDeveloperMode(bool on);

} // namespace tarn::app
