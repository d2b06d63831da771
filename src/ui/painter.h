#pragma once
// The drawing handle given to widgets: the interface's uniform shapes, cards,
// shadows and text over the canvas the host paints into. Widgets reach the
// canvas for anything the painter does not offer, and leave it as they found it.
#include "core/base/hook.h"
#include "gfx/image.h"
#include "gfx/types.h"
#include "ui/text_paint.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace tarn::gfx {
class Canvas;
}

namespace tarn::ui {

// A 0xAARRGGBB theme colour as a straight-alpha colour of the canvas.
gfx::Color4f toColor4f(std::uint32_t argb);

class PaintCaches;

class Painter {
public:
  // Keeps what it draws in `caches`, which its owner holds from paint to
  // paint (the window's host, a panel's kept pictures, a benchmark).
  Painter(gfx::Canvas& canvas, PaintCaches& caches);
  // A one-off paint (a test's, a picture made once): what it keeps lives as
  // long as the painter.
  explicit Painter(gfx::Canvas& canvas);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  gfx::Canvas& canvas() { return canvas_; }
  // The caches this painter keeps in: a painter made for an offscreen
  // picture within a paint shares them.
  PaintCaches& caches();

  // The part of the window this paint renews (points), when it is not the
  // whole: containers leave out children that cannot reach it.
  void setArea(const gfx::Rect& area) {
    area_ = area;
    partial_ = true;
  }
  // Whether drawing within `r` may show in this paint.
  bool reaches(const gfx::Rect& r) const { return !partial_ || !area_.intersect(r).isEmpty(); }

  // Colours are ARGB words; every fill and stroke is anti-aliased unless said.
  void fillRect(const gfx::Rect& r, std::uint32_t argb);
  void fillRoundRect(const gfx::Rect& r, float radius, std::uint32_t argb);
  // An outline whose outer edge is r: the stroke runs along r inset by width/2.
  void strokeRoundRect(const gfx::Rect& r, float radius, std::uint32_t argb, float width);
  void fillCircle(float cx, float cy, float radius, std::uint32_t argb);
  // Not anti-aliased, butt ends.
  void drawLine(float x0, float y0, float x1, float y1, std::uint32_t argb, float width);
  // Intersects the clip with the rounded rectangle (callers save and restore).
  void clipRoundRect(const gfx::Rect& r, float radius);
  // The rounded rectangle moved down by yOffset, through a Gaussian of blur
  // sigma (scaled with the canvas); nothing for a colour with alpha 0.
  void drawShadow(const gfx::Rect& r, float radius, std::uint32_t argb, float sigma, float yOffset);
  // The popup card of menus, dialogs and pickers.
  void fillPopup(const gfx::Rect& r, float radius);
  // The panel card: shadows in the light palettes, the fill, an optional outline.
  void fillCard(const gfx::Rect& r, float radius, std::uint32_t fill, bool outline);
  // A floating bar: its shadow only outside the shape, then the overlay fill.
  void fillBackdrop(const gfx::Rect& r, float radius);
  // Frosted glass: within the rounded clip, the tint, then the image drawn
  // into dst through a blur of sigma whose edges fade out. Nothing without an image.
  void backdropBlur(const gfx::ImageRef& image, const gfx::Rect& dst, const gfx::Rect& clip,
                    float radius, float sigma, std::uint32_t tint);
  // A linear gradient through the colours (straight RGBA, as the canvas takes
  // colours), evenly spaced from start to end and clamped beyond them.
  void fillGradient(const gfx::Rect& r, gfx::Point start, gfx::Point end,
                    const std::vector<gfx::Color4f>& colours, float radius);
  // A keyframe diamond; an outline colour of 0 draws no outline.
  void drawDiamond(float cx, float cy, float size, std::uint32_t fill, std::uint32_t outline);
  void drawCheckbox(const gfx::Rect& r, bool checked, bool hovered);
  void drawCheckboxOutline(const gfx::Rect& r, bool checked);
  void drawSpiral(const gfx::Rect& r, std::uint32_t argb);
  // One line of text in the box with its baseline on a whole device pixel;
  // answers its width. Neither clips nor shortens (elide first).
  float drawText(std::string_view text, const gfx::Rect& box, FontRole role, std::uint32_t argb,
                 Align align = Align::Left);

private:
  // A shadow that an opaque card of the same shape is drawn over next: what
  // the card covers is not drawn.
  void drawShadowUnder(const gfx::Rect& r, float radius, std::uint32_t argb, float sigma,
                       float yOffset, bool underOpaqueCard);

  gfx::Canvas& canvas_;
  PaintCaches* caches_ = nullptr;
  std::unique_ptr<PaintCaches> ownCaches_;
  gfx::Rect area_;
  bool partial_ = false;
};

// Called, when set, with the box of every glyph `drawText` draws (its pen
// place and advance across, the line's ascent and descent down), in the
// painter's units: lets a benchmark lay the same boxes without the text.
using GlyphBoxHook = std::function<void(const gfx::Rect& box)>;
core::Hook<GlyphBoxHook>& glyphBoxHook();

} // namespace tarn::ui
