// The only file of the 3D code that sees the polygon clipper.
#include "q3d/clip.h"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tarn::q3d {

namespace {

constexpr double kScale = 1e6;
// Clamping to 1e12 before scaling bounds the integers at 1e18, inside the signed 64-bit range.
constexpr double kLimit = 1e12;

// A NaN passes through the clamp, so callers must drop non-finite values first.
ClipperLib::cInt toInt(double v) {
  return static_cast<ClipperLib::cInt>(std::llround(std::clamp(v, -kLimit, kLimit) * kScale));
}

ClipperLib::Paths toClipper(const PathsD& paths) {
  ClipperLib::Paths out;
  out.reserve(paths.size());
  for (const PathD& ring : paths) {
    ClipperLib::Path p;
    p.reserve(ring.size());
    // A non-finite point is left out and its neighbours are joined directly. The ring may shrink
    // below three points or to none, which is why callers check the size before adding it.
    for (const PointD& pt : ring)
      if (std::isfinite(pt.x) && std::isfinite(pt.y)) p.push_back({toInt(pt.x), toInt(pt.y)});
    out.push_back(std::move(p));
  }
  return out;
}

PathD fromClipper(const ClipperLib::Path& path) {
  PathD out;
  out.reserve(path.size());
  for (const ClipperLib::IntPoint& p : path)
    out.push_back({static_cast<double>(p.X) / kScale, static_cast<double>(p.Y) / kScale});
  return out;
}

// Copies the children of one node, then descends into each. All siblings are placed before any
// recursion.
void convert(const ClipperLib::PolyNode& from, PolyTreeD& to) {
  to.children.reserve(from.Childs.size());
  for (const ClipperLib::PolyNode* child : from.Childs) {
    if (child->IsOpen()) continue;
    PolyTreeD& node = to.children.emplace_back();
    node.polygon = fromClipper(child->Contour);
    node.isHole = child->IsHole();
  }
  // One call per nesting level of the result: as deep as rings nest inside
  // each other, with a small frame per level.
  std::size_t k = 0;
  for (const ClipperLib::PolyNode* child : from.Childs) {
    // Must skip exactly what the first loop skipped, or k would pair a clipper node with the wrong
    // child.
    if (child->IsOpen()) continue;
    convert(*child, to.children[k++]);
  }
}

PathsD fromClipper(const ClipperLib::Paths& paths) {
  PathsD out;
  out.reserve(paths.size());
  for (const ClipperLib::Path& p : paths)
    out.push_back(fromClipper(p));
  return out;
}

// Squared distance from pt to the infinite line through a and b. For (1, 1) and the line (0, 0) to
// (2, 0) the cross product is -2 and the result 4 / 4 = 1. When a and b coincide the result is 0,
// so simplifyRing treats the tip of a spike as droppable.
double perpendicularDistanceSquared(const PointD& pt, const PointD& a, const PointD& b) {
  const double x = pt.x - a.x, y = pt.y - a.y;
  const double dx = b.x - a.x, dy = b.y - a.y;
  if (dx == 0 && dy == 0) return 0;
  const double cross = x * dy - dx * y;
  return cross * cross / (dx * dx + dy * dy);
}

// Walks the ring cyclically. If i is the only point kept, the walk comes back to i itself.
std::size_t nextKept(std::size_t i, const std::vector<bool>& dropped) {
  const std::size_t n = dropped.size();
  for (std::size_t k = 0; k < n; ++k) {
    i = (i + 1) % n;
    if (!dropped[i]) return i;
  }
  return i;
}

std::size_t priorKept(std::size_t i, const std::vector<bool>& dropped) {
  const std::size_t n = dropped.size();
  for (std::size_t k = 0; k < n; ++k) {
    i = (i + n - 1) % n;
    if (!dropped[i]) return i;
  }
  return i;
}

// Drops points that lie within epsilon of the line through their kept neighbours. `dist` holds the
// squared distance for each point and is refreshed around every drop, so the tolerance is measured
// against the current neighbours, not against the original outline.
PathD simplifyRing(const PathD& path, double epsilon) {
  const std::size_t n = path.size();
  if (n < 4) return path;
  const double epsSqr = epsilon * epsilon;
  std::vector<bool> dropped(n, false);
  std::vector<double> dist(n);
  for (std::size_t i = 0; i < n; ++i)
    dist[i] = perpendicularDistanceSquared(path[i], path[(i + n - 1) % n], path[(i + 1) % n]);
  std::size_t curr = 0;
  // Every pass either drops a point or ends; the bound only guards NaN.
  for (std::size_t guard = 0; guard < 2 * n + 4; ++guard) {
    // Written as a negation so that a NaN distance counts as too far and its point is kept.
    if (!(dist[curr] <= epsSqr)) {
      const std::size_t start = curr;
      do {
        curr = nextKept(curr, dropped);
      } while (curr != start && !(dist[curr] <= epsSqr));
      // A full round without a droppable point means the ring is done.
      if (curr == start) break;
    }
    std::size_t prior = priorKept(curr, dropped);
    std::size_t next = nextKept(curr, dropped);
    // Just two points are left. The ring is returned that small, and simplifyPaths discards it.
    if (next == prior) break;
    std::size_t prior2;
    // Of two adjacent candidates the flatter one goes first, so the window moves on by one point
    // when the next lies closer to its line.
    if (dist[next] < dist[curr]) {
      prior2 = prior;
      prior = curr;
      curr = next;
      next = nextKept(next, dropped);
    } else {
      prior2 = priorKept(prior, dropped);
    }
    dropped[curr] = true;
    curr = next;
    next = nextKept(next, dropped);
    // Only the two neighbours of the dropped point have a new line to measure against. In the ring
    // (0, 0), (1, 0), (2, 0), (2, 2), (0, 2) point (1, 0) goes with distance 0, and (2, 0) is then
    // measured against (0, 0) and (2, 2), giving 2.
    dist[curr] = perpendicularDistanceSquared(path[curr], path[prior], path[next]);
    dist[prior] = perpendicularDistanceSquared(path[prior], path[prior2], path[curr]);
  }
  PathD out;
  for (std::size_t i = 0; i < n; ++i)
    if (!dropped[i]) out.push_back(path[i]);
  return out;
}

} // namespace

