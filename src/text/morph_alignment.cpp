/*
 * Scores how well two closed rings lie on each other once both fill the same box. After normalize,
 * position, size and proportions no longer count, so alignmentCost compares shape alone. Its sum
 * grows with the number of sampled points, so costs compare only between calls with the same first
 * ring and step.
 */
#include "text/morph_alignment.h"

#include <algorithm>
#include <cstdint>

namespace tarn::render::morph {

std::vector<Point> normalize(const std::vector<Point>& points) {
  if (points.empty()) return {};
  float minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
  for (const Point& p : points) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // The floor keeps the division finite when all points share a coordinate.
  const float spanX = std::max(1e-6f, maxX - minX), spanY = std::max(1e-6f, maxY - minY);
  std::vector<Point> out;
  out.reserve(points.size());
  for (const Point& p : points)
    out.push_back({(p.x - minX) / spanX - 0.5f, (p.y - minY) / spanY - 0.5f});
  return out;
}

double distance2(Point a, Point b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return double(dx) * double(dx) + double(dy) * double(dy);
}

Point edgeMidpoint(const std::vector<Point>& b, std::size_t j) {
  const std::size_t m = b.size();
  if (m == 0) return {};
  const Point& p = b[j % m];
  const Point& q = b[(j + 1) % m];
  return {(p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f};
}

double alignmentCost(const std::vector<Point>& a, const std::vector<Point>& b, std::size_t shift,
                     std::size_t step) {
  // 64-bit, so i * m cannot wrap where size_t has 32 bits.
  const std::uint64_t n = a.size(), m = b.size();
  if (n == 0 || m == 0) return 0;
  step = std::max<std::size_t>(step, 1); // a step of 0 would never move on
  double sum = 0;
  for (std::uint64_t i = 0; i < n; i += step) {
    // With n = 4, m = 6 and shift 5, i = 0 to 3 meets b[5], b[0], b[2], b[3].
    const std::uint64_t j = (std::uint64_t(shift) + i * m / n) % m;
    sum += distance2(a[i], b[j]);
  }
  return sum;
}

} // namespace tarn::render::morph
