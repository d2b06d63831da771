#pragma once
// The host's small JSON files and the describe files are read whole.
#include <fstream>
#include <sstream>
#include <string>

namespace tarn::ofx {

// The file's bytes; empty when it cannot be opened.
inline std::string readFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace tarn::ofx
