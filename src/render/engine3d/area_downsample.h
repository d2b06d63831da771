#pragma once
// The engine's shrink of a rendered 3D picture to a smaller output: an exact
// box average, each output pixel the mean of the source area it covers with
// partly covered source pixels weighted by their share, done as two
// separable passes over row bands.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace tarn::render {

struct AreaWeight {
  std::int32_t source = 0;
  float weight = 0;
};

// For each of the dstSize output indices, the source indices it covers (in
// increasing order) with weights that add up to 1.
std::vector<std::vector<AreaWeight>> areaWeights(std::int32_t srcSize, std::int32_t dstSize);

// Writes dstW × dstH RGBA float pixels; the caller keeps dstW <= srcW and
// dstH <= srcH. Row order and premultiplication do not matter: the four
// channels are averaged alike.
void areaDownsample(const float* src, std::int32_t srcW, std::int32_t srcH, float* dst,
                    std::int32_t dstW, std::int32_t dstH);

// How [0, rows) is cut for `threads` threads: at most 8 bands, none below
// 32 rows unless there is only one, tiling the rows without gaps.
std::vector<std::pair<std::int32_t, std::int32_t>> rowBands(std::int32_t rows,
                                                            std::int32_t threads);

// Runs body(begin, end) over the bands of [0, rows) on the process's pool
// and returns when every band is done (rows 0 still runs the empty band).
void runRowBands(std::int32_t rows, const std::function<void(std::int32_t, std::int32_t)>& body);

} // namespace tarn::render
