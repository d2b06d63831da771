/*
 * Turns outline segments into point rings, walking the vertices with a pen position and letting
 * the turn between a curve's control legs decide how many points it gets.
 */
#include "q3d/curves.h"

#include <algorithm>
#include <cmath>

namespace tarn::q3d {

int curveSteps(double dx0, double dy0, double dx1, double dy1) {
  const double l0 = std::hypot(dx0, dy0);
  const double l1 = std::hypot(dx1, dy1);
  if (!(l0 >= 1e-9) || !(l1 >= 1e-9)) return 8;
  // Rounding can push the cosine just past ±1, where acos would return NaN.
  const double c = std::clamp((dx0 * dx1 + dy0 * dy1) / (l0 * l1), -1.0, 1.0);
  // 60/π: steps of 3 degrees of turn.
  const double k = std::ceil(std::acos(c) * 19.09859317102746);
  // Legs 10 degrees apart give ceil(3.33) + 2 = 6 points; a straight curve gives 2, raised to 3,
  // and a full reversal is cut to 48.
  return static_cast<int>(std::clamp(k + 2, 3.0, 48.0));
}

void glyphRings(const std::vector<GlyphVertex>& vertices, double scale, double ox, double oy,
                PathsD& out) {
  PathD ring;
  double px = 0, py = 0;
  auto add = [&](double x, double y) { ring.push_back({x * scale + ox, y * scale + oy}); };
  auto flush = [&] {
    if (ring.size() >= 3) out.push_back(std::move(ring));
    ring.clear();
  };
  for (const GlyphVertex& v : vertices) {
    switch (v.type) {
    case GlyphSegment::Move:
      flush();
      add(v.x, v.y);
      break;
    case GlyphSegment::Line:
      add(v.x, v.y);
      break;
    case GlyphSegment::Quadratic: {
      const int n = curveSteps(v.cx - px, v.cy - py, v.x - v.cx, v.y - v.cy);
      // Starts at 1 because the segment before already added the pen position; i = n gives t = 1,
      // the exact end point.
      for (int i = 1; i <= n; ++i) {
        const double t = double(i) / n, u = 1 - t;
        add(u * u * px + 2 * u * t * v.cx + t * t * v.x,
            u * u * py + 2 * u * t * v.cy + t * t * v.y);
      }
      break;
    }
    case GlyphSegment::Cubic: {
      const int n = curveSteps(v.cx - px, v.cy - py, v.x - v.cx1, v.y - v.cy1) + 2;
      for (int i = 1; i <= n; ++i) {
        const double t = double(i) / n, u = 1 - t;
        const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        add(a * px + b * v.cx + c * v.cx1 + d * v.x, a * py + b * v.cy + c * v.cy1 + d * v.y);
      }
      break;
    }
    default:
      continue; // unknown kinds leave the pen where it is
    }
    px = v.x;
    py = v.y;
  }
  // No Move follows the last ring, so it is emitted here.
  flush();
}

} // namespace tarn::q3d
