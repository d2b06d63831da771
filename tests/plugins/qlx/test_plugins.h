#pragma once
// The tests' plug-in libraries and the good one loaded once per process
// (the registry keeps every bundle of a run, as the program does).
#include "effects/catalog/catalogue.h"
#include "plugins/qlx/registry.h"

#include <string>

namespace tarn::qlx::testing {

const char* pluginFolder();

inline std::string pluginPath(const std::string& variant) {
  return pluginFolder() + variant + ".so";
}

// The good library, loaded without a candidate on first use.
inline const BundleInfo& goodBundle() {
  static const BundleInfo info = [] {
    effects::installCatalogue();
    return installWith({pluginPath("good")}, {}).at(0);
  }();
  return info;
}

} // namespace tarn::qlx::testing
