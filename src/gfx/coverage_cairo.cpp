// The only file that sees Cairo: it is a scan converter here and nothing else.
#include "gfx/coverage.h"

#include <cairo.h>

#include <cstring>

namespace tarn::gfx {

CoverageMask rasterize(const Polylines& polygons, PathFillType fill, const IRect& area,
                       bool antiAlias) {
  CoverageMask mask;
  if (area.isEmpty()) return mask;
  mask.bounds = area;
  const int w = area.width(), h = area.height();
  mask.alpha.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);

  const bool inverse = fill == PathFillType::InverseWinding || fill == PathFillType::InverseEvenOdd;
  const bool evenOdd = fill == PathFillType::EvenOdd || fill == PathFillType::InverseEvenOdd;
  bool anything = false;
  for (const Polyline& p : polygons)
    anything = anything || p.points.size() >= 3;

  if (anything) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
      cairo_t* cr = cairo_create(surface);
      cairo_set_antialias(cr, antiAlias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
      cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      // Identity matrix: the polygons are already in device space; only the
      // area's origin is taken off, in double.
      for (const Polyline& p : polygons) {
        if (p.points.size() < 3) continue;
        cairo_move_to(cr, double(p.points[0].x) - area.left, double(p.points[0].y) - area.top);
        for (std::size_t i = 1; i < p.points.size(); ++i)
          cairo_line_to(cr, double(p.points[i].x) - area.left, double(p.points[i].y) - area.top);
        cairo_close_path(cr);
      }
      cairo_fill(cr);
      cairo_destroy(cr);
      cairo_surface_flush(surface);
      const unsigned char* data = cairo_image_surface_get_data(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      for (int y = 0; y < h; ++y)
        std::memcpy(mask.alpha.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w),
                    data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
                    static_cast<std::size_t>(w));
    }
    cairo_surface_destroy(surface);
  }
  if (inverse)
    for (auto& a : mask.alpha)
      a = static_cast<std::uint8_t>(255 - a);
  return mask;
}

} // namespace tarn::gfx
