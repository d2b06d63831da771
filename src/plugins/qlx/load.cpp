// Opening one library and the handshake with it: the export, the
// descriptor's checks, describe() and the registration callbacks.
#include "plugins/qlx/load.h"
#include "core/scene/scene_effect.h"
#include "plugins/qlx/entries.h"
#include "plugins/qlx/guard.h"
#include "plugins/qlx/host_api.h"
#include "plugins/qlx/registry_state.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarn::qlx {

namespace {

// Bounds how many item pointers are read from a plug-in's menu.
constexpr std::int32_t kMostMenuItems = 4096;
// The capacity told to framesNeeded, and the limit its returned count is held to.
constexpr std::int32_t kMostOffsets = 64;

// A zeroed record of our size holding the first min(its size, ours) bytes;
// false for null or a size below 8.
template <class Record> bool copyRecord(const Record* from, Record& to) {
  if (!from) return false;
  std::uint32_t size = 0;
  // The size is read alone first, so nothing past the end of the plug-in's record is touched. If
  // ours has 56 bytes, a 40-byte record leaves the last 16 zero, and a 72-byte one is cut to 56.
  std::memcpy(&size, from, sizeof size);
  if (size < 8) return false;
  to = Record{};
  std::memcpy(&to, from, std::min<std::size_t>(size, sizeof(Record)));
  to.size = sizeof(Record);
  return true;
}

std::string textOf(const char* text) {
  return text ? std::string(text) : std::string();
}

// Code 11 in describe() reads "crashed in describe() (code 0x0000000B)".
std::string crashText(const char* place, unsigned long code) {
  char text[96];
  std::snprintf(text, sizeof text, "crashed in %s (code 0x%08lX)", place, code);
  return text;
}

// The callbacks run inside describe(), on the plug-in's stack: they copy
// what they keep there, under its guard, and never throw back into it.
TarnEntry registerEffect(void* context, const TarnEffectDesc* desc) noexcept {
  auto* registering = static_cast<RegistrationContext*>(context);
  EffectDesc copy;
  if (!registering || !copyRecord(desc, copy)) return nullptr;
  try {
    const bool gpu = (copy.flags & TARN_EFFECT_GPU) != 0;
    const bool cpu = (copy.flags & TARN_EFFECT_CPU) != 0;
    const bool renders = gpu ? copy.gpuRender != nullptr : copy.cpuRender != nullptr;
    // Equal flags mean that both or neither were set, and exactly one is required. The render
    // function tested is the one belonging to the chosen flag.
    if (gpu == cpu || !renders || !copy.name || !*copy.name) {
      registering->problems.push_back(
          "effect \"" + textOf(copy.id) +
          "\": needs a name and one of TARN_EFFECT_GPU / _CPU with its render function");
      return nullptr;
    }
    Entry* entry = addEntry(registering, copy.id, 0);
    if (!entry) return nullptr;
    // The text pointers are swapped for those keep returns before the record is stored; a text
    // field added to the record needs the same step.
    copy.id = entry->keep(copy.id);
    copy.name = entry->keep(copy.name);
    copy.category = entry->keep(copy.category);
    copy.help = entry->keep(copy.help);
    entry->effect = copy;
    return entry;
  } catch (...) {
    return nullptr;
  }
}

TarnEntry registerModifier(void* context, const TarnModifierDesc* desc) noexcept {
  auto* registering = static_cast<RegistrationContext*>(context);
  ModifierDesc copy;
  if (!registering || !copyRecord(desc, copy)) return nullptr;
  try {
    // At least one of the two low bits of `fits` must be set: 4 alone is refused, 5 passes.
    if (!copy.modify || !copy.name || !*copy.name || (copy.fits & 3u) == 0) {
      registering->problems.push_back("modifier \"" + textOf(copy.id) +
                                      "\": needs a name, modify() and what it fits");
      return nullptr;
    }
    Entry* entry = addEntry(registering, copy.id, 1);
    if (!entry) return nullptr;
    copy.id = entry->keep(copy.id);
    copy.name = entry->keep(copy.name);
    copy.help = entry->keep(copy.help);
    entry->modifier = copy;
    return entry;
  } catch (...) {
    return nullptr;
  }
}

// Kinds 1 to 5 suit both sorts of entry, 6 to 9 only effects, and 10 only modifiers.
bool kindFits(const Entry& entry, std::uint32_t kind) {
  if (kind < 1 || kind > 10) return false;
  return entry.kind == 0 ? kind <= 9 : (kind <= 5 || kind == 10);
}

void registerParam(TarnEntry handle, const TarnParamDesc* desc) noexcept {
  auto* entry = static_cast<Entry*>(handle);
  ParamDesc copy;
  // A refused entry gave the plug-in a null handle, so its parameters are dropped here. Refusals
  // in this function leave no problem text, as only the entry is passed in, not the registration
  // context.
  if (!entry || !copyRecord(desc, copy) || !kindFits(*entry, copy.kind)) return;
  // A menu of no items, or of more than any menu shows, is refused.
  if (copy.kind == TARN_PARAM_MENU &&
      (!copy.items || copy.itemCount <= 0 || copy.itemCount > kMostMenuItems))
    return;
  // On a repeated id the first parameter stands.
  if (!isValidId(copy.id, false) || findParam(*entry, copy.id) || !copy.name) return;
  try {
    copy.id = entry->keep(copy.id);
    copy.name = entry->keep(copy.name);
    copy.unit = entry->keep(copy.unit);
    copy.group = entry->keep(copy.group);
    copy.visibleIf = entry->keep(copy.visibleIf);
    if (copy.kind == TARN_PARAM_MENU) {
      std::vector<const char*> items;
      items.reserve(static_cast<std::size_t>(copy.itemCount));
      for (std::int32_t i = 0; i < copy.itemCount; ++i)
        items.push_back(entry->keep(copy.items[i] ? copy.items[i] : ""));
      entry->menus.push_back(std::move(items));
      // The record points into the array that entry->menus now holds, so that list must not be
      // altered while the parameter is in use.
      copy.items = entry->menus.back().data();
    } else {
      copy.items = nullptr;
    }
    entry->params.push_back(copy);
  } catch (...) {
  }
}

} // namespace

