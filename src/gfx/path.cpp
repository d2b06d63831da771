/*
 * Builds a path as two streams, a list of verbs and a flat list of points, where each verb owns a
 * fixed number of points in order. The shapes are composed from the same move, line, cubic and
 * close calls, so the bookkeeping for where a contour starts lives in those few methods. Code that
 * replays a path has to walk both streams in step.
 */
#include "gfx/path.h"

#include <limits>

namespace tarn::gfx {

namespace {
// Control-point distance for a quarter circle drawn as one cubic.
constexpr float kQuarterArc = 0.5522847498f;
} // namespace

int pointsOfVerb(PathVerb v) {
  switch (v) {
  case PathVerb::Move:
  case PathVerb::Line:
    return 1;
  case PathVerb::Quad:
    return 2;
  case PathVerb::Cubic:
    return 3;
  case PathVerb::Close:
    return 0;
  }
  return 0;
}

Path& Path::moveTo(Point p) {
  if (!verbs_.empty() && verbs_.back() == PathVerb::Move) {
    points_.back() = p; // a second move replaces a move that drew nothing
  } else {
    verbs_.push_back(PathVerb::Move);
    points_.push_back(p);
  }
  // Kept as an index, not a point, so that transform, which rewrites points_ in place, also
  // carries along the spot where the next contour restarts.
  lastMove_ = static_cast<int>(points_.size()) - 1;
  needsMove_ = false;
  return *this;
}

void Path::injectMoveIfNeeded() {
  // After a close, drawing goes on from the closed contour's start: move to (1, 1), line to (5,
  // 1), close, line to (5, 5) puts a second move to (1, 1) before the last line.
  if (!needsMove_) return;
  const Point start = lastMove_ >= 0 ? points_[static_cast<std::size_t>(lastMove_)] : Point{};
  moveTo(start);
}

Path& Path::lineTo(Point p) {
  injectMoveIfNeeded();
  verbs_.push_back(PathVerb::Line);
  points_.push_back(p);
  return *this;
}

Path& Path::quadTo(Point c, Point p) {
  injectMoveIfNeeded();
  verbs_.push_back(PathVerb::Quad);
  points_.push_back(c);
  points_.push_back(p);
  return *this;
}

Path& Path::cubicTo(Point c1, Point c2, Point p) {
  injectMoveIfNeeded();
  verbs_.push_back(PathVerb::Cubic);
  points_.push_back(c1);
  points_.push_back(c2);
  points_.push_back(p);
  return *this;
}

Path& Path::close() {
  // Nothing drawn means no Close verb, but the flag below is still set. After a lone move, the
  // injected moveTo then overwrites that move with the same point, so no duplicate appears.
  if (!verbs_.empty() && verbs_.back() != PathVerb::Close && verbs_.back() != PathVerb::Move)
    verbs_.push_back(PathVerb::Close);
  needsMove_ = true;
  return *this;
}

Path& Path::addRect(const Rect& r, PathDirection dir) {
  // Both directions start at the top left corner, and the fourth side is left to close().
  const Point pts[4] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
  moveTo(pts[0]);
  if (dir == PathDirection::CW) {
    lineTo(pts[1]).lineTo(pts[2]).lineTo(pts[3]);
  } else {
    lineTo(pts[3]).lineTo(pts[2]).lineTo(pts[1]);
  }
  return close();
}

Path& Path::addRRect(const Rect& r, float rx, float ry, PathDirection dir) {
  // Limits each radius to half its side, so opposite corners can meet but not overlap: a width of
  // 10 turns rx 8 into 5. The abs keeps this right for a rectangle with swapped edges.
  rx = std::min(std::max(rx, 0.0f), std::abs(r.width()) / 2);
  ry = std::min(std::max(ry, 0.0f), std::abs(r.height()) / 2);
  // Phrased so that a NaN radius also ends up as the plain rectangle.
  if (!(rx > 0 && ry > 0)) return addRect(r, dir);
  const float kx = rx * kQuarterArc, ky = ry * kQuarterArc;
  const float l = r.left, t = r.top, rt = r.right, b = r.bottom;
  if (dir == PathDirection::CW) {
    moveTo(l, t + ry);
    cubicTo({l, t + ry - ky}, {l + rx - kx, t}, {l + rx, t});
    lineTo(rt - rx, t);
    cubicTo({rt - rx + kx, t}, {rt, t + ry - ky}, {rt, t + ry});
    lineTo(rt, b - ry);
    cubicTo({rt, b - ry + ky}, {rt - rx + kx, b}, {rt - rx, b});
    lineTo(l + rx, b);
    cubicTo({l + rx - kx, b}, {l, b - ry + ky}, {l, b - ry});
  } else {
    moveTo(l, t + ry);
    lineTo(l, b - ry);
    cubicTo({l, b - ry + ky}, {l + rx - kx, b}, {l + rx, b});
    lineTo(rt - rx, b);
    cubicTo({rt - rx + kx, b}, {rt, b - ry + ky}, {rt, b - ry});
    lineTo(rt, t + ry);
    cubicTo({rt, t + ry - ky}, {rt - rx + kx, t}, {rt - rx, t});
    lineTo(l + rx, t);
    cubicTo({l + rx - kx, t}, {l, t + ry - ky}, {l, t + ry});
  }
  return close();
}

Path& Path::addOval(const Rect& r, PathDirection dir) {
  // Half the sides as radii leaves the straight runs between corners with no length; an oval of
  // zero width or height becomes addRect's flat contour.
  return addRRect(r, std::abs(r.width()) / 2, std::abs(r.height()) / 2, dir);
}

Path& Path::addCircle(Point c, float radius, PathDirection dir) {
  if (!(radius > 0)) return *this;
  return addOval({c.x - radius, c.y - radius, c.x + radius, c.y + radius}, dir);
}

Path& Path::addPoly(std::span<const Point> pts, bool closeIt) {
  if (pts.empty()) return *this;
  moveTo(pts[0]);
  for (std::size_t i = 1; i < pts.size(); ++i)
    lineTo(pts[i]);
  if (closeIt) close();
  return *this;
}

Path& Path::addPath(const Path& other, const Matrix3& m) {
  std::size_t pi = 0;
  // Replaying through the public calls keeps the contour start up to date in this path. The point
  // index moves on by the verb's own count: Move, Cubic, Line read points 0, 1 to 3, and 4.
  for (PathVerb v : other.verbs_) {
    auto at = [&](std::size_t k) { return m.mapPoint(other.points_[pi + k]); };
    switch (v) {
    case PathVerb::Move:
      moveTo(at(0));
      break;
    case PathVerb::Line:
      lineTo(at(0));
      break;
    case PathVerb::Quad:
      quadTo(at(0), at(1));
      break;
    case PathVerb::Cubic:
      cubicTo(at(0), at(1), at(2));
      break;
    case PathVerb::Close:
      close();
      break;
    }
    pi += static_cast<std::size_t>(pointsOfVerb(v));
  }
  return *this;
}

void Path::transform(const Matrix3& m) {
  for (Point& p : points_)
    p = m.mapPoint(p);
}

Path Path::makeTransform(const Matrix3& m) const {
  Path out = *this;
  out.transform(m);
  return out;
}

Rect Path::bounds() const {
  // Control points count too, so the box encloses a curve but may be larger: a quad (0, 0), (5,
  // 10), (10, 0) gives a bottom of 10 though the curve only reaches 5.
  if (points_.empty()) return {};
  Rect r{points_[0].x, points_[0].y, points_[0].x, points_[0].y};
  for (Point p : points_) {
    r.left = std::min(r.left, p.x);
    r.top = std::min(r.top, p.y);
    r.right = std::max(r.right, p.x);
    r.bottom = std::max(r.bottom, p.y);
  }
  return r;
}

bool Path::isFinite() const {
  for (Point p : points_)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

void Path::reset() {
  *this = Path();
}

} // namespace tarn::gfx
