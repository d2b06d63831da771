#include "effects/blur_groups.h"

#include "core/base/thread_pool.h"
#include "effects/blur_convolve.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarn::effects::blur {

namespace {

#define TARN_GROUP_INLINE inline __attribute__((always_inline))

// The first float of v on a 64-byte boundary (v holds 16 floats to spare).
TARN_GROUP_INLINE float* alignedFloats(std::vector<float>& v) {
  return v.data() + (16 - reinterpret_cast<std::uintptr_t>(v.data()) / sizeof(float) % 16) % 16;
}

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace wide {
// Two rows: a register holds one texel of each.
constexpr int kLanes = 2;
// Twelve sums at once leave registers for the weight and the loads.
constexpr int kBlock = 12;
// Rows are summed across two at a time too: far fewer instructions than
// the row-at-a-time loads across texels.
constexpr bool kAcrossInGroups = true;
typedef float V __attribute__((vector_size(32)));
// One rounding per tap, as the row-at-a-time form on this processor.
TARN_GROUP_INLINE V madd(V a, V b, V c) {
  return __builtin_ia32_vfmaddps256(a, b, c);
}
// Whether any bit of the register is set.
TARN_GROUP_INLINE bool anyBits(long long __attribute__((vector_size(32))) v) {
  return !_mm256_testz_si256(__m256i(v), __m256i(v));
}
// Stored past the caches (p on a whole register): the result is not read
// again soon, so its lines need not be fetched first.
TARN_GROUP_INLINE void streamV(float* p, V v) {
  _mm256_stream_ps(p, __m256(v));
}
// Two registers of two texels each, turned: texel t of register j goes to
// texel j of register t. Moves only.
TARN_GROUP_INLINE void turn(const V (&in)[kLanes], V (&out)[kLanes]) {
  const __m256 a = __m256(in[0]), b = __m256(in[1]);
  out[0] = V(_mm256_permute2f128_ps(a, b, 0x20));
  out[1] = V(_mm256_permute2f128_ps(a, b, 0x31));
}
#include "effects/blur_groups.inc"
} // namespace wide
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")
namespace widest {
// Four rows: a register holds one texel of each.
constexpr int kLanes = 4;
constexpr int kBlock = 16;
// Across a row the row-at-a-time walk, which keeps the row's lines in
// registers, measured faster here than dealing four rows into a window.
constexpr bool kAcrossInGroups = false;
typedef float V __attribute__((vector_size(64)));
// 4: the current rounding mode, as the plain instruction uses.
TARN_GROUP_INLINE V madd(V a, V b, V c) {
  return __builtin_ia32_vfmaddps512_mask(a, b, c, 0xffff, 4);
}
// Lanes of four from a (two) then b (two), picked by `pick` as the shuffle
// instruction does.
template <int pick> TARN_GROUP_INLINE __m512 lanes(__m512 a, __m512 b) {
  return __m512(__builtin_ia32_shuf_f32x4_mask(__v16sf(a), __v16sf(b), pick,
                                               __v16sf(_mm512_setzero_ps()), 0xffff));
}
// Whether any bit of the register is set.
TARN_GROUP_INLINE bool anyBits(long long __attribute__((vector_size(64))) v) {
  return _mm512_test_epi64_mask(__m512i(v), __m512i(v)) != 0;
}
// Stored past the caches (p on a whole register): the result is not read
// again soon, so its lines need not be fetched first.
TARN_GROUP_INLINE void streamV(float* p, V v) {
  _mm512_stream_ps(p, __m512(v));
}
// Four registers of four texels each, turned: texel t of register j goes
// to texel j of register t. Moves only.
TARN_GROUP_INLINE void turn(const V (&in)[kLanes], V (&out)[kLanes]) {
  const __m512 r0 = __m512(in[0]), r1 = __m512(in[1]), r2 = __m512(in[2]), r3 = __m512(in[3]);
  const __m512 t0 = lanes<0x44>(r0, r1), t1 = lanes<0xEE>(r0, r1);
  const __m512 t2 = lanes<0x44>(r2, r3), t3 = lanes<0xEE>(r2, r3);
  out[0] = V(lanes<0x88>(t0, t2));
  out[1] = V(lanes<0xDD>(t0, t2));
  out[2] = V(lanes<0x88>(t1, t3));
  out[3] = V(lanes<0xDD>(t1, t3));
}
#include "effects/blur_groups.inc"
} // namespace widest
#pragma GCC pop_options
#endif

} // namespace

