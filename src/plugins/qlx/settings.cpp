#include "plugins/qlx/settings.h"

#include "core/base/log.h"
#include "core/base/own_files.h"
#include "plugins/qlx/registry.h"
#include "plugins/qlx/registry_state.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarn::qlx {

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void loadSettings(const std::string& path) {
  // Read before the lock: the scan is the only work, and a file that is not
  // one of ours (a pipe, a huge file) turns nothing off.
  core::OwnFile file = core::readOwnFile(path, kMaxSettingsBytes);
  // Every file written holds the list, empty or not: text without one is
  // damaged, though it turns nothing off either way.
  if (file.state == core::OwnFile::Read) {
    const std::size_t word = file.text.find("\"disabled\"");
    if (word == std::string::npos || file.text.find('[', word) == std::string::npos) {
      file.state = core::OwnFile::Damaged;
      file.problem = "is damaged (no list of turned-off plug-ins)";
    }
  }
  if (file.state == core::OwnFile::Damaged)
    core::logLine("plug-ins", path + " " + file.problem + "; no plug-in is turned off by it");
  RegistryState& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.settingsPath = path;
  reg.disabledKeys = disabledKeysIn(file.text);
}

void setEnabled(const std::string& key, bool on) {
  RegistryState& reg = registry();
  std::vector<Candidate> toLoad;
  {
    std::lock_guard lock(reg.mutex);
    if (on)
      reg.disabledKeys.erase(key);
    else
      reg.disabledKeys.insert(key);
    if (!reg.settingsPath.empty()) {
      // Written whole or not at all, the user's alone: a failed write keeps
      // the keys turned off before.
      core::writePrivateFile(reg.settingsPath,
                             settingsText({reg.disabledKeys.begin(), reg.disabledKeys.end()}));
    }
    if (on) {
      auto& kept = reg.turnedOffCandidates;
      for (auto it = kept.begin(); it != kept.end();) {
        if (it->packageId == key) {
          toLoad.push_back(std::move(*it));
          it = kept.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  if (!toLoad.empty()) loadCandidates(toLoad);
}

} // namespace tarn::qlx
