// The blurred disc rows in eight lanes (AVX-512).
#include "render/frame/blurred_disc_rows.h"

#include "render/frame/blurred_disc_forms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarn::render::disc_rows {

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
namespace widest {
// Eight lanes throughout: 64 / 8 for the doubles and 64-bit integers, 32 / 4 for the floats and
// 32-bit ones, matching kLanes.
typedef double VD __attribute__((vector_size(64)));
typedef std::int64_t VL __attribute__((vector_size(64)));
typedef float VF __attribute__((vector_size(32)));
typedef std::uint32_t VU __attribute__((vector_size(32)));
constexpr int kLanes = 8;
inline VD sqrtV(VD v) {
  // The mask 0xff has one bit set per lane, so all eight roots are taken and the second v, the
  // fallback for masked-off lanes, goes unused; rounding follows the thread's current mode.
  return __builtin_ia32_sqrtpd512_mask(v, v, 0xff, _MM_FROUND_CUR_DIRECTION);
}
#include "render/frame/blurred_disc_rows.inc"
} // namespace widest
#pragma GCC pop_options
#endif

} // namespace tarn::render::disc_rows
