/*
 * Answers which plug-ins are described, turned off or installed as effects, from one process-wide
 * registry. The queries lock its mutex themselves, so callers must not already hold it, and
 * records are returned as copies that stay usable after the lock is released.
 */
#include "plugins/ofx/registry.h"

#include <algorithm>

namespace tarn::ofx {

namespace {

const std::string& sortKey(const PluginInfo& p) {
  return !p.label.empty() ? p.label : !p.id.empty() ? p.id : p.binary;
}

} // namespace

HostRegistry& hostRegistry() {
  static HostRegistry registry;
  return registry;
}

bool isEnabled(const std::string& pluginId) {
  HostRegistry& r = hostRegistry();
  std::lock_guard lock(r.mutex);
  return !r.disabledIds.contains(pluginId);
}

bool isEffectDisabled(const std::string& id) {
  if (id.size() < 4 || !id.starts_with("ofx.")) return false; // every built-in effect
  HostRegistry& r = hostRegistry();
  std::lock_guard lock(r.mutex);
  const auto found = r.installedEffects.find(id);
  // The disabled set holds plug-in ids, so the effect id is first mapped to its record.
  return found != r.installedEffects.end() && r.disabledIds.contains(found->second.id);
}

std::vector<PluginInfo> installedPlugins() {
  HostRegistry& r = hostRegistry();
  std::vector<PluginInfo> copy;
  {
    std::lock_guard lock(r.mutex);
    copy = r.describedPlugins;
  }
  // Sorts the copy outside the lock; records with equal keys keep their registry order.
  std::stable_sort(copy.begin(), copy.end(), [](const PluginInfo& a, const PluginInfo& b) {
    return sortKey(a) < sortKey(b);
  });
  return copy;
}

std::optional<PluginInfo> pluginForEffect(const std::string& id) {
  HostRegistry& r = hostRegistry();
  std::lock_guard lock(r.mutex);
  const auto found = r.installedEffects.find(id);
  if (found == r.installedEffects.end()) return std::nullopt;
  return found->second;
}

} // namespace tarn::ofx
