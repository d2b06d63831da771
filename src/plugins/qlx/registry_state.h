#pragma once
// The registry's process-wide state, shared by the files of this folder,
// and the entry lookups of the threads that render and evaluate.
#include "plugins/qlx/bundle.h"

#include <map>
#include <mutex>
#include <set>

namespace tarn::qlx {

struct RegistryState {
  std::mutex mutex;
  std::set<std::string> disabledKeys;
  std::string settingsPath;
  std::set<std::string> uninstalledKeys;
  std::vector<BundleInfo> bundleList;
  std::vector<Candidate> turnedOffCandidates;
  std::vector<std::unique_ptr<Bundle>> loadedBundles;
  // Loaded but not usable: kept so their libraries are never freed.
  std::vector<std::unique_ptr<Bundle>> unusableBundles;
  std::map<std::string, Entry*> effectEntries;
  std::map<std::string, Entry*> modifierEntries;
};

// Made on first use and never destroyed: plug-in code may run until exit.
RegistryState& registry();

// The registered entry of that id and kind, or null.
Entry* findEffectEntry(const std::string& id);
Entry* findModifierEntry(const std::string& type);

} // namespace tarn::qlx
