#pragma once
// The native plug-in host's place in the program: its start, the answers
// it gives the panels and the window's plug-in packages.
#include "app/window/package_install.h"

#include <string>

namespace tarn::app {

// Loads the native plug-ins of the run (nothing under TARN_NO_QLX) and, when
// it ran, lets the panels and menus ask the host.
bool startNativePlugins(const std::string& dataDir, const std::string& productDir);

// The window's reading, checking and installing of ".qlx" packages, into the
// data folder's "Plug-ins/"; extensions stay absent.
class NativePackages : public AbsentPackageServices {
public:
  explicit NativePackages(const std::string& dataDir) : pluginsFolder_(dataDir + "Plug-ins/") {}
  PluginPackageInfo inspectPackage(const std::string& path, bool developerMode) const override;
  PluginPackageInfo inspectInstalled(const std::string& folder,
                                     const std::string& id) const override;
  std::string installPlugin(const std::string& path, const std::string& folder,
                            bool developerMode) const override;
  std::string pluginsFolder() const override { return pluginsFolder_; }

private:
  std::string pluginsFolder_;
};

} // namespace tarn::app
