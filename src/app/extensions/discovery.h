#pragma once
// Finding the extensions that get a panel at start: the installed packages
// (".tarnx") in the data folder and, in Developer Mode, the unpacked
// extension folders kept in the Documents area. Each candidate's manifest is
// read and checked; what cannot run is described by one message that begins
// with its file or folder name.
#include "app/state/extension_manifest.h"

#include <string>
#include <vector>

namespace tarn::app {

// The data folder + "Extensions/": where installed packages live.
std::string extensionsFolder();
// The product's Documents folder + "Extensions/": extensions in development.
std::string developerExtensionsFolder();

// The whole file, byte for byte; empty when it cannot be read or is no
// regular file (a pipe is never waited on).
std::string readFile(const std::string& path);

// A manifest's text as a record with id, name, version, main, panelWidth and
// permissions. Throws with the reason when the text is not a manifest.
ExtensionManifest parseManifest(const std::string& text);

// Reads and verifies one package into `manifest` (packagePath and signer
// filled). False with `message` set, `manifest` untouched, when it cannot.
// Unsigned packages are read: whether they may run is the caller's choice.
bool loadExtensionPackage(const std::string& path, ExtensionManifest& manifest,
                          std::string& message);

// The extensions that may run, sorted by name in byte order; each skipped
// candidate adds one message to `skipped` when it is given.
std::vector<ExtensionManifest> scanExtensions(bool developerMode,
                                              std::vector<std::string>* skipped = nullptr);

} // namespace tarn::app
