// The blurred disc rows in four lanes (AVX2).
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
#pragma GCC target("avx2")
namespace wide {
// All four types hold the same number of lanes, 32 / 8 = 16 / 4 = 4, so a lane of doubles pairs
// with one of floats; a changed width must change in all of them and in kLanes.
typedef double VD __attribute__((vector_size(32)));
typedef std::int64_t VL __attribute__((vector_size(32)));
typedef float VF __attribute__((vector_size(16)));
typedef std::uint32_t VU __attribute__((vector_size(16)));
constexpr int kLanes = 4;
inline VD sqrtV(VD v) {
  // The casts only relabel the 32 bytes, converting no values.
  return (VD)_mm256_sqrt_pd((__m256d)v);
}
#include "render/frame/blurred_disc_rows.inc"
} // namespace wide
#pragma GCC pop_options
#endif

} // namespace tarn::render::disc_rows
