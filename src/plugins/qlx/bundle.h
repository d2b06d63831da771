#pragma once
// The records of the native plug-in host: libraries to load, the bundles
// they became and the effects and modifiers they registered. Entries and
// bundles that made it into the registry stay valid until exit.
#include "plugins/qlx/tarn_plugin.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace tarn::qlx {

using PluginDescriptor = TarnPluginDescriptor;
using Registration = TarnRegistration;
using HostApi = TarnHostApi;
using EffectDesc = TarnEffectDesc;
using ModifierDesc = TarnModifierDesc;
using ParamDesc = TarnParamDesc;
using EffectContext = TarnEffectContext;
using GpuRenderArgs = TarnGpuRenderArgs;
using CpuRenderArgs = TarnCpuRenderArgs;
using CpuImage = TarnCpuImage;
using ModifyArgs = TarnModifyArgs;
using ModifyKey = TarnModifyKey;

// One library found on disk, to be loaded.
struct Candidate {
  std::string library;
  std::string packageId; // the file stem for a library in development
  std::string name;
  std::string version;
  std::string signer;
  bool inDevelopment = false;
};

// What is known of one bundle, for the dialogs and the log.
struct BundleInfo {
  std::string library;
  std::string id;
  std::string name;
  std::string vendor;
  std::string version;
  std::string key; // turned on and off and uninstalled by this
  std::string signer;
  bool inDevelopment = false;
  bool loaded = false;
  bool removable = false;
  std::vector<std::string> effects;
  std::vector<std::string> modifiers;
  std::string error;
};

struct Bundle;

// One registered effect (kind 0) or modifier (kind 1). The descriptor copies
// point at the entry's own copies of the plug-in's texts and menus, taken
// while describe() ran, so nothing later reads the plug-in's memory for them.
struct Entry {
  std::uint8_t kind = 0;
  std::string id; // "qlx." + plug-in id + "." + entry id
  EffectDesc effect{};
  ModifierDesc modifier{};
  std::vector<ParamDesc> params;
  Bundle* bundle = nullptr;
  // modify() timings, counted on any thread that evaluates.
  mutable std::atomic<std::uint64_t> calls{0};
  mutable std::atomic<std::uint64_t> totalNs{0};
  mutable std::atomic<std::uint64_t> maxNs{0};
  // Stable storage for the copied texts and menu item arrays.
  std::deque<std::string> texts;
  std::deque<std::vector<const char*>> menus;

  // The modifier's name for a modifier, the effect's for an effect.
  std::string displayName() const;
  // A copy of `text` that lives as long as the entry; null stays null.
  const char* keep(const char* text);
};

// One loaded library.
struct Bundle {
  BundleInfo info;
  std::atomic<bool> crashed{false};
  void* module = nullptr;
  const PluginDescriptor* descriptor = nullptr;
  std::vector<std::unique_ptr<Entry>> entries;

  // Turns the bundle off for the rest of the run and reports the first crash
  // of any of its code; later crashes say nothing more.
  void reportCrash(const char* place, unsigned long code, std::int64_t instanceId,
                   const std::string& entryName);
};

} // namespace tarn::qlx
