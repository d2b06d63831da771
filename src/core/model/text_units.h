#pragma once
// The character units of a text (one per UTF-8 character, line breaks left
// out) with their words and lines, the byte ranges that splitting a text
// layer makes of them, and where such a range stands in the layer.
#include "core/model/project.h"
#include "core/model/text_style.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::core {

struct TextUnit {
  std::size_t offset = 0;
  bool blank = false; // space or tab
  std::int64_t word = -1; // −1 for blanks
  std::int64_t line = 0;
};

struct TextUnits {
  std::vector<TextUnit> units;
  std::int64_t wordCount = 0;
  std::int64_t lineCount = 1;
};

TextUnits textUnits(std::string_view text);
// Byte ranges of letters (blanks left out) or of words, in text order; line
// breaks at the end of a range are trimmed off.
std::vector<std::pair<std::size_t, std::size_t>> textUnitRanges(std::string_view text, bool letters);
// The horizontal centre of the range's glyphs on the baseline of its line,
// in the layer's own space; none when the layout has no glyph in it.
std::optional<Vec2> textUnitPoint(const Project& project, const Layer& layer, const TextStyle& style,
                                  std::size_t begin, std::size_t end);
// Letters or words of a text layer's text at its in point; 0 for other kinds.
std::size_t splitUnitCount(const Layer& layer, bool letters);

} // namespace tarn::core
