/*
 * Connects the panels to the OpenFX host through a callback that looks up an effect's message at
 * each call.
 */
#include "app/ofx_effect_messages.h"

#include "app/panels/plugin_notes.h"
#include "plugins/ofx/messages.h"

namespace tarn::app {

void installOfxEffectMessages() {
  pluginHosts().ofxEffectMessage = [](core::ObjectId effect) {
    const ofx::HostMessage m = ofx::persistentMessage(effect);
    return PluginMessage{m.kind, m.text};
  };
}

} // namespace tarn::app
