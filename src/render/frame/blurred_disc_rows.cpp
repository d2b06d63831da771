// The blurred disc rows' series and the one choice of vector form, and the
// form in two lanes that every processor runs.
#include "render/frame/blurred_disc_rows.h"

#include "core/base/isa.h"
#include "render/frame/blurred_disc_forms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarn::render {
namespace disc_rows {

// P interpolates erfc(x)·exp(x²)/t over x in [0, 10] (t in [1/6, 1]) at
// Chebyshev points of u in [−1, 1], worked in long double and turned into
// powers of u: its terms fall fast enough that the powers lose nothing a
// double holds.
const ErfcSeries& erfcSeries() {
  static const ErfcSeries series = [] {
    using LD = long double;
    constexpr int kPoints = 64;
    const LD pi = std::numbers::pi_v<LD>;
    const LD low = LD(1) / 6, high = 1, mid = (low + high) / 2, half = (high - low) / 2;
    LD chebyshev[kSeriesTerms] = {};
    for (int k = 0; k < kPoints; ++k) {
      const LD angle = pi * (k + LD(0.5)) / kPoints;
      const LD t = mid + half * std::cos(angle);
      const LD x = 2 / t - 2;
      const LD value = std::erfc(x) * std::exp(x * x) / t;
      for (int j = 0; j < kSeriesTerms; ++j)
        chebyshev[j] += value * std::cos(j * angle) * 2 / kPoints;
    }
    chebyshev[0] /= 2;
    // T_{j+1} = 2u·T_j − T_{j−1}, each as its powers of u.
    LD powers[kSeriesTerms] = {}, before[kSeriesTerms] = {}, now[kSeriesTerms] = {};
    now[0] = 1;
    for (int j = 0; j < kSeriesTerms; ++j) {
      for (int i = 0; i < kSeriesTerms; ++i)
        powers[i] += chebyshev[j] * now[i];
      LD next[kSeriesTerms] = {};
      for (int i = 0; i < kSeriesTerms; ++i)
        next[i] = (i > 0 ? (j == 0 ? 1 : 2) * now[i - 1] : 0) - (j == 0 ? 0 : before[i]);
      std::copy(now, now + kSeriesTerms, before);
      std::copy(next, next + kSeriesTerms, now);
    }
    ErfcSeries s;
    s.mid = double(mid);
    s.scale = double(1 / half);
    for (int i = 0; i < kSeriesTerms; ++i)
      s.terms[i] = double(powers[i]);
    return s;
  }();
  return series;
}

namespace plain {
typedef double VD __attribute__((vector_size(16)));
typedef std::int64_t VL __attribute__((vector_size(16)));
typedef float VF __attribute__((vector_size(8)));
typedef std::uint32_t VU __attribute__((vector_size(8)));
constexpr int kLanes = 2;
inline VD sqrtV(VD v) {
#if defined(__x86_64__)
  return (VD)_mm_sqrt_pd((__m128d)v);
#else
  return VD{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}
#include "render/frame/blurred_disc_rows.inc"
} // namespace plain

} // namespace disc_rows

void blurredDiscRow(const BlurredDiscRow& row, double* coverage, float* radii) {
#if defined(__x86_64__)
  switch (core::isa()) {
  case core::Isa::Avx512:
    return disc_rows::widest::blurredDiscRow(row, coverage, radii);
  case core::Isa::Avx2:
    return disc_rows::wide::blurredDiscRow(row, coverage, radii);
  default:
    break;
  }
#endif
  disc_rows::plain::blurredDiscRow(row, coverage, radii);
}

void erfcEstimates(const double* x, int count, double* out) {
#if defined(__x86_64__)
  switch (core::isa()) {
  case core::Isa::Avx512:
    return disc_rows::widest::erfcEstimates(x, count, out);
  case core::Isa::Avx2:
    return disc_rows::wide::erfcEstimates(x, count, out);
  default:
    break;
  }
#endif
  disc_rows::plain::erfcEstimates(x, count, out);
}

} // namespace tarn::render
