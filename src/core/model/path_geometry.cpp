/*
 * Measures, reshapes and cuts paths of cubic bezier segments, whose handles are stored as offsets
 * from their vertex. The curve evaluator and the search for extrema serve the bounds, while
 * trimming first asks for depth handles, then flattens the path into points with running lengths
 * and cuts by length. Smoothing and mixing return new paths and leave their inputs as they were.
 * The star outline is built corner by corner and then cleared of coinciding vertices. No state is
 * kept between calls.
 */
#include "core/model/path_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarn::core {

void Bounds::add(double x, double y) {
  // The first point replaces the initial zeros; otherwise a path lying between 50 and 80 would get
  // bounds that reach back to 0.
  if (empty) {
    minX = maxX = x;
    minY = maxY = y;
    empty = false;
    return;
  }
  minX = std::min(minX, x);
  minY = std::min(minY, y);
  maxX = std::max(maxX, x);
  maxY = std::max(maxY, y);
}

Path mixPaths(const Path& a, const Path& b, double t) {
  if (a.vertices.size() != b.vertices.size() || a.closed != b.closed) return a;
  Path out = a;
  // t is not clamped: between 10 and 20 a t of 1.5 gives 25. Handles are mixed as offsets, so they
  // stay relative to the mixed vertex.
  auto mix = [t](double x, double y) { return x + (y - x) * t; };
  for (std::size_t i = 0; i < a.vertices.size(); ++i) {
    const PathVertex& p = a.vertices[i];
    const PathVertex& q = b.vertices[i];
    out.vertices[i] = {mix(p.x, q.x),     mix(p.y, q.y),       mix(p.inX, q.inX),
                       mix(p.inY, q.inY), mix(p.outX, q.outX), mix(p.outY, q.outY),
                       mix(p.z, q.z)};
  }
  return out;
}

// Solves A·t² + B·t + C = 0, which is the derivative of the cubic divided by 3. For 0, 1, 1, 0, A
// is 0, B is -2 and C is 1, so the single result is 0.5. The ends 0 and 1 are left out, and the
// results are in no fixed order.
int bezierExtrema(double a, double b, double c, double d, double out[2]) {
  const double A = -a + 3 * b - 3 * c + d;
  const double B = 2 * (a - 2 * b + c);
  const double C = b - a;
  int n = 0;
  auto keep = [&](double t) {
    if (t > 0 && t < 1) out[n++] = t;
  };
  // Without a quadratic term the formula below would divide by almost zero. The equation is then
  // linear, and when B vanishes too the slope is constant and there is no turning point.
  if (std::abs(A) < 1e-12) {
    if (std::abs(B) > 1e-12) keep(-C / B);
    return n;
  }
  const double D = B * B - 4 * A * C;
  if (D < 0) return 0;
  const double r = std::sqrt(D);
  keep((r - B) / (2 * A));
  keep((-B - r) / (2 * A));
  return n;
}

double bezierPoint(double a, double b, double c, double d, double t) {
  const double u = 1 - t;
  return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
}

namespace {

// A closed path has one more segment, from the last vertex back to the first: four vertices make
// four segments closed and three open. Below two vertices the count is 0, so the modulo by n in
// the caller is not reached for an empty path.
std::size_t segmentCount(const Path& p) {
  const std::size_t n = p.vertices.size();
  if (n < 2) return 0;
  return p.closed ? n : n - 1;
}

} // namespace

