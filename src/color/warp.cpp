/*
 * Looks up a hue-by-saturation mesh and resamples it to other sizes. warpAt blends two
 * neighbouring hue columns within a ring, then two rings by saturation. It and resizeWarpMesh
 * place rings through the same knot table, so resampled nodes sit where later lookups expect them.
 */
#include "color/warp.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarn::color {

namespace {

using core::grade::WarpMesh;
using core::grade::WarpPoint;

WarpPoint mix(const WarpPoint& a, const WarpPoint& b, double t) {
  return {a.hueShift + (b.hueShift - a.hueShift) * t, a.scale + (b.scale - a.scale) * t};
}

} // namespace

double warpRingSaturation(double position) {
  static constexpr std::array<double, 7> knots{0, 0.15, 0.3, 0.5, 0.75, 1.05, 1.4};
  const double x = std::clamp(position, 0.0, 1.0);
  const double a = 6 * x;
  // Position 1 gives a = 6; capping i at 5 makes t = 1 and yields the last knot, 1.4, without
  // reading past the table.
  const int i = std::min(int(a), 5);
  const double t = a - i;
  return knots[std::size_t(i)] + (knots[std::size_t(i + 1)] - knots[std::size_t(i)]) * t;
}

double saturationRatio(double j, double m) {
  return j > 1e-4 ? m / j : 0;
}

WarpPoint warpAt(const WarpMesh& mesh, double hue, double s) {
  const int hues = mesh.hues, rings = mesh.rings;
  if (hues <= 0 || rings <= 0 || mesh.points.size() < std::size_t(hues) * std::size_t(rings))
    return {0, 1};
  // A non-finite hue has no column; it reads column 0.
  double wrapped = std::isfinite(hue) ? std::fmod(hue, 360.0) : 0;
  if (wrapped < 0) wrapped += 360;
  const double p = wrapped / (360.0 / hues);
  const double whole = std::floor(p);
  // A tiny negative hue can round to exactly 360 when wrapped, making whole equal hues; the modulo
  // returns it to column 0.
  const int i0 = int(whole) % hues;
  const int i1 = (i0 + 1) % hues;
  const double t = p - whole;
  const auto ring = [&](int r) {
    const std::size_t row = std::size_t(r) * std::size_t(hues);
    return mix(mesh.points[row + std::size_t(i0)], mesh.points[row + std::size_t(i1)], t);
  };
  // Written negated so that a NaN saturation is neutral too.
  if (!(s > 0)) return {0, 1};
  const double r1 = warpRingSaturation(1.0 / rings);
  // Inside the first ring the effect fades linearly to neutral at grey: at half of r1, a scale of
  // 1.4 becomes 1.2.
  if (s <= r1) {
    const WarpPoint first = ring(0);
    const double u = s / r1;
    return {first.hueShift * u, 1 + (first.scale - 1) * u};
  }
  for (int i = 1; i < rings; ++i) {
    const double outer = warpRingSaturation(double(i + 1) / rings);
    if (s <= outer) {
      const double inner = warpRingSaturation(double(i) / rings);
      return mix(ring(i - 1), ring(i), (s - inner) / (outer - inner));
    }
  }
  // Beyond the outermost ring, at saturation 1.4, its values hold.
  return ring(rings - 1);
}

// A source with too few points gives a neutral mesh, as warpAt then returns {0, 1}.
WarpMesh resizeWarpMesh(const WarpMesh& source, int hues, int rings) {
  WarpMesh out;
  out.hues = std::clamp(hues, 3, 12);
  out.rings = std::clamp(rings, 1, 6);
  out.points.assign(std::size_t(out.hues) * std::size_t(out.rings), WarpPoint{0, 1});
  for (int j = 0; j < out.rings; ++j)
    for (int k = 0; k < out.hues; ++k)
      out.points[std::size_t(j * out.hues + k)] =
          warpAt(source, k * 360.0 / out.hues, warpRingSaturation(double(j + 1) / out.rings));
  return out;
}

} // namespace tarn::color
