#include "ui/painter.h"

#include "core/base/gaussian.h"
#include "gfx/canvas.h"
#include "gfx/coverage.h"
#include "gfx/stroke.h"
#include "ui/kept_shapes.h"
#include "ui/paint_caches.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace tarn::ui {

namespace {

gfx::Paint fillPaint(std::uint32_t argb) {
  gfx::Paint p;
  p.color = toColor4f(argb);
  p.antiAlias = true;
  return p;
}

bool visible(std::uint32_t argb) {
  return (argb >> 24) != 0;
}

std::uint32_t withAlpha(std::uint32_t argb, std::uint32_t alpha) {
  return (argb & 0x00FFFFFFu) | (alpha << 24);
}

gfx::Path roundRectPath(const gfx::Rect& r, float radius) {
  gfx::Path p;
  if (radius > 0)
    p.addRRect(r, radius, radius);
  else
    p.addRect(r);
  return p;
}

long sixtyFourths(float v) {
  return std::lround(std::clamp(v, -1e6f, 1e6f) * 64.0f);
}

// The blurred mask of a w × h rounded rectangle whose top-left corner sits
// on the device origin at the given scale. With `hidden`, the part that an
// opaque card of the same shape `lift` units above will cover is left out
// (zero), so drawing skips it. Kept by shape and device scale, in 1/64
// units: cards and popups keep their sizes from frame to frame, so a steady
// frame blurs nothing.
std::shared_ptr<const gfx::CoverageMask> shadowMask(PaintCaches& caches, float w, float h,
                                                    float radius, float sigma, float scale,
                                                    bool hidden, float lift) {
  const PaintCaches::ShadowKey key{sixtyFourths(w),      sixtyFourths(h),
                                   sixtyFourths(radius), sixtyFourths(sigma),
                                   sixtyFourths(scale),  hidden ? sixtyFourths(lift) + 1 : 0};
  bool found = false;
  if (auto kept = caches.findShadow(key, found); found) return kept;
  std::shared_ptr<gfx::CoverageMask> made =
      gfx::blurredPathMask(roundRectPath(gfx::Rect::makeWH(w, h), radius),
                           gfx::Matrix3::makeScale(scale, scale), sigma * scale);
  caches.countShadowBlur();
  if (made && hidden) {
    // Inside the card by its radius on every side, and two pixels more for
    // its soft edge and for the shadow's placement on whole pixels.
    const double inset = static_cast<double>(radius) * scale + 2;
    const gfx::IRect& b = made->bounds;
    const int x0 = std::max(b.left, static_cast<int>(std::ceil(inset)));
    const int x1 = std::min(b.right, static_cast<int>(std::floor(w * scale - inset)));
    const int y0 = std::max(b.top, static_cast<int>(std::ceil(-lift * scale + inset)));
    const int y1 = std::min(b.bottom, static_cast<int>(std::floor((h - lift) * scale - inset)));
    for (int y = y0; y < y1 && x0 < x1; ++y)
      std::fill_n(made->alpha.data() + static_cast<std::size_t>(y - b.top) * b.width() +
                      (x0 - b.left),
                  x1 - x0, std::uint8_t{0});
  }
  caches.keepShadow(key, made);
  return made;
}

// Larger shapes are drawn directly rather than kept (device pixels).
constexpr float kMaxShapeArea = 2.5e6f;

// Draws the rounded rectangle (filled, or stroked along it when width > 0)
// through the cache; false when the matrix or size does not suit it. The
// coverage is kept by size, radius, stroke width, device scale and the
// sub-pixel place of the corner: panels, popups and controls keep their
// shapes from frame to frame, so a steady frame scan-converts none of them.
// The mask is the one a direct draw makes.
bool drawCachedRoundRect(gfx::Canvas& canvas, PaintCaches& caches, const gfx::Rect& r, float radius,
                         float width, std::uint32_t argb) {
  const gfx::Matrix3& m = canvas.getTotalMatrix();
  const float scale = m[0];
  if (!m.isScaleTranslate() || !(scale > 0) || m[4] != scale || r.isEmpty() ||
      !(r.width() * r.height() * scale * scale <= kMaxShapeArea))
    return false;
  const double x = static_cast<double>(r.left) * scale + m[2];
  const double y = static_cast<double>(r.top) * scale + m[5];
  if (!(std::abs(x) < 1e7 && std::abs(y) < 1e7)) return false;
  const double ix = std::floor(x), iy = std::floor(y);
  const float fx = static_cast<float>(x - ix), fy = static_cast<float>(y - iy);
  const PaintCaches::RoundRectKey key{r.width(), r.height(), radius, width, scale, fx, fy};
  std::shared_ptr<const gfx::CoverageMask> mask = caches.findRoundRect(key);
  if (!mask) {
    gfx::Path path = roundRectPath(gfx::Rect::makeWH(r.width(), r.height()), radius);
    if (width > 0) {
      gfx::StrokeStyle style;
      style.width = width;
      path = gfx::strokeToPath(path, style, scale);
    }
    const gfx::Matrix3 place =
        gfx::Matrix3::makeTranslate(fx, fy) * gfx::Matrix3::makeScale(scale, scale);
    mask = gfx::blurredPathMask(path, place, 0);
    if (!mask) return true; // nothing to draw
    caches.keepRoundRect(key, mask);
  }
  const int dx = static_cast<int>(ix), dy = static_cast<int>(iy);
  canvas.drawMask(std::move(mask), fillPaint(argb), dx, dy);
  return true;
}

// A shape under a turned (not only scaled and moved) matrix, small enough
// to keep as coverage.
bool turnedAndSmall(const gfx::Matrix3& m, const gfx::Rect& r) {
  const float scale = m.maxScale();
  return m.isAffine() && !m.isScaleTranslate() &&
         r.width() * r.height() * scale * scale <= kMaxShapeArea;
}

} // namespace

