#include "gfx/flatten.h"

#include <algorithm>
#include <array>

namespace tarn::gfx {

namespace {

constexpr int kMaxCurveSegments = 1024;

struct H {
  double x, y, w;
};

H toH(const Matrix3& m, Point p) {
  const auto h = m.mapHomogeneous(p);
  return {h[0], h[1], h[2]};
}

// Signed distance of a homogeneous point from one clip plane (inside >= 0).
using Plane = double (*)(const H&);
double nearPlane(const H& p) {
  return p.w - kNearW;
}
double leftPlane(const H& p) {
  return p.x + double(kGuard) * p.w;
}
double rightPlane(const H& p) {
  return double(kGuard) * p.w - p.x;
}
double topPlane(const H& p) {
  return p.y + double(kGuard) * p.w;
}
double bottomPlane(const H& p) {
  return double(kGuard) * p.w - p.y;
}

// Sutherland–Hodgman against one plane. For a closed polygon the edges it adds
// run along the plane, so the winding inside the kept half is unchanged.
void clipPolygon(std::vector<H>& poly, Plane plane, std::vector<H>& scratch) {
  scratch.clear();
  const std::size_t n = poly.size();
  for (std::size_t i = 0; i < n; ++i) {
    const H& a = poly[i];
    const H& b = poly[(i + 1) % n];
    const double da = plane(a), db = plane(b);
    if (da >= 0) scratch.push_back(a);
    if ((da >= 0) != (db >= 0)) {
      const double t = da / (da - db);
      scratch.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.w + (b.w - a.w) * t});
    }
  }
  poly.swap(scratch);
}

template <typename Emit>
void walkContours(const Path& path, float tolerance, const Matrix3* device, Emit&& emit) {
  const auto& verbs = path.verbs();
  const auto& pts = path.points();
  std::vector<Point> current;
  bool closed = false;
  bool drew = false; // a lone move draws nothing, not even a cap
  auto flush = [&] {
    if (drew) emit(current, closed);
    current.clear();
    closed = false;
    drew = false;
  };
  std::size_t pi = 0;
  for (PathVerb v : verbs) {
    const Point* p = pts.data() + pi;
    switch (v) {
    case PathVerb::Move:
      flush();
      current.push_back(p[0]);
      break;
    case PathVerb::Line:
      current.push_back(p[0]);
      drew = true;
      break;
    case PathVerb::Quad:
    case PathVerb::Cubic: {
      drew = true;
      const int degree = v == PathVerb::Quad ? 2 : 3;
      std::array<Point, 4> c{current.back(), p[0], p[1], degree == 3 ? p[2] : p[1]};
      int n;
      if (device) {
        // Split by the device-space control polygon; when some control point
        // is at or behind the eye the span is unbounded, so split finely.
        std::array<Point, 4> d{};
        bool finite = true;
        for (int k = 0; k <= degree; ++k) {
          const auto h = device->mapHomogeneous(c[static_cast<std::size_t>(k)]);
          if (!(h[2] > kNearW)) {
            finite = false;
            break;
          }
          d[static_cast<std::size_t>(k)] = {h[0] / h[2], h[1] / h[2]};
        }
        n = finite ? curveSegments(d.data(), degree, tolerance) : 256;
      } else {
        n = curveSegments(c.data(), degree, tolerance);
      }
      for (int k = 1; k <= n; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(n);
        current.push_back(k == n ? c[static_cast<std::size_t>(degree)]
                                 : (degree == 2 ? evalQuad(c.data(), t) : evalCubic(c.data(), t)));
      }
      break;
    }
    case PathVerb::Close:
      // The path itself starts a new contour with a move after a close.
      closed = true;
      flush();
      break;
    }
    pi += static_cast<std::size_t>(pointsOfVerb(v));
  }
  flush();
}

} // namespace

Point evalQuad(const Point* p, float t) {
  const float u = 1 - t;
  return p[0] * (u * u) + p[1] * (2 * u * t) + p[2] * (t * t);
}

Point evalCubic(const Point* p, float t) {
  const float u = 1 - t;
  return p[0] * (u * u * u) + p[1] * (3 * u * u * t) + p[2] * (3 * u * t * t) + p[3] * (t * t * t);
}

int curveSegments(const Point* c, int degree, float tol) {
  if (!(tol > 0)) tol = kDefaultTolerance;
  double l = 0;
  for (int i = 0; i + 2 <= degree; ++i) {
    const Point dd = c[i] - c[i + 1] * 2 + c[i + 2];
    l = std::max(l, static_cast<double>(dd.length()));
  }
  const double k = degree == 2 ? 0.25 : 0.75;
  const double n = std::ceil(std::sqrt(k * l / tol));
  if (!(n >= 1)) // also NaN from non-finite points
    return 1;
  return static_cast<int>(std::min(n, double(kMaxCurveSegments)));
}

Polylines flattenPath(const Path& path, float tolerance) {
  Polylines out;
  walkContours(path, tolerance, nullptr, [&](const std::vector<Point>& pts, bool closed) {
    out.push_back({pts, closed});
  });
  return out;
}

Polylines flattenForFill(const Path& path, const Matrix3& m, float tolerance) {
  Polylines out;
  // Curves are split by their device-space size, lines are exact under any
  // projective map, so the source points go through the matrix homogeneously.
  std::vector<H> poly, scratch;
  const bool affine = m.isAffine();
  walkContours(path, tolerance, &m, [&](const std::vector<Point>& pts, bool) {
    if (pts.size() < 3) return;
    poly.clear();
    for (Point p : pts)
      poly.push_back(toH(m, p));
    // Nearly every contour lies wholly within the guard band, and clipping
    // keeps such a polygon as it is: one look at its points spares the
    // passes, which were a quarter of converting a small icon.
    const bool within = std::all_of(poly.begin(), poly.end(), [&](const H& h) {
      return (affine || nearPlane(h) >= 0) && leftPlane(h) >= 0 && rightPlane(h) >= 0 &&
             topPlane(h) >= 0 && bottomPlane(h) >= 0;
    });
    if (!within) {
      if (!affine) clipPolygon(poly, nearPlane, scratch);
      for (Plane plane : {leftPlane, rightPlane, topPlane, bottomPlane}) {
        if (poly.size() < 3) break;
        clipPolygon(poly, plane, scratch);
      }
    }
    if (poly.size() < 3) return;
    Polyline line;
    line.closed = true;
    line.points.reserve(poly.size());
    for (const H& h : poly)
      line.points.push_back({static_cast<float>(h.x / h.w), static_cast<float>(h.y / h.w)});
    out.push_back(std::move(line));
  });
  return out;
}

} // namespace tarn::gfx
