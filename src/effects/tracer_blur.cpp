#include "effects/tracer_blur.h"

#include "effects/tracer_pool.h"

#include <algorithm>
#include <cstddef>
#include <memory>

namespace tarn::effects::tracer {

void boxBlurLine(const float* source, float* destination, int count, int radius) {
  if (count <= 0) return;
  if (radius <= 0) {
    std::copy(source, source + count, destination);
    return;
  }
  const auto clampIndex = [count](long long k) {
    return std::size_t(std::min<long long>(std::max<long long>(k, 0), count - 1));
  };
  const long long r = radius;
  float sum = 0;
  if (r < count) {
    for (long long k = -r; k <= r; ++k)
      sum += source[clampIndex(k)];
  } else {
    // A window wider than the line holds r copies of the first sample, the
    // line and copies of the last: counted as products so a huge radius
    // costs no more than the line itself.
    double total = double(r) * source[0] + double(r - count + 1) * source[count - 1];
    for (int k = 0; k < count; ++k)
      total += source[k];
    sum = float(total);
  }
  const float f = 1.0f / float(2 * r + 1);
  // Only the ends need their indices held within the line: cells r …
  // count − r − 2 slide the window without it.
  const long long inner = std::max<long long>(0, std::min<long long>(r, count));
  const long long innerEnd = std::max<long long>(inner, count - r - 1);
  long long j = 0;
  for (; j < inner; ++j) {
    destination[j] = sum * f;
    sum += source[clampIndex(j + r + 1)] - source[clampIndex(j - r)];
  }
  for (; j < innerEnd; ++j) {
    destination[j] = sum * f;
    sum += source[j + r + 1] - source[j - r];
  }
  for (; j < count; ++j) {
    destination[j] = sum * f;
    sum += source[clampIndex(j + r + 1)] - source[clampIndex(j - r)];
  }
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
  RowPool::instance().run(width, [&](int first, int last) {
    blurColumns(temporary.get(), plane, width, height, radius, first, last);
  });
}

} // namespace tarn::effects::tracer
