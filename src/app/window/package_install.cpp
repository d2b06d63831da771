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

PackageServices absentPackageServices() {
  PackageServices s;
  s.readExtensionPackage = [](const std::string& path, ExtensionManifest&, std::string& error) {
    error = packageFileName(path) + " can't be read: extensions are not available in this version";
    return false;
  };
  s.scanExtensions = [](bool, std::vector<std::string>&) {
    return std::vector<ExtensionManifest>{};
  };
  s.inspectPackage = [](const std::string&, bool) {
    PluginPackageInfo info;
    info.error = "can't be read: native plug-ins are not available in this version";
    return info;
  };
  s.inspectInstalled = [](const std::string&, const std::string&) {
    PluginPackageInfo info;
    info.error = "not installed";
    return info;
  };
  s.installPlugin = [](const std::string&, const std::string&, bool) {
    return std::string("Native plug-ins are not available in this version");
  };
  s.makePanel = [](AppState&, const ExtensionManifest&) { return ExtensionPanel{}; };
  s.extensionsFolder = platform::appDataDir() + "Extensions/";
  s.pluginsFolder = platform::appDataDir() + "Plug-ins";
  return s;
}

bool isPluginPackage(const std::string& path) {
  return path.size() >= 5 && path.ends_with(".qlx");
}

} // namespace tarn::app
