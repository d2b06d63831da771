#pragma once
// Checks shared by the mesher's plane tests: regular rings, and whether a
// triangle list covers a region exactly once.
#include "q3d/plane.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace tarn::q3d::testing {

inline PathD rect(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

inline PathD reversed(PathD p) {
  return PathD(p.rbegin(), p.rend());
}

// A regular n-gon, counter-clockwise.
inline PathD circle(double cx, double cy, double r, int n) {
  PathD p;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * 3.14159265358979323846 * i / n;
    p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return p;
}

// Even-odd inside test of a point against a set of rings.
inline bool insideRings(const PathsD& rings, double x, double y) {
  bool in = false;
  for (const PathD& ring : rings)
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
      const PointD& a = ring[i];
      const PointD& b = ring[j];
      if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
  return in;
}

inline double triangleArea(const PointD& a, const PointD& b, const PointD& c) {
  return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

inline bool inTriangle(const PointD& a, const PointD& b, const PointD& c, double x, double y) {
  const PointD p{x, y};
  const double d1 = triangleArea(a, b, p), d2 = triangleArea(b, c, p), d3 = triangleArea(c, a, p);
  const bool neg = d1 < 0 || d2 < 0 || d3 < 0;
  const bool pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

// Samples a grid of points (offset so they avoid the fixtures' edges) and
// counts those that the triangles cover a number of times other than the
// region's own (once inside, never outside). 0 means an exact cover.
inline int coverFaults(const PathD& vertices, const std::vector<std::uint32_t>& indices,
                       const PathsD& region, double x0, double y0, double x1, double y1,
                       int steps = 61) {
  int faults = 0;
  for (int i = 0; i < steps; ++i)
    for (int j = 0; j < steps; ++j) {
      const double x = x0 + (x1 - x0) * (i + 0.3137) / steps;
      const double y = y0 + (y1 - y0) * (j + 0.5711) / steps;
      int hits = 0;
      for (std::size_t t = 0; t + 2 < indices.size(); t += 3)
        if (inTriangle(vertices[indices[t]], vertices[indices[t + 1]], vertices[indices[t + 2]], x,
                       y))
          ++hits;
      if (hits != (insideRings(region, x, y) ? 1 : 0)) ++faults;
    }
  return faults;
}

} // namespace tarn::q3d::testing
