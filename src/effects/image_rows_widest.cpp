// The row conversions of image_rows.inc in sixteen lanes (AVX-512).
#include "core/base/srgb_segments.h"
#include "effects/image_row_types.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarn::effects::img {

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
namespace widest {
// VF, VI and VU must keep the same lane count: comparing two VF values yields an integer vector
// with −1 in true lanes and 0 in the others.
typedef float VF __attribute__((vector_size(64)));
typedef std::int32_t VI __attribute__((vector_size(64)));
typedef std::uint32_t VU __attribute__((vector_size(64)));
constexpr int kLanes = 16;
// Lane l maps to the fourth lane of its own group of four: lane 9 to 11.
constexpr VI kAlphaLanes = {3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15};
// With the mask 0xffff every lane is computed, so the third argument, the source for masked-off
// lanes, is not used.
inline VF maxV(VF a, VF b) {
  return __builtin_ia32_maxps512_mask(a, b, a, 0xffff, _MM_FROUND_CUR_DIRECTION);
}
inline VF minV(VF a, VF b) {
  return __builtin_ia32_minps512_mask(a, b, a, 0xffff, _MM_FROUND_CUR_DIRECTION);
}
// Gathers the sign bit of each lane, which suits comparison results of −1 or 0.
inline bool allLanes(VI m) {
  return _mm512_movepi32_mask((__m512i)m) == 0xffff;
}
// allEqual and allBetween with the comparisons' masks tested as they are
// rather than widened into vectors and narrowed again.
#define TARN_ROWS_OWN_LANE_TESTS
// The comparison is ordered, so one NaN lane makes the answer false.
inline bool allEqual(VF v, float value) {
  return _mm512_cmp_ps_mask((__m512)v, _mm512_set1_ps(value), _CMP_EQ_OQ) == 0xffff;
}
// Both bounds are exclusive, and a NaN lane fails. The mask only ever loses lanes.
template <int N> inline bool allBetween(const VF (&x)[N], float lo, float hi) {
  __mmask16 inside = 0xffff;
  for (int n = 0; n < N; ++n) {
    inside = _mm512_mask_cmp_ps_mask(inside, (__m512)x[n], _mm512_set1_ps(lo), _CMP_GT_OQ);
    inside = _mm512_mask_cmp_ps_mask(inside, (__m512)x[n], _mm512_set1_ps(hi), _CMP_LT_OQ);
  }
  return inside == 0xffff;
}
#include "effects/image_rows.inc"
#undef TARN_ROWS_OWN_LANE_TESTS
} // namespace widest
#pragma GCC pop_options
#endif

} // namespace tarn::effects::img
