#pragma once
// Pieces of the status line's sentences.
#include <cstddef>
#include <string>
#include <vector>

namespace tarn::app {

// "a", "a and b", "a, b and c".
inline std::string joinWithAnd(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
    text += parts[i];
  }
  return text;
}

} // namespace tarn::app
