#include "q3d/file_bytes.h"

#include <cctype>
#include <cstdio>
#include <limits>

namespace tarn::q3d {

std::vector<std::uint8_t> readFileBytes(const std::string& utf8Path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* file = std::fopen(utf8Path.c_str(), "rb");
  if (!file) return bytes;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size > 0 && size <= std::numeric_limits<std::int32_t>::max() &&
      std::fseek(file, 0, SEEK_SET) == 0) {
    bytes.resize(static_cast<std::size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
  }
  std::fclose(file);
  return bytes;
}

std::string lowerExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = path.substr(dot);
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

} // namespace tarn::q3d
