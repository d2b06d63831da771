#include "q3d/ring_zip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tarn::q3d {

namespace {

bool zipDebug() {
  static const bool on = std::getenv("Q3D_DEBUG_ZIP") != nullptr;
  return on;
}

double distanceSquared(const PointD& a, const PointD& b) {
  const double dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

struct Hit {
  bool found = false;
  std::size_t candidate = 0;
};

// The inner ring's edges filed in a grid of cells about as wide as the
// reach of a ray, so that a ray looks only at the edges near its origin.
// A ray hits at most `reach` away, so an edge whose box lies further off
// can never be the nearest hit; the edges looked at are taken in their own
// order, as the full scan would take them, so ties resolve alike.
class EdgeGrid {
public:
  // Edge k runs from ends(k) to ends(k + 1). Answers false when a grid
  // would not help (few edges, a reach as wide as the ring, or points that
  // are not finite); the caller then scans every edge.
  template <typename End> bool build(std::size_t m, double reach, const End& end) {
    if (m < 24 || !(reach > 0) || !std::isfinite(reach)) return false;
    minX_ = minY_ = 1e300;
    double maxX = -1e300, maxY = -1e300;
    for (std::size_t k = 0; k < m; ++k) {
      const PointD p = end(k);
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
      minX_ = std::min(minX_, p.x);
      minY_ = std::min(minY_, p.y);
      maxX = std::max(maxX, p.x);
      maxY = std::max(maxY, p.y);
    }
    const double width = maxX - minX_, height = maxY - minY_;
    if (reach * 4 > std::max(width, height)) return false;
    // Cells as wide as the reach, but no more cells than about two per
    // edge: filling and clearing empty cells would cost more than it saves.
    const double cellArea = std::max(reach * reach, width * height / (2.0 * double(m)));
    const double side = std::sqrt(cellArea);
    const auto cells = [&](double extent) {
      return static_cast<std::size_t>(std::clamp(extent / side, 1.0, 128.0));
    };
    nx_ = cells(width);
    ny_ = cells(height);
    scaleX_ = static_cast<double>(nx_) / std::max(width, 1e-300);
    scaleY_ = static_cast<double>(ny_) / std::max(height, 1e-300);
    start_.assign(nx_ * ny_ + 1, 0);
    const auto each = [&](auto&& visit) {
      for (std::size_t k = 0; k < m; ++k) {
        const PointD a = end(k), b = end(k + 1);
        // Hits may lie a hair beyond an edge's ends.
        const double slack = 1e-9 * (std::abs(b.x - a.x) + std::abs(b.y - a.y)) + 1e-12;
        const Range r = range(std::min(a.x, b.x) - slack, std::max(a.x, b.x) + slack,
                              std::min(a.y, b.y) - slack, std::max(a.y, b.y) + slack);
        for (std::size_t y = r.y0; y <= r.y1; ++y)
          for (std::size_t x = r.x0; x <= r.x1; ++x)
            visit(y * nx_ + x, k);
      }
    };
    each([&](std::size_t cell, std::size_t) { ++start_[cell + 1]; });
    for (std::size_t c = 0; c + 1 < start_.size(); ++c)
      start_[c + 1] += start_[c];
    edges_.resize(start_.back());
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    each([&](std::size_t cell, std::size_t k) {
      edges_[fill[cell]++] = static_cast<std::uint32_t>(k);
    });
    return true;
  }

  // The edges whose boxes come within `reach` of o, in increasing order.
  void near(const PointD& o, double reach, std::vector<std::uint32_t>& out) const {
    out.clear();
    const Range r = range(o.x - reach, o.x + reach, o.y - reach, o.y + reach);
    for (std::size_t y = r.y0; y <= r.y1; ++y)
      for (std::size_t x = r.x0; x <= r.x1; ++x) {
        const std::size_t cell = y * nx_ + x;
        out.insert(out.end(), edges_.begin() + start_[cell], edges_.begin() + start_[cell + 1]);
      }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }

private:
  struct Range {
    std::size_t x0, x1, y0, y1;
  };
  // Cells outside the grid are clamped to its border, which only adds
  // edges to look at, never drops one.
  Range range(double x0, double x1, double y0, double y1) const {
    const auto cell = [](double v, double scale, std::size_t n) {
      const double at = std::floor(v * scale);
      if (!(at > 0)) return std::size_t{0};
      return at >= static_cast<double>(n - 1) ? n - 1 : static_cast<std::size_t>(at);
    };
    return {cell(x0 - minX_, scaleX_, nx_), cell(x1 - minX_, scaleX_, nx_),
            cell(y0 - minY_, scaleY_, ny_), cell(y1 - minY_, scaleY_, ny_)};
  }

  double minX_ = 0, minY_ = 0, scaleX_ = 1, scaleY_ = 1;
  std::size_t nx_ = 1, ny_ = 1;
  std::vector<std::uint32_t> start_, edges_;
};

} // namespace

vec2 ringNormal(const PathD& ring, std::size_t i, bool flip) {
  const std::size_t count = ring.size();
  if (count == 0 || i >= count) return {0, 0};
  std::size_t p = (i + count - 1) % count;
  std::size_t q = (i + 1) % count;
  for (std::size_t k = 0; k < count && !(distanceSquared(ring[p], ring[i]) > 1e-14); ++k)
    p = (p + count - 1) % count;
  for (std::size_t k = 0; k < count && !(distanceSquared(ring[q], ring[i]) > 1e-14); ++k)
    q = (q + 1) % count;
  double e0x = ring[i].x - ring[p].x, e0y = ring[i].y - ring[p].y;
  double e1x = ring[q].x - ring[i].x, e1y = ring[q].y - ring[i].y;
  double l0 = std::hypot(e0x, e0y), l1 = std::hypot(e1x, e1y);
  if (l0 < 1e-12) l0 = 1;
  if (l1 < 1e-12) l1 = 1;
  e0x /= l0;
  e0y /= l0;
  e1x /= l1;
  e1y /= l1;
  const double sx = e0x + e1x, sy = e0y + e1y;
  const double len = std::hypot(sx, sy);
  double nx, ny;
  if (len >= 1e-9) {
    nx = sy / len;
    ny = -sx / len;
  } else {
    nx = e1y;
    ny = -e1x;
  }
  if (flip) {
    nx = -nx;
    ny = -ny;
  }
  return {static_cast<float>(nx), static_cast<float>(ny)};
}

namespace {

bool zip(const PathD& outer, const PathD& inner, double spacing,
         std::vector<std::uint32_t>& indices, bool useGrid) {
  indices.clear();
  const std::size_t n = outer.size(), m = inner.size();
  if (n < 3 || m < 3) return false;
  const bool debug = zipDebug();
  auto rev = [m](std::size_t v) { return m - 1 - (v % m); };

  std::vector<PointD> dir(n), pushed(n);
  for (std::size_t i = 0; i < n; ++i) {
    const vec2 nrm = ringNormal(outer, i, true);
    dir[i] = {double(nrm.x), double(nrm.y)};
    pushed[i] = {outer[i].x + spacing * dir[i].x, outer[i].y + spacing * dir[i].y};
  }

  // A hit lies at most 3 × spacing along a ray whose direction is a unit
  // vector rounded to floats; twice that keeps every possible hit in reach.
  const double reach = 2 * (3 * spacing + 1e-9);
  EdgeGrid grid;
  // The inner ring in walking order, its last point repeated at the end:
  // edge k runs from walk[k] to walk[k + 1].
  std::vector<PointD> walk(m + 1);
  for (std::size_t k = 0; k <= m; ++k)
    walk[k] = inner[rev(k)];
  const bool gridded = useGrid && grid.build(m, reach, [&](std::size_t k) { return walk[k]; });
  std::vector<std::uint32_t> nearby;
  auto cast = [&](std::size_t i) {
    Hit hit;
    const PointD o = outer[i];
    const PointD d = dir[i];
    double best = 3 * spacing + 1e-9;
    auto test = [&](std::size_t k) {
      const PointD q0 = walk[k];
      const PointD q1 = walk[k + 1];
      const double ex = q1.x - q0.x, ey = q1.y - q0.y;
      const double den = d.x * ey - d.y * ex;
      if (!(std::abs(den) >= 1e-18)) return;
      const double t = ((q0.x - o.x) * ey - (q0.y - o.y) * ex) / den;
      const double u = ((q0.x - o.x) * d.y - (q0.y - o.y) * d.x) / den;
      if (t >= -1e-9 && t < best && u >= -1e-9 && u <= 1.000000001) {
        hit.found = true;
        hit.candidate = u > 0.5 ? k + 1 : k;
        best = t;
      }
    };
    if (gridded && std::isfinite(o.x) && std::isfinite(o.y)) {
      grid.near(o, reach, nearby);
      for (const std::uint32_t k : nearby)
        test(k);
    } else {
      for (std::size_t k = 0; k < m; ++k)
        test(k);
    }
    return hit;
  };

  std::vector<std::size_t> corr(n);
  const Hit first = cast(0);
  if (first.found) {
    corr[0] = first.candidate;
  } else {
    std::size_t bestV = 0;
    double bestD = distanceSquared(inner[rev(0)], pushed[0]);
    for (std::size_t v = 1; v < m; ++v) {
      const double d = distanceSquared(inner[rev(v)], pushed[0]);
      if (d < bestD) {
        bestD = d;
        bestV = v;
      }
    }
    corr[0] = bestV;
  }

  for (std::size_t i = 1; i < n; ++i) {
    const std::size_t prev = corr[i - 1];
    const Hit hit = cast(i);
    if (hit.found) {
      std::size_t c = hit.candidate;
      if (c < prev) c += ((prev - c + m - 1) / m) * m;
      corr[i] = c - prev > m / 2 ? prev : c;
    } else {
      std::size_t bestO = 0;
      double bestD = distanceSquared(inner[rev(prev)], pushed[i]);
      for (std::size_t o = 1; o <= m / 4; ++o) {
        const double d = distanceSquared(inner[rev(prev + o)], pushed[i]);
        if (d < bestD) {
          bestD = d;
          bestO = o;
        }
      }
      corr[i] = prev + bestO;
    }
    if (debug && corr[i] - prev >= 4)
      std::fprintf(
          stderr, "[zip] n=%zu m=%zu j=%zu outer=(%.4f,%.4f) hit=%d corr %zu -> %zu (jump %zu)\n",
          n, m, i, outer[i].x, outer[i].y, hit.found ? 1 : 0, prev, corr[i], corr[i] - prev);
  }

  const std::size_t adv = corr[n - 1] - corr[0];
  const long long closing = static_cast<long long>(corr[0]) + static_cast<long long>(m) -
                            static_cast<long long>(corr[n - 1]);
  if (debug)
    std::fprintf(stderr, "[zip] n=%zu m=%zu corr0=%zu corrLast=%zu adv=%zu closing=%lld\n", n, m,
                 corr[0], corr[n - 1], adv, closing);
  if (closing < 0 || closing > static_cast<long long>(m / 4)) return false;

  indices.reserve(3 * (n + m));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t c0 = corr[i];
    const std::size_t c1 = i + 1 < n ? corr[i + 1] : corr[0] + m;
    const auto a = static_cast<std::uint32_t>(i);
    const auto b = static_cast<std::uint32_t>((i + 1) % n);
    indices.insert(indices.end(), {a, b, static_cast<std::uint32_t>(n + rev(c0))});
    for (std::size_t v = c0; v < c1; ++v)
      indices.insert(indices.end(), {b, static_cast<std::uint32_t>(n + rev(v + 1)),
                                     static_cast<std::uint32_t>(n + rev(v))});
  }
  auto point = [&](std::uint32_t k) { return k < n ? outer[k] : inner[k - n]; };
  for (std::size_t t = 0; t < indices.size(); t += 3) {
    const PointD pa = point(indices[t]), pb = point(indices[t + 1]), pc = point(indices[t + 2]);
    const double cross = (pb.x - pa.x) * (pc.y - pa.y) - (pb.y - pa.y) * (pc.x - pa.x);
    // A clockwise triangle is a fold: the strip does not tile the band, and
    // the polygon triangulation does it instead.
    if (!(cross >= 0)) {
      indices.clear();
      return false;
    }
  }
  return true;
}

} // namespace

bool zipRings(const PathD& outer, const PathD& inner, double spacing,
              std::vector<std::uint32_t>& indices) {
  return zip(outer, inner, spacing, indices, true);
}

bool zipRingsByFullScan(const PathD& outer, const PathD& inner, double spacing,
                        std::vector<std::uint32_t>& indices) {
  return zip(outer, inner, spacing, indices, false);
}

} // namespace tarn::q3d
