// Shape layers: geometry in layer units, trim, line styles, fills and
// strokes; gradient strokes as coloured ribbons inside the exact stroke.
#include "render/frame/shape_layer.h"

#include "core/model/gradient.h"
#include "gfx/dash.h"
#include "gfx/measure.h"
#include "gfx/path_ops.h"
#include "gfx/stroke.h"
#include "render/frame/layer_sources.h"
#include "render/frame/svg_drawing.h"
#include "render/frame/text_layer.h"
#include "text/font_library.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarn::render {

namespace {

// Turns a layer's shape into a path, trims it, and fills and strokes it, all in layer units.
// drawShapeLayer builds the geometry and hands ShapePainter both the trimmed path, which is what
// gets painted, and the untrimmed one, along which gradient colours are measured. A plain stroke
// is one path draw; a gradient stroke samples the contours into strips, which the two ribbon
// builders turn into coloured triangles kept only where a white copy of the stroke has coverage.
// The trim start and span given to the painter must match what trimPath cut. layerOutline reuses
// the same geometry, trim and line style to give a filled outline, and also serves text.
gfx::Point pointOf(const core::PathVertex& v) {
  return {float(v.x), float(v.y)};
}

// Handles are offsets from their own vertex, not absolute points. From (0,0) with out (10,0) to
// (100,0) with in (-10,0), the control points are (10,0) and (90,0).
void segment(gfx::Path& path, const core::PathVertex& from, const core::PathVertex& to) {
  if (from.outX != 0 || from.outY != 0 || to.inX != 0 || to.inY != 0)
    path.cubicTo({float(from.x + from.outX), float(from.y + from.outY)},
                 {float(to.x + to.inX), float(to.y + to.inY)}, pointOf(to));
  else
    path.lineTo(pointOf(to));
}

// Floor rather than truncation makes negative values wrap upwards: -0.25 gives 0.75, so a negative
// trim offset still lands in [0, 1).
double frac(double x) {
  return x - std::floor(x);
}

gfx::Color4f colourOf(const core::Color& c, float alpha) {
  return {float(c.r), float(c.g), float(c.b), float(c.a) * alpha};
}

// Stroke colours are 8-bit as ribbons carry them.
gfx::Color4f quantised(const core::Color& c) {
  // NaN is turned into 0 first, because clamp would let it through and lround has no defined
  // result for it. 0.5 becomes 128/255.
  auto q = [](double v) {
    return float(std::lround(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0) * 255)) / 255.0f;
  };
  return {q(c.r), q(c.g), q(c.b), q(c.a)};
}

// A zero vector stays zero instead of dividing by zero; the ribbon builders test for that result
// to skip directions that do not exist.
gfx::Point unit(gfx::Point v) {
  const float l = v.length();
  return l > 0 ? v * (1 / l) : gfx::Point{};
}

void triangle(gfx::Vertices& out, gfx::Point a, gfx::Point b, gfx::Point c, gfx::Color4f ca,
              gfx::Color4f cb, gfx::Color4f cc) {
  out.positions.insert(out.positions.end(), {a, b, c});
  out.colours.insert(out.colours.end(), {ca, cb, cc});
}

// Corners go round the perimeter; the split runs along the a-c diagonal, so a and c appear in both
// triangles.
void quad(gfx::Vertices& out, gfx::Point a, gfx::Point b, gfx::Point c, gfx::Point d,
          gfx::Color4f ca, gfx::Color4f cb, gfx::Color4f cc, gfx::Color4f cd) {
  triangle(out, a, b, c, ca, cb, cc);
  triangle(out, a, c, d, ca, cc, cd);
}

// Only alpha drops, so a fringe fades out without drifting to another colour.
gfx::Color4f clear(gfx::Color4f c) {
  return {c.r, c.g, c.b, 0};
}

// An offset alone counts as trimmed even over the full range; trimPath then returns the path
// unchanged, and the painter sees a span of 1.
bool trimmed(const core::SceneLayer& layer) {
  return layer.trimStart > 0 || layer.trimEnd < 1 || layer.trimOffset != 0;
}

gfx::Path trimmedGeometry(const core::SceneLayer& layer) {
  const gfx::Path path = layerGeometryPath(layer);
  return trimmed(layer) ? trimPath(path, layer.trimStart, layer.trimEnd, layer.trimOffset) : path;
}

} // namespace

