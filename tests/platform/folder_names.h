#pragma once
// The names of a folder's entries, sorted, for comparing with a list.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tarn::platform::testing {

inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace tarn::platform::testing
