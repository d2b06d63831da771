/*
 * Starts the native plug-ins and turns what their host reports into the types the panels and the
 * window use. startNativePlugins brings the host up first and publishes a NativeHost and the
 * modifier check after that, so a failed start leaves the do-nothing answers in place.
 * NativePackages works apart from this and passes each package request on with its arguments
 * unchanged.
 */
#include "app/shell/native_plugins.h"

#include "app/shell/program_plugin_hosts.h"
#include "core/model/modifier_table.h"
#include "platform/log.h"
#include "plugins/qlx/messages.h"
#include "plugins/qlx/packages.h"
#include "plugins/qlx/registry.h"
#include "plugins/qlx/startup.h"

#include <chrono>

namespace tarn::app {

namespace {

class NativeHost final : public NoPluginHosts {
public:
  PluginMessage qlxEffectMessage(core::ObjectId effect) const override {
    const qlx::HostMessage issue = qlx::issueFor(effect);
    return PluginMessage{issue.kind, issue.text};
  }
  std::vector<NativeBundleEntry> qlxLoadedBundles() const override {
    std::vector<NativeBundleEntry> out;
    for (const qlx::BundleInfo& info : qlx::installedBundles())
      if (!info.loaded) out.push_back({info.id, info.error});
    return out;
  }
  bool qlxIsEffectDisabled(std::string_view effectId) const override {
    return qlx::isEffectDisabled(std::string(effectId));
  }
};

// The braces fill the result by position, so the order here has to follow the fields of
// PluginPackageInfo.
PluginPackageInfo windowInfo(const qlx::PackageInfo& info) {
  return {info.id, info.name, info.version, info.signerName, info.signerKey, info.error};
}

} // namespace

PluginPackageInfo NativePackages::inspectPackage(const std::string& path,
                                                 bool developerMode) const {
  return windowInfo(qlx::checkPackage(path, developerMode));
}

PluginPackageInfo NativePackages::inspectInstalled(const std::string& folder,
                                                   const std::string& id) const {
  return windowInfo(qlx::installedPackage(folder, id));
}

std::string NativePackages::installPlugin(const std::string& path, const std::string& folder,
                                          bool developerMode) const {
  return qlx::installPackage(path, folder, developerMode);
}

bool startNativePlugins(const std::string& dataDir, const std::string& productDir) {
  qlx::StartUp start;
  start.dataDir = dataDir;
  start.productDir = productDir;
  // Seconds on a clock that never runs backwards; its zero point is arbitrary, so only differences
  // between two readings mean anything.
  start.now = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  start.log = [](std::string_view line) { platform::log(line); };
  if (!qlx::startUp(start)) return false;

  // The program's hosts keep a bare pointer, so the object is static and stays valid after this
  // function returns.
  static const NativeHost host;
  programPluginHosts().native = &host;
  core::setModifierOffCheck(
      [](std::string_view type) { return qlx::isModifierDisabled(std::string(type)); });
  return true;
}

} // namespace tarn::app
