#pragma once
// Coverage: how much of each device pixel a shape covers, 0 to 255.
#include "gfx/flatten.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::gfx {

struct CoverageMask {
  IRect bounds;                    // device pixels the mask covers
  std::vector<std::uint8_t> alpha; // bounds.width() per row

  const std::uint8_t* row(int y) const {
    return alpha.data() +
           static_cast<std::size_t>(y - bounds.top) * static_cast<std::size_t>(bounds.width());
  }
  std::uint8_t at(int x, int y) const {
    if (x < bounds.left || x >= bounds.right || y < bounds.top || y >= bounds.bottom) return 0;
    return row(y)[x - bounds.left];
  }
};

// Scan-converts closed device-space polygons under a fill rule into coverage
// over `area` (nothing outside it is touched). Without antialiasing a pixel
// is in when its centre is. Inverse rules cover what the plain rule leaves.
CoverageMask rasterize(const Polylines& polygons, PathFillType fill, const IRect& area,
                       bool antiAlias);

// The mask filter's coverage: the polygons' coverage blurred by a Gaussian of
// `sigma` device pixels, kept over `area` (what lies beyond still blurs in).
std::shared_ptr<CoverageMask> blurredCoverage(const Polylines& polygons, PathFillType fill,
                                              const IRect& area, float sigma, bool antiAlias);
// The antialiased coverage of a path under a matrix, blurred by `sigma`
// device pixels (0: none), over the path's device bounds grown by the blur's
// reach. Null for an empty, unbounded or non-finite shape. Made once and
// drawn many times with Canvas::drawMask (a steady frame blurs nothing).
std::shared_ptr<CoverageMask> blurredPathMask(const Path& path, const Matrix3& matrix, float sigma);

} // namespace tarn::gfx
