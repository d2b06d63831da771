#pragma once
// The native plug-in host's place in the program: its start, the answers
// it gives the panels and the window's plug-in packages.
#include <string>

namespace tarn::app {

struct PackageServices;

// Loads the native plug-ins of the run (nothing under TARN_NO_QLX) and, when
// it ran, lets the panels and menus ask the host.
bool startNativePlugins(const std::string& dataDir, const std::string& productDir);

// The window's reading, checking and installing of ".qlx" packages, into the
// data folder's "Plug-ins/".
void addNativePackages(PackageServices& services, const std::string& dataDir);

} // namespace tarn::app