gfx::Color4f toColor4f(std::uint32_t argb) {
  const auto channel = [argb](int shift) {
    return static_cast<float>((argb >> shift) & 0xFFu) / 255.0f;
  };
  return {channel(16), channel(8), channel(0), channel(24)};
}

Painter::Painter(gfx::Canvas& canvas, PaintCaches& caches) : canvas_(canvas), caches_(&caches) {}

Painter::Painter(gfx::Canvas& canvas) : canvas_(canvas) {}

Painter::~Painter() = default;

PaintCaches& Painter::caches() {
  if (!caches_) {
    ownCaches_ = std::make_unique<PaintCaches>();
    caches_ = ownCaches_.get();
  }
  return *caches_;
}

void Painter::fillRect(const gfx::Rect& r, std::uint32_t argb) {
  if (!visible(argb)) return;
  gfx::Paint paint;
  paint.color = toColor4f(argb);
  canvas_.drawRect(r, paint);
}

void Painter::fillRoundRect(const gfx::Rect& r, float radius, std::uint32_t argb) {
  if (!visible(argb)) return;
  if (radius > 0 && drawCachedRoundRect(canvas_, caches(), r, radius, 0, argb)) return;
  if (radius > 0 && turnedAndSmall(canvas_.getTotalMatrix(), r)) {
    // Keyframe diamonds: turned shapes repainted where they were.
    drawKeptPath(canvas_, roundRectPath(r, radius), fillPaint(argb));
    return;
  }
  if (radius > 0)
    canvas_.drawRRect(r, radius, radius, fillPaint(argb));
  else
    canvas_.drawRect(r, fillPaint(argb));
}

void Painter::strokeRoundRect(const gfx::Rect& r, float radius, std::uint32_t argb, float width) {
  if (!visible(argb) || !(width > 0)) return;
  gfx::Paint p = fillPaint(argb);
  p.setStroke(width);
  const float h = width / 2;
  const gfx::Rect along{r.left + h, r.top + h, r.right - h, r.bottom - h};
  if (drawCachedRoundRect(canvas_, caches(), along, radius, width, argb)) return;
  canvas_.drawPath(roundRectPath(along, radius), p);
}

void Painter::fillCircle(float cx, float cy, float radius, std::uint32_t argb) {
  if (!visible(argb) || !(radius > 0)) return;
  // Marks and discs stay where they are from paint to paint: kept as coverage.
  drawKeptPath(canvas_, gfx::Path().addOval({cx - radius, cy - radius, cx + radius, cy + radius}),
               fillPaint(argb));
}

void Painter::drawLine(float x0, float y0, float x1, float y1, std::uint32_t argb, float width) {
  if (!visible(argb)) return;
  gfx::Paint p;
  p.color = toColor4f(argb);
  p.setStroke(width);
  p.stroke.cap = gfx::StrokeCap::Butt;
  drawKeptPath(canvas_, gfx::Path().moveTo(x0, y0).lineTo(x1, y1), p);
}

void Painter::clipRoundRect(const gfx::Rect& r, float radius) {
  clipKeptPath(canvas_, roundRectPath(r, radius), true);
}

void Painter::drawShadow(const gfx::Rect& r, float radius, std::uint32_t argb, float sigma,
                         float yOffset) {
  drawShadowUnder(r, radius, argb, sigma, yOffset, false);
}