gfx::Path layerGeometryPath(const core::SceneLayer& layer) {
  gfx::Path path;
  const gfx::Rect box = gfx::Rect::makeXYWH(float(layer.origin.x), float(layer.origin.y),
                                            float(layer.size.x), float(layer.size.y));
  switch (core::SceneKind(layer.kind)) {
  case core::SceneKind::Path: {
    const auto& v = layer.path.vertices;
    if (v.empty()) return path;
    path.moveTo(pointOf(v[0]));
    for (std::size_t i = 1; i < v.size(); ++i)
      segment(path, v[i - 1], v[i]);
    // The closing segment is added explicitly because its handles may curve it; close() alone
    // would join the ends with a straight line. A single vertex has nothing to close.
    if (layer.path.closed && v.size() > 1) {
      segment(path, v.back(), v.front());
      path.close();
    }
    return path;
  }
  case core::SceneKind::Ellipse:
    return path.addOval(box);
  case core::SceneKind::Rectangle: {
    const double half = std::min(layer.size.x, layer.size.y) / 2;
    // The radius is held to half the shorter side: a 100 by 40 box with roundness 30 gets 20. Zero
    // or negative roundness falls through to the plain rectangle.
    const double r = std::min(layer.paint.roundness, half);
    return r > 0 ? path.addRRect(box, float(r), float(r)) : path.addRect(box);
  }
  default:
    return path;
  }
}

// Each contour is trimmed by its own length, so all of them show the same fraction. Swapped start
// and end give the same result, a range of 1 or more keeps the whole path, and an empty or NaN
// range gives an empty one.
gfx::Path trimPath(const gfx::Path& path, double start, double end, double offset) {
  const double d = std::abs(end - start);
  if (d >= 1) return path;
  gfx::Path out;
  if (!(d > 0)) return out;
  const double s = frac(std::min(start, end) + offset);
  gfx::ContourMeasureIter contours(path, false);
  while (auto c = contours.next()) {
    const double g = c->length();
    // A range that passes the end wraps to the start. With start 0.5, end 0.9 and offset 0.3, s is
    // 0.8 and d is 0.4, so a contour of length 100 keeps 80 to 100 and then 0 to 20.
    if (s + d <= 1) {
      c->getSegment(float(g * s), float(g * (s + d)), &out, true);
    } else {
      c->getSegment(float(g * s), float(g), &out, true);
      // On a closed contour the second piece carries on from the first without a new start, so the
      // stroke has no caps at the seam. An open contour needs a separate piece.
      c->getSegment(0, float(g * (s + d - 1)), &out, !c->isClosed());
    }
  }
  return out;
}

void applyLineStyle(gfx::Paint& paint, const core::ScenePaint& style) {
  paint.stroke.cap = style.lineCap == 1   ? gfx::StrokeCap::Round
                     : style.lineCap == 2 ? gfx::StrokeCap::Square
                                          : gfx::StrokeCap::Butt;
  paint.dashPhase = 0;
  paint.dashIntervals.clear();
  // The lower limits keep the pattern's sum above zero when the style holds zero lengths.
  if (style.lineStyle == 1) {
    paint.dashIntervals = {float(std::max(style.dashLength, 0.5)),
                           float(std::max(style.gapLength, 0.5))};
  } else if (style.lineStyle == 2) {
    // Dots are very short dashes with round caps, whatever cap the style asks for. The caps reach
    // half the width into the gap from both sides, so the width is added back: width 4 and gap 6
    // give an interval of 10, with 6 left visible.
    paint.stroke.cap = gfx::StrokeCap::Round;
    paint.dashIntervals = {float(std::max(style.dashLength, 0.01)),
                           float(std::max(style.gapLength + style.strokeWidth, 0.5))};
  }
}

void applySoftEdge(gfx::Paint& paint, const core::ScenePaint& style) {
  if (style.softEdge > 0.01) paint.maskBlurSigma = float(style.softEdge * 0.5);
}

