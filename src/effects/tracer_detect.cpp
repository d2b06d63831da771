#include "effects/tracer_detect.h"

#include "core/base/numeric.h"
#include "effects/tracer_blur.h"
#include "effects/tracer_params.h"
#include "effects/tracer_pool.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

namespace tarn::effects::tracer {

namespace {

float resolutionOf(const TRParams& p) {
  return std::isnan(p.resolution) ? 0.001f : std::clamp(p.resolution, 0.001f, 1.0f);
}

int findRoot(std::vector<int>& parent, int label) {
  while (parent[std::size_t(label)] != label) {
    const int grand = parent[std::size_t(parent[std::size_t(label)])];
    parent[std::size_t(label)] = grand;
    label = grand;
  }
  return label;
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
  // Two jobs on the pool rather than four: the luminance of each row with
  // its blur across, then the blur down each column with the band test, by
  // the very steps of blurPlane and in the same order for every value.
  parallelRows(lowH, [&](int i) {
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
  });
  out.mask.resize(cells);
  RowPool::instance().run(lowW, [&](int first, int last) {
    if (across) blurColumns(across.get(), lum.get(), lowW, lowH, radius, first, last);
    for (int i = 0; i < lowH; ++i)
      for (int j = first; j < last; ++j) {
        const std::size_t at = std::size_t(i) * std::size_t(lowW) + std::size_t(j);
        out.mask[at] = lum[at] >= lo && lum[at] <= hi ? 1 : 0;
      }
  });

  // Two-pass labelling with four-neighbour connection; only cells of the
  // mask get (and are read for) a label.
  const auto labels = std::make_unique_for_overwrite<int[]>(cells);
  std::vector<int> parent(1, 0);
  for (int i = 0; i < lowH; ++i)
    for (int j = 0; j < lowW; ++j) {
      const std::size_t at = std::size_t(i) * std::size_t(lowW) + std::size_t(j);
      if (!out.mask[at]) continue;
      const int left = j > 0 && out.mask[at - 1] ? labels[at - 1] : 0;
      const int up = i > 0 && out.mask[at - std::size_t(lowW)] ? labels[at - std::size_t(lowW)] : 0;
      if (left || up) {
        labels[at] = left ? left : up;
        if (left && up && left != up) {
          const int rootUp = findRoot(parent, up), rootLeft = findRoot(parent, left);
          parent[std::size_t(rootUp)] = rootLeft;
        }
      } else {
        const int label = int(parent.size());
        parent.push_back(label);
        labels[at] = label;
      }
    }
  std::vector<int> compact(parent.size(), 0);
  std::vector<Accumulator> acc(1);
  for (int i = 0; i < lowH; ++i)
    for (int j = 0; j < lowW; ++j) {
      const std::size_t at = std::size_t(i) * std::size_t(lowW) + std::size_t(j);
      if (!out.mask[at]) continue;
      const int root = findRoot(parent, labels[at]);
      int& id = compact[std::size_t(root)];
      if (!id) {
        id = int(acc.size());
        acc.emplace_back();
      }
      Accumulator& a = acc[std::size_t(id)];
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
