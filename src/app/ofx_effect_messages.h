#pragma once
// The OpenFX host's answer to the Effect Controls panel: an effect's
// current persistent plug-in message.

namespace tarn::app {

// Fills `pluginHosts().ofxEffectMessage`; once, at start-up.
void installOfxEffectMessages();

} // namespace tarn::app
