#pragma once
// The arithmetic of pairing two closed contours for text morphs: both are
// scaled into a unit box, and a starting point of one ring against the other
// is judged by the sum of squared distances over a cyclic shift.
#include <cstddef>
#include <vector>

namespace tarn::render::morph {

struct Point {
  float x = 0, y = 0;
};

// Each axis scaled on its own into −0.5 … 0.5; a ring flat on an axis keeps
// that axis near −0.5. An empty ring gives an empty ring.
std::vector<Point> normalize(const std::vector<Point>& points);

// Squared distance: differences in float, squared and added in double.
double distance2(Point a, Point b);

// Halfway between b[j mod m] and b[(j + 1) mod m]; (0, 0) for an empty ring.
Point edgeMidpoint(const std::vector<Point>& b, std::size_t j);

// Σ distance2(a[i], b[(k + ⌊i·m/n⌋) mod m]) for i = 0, s, 2s, … below n, so a
// ring of another point count is walked at its own pace. 0 when either ring
// is empty; a step below 1 counts as 1.
double alignmentCost(const std::vector<Point>& a, const std::vector<Point>& b, std::size_t shift,
                     std::size_t step);

// Ascending order of costs.
inline bool costLess(double a, double b) {
  return a < b;
}

} // namespace tarn::render::morph
