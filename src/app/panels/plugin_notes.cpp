/*
 * Holds the one set of plug-in hosts that the panels query and turns their answers into short
 * notes and message lines. The text functions take the hosts as an argument, so they don't depend
 * on which set is installed.
 */
#include "app/panels/plugin_notes.h"

namespace tarn::app {

namespace {

const NoPluginHosts kNoHosts;
const PluginHosts* installed = &kNoHosts;

} // namespace

const PluginHosts& pluginHosts() {
  return *installed;
}

void setPluginHosts(const PluginHosts* hosts) {
  // Only the pointer is stored, without ownership. Null selects kNoHosts, so pluginHosts can
  // always dereference it.
  installed = hosts ? hosts : &kNoHosts;
}

bool isNativePluginEffectId(std::string_view effectId) {
  return effectId.starts_with("qlx.");
}

bool isEffectDisabled(const PluginHosts& hosts, std::string_view effectId) {
  return hosts.ofxIsEffectDisabled(effectId) || hosts.qlxIsEffectDisabled(effectId);
}

std::string missingEffectNote(const PluginHosts& hosts, std::string_view effectId) {
  std::string note = "Not installed. Its settings are kept.";
  if (effectId.starts_with("ofx.")) {
    // Cuts the four characters of "ofx.", since the host lists its plug-ins by bare id.
    const std::string_view plugin = effectId.substr(4);
    for (const OfxPluginEntry& entry : hosts.ofxInstalledPlugins()) {
      if (entry.id != plugin) continue;
      const bool on = hosts.ofxIsEnabled(plugin);
      note = on ? "Can't be used: " + entry.error
                : "Turned off in Developer > OFX Plug-ins. Its settings are kept.";
    }
    return note;
  }
  if (isNativePluginEffectId(effectId)) {
    for (const NativeBundleEntry& bundle : hosts.qlxLoadedBundles()) {
      if (bundle.id.empty()) continue;
      // The closing dot keeps bundle "blur" from claiming an effect of "blurry".
      if (!effectId.starts_with("qlx." + bundle.id + ".")) continue;
      note = bundle.error.empty() ? "Turned off in Developer > Plug-ins. Its settings are kept."
                                  : "Can't be used: " + bundle.error;
    }
  }
  return note;
}

std::string pluginMessageLine(const PluginHosts& hosts, core::ObjectId effect, bool* error) {
  PluginMessage message = hosts.ofxEffectMessage(effect);
  // The second host is asked only when the first has no text.
  if (message.text.empty()) message = hosts.qlxEffectMessage(effect);
  if (error) *error = message.kind == "Error" || message.kind == "Fatal";
  if (message.text.empty()) return {};
  return message.kind.empty() ? message.text : message.kind + ": " + message.text;
}

} // namespace tarn::app
