#include "gfx/stroke.h"

#include "gfx/flatten.h"

#include <algorithm>
#include <cmath>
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

  // One outline round an open contour: along the left of its direction
  // (on screen, y down), round the end cap, back along the right, round the
  // start cap. A closed contour takes one outline per side. Both wind
  // clockwise, as every contour of the result does, so under the winding
  // rule they cover exactly the union of each segment's rectangle, each
  // join's wedge and each cap; converting two long outlines costs a
  // fraction of converting hundreds of overlapping pieces.
  void contour(const Polyline& line) {
    pts_.clear();
    for (Point p : line.points)
      if (pts_.empty() || !(p == pts_.back())) pts_.push_back(p);
    if (line.closed && pts_.size() > 1 && pts_.back() == pts_.front()) pts_.pop_back();
    if (pts_.size() == 1) {
      lonePoint(pts_[0]);
      return;
    }
    const std::size_t n = pts_.size();
    const bool closed = line.closed && n > 2;
    const std::size_t segments = closed ? n : n - 1;
    dirs_.resize(segments);
    lengths_.resize(segments);
    for (std::size_t i = 0; i < segments; ++i) {
      const Point d = pts_[(i + 1) % n] - pts_[i];
      dirs_[i] = unit(d);
      lengths_[i] = d.length();
    }
    if (closed) {
      for (std::size_t i = 0; i < n; ++i)
        corner((i + n - 1) % n, i, -1);
      emit();
      for (std::size_t i = n; i-- > 0;)
        corner((i + n - 1) % n, i, 1);
      emit();
      return;
    }
    const std::size_t last = n - 1;
    const Point startNormal = perp(dirs_[0]) * radius_;
    const Point endNormal = perp(dirs_[last - 1]) * radius_;
    side_.push_back(pts_[0] - startNormal);
    for (std::size_t i = 1; i < last; ++i)
      corner(i - 1, i, -1);
    side_.push_back(pts_[last] - endNormal);
    cap(pts_[last], unit(pts_[last] - pts_[last - 1]));
    side_.push_back(pts_[last] + endNormal);
    for (std::size_t i = last - 1; i > 0; --i)
      corner(i - 1, i, 1);
    side_.push_back(pts_[0] + startNormal);
    cap(pts_[0], unit(pts_[0] - pts_[1]));
    emit();
  }

  Path take() { return std::move(out_); }

private:
  // Adds the outline gathered in side_ and starts the next.
  void emit() {
    if (side_.size() > 2) out_.addPoly(side_, true);
    side_.clear();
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

  // A dot: the cap's shape round the point, clockwise.
  void lonePoint(Point p) {
    switch (style_.cap) {
    case StrokeCap::Butt:
      return;
    case StrokeCap::Round:
      arc(p, {1, 0}, 2 * kPi, side_);
      side_.pop_back();
      break;
    case StrokeCap::Square:
      side_ = {p + Point{-radius_, -radius_}, p + Point{radius_, -radius_},
               p + Point{radius_, radius_}, p + Point{-radius_, radius_}};
      break;
    }
    emit();
  }

  // The cap at end point p whose outward direction is `out`: the points
  // between the side the outline arrives on and the one it leaves on.
  void cap(Point p, Point out) {
    const Point n = perp(out) * radius_;
    switch (style_.cap) {
    case StrokeCap::Butt:
      return;
    case StrokeCap::Square: {
      const Point e = out * radius_;
      side_.push_back(p - n + e);
      side_.push_back(p + n + e);
      return;
    }
    case StrokeCap::Round:
      scratch_.clear();
      arc(p, n, -kPi, scratch_); // from +n through `out` to -n
      for (std::size_t k = scratch_.size() - 1; k-- > 1;)
        side_.push_back(scratch_[k]);
      return;
    }
  }

  // The points of one side (-1: left of the direction on screen, +1: right)
  // at the corner of point b, between segment `before` and the segment
  // after it. The left side is walked forwards, the right backwards.
  void corner(std::size_t before, std::size_t b, float sideOf) {
    const std::size_t after = (before + 1) % dirs_.size();
    const Point p = pts_[b];
    const Point d0 = dirs_[before], d1 = dirs_[after];
    const Point n0 = perp(d0) * (radius_ * sideOf), n1 = perp(d1) * (radius_ * sideOf);
    const bool forwards = sideOf < 0;
    const Point enter = p + (forwards ? n0 : n1), leave = p + (forwards ? n1 : n0);
    const float turn = cross(d0, d1);
    const float along = gfx::dot(d0, d1);
    if (std::abs(turn) < 1e-7f && along > 0) { // straight on
      side_.push_back(enter);
      if (!(leave == enter)) side_.push_back(leave);
      return;
    }
    // The outer side is opposite to the turn.
    const float outer = turn > 0 ? -1.0f : 1.0f;
    if (outer != sideOf) {
      innerCorner(p, n0 + n1, along, enter, leave, before, after);
      return;
    }
    scratch_.clear();
    if (style_.join == StrokeJoin::Round) {
      const float sweep = std::atan2(cross(n0, n1), gfx::dot(n0, n1));
      arc(p, n0, sweep, scratch_);
      // Its ends are the sides' own corners.
      scratch_.pop_back();
      scratch_.erase(scratch_.begin());
    } else if (style_.join == StrokeJoin::Miter) {
      // cos of half the turning angle; the miter reaches radius / cosHalf.
      const float cosHalf = std::sqrt(std::max(0.0f, (1 + along) / 2));
      if (cosHalf > 0 && 1 / cosHalf <= style_.miterLimit)
        scratch_.push_back(p + unit(n0 + n1) * (radius_ / cosHalf));
    }
    side_.push_back(enter);
    if (forwards)
      side_.insert(side_.end(), scratch_.begin(), scratch_.end());
    else
      side_.insert(side_.end(), scratch_.rbegin(), scratch_.rend());
    side_.push_back(leave);
  }

  // The inner side of a corner. Where the two sides cross within a quarter
  // of both segments' lengths, the side turns at the crossing: what that
  // leaves out lies inside both segments' rectangles, and no two corners
  // leave out parts of one rectangle that meet, so the covered area stays
  // the same. Otherwise the side goes in to the corner's point and out
  // again, which keeps every piece's cover.
  void innerCorner(Point p, Point normalSum, float along, Point enter, Point leave,
                   std::size_t before, std::size_t after) {
    if (along > -0.99f) {
      // How far back along each segment the sides cross.
      const float cut = radius_ * std::sqrt((1 - along) / (1 + along));
      if (4 * cut <= lengths_[before] && 4 * cut <= lengths_[after]) {
        side_.push_back(p + normalSum * (1 / (1 + along)));
        return;
      }
    }
    side_.push_back(enter);
    side_.push_back(p);
    side_.push_back(leave);
  }

  StrokeStyle style_;
  float tolerance_;
  float radius_ = 0;
  std::vector<Point> pts_, dirs_, side_, scratch_;
  std::vector<float> lengths_;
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
