#include "plugins/qlx/startup.h"

#include "plugins/qlx/registry.h"
#include "plugins/qlx/settings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tarn::qlx {

bool developerModeIn(const std::string& layoutText) {
  return layoutText.find("\"extensionDeveloperMode\":true") != std::string::npos;
}

bool startUp(const StartUp& start) {
  if (std::getenv("TARN_NO_QLX")) return false;
  const double began = start.now();
  const bool developerMode = developerModeIn(fileBytes(start.dataDir + "layout.json"));
  loadSettings(start.dataDir + "qlx_settings.json");
  // Installed packages come with the package code; libraries in development
  // load from where they are built until it copies them aside.
  std::vector<Candidate> candidates;
  if (developerMode) {
    for (const std::string& library : listLibraries({start.productDir + "Plug-ins"})) {
      const std::string stem = std::filesystem::path(library).stem().string();
      candidates.push_back({library, stem, stem, {}, {}, true});
    }
  }
  int bundles = 0, effects = 0;
  for (const BundleInfo& info : loadCandidates(candidates)) {
    if (!info.error.empty()) {
      start.log("plug-in " + info.library + " not usable: " + info.error);
      continue;
    }
    ++bundles;
    effects += static_cast<int>(info.effects.size());
  }
  char line[128];
  std::snprintf(line, sizeof line, "Plug-ins: %d bundles, %d effects, %.0f ms", bundles, effects,
                (start.now() - began) * 1000.0);
  start.log(line);
  return true;
}

} // namespace tarn::qlx
