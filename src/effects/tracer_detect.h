#pragma once
// Blob detection: connected areas of a coarse luminance grid whose values
// lie within the band, measured in pixels of the layer's box.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn::effects::tracer {

struct TRParams;

struct Blob {
  float area = 0;
  float cx = 0, cy = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float w = 0, h = 0;
  float value = 0;
  int id = 0;
};

struct GridSize {
  int lowW = 1, lowH = 1;
  float sx = 1, sy = 1;
};

// The detection grid of a w × h box at the settings' resolution.
GridSize gridSize(int w, int h, const TRParams& params);

struct Detection {
  std::vector<Blob> blobs;        // largest first, at most the count limit
  std::vector<std::uint8_t> mask; // 0 or 1 per grid cell
  GridSize grid;
};

// Grids of fewer cells are worked on the calling thread alone; larger ones
// are shared among the pool's threads, with the same results.
inline constexpr std::size_t kCellsSplitAcrossThreads = std::size_t(1) << 18;
// Grids of at least this many cells (and fewer than the above) have their
// rows sampled, and blurred across, on the pool's threads; the rest of the
// work stays on the calling thread.
inline constexpr std::size_t kCellsSampledAcrossThreads = std::size_t(1) << 14;

// From three colour planes of w × h floats, or (when red is null) from the
// low grid of lowW × lowH RGBA floats already sampled.
Detection detectBlobs(const float* red, const float* green, const float* blue, int w, int h,
                      const float* lowGrid, const TRParams& params);

// Drops blobs smaller than (boxWidth × minBlobSize)², keeping the order.
void dropSmallBlobs(std::vector<Blob>& blobs, int boxWidth, float minBlobSize);

} // namespace tarn::effects::tracer
