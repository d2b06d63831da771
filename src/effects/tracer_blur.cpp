#include "effects/tracer_blur.h"

#include "effects/tracer_pool.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace tarn::effects::tracer {

namespace {

// The window's sum at a line's first value (radius r ≥ 1).
float firstWindowSum(const float* source, int count, long long r) {
  if (r < count) {
    float sum = 0;
    for (long long k = -r; k <= r; ++k)
      sum += source[std::max<long long>(k, 0)];
    return sum;
  }
  // A window wider than the line holds r copies of the first sample, the
  // line and copies of the last: counted as products so a huge radius costs
  // no more than the line itself.
  double total = double(r) * source[0] + double(r - count + 1) * source[count - 1];
  for (int k = 0; k < count; ++k)
    total += source[k];
  return float(total);
}

using Four = float __attribute__((vector_size(16)));
using Lanes = int __attribute__((vector_size(16)));

Four loadFour(const float* at) {
  Four v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Rows of four vectors become their columns.
void transpose(Four& a, Four& b, Four& c, Four& d) {
  const Four t0 = __builtin_shuffle(a, b, Lanes{0, 4, 1, 5});
  const Four t1 = __builtin_shuffle(a, b, Lanes{2, 6, 3, 7});
  const Four t2 = __builtin_shuffle(c, d, Lanes{0, 4, 1, 5});
  const Four t3 = __builtin_shuffle(c, d, Lanes{2, 6, 3, 7});
  a = __builtin_shuffle(t0, t2, Lanes{0, 1, 4, 5});
  b = __builtin_shuffle(t0, t2, Lanes{2, 3, 6, 7});
  c = __builtin_shuffle(t1, t3, Lanes{0, 1, 4, 5});
  d = __builtin_shuffle(t1, t3, Lanes{2, 3, 6, 7});
}

// The window of four lines slid over cells j … end − 1 (whose window needs
// no index held within the line), four cells at a time, the four lines'
// sums side by side in one vector: every lane takes the steps its line takes
// alone, so the values keep their bits. Returns the first cell not done.
long long slideFour(const float* const* source, float* const* destination, float* sum, float f,
                    long long j, long long end, long long r) {
  Four sums = {sum[0], sum[1], sum[2], sum[3]};
  const Four scale = {f, f, f, f};
  for (; j + 4 <= end; j += 4) {
    Four in[4], out[4], gone[4];
    for (int k = 0; k < 4; ++k) {
      in[k] = loadFour(source[k] + j + r + 1);
      gone[k] = loadFour(source[k] + j - r);
    }
    transpose(in[0], in[1], in[2], in[3]);
    transpose(gone[0], gone[1], gone[2], gone[3]);
    for (int t = 0; t < 4; ++t) {
      out[t] = sums * scale;
      sums += in[t] - gone[t];
    }
    transpose(out[0], out[1], out[2], out[3]);
    for (int k = 0; k < 4; ++k)
      std::memcpy(destination[k] + j, &out[k], sizeof out[k]);
  }
  for (int k = 0; k < 4; ++k)
    sum[k] = sums[k];
  return j;
}

// Blurs N lines of `count` values (radius r ≥ 1) side by side: each line
// takes the very steps it takes alone, while the lines' running sums, each
// waiting on its own last addition, overlap.
template <int N>
void blurTogether(const float* const* source, float* const* destination, int count, long long r) {
  const auto clampIndex = [count](long long k) {
    return std::size_t(std::min<long long>(std::max<long long>(k, 0), count - 1));
  };
  float sum[N];
  for (int k = 0; k < N; ++k)
    sum[k] = firstWindowSum(source[k], count, r);
  const float f = 1.0f / float(2 * r + 1);
  // Only the ends need their indices held within the line: cells r …
  // count − r − 2 slide the window without it.
  const long long inner = std::max<long long>(0, std::min<long long>(r, count));
  const long long innerEnd = std::max<long long>(inner, count - r - 1);
  long long j = 0;
  for (; j < inner; ++j)
    for (int k = 0; k < N; ++k) {
      destination[k][j] = sum[k] * f;
      sum[k] += source[k][clampIndex(j + r + 1)] - source[k][clampIndex(j - r)];
    }
  if constexpr (N == 4) j = slideFour(source, destination, sum, f, j, innerEnd, r);
  for (; j < innerEnd; ++j)
    for (int k = 0; k < N; ++k) {
      destination[k][j] = sum[k] * f;
      sum[k] += source[k][j + r + 1] - source[k][j - r];
    }
  for (; j < count; ++j)
    for (int k = 0; k < N; ++k) {
      destination[k][j] = sum[k] * f;
      sum[k] += source[k][clampIndex(j + r + 1)] - source[k][clampIndex(j - r)];
    }
}

} // namespace

void boxBlurLine(const float* source, float* destination, int count, int radius) {
  if (count <= 0) return;
  if (radius <= 0) {
    std::copy(source, source + count, destination);
    return;
  }
  blurTogether<1>(&source, &destination, count, radius);
}

void boxBlurLines(const float* source, float* destination, int lines, int count, std::size_t stride,
                  int radius) {
  if (count <= 0) return;
  int line = 0;
  if (radius >= 1)
    for (; line + 4 <= lines; line += 4) {
      const float* from[4];
      float* to[4];
      for (int k = 0; k < 4; ++k) {
        from[k] = source + std::size_t(line + k) * stride;
        to[k] = destination + std::size_t(line + k) * stride;
      }
      blurTogether<4>(from, to, count, radius);
    }
  for (; line < lines; ++line)
    boxBlurLine(source + std::size_t(line) * stride, destination + std::size_t(line) * stride,
                count, radius);
}

// The columns' running sums are kept side by side, so that rows are read in
// order rather than one column at a time.
void blurColumns(const float* source, float* destination, int width, int height, int radius,
                 int first, int last) {
  if (radius <= 0 || height <= 0 || first >= last) return;
  const int count = height;
  const std::size_t n = std::size_t(last - first);
  const auto rowOf = [&](long long k) {
    return source +
           std::size_t(std::min<long long>(std::max<long long>(k, 0), count - 1)) *
               std::size_t(width) +
           std::size_t(first);
  };
  const long long r = radius;
  const auto sums = std::make_unique_for_overwrite<float[]>(n);
  if (r < count) {
    std::fill(sums.get(), sums.get() + n, 0.0f);
    for (long long k = -r; k <= r; ++k) {
      const float* row = rowOf(k);
      for (std::size_t x = 0; x < n; ++x)
        sums[x] += row[x];
    }
  } else {
    // The window holds the whole column with its ends repeated, as in
    // boxBlurLine: summed in double, then rounded once.
    const auto totals = std::make_unique_for_overwrite<double[]>(n);
    const float* top = rowOf(0);
    const float* bottom = rowOf(count - 1);
    for (std::size_t x = 0; x < n; ++x)
      totals[x] = double(r) * top[x] + double(r - count + 1) * bottom[x];
    for (int k = 0; k < count; ++k) {
      const float* row = rowOf(k);
      for (std::size_t x = 0; x < n; ++x)
        totals[x] += row[x];
    }
    for (std::size_t x = 0; x < n; ++x)
      sums[x] = float(totals[x]);
  }
  const float f = 1.0f / float(2 * r + 1);
  for (int j = 0; j < count; ++j) {
    float* out = destination + std::size_t(j) * std::size_t(width) + std::size_t(first);
    const float* entering = rowOf(j + r + 1);
    const float* leaving = rowOf(j - r);
    for (std::size_t x = 0; x < n; ++x) {
      out[x] = sums[x] * f;
      sums[x] += entering[x] - leaving[x];
    }
  }
}

void blurPlane(float* plane, int width, int height, int radius) {
  if (radius <= 0 || width <= 0 || height <= 0) return;
  const std::size_t w = std::size_t(width);
  // Every value is written by the horizontal pass before it is read.
  const auto temporary = std::make_unique_for_overwrite<float[]>(w * std::size_t(height));
  parallelRows(height, [&](int y) {
    boxBlurLine(plane + w * std::size_t(y), temporary.get() + w * std::size_t(y), width, radius);
  });
  runRanges(width, [&](int first, int last) {
    blurColumns(temporary.get(), plane, width, height, radius, first, last);
  });
}

} // namespace tarn::effects::tracer
