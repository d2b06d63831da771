#pragma once
// The tracer's kernels: "tracer-sample" picks the detection grid out of
// the display-encoded source, and "tracer-draw" replays a draw list per
// pixel with the canvas's own coverage and blending, binned into 16 × 16
// tiles.
#include "effects/tracer_draw_list.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The rows first … last − 1 of the footage that "tracer-convert-draw-rows"
// reads already converted.
struct ConvertedRows {
  std::int32_t first = 0, last = 0, pad0 = 0, pad1 = 0;
};
static_assert(sizeof(ConvertedRows) == 16);

// An op of one row of tiles with the tile columns first … last it is
// binned to there: it changes no pixel of that row outside them.
struct TileSpan {
  std::uint32_t op = 0, first = 0, last = 0;
  friend bool operator==(const TileSpan&, const TileSpan&) = default;
};
static_assert(sizeof(TileSpan) == 12);

// What the draw pass uploads: ops, the tile index and the side data.
struct DrawLists {
  DrawParams params;
  std::vector<Op> ops;
  // The spans of tile row ty are those from rowStart[ty] up to
  // rowStart[ty + 1]: its ops, each once, in recording order.
  std::vector<std::uint32_t> rowStart; // tilesY + 1
  std::vector<TileSpan> rowSpans;
  // The side data: the recorder's, the mask base, then the glyph masks.
  std::vector<float> aux;
  // Glyph masks not yet in aux (binned with Glyphs::Later), each going to
  // its op's aux; their owners, held till then.
  std::vector<GlyphMask> glyphs;
  std::vector<std::shared_ptr<const void>> heldMasks;
};

// Whether binning copies the glyph masks into aux, or leaves them for
// writeAux to place straight into the upload.
enum class Glyphs { InAux, Later };

// Bins the recorder's ops into the tiles of a cw × ch canvas lying at
// (ox, oy) in a W × H texture, giving glyph ops their places in the side
// data. The second form takes the recorder's ops and side data instead of
// copying them.
DrawLists binOps(const Recorder& recorder, int W, int H, int ox, int oy, int cw, int ch);
DrawLists binOps(Recorder&& recorder, int W, int H, int ox, int oy, int cw, int ch,
                 Glyphs glyphs = Glyphs::InAux);

// The third form bins as with Glyphs::Later and also writes the whole side
// data to auxOut (auxFloats(recorder) floats) as writeAux would, the masks
// copied by pieces of the binning's own job on the pool. Binning runs on
// the calling thread alone inside parallel work.
DrawLists binOps(Recorder&& recorder, int W, int H, int ox, int oy, int cw, int ch, float* auxOut);

// The floats of the whole side data, glyph masks left for later included.
std::size_t auxFloats(const DrawLists& lists);
// The same for the lists binning the recorder would give.
std::size_t auxFloats(const Recorder& recorder);
// Writes the whole side data to out (auxFloats(lists) floats): aux, then
// the masks left for later, copied on the pool.
void writeAux(const DrawLists& lists, float* out);

// Registers both kernels with the processor device (once), and with them
// "tracer-sample-linear": "tracer-sample" reading the linear premultiplied
// source (0) and converting the texels it picks as the display-convert pass
// would, into the grid (1); "tracer-convert-draw": "tracer-draw" whose
// footage (0) is the linear premultiplied source, converted to display form
// as the display-convert pass would, and whose target takes the drawn pixels
// converted back to linear premultiplied work pixels; and
// "tracer-convert-draw-rows": "tracer-convert-draw" that reads the footage
// rows of ConvertedRows (8) from a texture holding them so converted
// beforehand (7).
void registerTracerKernels();

} // namespace tarn::effects::tracer
