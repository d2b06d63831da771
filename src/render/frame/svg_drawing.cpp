// SVG drawings: parsed once per renderer, drawn from cached paths and paints.
#include "render/frame/svg_drawing.h"

#include "gfx/dash.h"
#include "gfx/flatten.h"
#include "gfx/measure.h"
#include "gfx/path_ops.h"
#include "gfx/stroke.h"
#include "media/image.h"
#include "media/svg.h"
#include "render/frame/layer_sources.h"

#include <algorithm>
#include <cmath>

namespace tarn::render {

namespace {

// Reads an SVG into a list of ready paths and paints and draws them back in order.
// SvgDrawing::load adds a fill item and then a stroke item for each shape, and builds the united
// outline once the list is complete. draw replays the items, in bounded groups when there are
// many, while pieces gives each visible item as a filled outline with one flat colour. The dash
// limit and drawPathSafe at the end also serve the shape layers.
gfx::Path shapePath(const media::SvgShape& shape) {
  gfx::Path path;
  for (const auto& sub : shape.paths) {
    const auto& p = sub.points;
    // A subpath is a start point followed by six floats per cubic. One without a full start point
    // is skipped, and a tail shorter than six floats is ignored: 10 floats give one cubic.
    if (p.size() < 2) continue;
    path.moveTo(p[0], p[1]);
    for (std::size_t i = 2; i + 6 <= p.size(); i += 6)
      path.cubicTo({p[i], p[i + 1]}, {p[i + 2], p[i + 3]}, {p[i + 4], p[i + 5]});
    if (sub.closed) path.close();
  }
  path.setFillType(shape.fillRule == 1 ? gfx::PathFillType::EvenOdd : gfx::PathFillType::Winding);
  return path;
}

// The area a paint covers with this path: its stroke outline, or the path.
gfx::Path filledOutline(const gfx::Path& path, const gfx::Paint& paint, float resScale) {
  if (paint.style == gfx::PaintStyle::Fill) return path;
  gfx::Path source = path;
  gfx::Path dashed;
  // Dashing happens before stroking, so each dash gets its own caps. A refused or too fine pattern
  // leaves the solid stroke.
  if (!paint.dashIntervals.empty() && dashWithinCap(path, paint.dashIntervals) &&
      gfx::dashPath(path, paint.dashIntervals, paint.dashPhase, &dashed, resScale))
    source = dashed;
  return gfx::strokeToPath(source, paint.stroke, resScale);
}

// No dashes count as an endless period, so an undashed stroke never compares as finer than a
// pixel.
double dashPeriod(const std::vector<float>& intervals) {
  double sum = 0;
  for (float v : intervals)
    sum += std::abs(v);
  return intervals.empty() ? INFINITY : sum;
}

// A cheap box that may be too large but must not be too small, since it bounds a group's layer in
// draw.
gfx::Rect fastBounds(const SvgDrawing::Item& item) {
  gfx::Rect b = item.path.bounds();
  // A straight horizontal or vertical line has bounds without area but still strokes, so the path
  // itself is checked too.
  if (!b.isEmpty() || !item.path.isEmpty()) {
    if (item.paint.style != gfx::PaintStyle::Fill) {
      const float w = item.paint.stroke.width;
      // Mitred corners can reach half the width times the miter limit; the minimum of 1.5 covers
      // the corners of square caps, at about 1.41. Width 4 with limit 4 grows the box by 9.
      const float grow = w / 2 * std::max(item.paint.stroke.miterLimit, 1.5f) + 1;
      b = b.outset(grow);
    }
    if (std::isfinite(b.left) && std::isfinite(b.right) && std::isfinite(b.top) &&
        std::isfinite(b.bottom))
      return b;
  }
  // With no usable bounds the box is made huge, so the group's other items are not cut off.
  return {-1e9f, -1e9f, 1e9f, 1e9f};
}

// The drawing's outline: its visible pieces united, or, where that would
// cost more than the drawing can show, all of them filled together.
gfx::Path unitedOutline(const SvgDrawing& drawing) {
  // Document units per device pixel with the drawing at its largest size.
  const float pixel = std::max(drawing.width, drawing.height) / media::kSvgLargestSide;
  const float tolerance = std::max(gfx::kDefaultTolerance, pixel / 4);
  std::vector<gfx::Path> outlines;
  std::size_t points = 0;
  for (const SvgDrawing::Item& item : drawing.items) {
    // Written as a negated test so that a NaN alpha is skipped as well as a nearly transparent
    // one.
    if (!(item.colour[3] > 0.001f)) continue;
    gfx::Paint paint = item.paint;
    // Dashes finer than a pixel show as a shade of the whole stroke, not
    // as pieces: the outline takes the whole stroke.
    if (dashPeriod(paint.dashIntervals) < pixel) paint.dashIntervals.clear();
    gfx::Path outline = filledOutline(item.path, paint, 1);
    const gfx::Rect b = outline.bounds();
    // Dropped only when under a pixel in both directions; a long hairline stays.
    if (outline.isEmpty() || (b.width() < pixel && b.height() < pixel)) continue;
    points += outline.points().size();
    outlines.push_back(std::move(outline));
  }
  gfx::Path united;
  // The cost of uniting is held down twice: by the total number of points here and by the
  // crossings inside the call. If either limit stops it, the loop below joins the outlines without
  // uniting them.
  if (points <= kMaxUnionPoints)
    if (auto u = gfx::unionPathsWithin(outlines, kMaxUnionCrossings, tolerance)) united = *u;
  if (united.isEmpty())
    for (const auto& o : outlines)
      united.addPath(o);
  return united;
}

} // namespace

// The colour is packed as alpha, red, green, blue from the top byte down, and opacity scales only
// alpha: 0x80FF0000 at 0.5 gives red 1 and alpha about 0.25.
Rgba svgColor(std::uint32_t argb, float opacity) {
  return {float((argb >> 16) & 0xff) / 255.0f, float((argb >> 8) & 0xff) / 255.0f,
          float(argb & 0xff) / 255.0f, float(argb >> 24) / 255.0f * opacity};
}

// A gradient becomes the plain mean of its stops, whatever their offsets: opaque red and blue give
// (0.5, 0, 0.5, 1). A kind that paints nothing still returns its stored colour, so callers check
// svgPaint first, as load does.
Rgba svgPaintColor(const media::SvgPaint& from, float opacity) {
  if (from.kind != media::SvgPaint::Gradient) return svgColor(from.color, opacity);
  if (!from.gradient || from.gradient->stops.empty()) return {0, 0, 0, 0};
  Rgba sum{0, 0, 0, 0};
  for (const auto& stop : from.gradient->stops) {
    const Rgba c = svgColor(stop.color, opacity);
    for (int i = 0; i < 4; ++i)
      sum[std::size_t(i)] += c[std::size_t(i)];
  }
  const float n = float(from.gradient->stops.size());
  return {sum[0] / n, sum[1] / n, sum[2] / n, sum[3] / n};
}

// Returns false when there is nothing to paint with, and load then adds no item. Opacity goes into
// the colours here, so the items need no layer of their own for it.
bool svgPaint(gfx::Paint& paint, const media::SvgPaint& from, float opacity) {
  auto colourOf = [](const Rgba& c) { return gfx::Color4f{c[0], c[1], c[2], c[3]}; };
  if (from.kind == media::SvgPaint::Color) {
    paint.color = colourOf(svgColor(from.color, opacity));
    return true;
  }
  if (from.kind != media::SvgPaint::Gradient || !from.gradient) return false;
  const media::SvgGradient& g = *from.gradient;
  if (g.stops.empty()) return false;
  if (g.stops.size() == 1) {
    paint.color = colourOf(svgColor(g.stops[0].color, opacity));
    return true;
  }
  std::vector<gfx::Color4f> colours;
  std::vector<float> positions;
  // The highest position so far: offsets 0.2, 0.6 and 0.4 become 0.2, 0.6 and 0.6.
  float last = 0;
  for (const auto& stop : g.stops) {
    colours.push_back(colourOf(svgColor(stop.color, opacity)));
    // Positions must not go back; a stop before the previous one sits on it.
    last = std::max(last, std::clamp(stop.offset, 0.0f, 1.0f));
    positions.push_back(last);
  }
  // The gradient's own space: (0, 0) to (0, 1), or the unit circle.
  const float* x = g.xform;
  const gfx::Matrix3 local = gfx::Matrix3::makeAll(x[0], x[2], x[4], x[1], x[3], x[5], 0, 0, 1);
  gfx::Matrix3 inverse;
  // The inverse itself is not used; the call only finds out whether the transform has collapsed to
  // a line or a point.
  if (!local.invert(&inverse)) return false;
  const gfx::TileMode tile = g.spread == 1   ? gfx::TileMode::Mirror
                             : g.spread == 2 ? gfx::TileMode::Repeat
                                             : gfx::TileMode::Clamp;
  // Our reader gives the gradient's geometry explicitly; it is mapped from
  // the unit gradient so that the space described above holds.
  if (g.radial)
    paint.shader = gfx::makeRadialGradient({g.cx, g.cy}, g.r, colours, positions, tile, local);
  else
    paint.shader =
        gfx::makeLinearGradient({g.x1, g.y1}, {g.x2, g.y2}, colours, positions, tile, local);
  if (!paint.shader) return false;
  // Opaque white leaves the shader's colours as they are, with the opacity already in the stops.
  paint.color = {1, 1, 1, 1};
  return true;
}

std::vector<float> svgDashIntervals(const std::vector<float>& dashes) {
  std::vector<float> out(dashes.begin(), dashes.end());
  // An odd list is repeated so dashes and gaps pair up: 5, 3, 2 becomes 5, 3, 2, 5, 3, 2. The copy
  // is taken from the argument, since a vector must not be given its own range to insert.
  if (out.size() % 2 == 1) out.insert(out.end(), dashes.begin(), dashes.end());
  return out;
}

std::shared_ptr<const SvgDrawing> SvgDrawing::load(const std::string& path) {
  std::unique_ptr<media::SvgImage> image = media::readSvg(path);
  if (!image) return nullptr;
  auto drawing = std::make_shared<SvgDrawing>();
  drawing->width = image->width;
  drawing->height = image->height;
  for (const media::SvgShape& shape : image->shapes) {
    const gfx::Path path = shapePath(shape);
    gfx::Paint fill;
    fill.antiAlias = true;
    // The fill goes in before the stroke, and draw keeps this order, so the stroke lies on top.
    if (svgPaint(fill, shape.fill, shape.opacity))
      drawing->items.push_back({path, fill, svgPaintColor(shape.fill, shape.opacity)});
    if (!(shape.strokeWidth > 0)) continue;
    gfx::Paint stroke;
    stroke.antiAlias = true;
    stroke.setStroke(shape.strokeWidth);
    stroke.stroke.miterLimit = shape.miterLimit;
    stroke.stroke.cap = shape.lineCap == 1   ? gfx::StrokeCap::Round
                        : shape.lineCap == 2 ? gfx::StrokeCap::Square
                                             : gfx::StrokeCap::Butt;
    stroke.stroke.join = shape.lineJoin == 1   ? gfx::StrokeJoin::Round
                         : shape.lineJoin == 2 ? gfx::StrokeJoin::Bevel
                                               : gfx::StrokeJoin::Miter;
    if (!shape.strokeDashes.empty()) {
      // A pattern that cannot dash (negative, zero sum, too many pieces)
      // draws undashed: the dasher refuses it. So does one finer than the
      // drawing's pixels can show.
      stroke.dashIntervals = svgDashIntervals(shape.strokeDashes);
      stroke.dashPhase = shape.strokeDashOffset;
      const float reach = media::svgStrokeReach(shape, image->width, image->height);
      // The same narrowed width that a very wide stroke gets further down, so the piece limit is
      // worked out for the stroke that is really drawn.
      const float width = std::min(shape.strokeWidth, media::kSvgWideStroke * reach);
      if (!dashWithinCap(
              path, stroke.dashIntervals,
              media::svgDashPieceLimit(image->width, image->height, width, shape.lineCap)))
        stroke.dashIntervals.clear();
    }
    if (!svgPaint(stroke, shape.stroke, shape.opacity)) continue;
    const Rgba colour = svgPaintColor(shape.stroke, shape.opacity);
    const float reach = media::svgStrokeReach(shape, image->width, image->height);
    if (shape.strokeWidth > media::kSvgWideStroke * reach) {
      // Far wider than the drawing: at the narrower width it already covers
      // every pixel it can reach, so it is kept as a fill of that outline.
      stroke.stroke.width = media::kSvgWideStroke * reach;
      // The outline already contains the width and the dashes, so the copy becomes a plain fill;
      // otherwise it would be stroked and dashed a second time.
      gfx::Paint fill = stroke;
      fill.style = gfx::PaintStyle::Fill;
      fill.dashIntervals.clear();
      drawing->items.push_back({filledOutline(path, stroke, 1), fill, colour});
      continue;
    }
    drawing->items.push_back({path, stroke, colour});
  }
  // Must come after the loop, because it reads the finished item list.
  drawing->outline = unitedOutline(*drawing);
  return drawing;
}

std::vector<SvgDrawing::Piece> SvgDrawing::pieces() const {
  std::vector<Piece> out;
  for (const Item& item : items) {
    if (!(item.colour[3] > 0.001f)) continue;
    gfx::Path outline = filledOutline(item.path, item.paint, 1);
    if (!outline.isEmpty()) out.push_back({std::move(outline), item.colour});
  }
  return out;
}

// An empty result means the drawing is small enough to draw without groups. Otherwise the groups
// are consecutive ranges in drawing order, with end exclusive; the last may be shorter, so one
// item over the limit gives a full group and a group of one.
std::vector<SvgDrawing::Group> SvgDrawing::groups() const {
  std::vector<Group> out;
  if (items.size() <= kSvgGroupSize) return out;
  for (std::size_t first = 0; first < items.size(); first += kSvgGroupSize) {
    const std::size_t end = std::min(items.size(), first + kSvgGroupSize);
    gfx::Rect bounds = fastBounds(items[first]);
    for (std::size_t i = first + 1; i < end; ++i)
      bounds = bounds.join(fastBounds(items[i]));
    out.push_back({first, end, bounds});
  }
  return out;
}

void SvgDrawing::draw(gfx::Canvas& canvas, const gfx::Paint& paint) const {
  // Alpha, blending and filters belong to the drawing as a whole. Applied to each item, they would
  // let overlapping shapes show through each other.
  const bool layered = paint.color.a < 1 || paint.blender || paint.imageFilter ||
                       paint.colorFilter || paint.blendMode != gfx::BlendMode::SrcOver;
  if (layered) canvas.saveLayer(nullptr, &paint);
  const std::vector<Group> bounded = groups();
  if (bounded.empty()) {
    for (const Item& item : items)
      drawPathSafe(canvas, item.path, item.paint);
  }
  for (const Group& group : bounded) {
    canvas.saveLayer(&group.bounds, nullptr);
    for (std::size_t i = group.begin; i < group.end; ++i)
      drawPathSafe(canvas, items[i].path, items[i].paint);
    canvas.restore();
  }
  if (layered) canvas.restore();
}

bool dashWithinCap(const gfx::Path& path, const std::vector<float>& intervals, double maxSegments) {
  double sum = 0;
  for (float v : intervals)
    sum += v;
  if (!(sum > 0) || !std::isfinite(sum)) return true; // the dasher refuses these itself
  double length = 0;
  gfx::ContourMeasureIter contours(path, false);
  while (auto c = contours.next())
    length += c->length();
  // Estimates the number of intervals along all contours: length 1000 with pattern 4, 6 gives 1000
  // / 10 * 2 = 200.
  return length / sum * double(intervals.size()) <= maxSegments;
}

// Draws a path with two precautions: a pattern with too many pieces is drawn solid, and a stroke
// under a perspective matrix is first turned into an outline in the path's own units and then
// filled.
void drawPathSafe(gfx::Canvas& canvas, const gfx::Path& path, const gfx::Paint& given) {
  const gfx::Paint* use = &given;
  gfx::Paint undashed;
  if (!given.dashIntervals.empty() && !dashWithinCap(path, given.dashIntervals)) {
    undashed = given;
    undashed.dashIntervals.clear();
    use = &undashed;
  }
  const gfx::Paint& paint = *use;
  const gfx::Matrix3& m = canvas.getTotalMatrix();
  if (paint.style == gfx::PaintStyle::Fill || m.isAffine()) return canvas.drawPath(path, paint);
  const DrawScale s = minDrawScale(m, 1, 1);
  // Where perspective shrinks the drawing, the outline is made finer, by at most 16 times: a
  // smallest scale of 0.1 gives 10, and an unusable scale counts as 1. The matrix's largest scale
  // takes over if it is higher.
  const float resScale = std::clamp(s.scale > 0 ? 1 / s.scale : 1.0f, 1.0f, 16.0f);
  gfx::Path outline = filledOutline(path, paint, std::max(resScale, m.maxScale()));
  // If no outline came out of a path that has content, the canvas strokes it directly, so it does
  // not vanish.
  if (outline.isEmpty() && !path.isEmpty()) return canvas.drawPath(path, paint);
  gfx::Paint fill = paint;
  fill.style = gfx::PaintStyle::Fill;
  fill.dashIntervals.clear();
  canvas.drawPath(outline, fill);
}

} // namespace tarn::render
