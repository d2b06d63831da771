/*
 * Copies a file's raw bytes into a string through stream-buffer iterators, in binary mode so that
 * no line ending is translated.
 */
#include "test_data.h"

#include <fstream>
#include <iterator>

namespace tarn::testing {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace tarn::testing
