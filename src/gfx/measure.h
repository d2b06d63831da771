#pragma once
// Lengths along a path's contours: positions and tangents at a distance and
// the piece between two distances.
#include "gfx/flatten.h"

#include <optional>

namespace tarn::gfx {

class ContourMeasure {
public:
  explicit ContourMeasure(Polyline line);

  float length() const { return cumulative_.empty() ? 0 : cumulative_.back(); }
  bool isClosed() const { return closed_; }
  // Position and unit tangent at `distance`, clamped to [0, length()].
  // False (outputs untouched) for a contour of zero length or a NaN distance.
  bool getPosTan(float distance, Point* position, Point* tangent) const;
  // Appends the piece from start to stop (clamped to the contour) to dst, as
  // lines; starts a new contour when startWithMoveTo, else continues the
  // last. False when start > stop after clamping or either is NaN.
  bool getSegment(float start, float stop, Path* dst, bool startWithMoveTo) const;

private:
  std::size_t segmentAt(float distance) const;
  Point pointAt(std::size_t segment, float distance) const;

  std::vector<Point> points_;     // closed contours repeat the first point at the end
  std::vector<float> cumulative_; // length from the start to points_[i + 1]
  bool closed_ = false;
};

// Walks the contours of a path; contours of zero length are skipped.
class ContourMeasureIter {
public:
  // resScale > 1 flattens finer, for paths drawn enlarged.
  ContourMeasureIter(const Path& path, bool forceClosed, float resScale = 1);
  std::optional<ContourMeasure> next();

private:
  Polylines lines_;
  std::size_t index_ = 0;
  bool forceClosed_;
};

} // namespace tarn::gfx
