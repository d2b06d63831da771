// The row conversions of image_rows.inc in four lanes, the form every
// processor runs. Each form is its own file so the three compile side by side.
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

namespace plain {
typedef float VF __attribute__((vector_size(16)));
typedef std::int32_t VI __attribute__((vector_size(16)));
typedef std::uint32_t VU __attribute__((vector_size(16)));
constexpr int kLanes = 4;
constexpr VI kAlphaLanes = {3, 3, 3, 3};
// a > b ? a : b and a < b ? a : b (b where either is NaN), one instruction
// where the processor has one.
#if defined(__x86_64__)
inline VF maxV(VF a, VF b) {
  return (VF)_mm_max_ps((__m128)a, (__m128)b);
}
inline VF minV(VF a, VF b) {
  return (VF)_mm_min_ps((__m128)a, (__m128)b);
}
#else
inline VF maxV(VF a, VF b) {
  return a > b ? a : b;
}
inline VF minV(VF a, VF b) {
  return a < b ? a : b;
}
#endif
// Whether every lane of a comparison's result is set.
inline bool allLanes(VI m) {
  for (int l = 0; l < 4; ++l)
    if (!m[l]) return false;
  return true;
}
#include "effects/image_rows.inc"
} // namespace plain

} // namespace tarn::effects::img