bool passesInGroups(int lanes) {
  return groupLanes(lanes) == 2;
}

int groupLanes([[maybe_unused]] int wanted) {
#if defined(__x86_64__)
  static const int lanes = fusedLanes();
  const bool known = wanted == 0 || wanted == 2 || wanted == 4;
  return known && wanted <= lanes ? wanted : lanes;
#else
  return 0;
#endif
}

// The wanted form's body; without a vector form there is nothing to run
// (callers check groupLanes() first).
#if defined(__x86_64__)
#define TARN_GROUP_CALL(wanted, name, ...)                                                         \
  do {                                                                                             \
    const int form = groupLanes(wanted);                                                           \
    if (form == 4)                                                                                 \
      widest::name(__VA_ARGS__);                                                                   \
    else if (form == 2)                                                                            \
      wide::name(__VA_ARGS__);                                                                     \
  } while (false)
#else
#define TARN_GROUP_CALL(wanted, name, ...) void()
#endif

void convolveGroup([[maybe_unused]] const GroupPass& pass, [[maybe_unused]] int row0,
                   [[maybe_unused]] int rows, [[maybe_unused]] int first,
                   [[maybe_unused]] int count) {
  TARN_GROUP_CALL(pass.lanes, convolveGroupBody, pass, row0, rows, first, count);
}

void blurTile([[maybe_unused]] const TilePass& pass, [[maybe_unused]] int x0,
              [[maybe_unused]] int y0, [[maybe_unused]] int x1, [[maybe_unused]] int y1,
              [[maybe_unused]] float* rowLeast, [[maybe_unused]] std::size_t stride) {
  TARN_GROUP_CALL(pass.lanes, blurTileBody, pass, x0, y0, x1, y1, rowLeast, stride);
}

namespace {

// Tiles at most 256 rows tall, of even heights (a 270-row picture is not a
// row of full tiles and a row of slivers), and low enough that a small
// picture still gives every thread a few tiles: the pass waits on its
// largest tile. Heights stay multiples of 16 rows.
int tileHeightFor(int width, int height, int strip) {
  if (width <= 0 || height <= 0) return 256;
  constexpr int kTallest = 256, kLowest = 32, kStep = 16;
  const std::int64_t across = (width - 1) / strip + 1;
  const std::int64_t enough = std::int64_t{core::parallelThreadCount()} * 4;
  const auto roundedUp = [&](int down) {
    const int even = (height + down - 1) / down;
    return std::min(kTallest, (even + kStep - 1) / kStep * kStep);
  };
  int down = (height + kTallest - 1) / kTallest;
  while (across * down < enough && roundedUp(down + 1) >= kLowest)
    ++down;
  return roundedUp(down);
}

} // namespace

void blurTiles(const TilePass& pass, int width, int height, TileAlphas* alphas) {
  // Tall tiles, so the rows summed across again at a tile's top and bottom
  // are few. Sixteen-wide, a strip of 64 texels keeps the ring of rows in
  // the first-level cache, which measured fastest; eight-wide, wider strips
  // save more instructions than the larger ring costs.
  const int strip = groupLanes(pass.lanes) == 4 ? 64 : 128;
  if (alphas) {
    alphas->tileWidth = strip;
    alphas->across = width > 0 ? (width - 1) / strip + 1 : 0;
    alphas->least.assign(std::size_t(alphas->across) * std::size_t(std::max(height, 0)), INFINITY);
  }
  core::parallelForTiles(width, height, strip, tileHeightFor(width, height, strip),
                         [&](int x0, int y0, int x1, int y1) {
                           const std::size_t across = alphas ? std::size_t(alphas->across) : 0;
                           float* const rowLeast = alphas ? alphas->least.data() +
                                                                std::size_t(y0) * across +
                                                                std::size_t(x0 / strip)
                                                          : nullptr;
                           blurTile(pass, x0, y0, x1, y1, rowLeast, across);
                         });
}

} // namespace tarn::effects::blur
