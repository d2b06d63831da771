// The only file that sees Cairo: it is a scan converter here and nothing else.
#include "gfx/coverage.h"

#include "core/base/thread_pool.h"
#include "gfx/parallel.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarn::gfx {
namespace {

// Rows of a band converted on its own. The coverage of a row depends only on
// the geometry that crosses it, so converting an area in bands of rows gives
// the bits of converting it whole; bands of a height fixed by the area's
// keep the work of each worth a hand-over. An area of fewer rows (text and
// shapes at a reduced preview level) takes shorter bands, or the threads
// would wait on one conversion as long as its rows: each band sets up again
// only the outlines that cross it.
constexpr int kBandRows = 64, kShortBandRows = 16;
int bandRowsFor(int rows) {
  return rows >= 8 * kBandRows ? kBandRows : kShortBandRows;
}

// The rows [top, bottom] a polygon reaches; every row for one with a
// coordinate that is not finite (left for the scan converter to judge).
struct RowSpan {
  float top = 0, bottom = 0;
  bool everywhere = false;
};

RowSpan rowSpan(const Polyline& p) {
  RowSpan span{p.points[0].y, p.points[0].y, false};
  for (const Point& q : p.points) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return {0, 0, true};
    span.top = std::min(span.top, q.y);
    span.bottom = std::max(span.bottom, q.y);
  }
  return span;
}

// Converts the polygons that reach `band` (with a row to spare on each side)
// into `out`, rows of band.width() bytes; the rows must be zero. Polygons
// that stay above or below the band cross none of its rows and are left out.
void convertBand(const Polylines& polygons, const std::vector<RowSpan>& spans, bool evenOdd,
                 bool antiAlias, const IRect& band, std::uint8_t* out) {
  const int w = band.width(), h = band.height();
  // Rows whose width Cairo takes as its stride are converted in place, into
  // the zeroed rows given (as Cairo would zero its own): no surface to make
  // and copy out of.
  const bool inPlace = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w) == w;
  cairo_surface_t* surface =
      inPlace ? cairo_image_surface_create_for_data(out, CAIRO_FORMAT_A8, w, h, w)
              : cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, antiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    // Identity matrix: the polygons are already in device space; only the
    // band's origin is taken off, in double.
    for (std::size_t k = 0; k < polygons.size(); ++k) {
      const Polyline& p = polygons[k];
      if (p.points.size() < 3) continue;
      const RowSpan& s = spans[k];
      if (!s.everywhere && (s.bottom < float(band.top - 1) || s.top > float(band.bottom + 1)))
        continue;
      cairo_move_to(cr, double(p.points[0].x) - band.left, double(p.points[0].y) - band.top);
      for (std::size_t i = 1; i < p.points.size(); ++i)
        cairo_line_to(cr, double(p.points[i].x) - band.left, double(p.points[i].y) - band.top);
      cairo_close_path(cr);
    }
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (inPlace) {
      cairo_surface_destroy(surface);
      return;
    }
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y)
      std::memcpy(out + static_cast<std::size_t>(y) * static_cast<std::size_t>(w),
                  data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                  static_cast<std::size_t>(w));
  }
  cairo_surface_destroy(surface);
}

} // namespace

CoverageMask rasterize(const Polylines& polygons, PathFillType fill, const IRect& area,
                       bool antiAlias) {
  CoverageMask mask;
  if (area.isEmpty()) return mask;
  mask.bounds = area;
  const int w = area.width(), h = area.height();
  mask.alpha.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);

  const bool inverse = fill == PathFillType::InverseWinding || fill == PathFillType::InverseEvenOdd;
  const bool evenOdd = fill == PathFillType::EvenOdd || fill == PathFillType::InverseEvenOdd;
  std::vector<RowSpan> spans(polygons.size());
  bool anything = false;
  for (std::size_t k = 0; k < polygons.size(); ++k)
    if (polygons[k].points.size() >= 3) {
      spans[k] = rowSpan(polygons[k]);
      anything = true;
    }

  // Large areas are converted in bands on the row runner; inside parallel
  // work (where the bands would run one after another anyway) in one go.
  const int bandRows = bandRowsFor(h);
  const int bands = (h + bandRows - 1) / bandRows;
  const bool banded = anything && bands >= 2 && !core::insideParallelWork();
  const auto convert = [&](int first, int last) {
    for (int b = first; b < last; ++b) {
      const int top = area.top + b * bandRows;
      const IRect band{area.left, top, area.right, std::min(area.bottom, top + bandRows)};
      std::uint8_t* out =
          mask.alpha.data() + static_cast<std::size_t>(b) * bandRows * static_cast<std::size_t>(w);
      if (anything) convertBand(polygons, spans, evenOdd, antiAlias, band, out);
      if (inverse)
        for (std::size_t i = 0; i < static_cast<std::size_t>(band.width()) * band.height(); ++i)
          out[i] = static_cast<std::uint8_t>(255 - out[i]);
    }
  };
  if (banded)
    forRows(bands, static_cast<long long>(w) * h, convert);
  else if (anything)
    convertBand(polygons, spans, evenOdd, antiAlias, area, mask.alpha.data());
  if (!banded && inverse)
    for (auto& a : mask.alpha)
      a = static_cast<std::uint8_t>(255 - a);
  return mask;
}

} // namespace tarn::gfx
