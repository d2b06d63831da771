#pragma once
// What the Effect Controls panel says about effects that come from plug-ins:
// the note under an effect the catalogue does not know, and the hosts' last
// message. The hosts answer through PluginHosts; until they are built into
// the program it reports nothing.
#include "core/base/time.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::app {

struct PluginMessage {
  std::string kind; // "Error", "Fatal", "Warning", … or empty
  std::string text;
};

struct OfxPluginEntry {
  std::string id;
  std::string error; // why it cannot be used; empty when it loaded
};

struct NativeBundleEntry {
  std::string id;
  std::string error; // why its effects cannot be used; empty when turned off
};

// The answers of the two plug-in hosts; every member may be empty.
struct PluginHosts {
  std::function<PluginMessage(core::ObjectId effect)> ofxEffectMessage;
  std::function<std::vector<OfxPluginEntry>()> ofxInstalledPlugins;
  std::function<bool(std::string_view pluginId)> ofxIsEnabled;
  std::function<PluginMessage(core::ObjectId effect)> qlxEffectMessage;
  std::function<std::vector<NativeBundleEntry>()> qlxLoadedBundles;
  // Whether a host has turned off the plug-in an effect id belongs to.
  std::function<bool(std::string_view effectId)> ofxIsEffectDisabled;
  std::function<bool(std::string_view effectId)> qlxIsEffectDisabled;
};

// The hosts the panel asks: none until the plug-in hosts install themselves.
PluginHosts& pluginHosts();

// Whether the effect id names an effect of a native plug-in bundle.
bool isNativePluginEffectId(std::string_view effectId);

// True when either host reports the effect's plug-in turned off; false
// while no host answers.
bool isEffectDisabled(const PluginHosts& hosts, std::string_view effectId);

// The note under an effect the catalogue does not know.
std::string missingEffectNote(const PluginHosts& hosts, std::string_view effectId);

// The hosts' last message for an effect instance, "Kind: text" (just the
// text without a kind); empty without one. `error` is set for Error and Fatal.
std::string pluginMessageLine(const PluginHosts& hosts, core::ObjectId effect, bool* error);

} // namespace tarn::app
