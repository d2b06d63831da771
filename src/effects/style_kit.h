#pragma once
// What the decoration effects (shape masks, layer styles, glows, film looks,
// glass) share in their kernels and passes beyond the effects kit: the
// writable row of a storage texture, the folded and separable blur windows.
// Private to the effects library.
#include "core/base/gaussian.h"
#include "effects/effect_kit.h"
#include "effects/kernel.h"
#include "effects/prelude.h"
#include "gpu/format.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::effects::kit {

inline k::float4* outRow(const k::KernelArgs& args, int binding, int y) {
  return args.row<k::float4>(binding, y);
}

// Nearest edge texel outside (clamped read).
inline k::float4 loadClamped(const k::Tex& t, int x, int y) {
  return k::loadEdge(t, x, y, k::EDGE_REPEAT);
}

// Display-encoded colour → linear light, no upper limit, negatives as 0.
inline float decodeChannel(double v) {
  return k::srgbDecode1(float(v > 0 ? v : 0.0));
}

// A blur's sigma from a setting, within the common bound (core/base/gaussian.h).
inline float boundedSigma(double sigma) {
  return float(std::min(sigma, core::kMaxBlurSigma));
}

// Powers of non-positive bases count as 0.
inline float powSafe(float base, float e) {
  return base > 0.0f ? std::pow(base, e) : 0.0f;
}

// The average of each 2 × 2 block of the larger texture (binding 0) into
// the smaller (binding 1); at odd edges of the texels that exist.
inline void downKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const k::Tex src = k::Tex::of(args, 0);
  k::float4* out = outRow(args, 1, y);
  for (int x = x0; x < x1; ++x) {
    k::float4 sum{};
    float n = 0;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const int sx = 2 * x + dx, sy = 2 * y + dy;
        if (sx < src.width && sy < src.height) {
          sum += src.at(sx, sy);
          n += 1;
        }
      }
    out[x] = n > 0 ? sum / n : k::float4{};
  }
}
// Separable convolutions with symmetric weights w[0 … 2r] (one vector of
// four channel weights per tap), the result times `norm`. Reads outside
// [lo, hi] take the nearest texel inside, or nothing when `dark` is set.

// Along a row: the span's window of texels is read once.
// Per-thread scratch above this size is let go once its row is done, so a
// huge blur leaves no thread holding megabytes after the frame.
inline constexpr std::size_t kKeptScratchBytes = std::size_t(1) << 20;
template <class T> void releaseIfLarge(std::vector<T>& scratch) {
  if (scratch.capacity() * sizeof(T) > kKeptScratchBytes) std::vector<T>().swap(scratch);
}

// Folds a symmetric window of weights w[0 … 2r] to at most `reach` taps each
// way: returns the weights to use and sets r to their radius. Where every
// tap `reach` or more away reads the same value for every texel (the nearest
// edge texel of a picture at most `reach` wide, or a constant outside it),
// those taps add up to the outermost kept tap with their summed weight (in
// `folded`): the result is the same while the work follows the picture's
// size instead of the blur's. A window within reach is returned as it is, so
// its sums stay exactly what they were and nothing is copied.
template <class W>
const W* foldWindow(const std::vector<W>& w, int& r, int reach, std::vector<W>& folded) {
  reach = std::max(reach, 1);
  if (r <= reach) return w.data();
  const int shift = r - reach;
  W tail = w[0];
  for (int i = 1; i <= shift; ++i)
    tail += w[std::size_t(i)];
  folded.assign(w.begin() + shift, w.begin() + (shift + 2 * reach + 1));
  folded.front() = tail;
  folded.back() = tail;
  r = reach;
  return folded.data();
}

inline void convolveRow(const k::Tex& src, int y, int x0, int x1, const k::V4* w, int r, int lo,
                        int hi, bool dark, k::V4 norm, k::float4* out) {
  thread_local std::vector<k::float4> window;
  window.resize(std::size_t(x1 - x0 + 2 * r));
  const k::float4* line = src.row(y);
  for (int i = 0; i < int(window.size()); ++i) {
    const int at = x0 - r + i;
    window[std::size_t(i)] = at >= lo && at <= hi ? line[at]
                             : dark               ? k::float4{}
                                                  : line[std::clamp(at, lo, hi)];
  }
  for (int x = x0; x < x1; ++x) {
    const float* t = reinterpret_cast<const float*>(window.data() + (x - x0));
    k::V4 sum = k::load4(t + 4 * r) * w[r];
    for (int j = 0; j < r; ++j)
      sum += (k::load4(t + 4 * j) + k::load4(t + 4 * (2 * r - j))) * w[j];
    out[x] = k::toFloat4(sum * norm);
  }
  releaseIfLarge(window);
}

// Down a column: whole rows are added in turn, so memory is read in order.
inline void convolveColumn(const k::Tex& src, int y, int x0, int x1, const k::V4* w, int r, int lo,
                           int hi, bool dark, k::V4 norm, k::float4* out) {
  thread_local std::vector<k::V4> sums;
  sums.assign(std::size_t(x1 - x0), k::V4{0, 0, 0, 0});
  for (int i = -r; i <= r; ++i) {
    int at = y + i;
    if (at < lo || at > hi) {
      if (dark) continue;
      at = std::clamp(at, lo, hi);
    }
    const k::V4 wi = w[i + r];
    const float* line = reinterpret_cast<const float*>(src.row(at));
    for (int x = x0; x < x1; ++x)
      sums[std::size_t(x - x0)] += k::load4(line + 4 * x) * wi;
  }
  for (int x = x0; x < x1; ++x)
    out[x] = k::toFloat4(sums[std::size_t(x - x0)] * norm);
  releaseIfLarge(sums);
}

// Catmull-Rom weights of the four samples around a fraction t.
inline void cubicWeights(float t, float w[4]) {
  const float t2 = t * t, t3 = t2 * t;
  w[0] = 0.5f * (-t3 + 2 * t2 - t);
  w[1] = 0.5f * (3 * t3 - 5 * t2 + 2);
  w[2] = 0.5f * (-3 * t3 + 4 * t2 + t);
  w[3] = 0.5f * (t3 - t2);
}

inline k::V4 splat(float v) {
  return k::V4{v, v, v, v};
}

inline constexpr const char* kDownText = "// down 1: average of each 2x2 block";

} // namespace tarn::effects::kit
