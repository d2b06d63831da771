// The row conversions of image_rows.inc in eight lanes (AVX2).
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
#pragma GCC target("avx2")
// Eight lanes where the processor has them; no fused multiply-add, so the
// bits stay those of the four-lane form.
namespace wide {
typedef float VF __attribute__((vector_size(32)));
typedef std::int32_t VI __attribute__((vector_size(32)));
typedef std::uint32_t VU __attribute__((vector_size(32)));
constexpr int kLanes = 8;
constexpr VI kAlphaLanes = {3, 3, 3, 3, 7, 7, 7, 7};
inline VF maxV(VF a, VF b) {
  return (VF)_mm256_max_ps((__m256)a, (__m256)b);
}
inline VF minV(VF a, VF b) {
  return (VF)_mm256_min_ps((__m256)a, (__m256)b);
}
inline bool allLanes(VI m) {
  return _mm256_movemask_ps((__m256)m) == 0xff;
}
#include "effects/image_rows.inc"
} // namespace wide
#pragma GCC pop_options
#endif

} // namespace tarn::effects::img
