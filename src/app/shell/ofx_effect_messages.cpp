#include "app/shell/ofx_effect_messages.h"

#include "app/panels/plugin_notes.h"
#include "plugins/ofx/messages.h"
#include "plugins/ofx/registry.h"

namespace tarn::app {

void installOfxEffectMessages() {
  PluginHosts& hosts = pluginHosts();
  hosts.ofxEffectMessage = [](core::ObjectId effect) {
    const ofx::HostMessage m = ofx::persistentMessage(effect);
    return PluginMessage{m.kind, m.text};
  };
  hosts.ofxInstalledPlugins = [] {
    std::vector<OfxPluginEntry> entries;
    for (const ofx::PluginInfo& p : ofx::installedPlugins())
      entries.push_back({p.id, p.error});
    return entries;
  };
  hosts.ofxIsEnabled = [](std::string_view pluginId) {
    return ofx::isEnabled(std::string(pluginId));
  };
  hosts.ofxIsEffectDisabled = [](std::string_view effectId) {
    return ofx::isEffectDisabled(std::string(effectId));
  };
}

} // namespace tarn::app