void addDisc(gfx::Vertices& out, gfx::Point centre, float radius, const gfx::Color4f& colour,
             float fringe) {
  // The disc is a 16-sided fan with its corners on the radius, so edge midpoints lie about 2%
  // inside it. A fringe adds a ring outside the radius that fades to alpha 0.
  constexpr int kSides = 16;
  auto at = [&](int k, float r) {
    const double angle = 2 * std::numbers::pi * k / kSides;
    return centre + gfx::Point{float(std::cos(angle)), float(std::sin(angle))} * r;
  };
  for (int k = 0; k < kSides; ++k) {
    triangle(out, centre, at(k, radius), at(k + 1, radius), colour, colour, colour);
    if (fringe > 0)
      quad(out, at(k, radius), at(k + 1, radius), at(k + 1, radius + fringe),
           at(k, radius + fringe), colour, colour, clear(colour), clear(colour));
  }
}

gfx::Vertices buildRibbon(const std::vector<RibbonStrip>& strips, float r, int mode, float f,
                          float hw, float step) {
  gfx::Vertices out;
  // How many samples make up half the stroke width, at least one. Half width 10 at step 1.5 gives
  // 7. Turns are measured over this distance, not between neighbouring samples, so a rounded-off
  // corner still reads as sharp.
  const std::size_t v = std::size_t(std::max(1.0f, std::ceil(hw / step)));
  for (const RibbonStrip& strip : strips) {
    const auto& p = strip.points;
    const auto& c = strip.colours;
    const std::size_t n = std::min(p.size(), c.size());
    if (n == 0) continue;
    addDisc(out, p[0], r, c[0], f);
    for (std::size_t i = 1; i < n; ++i) {
      // Repeated points have no direction and get no quad, though their disc is still added below.
      if (!(p[i] == p[i - 1])) {
        const gfx::Point u = unit(p[i] - p[i - 1]);
        const gfx::Point o = gfx::Point{-u.y, u.x} * r;
        quad(out, p[i - 1] + o, p[i] + o, p[i] - o, p[i - 1] - o, c[i - 1], c[i], c[i], c[i - 1]);
        if (f > 0) {
          const gfx::Point g = gfx::Point{-u.y, u.x} * (r + f);
          quad(out, p[i - 1] + o, p[i] + o, p[i] + g, p[i - 1] + g, c[i - 1], c[i], clear(c[i]),
               clear(c[i - 1]));
          quad(out, p[i - 1] - o, p[i] - o, p[i] - g, p[i - 1] - g, c[i - 1], c[i], clear(c[i]),
               clear(c[i - 1]));
        }
      }
      float radius = r;
      if (mode == 1 && v <= i && i + v < n) {
        // The outer ribbon reaches the outer corner of sharp turns.
        const gfx::Point a = unit(p[i] - p[i - v]), b = unit(p[i + v] - p[i]);
        if (!(a == gfx::Point{}) && !(b == gfx::Point{})) {
          // The dot product is the cosine of the turn, so q is the cosine of half of it and hw / q
          // is the distance to the mitred corner. A right angle with hw 10 gives q 0.707 and
          // radius 15.14. Below 0.25, turns past about 151 degrees, that distance grows without
          // limit, so the radius drops back to hw + 1.
          const float q = std::sqrt(std::max(0.0f, (1 + std::clamp(dot(a, b), -1.0f, 1.0f)) / 2));
          radius = q > 0.25f ? std::max(r, hw / q + 1) : std::max(r, hw + 1);
        }
      }
      addDisc(out, p[i], radius, c[i], f);
    }
  }
  return out;
}

