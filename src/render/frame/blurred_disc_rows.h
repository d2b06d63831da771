#pragma once
// The coverage of a row of pixels by a round particle disc blurred by a
// Gaussian: min(peak, erfc(d / (σ√2)) / 2) for the pixel centre's distance
// d past the disc's edge, as the library's erfc gives it once rounded to the
// float a picture stores. The library's erfc is the dearest part of a
// blurred particle's every pixel: here an estimate of it is worked out over
// a vector of pixels at once, and a pixel's float is taken from the
// estimate wherever its error bound leaves only one float possible; the
// rest are left to the caller, which works them out the long way.
#include <cstdint>

namespace tarn::render {

struct BlurredDiscRow {
  int x0 = 0, count = 0; // the row's first pixel and how many
  double centreX = 0;    // the disc's centre, output pixels
  double dy = 0;         // the row's pixel centres less the disc's centre
  double radius = 0;     // as drawn, > 0
  double spread = 0;     // σ√2, > 0
  double peak = 1;       // the blurred disc's largest coverage
  bool soft = false;     // also give the distance from the centre in radii
};

// For each pixel: coverage[i] a double whose float is the coverage's,
// above zero, or NaN where the estimate cannot vouch for that float; with
// `soft`, radii[i] = float(q) for q the distance from the centre in radii
// as the long way works it out (meaningful where coverage[i] is not NaN).
void blurredDiscRow(const BlurredDiscRow& row, double* coverage, float* radii);

// The estimate of erfc itself (for x in [-6, 9.5]), for tests.
void erfcEstimates(const double* x, int count, double* out);

// How far, relative to its value, the estimate may stray from the
// library's erfc; the decisions above count on it.
inline constexpr double kErfcEstimateSlack = 1e-13;

} // namespace tarn::render
