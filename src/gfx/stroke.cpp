#include "gfx/stroke.h"

#include "gfx/flatten.h"

#include <numbers>
#include <vector>

namespace tarn::gfx {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

Point perp(Point d) {
  return {-d.y, d.x};
}

Point unit(Point d) {
  const float l = d.length();
  return l > 0 ? d * (1 / l) : Point{};
}

class Stroker {
public:
  Stroker(const StrokeStyle& s, float resScale)
      : style_(s), tolerance_(kDefaultTolerance / resScale) {
    radius_ = s.width > 0 ? s.width / 2 : 0.5f / resScale;
    out_.setFillType(PathFillType::Winding);
  }

  void contour(const Polyline& line) {
    std::vector<Point> pts;
    for (Point p : line.points)
      if (pts.empty() || !(p == pts.back())) pts.push_back(p);
    if (line.closed && pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
    if (pts.size() == 1) {
      lonePoint(pts[0]);
      return;
    }
    const std::size_t n = pts.size();
    const bool closed = line.closed && n > 2;
    const std::size_t segments = closed ? n : n - 1;
    for (std::size_t i = 0; i < segments; ++i)
      segment(pts[i], pts[(i + 1) % n]);
    if (closed) {
      for (std::size_t i = 0; i < n; ++i)
        join(pts[(i + n - 1) % n], pts[i], pts[(i + 1) % n]);
      return;
    }
    for (std::size_t i = 1; i + 1 < n; ++i)
      join(pts[i - 1], pts[i], pts[i + 1]);
    cap(pts[0], unit(pts[0] - pts[1]));
    cap(pts[n - 1], unit(pts[n - 1] - pts[n - 2]));
  }

  Path take() { return std::move(out_); }

private:
  // Adds a closed polygon wound clockwise on screen (positive area with y down).
  void polygon(std::vector<Point>& pts) {
    double area = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const Point a = pts[i], b = pts[(i + 1) % pts.size()];
      area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    if (area == 0) return;
    if (area < 0) std::reverse(pts.begin(), pts.end());
    out_.addPoly(pts, true);
  }

  void segment(Point a, Point b) {
    const Point n = perp(unit(b - a)) * radius_;
    std::vector<Point> quad{a + n, b + n, b - n, a - n};
    polygon(quad);
  }

  // Points on the arc of radius_ around c from direction `from` turning by
  // `sweep` radians, ends included, spaced to the tolerance.
  void arc(Point c, Point from, float sweep, std::vector<Point>& pts) const {
    const float step = 2 * std::acos(std::max(0.0f, 1 - tolerance_ / radius_));
    const int count =
        std::clamp(static_cast<int>(std::ceil(std::abs(sweep) / std::max(step, 1e-4f))), 1, 1024);
    const float a0 = std::atan2(from.y, from.x);
    for (int k = 0; k <= count; ++k) {
      const float a = a0 + sweep * static_cast<float>(k) / static_cast<float>(count);
      pts.push_back(c + Point{std::cos(a), std::sin(a)} * radius_);
    }
  }

  void lonePoint(Point p) {
    std::vector<Point> pts;
    switch (style_.cap) {
    case StrokeCap::Butt:
      return;
    case StrokeCap::Round:
      arc(p, {1, 0}, 2 * kPi, pts);
      pts.pop_back();
      break;
    case StrokeCap::Square:
      pts = {p + Point{-radius_, -radius_}, p + Point{radius_, -radius_},
             p + Point{radius_, radius_}, p + Point{-radius_, radius_}};
      break;
    }
    polygon(pts);
  }

  // A cap at end point p whose outward direction is `out`.
  void cap(Point p, Point out) {
    const Point n = perp(out) * radius_;
    std::vector<Point> pts;
    switch (style_.cap) {
    case StrokeCap::Butt:
      return;
    case StrokeCap::Square: {
      const Point e = out * radius_;
      pts = {p + n, p + n + e, p - n + e, p - n};
      break;
    }
    case StrokeCap::Round:
      pts.push_back(p);
      arc(p, n, -kPi, pts); // from +n through `out` to -n
      break;
    }
    polygon(pts);
  }

  // The wedge that fills the outer side of the corner at b.
  void join(Point a, Point b, Point c) {
    const Point d0 = unit(b - a), d1 = unit(c - b);
    const float turn = cross(d0, d1);
    const float along = gfx::dot(d0, d1);
    if (std::abs(turn) < 1e-7f && along > 0) return; // straight on
    // The outer side is opposite to the turn.
    const float side = turn > 0 ? -1.0f : 1.0f;
    const Point n0 = perp(d0) * (radius_ * side), n1 = perp(d1) * (radius_ * side);
    std::vector<Point> pts{b, b + n0};
    if (style_.join == StrokeJoin::Round) {
      const float sweep = std::atan2(cross(n0, n1), gfx::dot(n0, n1));
      pts.pop_back();
      arc(b, n0, sweep, pts);
    } else if (style_.join == StrokeJoin::Miter) {
      // cos of half the turning angle; the miter reaches radius / cosHalf.
      const float cosHalf = std::sqrt(std::max(0.0f, (1 + along) / 2));
      if (cosHalf > 0 && 1 / cosHalf <= style_.miterLimit) {
        const Point mid = unit(n0 + n1);
        pts.push_back(b + mid * (radius_ / cosHalf));
      }
      pts.push_back(b + n1);
    } else {
      pts.push_back(b + n1);
    }
    polygon(pts);
  }

  StrokeStyle style_;
  float tolerance_;
  float radius_ = 0;
  Path out_;
};

} // namespace

Path strokeToPath(const Path& src, const StrokeStyle& style, float resScale) {
  if (!std::isfinite(style.width) || style.width < 0) return {};
  if (!(resScale > 0) || !std::isfinite(resScale)) resScale = 1;
  Stroker stroker(style, resScale);
  for (const Polyline& line : flattenPath(src, kDefaultTolerance / resScale))
    stroker.contour(line);
  return stroker.take();
}

} // namespace tarn::gfx
