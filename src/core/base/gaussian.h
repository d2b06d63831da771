#pragma once
// How far a Gaussian blur reaches: one rule for every blur in the program.
#include <cmath>

namespace tarn::core {

// The largest window radius any blur takes, in texels: three sigma of a blur
// twice as wide as the largest texture side (a wider blur only adds texels
// from outside the picture). Bounded, a window's weights fit in a few
// megabytes and a pass over a frame ends in seconds whatever a file or an
// expression asks for.
constexpr int kMaxBlurRadius = 3 * 2 * 16384;

// The largest sigma worth computing with: wider blurs look the same as this.
constexpr double kMaxBlurSigma = 2.0 * 16384;

// The window radius of a blur of the given sigma, `reach` sigmas each way
// rounded up, within 0 … limit (at most kMaxBlurRadius). NaN, zero and
// negative sigmas, and NaN or negative reaches, give 0; +infinity gives the
// limit. The float form computes in float so the radii kernels took before
// stay the same.
inline int blurRadius(double sigma, double reach = 3.0, int limit = kMaxBlurRadius) {
  limit = limit < kMaxBlurRadius ? (limit > 0 ? limit : 0) : kMaxBlurRadius;
  const double r = std::ceil(reach * sigma);
  if (!(r > 0)) return 0; // NaN too
  return r < limit ? static_cast<int>(r) : limit;
}
inline int blurRadius(float sigma, float reach = 3.0f, int limit = kMaxBlurRadius) {
  limit = limit < kMaxBlurRadius ? (limit > 0 ? limit : 0) : kMaxBlurRadius;
  const float r = std::ceil(reach * sigma);
  if (!(r > 0)) return 0;
  return r < static_cast<float>(limit) ? static_cast<int>(r) : limit;
}

// A sigma from a setting, bounded at kMaxBlurSigma; NaN and negatives give 0.
inline double boundedBlurSigma(double sigma) {
  if (!(sigma > 0)) return 0.0;
  return sigma < kMaxBlurSigma ? sigma : kMaxBlurSigma;
}

} // namespace tarn::core