// A cubic reaches its extremes at its ends or where the slope of x or y is zero, so the vertices
// and those points give exact bounds. Handle ends are not added, since the curve usually stays
// short of them.
Bounds pathBounds(const Path& path) {
  Bounds b;
  for (const PathVertex& v : path.vertices)
    b.add(v.x, v.y);
  const std::size_t n = path.vertices.size();
  for (std::size_t s = 0; s < segmentCount(path); ++s) {
    const PathVertex& p = path.vertices[s];
    const PathVertex& q = path.vertices[(s + 1) % n];
    const double xs[4] = {p.x, p.x + p.outX, q.x + q.inX, q.x};
    const double ys[4] = {p.y, p.y + p.outY, q.y + q.inY, q.y};
    // Room for two parameters from x and two from y; the second call writes right after those of
    // the first. Both coordinates are evaluated at each parameter, as the point has to lie on the
    // curve.
    double ts[4];
    int count = bezierExtrema(xs[0], xs[1], xs[2], xs[3], ts);
    count += bezierExtrema(ys[0], ys[1], ys[2], ys[3], ts + count);
    for (int i = 0; i < count; ++i)
      b.add(bezierPoint(xs[0], xs[1], xs[2], xs[3], ts[i]),
            bezierPoint(ys[0], ys[1], ys[2], ys[3], ts[i]));
  }
  return b;
}

Vec2 boundsSize(const Bounds& b) {
  if (b.empty) return {0, 0};
  return {b.maxX - b.minX, b.maxY - b.minY};
}

// Reads positions from src and writes only the handles of the same vertex in dst. Nothing happens
// when i is out of range, there are fewer than two vertices or the sizes differ.
void autoSmoothVertex(Path& dst, const Path& src, std::size_t i) {
  const std::size_t n = src.vertices.size();
  if (i >= n || n < 2 || dst.vertices.size() != n) return;
  const PathVertex* prev =
      i > 0 ? &src.vertices[i - 1] : (src.closed ? &src.vertices[n - 1] : nullptr);
  const PathVertex* next =
      i + 1 < n ? &src.vertices[i + 1] : (src.closed ? &src.vertices[0] : nullptr);
  const PathVertex& pt = src.vertices[i];
  PathVertex& d = dst.vertices[i];
  // With two neighbours the handles are opposite and parallel to the line between them, each a
  // sixth of its length: neighbours at x 0 and 60 give 10 out and -10 in.
  if (prev && next) {
    d.outX = (next->x - prev->x) / 6;
    d.outY = (next->y - prev->y) / 6;
    d.inX = -d.outX;
    d.inY = -d.outY;
  } else if (prev) {
    // The end of an open path has one neighbour: its handle goes a third of the way there, and the
    // unused one is zeroed.
    d.inX = (prev->x - pt.x) / 3;
    d.inY = (prev->y - pt.y) / 3;
    d.outX = d.outY = 0;
  } else if (next) {
    d.outX = (next->x - pt.x) / 3;
    d.outY = (next->y - pt.y) / 3;
    d.inX = d.inY = 0;
  }
}

double cornerRadius(double roundness, Vec2 size) {
  // The comparison is false for a value that is not a number, so it becomes 0 here. A negative
  // size counts by its magnitude: roundness 50 on 200 by -100 gives 25.
  const double r = roundness >= 0 ? std::min(roundness, 100.0) : 0.0;
  return r / 100 * std::min(std::fabs(size.x), std::fabs(size.y)) * 0.5;
}

Path autoSmooth(const Path& path) {
  Path out = path;
  for (std::size_t i = 0; i < path.vertices.size(); ++i)
    autoSmoothVertex(out, path, i);
  return out;
}

