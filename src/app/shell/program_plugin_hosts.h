#pragma once
// The plug-in hosts the program's panels ask: each half answers once its
// host is in (the OpenFX host at start-up, the native host once it started),
// and the do-nothing answers stand until then.
#include "app/panels/plugin_notes.h"

namespace tarn::app {

class ProgramPluginHosts final : public PluginHosts {
public:
  // The OpenFX answers come from `ofx`, the native ones from `native`.
  const PluginHosts* ofx = &none_;
  const PluginHosts* native = &none_;

  PluginMessage ofxEffectMessage(core::ObjectId effect) const override {
    return ofx->ofxEffectMessage(effect);
  }
  std::vector<OfxPluginEntry> ofxInstalledPlugins() const override {
    return ofx->ofxInstalledPlugins();
  }
  bool ofxIsEnabled(std::string_view pluginId) const override {
    return ofx->ofxIsEnabled(pluginId);
  }
  bool ofxIsEffectDisabled(std::string_view effectId) const override {
    return ofx->ofxIsEffectDisabled(effectId);
  }
  PluginMessage qlxEffectMessage(core::ObjectId effect) const override {
    return native->qlxEffectMessage(effect);
  }
  std::vector<NativeBundleEntry> qlxLoadedBundles() const override {
    return native->qlxLoadedBundles();
  }
  bool qlxIsEffectDisabled(std::string_view effectId) const override {
    return native->qlxIsEffectDisabled(effectId);
  }

private:
  NoPluginHosts none_;
};

// The one object of the run, installed as the panels' plug-in hosts when
// first asked for.
ProgramPluginHosts& programPluginHosts();

} // namespace tarn::app
