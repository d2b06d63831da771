/*
 * Turns text shaped by the font library into plain results: metrics and glyph boxes for the model,
 * widths and coverage masks for the effects. install registers these functions as hooks, and each
 * looks up the library through the current services at call time. The model's functions pass a
 * text style straight to shaped, while the effects' functions first go through textStyleForFont,
 * which converts a pixel height into a font size. Width and mask thus come from the same layout,
 * so a label measured and then drawn agrees with itself.
 */
#include "text/text_services.h"

#include "gfx/coverage.h"
#include "text/font_library.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace tarn::render {

namespace {

// Coverage bitmaps above this many bytes are not made.
constexpr std::int64_t kMaxMaskBytes = std::numeric_limits<std::int32_t>::max();

} // namespace

void FontLibrary::install() {
  // Each service reaches the library when called, so installing builds nothing.
  core::setTextMetricsHook(&textMetricsOf);
  core::setGlyphBoxesHook(&glyphBoxesOf);
  services::setTextHooks({&textWidthOf, &textMaskOf});
}

core::TextMetrics textMetricsOf(const core::TextStyle& style) {
  const auto s = fontsOf(services::currentServices()).shaped(style);
  core::TextMetrics m;
  m.width = s->width;
  m.ascent = s->ascent;
  m.descent = s->descent;
  m.lineAdvance = s->lineHeight;
  // The count is capped in 64 bits before the cast, so a huge count becomes the int32 maximum
  // instead of a negative number.
  m.lineCount = static_cast<std::int32_t>(
      std::min<std::uint64_t>(s->lineCount, std::numeric_limits<std::int32_t>::max()));
  return m;
}

std::vector<core::GlyphBox> glyphBoxesOf(const core::TextStyle& style) {
  const auto s = fontsOf(services::currentServices()).shaped(style);
  std::vector<core::GlyphBox> boxes;
  boxes.reserve(s->glyphs.size());
  for (const FontLibrary::Glyph& g : s->glyphs) {
    core::GlyphBox b;
    b.offset = static_cast<std::size_t>(g.index);
    b.x = g.x;
    b.advance = g.advance;
    b.y = g.y;
    // Bounds are relative to the glyph's own origin, so the origin is added below: ink from 1 to 7
    // in a glyph at x = 20 gives 21 to 27.
    const gfx::Rect r = g.outline.bounds();
    b.hasInk = !g.outline.isEmpty() && r.left < r.right && r.top < r.bottom;
    if (b.hasInk) {
      b.inkLeft = r.left + g.x;
      b.inkTop = r.top + g.y;
      b.inkRight = r.right + g.x;
      b.inkBottom = r.bottom + g.y;
    } else {
      // A glyph without ink, such as a space, gets a zero-size box at its origin, so the fields
      // hold a position even when hasInk is false.
      b.inkLeft = b.inkRight = g.x;
      b.inkTop = b.inkBottom = g.y;
    }
    boxes.push_back(b);
  }
  return boxes;
}

core::TextStyle textStyleForFont(const services::TextFont& font, float pixelHeight,
                                 const std::string& text) {
  core::TextStyle style; // "Arial", "Regular", 96, no runs, no morphs
  style.text = text;
  if (!font.family.empty()) style.font = font.family;
  if (!font.style.empty()) style.style = font.style;
  const TypefaceRef face = fontsOf(services::currentServices()).typeface(style.font, style.style);
  // Metrics scale linearly with size, so measuring at 100 is enough. If ascent plus descent is 120
  // there, a pixelHeight of 24 gives size 24 * 100 / 120 = 20. The 0.001 floor keeps the division
  // defined when no face is found or its metrics are zero.
  const FontMetrics m = face ? face->metrics(100) : FontMetrics{};
  style.size = pixelHeight * 100.0 / std::max(static_cast<double>(m.ascent + m.descent), 0.001);
  style.align = 0;
  return style;
}

float textWidthOf(const services::TextFont& font, float pixelHeight, const std::string& text) {
  return static_cast<float>(fontsOf(services::currentServices())
                                .shaped(textStyleForFont(font, pixelHeight, text))
                                ->width);
}

bool textMaskOf(const services::TextFont& font, float pixelHeight, const std::string& text,
                services::TextMask& mask) {
  const auto s =
      fontsOf(services::currentServices()).shaped(textStyleForFont(font, pixelHeight, text));
  // The mask is reset and given its advance first, so text without pixels still reports how far it
  // moves the pen.
  mask = services::TextMask{};
  mask.advance = static_cast<float>(s->width);
  // The first line's top at y = 0.
  const gfx::Matrix3 down = gfx::Matrix3::makeTranslate(0, static_cast<float>(s->ascent));
  const gfx::Rect bounds = s->path.isEmpty() ? gfx::Rect{} : s->path.makeTransform(down).bounds();
  // Written as negated comparisons so that a NaN edge also counts as having no pixels.
  if (!(bounds.right > bounds.left) || !(bounds.bottom > bounds.top)) return true; // no pixels
  // Sizes are worked out in double and refused, before anything is
  // allocated, when the bitmap would pass the limit (or the text is not finite).
  const double leftEdge = std::floor(bounds.left), topEdge = std::floor(bounds.top);
  // Edges are widened to whole pixels plus one spare column and row: left -0.4 and right 10.2 give
  // leftEdge -1 and spanX 11 + 1 + 1 = 13. Each span is at least 2 here, so a product within the
  // limit also means that each span fits an int.
  const double spanX = std::ceil(bounds.right) - leftEdge + 1;
  const double spanY = std::ceil(bounds.bottom) - topEdge + 1;
  const double limit = static_cast<double>(kMaxMaskBytes);
  if (!(spanX * spanY <= limit) || !(std::abs(leftEdge) <= limit) || !(std::abs(topEdge) <= limit))
    return false;
  const auto left = static_cast<std::int64_t>(leftEdge), top = static_cast<std::int64_t>(topEdge);
  const auto width = static_cast<std::int64_t>(spanX), height = static_cast<std::int64_t>(spanY);
  const gfx::IRect area =
      gfx::IRect::makeXYWH(0, 0, static_cast<int>(width), static_cast<int>(height));
  // Moves the baseline down by the ascent, then the box's corner to (0, 0), where area starts.
  // mask.x and mask.y keep the removed offset, so the caller can put the bitmap back in place.
  const gfx::Matrix3 place =
      gfx::Matrix3::makeTranslate(static_cast<float>(-left), static_cast<float>(-top)) * down;
  gfx::CoverageMask coverage;
  try {
    coverage = gfx::rasterize(gfx::flattenForFill(s->path, place), s->path.fillType(), area, true);
    mask.coverage.assign(static_cast<std::size_t>(width * height), 0.0f);
  } catch (const std::bad_alloc&) {
    // Either allocation may have failed, so everything but the advance is dropped. Position and
    // size are set only after both succeed, which keeps them in step with the coverage array.
    mask = services::TextMask{};
    mask.advance = static_cast<float>(s->width);
    return false;
  }
  mask.x = static_cast<std::int32_t>(left);
  mask.y = static_cast<std::int32_t>(top);
  mask.width = static_cast<std::int32_t>(width);
  mask.height = static_cast<std::int32_t>(height);
  for (int y = 0; y < area.bottom; ++y)
    for (int x = 0; x < area.right; ++x)
      mask.coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)] = static_cast<float>(coverage.at(x, y)) / 255.0f;
  return true;
}

} // namespace tarn::render