// Merges the rings by the non-zero rule and keeps the nesting of outlines and holes. A failed run
// and an empty result both come back as a root without children.
PolyTreeD unionTree(const PathsD& rings, bool preserveCollinear) {
  PolyTreeD root;
  try {
    ClipperLib::Clipper clipper;
    clipper.PreserveCollinear(preserveCollinear);
    for (const ClipperLib::Path& p : toClipper(rings))
      if (p.size() >= 3) clipper.AddPath(p, ClipperLib::ptSubject, true);
    ClipperLib::PolyTree tree;
    if (!clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero))
      return root;
    convert(tree, root);
  } catch (const std::exception&) {
    // Returns a new tree because `root` may be partly filled when convert throws.
    return PolyTreeD{};
  }
  return root;
}

// Flat counterpart of unionTree: holes come back as rings of their own, without nesting. An empty
// list can mean either no area or a failure.
PathsD unionPaths(const PathsD& rings, FillRule rule) {
  try {
    ClipperLib::Clipper clipper;
    for (const ClipperLib::Path& p : toClipper(rings))
      if (p.size() >= 3) clipper.AddPath(p, ClipperLib::ptSubject, true);
    ClipperLib::Paths solution;
    const ClipperLib::PolyFillType fill =
        rule == FillRule::EvenOdd ? ClipperLib::pftEvenOdd : ClipperLib::pftNonZero;
    if (!clipper.Execute(ClipperLib::ctUnion, solution, fill, fill)) return {};
    return fromClipper(solution);
  } catch (const std::exception&) {
    return {};
  }
}

