// The wide-tap effects' inner loops, compiled for 4, 8 and 16 lanes and
// picked at run time by what the processor offers. No fused multiply-add,
// so every width gives the same bits.
#include "effects/tap_rows.h"

#include "effects/prelude.h"
#include "effects/vector_width.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarn::effects::taps {

namespace {

namespace plain {
typedef float VF __attribute__((vector_size(16)));
typedef std::int32_t VI __attribute__((vector_size(16)));
constexpr int kLanes = 4;
#include "effects/tap_rows.inc"
} // namespace plain

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
typedef float VF __attribute__((vector_size(32)));
typedef std::int32_t VI __attribute__((vector_size(32)));
constexpr int kLanes = 8;
// Two whole texels in one register.
inline VF texelsAt(const float* texels, const std::int32_t* o) {
  const __m256 v = _mm256_castps128_ps256(_mm_loadu_ps(texels + o[0]));
  return (VF)_mm256_insertf128_ps(v, _mm_loadu_ps(texels + o[1]), 1);
}
#define TARN_TAPS_QUADS 1
#include "effects/tap_rows.inc"
#undef TARN_TAPS_QUADS
} // namespace wide
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
namespace widest {
typedef float VF __attribute__((vector_size(64)));
typedef std::int32_t VI __attribute__((vector_size(64)));
constexpr int kLanes = 16;
// Four whole texels in one register.
inline VF texelsAt(const float* texels, const std::int32_t* o) {
  __m512 v = _mm512_castps128_ps512(_mm_loadu_ps(texels + o[0]));
  v = _mm512_insertf32x4(v, _mm_loadu_ps(texels + o[1]), 1);
  v = _mm512_insertf32x4(v, _mm_loadu_ps(texels + o[2]), 2);
  return (VF)_mm512_insertf32x4(v, _mm_loadu_ps(texels + o[3]), 3);
}
#define TARN_TAPS_QUADS 1
#include "effects/tap_rows.inc"
#undef TARN_TAPS_QUADS
} // namespace widest
#pragma GCC pop_options

#endif

} // namespace

void zoomRow(const ZoomRow& row) {
  TARN_WIDTH_CALL(zoomRow, row);
}

void dispersionRow(const DispersionRow& row) {
  TARN_WIDTH_CALL(dispersionRow, row);
}

} // namespace tarn::effects::taps
