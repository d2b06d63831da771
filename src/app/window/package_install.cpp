#include "app/window/package_install.h"

#include "platform/folders.h"

#include <filesystem>

namespace tarn::app {
namespace {

namespace fs = std::filesystem;

std::string packageFileName(const std::string& path) {
  return fs::u8path(path).filename().string();
}

} // namespace

AbsentPackageServices::AbsentPackageServices()
    : extensionsFolder_(platform::appDataDir() + "Extensions/"),
      pluginsFolder_(platform::appDataDir() + "Plug-ins") {}

bool AbsentPackageServices::readExtensionPackage(const std::string& path, ExtensionManifest&,
                                                 std::string& error) const {
  error = packageFileName(path) + " can't be read: extensions are not available in this version";
  return false;
}

std::vector<ExtensionManifest>
AbsentPackageServices::scanExtensions(bool, std::vector<std::string>&) const {
  return {};
}

PluginPackageInfo AbsentPackageServices::inspectPackage(const std::string&, bool) const {
  PluginPackageInfo info;
  info.error = "can't be read: native plug-ins are not available in this version";
  return info;
}

PluginPackageInfo AbsentPackageServices::inspectInstalled(const std::string&,
                                                          const std::string&) const {
  PluginPackageInfo info;
  info.error = "not installed";
  return info;
}

std::string AbsentPackageServices::installPlugin(const std::string&, const std::string&,
                                                 bool) const {
  return "Native plug-ins are not available in this version";
}

ExtensionPanel AbsentPackageServices::makePanel(AppState&, const ExtensionManifest&) const {
  return {};
}

bool isPluginPackage(const std::string& path) {
  return path.size() >= 5 && path.ends_with(".qlx");
}

} // namespace tarn::app
