#pragma once
// Character style overrides of a text layer, stored as runs over byte ranges
// of its text.
#include "core/base/value.h"

#include <cstddef>
#include <optional>
#include <string>

namespace tarn::core {

// Every field optional: an absent field inherits the layer's style.
struct CharStyle {
  std::optional<std::string> font;
  std::optional<std::string> style;
  std::optional<double> size;
  std::optional<double> tracking;
  std::optional<double> baselineShift;
  std::optional<Color> color;

  bool isEmpty() const { return !font && !style && !size && !tracking && !baselineShift && !color; }
  bool operator==(const CharStyle&) const = default;
};

// Byte range [begin, end) of the layer's UTF-8 text with its style.
struct StyleRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  CharStyle style;
  bool operator==(const StyleRun&) const = default;
};

} // namespace tarn::core
