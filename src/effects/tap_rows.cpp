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
#include "effects/tap_rows.inc"
} // namespace wide
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
namespace widest {
typedef float VF __attribute__((vector_size(64)));
typedef std::int32_t VI __attribute__((vector_size(64)));
constexpr int kLanes = 16;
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
