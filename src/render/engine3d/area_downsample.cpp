/*
 * Shrinks a float RGBA picture by precomputing one weight list per output column and per output
 * row, then applying them in turn. The first pass narrows the source rows into a buffer borrowed
 * from FloatPool, and the second blends those narrowed rows into the output. Both passes go
 * through runRowBands, which cuts the rows with rowBands and returns only when the work is done.
 * The second pass depends on that, because an output row may read rows written by different bands
 * of the first.
 */
#include "render/engine3d/area_downsample.h"

#include "core/base/thread_pool.h"
#include "q3d/parallel.h"
#include "render/engine3d/engine_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarn::render {

std::vector<std::vector<AreaWeight>> areaWeights(std::int32_t srcSize, std::int32_t dstSize) {
  std::vector<std::vector<AreaWeight>> lists(static_cast<std::size_t>(std::max(dstSize, 0)));
  if (srcSize <= 0 || dstSize <= 0) return lists;
  const double a = srcSize;
  // Source pixels per output pixel. Shrinking 5 to 2 gives 2.5, so output 0 spans 0 to 2.5 and
  // takes sources 0 and 1 with weight 0.4 and source 2 with 0.2.
  const double c = a / dstSize;
  for (std::int32_t i = 0; i < dstSize; ++i) {
    const double lo = i * c;
    const double hi = (i + 1) * c;
    const auto first = static_cast<std::int32_t>(lo);
    // Rounding can put the last hi slightly above srcSize, and its ceiling would then name a
    // source pixel past the end.
    const auto end = static_cast<std::int32_t>(std::min(std::ceil(hi), a));
    for (std::int32_t j = first; j < end; ++j) {
      const double overlap = std::min<double>(j + 1, hi) - std::max<double>(j, lo);
      // Drops slivers that exist only because lo or hi was rounded across a whole number.
      if (overlap > 1e-9)
        lists[static_cast<std::size_t>(i)].push_back({j, static_cast<float>(overlap / c)});
    }
  }
  return lists;
}

void areaDownsample(const float* src, std::int32_t srcW, std::int32_t srcH, float* dst,
                    std::int32_t dstW, std::int32_t dstH) {
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;
  const auto colW = areaWeights(srcW, dstW);
  const auto rowW = areaWeights(srcH, dstH);
  const std::size_t midRow = static_cast<std::size_t>(dstW) * 4;
  const std::size_t srcRow = static_cast<std::size_t>(srcW) * 4;
  // Holds dstW × srcH pixels with undefined contents; the first pass overwrites all of it, so it
  // needs no clearing.
  FloatPool::Entry mid = FloatPool::instance().take(midRow * static_cast<std::size_t>(srcH));
  float* between = mid.data.get();

  runRowBands(srcH, [&](std::int32_t begin, std::int32_t end) {
    for (std::int32_t y = begin; y < end; ++y) {
      const float* in = src + static_cast<std::size_t>(y) * srcRow;
      float* out = between + static_cast<std::size_t>(y) * midRow;
      for (std::int32_t x = 0; x < dstW; ++x) {
        float sum[4] = {0, 0, 0, 0};
        for (const AreaWeight& e : colW[static_cast<std::size_t>(x)]) {
          const float* p = in + static_cast<std::size_t>(e.source) * 4;
          for (int k = 0; k < 4; ++k)
            sum[k] += e.weight * p[k];
        }
        std::memcpy(out + static_cast<std::size_t>(x) * 4, sum, sizeof sum);
      }
    }
  });
  runRowBands(dstH, [&](std::int32_t begin, std::int32_t end) {
    for (std::int32_t y = begin; y < end; ++y) {
      float* out = dst + static_cast<std::size_t>(y) * midRow;
      // The loop below accumulates into out, so whatever the caller left in dst must go first.
      std::fill(out, out + midRow, 0.0f);
      for (const AreaWeight& e : rowW[static_cast<std::size_t>(y)]) {
        const float* in = between + static_cast<std::size_t>(e.source) * midRow;
        for (std::size_t k = 0; k < midRow; ++k)
          out[k] = in[k] * e.weight + out[k];
      }
    }
  });
  FloatPool::instance().give(std::move(mid));
}

std::vector<std::pair<std::int32_t, std::int32_t>> rowBands(std::int32_t rows,
                                                            std::int32_t threads) {
  rows = std::max(rows, 0);
  const std::int32_t t = std::clamp(threads, 1, 8);
  // With 100 rows and 8 threads, 100 / 32 allows 3 bands, and they become 0–33, 33–66 and 66–100.
  const std::int32_t bands = std::min(t, std::max(1, rows / 32));
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  out.reserve(static_cast<std::size_t>(bands));
  // A 64-bit k keeps k * rows from overflowing for very tall pictures.
  for (std::int64_t k = 0; k < bands; ++k)
    out.emplace_back(static_cast<std::int32_t>(k * rows / bands),
                     static_cast<std::int32_t>((k + 1) * rows / bands));
  return out;
}

void runRowBands(std::int32_t rows, const std::function<void(std::int32_t, std::int32_t)>& body) {
  const auto bands = rowBands(rows, core::parallelThreadCount());
  // A single band runs directly on the calling thread and skips the pool.
  if (bands.size() == 1) {
    body(bands[0].first, bands[0].second);
    return;
  }
  q3d::parallelFor(static_cast<std::int32_t>(bands.size()), [&](std::int32_t k) {
    const auto& band = bands[static_cast<std::size_t>(k)];
    body(band.first, band.second);
  });
}

} // namespace tarn::render
