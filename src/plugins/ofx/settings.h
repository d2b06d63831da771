#pragma once
// The settings file: the plug-ins the user turned off, read once at
// start-up and saved whole at every change.
#include <set>
#include <string>

namespace tarn::ofx {

// Reads the turned-off ids from the settings file; a missing or damaged file
// turns nothing off. Remembers the path for saveSettings.
void loadSettings(const std::string& path);
// Turns the plug-in on or off and saves the settings file whole; turning on
// a plug-in whose effect is not installed yet installs it at once.
void saveSettings(const std::string& pluginId, bool enabled);
// The settings file's text for these ids: {"disabled": [...]}.
std::string settingsJson(const std::set<std::string>& disabled);

} // namespace tarn::ofx
