#include "effects/tracer_detect.h"

#include "core/base/numeric.h"
#include "core/base/thread_pool.h"
#include "effects/tracer_blur.h"
#include "effects/tracer_params.h"
#include "effects/tracer_pool.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tarn::effects::tracer {

namespace {

float resolutionOf(const TRParams& p) {
  return std::isnan(p.resolution) ? 0.001f : std::clamp(p.resolution, 0.001f, 1.0f);
}

int findRoot(int* parent, int label) {
  while (parent[label] != label) {
    const int grand = parent[parent[label]];
    parent[label] = grand;
    label = grand;
  }
  return label;
}

// Strips of columns labelled apart, about four per thread taking part, at
// least 32 columns wide (the last may be narrower) so that neighbouring
// strips seldom share a cache line. On one thread one strip spans the grid,
// whose rows are then read in order.
struct Strips {
  int width = 0, step = 1, count = 0;
  int first(int strip) const {
    return int(std::min<std::int64_t>(width, std::int64_t(strip) * step));
  }
};

Strips stripsOf(int width) {
  const int threads = std::clamp(core::parallelThreadCount(), 1, RowPool::instance().workers() + 1);
  if (threads == 1) return {width, std::max(width, 1), 1};
  const int step = std::max(32, (width + 4 * threads - 1) / (4 * threads) + 15) / 16 * 16;
  return {width, step, (width + step - 1) / step};
}

// Two-pass labelling's first pass over columns first … last − 1, rows from
// the top, with four-neighbour connection; only cells of the mask get (and
// are read for) a label. Touches only labels, parents and compact
// identifiers of the strip.
void labelStrip(const std::uint8_t* mask, int* labels, int* parent, int* compact, int lowW,
                int lowH, int first, int last) {
  for (int i = 0; i < lowH; ++i)
    for (int j = first; j < last; ++j) {
      const std::size_t at = std::size_t(i) * std::size_t(lowW) + std::size_t(j);
      if (!mask[at]) continue;
      const int left = j > first && mask[at - 1] ? labels[at - 1] : 0;
      const int up = i > 0 && mask[at - std::size_t(lowW)] ? labels[at - std::size_t(lowW)] : 0;
      if (left || up) {
        labels[at] = left ? left : up;
        if (left && up && left != up) {
          const int rootUp = findRoot(parent, up), rootLeft = findRoot(parent, left);
          parent[rootUp] = rootLeft;
        }
      } else {
        const int label = int(at) + 1;
        parent[label] = label;
        compact[label] = 0;
        labels[at] = label;
      }
    }
}

// Joins the pieces that touch across the edges between strips.
void joinStrips(const std::uint8_t* mask, const int* labels, int* parent, int lowW, int lowH,
                const Strips& strips) {
  for (int strip = 1; strip < strips.count; ++strip) {
    const int j = strips.first(strip);
    for (int i = 0; i < lowH; ++i) {
      const std::size_t at = std::size_t(i) * std::size_t(lowW) + std::size_t(j);
      if (!mask[at] || !mask[at - 1]) continue;
      const int a = findRoot(parent, labels[at - 1]), b = findRoot(parent, labels[at]);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
}

struct Accumulator {
  int count = 0;
  double sumX = 0, sumY = 0, sumLum = 0;
  int minX = 1 << 30, minY = 1 << 30, maxX = -(1 << 30), maxY = -(1 << 30);
};

} // namespace

GridSize gridSize(int w, int h, const TRParams& params) {
  const float f = resolutionOf(params);
  GridSize g;
  g.lowW = int(std::floor(float(w) * f));
  g.lowH = int(std::floor(float(h) * f));
  if (g.lowW < 2) g.lowW = 1;
  if (g.lowH < 2) g.lowH = 1;
  g.sx = float(w) / float(g.lowW);
  g.sy = float(h) / float(g.lowH);
  return g;
}

Detection detectBlobs(const float* red, const float* green, const float* blue, int w, int h,
                      const float* lowGrid, const TRParams& params) {
  Detection out;
  const float f = resolutionOf(params);
  const GridSize g = gridSize(w, h, params);
  out.grid = g;
  const int lowW = g.lowW, lowH = g.lowH;
  const std::size_t cells = std::size_t(lowW) * std::size_t(lowH);
  const int radius = core::saturateToInt32(double(params.blur) * 0.5 * double(f) + 0.5);
  const float lo = std::min(params.threshMin, params.threshMax);
  const float hi = std::max(params.threshMin, params.threshMax);
  // Scratch of the grid's size, written whole before it is read, so it is
  // not cleared first: the luminance, and the blur's rows blurred across.
  const auto lum = std::make_unique_for_overwrite<float[]>(cells);
  const auto across =
      radius >= 1 ? std::make_unique_for_overwrite<float[]>(cells) : std::unique_ptr<float[]>();
  out.mask.resize(cells);
  // A cell's label names the cell that started its piece (its index + 1),
  // so strips label apart without sharing a counter; parents are kept for
  // those cells alone.
  const auto labels = std::make_unique_for_overwrite<int[]>(cells);
  const auto parent = std::make_unique_for_overwrite<int[]>(cells + 1);
  // The compact identifier of each root, set to 0 where its label starts.
  const auto compact = std::make_unique_for_overwrite<int[]>(cells + 1);
  const Strips strips = stripsOf(lowW);
  // One job on the pool in two stages: the luminance of each row with its
  // blur across; then, per strip of columns, the blur down with the band
  // test and the strip's labelling. The blur takes the very steps of
  // blurPlane, in the same order for every value.
  const int rowPieces = std::min(lowH, 32);
  const auto rows = [&](int piece) {
    int firstRow = 0, endRow = 0;
    chunkRange(lowH, rowPieces, piece, firstRow, endRow);
    for (int i = firstRow; i < endRow; ++i) {
      float* row = lum.get() + std::size_t(i) * std::size_t(lowW);
      for (int j = 0; j < lowW; ++j) {
        float r, gr, b;
        if (red) {
          const int px = std::min(int(float(j) * g.sx), w - 1);
          const int py = std::min(int(float(i) * g.sy), h - 1);
          const std::size_t at = std::size_t(py) * std::size_t(w) + std::size_t(px);
          r = red[at];
          gr = green[at];
          b = blue[at];
        } else {
          const float* texel = lowGrid + (std::size_t(i) * std::size_t(lowW) + std::size_t(j)) * 4;
          r = texel[0];
          gr = texel[1];
          b = texel[2];
        }
        row[j] = 0.2126f * r + 0.7152f * gr + 0.0722f * b;
      }
      if (across) boxBlurLine(row, across.get() + std::size_t(i) * std::size_t(lowW), lowW, radius);
    }
  };
  const auto columns = [&](int strip) {
    const int first = strips.first(strip), last = strips.first(strip + 1);
    if (across) blurColumns(across.get(), lum.get(), lowW, lowH, radius, first, last);
    for (int i = 0; i < lowH; ++i)
      for (int j = first; j < last; ++j) {
        const std::size_t at = std::size_t(i) * std::size_t(lowW) + std::size_t(j);
        out.mask[at] = lum[at] >= lo && lum[at] <= hi ? 1 : 0;
      }
    labelStrip(out.mask.data(), labels.get(), parent.get(), compact.get(), lowW, lowH, first, last);
  };
  runStages({{rowPieces, rows}, {strips.count, columns}});
  joinStrips(out.mask.data(), labels.get(), parent.get(), lowW, lowH, strips);

  // Compact identifiers in the order roots are first met, row by row: the
  // order a single labelling pass over the whole grid gives.
  std::vector<Accumulator> acc(1);
  // Neighbouring cells mostly share a label: its identifier is looked up
  // once per run of them.
  int lastLabel = 0;
  std::size_t lastId = 0;
  const std::uint8_t* mask = out.mask.data();
  for (int i = 0; i < lowH; ++i)
    for (int j = 0; j < lowW; ++j) {
      const std::size_t at = std::size_t(i) * std::size_t(lowW) + std::size_t(j);
      // Most of the grid lies outside the band: eight cells at a time where
      // none is in it.
      if (j + 8 <= lowW) {
        std::uint64_t eight;
        std::memcpy(&eight, mask + at, sizeof eight);
        if (!eight) {
          j += 7;
          continue;
        }
      }
      if (!mask[at]) continue;
      if (labels[at] != lastLabel) {
        lastLabel = labels[at];
        int& id = compact[std::size_t(findRoot(parent.get(), lastLabel))];
        if (!id) {
          id = int(acc.size());
          acc.emplace_back();
        }
        lastId = std::size_t(id);
      }
      Accumulator& a = acc[lastId];
      ++a.count;
      a.sumX += j;
      a.sumY += i;
      a.sumLum += lum[at];
      a.minX = std::min(a.minX, j);
      a.maxX = std::max(a.maxX, j);
      a.minY = std::min(a.minY, i);
      a.maxY = std::max(a.maxY, i);
    }
  const float inv = 1.0f / f;
  for (std::size_t id = 1; id < acc.size(); ++id) {
    const Accumulator& a = acc[id];
    if (a.count < 1) continue;
    Blob blob;
    blob.area = float(a.count) * inv * inv;
    blob.cx = float(a.sumX / a.count) * inv;
    blob.cy = float(a.sumY / a.count) * inv;
    blob.x0 = float(a.minX) * inv;
    blob.y0 = float(a.minY) * inv;
    blob.x1 = float(a.maxX + 1) * inv;
    blob.y1 = float(a.maxY + 1) * inv;
    blob.w = float(a.maxX - a.minX + 1) * inv;
    blob.h = float(a.maxY - a.minY + 1) * inv;
    blob.value = float(a.sumLum / a.count);
    out.blobs.push_back(blob);
  }
  // Stable, so equal areas keep their labelling order and results repeat.
  std::stable_sort(out.blobs.begin(), out.blobs.end(),
                   [](const Blob& a, const Blob& b) { return a.area > b.area; });
  const std::size_t keep = std::size_t(std::max(0, params.blobCount));
  if (keep < out.blobs.size()) out.blobs.resize(keep);
  return out;
}

void dropSmallBlobs(std::vector<Blob>& blobs, int boxWidth, float minBlobSize) {
  if (!(minBlobSize > 0)) return;
  const float side = float(boxWidth) * minBlobSize;
  const float least = side * side;
  std::erase_if(blobs, [least](const Blob& b) { return b.area < least; });
}

} // namespace tarn::effects::tracer