gfx::Vertices buildOuterRibbon(const std::vector<RibbonStrip>& strips, float r, float hw,
                               float step) {
  gfx::Vertices out;
  const std::size_t v = std::size_t(std::max(1.0f, std::ceil(hw / step)));
  const float slice = float(2 * std::numbers::pi / 16);
  const auto cross = [](gfx::Point a, gfx::Point b) { return a.x * b.y - a.y * b.x; };
  for (const RibbonStrip& strip : strips) {
    const auto& p = strip.points;
    const auto& c = strip.colours;
    const std::size_t n = std::min(p.size(), c.size());
    if (n == 0) continue;
    addDisc(out, p[0], r, c[0], 0);
    gfx::Point before{}; // the direction of the last segment of some length
    for (std::size_t i = 1; i < n; ++i) {
      // Skipping a repeated point leaves the previous direction in place, so the next turn is
      // still measured between two real segments.
      if (p[i] == p[i - 1]) continue;
      const gfx::Point u = unit(p[i] - p[i - 1]);
      const gfx::Point o = gfx::Point{-u.y, u.x} * r;
      quad(out, p[i - 1] + o, p[i] + o, p[i] - o, p[i - 1] - o, c[i - 1], c[i], c[i], c[i - 1]);
      if (!(before == gfx::Point{})) {
        // Between two segments only the wedge outside the turn lies beyond
        // both quads; anything else a disc there would cover, the quads and
        // the discs at the strip's ends already do.
        const std::size_t at = i - 1;
        const float turn = std::atan2(cross(before, u), dot(before, u));
        // A positive turn bends towards the normal {-y, x}, so the outside of the bend is the
        // opposite side.
        const float side = turn >= 0 ? -1.0f : 1.0f;
        const gfx::Point from = gfx::Point{-before.y, before.x} * side;
        // One triangle per started 22.5 degrees: a 60 degree turn takes 3, a straight run none.
        // The loop rotates the outer normal of the old segment until it meets that of the new one.
        const int pieces = int(std::ceil(std::abs(turn) / slice));
        gfx::Point last = p[at] + from * r;
        for (int k = 1; k <= pieces; ++k) {
          const float a = turn * float(k) / float(pieces);
          const float ca = std::cos(a), sa = std::sin(a);
          const gfx::Point d{from.x * ca - from.y * sa, from.x * sa + from.y * ca};
          const gfx::Point next = p[at] + d * r;
          triangle(out, p[at], last, next, c[at], c[at], c[at]);
          last = next;
        }
      }
      before = u;
    }
    // The last sample's disc, and at sharp turns the wider disc that
    // reaches the outer corner of the stroke.
    addDisc(out, p[n - 1], r, c[n - 1], 0);
    for (std::size_t i = v; i + v < n; ++i) {
      const gfx::Point a = unit(p[i] - p[i - v]), b = unit(p[i + v] - p[i]);
      if (a == gfx::Point{} || b == gfx::Point{}) continue;
      const float q = std::sqrt(std::max(0.0f, (1 + std::clamp(dot(a, b), -1.0f, 1.0f)) / 2));
      const float radius = q > 0.25f ? std::max(r, hw / q + 1) : std::max(r, hw + 1);
      // Only discs that reach beyond the ribbon are worth adding. With hw 10 and r 16, a right
      // angle needs 15.14 and gets none, while a 120 degree turn needs 21 and gets one.
      if (radius > r) addDisc(out, p[i], radius, c[i], 0);
    }
  }
  return out;
}

void ShapePainter::paint(const gfx::Path& path, const core::ScenePaint& style,
                         const gfx::Path* untrimmed, double start, double span) {
  float a = layerPaint.color.a;
  gfx::BlenderRef blender = layerPaint.blender;
  gfx::BlendMode mode = layerPaint.blendMode;
  const bool opened = a < 1 && style.fill && style.stroke;
  if (opened) {
    // One layer for both, so the fill does not show through the stroke.
    beginOpacityLayer(canvas, layerPaint);
    // The layer just opened already applies the alpha and the blending; leaving them on the fill
    // and the stroke would apply them twice.
    a = 1;
    blender = nullptr;
    mode = gfx::BlendMode::SrcOver;
  }
  if (style.fill) {
    gfx::Paint fill;
    fill.antiAlias = true;
    fill.color = colourOf(tinted(style.fillColor, tint), a);
    fill.blender = blender;
    fill.blendMode = mode;
    applySoftEdge(fill, style);
    drawPathSafe(canvas, path, fill);
  }
  if (style.stroke && style.strokeWidth > 0) {
    gfx::Paint stroke;
    stroke.antiAlias = true;
    stroke.setStroke(float(style.strokeWidth));
    applyLineStyle(stroke, style);
    applySoftEdge(stroke, style);
    stroke.blender = blender;
    stroke.blendMode = mode;
    if (style.strokeGradient.empty()) {
      stroke.color = colourOf(tinted(style.strokeColor, tint), a);
      drawPathSafe(canvas, path, stroke);
    } else {
      gradientStroke(path, style, untrimmed, start, span, a, opened, stroke);
    }
  }
  if (opened) canvas.restore();
}

