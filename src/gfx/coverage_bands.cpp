/*
 * Speeds up coverage of a single upright convex contour, such as a rectangle with rounded corners,
 * by converting one row between its vertical sides and repeating it. straightBand finds those
 * rows, or gives the empty band {0, 0}. bandedCoverage clips the band to the area, converts what
 * lies above and below it as usual and joins the parts top to bottom.
 */
#include "gfx/coverage.h"

#include <algorithm>
#include <cmath>

namespace tarn::gfx {

std::pair<int, int> straightBand(const Polylines& polygons) {
  if (polygons.size() != 1) return {0, 0};
  const std::vector<Point>& p = polygons[0].points;
  const std::size_t n = p.size();
  if (n < 4) return {0, 0};
  // Once round and convex: y turns between rising and falling exactly twice,
  // and x likewise, so each row crosses the contour at two points.
  const auto turns = [&](auto coordinate) {
    int count = 0, first = 0, last = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const float d = coordinate(p[(i + 1) % n]) - coordinate(p[i]);
      const int dir = d > 0 ? 1 : d < 0 ? -1 : 0;
      if (dir == 0) continue;
      if (last != 0 && dir != last) ++count;
      if (first == 0) first = dir;
      last = dir;
    }
    // The walk is cyclic, so a change of direction between the last and first moving edges counts
    // too. A rectangle's y steps 0, 10, 0, -10 give one turn inside the loop and one here, 2 in
    // all.
    return count + (first != 0 && first != last ? 1 : 0);
  };
  if (turns([](Point q) { return q.y; }) != 2 || turns([](Point q) { return q.x; }) != 2)
    return {0, 0};
  float minX = p[0].x, maxX = p[0].x;
  for (const Point& q : p) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return {0, 0};
    minX = std::min(minX, q.x);
    maxX = std::max(maxX, q.x);
  }
  // The span in y of the vertical edge along x = side; none when there is no such edge.
  const auto side = [&](float x) -> std::pair<float, float> {
    for (std::size_t i = 0; i < n; ++i) {
      const Point a = p[i], b = p[(i + 1) % n];
      if (a.x == x && b.x == x && a.y != b.y) return {std::min(a.y, b.y), std::max(a.y, b.y)};
    }
    return {0, 0};
  };
  const auto [l0, l1] = side(minX);
  const auto [r0, r1] = side(maxX);
  const float top = std::max(l0, r0), bottom = std::min(l1, r1);
  // A missing side came back as {0, 0}, which makes top >= 0 and bottom <= 0, so it fails here as
  // well. The magnitude limit keeps the casts to int in range.
  if (!(bottom - top >= 1) || !(std::abs(top) < 1e8f && std::abs(bottom) < 1e8f)) return {0, 0};
  // Rounding inwards keeps only rows wholly between the sides: 2.3 to 9.8 gives first 3 and last
  // 9, that is rows 3 to 8.
  const int first = static_cast<int>(std::ceil(top)), last = static_cast<int>(std::floor(bottom));
  return first < last ? std::pair<int, int>{first, last} : std::pair<int, int>{0, 0};
}

CoverageMask bandedCoverage(const Polylines& polygons, PathFillType fill, const IRect& area,
                            bool antiAlias) {
  const bool inverse = fill == PathFillType::InverseWinding || fill == PathFillType::InverseEvenOdd;
  auto [first, last] = inverse ? std::pair<int, int>{0, 0} : straightBand(polygons);
  // Clamping last from first upwards keeps the band from turning negative when it lies outside the
  // area.
  first = std::clamp(first, area.top, area.bottom);
  last = std::clamp(last, first, area.bottom);
  // A band of one row saves nothing.
  if (last - first < 2) return rasterize(polygons, fill, area, antiAlias);
  // Empty when the band starts at area.top; rasterize then returns no alpha and the insert below
  // adds nothing.
  const CoverageMask above =
      rasterize(polygons, fill, {area.left, area.top, area.right, first}, antiAlias);
  const CoverageMask row =
      rasterize(polygons, fill, {area.left, first, area.right, first + 1}, antiAlias);
  const CoverageMask below =
      rasterize(polygons, fill, {area.left, last, area.right, area.bottom}, antiAlias);
  CoverageMask mask;
  mask.bounds = area;
  mask.alpha.reserve(static_cast<std::size_t>(area.width()) *
                     static_cast<std::size_t>(area.height()));
  mask.alpha.insert(mask.alpha.end(), above.alpha.begin(), above.alpha.end());
  for (int y = first; y < last; ++y)
    mask.alpha.insert(mask.alpha.end(), row.alpha.begin(), row.alpha.end());
  mask.alpha.insert(mask.alpha.end(), below.alpha.begin(), below.alpha.end());
  return mask;
}

} // namespace tarn::gfx