const Registration* registration() {
  static const Registration record = {
      sizeof(Registration), 0, hostApi(), registerEffect, registerModifier, registerParam};
  return &record;
}

void* loadLibrary(const std::string& path, std::string* error) {
  // Its own dependencies come through the library's run path ($ORIGIN).
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module && error) {
    // dlerror clears the message as it returns it, so it is called once and the result kept.
    const char* why = dlerror();
    *error = "can't be loaded (" + std::string(why ? why : "unknown reason") + ")";
  }
  return module;
}

// Returns a bundle even on failure, with the reason in info.error, so the caller can still list
// the library. Each stage runs only if the one before it succeeded: open, find the export, read
// the descriptor, describe().
std::unique_ptr<Bundle> loadOne(const std::string& path) {
  auto bundle = std::make_unique<Bundle>();
  BundleInfo& info = bundle->info;
  info.library = path;
  std::string error;
  bundle->module = loadLibrary(path, &error);
  if (!bundle->module) {
    info.error = error;
    return bundle;
  }
  using Export = const PluginDescriptor* (*)();
  auto entry = reinterpret_cast<Export>(dlsym(bundle->module, "tarn_plugin_v1"));
  // The descriptor and its texts are read under the guard too: a bad pointer
  // from the plug-in is its failure, not the program's.
  struct Read {
    // Filled step by step inside the guard; the checks below tell from it how far the reading got
    // and choose the error text.
    const PluginDescriptor* descriptor = nullptr;
    bool usable = false;
    std::uint32_t apiVersion = 0;
    bool validId = false;
    std::string id, name, vendor, version;
  } read;
  if (entry) {
    const unsigned long code = guarded([&read, entry] {
      read.descriptor = entry();
      const PluginDescriptor* d = read.descriptor;
      // The size is tested before `describe`, so a record that is too short is refused without
      // reading that field.
      if (!d || d->size < 48 || !d->describe) return;
      read.usable = true;
      // Stored before the comparison because the error text quotes it. The other fields are read
      // only when the version matches.
      read.apiVersion = d->apiVersion;
      if (d->apiVersion != TARN_PLUGIN_API_VERSION) return;
      read.validId = isValidId(d->id, true);
      if (!read.validId) return;
      read.id = d->id;
      read.name = d->name ? std::string(d->name) : read.id;
      read.vendor = textOf(d->vendor);
      read.version = textOf(d->version);
    });
    if (code != 0) {
      info.error = crashText("tarn_plugin_v1", code);
      return bundle;
    }
  }
  if (!read.usable) {
    info.error = "not a Tarn plug-in (no tarn_plugin_v1)";
    return bundle;
  }
  if (read.apiVersion != TARN_PLUGIN_API_VERSION) {
    info.error = "made for a newer Tarn Orrery (API " + std::to_string(read.apiVersion) + ")";
    return bundle;
  }
  if (!read.validId) {
    info.error = "its id isn't valid (reverse domain: com.vendor.name)";
    return bundle;
  }
  bundle->descriptor = read.descriptor;
  // Must be set before describe() runs, since addEntry builds the entry ids from it.
  info.id = read.id;
  info.name = read.name;
  info.vendor = read.vendor;
  info.version = read.version;

  RegistrationContext context{bundle.get(), {}};
  std::int32_t result = 0;
  const auto describe = read.descriptor->describe;
  unsigned long code = 0;
  {
    // Declared outside the guarded call, so the previous bundle is restored in the host's own
    // frame even when describe() fails. Meanwhile, parallel loops it posts are charged to this
    // bundle.
    BundleCall call(bundle.get());
    code = guarded([&result, &context, describe] { result = describe(registration(), &context); });
  }
  if (code != 0) {
    info.error = crashText("describe()", code);
    // Entries added before the failure go too: a bundle whose describe() didn't finish offers
    // nothing.
    bundle->entries.clear();
    return bundle;
  }
  if (result != 0) {
    info.error = "describe() failed";
    bundle->entries.clear();
    return bundle;
  }
  // Refused entries matter here only if none was accepted; then the first refusal becomes the
  // error.
  if (bundle->entries.empty())
    info.error = context.problems.empty() ? "registers nothing" : context.problems.front();
  return bundle;
}

