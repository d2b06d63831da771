/*
 * Answers the panels' OpenFX questions by asking the OpenFX registry and message store anew on
 * each call, so nothing here can go stale. OfxHost holds no state, and its answers are reached
 * once installOfxEffectMessages has pointed the program's hosts at it.
 */
#include "app/shell/ofx_effect_messages.h"

#include "app/shell/program_plugin_hosts.h"
#include "plugins/ofx/messages.h"
#include "plugins/ofx/registry.h"

namespace tarn::app {

namespace {

class OfxHost final : public NoPluginHosts {
public:
  PluginMessage ofxEffectMessage(core::ObjectId effect) const override {
    const ofx::HostMessage m = ofx::persistentMessage(effect);
    return PluginMessage{m.kind, m.text};
  }
  std::vector<OfxPluginEntry> ofxInstalledPlugins() const override {
    std::vector<OfxPluginEntry> entries;
    for (const ofx::PluginInfo& p : ofx::installedPlugins())
      entries.push_back({p.id, p.error});
    return entries;
  }
  bool ofxIsEnabled(std::string_view pluginId) const override {
    return ofx::isEnabled(std::string(pluginId));
  }
  bool ofxIsEffectDisabled(std::string_view effectId) const override {
    return ofx::isEffectDisabled(std::string(effectId));
  }
};

} // namespace

void installOfxEffectMessages() {
  // Static because the program's hosts store its address beyond this call.
  static const OfxHost host;
  programPluginHosts().ofx = &host;
}

} // namespace tarn::app
