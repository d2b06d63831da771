#pragma once
// The plain records the image rows take (image_kernels.h says what each row
// function does with them), apart so the rows' vector forms compile without
// the kernels' headers.
#include <cstddef>

namespace tarn::effects::img {

// Display planes of a row and of its neighbours above and below for
// sharpenRow: red, green, blue and alpha `stride` floats apart, each holding
// the row's values from column −1 (the first repeated) to the width (the
// last repeated) and room for a vector past that; pointers at column 0.
struct SharpenPlanes {
  const float* here;
  const float* above;
  const float* below;
  std::size_t stride;
};

// The luma key's range: keep lumas from low up to high, softened below low
// and above high by the softness widths when they are above a millionth;
// `everyLuma` when the range keeps every luma a clamped colour can have.
struct LumaKey {
  float low = 0, high = 1, lowSoft = 0, highSoft = 0;
  bool invert = false, everyLuma = false;
};

// An RGB palette: stop positions and straight display colours (RGBA).
struct PaletteStops {
  int count = 0;
  const float* pos = nullptr;
  const float (*colour)[4] = nullptr;
};

struct ColoramaRow {
  int phaseFrom = 0;
  float shift = 0, repetitions = 1;
  PaletteStops stops;
};

struct LensTap {
  const float* row0;
  const float* row1;
  int dx;
  float wx, ix, wy, iy; // ix = 1 − wx, iy = 1 − wy
  float ring;
  int strip; // row0's row in the edge strips (row1's is the next)
};

struct LensTaps {
  const LensTap* taps = nullptr;
  int total = 0;
  // Columns straightLo … straightHi − 1 read as they are; any other column c
  // reads columns[c − firstColumn] (mirrored), or nothing where that is −1.
  const int* columns = nullptr;
  int firstColumn = 0;
  int straightLo = 0, straightHi = 0;
  // Whole groups reading a column outside straightLo … straightHi − 1 read
  // these copies of the rows' edges instead, mirrored or cleared as
  // `columns` says: columns firstColumn … leftEnd − 1 in leftStrips, from
  // rightBegin to the last column of `columns` in rightStrips; a strip row
  // per tap row (LensTap::strip), `stripStride` floats apart.
  const float* leftStrips = nullptr;
  const float* rightStrips = nullptr;
  int leftEnd = 0, rightBegin = 0, stripStride = 0;
  // Above 0 when the taps' rows are planar copies (lensPlanes): row0 and row1
  // point at a copy's red plane, whose green, blue and alpha planes follow
  // `planeStride` floats apart, column c at c − firstColumn; the edge fields
  // above are then unused. `opaque`: every alpha of the copies is exactly 1;
  // `unit`: every colour of the copies lies within 0 … 1.
  int planeStride = 0;
  bool opaque = false, unit = false;
  float exponent = 1;
  int x0 = 0, count = 0;
  // Seven planes as highlightAccumulate's, `plane` floats apart; a plane
  // holds count rounded up to a multiple of 16.
  float* sums = nullptr;
  int plane = 0;
};

// What lensPlanes found in its copies.
struct LensCopied {
  bool opaque = true; // every alpha is exactly 1
  bool unit = true;   // every red, green and blue lies within 0 … 1
};

struct CloudTerms {
  const float *x, *dy2, *limit, *e2, *gain;
  const int *begin, *end;
  int count;
};

} // namespace tarn::effects::img
