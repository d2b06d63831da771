#include "q3d/ring_zip.h"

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

bool zipRings(const PathD& outer, const PathD& inner, double spacing,
              std::vector<std::uint32_t>& indices) {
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

  auto cast = [&](std::size_t i) {
    Hit hit;
    const PointD o = outer[i];
    const PointD d = dir[i];
    double best = 3 * spacing + 1e-9;
    for (std::size_t k = 0; k < m; ++k) {
      const PointD q0 = inner[rev(k)];
      const PointD q1 = inner[rev(k + 1)];
      const double ex = q1.x - q0.x, ey = q1.y - q0.y;
      const double den = d.x * ey - d.y * ex;
      if (!(std::abs(den) >= 1e-18)) continue;
      const double t = ((q0.x - o.x) * ey - (q0.y - o.y) * ex) / den;
      const double u = ((q0.x - o.x) * d.y - (q0.y - o.y) * d.x) / den;
      if (t >= -1e-9 && t < best && u >= -1e-9 && u <= 1.000000001) {
        hit.found = true;
        hit.candidate = u > 0.5 ? k + 1 : k;
        best = t;
      }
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
    if (!(cross >= 0)) std::swap(indices[t + 1], indices[t + 2]);
  }
  return true;
}

} // namespace tarn::q3d
