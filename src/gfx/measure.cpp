/*
 * Turns a flattened contour into a running table of lengths and answers distance queries by binary
 * search in it. A distance is mapped first to a segment index, then to a point by linear
 * interpolation within that segment, and both public queries share these two steps. The iterator
 * flattens the whole path up front, then measures one contour at a time as next() is called.
 */
#include "gfx/measure.h"

namespace tarn::gfx {

ContourMeasure::ContourMeasure(Polyline line) : closed_(line.closed) {
  points_.reserve(line.points.size() + 1);
  // Repeated points are dropped because a segment of zero length has no direction for getPosTan to
  // normalise.
  for (Point p : line.points)
    if (points_.empty() || !(p == points_.back())) points_.push_back(p);
  if (closed_ && points_.size() > 1 && !(points_.back() == points_.front()))
    points_.push_back(points_.front());
  // Summed in double so that short segments late in a long contour are not lost to rounding; only
  // the stored totals are float.
  double total = 0;
  for (std::size_t i = 1; i < points_.size(); ++i) {
    total += static_cast<double>((points_[i] - points_[i - 1]).length());
    cumulative_.push_back(static_cast<float>(total));
  }
}

std::size_t ContourMeasure::segmentAt(float distance) const {
  // A distance exactly on a joint belongs to the segment that ends there: with totals {3, 7}, 3
  // gives segment 0 and 3.5 gives segment 1. Callers rule out an empty table first, as size() - 1
  // would wrap.
  const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), distance);
  if (it == cumulative_.end()) return cumulative_.size() - 1;
  return static_cast<std::size_t>(it - cumulative_.begin());
}

Point ContourMeasure::pointAt(std::size_t segment, float distance) const {
  const float start = segment == 0 ? 0 : cumulative_[segment - 1];
  const float span = cumulative_[segment] - start;
  const float t = span > 0 ? std::clamp((distance - start) / span, 0.0f, 1.0f) : 0;
  const Point a = points_[segment], b = points_[segment + 1];
  return a + (b - a) * t;
}

bool ContourMeasure::getPosTan(float distance, Point* position, Point* tangent) const {
  if (!(length() > 0) || std::isnan(distance)) return false;
  distance = std::clamp(distance, 0.0f, length());
  const std::size_t s = segmentAt(distance);
  if (position) *position = pointAt(s, distance);
  if (tangent) {
    const Point d = points_[s + 1] - points_[s];
    *tangent = d * (1 / d.length());
  }
  return true;
}

bool ContourMeasure::getSegment(float start, float stop, Path* dst, bool startWithMoveTo) const {
  if (std::isnan(start) || std::isnan(stop) || cumulative_.empty()) return false;
  start = std::max(start, 0.0f);
  stop = std::min(stop, length());
  if (start > stop) return false;
  const std::size_t s0 = segmentAt(start), s1 = segmentAt(stop);
  const Point first = pointAt(s0, start);
  if (startWithMoveTo)
    dst->moveTo(first);
  else
    dst->lineTo(first);
  // Corners strictly between the two ends: from segment 0 to segment 2 this adds points_[1] and
  // points_[2], and within one segment it adds none.
  for (std::size_t s = s0; s < s1; ++s)
    dst->lineTo(points_[s + 1]);
  dst->lineTo(pointAt(s1, stop));
  return true;
}

ContourMeasureIter::ContourMeasureIter(const Path& path, bool forceClosed, float resScale)
    : lines_(flattenPath(path, kDefaultTolerance / std::max(resScale, 1e-3f))),
      forceClosed_(forceClosed) {}

std::optional<ContourMeasure> ContourMeasureIter::next() {
  while (index_ < lines_.size()) {
    Polyline line = std::move(lines_[index_++]);
    line.closed = line.closed || forceClosed_;
    ContourMeasure m(std::move(line));
    if (m.length() > 0) return m;
  }
  return std::nullopt;
}

} // namespace tarn::gfx
