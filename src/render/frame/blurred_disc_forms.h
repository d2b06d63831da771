#pragma once
// The vector forms of blurred_disc_rows.h (two, four and eight double
// lanes), each compiled in a file of its own so they build side by side.
// Private to blurred_disc_rows*.cpp.

namespace tarn::render {
struct BlurredDiscRow;
}

namespace tarn::render::disc_rows {

// erfc(x) = exp(−x²) · t · P(u) for x ≥ 0, t = 2 / (2 + x) and
// u = (t − mid) · scale, P's terms lowest first; 2 − erfc(−x) below zero.
inline constexpr int kSeriesTerms = 21;
struct ErfcSeries {
  double mid = 0, scale = 0;
  double terms[kSeriesTerms] = {};
};
const ErfcSeries& erfcSeries();

namespace plain {
void blurredDiscRow(const BlurredDiscRow& row, double* coverage, float* radii);
void erfcEstimates(const double* x, int count, double* out);
} // namespace plain

#if defined(__x86_64__)
namespace wide {
void blurredDiscRow(const BlurredDiscRow& row, double* coverage, float* radii);
void erfcEstimates(const double* x, int count, double* out);
} // namespace wide

namespace widest {
void blurredDiscRow(const BlurredDiscRow& row, double* coverage, float* radii);
void erfcEstimates(const double* x, int count, double* out);
} // namespace widest
#endif

} // namespace tarn::render::disc_rows
