/*
 * Measures and shortens strings with a fixed advance per character, and turns packed ARGB colours
 * into filled or stroked shapes on the painter's canvas. A width is the character count times the
 * size of the role, and eliding repeats that measurement until the text fits. The fills and
 * strokes share one antialiased paint setup and draw nothing for a fully transparent colour or an
 * empty shape. Cards and popups are such a fill with a thin outline laid over it.
 */
#include "ui/dock_draw.h"

#include "gfx/canvas.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>

namespace tarn::ui::dock {

namespace {

// A role outside the table gets size 12 instead of an index past its end.
float roleSize(int role) {
  static constexpr float kSizes[] = {13, 13, 14, 15, 11, 12, 10, 17};
  return role >= 0 && role < 8 ? kSizes[role] : 12;
}

// Characters, not bytes: continuation bytes start none.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

gfx::Paint fillPaint(std::uint32_t argb) {
  gfx::Paint paint;
  paint.color = toColor4f(argb);
  paint.antiAlias = true;
  return paint;
}

} // namespace

// A fixed advance per character, until the interface's shaped text serves
// the dock area.
float textWidth(std::string_view text, int role) {
  // Five characters in role 0 measure 5 * 13 * 0.56 = 36.4.
  return static_cast<float>(characters(text)) * roleSize(role) * 0.56f;
}

std::string elideText(std::string_view text, int role, float maxWidth) {
  if (maxWidth >= textWidth(text, role)) return std::string(text);
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  std::string_view kept = text;
  while (!kept.empty()) {
    // Drop one whole character from the end.
    std::size_t cut = kept.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80)
      --cut;
    kept = kept.substr(0, cut);
    // The ellipsis counts towards the width: "Timeline" in role 0 with 40 to spare becomes
    // "Time…", five characters at 36.4.
    std::string candidate = std::string(kept) + std::string(kEllipsis);
    if (textWidth(candidate, role) <= maxWidth) return candidate;
  }
  // Reached when not even the ellipsis fits, so the result can be wider than maxWidth.
  return std::string(kEllipsis);
}

void drawText(Painter&, std::string_view, const gfx::Rect&, int, std::uint32_t, int) {}

void fillRoundRect(Painter& painter, const gfx::Rect& r, float radius, std::uint32_t argb) {
  if ((argb >> 24) == 0 || r.isEmpty()) return;
  painter.canvas().drawRRect(r, radius, radius, fillPaint(argb));
}

void strokeRoundRect(Painter& painter, const gfx::Rect& r, float radius, std::uint32_t argb,
                     float width) {
  if ((argb >> 24) == 0 || r.isEmpty() || !(width > 0)) return;
  gfx::Paint paint = fillPaint(argb);
  paint.setStroke(width);
  // A stroke straddles its path, so the path moves in by half the width: width 2 on radius 14
  // gives an inset of 1 and a radius of 13.
  const float h = width / 2;
  const gfx::Rect inset{r.left + h, r.top + h, r.right - h, r.bottom - h};
  const float inner = std::max(radius - h, 0.0f);
  painter.canvas().drawRRect(inset, inner, inner, paint);
}

void fillCircle(Painter& painter, float cx, float cy, float radius, std::uint32_t argb) {
  if ((argb >> 24) == 0 || !(radius > 0)) return;
  painter.canvas().drawOval({cx - radius, cy - radius, cx + radius, cy + radius}, fillPaint(argb));
}

// Nothing here saves or restores the canvas, so the clip outlives the call.
void clipRoundRect(Painter& painter, const gfx::Rect& r, float radius) {
  gfx::Path path;
  path.addRRect(r, radius, radius);
  painter.canvas().clipPath(path, true);
}

void fillCard(Painter& painter, const gfx::Rect& r, float radius, std::uint32_t fill,
              bool outline) {
  fillRoundRect(painter, r, radius, fill);
  if (outline) strokeRoundRect(painter, r, radius, theme().outline, 1);
}

void fillPopup(Painter& painter, const gfx::Rect& r, float radius) {
  fillRoundRect(painter, r, radius, theme().popup);
  strokeRoundRect(painter, r, radius, theme().hairline, 1);
}

} // namespace tarn::ui::dock
