#pragma once
// The run logs the program wrote into a folder, one text.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarn::app::testing {

inline std::string readLogs(const std::filesystem::path& folder) {
  std::string all;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

} // namespace tarn::app::testing
