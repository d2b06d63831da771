#include "plugins/qlx/startup.h"

#include "core/base/own_files.h"

#include "plugins/qlx/packages.h"
#include "plugins/qlx/registry.h"
#include "plugins/qlx/settings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tarn::qlx {

namespace {

// As the main window bounds the settings file it reads.
constexpr std::size_t kMaxLayoutBytes = 1u << 20;

} // namespace

bool developerModeIn(const std::string& layoutText) {
  return layoutText.find("\"extensionDeveloperMode\":true") != std::string::npos;
}

bool startUp(const StartUp& start) {
  if (std::getenv("TARN_NO_QLX")) return false;
  const double began = start.now();
  // A settings file that is not one of ours (too large, a pipe) says nothing.
  const bool developerMode =
      developerModeIn(core::readOwnFile(start.dataDir + "layout.json", kMaxLayoutBytes).text);
  loadSettings(start.dataDir + "qlx_settings.json");
  std::vector<std::string> leftOut;
  std::vector<Candidate> candidates =
      scanInstalled(start.dataDir + "Plug-ins", developerMode, leftOut);
  for (const std::string& message : leftOut)
    start.log("plug-in left out: " + message);
  // Libraries in development load from copies, so they can be built again
  // while the program runs.
  if (developerMode) {
    const std::vector<std::string> libraries = listLibraries({start.productDir + "Plug-ins"});
    const std::vector<std::string> copies =
        loadableCopies(libraries, start.dataDir + "Plug-in copies");
    for (std::size_t i = 0; i < libraries.size(); ++i) {
      const std::string stem = std::filesystem::path(libraries[i]).stem().string();
      candidates.push_back({copies[i], stem, stem, {}, {}, true});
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
