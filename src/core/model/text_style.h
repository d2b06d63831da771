#pragma once
// The evaluated style of a text layer, edits of its character style runs,
// and the text measuring hooks that the font library installs.
#include "core/base/time.h"
#include "core/model/char_style.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

struct Layer;
struct Project;

// One Font Morph target: the layout blends the glyph outlines toward the same
// text set in this font and style by weight.
struct FontMorph {
  std::string font;
  std::string style;
  double weight = 0; // above 0, at most 1
  bool operator==(const FontMorph&) const = default;
};

struct TextStyle {
  std::string text;
  std::string font = "Arial";
  std::string style = "Regular";
  double size = 96;
  double tracking = 0;
  double lineSpacing = 100;
  std::int64_t align = 1;
  std::vector<StyleRun> runs;
  // Written by the text features (timer and font morphs), read by the layout.
  std::vector<FontMorph> fontMorphs;
  bool tabular = false;        // digits take equal widths
  std::string tabularTemplate; // the layout is at least this text's width, right-aligned
  bool operator==(const TextStyle&) const = default;
};

struct TextMetrics {
  double width = 0;
  double ascent = 0;
  double descent = 0;
  double lineAdvance = 0;
  std::int32_t lineCount = 0;
  bool operator==(const TextMetrics&) const = default;
};

struct GlyphBox {
  std::size_t offset = 0;
  double x = 0;
  double advance = 0;
  double y = 0;
  double inkLeft = 0;
  double inkTop = 0;
  double inkRight = 0;
  double inkBottom = 0;
  bool hasInk = false;
  bool operator==(const GlyphBox&) const = default;
};

using TextMetricsHook = std::function<TextMetrics(const TextStyle&)>;
using GlyphBoxesHook = std::function<std::vector<GlyphBox>(const TextStyle&)>;

// Install or (with an empty function) remove the hooks; safe from any thread.
void setTextMetricsHook(TextMetricsHook hook);
void setGlyphBoxesHook(GlyphBoxesHook hook);

TextStyle textStyleAt(const Layer& layer, Time t);
// The same read in `project` (none: keyed values).
TextStyle textStyleAt(const Project* project, const Layer& layer, Time t);
CharStyle charStyleAt(const std::vector<StyleRun>& runs, std::size_t offset);
void editCharStyles(std::vector<StyleRun>& runs, std::size_t begin, std::size_t end,
                    const std::function<void(CharStyle&)>& edit);
void splitRunAt(std::vector<StyleRun>& runs, std::size_t offset);
// Clips to `length` bytes, drops empty runs and merges equal touching neighbours.
void truncateStyleRuns(std::vector<StyleRun>& runs, std::size_t length);
// Keeps the runs on the same characters when the text changes.
void remapCharStyles(std::vector<StyleRun>& runs, std::string_view oldText,
                     std::string_view newText);
double maxTextSize(const TextStyle& style);
double maxBaselineShift(const TextStyle& style);
// The installed measurer's answer, else an estimate from the size alone.
TextMetrics measureText(const TextStyle& style);
// Empty without an installed hook.
std::vector<GlyphBox> glyphBoxes(const TextStyle& style);
inline bool isUtf8Continuation(unsigned char byte) {
  return byte >= 0x80 && byte <= 0xBF;
}

} // namespace tarn::core
