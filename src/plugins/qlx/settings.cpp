#include "plugins/qlx/settings.h"

#include "core/base/atomic_file.h"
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
  RegistryState& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.settingsPath = path;
  reg.disabledKeys.clear();
  const std::string text = fileBytes(path);
  if (text.size() < 10) return;
  // A plain scan rather than a JSON reader: a damaged file still gives the
  // quoted texts between the brackets after "disabled".
  const std::size_t word = text.find("\"disabled\"");
  if (word == std::string::npos) return;
  const std::size_t open = text.find('[', word);
  if (open == std::string::npos) return;
  std::size_t end = text.find(']', open);
  if (end == std::string::npos) end = text.size();
  std::size_t at = open + 1;
  while (true) {
    const std::size_t first = text.find('"', at);
    if (first == std::string::npos || first >= end) break;
    const std::size_t last = text.find('"', first + 1);
    if (last == std::string::npos) break;
    reg.disabledKeys.insert(text.substr(first + 1, last - first - 1));
    at = last + 1;
  }
}

std::string settingsText(const std::vector<std::string>& sortedKeys) {
  std::string out = "{\n \"disabled\": [";
  for (std::size_t i = 0; i < sortedKeys.size(); ++i) {
    if (i > 0) out += ',';
    out += "\n  \"" + sortedKeys[i] + "\"";
  }
  out += sortedKeys.empty() ? "]\n}\n" : "\n ]\n}\n";
  return out;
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
      const std::filesystem::path path(reg.settingsPath);
      std::error_code ignored;
      if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
      // Written whole or not at all: a failed write keeps the keys turned off before.
      core::writeFileAtomically(path,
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
