/*
 * Finds plug-in libraries, loads them and publishes their effects and modifiers to the core
 * tables. loadCandidates sets turned-off candidates aside and hands the rest to installWith, which
 * loads each bundle, refuses clashing ids, records entries in the shared RegistryState and then
 * passes the definitions on. The hooks registered last lead from a prefixed id back to its entry.
 * The turned-off keys must already be in that state when loadCandidates runs, so startUp reads the
 * settings first.
 */
#include "effects/registry.h"
#include "plugins/qlx/registry.h"

#include "core/model/modifier_eval.h"
#include "core/model/modifier_table.h"
#include "core/scene/scene_eval.h"
#include "effects/descriptions/descriptions.h"
#include "plugins/qlx/effect.h"
#include "plugins/qlx/entries.h"
#include "plugins/qlx/load.h"
#include "plugins/qlx/modifiers.h"
#include "plugins/qlx/registry_state.h"

#include <algorithm>
#include <filesystem>

namespace tarn::qlx {

namespace {

constexpr std::string_view kPrefix = "qlx.";

// The ".so" files directly in `folder`, appended in enumeration order; a
// listing that fails part-way ends there with what it found.
void listFolder(const std::filesystem::path& folder, std::vector<std::string>& out,
                std::vector<std::filesystem::path>* subfolders) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    // Only the first level passes a list for subfolders, which limits the search to one level
    // down.
    if (subfolders && it->is_directory(typeError)) {
      subfolders->push_back(it->path());
      continue;
    }
    // Only the last extension counts: "libglow.so" is taken, "libglow.so.1" has the extension ".1"
    // and is not.
    if (it->path().extension().string() == ".so" && it->is_regular_file(typeError))
      out.push_back(it->path().string());
  }
}

// Nothing for an id no loaded bundle registered.
std::unique_ptr<effects::Effect> effectFor(gpu::Context& context, const std::string& id) {
  Entry* entry = findEffectEntry(id);
  // Kind 0 is an effect; installWith files kind 1 under modifiers.
  if (!entry || entry->kind != 0) return nullptr;
  return makeEffect(context, entry);
}

void registerHooks() {
  core::registerModifierEvaluator(std::string(kPrefix), evaluateModifier);
  effects::Registry::addExternal(std::string(kPrefix), effectFor);
  core::registerPluginEffectHook(std::string(kPrefix), neededFrames);
}

// The caller must hold reg.mutex, since both sets are read here without locking.
bool offKey(const RegistryState& reg, const std::string& key) {
  return reg.disabledKeys.contains(key) || reg.uninstalledKeys.contains(key);
}

} // namespace

std::vector<std::string> listLibraries(const std::vector<std::string>& folders) {
  std::vector<std::string> out;
  for (const std::string& folder : folders) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) continue;
    std::vector<std::filesystem::path> subfolders;
    listFolder(folder, out, &subfolders);
    for (const auto& sub : subfolders)
      listFolder(sub, out, nullptr);
  }
  // Enumeration order is unspecified. Sorting makes the load order repeatable, which decides which
  // of two bundles with the same id is kept.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<BundleInfo> loadCandidates(const std::vector<Candidate>& candidates) {
  RegistryState& reg = registry();
  std::vector<std::string> libraries;
  std::vector<const Candidate*> chosen;
  {
    // The lock covers only this block: installWith takes the same non-recursive mutex, so calling
    // it from inside would deadlock.
    std::lock_guard lock(reg.mutex);
    for (const Candidate& c : candidates) {
      if (!reg.disabledKeys.contains(c.packageId)) {
        libraries.push_back(c.library);
        chosen.push_back(&c);
        continue;
      }
      BundleInfo placeholder;
      placeholder.library = c.library;
      // In development packageId is only the library's file stem, so the bundle's own id stays
      // empty until the library is loaded.
      placeholder.id = c.inDevelopment ? std::string() : c.packageId;
      placeholder.name = c.name.empty() ? c.packageId : c.name;
      placeholder.version = c.version;
      placeholder.signer = c.signer;
      placeholder.key = c.packageId;
      placeholder.inDevelopment = c.inDevelopment;
      placeholder.removable = !c.inDevelopment;
      reg.bundleList.push_back(std::move(placeholder));
      // setEnabled takes the candidate back out of this list and loads it when its key is turned
      // on.
      reg.turnedOffCandidates.push_back(c);
    }
  }
  return installWith(libraries, chosen);
}

