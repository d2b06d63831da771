/*
 * Turns lines, dots, rings, boxes and text masks into coverage-weighted blends on a premultiplied
 * float RGBA picture. A drawing call first rejects unusable geometry and works out whole-pixel
 * bounds. It then either hands the shape to the recorder and returns, or clips the bounds to the
 * canvas and its band and blends pixel by pixel. Filled rectangles, outlines and circuit segments
 * are first broken into axis-aligned pieces, which drawBoxes treats as one shape. Bands write into
 * their parent's pixels, so the parent's storage must stay put while they draw.
 */
#include "effects/tracer_canvas.h"

#include "core/base/numeric.h"
#include "effects/tracer_coverage.h"
#include "effects/tracer_draw_list.h"
#include "effects/tracer_pool.h"
#include "effects/tracer_text_masks.h"
#include "services/text_hooks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>

namespace tarn::effects::tracer {

// The pieces of one boxes primitive, held by value (at most 8).
struct Canvas::BoxList {
  // Eight is what strokeRect can need: four sides, each split into two corner arms. circuitSegment
  // needs at most three.
  BoxPiece pieces[8];
  int count = 0;
  // Adds the piece with its coordinates sorted; empty pieces are dropped.
  void add(float x0, float y0, float x1, float y1) {
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    // The negated comparisons also drop a piece with a NaN coordinate, which x1 <= x0 would let
    // through.
    if (!(x1 > x0) || !(y1 > y0) || count == 8) return;
    pieces[count++] = {x0, y0, x1, y1};
  }
};

namespace {

bool finite(std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// Inclusive pixel bounds clipped to the canvas; empty when nothing is left.
struct Span {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool empty() const { return x1 < x0 || y1 < y0; }
};

Span clipped(const Canvas& c, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  // Bounds wholly off the canvas come out inverted rather than flagged: on a canvas 100 wide, 120
  // … 130 becomes 120 … 99, and loops running from x0 to x1 inclusive then do nothing.
  return {std::max(x0, 0), std::max(y0, c.firstRow()), std::min(x1, c.width - 1),
          std::min(y1, c.endRow() - 1)};
}

} // namespace

void Canvas::resize(int w, int h) {
  width = std::max(0, w);
  height = std::max(0, h);
  // Values already stored keep their flat index, so after a change of width they belong to other
  // pixels. Widening to size_t first keeps the product out of 32-bit arithmetic.
  pixels.resize(std::size_t(width) * 4 * std::size_t(height));
}

void Canvas::reset(int w, int h) {
  resize(w, h);
  const std::size_t row = std::size_t(width) * 4;
  // Cleared row by row on the pool: a frame's worth of floats cleared on
  // one thread costs more than drawing on it.
  float* data = pixels.data();
  parallelRows(height, [&](int y) { std::fill_n(data + row * std::size_t(y), row, 0.0f); });
}

// The band keeps the full width and height, so at() addresses the same pixels as in the parent,
// while its own pixels vector stays empty. Limits intersect: band(0, 100) of a band covering 50 …
// 199 draws rows 50 … 99. The recorder is not passed on, so a band draws even if its parent
// records.
Canvas Canvas::band(int first, int last) {
  Canvas b;
  b.width = width;
  b.height = height;
  b.shared = shared ? shared : pixels.data();
  b.bandTop = std::max(first, bandTop);
  b.bandBottom = std::min(last, bandBottom);
  b.masks = masks;
  b.holdsPicture = holdsPicture;
  return b;
}

void Canvas::blendPx(int x, int y, float red, float green, float blue, float weight) {
  if (x < 0 || y < firstRow() || x >= width || y >= endRow() || weight <= 1e-6f) return;
  coverage::over(at(x, y), red, green, blue, weight);
}

void Canvas::line(float x0, float y0, float x1, float y1, float thickness, float red, float green,
                  float blue, float alpha) {
  if (!finite({x0, y0, x1, y1, thickness})) return;
  const coverage::LineGeom g = coverage::prepareLine(x0, y0, x1, y1, thickness);
  // A line no longer than 1e-6 has no direction to measure along; leaving here means it is neither
  // drawn nor recorded.
  if (g.empty) return;
  const float half = thickness / 2.0f;
  // Coverage fades to zero half a pixel beyond the stroke's edge, so one pixel of margin holds it
  // all: at thickness 2 it ends 1.5 from the axis and the bounds reach 2.
  const std::int32_t bx0 = floorToInt(std::min(x0, x1) - half - 1.0f);
  const std::int32_t by0 = floorToInt(std::min(y0, y1) - half - 1.0f);
  const std::int32_t bx1 = ceilToInt(std::max(x0, x1) + half + 1.0f);
  const std::int32_t by1 = ceilToInt(std::max(y0, y1) + half + 1.0f);
  if (recorder) {
    recorder->record(kOpLine, x0, y0, x1, y1, thickness, red, green, blue, alpha, 0, bx0, by0, bx1,
                     by1);
    return;
  }
  const Span s = clipped(*this, bx0, by0, bx1, by1);
  // Only the part of each row the stroke can reach: a long diagonal line
  // would otherwise visit its whole bounding box.
  for (int y = s.y0; y <= s.y1; ++y) {
    double xa = 0, xb = 0;
    const float cy = float(y) + 0.5f;
    if (!coverage::lineReach(x0, y0, x1, y1, thickness, cy, cy, xa, xb)) continue;
    // Converts the reach into pixels whose centres lie inside it: 10.2 … 14.4 gives columns 10 …
    // 13, with centres 10.5 … 13.5. Saturation is needed because the reach of a distant line may
    // not fit an int.
    const int from = std::max(s.x0, core::saturateToInt32(std::ceil(xa - 0.5)));
    const int to = std::min(s.x1, core::saturateToInt32(std::floor(xb - 0.5)));
    if (from <= to) coverage::lineRow(g, red, green, blue, alpha, at(from, y), from, to, y);
  }
}

void Canvas::dot(float cx, float cy, float radius, float red, float green, float blue,
                 float alpha) {
  if (!finite({cx, cy, radius}) || radius <= 0) return;
  const std::int32_t bx0 = floorToInt(cx - radius - 1.0f), by0 = floorToInt(cy - radius - 1.0f);
  const std::int32_t bx1 = ceilToInt(cx + radius + 1.0f), by1 = ceilToInt(cy + radius + 1.0f);
  if (recorder) {
    recorder->record(kOpDot, cx, cy, radius, 0, 0, red, green, blue, alpha, 0, bx0, by0, bx1, by1);
    return;
  }
  const Span s = clipped(*this, bx0, by0, bx1, by1);
  for (int y = s.y0; y <= s.y1; ++y)
    for (int x = s.x0; x <= s.x1; ++x) {
      // Coverage is 0.5 where the pixel centre lies exactly on the radius and goes negative
      // farther out, hence the test before blending.
      const float c = coverage::dot(cx, cy, radius, float(x) + 0.5f, float(y) + 0.5f);
      if (c > 0) blendPx(x, y, red, green, blue, c * alpha);
    }
}

void Canvas::ring(float cx, float cy, float radius, float thickness, float red, float green,
                  float blue, float alpha) {
  if (!finite({cx, cy, radius, thickness}) || radius <= 0 || thickness <= 0) return;
  const float reach = radius + thickness / 2.0f + 1.0f;
  const std::int32_t bx0 = floorToInt(cx - reach), by0 = floorToInt(cy - reach);
  const std::int32_t bx1 = ceilToInt(cx + reach), by1 = ceilToInt(cy + reach);
  if (recorder) {
    recorder->record(kOpRing, cx, cy, radius, thickness, 0, red, green, blue, alpha, 0, bx0, by0,
                     bx1, by1);
    return;
  }
  const Span s = clipped(*this, bx0, by0, bx1, by1);
  for (int y = s.y0; y <= s.y1; ++y)
    for (int x = s.x0; x <= s.x1; ++x) {
      // A ring thinner than one pixel never reaches full coverage: at thickness 0.5 a pixel centre
      // on the radius gets 0.5 + 0.25 = 0.75.
      const float c = coverage::ring(cx, cy, radius, thickness, float(x) + 0.5f, float(y) + 0.5f);
      if (c > 0) blendPx(x, y, red, green, blue, c * alpha);
    }
}

// The pieces are blended as one shape, each pixel once with their summed coverage. Two pieces that
// each cover half a pixel give 1; blended separately at alpha 1 they would leave 0.25 of the
// background showing.
void Canvas::drawBoxes(const BoxList& boxes, float red, float green, float blue, float alpha) {
  if (boxes.count <= 0) return;
  if (recorder) {
    recorder->recordBoxes(boxes.pieces, boxes.count, red, green, blue, alpha);
    return;
  }
  float minX = boxes.pieces[0].x0, minY = boxes.pieces[0].y0;
  float maxX = boxes.pieces[0].x1, maxY = boxes.pieces[0].y1;
  for (int i = 1; i < boxes.count; ++i) {
    minX = std::min(minX, boxes.pieces[i].x0);
    minY = std::min(minY, boxes.pieces[i].y0);
    maxX = std::max(maxX, boxes.pieces[i].x1);
    maxY = std::max(maxY, boxes.pieces[i].y1);
  }
  // The coverage functions read a piece as four consecutive floats, x0, y0, x1, y1, so BoxPiece
  // can take no further field or padding.
  const auto* flat = &boxes.pieces[0].x0;
  static_assert(sizeof(BoxPiece) == 4 * sizeof(float));
  const Span s =
      clipped(*this, floorToInt(minX), floorToInt(minY), ceilToInt(maxX), ceilToInt(maxY));
  // Per row only the columns some piece overlaps (an outline leaves the
  // inside of its box alone), each visited once.
  for (int y = s.y0; y <= s.y1; ++y) {
    std::pair<int, int> spans[8];
    int count = 0;
    for (int i = 0; i < boxes.count; ++i) {
      const float* piece = flat + 4 * i;
      if (!coverage::pieceInRow(piece, y)) continue;
      int a = 0, b = 0;
      coverage::pieceColumns(piece, a, b);
      a = std::max(a, s.x0);
      b = std::min(b, s.x1);
      if (a <= b) spans[count++] = {a, b};
    }
    // At most 8 spans: a plain insertion sort.
    for (int k = 1; k < count; ++k)
      for (int j = k; j > 0 && spans[j] < spans[j - 1]; --j)
        std::swap(spans[j], spans[j - 1]);
    // The first column not yet visited. With spans 2 … 6 and 4 … 9 the second starts at 7, so no
    // pixel is blended twice; this relies on the spans being sorted by their first column.
    int next = s.x0;
    for (int k = 0; k < count; ++k)
      for (int x = std::max(next, spans[k].first); x <= spans[k].second; ++x) {
        const float c = coverage::boxes(flat, boxes.count, x, y);
        if (c > 0) blendPx(x, y, red, green, blue, c * alpha);
        next = x + 1;
      }
  }
}

void Canvas::fillRect(float x0, float y0, float x1, float y1, float red, float green, float blue,
                      float alpha) {
  if (!finite({x0, y0, x1, y1})) return;
  BoxList boxes;
  // Fractional edges become partial coverage: a left edge at 2.25 covers pixel column 2 by 0.75.
  boxes.add(x0, y0, x1, y1);
  drawBoxes(boxes, red, green, blue, alpha);
}

void Canvas::strokeRect(float x0, float y0, float x1, float y1, float thickness, float red,
                        float green, float blue, float alpha, float cornerLength) {
  if (!finite({x0, y0, x1, y1, thickness, cornerLength}) || thickness <= 0) return;
  // Sorted here and not left to add, because the offsets by h below take x0 and y0 as the lower
  // edges.
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  const float h = thickness / 2.0f;
  // The strips are centred on the edges, and top and bottom own the corners so that the sides do
  // not overlap them. For 10 … 30 by 10 … 20 at thickness 2, top covers x 9 … 31, y 9 … 11 and
  // left covers x 9 … 11, y 11 … 19.
  BoxPiece top{x0 - h, y0 - h, x1 + h, y0 + h};
  BoxPiece bottom{x0 - h, y1 - h, x1 + h, y1 + h};
  BoxPiece left{x0 - h, y0 + h, x0 + h, y1 - h};
  BoxPiece right{x1 - h, y0 + h, x1 + h, y1 - h};
  bool sides = true;
  // Narrower than its stroke, the outline has no inside: left and right would overlap, so they
  // meet at the middle instead.
  if (x0 + h > x1 - h) {
    const float mx = (x0 + x1) / 2.0f;
    left.x1 = mx;
    right.x0 = mx;
  }
  // Top and bottom now meet and fill the whole height, which leaves nothing for the sides.
  if (y0 + h > y1 - h) {
    const float my = (y0 + y1) / 2.0f;
    top.y1 = my;
    bottom.y0 = my;
    sides = false;
  }
  BoxList boxes;
  const float k = cornerLength;
  // A piece along x (top or bottom) keeps its corner arms only.
  const auto addAlongX = [&](const BoxPiece& p) {
    // Arms are measured from the rectangle's corner, not from the strip's end: with x0 = 10, x1 =
    // 50, h = 1 and k = 8 they cover 9 … 18 and 42 … 51. Once they would meet, as at k = 25, the
    // side is drawn whole.
    const float firstEnd = std::min(x0 + k, p.x1), secondStart = std::max(x1 - k, p.x0);
    if (k <= 0 || firstEnd >= secondStart) {
      boxes.add(p.x0, p.y0, p.x1, p.y1);
      return;
    }
    boxes.add(p.x0, p.y0, firstEnd, p.y1);
    boxes.add(secondStart, p.y0, p.x1, p.y1);
  };
  const auto addAlongY = [&](const BoxPiece& p) {
    // A side strip starts h inside the corner, but its arm still ends at y0 + k, so both arms of a
    // corner reach equally far.
    const float firstEnd = std::min(y0 + k, p.y1), secondStart = std::max(y1 - k, p.y0);
    if (k <= 0 || firstEnd >= secondStart) {
      boxes.add(p.x0, p.y0, p.x1, p.y1);
      return;
    }
    boxes.add(p.x0, p.y0, p.x1, firstEnd);
    boxes.add(p.x0, secondStart, p.x1, p.y1);
  };
  addAlongX(top);
  addAlongX(bottom);
  if (sides) {
    addAlongY(left);
    addAlongY(right);
  }
  drawBoxes(boxes, red, green, blue, alpha);
}

void Canvas::circuitSegment(float x0, float y0, float x1, float y1, float thickness, float red,
                            float green, float blue, float alpha) {
  if (!finite({x0, y0, x1, y1, thickness}) || thickness <= 0) return;
  const float h = thickness / 2.0f;
  const float sx = x1 < x0 ? -1.0f : 1.0f, sy = y1 < y0 ? -1.0f : 1.0f;
  const float mx = (x0 + x1) / 2.0f, my = (y0 + y1) / 2.0f;
  const float adx = std::fabs(x1 - x0), ady = std::fabs(y1 - y0);
  BoxList boxes;
  // With less than a pixel between the ends across the run, the route is one straight bar at the
  // first point's height; a bend would not be visible.
  if (ady < 1.0f) {
    boxes.add(std::min(x0, x1), y0 - h, std::max(x0, x1), y0 + h);
  } else if (adx < 1.0f) {
    boxes.add(x0 - h, std::min(y0, y1), x0 + h, std::max(y0, y1));
  } else if (adx >= ady) {
    // Along, across, along, with the turn at mx. From (0, 0) to (20, 10) at thickness 2 the pieces
    // are x 0 … 11, y −1 … 1, then x 9 … 11, y 1 … 9, then x 9 … 20, y 9 … 11. The signs sx and sy
    // make the outer pieces fill the elbows whichever way the route runs.
    boxes.add(x0, y0 - h, mx + sx * h, y0 + h);
    boxes.add(mx - h, y0 + sy * h, mx + h, y1 - sy * h);
    boxes.add(mx - sx * h, y1 - h, x1, y1 + h);
  } else {
    boxes.add(x0 - h, y0, x0 + h, my + sy * h);
    boxes.add(x0 + sx * h, my - h, x1 - sx * h, my + h);
    boxes.add(x1 - h, my - sy * h, x1 + h, y1);
  }
  drawBoxes(boxes, red, green, blue, alpha);
}

void Canvas::text(const services::TextFont* font, float size, float x, float y, int justification,
                  float red, float green, float blue, float alpha, const std::string& utf8) {
  if (!font || utf8.empty() || !(size >= 1.0f) || !finite({size, x, y})) return;
  const auto hooks = services::textHooks();
  if (!hooks->mask) return;
  services::TextMask made;
  const services::TextMask* found = nullptr;
  // A recorded glyph's mask is placed in the side data when the list is
  // binned, so the recorder holds it until then.
  std::shared_ptr<const services::TextMask> held;
  // A recorded mask must outlive this call and so needs shared ownership; direct drawing is
  // finished with it on return, so the local made can hold it.
  if (recorder) {
    if (masks) {
      held = masks->findShared(hooks, *font, size, utf8);
    } else if (hooks->mask(*font, size, utf8, made)) {
      held = std::make_shared<const services::TextMask>(std::move(made));
    }
    found = held.get();
  } else if (masks) {
    found = masks->find(hooks, *font, size, utf8, made);
  } else if (hooks->mask(*font, size, utf8, made)) {
    found = &made;
  }
  if (!found) return;
  const services::TextMask& mask = *found;
  if (mask.width < 1 || mask.height < 1) return;
  // A service that hands back less coverage than its size says is not read
  // past its end.
  if (mask.coverage.size() < std::size_t(mask.width) * std::size_t(mask.height)) return;
  if (!std::isfinite(mask.advance)) return;
  const float shift = justification == 1   ? -mask.advance / 2.0f
                      : justification == 2 ? -mask.advance
                                           : 0.0f;
  // The origin is floored to a whole pixel so that mask samples map one to one onto pixels: x =
  // 100.7, centred with advance 40, gives 80 plus the mask's offset. The sum is 64-bit because a
  // floored position near the int32 limit could overflow.
  const std::int64_t left64 = std::int64_t(floorToInt(x + shift)) + mask.x;
  const std::int64_t top64 = std::int64_t(floorToInt(y)) + mask.y;
  const auto sat = [](std::int64_t v) {
    return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
  };
  const std::int32_t left = sat(left64), top = sat(top64);
  if (recorder) {
    const std::size_t n = std::size_t(mask.width) * std::size_t(mask.height);
    // Places in the side data are 32-bit: a mask that would pass them is
    // not drawn.
    if (n > std::numeric_limits<std::uint32_t>::max() - recorder->glyphFloats) return;
    // Moving held leaves the mask itself where it is, so the reference mask stays valid for the
    // call below.
    recorder->heldMasks.push_back(std::move(held));
    recorder->recordGlyph(mask.coverage.data(), std::uint32_t(n), float(left), float(top),
                          float(mask.width), float(mask.height), red, green, blue, alpha, left, top,
                          sat(left64 + mask.width - 1), sat(top64 + mask.height - 1));
    return;
  }
  const Span s =
      clipped(*this, left, top, sat(left64 + mask.width - 1), sat(top64 + mask.height - 1));
  for (int py = s.y0; py <= s.y1; ++py)
    for (int px = s.x0; px <= s.x1; ++px) {
      // Indexed from the unsaturated origin, so a clipped mask still lines up: with left64 = −3,
      // pixel 0 reads mask column 3.
      const float v = mask.coverage[std::size_t(py - top64) * std::size_t(mask.width) +
                                    std::size_t(px - left64)];
      if (v > 0) blendPx(px, py, red, green, blue, v * alpha);
    }
}

} // namespace tarn::effects::tracer