// Asks the plug-in which frame offsets the effect needs. The answer is empty when no entry
// matches, it has no framesNeeded, its bundle is already off, or the call fails, which also
// reports the crash.
std::vector<double> neededFrames(const core::SceneEffect& effect) {
  Entry* entry = findEffectEntry(effect.match);
  if (!entry || !entry->effect.framesNeeded || entry->bundle->crashed.load()) return {};
  const std::vector<ScopeParam> params = scopeParams(effect.params);
  // The matrix stays the identity and display stays 0, so in this call points arrive unmapped and
  // colours linear.
  ParamScope scope;
  scope.entry = entry;
  scope.params = params.data();
  scope.paramCount = params.size();
  scope.instanceId = effect.id;
  double offsets[kMostOffsets] = {};
  std::int32_t count = 0;
  const auto framesNeeded = entry->effect.framesNeeded;
  const double time = effect.layerTime, rate = effect.frameRate;
  unsigned long code = 0;
  {
    BundleCall call(entry->bundle);
    code = guarded(
        [&] { count = framesNeeded(hostApi(), &scope, time, rate, offsets, kMostOffsets); });
  }
  if (code != 0) {
    entry->bundle->reportCrash("framesNeeded", code, effect.id, entry->displayName());
    return {};
  }
  // The count comes from the plug-in: 100 is cut to 64, and -1 becomes an empty list, which keeps
  // the range inside the array.
  count = std::clamp(count, 0, kMostOffsets);
  return {offsets, offsets + count};
}

} // namespace tarn::qlx
