// Draws a parsed SVG drawing into straight RGBA pixels, with Cairo as the
// scan converter.
#include "media/svg.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarn::media {

namespace {

// The top byte of argb is alpha, and the shape's opacity scales only that: 0x80ff0000 at opacity
// 0.5 gives red with alpha 128/255 × 0.5, about 0.25. Cairo takes these components
// unpremultiplied.
void setColor(cairo_t* cr, std::uint32_t argb, float opacity) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0,
                        (argb & 0xff) / 255.0, ((argb >> 24) & 0xff) / 255.0 * opacity);
}

// The caller owns the returned pattern and must destroy it. A radial gradient runs from a circle
// of radius 0 at the focal point (fx, fy) out to the circle around (cx, cy).
cairo_pattern_t* gradientPattern(const SvgGradient& g, float opacity) {
  cairo_pattern_t* pattern = g.radial ? cairo_pattern_create_radial(g.fx, g.fy, 0, g.cx, g.cy, g.r)
                                      : cairo_pattern_create_linear(g.x1, g.y1, g.x2, g.y2);
  for (const auto& stop : g.stops) {
    const std::uint32_t c = stop.color;
    cairo_pattern_add_color_stop_rgba(pattern, stop.offset, ((c >> 16) & 0xff) / 255.0,
                                      ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0,
                                      ((c >> 24) & 0xff) / 255.0 * opacity);
  }
  cairo_pattern_set_extend(pattern, g.spread == 1   ? CAIRO_EXTEND_REFLECT
                                    : g.spread == 2 ? CAIRO_EXTEND_REPEAT
                                                    : CAIRO_EXTEND_PAD);
  // The pattern matrix maps drawing space into gradient space.
  cairo_matrix_t m;
  cairo_matrix_init(&m, g.xform[0], g.xform[1], g.xform[2], g.xform[3], g.xform[4], g.xform[5]);
  // xform leads from gradient to drawing space, so its inverse is what Cairo needs. One that can't
  // be inverted leaves the pattern's identity matrix, and the gradient's coordinates then count as
  // drawing coordinates.
  if (cairo_matrix_invert(&m) == CAIRO_STATUS_SUCCESS) cairo_pattern_set_matrix(pattern, &m);
  return pattern;
}

// Sets the paint as the source; false when it paints nothing.
bool setPaint(cairo_t* cr, const SvgPaint& paint, float opacity) {
  if (paint.kind == SvgPaint::Color) {
    setColor(cr, paint.color, opacity);
    return true;
  }
  if (paint.kind == SvgPaint::Gradient && paint.gradient) {
    cairo_pattern_t* pattern = gradientPattern(*paint.gradient, opacity);
    cairo_set_source(cr, pattern);
    // The context holds its own reference to its source, so dropping ours here leaks nothing and
    // leaves the gradient usable.
    cairo_pattern_destroy(pattern);
    return true;
  }
  return false;
}

// Points are a flat x, y list: a start point, then six numbers for each cubic curve. Fourteen
// numbers make a start and two curves; an incomplete last group is ignored.
void addPath(cairo_t* cr, const SvgShape& shape) {
  // The fill and stroke calls preserve the path, so without this reset each shape would also draw
  // the ones before it.
  cairo_new_path(cr);
  for (const auto& path : shape.paths) {
    const auto& p = path.points;
    if (p.size() < 2) continue;
    cairo_move_to(cr, p[0], p[1]);
    for (std::size_t i = 2; i + 5 < p.size(); i += 6)
      cairo_curve_to(cr, p[i], p[i + 1], p[i + 2], p[i + 3], p[i + 4], p[i + 5]);
    if (path.closed) cairo_close_path(cr);
  }
}

} // namespace

// Adds up the control polygons, in drawing units. A cubic is never longer than its control
// polygon, so curves are measured too long rather than too short, and dash counts based on this
// lean high.
double svgOutlineLength(const SvgShape& shape) {
  double length = 0;
  for (const auto& path : shape.paths)
    for (std::size_t i = 2; i + 1 < path.points.size(); i += 2)
      length +=
          std::hypot(path.points[i] - path.points[i - 2], path.points[i + 1] - path.points[i - 1]);
  return length;
}