void Painter::drawShadowUnder(const gfx::Rect& r, float radius, std::uint32_t argb, float sigma,
                              float yOffset, bool underOpaqueCard) {
  if (!visible(argb) || r.isEmpty()) return;
  const gfx::Rect moved{r.left, r.top + yOffset, r.right, r.bottom + yOffset};
  const gfx::Matrix3& m = canvas_.getTotalMatrix();
  const float scale = m[0];
  if (!m.isScaleTranslate() || !(scale > 0) || m[4] != scale) {
    // Rotated or stretched: blurred as drawn, without the cache.
    gfx::Paint p = fillPaint(argb);
    p.maskBlurSigma = std::max(sigma, 0.0f);
    canvas_.drawPath(roundRectPath(moved, radius), p);
    return;
  }
  auto mask = shadowMask(caches(), moved.width(), moved.height(), radius, std::max(sigma, 0.0f),
                         scale, underOpaqueCard, yOffset);
  if (!mask) return;
  // Placed on whole device pixels: a soft edge does not show the rounding.
  const double dx = std::round(static_cast<double>(moved.left) * scale + m[2]);
  const double dy = std::round(static_cast<double>(moved.top) * scale + m[5]);
  if (!(std::abs(dx) < 1e8 && std::abs(dy) < 1e8)) return;
  // Shadow masks are kept and never change: their cut by a clip is kept too.
  canvas_.drawKeptMask(std::move(mask), fillPaint(argb), int(dx), int(dy));
}

void Painter::fillPopup(const gfx::Rect& r, float radius) {
  const Theme& t = theme();
  drawShadowUnder(r, radius, t.popupShadow, 16, 8, (t.popup >> 24) == 255);
  fillRoundRect(r, radius, t.popup);
  strokeRoundRect(r, radius, t.hairline, 1);
}

void Painter::fillCard(const gfx::Rect& r, float radius, std::uint32_t fill, bool outline) {
  const Theme& t = theme();
  if (visible(t.cardShadow)) {
    const bool opaque = (fill >> 24) == 255;
    drawShadowUnder(r, radius, withAlpha(t.cardShadow, (t.cardShadow >> 24) / 3), 1, 1, opaque);
    drawShadowUnder(r, radius, t.cardShadow, 12, 6, opaque);
  }
  fillRoundRect(r, radius, fill);
  if (outline && visible(t.outline)) strokeRoundRect(r, radius, t.outline, 1);
}

void Painter::fillBackdrop(const gfx::Rect& r, float radius) {
  const Theme& t = theme();
  constexpr float kSigma = 14, kLift = 6;
  const int saved = canvas_.save();
  // The shadow lands within its blur's reach of the box (and a few pixels
  // for placing it on whole pixels): the inverse clip below is rasterised
  // over that band alone, not over everything the clip holds.
  const gfx::Matrix3& m = canvas_.getTotalMatrix();
  const float scale = m[0];
  if (m.isScaleTranslate() && scale > 0 && m[4] == scale) {
    const float reach =
        (static_cast<float>(core::blurRadius(kSigma * scale)) + 4.0f) / scale + kLift;
    canvas_.clipRect({r.left - reach, r.top - reach, r.right + reach, r.bottom + reach}, false);
  }
  gfx::Path outside = roundRectPath(r, radius);
  outside.setFillType(gfx::PathFillType::InverseWinding);
  clipKeptPath(canvas_, outside, true);
  drawShadow(r, radius, t.popupShadow, kSigma, kLift);
  canvas_.restoreToCount(saved);
  fillRoundRect(r, radius, t.overlay);
}

void Painter::backdropBlur(const gfx::ImageRef& image, const gfx::Rect& dst, const gfx::Rect& clip,
                           float radius, float sigma, std::uint32_t tint) {
  if (!image) return;
  const int saved = canvas_.save();
  clipRoundRect(clip, radius);
  gfx::Paint tintPaint;
  tintPaint.color = toColor4f(tint);
  tintPaint.blendMode = gfx::BlendMode::Src;
  canvas_.drawRect(clip, tintPaint);
  // The blur works on a layer over dst; beyond the image all is transparent,
  // so the edges fade out rather than smear.
  gfx::Paint layer;
  layer.imageFilter = gfx::makeBlurFilter(std::max(sigma, 0.0f), std::max(sigma, 0.0f));
  canvas_.saveLayer(&dst, &layer);
  const gfx::Rect src =
      gfx::Rect::makeWH(static_cast<float>(image->width()), static_cast<float>(image->height()));
  canvas_.drawImageRect(image, src, dst, gfx::SamplingOptions::linear(), nullptr, false);
  canvas_.restoreToCount(saved);
}

void Painter::fillGradient(const gfx::Rect& r, gfx::Point start, gfx::Point end,
                           const std::vector<gfx::Color4f>& colours, float radius) {
  if (colours.empty()) return;
  std::vector<gfx::Color4f> stops = colours;
  if (stops.size() == 1) stops.push_back(stops.front());
  gfx::Paint p;
  p.antiAlias = true;
  p.color = {0, 0, 0, 1};
  p.shader =
      canvas_.storedColours()
          ? gfx::makeStoredLinearGradient(start, end, std::move(stops), {}, gfx::TileMode::Clamp)
          : gfx::makeLinearGradient(start, end, std::move(stops), {}, gfx::TileMode::Clamp);
  if (!p.shader) return;
  canvas_.drawPath(roundRectPath(r, radius), p);
}

