#pragma once
// The native plug-in host's registry: the libraries found for a run, the
// bundles they became and the effects and modifiers they registered. One
// process-wide registry, guarded by one mutex; no library is ever unloaded.
#include "plugins/qlx/bundle.h"

namespace tarn::qlx {

// Start-up: the candidates' bundles, turned-off ones set aside as
// placeholders (not returned).
std::vector<BundleInfo> loadCandidates(const std::vector<Candidate>& candidates);
// Loads each library; candidates[i] (when present and not null) belongs to
// libraries[i].
std::vector<BundleInfo> installWith(const std::vector<std::string>& libraries,
                                    const std::vector<const Candidate*>& candidates);
// The ".so" files directly in each folder and in its direct subfolders,
// sorted byte-wise.
std::vector<std::string> listLibraries(const std::vector<std::string>& folders);

std::vector<BundleInfo> installedBundles();
bool isEnabled(const std::string& key);
void markUninstalled(const std::string& key);
bool isUninstalled(const std::string& key);
bool isPluginId(const std::string& id);
bool isEffectDisabled(const std::string& effectId);
bool isModifierDisabled(const std::string& modifierType);

} // namespace tarn::qlx
