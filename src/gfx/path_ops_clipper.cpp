// The only file that sees the polygon clipper.
#include "gfx/flatten.h"
#include "gfx/path_ops.h"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <vector>

namespace tarn::gfx {

namespace {

// Fixed point for the clipper's integers: 1/1024 unit is far below a pixel.
constexpr double kScale = 1024.0;

ClipperLib::Paths toClipper(const Path& path, float tolerance) {
  ClipperLib::Paths out;
  for (const Polyline& line : flattenForFill(path, Matrix3(), tolerance)) {
    ClipperLib::Path poly;
    poly.reserve(line.points.size());
    for (Point p : line.points)
      poly.push_back({static_cast<ClipperLib::cInt>(std::llround(p.x * kScale)),
                      static_cast<ClipperLib::cInt>(std::llround(p.y * kScale))});
    out.push_back(std::move(poly));
  }
  return out;
}

// Shared edges times all edges: above this, joining alone takes seconds.
constexpr std::size_t kMaxJoinWork = 20'000'000;

struct Edge {
  Point a, b;
  float left, right, top, bottom;
};

std::vector<Edge> edgesOf(std::span<const Path> paths, float tolerance) {
  std::vector<Edge> edges;
  for (const Path& path : paths)
    for (const Polyline& line : flattenForFill(path, Matrix3(), tolerance)) {
      const std::size_t n = line.points.size();
      for (std::size_t i = 0; i < n; ++i) {
        const Point a = line.points[i], b = line.points[(i + 1) % n];
        if (a == b) continue;
        edges.push_back(
            {a, b, std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)});
      }
    }
  return edges;
}

double side(Point a, Point b, Point p) {
  return (double(b.x) - a.x) * (double(p.y) - a.y) - (double(b.y) - a.y) * (double(p.x) - a.x);
}

enum class Meeting { Apart, Cross, Overlap };

// Cross: each edge's ends lie strictly on opposite sides of the other.
// Overlap: both lie on one line and share a stretch of it.
Meeting meet(const Edge& e, const Edge& f) {
  const double s1 = side(e.a, e.b, f.a), s2 = side(e.a, e.b, f.b);
  if (s1 == 0 && s2 == 0)
    return std::max(e.left, f.left) <= std::min(e.right, f.right) &&
                   std::max(e.top, f.top) <= std::min(e.bottom, f.bottom)
               ? Meeting::Overlap
               : Meeting::Apart;
  if (!((s1 < 0 && s2 > 0) || (s1 > 0 && s2 < 0))) return Meeting::Apart;
  const double s3 = side(f.a, f.b, e.a), s4 = side(f.a, f.b, e.b);
  return (s3 < 0 && s4 > 0) || (s3 > 0 && s4 < 0) ? Meeting::Cross : Meeting::Apart;
}

} // namespace

bool crossingsWithin(std::span<const Path> paths, std::size_t maxCrossings, float tolerance) {
  std::vector<Edge> edges = edgesOf(paths, tolerance);
  const std::size_t maxPairs = std::max<std::size_t>(maxCrossings, 1) * 64 + 4'000'000;
  // The clipper works row by row between the vertices' heights, and sorts
  // the edges that span each row: long edges across many rows cost as much
  // as crossings do.
  std::vector<float> rows;
  rows.reserve(edges.size() * 2);
  for (const Edge& e : edges) {
    rows.push_back(e.top);
    rows.push_back(e.bottom);
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::size_t spans = 0;
  for (const Edge& e : edges) {
    spans += std::size_t(std::upper_bound(rows.begin(), rows.end(), e.bottom) -
                         std::lower_bound(rows.begin(), rows.end(), e.top));
    if (spans > maxPairs) return false;
  }
  std::sort(edges.begin(), edges.end(),
            [](const Edge& e, const Edge& f) { return e.left < f.left; });
  // A sweep from left to right over the edges whose x ranges overlap. Pairs
  // that overlap without crossing (long parallel runs) also cost time, so
  // they count towards a bound of their own.
  // Edges that lie on each other (pieces laid side by side share their
  // sides) are joined afterwards, each join searching the polygons formed so
  // far: their cost grows with the count of both.
  const std::size_t maxShared = kMaxJoinWork / std::max<std::size_t>(edges.size(), 1);
  std::size_t crossings = 0, shared = 0, pairs = 0;
  std::vector<const Edge*> active;
  for (const Edge& e : edges) {
    std::erase_if(active, [&](const Edge* f) { return f->right < e.left; });
    pairs += active.size() + 1;
    if (pairs > maxPairs) return false;
    for (const Edge* f : active) {
      if (f->bottom < e.top || e.bottom < f->top) continue;
      const Meeting m = meet(e, *f);
      if (m == Meeting::Cross && ++crossings > maxCrossings) return false;
      if (m == Meeting::Overlap && ++shared > maxShared) return false;
    }
    active.push_back(&e);
  }
  return true;
}

std::optional<Path> unionPathsWithin(std::span<const Path> paths, std::size_t maxCrossings,
                                     float tolerance) {
  if (!crossingsWithin(paths, maxCrossings, tolerance)) return std::nullopt;
  return unionPaths(paths, tolerance);
}

Path unionPaths(std::span<const Path> paths, float tolerance) {
  ClipperLib::Clipper all;
  for (const Path& path : paths) {
    ClipperLib::Paths polys = toClipper(path, tolerance);
    // Each path is first resolved under its own rule, then everything is
    // merged under one: the pieces are then simple and consistently wound.
    ClipperLib::Paths simple;
    ClipperLib::SimplifyPolygons(
        polys, simple, path.isEvenOdd() ? ClipperLib::pftEvenOdd : ClipperLib::pftNonZero);
    all.AddPaths(simple, ClipperLib::ptSubject, true);
  }
  ClipperLib::Paths solution;
  all.Execute(ClipperLib::ctUnion, solution, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  Path out;
  for (const ClipperLib::Path& poly : solution) {
    if (poly.size() < 3) continue;
    out.moveTo(static_cast<float>(poly[0].X / kScale), static_cast<float>(poly[0].Y / kScale));
    for (std::size_t i = 1; i < poly.size(); ++i)
      out.lineTo(static_cast<float>(poly[i].X / kScale), static_cast<float>(poly[i].Y / kScale));
    out.close();
  }
  return out;
}

Path unionPaths(const Path& a, const Path& b) {
  const Path both[2] = {a, b};
  return unionPaths(both);
}

} // namespace tarn::gfx
