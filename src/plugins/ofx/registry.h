#pragma once
// What the host remembers of plug-ins for the run: every described record,
// the plug-ins the user turned off and the effects installed from the
// records, all under one mutex. The settings file is settings.h's.
#include "plugins/ofx/plugin_info.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarn::ofx {

struct HostRegistry {
  std::mutex mutex;                         // plain: saveSettings releases it before it installs
  std::vector<PluginInfo> describedPlugins; // each (binary, index, id) once
  std::set<std::string> disabledIds;        // turned off by the user
  std::map<std::string, PluginInfo> installedEffects; // by effect id
  std::string settingsPath;                           // empty until loadSettings
};
// The process-wide registry; created empty, never cleared.
HostRegistry& hostRegistry();
inline std::mutex& pluginMutex() {
  return hostRegistry().mutex;
}

bool isEnabled(const std::string& pluginId);
// True for an installed OpenFX effect whose plug-in is turned off.
bool isEffectDisabled(const std::string& effectId);
// The described records by label, else id, else binary, in byte order.
std::vector<PluginInfo> installedPlugins();
// The record the effect was installed from.
std::optional<PluginInfo> pluginForEffect(const std::string& effectId);

} // namespace tarn::ofx