// Works in two nested layers. The outer one receives the stroke in white as a mask and carries
// alpha and blending; the inner one receives the ribbons and is merged with SrcIn, which keeps
// colour only where the mask has coverage. Edges, caps, dashes and blur therefore come from the
// real stroke, and the ribbons only need to cover it.
void ShapePainter::gradientStroke(const gfx::Path& path, const core::ScenePaint& style,
                                  const gfx::Path* untrimmed, double s, double span, float a,
                                  bool opened, const gfx::Paint& strokePaint) {
  // Colours are placed along the untrimmed path, so changing the trim uncovers or hides parts of
  // the gradient rather than sliding it.
  const gfx::Path& measured = untrimmed ? *untrimmed : path;
  const float w = float(style.strokeWidth), e = float(std::max(0.0, style.softEdge)), hw = w / 2;
  // The margin must hold the widest ribbon disc, up to 4 * hw + 1 at sharp turns, and the blur.
  // Width 20 without a soft edge gives 44.
  const gfx::Rect bounds =
      measured.bounds().outset(std::max(4 * hw, 1.5f * e + 0.75f * w + 1) + 3 * e + 4);
  gfx::Paint alphaLayer;
  alphaLayer.color.a = a;
  if (!opened) {
    alphaLayer.blender = layerPaint.blender;
    alphaLayer.blendMode = layerPaint.blendMode;
  }
  canvas.saveLayer(&bounds, &alphaLayer);
  gfx::Paint coverage = strokePaint;
  coverage.color = {1, 1, 1, 1};
  coverage.blender = nullptr;
  coverage.blendMode = gfx::BlendMode::SrcOver;
  drawPathSafe(canvas, path, coverage);
  gfx::Paint inside;
  inside.blendMode = gfx::BlendMode::SrcIn;
  canvas.saveLayer(&bounds, &inside);

  std::vector<gfx::ContourMeasure> contours;
  gfx::ContourMeasureIter iter(measured, false);
  double L = 0;
  while (auto c = iter.next()) {
    L += c->length();
    contours.push_back(std::move(*c));
  }
  if (L > 0) {
    // At most about 1024 steps over all contours, and none shorter than 1.5 units unless a span
    // is: length 600 uses 1.5, length 3000 uses 2.93.
    const double step = std::max(L / 1024, 1.5);
    std::vector<RibbonStrip> strips;
    bool opaque = true;
    double t0 = 0;
    for (const auto& c : contours) {
      const double g = c.length();
      auto sampleSpan = [&](double u0, double u1) {
        RibbonStrip strip;
        const int n = int(std::max(1.0, std::ceil((u1 - u0) / step)));
        for (int i = 0; i <= n; ++i) {
          const double d = u0 + i * (u1 - u0) / n;
          gfx::Point p, tangent;
          if (!c.getPosTan(float(d), &p, &tangent)) continue;
          // The gradient runs on across contours: t0 is the length of those before this one, and L
          // the total.
          const gfx::Color4f colour = quantised(tinted(
              core::sampleGradient(style.strokeGradient, (t0 + d) / L, core::GradientSpace::RGB),
              tint));
          opaque = opaque && colour.a == 1;
          strip.points.push_back(p);
          strip.colours.push_back(colour);
        }
        if (strip.points.size() >= 2) strips.push_back(std::move(strip));
      };
      // The same wrap as in trimPath, so the samples lie under the trimmed stroke. A start of 0.8
      // with span 0.4 samples 0.8 to 1 and then 0 to 0.2.
      if (span >= 1) {
        sampleSpan(0, g);
      } else {
        sampleSpan(s * g, std::min(s + span, 1.0) * g);
        if (s + span > 1) sampleSpan(0, (s + span - 1) * g);
      }
      t0 += g;
    }
    const gfx::Matrix3& m = canvas.getTotalMatrix();
    // The mean scale of the canvas matrix, used to make the fringe one device pixel wide: at scale
    // 2 it is 0.5 units.
    const float k = std::sqrt(std::abs(m[0] * m[4] - m[1] * m[3]));
    const float fstep = float(step);
    // The outer ribbon fills whatever part of the stroke the body does not
    // reach (soft edges, square caps, joins). It is laid first and the body
    // over it: for opaque colours this equals putting the outer ribbon
    // beneath the body, and translucent bodies (drawn with Src) keep their
    // own alpha instead of gaining the outer ribbon's beneath them.
    gfx::Paint src;
    src.blendMode = gfx::BlendMode::Src;
    canvas.drawVertices(buildOuterRibbon(strips, 1.5f * e + 0.75f * w + 1, hw, fstep),
                        gfx::BlendMode::Dst, src);
    gfx::Paint body;
    // Discs and quads overlap, so translucent colours must replace each other or alpha would build
    // up at each sample. A fringe would then overwrite colour with its faded edge, so it is used
    // only when every sample is opaque.
    body.blendMode = opaque ? gfx::BlendMode::SrcOver : gfx::BlendMode::Src;
    canvas.drawVertices(buildRibbon(strips, hw, 0, opaque ? 1 / std::max(k, 0.001f) : 0, hw, fstep),
                        gfx::BlendMode::Dst, body);
  }
  // The first restore masks the ribbons with the white stroke, the second puts the result on the
  // canvas with the alpha.
  canvas.restore();
  canvas.restore();
}

