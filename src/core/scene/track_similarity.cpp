/*
 * Fits, composes and robustly selects matches for maps made of a uniform scale, a rotation and a
 * shift, x' = a·x − b·y + tx and y' = b·x + a·y + ty. ransacSimilarity returns only the indices of
 * agreeing pairs, in the form fitSimilarity takes for a least-squares fit over them.
 */
#include "core/scene/track_similarity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

namespace tarn::core {

// a and b are the scale times the cosine and sine of the angle: a = 0, b = 2 is a scale of 2 and a
// quarter turn.
double Similarity::scale() const {
  return std::hypot(a, b);
}
double Similarity::angle() const {
  return std::atan2(b, a);
}

namespace {

Similarity fitIndices(const std::vector<Vec2>& source, const std::vector<Vec2>& target,
                      std::span<const std::size_t> indices) {
  Similarity out;
  if (indices.size() < 2) return out;
  double csx = 0, csy = 0, ctx = 0, cty = 0;
  for (std::size_t i : indices) {
    if (i >= source.size() || i >= target.size()) return out;
    csx += source[i].x;
    csy += source[i].y;
    ctx += target[i].x;
    cty += target[i].y;
  }
  const double n = double(indices.size());
  csx /= n;
  csy /= n;
  ctx /= n;
  cty /= n;
  double d = 0, dot = 0, cross = 0;
  for (std::size_t i : indices) {
    const double ux = source[i].x - csx, uy = source[i].y - csy;
    const double vx = target[i].x - ctx, vy = target[i].y - cty;
    d += ux * ux + uy * uy;
    dot += ux * vx + uy * vy;
    cross += ux * vy - uy * vx;
  }
  // Source points that coincide leave scale and rotation undetermined, and would divide by almost
  // zero.
  if (!(d >= 1e-9)) return out;
  // Offsets (±1, 0) mapped to (0, ±2) give d = 2, dot = 0 and cross = 4, so a = 0 and b = 2.
  out.a = dot / d;
  out.b = cross / d;
  // Chosen so that the source centroid lands exactly on the target centroid.
  out.tx = ctx - (out.a * csx - out.b * csy);
  out.ty = cty - (out.b * csx + out.a * csy);
  out.valid = std::isfinite(out.a) && std::isfinite(out.b) && std::isfinite(out.tx) &&
              std::isfinite(out.ty);
  return out;
}

} // namespace

Similarity fitSimilarity(const std::vector<Vec2>& source, const std::vector<Vec2>& target,
                         const std::vector<std::size_t>& indices) {
  return fitIndices(source, target, indices);
}

std::vector<std::size_t> ransacSimilarity(const std::vector<Vec2>& source,
                                          const std::vector<Vec2>& target, double threshold) {
  std::vector<std::size_t> best;
  const std::size_t n = std::min(source.size(), target.size());
  if (n < 2) return best;
  // The fixed seed makes equal input give equal inliers.
  std::uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  std::vector<std::size_t> inliers;
  for (int iteration = 0; iteration < 200; ++iteration) {
    // The shift drops the low bits, which repeat in short cycles in this kind of generator.
    const std::size_t i = (next() >> 8) % n;
    const std::size_t j = (next() >> 8) % n;
    if (i == j) continue;
    const std::size_t pair[2] = {i, j};
    const Similarity s = fitIndices(source, target, pair);
    if (!s.valid) continue;
    inliers.clear();
    // Squared distances against the squared threshold, without a square root
    // per point; a threshold that is not positive accepts nothing.
    const double limit = threshold > 0 ? threshold * threshold : -1.0;
    for (std::size_t k = 0; k < n; ++k) {
      const Vec2 m = s.map(source[k]);
      const double dx = m.x - target[k].x, dy = m.y - target[k].y;
      if (dx * dx + dy * dy < limit) inliers.push_back(k);
    }
    // On a tie the earlier set stays.
    if (inliers.size() > best.size()) best = inliers;
  }
  return best;
}

Similarity composeSimilarity(const Similarity& second, const Similarity& first) {
  Similarity out;
  // Applies first, then second; the a and b parts multiply like complex numbers.
  out.a = second.a * first.a - second.b * first.b;
  out.b = second.a * first.b + second.b * first.a;
  out.tx = second.a * first.tx - second.b * first.ty + second.tx;
  out.ty = second.b * first.tx + second.a * first.ty + second.ty;
  out.valid = first.valid && second.valid;
  return out;
}

} // namespace tarn::core
