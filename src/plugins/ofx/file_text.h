#pragma once
// The host's small JSON files and the describe files are read whole, up to a
// bound: a larger file is damaged or hostile and reads as absent.
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace tarn::ofx {

// Far above what thousands of described plug-ins take.
inline constexpr std::size_t kMaxCacheBytes = std::size_t(64) << 20;

// The file's bytes; empty when it cannot be opened or holds more than
// `limit` bytes.
inline std::string readFileText(const std::string& path, std::size_t limit = kMaxCacheBytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size < 0 || std::size_t(size) > limit) return {};
  in.seekg(0);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace tarn::ofx
