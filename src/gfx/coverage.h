#pragma once
// Coverage: how much of each device pixel a shape covers, 0 to 255.
#include "gfx/flatten.h"

#include <cstdint>
#include <memory>
#include <utility>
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

// The rows [first, last) that a single contour crosses only at two vertical
// sides, its leftmost and its rightmost edge, once round and turning one way
// (a rectangle with rounded corners under a scale and an offset): each such
// row has the same coverage. Empty (first == last) when there is none.
std::pair<int, int> straightBand(const Polylines& polygons);

// The same coverage as `rasterize`, made faster for a contour with a
// straight band: the band's first row is converted once and repeated, and
// only the rows above and below it are converted. Other shapes, and inverse
// rules, are converted whole.
CoverageMask bandedCoverage(const Polylines& polygons, PathFillType fill, const IRect& area,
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

struct Paint;
// The coverage a draw of the path with the paint (its fill, or its stroke's
// outline) lays down under an affine matrix, over the shape's device bounds
// (within `within` when given): kept by a caller and drawn again with
// Canvas::drawMask, it gives the bytes of the draw itself under a clip
// without coverage of its own whose bounds leave the shape whole, or are
// `within` (the scan converter's coverage near a cut through the shape
// depends on where the cut lies). Null for a shape that is empty, unbounded
// or not finite, or a paint that blurs.
std::shared_ptr<CoverageMask> shapeCoverage(const Path& path, const Paint& paint,
                                            const Matrix3& matrix, const IRect* within = nullptr);
// The device bounds of the coverage shapeCoverage gives without `within`,
// found without converting it; empty where shapeCoverage gives null.
IRect shapeCoverageBounds(const Path& path, const Paint& paint, const Matrix3& matrix);

} // namespace tarn::gfx