std::vector<BundleInfo> installWith(const std::vector<std::string>& libraries,
                                    const std::vector<const Candidate*>& candidates) {
  RegistryState& reg = registry();
  std::vector<BundleInfo> result;
  std::vector<core::EffectDef> effectDefs;
  std::vector<core::SliderHint> hints;
  std::vector<core::ModifierDef> modifierDefs;
  std::vector<std::pair<std::string, std::string>> helpTexts;
  {
    std::lock_guard lock(reg.mutex);
    for (std::size_t i = 0; i < libraries.size(); ++i) {
      std::unique_ptr<Bundle> bundle = loadOne(libraries[i]);
      // The candidate list may be shorter than the libraries or hold nulls; such a library is
      // known by its own id alone.
      const Candidate* c = i < candidates.size() ? candidates[i] : nullptr;
      BundleInfo& info = bundle->info;
      info.key = c ? c->packageId : info.id;
      if (c) {
        info.signer = c->signer;
        info.inDevelopment = c->inDevelopment;
        info.removable = !c->inDevelopment;
        if (!c->inDevelopment) {
          if (!c->version.empty()) info.version = c->version;
          // A package may only deliver the bundle it is named for. On a mismatch the entries are
          // dropped, so nothing gets registered, but the bundle is still listed with its error.
          if (!info.id.empty() && info.id != c->packageId) {
            info.error = "its library is " + info.id + ", its package " + c->packageId;
            bundle->entries.clear();
          }
        }
      }
      const bool taken =
          std::any_of(reg.loadedBundles.begin(), reg.loadedBundles.end(),
                      [&info](const auto& loaded) { return loaded->info.id == info.id; });
      // The first bundle loaded with an id keeps it. Bundles without an id never count as
      // duplicates of each other.
      if (!info.id.empty() && taken) {
        info.error = "a bundle with the id " + info.id + " is already loaded";
        bundle->entries.clear();
      }
      for (const auto& owned : bundle->entries) {
        Entry* entry = owned.get();
        if (entry->kind == 1) {
          // An id the core already defines is passed over, and the bundle's info doesn't list it
          // either.
          if (core::findModifierDef(entry->id)) continue;
          modifierDefs.push_back(makeModifierDef(*entry));
          reg.modifierEntries[entry->id] = entry;
          info.modifiers.push_back(entry->id);
        } else {
          if (core::findEffectDef(entry->id)) continue;
          effectDefs.push_back(makeEffectDef(*entry, hints));
          if (entry->effect.help && *entry->effect.help)
            helpTexts.emplace_back(entry->id, entry->effect.help);
          reg.effectEntries[entry->id] = entry;
          info.effects.push_back(entry->id);
        }
      }
      info.loaded = info.error.empty();
      result.push_back(info);
      // Removes the placeholder that loadCandidates listed while this key was turned off,
      // recognised by being neither loaded nor in error. Earlier failures carry an error and stay
      // listed.
      std::erase_if(reg.bundleList, [&info](const BundleInfo& listed) {
        return listed.key == info.key && !listed.loaded && listed.error.empty();
      });
      reg.bundleList.push_back(info);
      // The list above took a copy of info, so the bundle can be moved away now. A bundle with a
      // module is kept even when it failed, because its library must stay loaded.
      if (bundle->module && info.error.empty())
        reg.loadedBundles.push_back(std::move(bundle));
      else if (bundle->module)
        reg.unusableBundles.push_back(std::move(bundle));
    }
  }
  // The entry maps are filled before the definitions are published, so an effect that the core
  // starts offering here can already be found by its id.
  core::addEffectDefs(std::move(effectDefs), hints);
  core::addPluginModifierDefs(modifierDefs);
  for (const auto& [id, text] : helpTexts)
    effects::setPluginDescription(id, text);
  registerHooks();
  return result;
}

std::vector<BundleInfo> installedBundles() {
  RegistryState& reg = registry();
  std::lock_guard lock(reg.mutex);
  return reg.bundleList;
}

// Looks at the settings' keys only: an uninstalled bundle that was never turned off still counts
// as enabled.
bool isEnabled(const std::string& key) {
  RegistryState& reg = registry();
  std::lock_guard lock(reg.mutex);
  return !reg.disabledKeys.contains(key);
}

// The bundle stays loaded and listed; from now on its effects and modifiers report as disabled
// through offKey.
void markUninstalled(const std::string& key) {
  RegistryState& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.uninstalledKeys.insert(key);
}

bool isUninstalled(const std::string& key) {
  RegistryState& reg = registry();
  std::lock_guard lock(reg.mutex);
  return reg.uninstalledKeys.contains(key);
}

bool isPluginId(const std::string& id) {
  return id.size() >= 4 && id.starts_with(kPrefix);
}

// Ids without the prefix return before the lock is taken. An id with no registered entry is not
// disabled but unknown, so it gives false too.
bool isEffectDisabled(const std::string& effectId) {
  if (!isPluginId(effectId)) return false;
  RegistryState& reg = registry();
  std::lock_guard lock(reg.mutex);
  const auto found = reg.effectEntries.find(effectId);
  return found != reg.effectEntries.end() && offKey(reg, found->second->bundle->info.key);
}

bool isModifierDisabled(const std::string& modifierType) {
  if (!isPluginId(modifierType)) return false;
  RegistryState& reg = registry();
  std::lock_guard lock(reg.mutex);
  const auto found = reg.modifierEntries.find(modifierType);
  return found != reg.modifierEntries.end() && offKey(reg, found->second->bundle->info.key);
}

} // namespace tarn::qlx