gfx::Path layerOutline(const core::SceneLayer& layer) {
  if (layer.kind == int(core::SceneKind::Text)) {
    auto shaped = fontsOf(services::currentServices()).shaped(layer.text);
    if (!shaped) return {};
    // Without per-unit states the shaped path only moves to the origin and down by the ascent.
    // Otherwise each glyph is placed by its own matrix, hidden ones are left out, and overlaps are
    // united.
    if (layer.text.unitStates.empty())
      return shaped->path.makeTransform(gfx::Matrix3::makeTranslate(
          float(layer.origin.x), float(layer.text.ascent + layer.origin.y)));
    std::vector<gfx::Path> glyphs;
    for (const GlyphPlacement& g : glyphPlacements(layer, *shaped))
      if (g.unit->opacity > 0)
        glyphs.push_back(g.glyph->outline.makeTransform(g.matrix.asMatrix3()));
    return gfx::unionPaths(glyphs);
  }
  const int k = layer.kind;
  if (k != 5 && k != 6 && k != 8) return {};
  const gfx::Path path = trimmedGeometry(layer);
  const core::ScenePaint& style = layer.paint;
  gfx::Path out;
  // A shape with neither fill nor stroke still gives its body, so the outline is not empty just
  // because nothing is painted.
  if (style.fill || !style.stroke) out.addPath(path);
  if (style.stroke && style.strokeWidth > 0) {
    gfx::Paint stroke;
    stroke.setStroke(float(style.strokeWidth));
    applyLineStyle(stroke, style);
    gfx::Path source = path, dashed;
    // If the pattern makes too many pieces or the dasher refuses it, the outline takes the solid
    // stroke.
    if (!stroke.dashIntervals.empty() && dashWithinCap(path, stroke.dashIntervals) &&
        gfx::dashPath(path, stroke.dashIntervals, stroke.dashPhase, &dashed))
      source = dashed;
    out.addPath(gfx::strokeToPath(source, stroke.stroke));
  }
  return out;
}

void drawShapeLayer(gfx::Canvas& canvas, const core::SceneLayer& layer, const gfx::Paint& paint,
                    const core::SceneInstance* tint) {
  const gfx::Path untrimmed = layerGeometryPath(layer);
  gfx::Path path = untrimmed;
  double s = 0, span = 1;
  if (trimmed(layer)) {
    path = trimPath(path, layer.trimStart, layer.trimEnd, layer.trimOffset);
    // Must stay the same formula as in trimPath, or gradient colours would be sampled away from
    // the part that is drawn.
    s = frac(std::min(layer.trimStart, layer.trimEnd) + layer.trimOffset);
    span = std::min(std::abs(layer.trimEnd - layer.trimStart), 1.0);
  }
  if (path.isEmpty()) return;
  ShapePainter{canvas, paint, tint}.paint(path, layer.paint, &untrimmed, s, span);
}

} // namespace tarn::render
