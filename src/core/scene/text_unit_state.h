#pragma once
// The records a text layer's units are drawn from: the units of a text (one
// per drawn character, with its word and line) and the evaluated state of
// each unit, which the text animator and the text effects fill.
#include "core/base/value.h"

#include <cstdint>
#include <vector>

namespace tarn::core::qta {

struct Unit {
  std::uint64_t offset = 0; // byte offset of the unit's first byte
  std::int32_t blank = 0;   // 1 for a space or a tab
  std::int32_t word = -1;   // −1 for blanks
  std::int32_t line = 0;
  bool operator==(const Unit&) const = default;
};

struct TextUnits {
  std::vector<Unit> units;
  std::int32_t wordCount = 0;
  std::int32_t lineCount = 1;
  std::vector<std::int32_t> wordStarts; // letters before each word's first letter
  std::vector<std::int32_t> lineStarts; // letters before each line's first letter
  bool operator==(const TextUnits&) const = default;
};

// One unit's state; the identity leaves the unit as laid out.
struct UnitState {
  double opacity = 1;
  double x = 0, y = 0, z = 0; // text pixels, y downwards
  double size = 1;
  double rotX = 0, rotY = 0, rotZ = 0; // degrees
  Color color{1, 1, 1, 1};
  double blur = 0;
  bool operator==(const UnitState&) const = default;
};

} // namespace tarn::core::qta
