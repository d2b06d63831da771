#pragma once
// What the Effect Controls panel says about effects that come from plug-ins:
// the note under an effect the catalogue does not know, and the hosts' last
// message. The hosts answer through PluginHosts; until the program installs
// them it reports nothing.
#include "core/base/time.h"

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

// The answers of the two plug-in hosts.
class PluginHosts {
public:
  virtual ~PluginHosts() = default;
  virtual PluginMessage ofxEffectMessage(core::ObjectId effect) const = 0;
  virtual std::vector<OfxPluginEntry> ofxInstalledPlugins() const = 0;
  virtual bool ofxIsEnabled(std::string_view pluginId) const = 0;
  virtual PluginMessage qlxEffectMessage(core::ObjectId effect) const = 0;
  virtual std::vector<NativeBundleEntry> qlxLoadedBundles() const = 0;
  // Whether a host has turned off the plug-in an effect id belongs to.
  virtual bool ofxIsEffectDisabled(std::string_view effectId) const = 0;
  virtual bool qlxIsEffectDisabled(std::string_view effectId) const = 0;
};

// The hosts while none is built in: no message, no plug-in, nothing turned
// off. A host overrides what it answers.
class NoPluginHosts : public PluginHosts {
public:
  PluginMessage ofxEffectMessage(core::ObjectId) const override { return {}; }
  std::vector<OfxPluginEntry> ofxInstalledPlugins() const override { return {}; }
  bool ofxIsEnabled(std::string_view) const override { return false; }
  PluginMessage qlxEffectMessage(core::ObjectId) const override { return {}; }
  std::vector<NativeBundleEntry> qlxLoadedBundles() const override { return {}; }
  bool ofxIsEffectDisabled(std::string_view) const override { return false; }
  bool qlxIsEffectDisabled(std::string_view) const override { return false; }
};

// The hosts the panels ask: the do-nothing hosts until the program installs
// its own. Installing null puts the do-nothing hosts back; the installed
// object outlives its installation.
const PluginHosts& pluginHosts();
void setPluginHosts(const PluginHosts* hosts);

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