// Gives handles a depth that follows the slope between the neighbouring vertices, measured per
// unit of length in the xy plane. If z rises by 30 over 50 + 50 units the slope is 0.3, and
// handles 20 long get -6 in and 6 out. A vertex without handles keeps zeros.
std::vector<std::pair<double, double>> zHandles(const Path& path) {
  const std::size_t n = path.vertices.size();
  std::vector<std::pair<double, double>> out(n, {0.0, 0.0});
  for (std::size_t i = 0; i < n; ++i) {
    const PathVertex& v = path.vertices[i];
    const double inLen = std::hypot(v.inX, v.inY);
    const double outLen = std::hypot(v.outX, v.outY);
    if (inLen < 1e-9 && outLen < 1e-9) continue;
    // At an open end the vertex stands in for the missing neighbour, so that side adds neither
    // length nor depth.
    const PathVertex* prev = (path.closed || i > 0) ? &path.vertices[(i + n - 1) % n] : &v;
    const PathVertex* next = (path.closed || i + 1 < n) ? &path.vertices[(i + 1) % n] : &v;
    const double g = std::hypot(v.x - prev->x, v.y - prev->y);
    const double h = std::hypot(next->x - v.x, next->y - v.y);
    double l = 0;
    // Neighbours that coincide in the plane leave the slope at 0 instead of dividing by zero; the
    // clamp limits steep jumps in depth.
    if (g + h > 1e-6) l = std::clamp((next->z - prev->z) / (g + h), -10.0, 10.0);
    out[i] = {-l * inLen, l * outLen};
  }
  return out;
}

