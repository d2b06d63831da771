/*
 * Cuts a UTF-8 text into characters tagged with word and line, and builds everything else on that
 * one scan. textUnitRanges joins the units into byte ranges, splitUnitCount counts those ranges,
 * and textUnitPoint matches such a range against the glyph offsets of the layout.
 */
#include "core/model/text_units.h"

#include "core/model/layer_size.h"

#include <algorithm>
#include <limits>

namespace tarn::core {

namespace {

// Stray continuation bytes and leads from 0xF8 up count as one byte, so the scan moves on through
// damaged text.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

} // namespace

TextUnits textUnits(std::string_view text) {
  TextUnits out;
  bool afterBreak = true; // the start counts as a break
  std::int64_t word = -1;
  std::int64_t line = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r') {
      // A carriage return ends a word but adds no line, so "\r\n" counts as one break.
      if (c == '\n') ++line;
      afterBreak = true;
      ++i;
      continue;
    }
    // A damaged sequence never runs past the text.
    const std::size_t len = std::min(sequenceLength(c), text.size() - i);
    TextUnit u;
    u.offset = i;
    u.line = line;
    u.blank = c == ' ' || c == '\t';
    if (u.blank) {
      afterBreak = true;
    } else {
      if (afterBreak) ++word;
      afterBreak = false;
      u.word = word;
    }
    out.units.push_back(u);
    i += len;
  }
  out.wordCount = word + 1;
  out.lineCount = line + 1;
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> textUnitRanges(std::string_view text, bool letters) {
  const std::vector<TextUnit> units = textUnits(text).units;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t k = 0; k < units.size(); ++k) {
    const TextUnit& u = units[k];
    if (u.blank || u.word < 0) continue;
    const std::size_t begin = u.offset;
    // The gap up to the next unit can hold only line breaks, which are then trimmed: in "c\nd" the
    // range of c first ends at 2, then at 1.
    std::size_t end = k + 1 < units.size() ? units[k + 1].offset : text.size();
    while (end > begin && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    // Units of one word are adjacent, since a blank or break starts a new word, so extending the
    // last range never bridges a gap. "ab c" gives (0,2) and (3,4).
    const bool starts = letters || ranges.empty() || k == 0 || units[k - 1].word != u.word;
    if (starts)
      ranges.emplace_back(begin, end);
    else
      ranges.back().second = end;
  }
  return ranges;
}

std::optional<Vec2> textUnitPoint(const Project& project, const Layer& layer, const TextStyle& style,
                                  std::size_t begin, std::size_t end) {
  double left = std::numeric_limits<double>::infinity();
  double right = -std::numeric_limits<double>::infinity();
  double baseline = 0;
  bool any = false;
  for (const GlyphBox& g : glyphBoxes(style)) {
    if (g.offset < begin || g.offset >= end) continue;
    left = std::min(left, g.x);
    right = std::max(right, g.x + g.advance);
    baseline = g.y;
    any = true;
  }
  if (!any) return std::nullopt;
  const Vec2 origin = contentOrigin(project, layer, layer.in);
  const double ascent = measureText(style).ascent;
  // Glyph y values count from the first baseline, which lies one ascent below the origin.
  return Vec2{(left + right) / 2 + origin.x, origin.y + ascent + baseline};
}

std::size_t splitUnitCount(const Layer& layer, bool letters) {
  if (layer.kind != LayerKind::Text) return 0;
  return textUnitRanges(textStyleAt(layer, layer.in).text, letters).size();
}

} // namespace tarn::core
