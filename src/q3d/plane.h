#pragma once
// Plane geometry of the extrusion mesher: points in doubles, y up, rings
// closed implicitly (the last point joins the first without repeating it).
#include <vector>

namespace tarn::q3d {

struct PointD {
  double x = 0, y = 0;
  bool operator==(const PointD&) const = default;
};

using PathD = std::vector<PointD>;
using PathsD = std::vector<PathD>;

// Half the shoelace sum: positive for a counter-clockwise ring, 0 for an
// empty one.
inline double signedArea(const PathD& ring) {
  const std::size_t n = ring.size();
  if (n == 0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const PointD& prev = ring[i == 0 ? n - 1 : i - 1];
    const PointD& cur = ring[i];
    sum += prev.x * cur.y - prev.y * cur.x;
  }
  return sum * 0.5;
}

} // namespace tarn::q3d
