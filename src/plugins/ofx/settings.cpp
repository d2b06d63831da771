/*
 * Keeps the user's set of turned-off plug-ins in step with a JSON file. Loading fills the set in
 * the shared host registry and remembers the path; saving changes the set, writes it out under the
 * same mutex and then installs a newly enabled plug-in if needed. While the path is empty, a save
 * changes only the set in memory.
 */
#include "plugins/ofx/settings.h"

#include "core/base/atomic_file.h"
#include "core/base/own_files.h"
#include "platform/log.h"
#include "plugins/ofx/catalogue.h"
#include "plugins/ofx/registry.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace tarn::ofx {

namespace fs = std::filesystem;
using nlohmann::json;

std::string settingsJson(const std::set<std::string>& disabled) {
  // The inner pair becomes a key with an array, so the ids b and a are written as ["a", "b"],
  // sorted by the set, and no ids give []. Strict handling makes dump throw on an id that is not
  // valid UTF-8.
  const json settings = {{"disabled", json(disabled)}};
  return settings.dump(1, ' ', false, json::error_handler_t::strict);
}

void loadSettings(const std::string& path) {
  // Far more than the ids of every plug-in there is.
  constexpr std::size_t kMaxSettingsBytes = 1u << 20;
  const core::OwnFile file = core::readOwnJsonFile(path, kMaxSettingsBytes);
  json value;
  std::string problem = file.problem;
  if (file.state == core::OwnFile::Read) {
    // Parsing without exceptions yields a discarded value for bad text, which fails the object
    // test below.
    value = json::parse(file.text, nullptr, false);
    if (!value.is_object()) problem = "is damaged (not a JSON object)";
  }
  if (!problem.empty())
    platform::log("OFX: " + path + " " + problem + "; no plug-in is turned off by it");

  HostRegistry& r = hostRegistry();
  std::lock_guard lock(r.mutex);
  r.settingsPath = path;
  // Cleared before the early returns, so a file without a usable list leaves no older ids behind.
  r.disabledIds.clear();
  if (!value.is_object()) return;
  const auto disabled = value.find("disabled");
  if (disabled == value.end() || !disabled->is_array()) return;
  for (const json& id : *disabled)
    if (id.is_string()) r.disabledIds.insert(id.get<std::string>());
}

void saveSettings(const std::string& pluginId, bool enabled) {
  HostRegistry& r = hostRegistry();
  std::vector<PluginInfo> toInstall;
  {
    std::lock_guard lock(r.mutex);
    if (enabled)
      r.disabledIds.erase(pluginId);
    else
      r.disabledIds.insert(pluginId);
    if (!r.settingsPath.empty()) {
      std::error_code ignored;
      fs::create_directories(fs::path(r.settingsPath).parent_path(), ignored);
      // Whole or not at all (a crash mid-write must not lose the set), and
      // the user's own.
      core::writeFileAtomically(r.settingsPath, settingsJson(r.disabledIds),
                                core::WriteOptions{.replace = true, .ownerOnly = true});
    }
    if (enabled && !r.installedEffects.contains(effectId(pluginId)))
      for (const PluginInfo& p : r.describedPlugins)
        if (p.id == pluginId) toInstall.push_back(p);
  }
  // Works on copies taken under the lock, so the registry mutex is already released here.
  if (!toInstall.empty()) install(toInstall);
}

} // namespace tarn::ofx
