#pragma once
// Interface text: UTF-8 clean-up, runs with fallback faces, measuring and
// shortening by the same rules the painter draws with.
#include "ui/fonts.h"

#include "gfx/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::gfx {
class Canvas;
}

namespace tarn::ui {

// Horizontal alignment of text in a box.
enum class Align : int { Left = 0, Center = 1, Right = 2 };

// The text itself when it is valid UTF-8 (no copy: the answer views `text`);
// otherwise a copy in `storage` with each byte that starts no valid sequence
// replaced by U+FFFD, and the answer views `storage`.
std::string_view sanitizeUtf8(std::string_view text, std::string& storage);

// A stretch of clean text drawn in one face, shaped: glyph positions are
// from the run's pen start, in pixels at the role's size.
struct TextRun {
  render::TypefaceRef face;
  std::size_t begin = 0, end = 0; // bytes of the clean text
  float advance = 0;
  std::vector<render::ShapedGlyph> glyphs;
};

// A line of text in a role, cleaned, split into runs and shaped.
struct ShapedText {
  Font font;
  std::string text; // the clean text the runs index
  std::vector<TextRun> runs;
  float width = 0; // the sum of the runs' advances
};

// The runs of a text in a role (cleaned first): one run in the role's face
// for pure ASCII, else split where the face of a character changes. Shaped
// text is kept per (role, text), so repeated labels are shaped once.
std::shared_ptr<const ShapedText> shapeText(std::string_view text, FontRole role);

// The advance width of the text in the role's font, as drawText draws it.
float textWidth(std::string_view text, FontRole role);

// The text when it fits maxWidth, else its longest prefix (whole characters)
// that fits with "…" after it; "…" alone when none does.
std::string elideText(std::string_view text, FontRole role, float maxWidth);

// How many texts elideText has shortened or found to fit in this process.
std::uint64_t elideCount();

// One label shortened to a width, made again only when its text, its role
// (or the role's face, after the fonts were loaded again) or the width
// changes: a widget that paints every frame keeps one per label rather than
// measuring the same text again on every paint.
class ElidedLabel {
public:
  const std::string& shortened(std::string_view text, FontRole role, float maxWidth);

private:
  std::string text_, shown_;
  FontRole role_ = 0;
  const void* face_ = nullptr;
  float size_ = 0, width_ = 0;
  bool made_ = false;
};

class PaintCaches;

// Draws shaped text with its pen starting at `origin` (local units; the
// baseline's y), in a colour given as the canvas takes it. Under a scale and
// translation the glyphs come from the rasteriser, kept in `caches` per face,
// device size, glyph and quarter-pixel phase; under any other matrix they are
// filled as outlines.
// The composed line is kept there per text, device size and sub-pixel place.
void paintShapedText(gfx::Canvas& canvas, PaintCaches& caches,
                     const std::shared_ptr<const ShapedText>& text, gfx::Point origin,
                     const gfx::Color4f& colour);

} // namespace tarn::ui
