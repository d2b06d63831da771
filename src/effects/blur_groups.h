#pragma once
// The Gaussian pass over a few neighbouring rows at once: one texel of each
// row side by side in a register, so every tap of every output is one whole
// load and one multiply-add, whatever the step, with no shuffling of texels
// inside the row. Each lane sums its row's taps in ascending order, a product
// first and multiply-adds after, exactly as the row-at-a-time sums of
// blur_convolve.h on the same processor. Private to the blur effects.
#include <cstddef>
#include <vector>

namespace tarn::effects::blur {

// A picture of four-float texels, `pitch` floats from one row to the next.
struct GroupPicture {
  const float* texels = nullptr;
  std::size_t pitch = 0;
  int width = 0, height = 0;
};

// One Gaussian pass, as the pass kernel's parameters describe it.
struct GroupPass {
  GroupPicture source;
  float* out = nullptr;
  std::size_t outPitch = 0;
  int outWidth = 0, outHeight = 0;
  bool readTurned = false, writeTurned = false, repeatEdges = false;
  int radius = 1, step = 1, origin = 0;
  const float* weights = nullptr; // 2 × radius + 1
  int lanes = -1;                 // the form wanted, as groupLanes takes it
};

// Rows summed side by side on this processor (4 or 2), or 0 when it has no
// form that gives the row-at-a-time sums' bits. With `wanted` 0, 2 or 4,
// that form where this processor has it (tests and benchmarks compare the
// forms on one machine); any other value gives the processor's own.
int groupLanes(int wanted = -1);

// Whether the pass kernel sums its rows in groups on the form `lanes`
// (as groupLanes gives it): on the eight-wide form; the sixteen-wide
// row-at-a-time form measured faster.
bool passesInGroups(int lanes);

// Pass rows row0 … row0 + rows − 1, outputs first … first + count − 1 of
// each; outputs that fall outside the destination are not stored. Needs
// radius ≥ 1.
void convolveGroup(const GroupPass& pass, int row0, int rows, int first, int count);

} // namespace tarn::effects::blur

namespace tarn::effects::blur {

// Both axes at step 1 through one tile of the result, without the turned
// picture between the passes: each row's sums across (as the first pass
// makes them) are kept in a ring of rows, and the sums down (as the second
// pass makes them from that picture) read the ring, so the result has both
// passes' bits. Only where groupLanes(lanes) > 0.
struct TilePass {
  GroupPicture source;
  float* out = nullptr;
  std::size_t outPitch = 0;
  bool repeatEdges = false;
  int radius = 1;
  const float* weights = nullptr; // 2 × radius + 1
  // Results stored as a full-strength put-down leaves them: each value kept
  // where above zero, else +0, and the whole texel +0 where alpha is not
  // above zero.
  bool clampForPutDown = false;
  // Result rows on whole registers go past the caches: set for results too
  // large to still be cached when they are read.
  bool streamResult = false;
  int lanes = -1; // the form wanted, as groupLanes takes it
};

// Result texels x0 … x1 − 1 of rows y0 … y1 − 1 (inside the source). With
// clampForPutDown and `rowLeast`, the least alpha stored in row y goes to
// rowLeast[(y − y0) × stride].
void blurTile(const TilePass& pass, int x0, int y0, int x1, int y1, float* rowLeast = nullptr,
              std::size_t stride = 0);

// The least alpha stored in each stretch of a result row, stretches of
// tileWidth texels, `across` of them a row, rows from the top.
struct TileAlphas {
  int tileWidth = 0, across = 0;
  std::vector<float> least;
};

// The result's first width × height texels, tiles shared out on the pool;
// with clampForPutDown and `alphas`, the least alphas stored go there.
void blurTiles(const TilePass& pass, int width, int height, TileAlphas* alphas = nullptr);

} // namespace tarn::effects::blur