namespace {

using P3 = std::array<double, 3>;

double dist3(const P3& a, const P3& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

// The flattened path: lengths[i] is the distance travelled up to points[i], so both vectors have
// the same size, lengths starts at 0 and total equals its last entry. The methods need at least
// one point and a total above zero.
struct Flat {
  std::vector<P3> points;
  std::vector<double> lengths;
  double total = 0;

  P3 pointAt(double d) const {
    // Finds the first point beyond d. With lengths 0, 10, 30 and d 20, k is 2 and f is 0.5,
    // halfway along the second stretch. A d at or past the total gives the last point.
    auto it = std::upper_bound(lengths.begin(), lengths.end(), d);
    const std::size_t k = static_cast<std::size_t>(it - lengths.begin());
    if (k == 0) return points.front();
    if (k >= points.size()) return points.back();
    const double f = (d - lengths[k - 1]) / std::max(lengths[k] - lengths[k - 1], 1e-12);
    P3 r;
    for (int c = 0; c < 3; ++c)
      r[c] = points[k - 1][c] + (points[k][c] - points[k - 1][c]) * f;
    return r;
  }

  void appendPiece(Polyline& line, double a, double b) const {
    auto push = [&](const P3& p, double d) {
      line.points.push_back(p);
      line.parameters.push_back(d / total);
    };
    const P3 pa = pointAt(a);
    // When the line already ends where this piece begins, the start is not pushed twice. That
    // joins the two pieces of a closed path across its seam.
    if (line.points.empty() || dist3(line.points.back(), pa) > 1e-6) push(pa, a);
    for (std::size_t i = 0; i < points.size(); ++i)
      if (lengths[i] > a && lengths[i] < b) push(points[i], lengths[i]);
    push(pointAt(b), b);
  }
};

} // namespace

// start, end and offset are fractions of the total length. The result has no piece for an empty
// span or a path without length, one piece normally, and two when an open path is cut across its
// ends.
std::vector<Polyline> trimPath(const Path& path, double start, double end, double offset) {
  const std::size_t n = path.vertices.size();
  if (n < 2) return {};
  const auto zh = zHandles(path);
  Flat flat;
  const std::size_t segments = path.closed ? n : n - 1;
  for (std::size_t e = 0; e < segments; ++e) {
    const PathVertex& a = path.vertices[e];
    const PathVertex& b = path.vertices[(e + 1) % n];
    const P3 p0{a.x, a.y, a.z};
    const P3 p1{a.x + a.outX, a.y + a.outY, a.z + zh[e].second};
    const P3 p3{b.x, b.y, b.z};
    const P3 p2{b.x + b.inX, b.y + b.inY, b.z + zh[(e + 1) % n].first};
    const bool straight = a.outX == 0 && a.outY == 0 && b.inX == 0 && b.inY == 0;
    // Zero xy handles also mean zero depth handles, so such a segment is a straight line in space
    // and its two ends suffice.
    const int steps = straight ? 1 : 24;
    // Later segments skip j = 0, because that point is the last one of the segment before.
    for (int j = e == 0 ? 0 : 1; j <= steps; ++j) {
      const double t = static_cast<double>(j) / steps;
      flat.points.push_back({bezierPoint(p0[0], p1[0], p2[0], p3[0], t),
                             bezierPoint(p0[1], p1[1], p2[1], p3[1], t),
                             bezierPoint(p0[2], p1[2], p2[2], p3[2], t)});
    }
  }
  flat.lengths.resize(flat.points.size());
  double acc = 0;
  for (std::size_t i = 0; i < flat.points.size(); ++i) {
    if (i > 0) acc += dist3(flat.points[i - 1], flat.points[i]);
    flat.lengths[i] = acc;
  }
  flat.total = acc;
  if (flat.total < 1e-9) return {};

  const double span = std::abs(end - start);
  if (span >= 1) {
    Polyline all;
    all.points = flat.points;
    for (double l : flat.lengths)
      all.parameters.push_back(l / flat.total);
    // The last flattened point repeats the first; the closed flag stands for that last stretch
    // instead.
    if (path.closed && all.points.size() > 1) {
      all.points.pop_back();
      all.parameters.pop_back();
    }
    all.closed = path.closed;
    return {std::move(all)};
  }
  // Written as a negation so that a span that is not a number returns nothing too.
  if (!(span > 0)) return {};
  const double s = std::min(start, end) + offset;
  // Wraps the start into one turn. Start 0.2, end 0.5 and offset 0.7 give f 0.9 and g 1.2, so the
  // pieces run from 0.9 to 1 and from 0 to 0.2.
  const double f = s - std::floor(s);
  const double g = f + span;
  const double T = flat.total;
  std::vector<Polyline> out(1);
  if (g <= 1) {
    flat.appendPiece(out.back(), f * T, g * T);
  } else {
    flat.appendPiece(out.back(), f * T, T);
    if (!path.closed) out.emplace_back();
    flat.appendPiece(out.back(), 0, (g - 1) * T);
  }
  return out;
}

Path starPath(const StarShape& star) {
  const Vec2 size = star.size;
  // The value that is not a number has to be replaced before the cast, since converting it to int
  // is undefined.
  const int n = static_cast<int>(
      std::clamp(std::round(std::isnan(star.points) ? 5.0 : star.points), 3.0, 200.0));
  const double inner = std::clamp(star.innerRadius, 0.0, 100.0) / 100.0;
  const double outerRound = std::clamp(star.outerRound / 100.0, 0.0, 1.0);
  const double innerRound = std::clamp(star.innerRound / 100.0, 0.0, 1.0);

  const int corners = 2 * n;
  std::vector<Vec2> p(corners);
  for (int k = 0; k < corners; ++k) {
    // Corners alternate between outer (even k) and inner (odd k), starting at y = -size.y / 2;
    // five points make ten corners, 36 degrees apart.
    const double theta = k * std::numbers::pi / n - std::numbers::pi / 2;
    const double factor = (k % 2 == 0) ? 1.0 : inner;
    p[k] = {std::cos(theta) * size.x / 2 * factor, std::sin(theta) * size.y / 2 * factor};
  }
  auto R = [&](int j) { return (j % 2 == 1) ? innerRound : outerRound; };
  auto vertex = [](Vec2 at, Vec2 in, Vec2 out) {
    return PathVertex{at.x, at.y, in.x, in.y, out.x, out.y, 0};
  };

  std::vector<PathVertex> raw;
  for (int k = 0; k < corners; ++k) {
    const int prev = (k + corners - 1) % corners;
    const int next = (k + 1) % corners;
    const double E = std::hypot(p[k].x - p[prev].x, p[k].y - p[prev].y);
    const double F = std::hypot(p[next].x - p[k].x, p[next].y - p[k].y);
    // The length cut from both edges at this corner, limited by the tighter edge. On an edge of
    // 100 two fully rounded corners take 50 each, while one beside a sharp corner may take all
    // 100, so neighbouring cuts do not overlap.
    const double J = std::min((1 - R(next) / 2) * R(k) * F, (1 - R(prev) / 2) * R(k) * E);
    if (J < 1e-9 || E < 1e-9 || F < 1e-9) {
      raw.push_back(vertex(p[k], {0, 0}, {0, 0}));
      continue;
    }
    const Vec2 dOut{(p[next].x - p[k].x) / F, (p[next].y - p[k].y) / F};
    const Vec2 dIn{(p[prev].x - p[k].x) / E, (p[prev].y - p[k].y) / E};
    // The angle by which the outline turns here: 0 where it runs straight on, near pi at a sharp
    // spike.
    const double K =
        std::numbers::pi - std::acos(std::clamp(dOut.x * dIn.x + dOut.y * dIn.y, -1.0, 1.0));
    const Vec2 A{p[k].x + J * dIn.x, p[k].y + J * dIn.y};
    const Vec2 B{p[k].x + J * dOut.x, p[k].y + J * dOut.y};
    if (K <= std::numbers::pi / 2) {
      // Handle length for one arc that touches both edges at distance J from the corner. As K
      // nears 0 the ratio of tangents tends to 1/2, hence the fixed 2/3 where the division would
      // fail.
      const double H =
          K < 1e-6 ? J * 2.0 / 3.0 : J * (4.0 / 3.0) * std::tan(K / 4) / std::tan(K / 2);
      raw.push_back(vertex(A, {0, 0}, {-dIn.x * H, -dIn.y * H}));
      raw.push_back(vertex(B, {-dOut.x * H, -dOut.y * H}, {0, 0}));
    } else {
      // Turns above 90 degrees use two arcs of half the angle, as a single cubic would stray from
      // the circle. They meet at M, on the bisector between the edges; rho is the radius.
      const double rho = J / std::tan(K / 2);
      const double S = (4.0 / 3.0) * std::tan(K / 8) * rho;
      Vec2 u{dOut.x + dIn.x, dOut.y + dIn.y};
      const double ul = std::hypot(u.x, u.y);
      if (ul > 0) u = {u.x / ul, u.y / ul};
      Vec2 v{dOut.x - dIn.x, dOut.y - dIn.y};
      const double vl = std::hypot(v.x, v.y);
      if (vl > 0) v = {v.x / vl, v.y / vl};
      const double m = std::sqrt(J * J + rho * rho) - rho;
      const Vec2 M{p[k].x + u.x * m, p[k].y + u.y * m};
      raw.push_back(vertex(A, {0, 0}, {-dIn.x * S, -dIn.y * S}));
      raw.push_back(vertex(M, {-v.x * S, -v.y * S}, {v.x * S, v.y * S}));
      raw.push_back(vertex(B, {-dOut.x * S, -dOut.y * S}, {0, 0}));
    }
  }

  Path out;
  out.closed = true;
  auto near = [](const PathVertex& a, const PathVertex& b) {
    return std::abs(a.x - b.x) <= 1e-7 && std::abs(a.y - b.y) <= 1e-7;
  };
  for (const PathVertex& v : raw) {
    // Roundings that use up an edge end on the same point. One vertex remains, with the incoming
    // handle of the first and the outgoing handle of the second.
    if (!out.vertices.empty() && near(out.vertices.back(), v)) {
      out.vertices.back().outX = v.outX;
      out.vertices.back().outY = v.outY;
      continue;
    }
    out.vertices.push_back(v);
  }
  // The same merge across the seam, where the front takes over the incoming handle of the back. A
  // star of size zero shrinks to a single vertex.
  while (out.vertices.size() > 1 && near(out.vertices.back(), out.vertices.front())) {
    out.vertices.front().inX = out.vertices.back().inX;
    out.vertices.front().inY = out.vertices.back().inY;
    out.vertices.pop_back();
  }
  return out;
}

} // namespace tarn::core
