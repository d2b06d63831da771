#pragma once
// The tracer's kernels: "tracer-sample" picks the detection grid out of
// the display-encoded source, and "tracer-draw" replays a draw list per
// pixel with the canvas's own coverage and blending, binned into 16 × 16
// tiles.
#include "effects/tracer_draw_list.h"

#include <cstdint>
#include <vector>

namespace tarn::effects::tracer {

struct SampleParams {
  std::int32_t ox = 0, oy = 0, inW = 0, inH = 0, lowW = 0, lowH = 0;
  float sx = 1, sy = 1;
};
static_assert(sizeof(SampleParams) == 32);

struct DrawParams {
  std::int32_t W = 0, H = 0, ox = 0, oy = 0, cw = 0, ch = 0, tilesX = 0, base = 0;
  std::int32_t DR = 0, depthAt = 0, guideAt = 0, maskAt = 0, lowW = 0, lowH = 0;
  float occBias = 0.05f;
  std::int32_t pad = 0;
};
static_assert(sizeof(DrawParams) == 64);

// What the draw pass uploads: ops, the tile index and the side data.
struct DrawLists {
  DrawParams params;
  std::vector<Op> ops;
  std::vector<std::uint32_t> tileStart; // tilesX × tilesY + 1
  std::vector<std::uint32_t> tileOps;
  std::vector<float> aux;
};

// Bins the recorder's ops into the tiles of a cw × ch canvas lying at
// (ox, oy) in a W × H texture. The second form takes the recorder's ops and
// side data instead of copying them.
DrawLists binOps(const Recorder& recorder, int W, int H, int ox, int oy, int cw, int ch);
DrawLists binOps(Recorder&& recorder, int W, int H, int ox, int oy, int cw, int ch);

// Registers both kernels with the processor device (once), and with them
// "tracer-sample-linear": "tracer-sample" reading the linear premultiplied
// source (0) and converting the texels it picks as the display-convert pass
// would, into the grid (1); and "tracer-convert-draw": "tracer-draw" whose
// footage (0) is the linear premultiplied source, converted to display form
// as the display-convert pass would, and whose target takes the drawn pixels
// converted back to linear premultiplied work pixels.
void registerTracerKernels();

} // namespace tarn::effects::tracer
