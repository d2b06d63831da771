#include "app/shell/native_plugins.h"

#include "app/panels/plugin_notes.h"
#include "app/window/package_install.h"
#include "core/model/modifier_table.h"
#include "platform/log.h"
#include "plugins/qlx/messages.h"
#include "plugins/qlx/packages.h"
#include "plugins/qlx/registry.h"
#include "plugins/qlx/startup.h"

#include <chrono>

namespace tarn::app {

namespace {

PluginPackageInfo windowInfo(const qlx::PackageInfo& info) {
  return {info.id, info.name, info.version, info.signerName, info.signerKey, info.error};
}

} // namespace

void addNativePackages(PackageServices& services, const std::string& dataDir) {
  services.inspectPackage = [](const std::string& path, bool developerMode) {
    return windowInfo(qlx::checkPackage(path, developerMode));
  };
  services.inspectInstalled = [](const std::string& folder, const std::string& id) {
    return windowInfo(qlx::installedPackage(folder, id));
  };
  services.installPlugin = qlx::installPackage;
  services.pluginsFolder = dataDir + "Plug-ins/";
}

bool startNativePlugins(const std::string& dataDir, const std::string& productDir) {
  qlx::StartUp start;
  start.dataDir = dataDir;
  start.productDir = productDir;
  start.now = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  start.log = [](std::string_view line) { platform::log(line); };
  if (!qlx::startUp(start)) return false;

  PluginHosts& hosts = pluginHosts();
  hosts.qlxEffectMessage = [](core::ObjectId effect) {
    const qlx::HostMessage issue = qlx::issueFor(effect);
    return PluginMessage{issue.kind, issue.text};
  };
  hosts.qlxLoadedBundles = [] {
    std::vector<NativeBundleEntry> out;
    for (const qlx::BundleInfo& info : qlx::installedBundles())
      if (!info.loaded) out.push_back({info.id, info.error});
    return out;
  };
  hosts.qlxIsEffectDisabled = [](std::string_view effectId) {
    return qlx::isEffectDisabled(std::string(effectId));
  };
  core::setModifierOffCheck(
      [](std::string_view type) { return qlx::isModifierDisabled(std::string(type)); });
  return true;
}

} // namespace tarn::app