// Width, height and strokeWidth are in output pixels. The result is the smaller of two budgets,
// one for the outline's size and one for the rows scanned, but at least 16.
double svgDashPieceLimit(double width, double height, float strokeWidth, int lineCap) {
  // A piece per 16 pixels, and never fewer than a plain pattern needs on a
  // small drawing; a round cap's outline grows with the root of its radius.
  const double pixels = std::max(1.0, width * height);
  // A 100 × 100 picture gives 625 and is lifted to 1024; 1920 × 1080 gives 129600 and is cut to
  // 100000.
  const double pieces = std::clamp(pixels / 16, 1024.0, 100'000.0);
  // An infinite or NaN width counts as an enormous radius, so it gets the highest cost instead of
  // slipping through the comparisons below.
  const double radius = std::isfinite(strokeWidth) ? std::max(strokeWidth, 0.0f) / 2.0 : 1e30;
  const double cost = lineCap == 1 ? std::clamp(4 * std::sqrt(radius), 1.0, 1024.0) : 1.0;
  // Each piece's two long sides cross at most the picture's height in rows.
  const double rows = std::clamp(std::min(2 * radius, height), 1.0, 1e9);
  const double scanned = kSvgDashScanWork / (2 * rows);
  return std::max(16.0, std::min(pieces / cost, scanned));
}

// The diagonal of a box around the picture and every point, control points included. With all
// points inside a 300 × 400 picture it is 500.
float svgStrokeReach(const SvgShape& shape, float width, float height) {
  float left = 0, top = 0, right = std::max(width, 0.0f), bottom = std::max(height, 0.0f);
  for (const auto& path : shape.paths)
    for (std::size_t i = 0; i + 1 < path.points.size(); i += 2) {
      left = std::min(left, path.points[i]);
      right = std::max(right, path.points[i]);
      top = std::min(top, path.points[i + 1]);
      bottom = std::max(bottom, path.points[i + 1]);
    }
  return std::hypot(right - left, bottom - top);
}

// rgba must have room for width × height × 4 bytes, rows packed. When no surface can be made, it
// is left as it was.
void rasterizeSvg(const SvgImage& image, float scale, std::uint8_t* rgba, int width, int height) {
  if (width <= 0 || height <= 0) return;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return;
  }
  cairo_t* cr = cairo_create(surface);
  // Paths, line widths and dashes below are all given in drawing units; this scale turns them into
  // pixels.
  cairo_scale(cr, scale, scale);
  for (const auto& shape : image.shapes) {
    addPath(cr, shape);
    // The fill goes first so that the stroke lies on top of it, and preserving the path lets the
    // stroke reuse it.
    if (setPaint(cr, shape.fill, shape.opacity)) {
      cairo_set_fill_rule(cr,
                          shape.fillRule == 1 ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      cairo_fill_preserve(cr);
    }
    if (shape.strokeWidth > 0 && setPaint(cr, shape.stroke, shape.opacity)) {
      const float reach = svgStrokeReach(shape, image.width, image.height);
      cairo_set_line_width(cr, std::min(shape.strokeWidth, kSvgWideStroke * reach));
      cairo_set_line_join(cr, shape.lineJoin == 1   ? CAIRO_LINE_JOIN_ROUND
                              : shape.lineJoin == 2 ? CAIRO_LINE_JOIN_BEVEL
                                                    : CAIRO_LINE_JOIN_MITER);
      cairo_set_line_cap(cr, shape.lineCap == 1   ? CAIRO_LINE_CAP_ROUND
                             : shape.lineCap == 2 ? CAIRO_LINE_CAP_SQUARE
                                                  : CAIRO_LINE_CAP_BUTT);
      cairo_set_miter_limit(cr, shape.miterLimit);
      std::vector<double> dashes(shape.strokeDashes.begin(), shape.strokeDashes.end());
      // An odd list repeats; an all-zero list draws solid, and so does a
      // pattern so fine that the outline would break into too many pieces.
      double total = 0;
      for (double d : dashes)
        total += d;
      // Outline length over pattern length, times the entries per pattern: 100 units with dashes 3
      // and 2 give 100 / 5 × 2 = 40. Both lengths are in drawing units, so the scale cancels out.
      const double pieces =
          total > 0 ? svgOutlineLength(shape) / total * static_cast<double>(dashes.size()) : 0;
      // The same capped width as set above, but in pixels, which is what the piece limit works in.
      const double lineWidth = std::min(shape.strokeWidth, kSvgWideStroke * reach) * scale;
      // Dashes stay set in the context from shape to shape, so the solid case has to clear them
      // explicitly. A NaN piece count fails the comparison and also draws solid.
      if (total > 0 && pieces <= svgDashPieceLimit(width, height, float(lineWidth), shape.lineCap))
        cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), shape.strokeDashOffset);
      else
        cairo_set_dash(cr, nullptr, 0, 0);
      cairo_stroke_preserve(cr);
    }
  }
  cairo_destroy(cr);
  // Drawing may still be pending in the surface; flushing completes it before the pixels are read
  // directly.
  cairo_surface_flush(surface);
  // Cairo holds premultiplied native-endian ARGB; callers want straight RGBA.
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    std::uint8_t* out = rgba + static_cast<std::ptrdiff_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t px = row[x];
      const std::uint32_t a = px >> 24;
      // Skipping clear pixels avoids a division by zero below. Their four bytes in rgba keep what
      // the caller put there.
      if (a == 0) continue;
      // Divides the alpha out, rounding to nearest: c = 64 with a = 128 gives (16320 + 64) / 128 =
      // 128.
      auto straight = [a](std::uint32_t c) {
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
      };
      out[4 * x] = straight((px >> 16) & 0xff);
      out[4 * x + 1] = straight((px >> 8) & 0xff);
      out[4 * x + 2] = straight(px & 0xff);
      out[4 * x + 3] = static_cast<std::uint8_t>(a);
    }
  }
  cairo_surface_destroy(surface);
}

} // namespace tarn::media
