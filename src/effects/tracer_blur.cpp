#include "effects/tracer_blur.h"

#include "effects/tracer_pool.h"

#include <algorithm>
#include <cstddef>
#include <vector>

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
  for (int j = 0; j < count; ++j) {
    destination[j] = sum * f;
    sum += source[clampIndex(j + r + 1)] - source[clampIndex(j - r)];
  }
}

void blurPlane(float* plane, int width, int height, int radius) {
  if (radius <= 0 || width <= 0 || height <= 0) return;
  const std::size_t w = std::size_t(width);
  std::vector<float> temporary(w * std::size_t(height));
  parallelRows(height, [&](int y) {
    boxBlurLine(plane + w * std::size_t(y), temporary.data() + w * std::size_t(y), width, radius);
  });
  RowPool::instance().run(width, [&](int first, int last) {
    const std::size_t rows = std::size_t(height);
    std::vector<float> column(rows), blurred(rows);
    for (int x = first; x < last; ++x) {
      for (int y = 0; y < height; ++y)
        column[std::size_t(y)] = temporary[w * std::size_t(y) + std::size_t(x)];
      boxBlurLine(column.data(), blurred.data(), height, radius);
      for (int y = 0; y < height; ++y)
        plane[w * std::size_t(y) + std::size_t(x)] = blurred[std::size_t(y)];
    }
  });
}

} // namespace tarn::effects::tracer
