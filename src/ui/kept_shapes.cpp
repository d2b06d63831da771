#include "ui/kept_shapes.h"

#include "gfx/canvas.h"
#include "gfx/coverage.h"
#include "gfx/shape_cache.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

namespace tarn::ui {

namespace {

// Coverage by outline, look and exact device matrix: rows, headers and
// buttons put the same icons (and panels the same rings and marks) at the
// same places frame after frame, and stroking and scan-converting them
// again was most of a steady repaint. An exact matrix (not the place within
// a pixel) keeps the bytes those of a direct draw. The coverage lives in the
// canvas's shape cache, so it goes with the surface that owns it.

// The kept coverage of the shape converted within `cut` (empty: whole).
std::shared_ptr<const gfx::CoverageMask> foundMask(gfx::ShapeCache& cache, std::uint64_t name,
                                                   const gfx::Path& path, const gfx::Paint& paint,
                                                   const gfx::Matrix3& m, const gfx::IRect& cut) {
  const std::optional<gfx::ShapeCoverage> kept = cache.find(path, paint, {m, cut, name});
  return kept ? kept->mask : nullptr;
}

// Converts the shape and keeps its coverage unless it is too large to keep.
std::shared_ptr<const gfx::CoverageMask> keepMask(gfx::ShapeCache& cache, std::uint64_t name,
                                                  const gfx::Path& path, const gfx::Paint& paint,
                                                  const gfx::Matrix3& m, const gfx::IRect& cut) {
  std::shared_ptr<const gfx::CoverageMask> mask =
      gfx::shapeCoverage(path, paint, m, cut.isEmpty() ? nullptr : &cut);
  if (mask) cache.keep(path, paint, {m, cut, name}, {mask, mask->bounds});
  return mask;
}

// The device rectangle the shape's coverage lies within: its outline's
// points under the matrix, grown by the farthest its stroke reaches along
// each device axis (a miter at its limit, a square cap's corner) and the
// antialiased edge.
gfx::Rect reachBounds(const gfx::Path& path, const gfx::Paint& paint, const gfx::Matrix3& m) {
  float reachX = 2, reachY = 2;
  if (paint.style != gfx::PaintStyle::Fill) {
    const gfx::StrokeStyle& s = paint.stroke;
    const float half =
        s.width / 2 * (s.join == gfx::StrokeJoin::Miter ? std::max(s.miterLimit, 1.5f) : 1.5f);
    reachX += half * (std::abs(m[0]) + std::abs(m[1])) + 1;
    reachY += half * (std::abs(m[3]) + std::abs(m[4])) + 1;
  }
  const gfx::Rect r = m.mapRect(path.bounds());
  return {r.left - reachX, r.top - reachY, r.right + reachX, r.bottom + reachY};
}

// Whether the shape's coverage may be too large to keep: a cheap bound
// that spares the usual small shape an exact measure.
bool mayBeTooLargeToKeep(const gfx::Rect& reach, std::size_t largest) {
  return !(double(reach.width()) * double(reach.height()) <= double(largest));
}

// Whether nothing of the shape can show within the clip.
bool outsideClip(const gfx::Rect& reach, const gfx::IRect& clip) {
  return reach.right <= float(clip.left) || reach.left >= float(clip.right) ||
         reach.bottom <= float(clip.top) || reach.top >= float(clip.bottom);
}

// Whether the clip cuts through the bounds.
bool crossesEdge(const gfx::IRect& bounds, const gfx::IRect& clip) {
  const gfx::IRect both = bounds.intersect(clip);
  return !both.isEmpty() && both != bounds;
}

} // namespace

void clipKeptPath(gfx::Canvas& canvas, const gfx::Path& path, bool antiAlias) {
  const gfx::Matrix3& m = canvas.getTotalMatrix();
  gfx::ShapeCache* cache = canvas.shapeCache();
  // What clipPath makes depends only on the outline, the matrix, and the
  // bounds of a clip without coverage before it.
  if (!cache || !canvas.isClipRect() || !m.isAffine()) {
    canvas.clipPath(path, antiAlias);
    return;
  }
  const gfx::ShapeSetting setting{m, canvas.getDeviceClipBounds()};
  if (const std::shared_ptr<const gfx::Canvas::Clip> kept =
          cache->findClip(path, antiAlias, setting)) {
    canvas.setClip(*kept);
    return;
  }
  canvas.clipPath(path, antiAlias);
  // A clip of whole pixels is its bounds alone: nothing to keep.
  if (canvas.isClipRect()) return;
  const gfx::IRect bounds = canvas.getDeviceClipBounds();
  const std::size_t bytes =
      static_cast<std::size_t>(bounds.width()) * static_cast<std::size_t>(bounds.height());
  cache->keepClip(path, antiAlias, setting, canvas.currentClip(), bytes);
}

void drawKeptPath(gfx::Canvas& canvas, const gfx::Path& path, const gfx::Paint& paint) {
  drawKeptPath(canvas, path, paint, 0);
}

void drawKeptPath(gfx::Canvas& canvas, const gfx::Path& path, const gfx::Paint& paint,
                  std::uint64_t name) {
  const gfx::Matrix3& m = canvas.getTotalMatrix();
  gfx::ShapeCache* cache = canvas.shapeCache();
  // A panel's rounded card clips everything in it: its coverage is laid
  // over a shape's after converting, so the shape's own coverage is kept as
  // under a clip of its bounds alone. A clip that cuts shapes as they are
  // converted, dashes and blurs are not kept: those are drawn directly, as
  // on a canvas that keeps no coverage.
  const bool keepable = cache && canvas.clipCoversAfterConverting() && m.isAffine() &&
                        paint.dashIntervals.empty() && !(paint.maskBlurSigma > 0);
  if (!keepable) {
    canvas.drawPath(path, paint);
    return;
  }
  const gfx::IRect clip = canvas.getDeviceClipBounds();
  const gfx::Rect reach = reachBounds(path, paint, m);
  // A shape wholly outside the clip (a panel's content laid out past its
  // card) is neither converted nor kept: it would show nothing.
  if (!path.isInverseFillType() && outsideClip(reach, clip)) return;
  const std::size_t largest = cache->limits().shapeBytes;
  // The scan converter's coverage near a cut through the shape depends on
  // where the cut lies: a shape the clip cuts is kept once more, converted
  // within the clip as a direct draw converts it.
  std::shared_ptr<const gfx::CoverageMask> mask = foundMask(*cache, name, path, paint, m, {});
  gfx::IRect bounds = mask ? mask->bounds : gfx::IRect{};
  if (!mask) {
    // A shape too large to keep that the clip cuts anyway (a layer's box
    // under the magnifier) is never converted whole, only within the clip.
    // Only a shape whose outline may reach that far is measured.
    bool wholeNeeded = true;
    if (mayBeTooLargeToKeep(reach, largest)) {
      bounds = gfx::shapeCoverageBounds(path, paint, m);
      const bool tooLarge =
          static_cast<std::size_t>(bounds.width()) * static_cast<std::size_t>(bounds.height()) >
          largest;
      wholeNeeded = !tooLarge || !crossesEdge(bounds, clip);
    }
    if (wholeNeeded) {
      mask = keepMask(*cache, name, path, paint, m, {});
      bounds = mask ? mask->bounds : gfx::IRect{};
    }
  }
  if (crossesEdge(bounds, clip)) {
    mask = foundMask(*cache, name, path, paint, m, clip);
    if (!mask) mask = keepMask(*cache, name, path, paint, m, clip);
  }
  if (mask)
    canvas.drawMask(std::move(mask), paint);
  else
    canvas.drawPath(path, paint); // nothing to keep: the draw decides what shows
}

} // namespace tarn::ui
