#pragma once
// The native plug-in host's place in the program: its start and the answers
// it gives the panels.
#include <string>

namespace tarn::app {

// Loads the native plug-ins of the run (nothing under TARN_NO_QLX) and, when
// it ran, lets the panels and menus ask the host.
bool startNativePlugins(const std::string& dataDir, const std::string& productDir);

} // namespace tarn::app
