#pragma once
// The wide-tap effects' inner loops, neighbouring pixels side by side in
// vector registers (tap_rows.cpp; 16, 8 or 4 lanes by what the processor
// offers, every width with the same bits). Each pixel still sums its taps in
// order, with the same operations as one pixel at a time. Private to the
// effects library.
#include <cstddef>

namespace tarn::effects::taps {

// An RGBA32Float texture: `stride` texels per row.
struct Source {
  const float* texels = nullptr;
  std::size_t stride = 0;
  int width = 0, height = 0;
};

// Zoom Blur's taps for `count` pixels: pixel j reads, for i = 1 … n, the
// bilinear tap (edge repeated) at normalised (pu, pv)[j] ± (stepX, stepY)[j] × i
// clamped to 0 … 1, both ways when `both`, else the `sign` way alone, weighs
// it by weight[i] and adds it to acc[j] (four floats, the pixel's own texel
// on entry).
struct ZoomRow {
  Source src;
  const float *pu, *pv, *stepX, *stepY;
  int count;
  const float* weight;
  int n;
  bool both;
  float sign;
  float* acc;
};
void zoomRow(const ZoomRow& row);

// Dispersion's taps for `count` pixels at world row py, columns px0 + j:
// pixel j reads, for i = 0 … n − 1, the tap at (px, py) − dir[j] ×
// shift[j] × fraction[i] and adds its colour × hue[i] to acc[j], its alpha
// × hue[i] to cov[j] (four floats each; the fourth is left as it is).
// Pixels with `active` 0 are skipped; `inside` says whether the pixel lies
// in the world (taps outside it then count by the edge texel's alpha).
struct DispersionRow {
  Source src;
  int worldX, worldY, worldW, worldH;
  float px0, py;
  const float *dirX, *dirY, *shift;
  const unsigned char *active, *inside;
  int count;
  const float *fraction, *hue; // hue: three floats per tap
  int n;
  float *acc, *cov;
};
void dispersionRow(const DispersionRow& row);

} // namespace tarn::effects::taps