PolyTreeD differenceTree(const PathsD& subjects, const PathsD& clips) {
  PolyTreeD root;
  try {
    ClipperLib::Clipper clipper;
    // Keeps points in the middle of straight edges, which the clipper would otherwise merge away.
    clipper.PreserveCollinear(true);
    for (const ClipperLib::Path& p : toClipper(subjects))
      if (p.size() >= 3) clipper.AddPath(p, ClipperLib::ptSubject, true);
    for (const ClipperLib::Path& p : toClipper(clips))
      if (p.size() >= 3) clipper.AddPath(p, ClipperLib::ptClip, true);
    ClipperLib::PolyTree tree;
    if (!clipper.Execute(ClipperLib::ctDifference, tree, ClipperLib::pftNonZero,
                         ClipperLib::pftNonZero))
      return root;
    convert(tree, root);
  } catch (const std::exception&) {
    return PolyTreeD{};
  }
  return root;
}

// Grows outlines for a positive delta and shrinks them for a negative one, with round joins. Rings
// may merge, split or vanish, so the output does not line up with the input.
PathsD inflatePaths(const PathsD& rings, double delta) {
  if (!std::isfinite(delta)) return {};
  try {
    // Arcs may deviate by 0.2% of the offset, in grid units, with a floor of a quarter unit. A
    // delta of 5 allows 10000 units, which is 0.01 in plane units.
    const double arcTolerance = std::max(std::abs(delta) * 0.002 * kScale, 0.25);
    ClipperLib::ClipperOffset offset(2.0, arcTolerance);
    for (const ClipperLib::Path& p : toClipper(rings))
      if (p.size() >= 3) offset.AddPath(p, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths solution;
    offset.Execute(solution, delta * kScale);
    return fromClipper(solution);
  } catch (const std::exception&) {
    return {};
  }
}

PathsD simplifyPaths(const PathsD& rings, double epsilon) {
  PathsD out;
  out.reserve(rings.size());
  for (const PathD& ring : rings) {
    PathD simple = simplifyRing(ring, epsilon);
    // Rings that collapse are left out, so later rings can move to a lower index.
    if (simple.size() >= 3) out.push_back(std::move(simple));
  }
  return out;
}

namespace {

// The grid integer of a coordinate, as toInt rounds it (halves away from
// zero), without a call into the maths library: the hot path of the point
// tests. Only for finite values.
std::int64_t gridInt(double v) {
  const double s = std::clamp(v, -kLimit, kLimit) * kScale;
  auto i = static_cast<std::int64_t>(s); // toward zero, exact for |s| < 2^63
  // The cast cut towards zero, so the remainder tells whether to step outwards: -2.5 is cut to -2,
  // leaves -0.5 and becomes -3.
  const double rest = s - static_cast<double>(i);
  if (rest >= 0.5)
    ++i;
  else if (rest <= -0.5)
    --i;
  return i;
}

} // namespace

// Sorts the edges into horizontal slabs so that a test looks at one slab only. Edges are counted
// per slab, the counts are summed into start offsets, and the edges are then written into one flat
// array.
PreparedRing::PreparedRing(const PathD& ring) {
  std::vector<std::int64_t> x, y;
  x.reserve(ring.size());
  y.reserve(ring.size());
  for (const PointD& pt : ring)
    if (std::isfinite(pt.x) && std::isfinite(pt.y)) {
      x.push_back(toInt(pt.x));
      y.push_back(toInt(pt.y));
    }
  const std::size_t n = x.size();
  points_ = n;
  // The slab tables stay empty here, so test must check points_ before it touches them.
  if (n < 3) return;
  const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
  minY_ = *lo;
  maxY_ = *hi;
  // About one slab per edge: a ring crosses a horizontal line a few times,
  // so a slab holds a few edges besides those ending in it.
  const std::size_t slabs = std::clamp<std::size_t>(n, 1, 1 << 16);
  // The added 1 avoids dividing by zero for a flat ring and leaves the top row inside the last
  // slab: a height of 9 with 5 slabs gives 0.5 per unit, and 4.5 falls into slab 4.
  slabsPerUnit_ = static_cast<double>(slabs) / (static_cast<double>(maxY_ - minY_) + 1.0);
  slabStart_.assign(slabs + 1, 0);
  auto span = [&](std::size_t e) {
    const std::int64_t a = y[e], b = y[e + 1 == n ? 0 : e + 1];
    return std::pair{slabOf(std::min(a, b)), slabOf(std::max(a, b))};
  };
  for (std::size_t e = 0; e < n; ++e) {
    const auto [s0, s1] = span(e);
    // Counts go one place further on, so the running sum turns counts of 2, 1 and 3 into starts of
    // 0, 2, 3 and 6.
    for (std::size_t s = s0; s <= s1; ++s)
      ++slabStart_[s + 1];
  }
  for (std::size_t s = 0; s < slabs; ++s)
    slabStart_[s + 1] += slabStart_[s];
  slabEdges_.resize(slabStart_[slabs]);
  // Write cursors, one per slab, copied so that slabStart_ itself stays intact for test.
  std::vector<std::uint32_t> fill(slabStart_.begin(), slabStart_.end() - 1);
  for (std::size_t e = 0; e < n; ++e) {
    const std::size_t next = e + 1 == n ? 0 : e + 1;
    const Edge edge{x[e], y[e], x[next], y[next]};
    const auto [s0, s1] = span(e);
    for (std::size_t s = s0; s <= s1; ++s)
      slabEdges_[fill[s]++] = edge;
  }
}

// Monotonic in y, so an edge spanning y lies in the slab of y.
std::size_t PreparedRing::slabOf(std::int64_t y) const {
  // Needs y at or above minY_, since a negative value cannot be cast to an unsigned index. Only
  // the upper end is clamped.
  const double at = static_cast<double>(y - minY_) * slabsPerUnit_;
  const std::size_t last = slabStart_.size() - 2;
  return at >= static_cast<double>(last) ? last : static_cast<std::size_t>(at);
}

// The crossing rule on the grid's integers, with points on an edge answered
// apart; products are taken in doubles, as the clipper does. Only edges
// whose height range holds the point's can touch it or cross its line, and
// the answer does not depend on the order they are looked at in.
PointInRing PreparedRing::test(const PointD& p) const {
  if (points_ < 3 || !std::isfinite(p.x) || !std::isfinite(p.y)) return PointInRing::Outside;
  const std::int64_t px = gridInt(p.x), py = gridInt(p.y);
  // Must come before slabOf, which relies on this range.
  if (py < minY_ || py > maxY_) return PointInRing::Outside;
  const std::size_t slab = slabOf(py);
  bool inside = false;
  for (std::uint32_t k = slabStart_[slab]; k < slabStart_[slab + 1]; ++k) {
    const auto [ix, iy, nx, ny] = slabEdges_[k];
    // The point is the edge's end, or lies on a level edge between its ends. A point on the edge's
    // start is found as the end of the edge before it.
    if (ny == py && (nx == px || (iy == py && ((nx > px) == (ix < px))))) return PointInRing::On;
    // An end at exactly py counts as not below, so a line through a vertex is not counted twice
    // where the ring passes through it.
    if ((iy < py) != (ny < py)) {
      const auto cross = [&] {
        return static_cast<double>(ix - px) * static_cast<double>(ny - py) -
               static_cast<double>(nx - px) * static_cast<double>(iy - py);
      };
      if (ix >= px) {
        if (nx > px) {
          // Both ends lie to the right, so the crossing does too and needs no product.
          inside = !inside;
        } else {
          const double d = cross();
          if (d == 0) return PointInRing::On;
          if ((d > 0) == (ny > iy)) inside = !inside;
        }
      } else if (nx > px) {
        // The ends lie on different sides of px, so the sign of the product, read against the
        // edge's direction, tells whether the crossing is to the right. For the edge (0, 0) to (4,
        // 4) and the point (1, 2), d is 4 and the edge rises, so it counts: it crosses at x = 2.
        const double d = cross();
        if (d == 0) return PointInRing::On;
        if ((d > 0) == (ny > iy)) inside = !inside;
      }
    }
  }
  return inside ? PointInRing::Inside : PointInRing::Outside;
}

// Builds the slabs for a single test. For many points against one ring, keep a PreparedRing
// instead.
PointInRing pointInPolygon(const PointD& p, const PathD& ring) {
  return PreparedRing(ring).test(p);
}

} // namespace tarn::q3d
