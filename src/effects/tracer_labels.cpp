/*
 * Builds the text for each blob and places it beside the blob. drawLabels picks a reference point
 * on the blob, takes the lines from labelLines and stacks them above or below that point. When a
 * box is wanted, it measures the lines with textWidth and fills the box before drawing the text,
 * which the box would otherwise cover.
 */
#include "effects/tracer_labels.h"

#include "effects/tracer_canvas.h"
#include "effects/tracer_params.h"
#include "services/text_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarn::effects::tracer {

namespace {

template <class... Args> std::string format(const char* pattern, Args... args) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, pattern, args...);
  return buffer;
}

void replaceAll(std::string& text, const std::string& key, const std::string& value) {
  // Searched from the start again after each replacement; a value holding the
  // key itself cannot recur, as values are numbers.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key))
    text.replace(at, key.size(), value);
}

} // namespace

float textWidth(const services::TextFont& font, float size, const std::string& text) {
  // Written as a negated ≥ so that a NaN size gives 0 as well.
  if (text.empty() || !(size >= 1.0f)) return 0;
  const auto hooks = services::textHooks();
  if (!hooks->width) return 0;
  return hooks->width(font, size, text);
}

std::vector<std::string> labelLines(const Blob& b, int boxWidth, const TRParams& p) {
  const double w = boxWidth;
  // Vertical values are divided by the width too, so both axes share one unit: with boxWidth 1920,
  // the centre (960, 540) becomes 0.5 and 0.28125 before rounding to d decimals.
  const double X = b.cx / w, Y = b.cy / w;
  const double W = (b.x1 - b.x0) / w, H = (b.y1 - b.y0) / w;
  // Decimals are already within 0 … 15, so no precision can run away.
  const int d = std::clamp(p.decimals, 0, 15);
  switch (p.metadata) {
  case 0:
    return {format("(%.*f, %.*f)", d, X, d, Y)};
  case 1:
    return {format("W: %.*f, H: %.*f", d, W, d, H)};
  case 2:
    return {format("ID: %03d", b.id)};
  case 3:
    return {format("A: %.*f", d, W * H)};
  case 4: {
    const double height = double(b.y1 - b.y0);
    return {format("Ratio: %.*f:1", d, height > 0 ? double(b.x1 - b.x0) / height : 0.0)};
  }
  case 5:
    return {format("V: %.*f", d, double(b.value))};
  case 6:
    return {format("TRK %03d", b.id), format("POS %.*f, %.*f", d, X, d, Y),
            format("SIZE %.*f x %.*f", d, W, d, H), format("VAL %.*f", d, double(b.value))};
  default: {
    std::string text = p.customLabel;
    replaceAll(text, "##ID##", format("%03d", b.id));
    replaceAll(text, "##X##", format("%.*f", d, X));
    replaceAll(text, "##Y##", format("%.*f", d, Y));
    replaceAll(text, "##V##", format("%.*f", d, double(b.value)));
    if (text.empty()) return {};
    return {text};
  }
  }
}

void drawLabels(Canvas& canvas, int ox, int oy, int boxWidth, const TRParams& p,
                const std::vector<Blob>& blobs) {
  if (!p.text || blobs.empty()) return;
  const services::TextFont font{p.font, p.fontStyle};
  const float s = std::max(1.0f, float(boxWidth) * p.textSize);
  const float a = s * std::clamp(p.lineSpacing, 0.5f, 5.0f);
  for (const Blob& b : blobs) {
    float x = float(ox) + b.cx, y = float(oy) + b.cy;
    switch (p.placement) {
    case 1:
      x = float(ox) + b.x0;
      y = float(oy) + b.y0;
      break;
    case 2:
      x = float(ox) + b.x1;
      y = float(oy) + b.y0;
      break;
    case 3:
      x = float(ox) + b.x0;
      y = float(oy) + b.y1;
      break;
    case 4:
      x = float(ox) + b.x1;
      y = float(oy) + b.y1;
      break;
    default:
      break;
    }
    if (p.justify == 0) x += 2;
    if (p.justify == 2) x -= 2;
    float top = p.anchor == 1 ? y + 2 : y - s - 2;
    const std::vector<std::string> lines = labelLines(b, boxWidth, p);
    if (lines.empty()) continue;
    const float extra = float(lines.size() - 1) * a;
    // Above the point, the block is lifted by the extra lines so that its last line keeps the
    // 2-pixel gap: with y 200, size 20, advance 30 and four lines, top goes from 178 to 88, and
    // the last line spans 178 to 198.
    if (p.anchor != 1) top -= extra;
    if (p.box) {
      float widest = 0;
      for (const auto& line : lines)
        widest = std::max(widest, textWidth(font, s, line));
      // The box follows the justification of the text: centred on x for 1, ending at x for 2, else
      // starting at x, as wide as the widest line.
      const float left = p.justify == 1 ? x - widest / 2 : p.justify == 2 ? x - widest : x;
      const float right = p.justify == 1 ? x + widest / 2 : p.justify == 2 ? x : x + widest;
      // NaN compares false with both limits and would pass through std::clamp, so it is turned
      // into 0 first.
      const float pad = std::isnan(p.boxSize) ? 0.0f : std::clamp(p.boxSize, 0.0f, 5.0f);
      const Rgb& c = p.boxColor;
      canvas.fillRect(left - pad, top - pad, right + pad, top + extra + s + pad, c.r, c.g, c.b,
                      p.boxOpacity);
    }
    const Rgb& c = p.textColor;
    for (std::size_t k = 0; k < lines.size(); ++k)
      canvas.text(&font, s, x, top + float(k) * a, p.justify, c.r, c.g, c.b, 1, lines[k]);
  }
}

} // namespace tarn::effects::tracer