void Painter::drawDiamond(float cx, float cy, float size, std::uint32_t fill,
                          std::uint32_t outline) {
  const int saved = canvas_.save();
  canvas_.translate(cx, cy);
  canvas_.rotate(45);
  const float h = size / 2;
  if (outline != 0) fillRoundRect({-h - 1.5f, -h - 1.5f, h + 1.5f, h + 1.5f}, 2, outline);
  fillRoundRect({-h, -h, h, h}, 1.5f, fill);
  canvas_.restoreToCount(saved);
}

namespace {

void checkMark(gfx::Canvas& canvas, const gfx::Rect& r, std::uint32_t argb) {
  gfx::Paint p = fillPaint(argb);
  p.setStroke(1.6f);
  const float middle = (r.top + r.bottom) / 2;
  gfx::Path mark;
  mark.moveTo({r.left + 3.5f, middle});
  mark.lineTo({r.left + 6, r.bottom - 4});
  mark.lineTo({r.right - 3, r.top + 4});
  canvas.drawPath(mark, p);
}

} // namespace

void Painter::drawCheckbox(const gfx::Rect& r, bool checked, bool hovered) {
  const Theme& t = theme();
  if (checked) {
    fillRoundRect(r, 4, hovered ? t.accentBright : t.accent);
    checkMark(canvas_, r, t.onAccent);
    return;
  }
  fillRoundRect(r, 4, hovered ? t.controlHover : t.control);
  strokeRoundRect(r, 4, hovered ? t.text3 : t.hairline, 1);
}

void Painter::drawCheckboxOutline(const gfx::Rect& r, bool checked) {
  const Theme& t = theme();
  strokeRoundRect(r, 4, t.textDisabled, 1);
  if (checked) checkMark(canvas_, r, t.textDisabled);
}

void Painter::drawSpiral(const gfx::Rect& r, std::uint32_t argb) {
  if (!visible(argb)) return;
  const float cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  const float reach = 0.42f * std::min(r.width(), r.height());
  gfx::Path spiral;
  for (int i = 0; i <= 40; ++i) {
    const float t = static_cast<float>(i) / 40.0f;
    const float angle = t * 3.4f * std::numbers::pi_v<float>;
    const float radius = reach * (0.18f + 0.82f * t);
    const gfx::Point p{cx + std::cos(angle) * radius, cy + std::sin(angle) * radius};
    if (i == 0)
      spiral.moveTo(p);
    else
      spiral.lineTo(p);
  }
  gfx::Paint p = fillPaint(argb);
  p.setStroke(1.3f);
  p.stroke.cap = gfx::StrokeCap::Round;
  p.stroke.join = gfx::StrokeJoin::Round;
  canvas_.drawPath(spiral, p);
}

float Painter::drawText(std::string_view text, const gfx::Rect& box, FontRole role,
                        std::uint32_t argb, Align align) {
  const std::shared_ptr<const ShapedText> shaped = shapeText(text, role);
  const float w = shaped->width;
  if (!shaped->font.typeface) return w;
  float x = box.left;
  if (align == Align::Center)
    x = (box.left + box.right) / 2 - w / 2;
  else if (align == Align::Right)
    x = box.right - w;
  const render::FontMetrics fm = shaped->font.typeface->metrics(shaped->font.size);
  // The line's extent centred on the box's middle (ascent up, descent down).
  const float ideal = (box.top + box.bottom) / 2 + (fm.ascent - fm.descent) / 2;
  // Snapped to a whole device pixel, so text stays crisp at any display scale.
  const gfx::Matrix3& m = canvas_.getTotalMatrix();
  const float s = std::max(m[4], 0.001f), ty = m[5];
  const float baseline = (std::round(ideal * s + ty) - ty) / s;
  paintShapedText(canvas_, caches(), shaped, {x, baseline}, toColor4f(argb));
  if (const auto* hook = glyphBoxHook().get(); hook && *hook) {
    float pen = x;
    for (const TextRun& run : shaped->runs) {
      for (const render::ShapedGlyph& g : run.glyphs)
        (*hook)(gfx::Rect::makeXYWH(pen + g.x, baseline - fm.ascent, g.advance,
                                    fm.ascent + fm.descent));
      pen += run.advance;
    }
  }
  return w;
}

core::Hook<GlyphBoxHook>& glyphBoxHook() {
  static core::Hook<GlyphBoxHook> hook;
  return hook;
}

} // namespace tarn::ui
