#pragma once
// Similarity transforms (translation, rotation, uniform scale) fitted to point
// matches by least squares and by RANSAC.
#include <cstddef>
#include <vector>

#include "core/base/value.h"

namespace tarn::core {

// Maps (x, y) to (a·x − b·y + tx, b·x + a·y + ty).
struct Similarity {
  double a = 1;
  double b = 0;
  double tx = 0;
  double ty = 0;
  bool valid = false;

  Vec2 map(Vec2 p) const { return {a * p.x - b * p.y + tx, b * p.x + a * p.y + ty}; }
  double scale() const;
  double angle() const; // radians, x toward y
};

// Least-squares fit over the given indices (at least 2); invalid when the
// source points coincide.
Similarity fitSimilarity(const std::vector<Vec2>& source, const std::vector<Vec2>& target,
                         const std::vector<std::size_t>& indices);
// 200 deterministic two-point draws; the largest inlier set (distance below
// threshold) wins, first found on ties. Empty when no draw gives a fit.
std::vector<std::size_t> ransacSimilarity(const std::vector<Vec2>& source, const std::vector<Vec2>& target,
                                          double threshold);
// Applying `first`, then `second`.
Similarity composeSimilarity(const Similarity& second, const Similarity& first);

} // namespace tarn::core
