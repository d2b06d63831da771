#include "gfx/blend_modes.h"

#include "core/base/isa.h"
#include "core/base/srgb.h"
#include "core/base/srgb_segments.h"
#include "gfx/blend_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Helpers are forced inline so each variant compiles them for its own target.
#define TARN_GFX_INLINE inline __attribute__((always_inline))

namespace tarn::gfx {

namespace segments = core::segments;

namespace {

// Corrections of the non-separable modes whose denominator is this small are
// skipped: with greys above 1 allowed it can be 0, and NaN must never enter.
constexpr float kTinyDenominator = 1e-6f;
// A source this close to opaque covers what lies below as Normal: the rest
// would change a pixel by less than the fast curves' own error, and float
// work (a blur of an opaque frame) leaves alphas a unit or two below 1.
constexpr float kOpaqueEnough = 1.0f - 0x1p-21f;

int modeFromUniform(float m) {
  // Half-integer thresholds: below 0.5 Normal, at or above 15.5 Luminosity.
  if (!(m >= 0.5f)) return kBlendNormal;
  if (m >= 15.5f) return kBlendLuminosity;
  return static_cast<int>(m + 0.5f);
}

float fadeFromUniform(std::span<const float> uniforms) {
  const float t = uniforms.empty() ? 1.0f : uniforms[0];
  return std::isnan(t) ? 0.0f : std::min(std::max(t, 0.0f), 1.0f);
}

// Rows are worked in blocks of pixels, one array per channel. The plain form
// converts lane by lane; the wide form converts eight lanes at once with
// AVX2 and the widest sixteen with AVX-512, each chosen at run time where
// the processor has it.
namespace plain {

constexpr int kLanes = 8;

struct Block {
  float r[kLanes], g[kLanes], b[kLanes], a[kLanes];
};

// kLanes pixels into one array per channel.
TARN_GFX_INLINE void loadBlock(const float* px, Block& o) {
  for (int i = 0; i < kLanes; ++i) {
    o.r[i] = px[i * 4 + 0];
    o.g[i] = px[i * 4 + 1];
    o.b[i] = px[i * 4 + 2];
    o.a[i] = px[i * 4 + 3];
  }
}

TARN_GFX_INLINE void storeBlock(const Block& o, float* px) {
  for (int i = 0; i < kLanes; ++i) {
    px[i * 4 + 0] = o.r[i];
    px[i * 4 + 1] = o.g[i];
    px[i * 4 + 2] = o.b[i];
    px[i * 4 + 3] = o.a[i];
  }
}

// Every lane of a block is in its one group of eight.
constexpr int groupOfLane(int) {
  return 0;
}

// Premultiplied lanes into unpremultiplied, encoded ones.
TARN_GFX_INLINE void encodeBlock(Block& o) {
  for (int i = 0; i < kLanes; ++i) {
    const float a = o.a[i];
    const float inv = a > 0.0f ? 1.0f / a : 0.0f;
    o.r[i] = segments::srgbEncode(o.r[i] * inv);
    o.g[i] = segments::srgbEncode(o.g[i] * inv);
    o.b[i] = segments::srgbEncode(o.b[i] * inv);
  }
}

// 1 when all lanes are 0 (or at least v), else 0: one group of eight.
TARN_GFX_INLINE int zeroGroups(const float* lanes) {
  bool all = true;
  for (int i = 0; i < kLanes; ++i)
    all = all && lanes[i] == 0.0f;
  return all ? 1 : 0;
}

TARN_GFX_INLINE int atLeastGroups(const float* lanes, float v) {
  bool all = true;
  for (int i = 0; i < kLanes; ++i)
    all = all && lanes[i] >= v;
  return all ? 1 : 0;
}

// Encoded colour g (not yet divided by alpha) and alpha a into kLanes
// premultiplied linear pixels; transparent where a is not above 0.
TARN_GFX_INLINE void storeDecoded(const Block& g, float* px) {
  for (int i = 0; i < kLanes; ++i) {
    const float a = g.a[i];
    const bool some = a > 0.0f;
    const float inv = some ? 1.0f / a : 0.0f;
    const float r = segments::srgbDecode(g.r[i] * inv) * a;
    const float gg = segments::srgbDecode(g.g[i] * inv) * a;
    const float b = segments::srgbDecode(g.b[i] * inv) * a;
    px[i * 4 + 0] = some ? r : 0.0f;
    px[i * 4 + 1] = some ? gg : 0.0f;
    px[i * 4 + 2] = some ? b : 0.0f;
    px[i * 4 + 3] = some ? a : 0.0f;
  }
}

// Whether no lane of a comparison's result is set.
template <typename Lanes> TARN_GFX_INLINE bool noLaneSet(const Lanes& v) {
  std::uint32_t any = 0;
  for (int i = 0; i < kLanes; ++i)
    any |= static_cast<std::uint32_t>(v[i]);
  return any == 0;
}

#include "gfx/blend_rows.inc"

} // namespace plain

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TARN_GFX_WIDE 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {

constexpr int kLanes = 8;

struct Block {
  float r[kLanes], g[kLanes], b[kLanes], a[kLanes];
};

TARN_GFX_INLINE __m256 splat(float v) {
  return _mm256_set1_ps(v);
}
TARN_GFX_INLINE __m256i splatInt(std::uint32_t v) {
  return _mm256_set1_epi32(static_cast<int>(v));
}
TARN_GFX_INLINE __m256 table8(const float* t) {
  return _mm256_loadu_ps(t);
}
TARN_GFX_INLINE __m256 select(__m256 mask, __m256 yes, __m256 no) {
  return _mm256_blendv_ps(no, yes, mask);
}

// segments::cubic and segmentT for eight lanes, the tables in registers.
TARN_GFX_INLINE __m256 cubic(const float (&c)[4][8], __m256i bits) {
  const __m256i seg = _mm256_and_si256(_mm256_srli_epi32(bits, 20), splatInt(7));
  const __m256 t =
      _mm256_sub_ps(_mm256_castsi256_ps(_mm256_or_si256(
                        _mm256_and_si256(bits, splatInt(0x000FFFFFu)), splatInt(0x3F800000u))),
                    splat(segments::kSegmentCentre));
  __m256 p = _mm256_permutevar8x32_ps(table8(c[3]), seg);
  p = _mm256_add_ps(_mm256_mul_ps(p, t), _mm256_permutevar8x32_ps(table8(c[2]), seg));
  p = _mm256_add_ps(_mm256_mul_ps(p, t), _mm256_permutevar8x32_ps(table8(c[1]), seg));
  return _mm256_add_ps(_mm256_mul_ps(p, t), _mm256_permutevar8x32_ps(table8(c[0]), seg));
}

// segments::srgbEncode, the same operations in the same order.
TARN_GFX_INLINE __m256 encode(__m256 c) {
  c = _mm256_max_ps(c, _mm256_setzero_ps()); // c > 0 ? c : 0, NaN to 0
  const __m256 linear = _mm256_mul_ps(c, splat(12.92f));
  const __m256i bits = _mm256_castps_si256(c);
  const __m256i n = _mm256_add_epi32(_mm256_srli_epi32(bits, 23), splatInt(5));
  const __m256i q = _mm256_mulhi_epu16(n, splatInt(5462));
  const __m256i r = _mm256_sub_epi32(n, _mm256_mullo_epi16(q, splatInt(12)));
  const __m256 scale = _mm256_castsi256_ps(
      _mm256_slli_epi32(_mm256_add_epi32(_mm256_mullo_epi16(q, splatInt(5)), splatInt(72)), 23));
  const __m256 residue = select(_mm256_castsi256_ps(_mm256_cmpgt_epi32(r, splatInt(7))),
                                _mm256_permutevar8x32_ps(table8(segments::kEncodeResidue + 8), r),
                                _mm256_permutevar8x32_ps(table8(segments::kEncodeResidue), r));
  const __m256 curve = _mm256_sub_ps(
      _mm256_mul_ps(_mm256_mul_ps(cubic(segments::kEncodeCubic, bits), residue), scale),
      splat(0.055f));
  __m256 result =
      select(_mm256_cmp_ps(c, splat(segments::kEncodeLinearBelow), _CMP_LE_OQ), linear, curve);
  result = select(_mm256_cmp_ps(c, splat(1.0f), _CMP_EQ_OQ), splat(1.0f), result);
  return select(_mm256_cmp_ps(c, splat(segments::kHuge), _CMP_GE_OQ), c, result);
}

// segments::srgbDecode, the same operations in the same order.
TARN_GFX_INLINE __m256 decode(__m256 c) {
  c = _mm256_max_ps(c, _mm256_setzero_ps());
  const __m256 linear = _mm256_mul_ps(c, splat(1.0f / 12.92f));
  const __m256 v = _mm256_add_ps(_mm256_min_ps(c, splat(segments::kDecodeMax)), splat(0.055f));
  const __m256i bits = _mm256_castps_si256(v);
  const __m256i n = _mm256_add_epi32(_mm256_srli_epi32(bits, 23), splatInt(3));
  const __m256i q = _mm256_mulhi_epu16(n, splatInt(13108));
  const __m256i r = _mm256_sub_epi32(n, _mm256_mullo_epi16(q, splatInt(5)));
  const __m256 scale = _mm256_castsi256_ps(
      _mm256_slli_epi32(_mm256_sub_epi32(_mm256_mullo_epi16(q, splatInt(12)), splatInt(185)), 23));
  const __m256 residue = _mm256_permutevar8x32_ps(table8(segments::kDecodeResidue), r);
  const __m256 curve =
      _mm256_mul_ps(_mm256_mul_ps(cubic(segments::kDecodeCubic, bits), residue), scale);
  __m256 result =
      select(_mm256_cmp_ps(c, splat(segments::kDecodeLinearBelow), _CMP_LE_OQ), linear, curve);
  result = select(_mm256_cmp_ps(c, splat(1.0f), _CMP_EQ_OQ), splat(1.0f), result);
  return select(_mm256_cmp_ps(c, splat(segments::kHuge), _CMP_GE_OQ), c, result);
}

// Eight pixels of four channels each, transposed in place between pixel
// registers (two pixels each) and channel registers. Within each half the
// lanes end up in the order 0 2 4 6 | 1 3 5 7; the same transpose puts them
// back, and every step between works lane by lane.
TARN_GFX_INLINE void transpose(__m256& x0, __m256& x1, __m256& x2, __m256& x3) {
  const __m256 t0 = _mm256_unpacklo_ps(x0, x1), t1 = _mm256_unpackhi_ps(x0, x1);
  const __m256 t2 = _mm256_unpacklo_ps(x2, x3), t3 = _mm256_unpackhi_ps(x2, x3);
  x0 = _mm256_shuffle_ps(t0, t2, 0x44);
  x1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  x2 = _mm256_shuffle_ps(t1, t3, 0x44);
  x3 = _mm256_shuffle_ps(t1, t3, 0xEE);
}

TARN_GFX_INLINE __m256 inverseOrZero(__m256 a) {
  const __m256 some = _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ);
  return select(some, _mm256_div_ps(splat(1.0f), a), _mm256_setzero_ps());
}

TARN_GFX_INLINE void loadBlock(const float* px, Block& o) {
  __m256 r = _mm256_loadu_ps(px), g = _mm256_loadu_ps(px + 8), b = _mm256_loadu_ps(px + 16),
         a = _mm256_loadu_ps(px + 24);
  transpose(r, g, b, a);
  _mm256_storeu_ps(o.r, r);
  _mm256_storeu_ps(o.g, g);
  _mm256_storeu_ps(o.b, b);
  _mm256_storeu_ps(o.a, a);
}

TARN_GFX_INLINE void storeBlock(const Block& o, float* px) {
  __m256 r = _mm256_loadu_ps(o.r), g = _mm256_loadu_ps(o.g), b = _mm256_loadu_ps(o.b),
         a = _mm256_loadu_ps(o.a);
  transpose(r, g, b, a);
  _mm256_storeu_ps(px, r);
  _mm256_storeu_ps(px + 8, g);
  _mm256_storeu_ps(px + 16, b);
  _mm256_storeu_ps(px + 24, a);
}

constexpr int groupOfLane(int) {
  return 0;
}

TARN_GFX_INLINE void encodeBlock(Block& o) {
  const __m256 inv = inverseOrZero(_mm256_loadu_ps(o.a));
  _mm256_storeu_ps(o.r, encode(_mm256_mul_ps(_mm256_loadu_ps(o.r), inv)));
  _mm256_storeu_ps(o.g, encode(_mm256_mul_ps(_mm256_loadu_ps(o.g), inv)));
  _mm256_storeu_ps(o.b, encode(_mm256_mul_ps(_mm256_loadu_ps(o.b), inv)));
}

TARN_GFX_INLINE int zeroGroups(const float* lanes) {
  return _mm256_movemask_ps(
             _mm256_cmp_ps(_mm256_loadu_ps(lanes), _mm256_setzero_ps(), _CMP_EQ_OQ)) == 0xFF;
}

TARN_GFX_INLINE int atLeastGroups(const float* lanes, float v) {
  return _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(lanes), splat(v), _CMP_GE_OQ)) == 0xFF;
}

TARN_GFX_INLINE void storeDecoded(const Block& g, float* px) {
  const __m256 a = _mm256_loadu_ps(g.a);
  const __m256 some = _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ);
  const __m256 inv = inverseOrZero(a);
  auto channel = [&](const float* c) {
    const __m256 v = _mm256_mul_ps(decode(_mm256_mul_ps(_mm256_loadu_ps(c), inv)), a);
    return select(some, v, _mm256_setzero_ps());
  };
  __m256 r = channel(g.r), gg = channel(g.g), b = channel(g.b);
  __m256 al = select(some, a, _mm256_setzero_ps());
  transpose(r, gg, b, al);
  _mm256_storeu_ps(px, r);
  _mm256_storeu_ps(px + 8, gg);
  _mm256_storeu_ps(px + 16, b);
  _mm256_storeu_ps(px + 24, al);
}

template <typename Lanes> TARN_GFX_INLINE bool noLaneSet(const Lanes& v) {
  static_assert(sizeof v == 32);
  __m256i x;
  std::memcpy(&x, &v, sizeof x);
  return _mm256_testz_si256(x, x);
}

#include "gfx/blend_rows.inc"

} // namespace wide
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512dq,avx512vl")
namespace widest {

// Two groups of eight pixels a block, each group's lanes spread over the
// four 128-bit quarters (see transpose).
constexpr int kLanes = 16;

struct Block {
  float r[kLanes], g[kLanes], b[kLanes], a[kLanes];
};

TARN_GFX_INLINE __m512 splat(float v) {
  return _mm512_set1_ps(v);
}
TARN_GFX_INLINE __m512i splatInt(std::uint32_t v) {
  return _mm512_set1_epi32(static_cast<int>(v));
}
// Eight entries, the rest 0 (a masked load reads nothing past the table).
TARN_GFX_INLINE __m512 table8(const float* t) {
  return _mm512_maskz_loadu_ps(0x00FF, t);
}

// The unmasked forms of these intrinsics start from an undefined register,
// which this compiler reports as uninitialised; the zero-masked forms with
// every lane selected are the same instructions without that start.
constexpr __mmask16 kAll = 0xFFFF;
constexpr __mmask32 kAllHalves = 0xFFFFFFFFu;
TARN_GFX_INLINE __m512 maxPs(__m512 a, __m512 b) {
  return _mm512_maskz_max_ps(kAll, a, b);
}
TARN_GFX_INLINE __m512 minPs(__m512 a, __m512 b) {
  return _mm512_maskz_min_ps(kAll, a, b);
}
TARN_GFX_INLINE __m512 lookup(__m512i index, __m512 table) {
  return _mm512_maskz_permutexvar_ps(kAll, index, table);
}
TARN_GFX_INLINE __m512i shiftRight(__m512i v, unsigned bits) {
  return _mm512_maskz_srli_epi32(kAll, v, bits);
}
TARN_GFX_INLINE __m512i shiftLeft(__m512i v, unsigned bits) {
  return _mm512_maskz_slli_epi32(kAll, v, bits);
}
// Products of the low 16 bits of each lane (the high halves are 0 here).
TARN_GFX_INLINE __m512i mulHigh16(__m512i a, __m512i b) {
  return _mm512_maskz_mulhi_epu16(kAllHalves, a, b);
}
TARN_GFX_INLINE __m512i mulLow16(__m512i a, __m512i b) {
  return _mm512_maskz_mullo_epi16(kAllHalves, a, b);
}

// The wide form's operations on sixteen lanes; tables of up to sixteen
// entries are one lookup.
TARN_GFX_INLINE __m512 cubic(const float (&c)[4][8], __m512i bits) {
  const __m512i seg = _mm512_and_si512(shiftRight(bits, 20), splatInt(7));
  const __m512 t =
      _mm512_sub_ps(_mm512_castsi512_ps(_mm512_or_si512(
                        _mm512_and_si512(bits, splatInt(0x000FFFFFu)), splatInt(0x3F800000u))),
                    splat(segments::kSegmentCentre));
  __m512 p = lookup(seg, table8(c[3]));
  p = _mm512_add_ps(_mm512_mul_ps(p, t), lookup(seg, table8(c[2])));
  p = _mm512_add_ps(_mm512_mul_ps(p, t), lookup(seg, table8(c[1])));
  return _mm512_add_ps(_mm512_mul_ps(p, t), lookup(seg, table8(c[0])));
}

TARN_GFX_INLINE __m512 encode(__m512 c) {
  c = maxPs(c, _mm512_setzero_ps());
  const __m512 linear = _mm512_mul_ps(c, splat(12.92f));
  const __m512i bits = _mm512_castps_si512(c);
  const __m512i n = _mm512_add_epi32(shiftRight(bits, 23), splatInt(5));
  const __m512i q = mulHigh16(n, splatInt(5462));
  const __m512i r = _mm512_sub_epi32(n, mulLow16(q, splatInt(12)));
  const __m512 scale =
      _mm512_castsi512_ps(shiftLeft(_mm512_add_epi32(mulLow16(q, splatInt(5)), splatInt(72)), 23));
  const __m512 residue = lookup(r, _mm512_loadu_ps(segments::kEncodeResidue));
  const __m512 curve = _mm512_sub_ps(
      _mm512_mul_ps(_mm512_mul_ps(cubic(segments::kEncodeCubic, bits), residue), scale),
      splat(0.055f));
  __m512 result = _mm512_mask_blend_ps(
      _mm512_cmp_ps_mask(c, splat(segments::kEncodeLinearBelow), _CMP_LE_OQ), curve, linear);
  result =
      _mm512_mask_blend_ps(_mm512_cmp_ps_mask(c, splat(1.0f), _CMP_EQ_OQ), result, splat(1.0f));
  return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(c, splat(segments::kHuge), _CMP_GE_OQ), result, c);
}

TARN_GFX_INLINE __m512 decode(__m512 c) {
  c = maxPs(c, _mm512_setzero_ps());
  const __m512 linear = _mm512_mul_ps(c, splat(1.0f / 12.92f));
  const __m512 v = _mm512_add_ps(minPs(c, splat(segments::kDecodeMax)), splat(0.055f));
  const __m512i bits = _mm512_castps_si512(v);
  const __m512i n = _mm512_add_epi32(shiftRight(bits, 23), splatInt(3));
  const __m512i q = mulHigh16(n, splatInt(13108));
  const __m512i r = _mm512_sub_epi32(n, mulLow16(q, splatInt(5)));
  const __m512 scale = _mm512_castsi512_ps(
      shiftLeft(_mm512_sub_epi32(mulLow16(q, splatInt(12)), splatInt(185)), 23));
  const __m512 residue = lookup(r, table8(segments::kDecodeResidue));
  const __m512 curve =
      _mm512_mul_ps(_mm512_mul_ps(cubic(segments::kDecodeCubic, bits), residue), scale);
  __m512 result = _mm512_mask_blend_ps(
      _mm512_cmp_ps_mask(c, splat(segments::kDecodeLinearBelow), _CMP_LE_OQ), curve, linear);
  result =
      _mm512_mask_blend_ps(_mm512_cmp_ps_mask(c, splat(1.0f), _CMP_EQ_OQ), result, splat(1.0f));
  return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(c, splat(segments::kHuge), _CMP_GE_OQ), result, c);
}

// The wide transpose in each 128-bit quarter: lane 4k + j holds pixel
// 4j + k, so the first group of eight pixels sits in lanes 0 1 4 5 8 9 12 13.
TARN_GFX_INLINE void transpose(__m512& x0, __m512& x1, __m512& x2, __m512& x3) {
  const __m512 t0 = _mm512_maskz_unpacklo_ps(kAll, x0, x1),
               t1 = _mm512_maskz_unpackhi_ps(kAll, x0, x1);
  const __m512 t2 = _mm512_maskz_unpacklo_ps(kAll, x2, x3),
               t3 = _mm512_maskz_unpackhi_ps(kAll, x2, x3);
  x0 = _mm512_maskz_shuffle_ps(kAll, t0, t2, 0x44);
  x1 = _mm512_maskz_shuffle_ps(kAll, t0, t2, 0xEE);
  x2 = _mm512_maskz_shuffle_ps(kAll, t1, t3, 0x44);
  x3 = _mm512_maskz_shuffle_ps(kAll, t1, t3, 0xEE);
}
constexpr __mmask16 kFirstGroup = 0x3333, kSecondGroup = 0xCCCC;

TARN_GFX_INLINE int groupsOf(__mmask16 m) {
  return ((m & kFirstGroup) == kFirstGroup ? 1 : 0) | ((m & kSecondGroup) == kSecondGroup ? 2 : 0);
}

TARN_GFX_INLINE __m512 inverseOrZero(__m512 a) {
  const __mmask16 some = _mm512_cmp_ps_mask(a, _mm512_setzero_ps(), _CMP_GT_OQ);
  return _mm512_maskz_mov_ps(some, _mm512_div_ps(splat(1.0f), a));
}

TARN_GFX_INLINE void loadBlock(const float* px, Block& o) {
  __m512 r = _mm512_loadu_ps(px), g = _mm512_loadu_ps(px + 16), b = _mm512_loadu_ps(px + 32),
         a = _mm512_loadu_ps(px + 48);
  transpose(r, g, b, a);
  _mm512_storeu_ps(o.r, r);
  _mm512_storeu_ps(o.g, g);
  _mm512_storeu_ps(o.b, b);
  _mm512_storeu_ps(o.a, a);
}

TARN_GFX_INLINE void storeBlock(const Block& o, float* px) {
  __m512 r = _mm512_loadu_ps(o.r), g = _mm512_loadu_ps(o.g), b = _mm512_loadu_ps(o.b),
         a = _mm512_loadu_ps(o.a);
  transpose(r, g, b, a);
  _mm512_storeu_ps(px, r);
  _mm512_storeu_ps(px + 16, g);
  _mm512_storeu_ps(px + 32, b);
  _mm512_storeu_ps(px + 48, a);
}

// Lanes 0 1 4 5 8 9 12 13 hold the first group (see transpose).
constexpr int groupOfLane(int lane) {
  return (lane >> 1) & 1;
}

TARN_GFX_INLINE void encodeBlock(Block& o) {
  const __m512 inv = inverseOrZero(_mm512_loadu_ps(o.a));
  _mm512_storeu_ps(o.r, encode(_mm512_mul_ps(_mm512_loadu_ps(o.r), inv)));
  _mm512_storeu_ps(o.g, encode(_mm512_mul_ps(_mm512_loadu_ps(o.g), inv)));
  _mm512_storeu_ps(o.b, encode(_mm512_mul_ps(_mm512_loadu_ps(o.b), inv)));
}

TARN_GFX_INLINE void storeDecoded(const Block& g, float* px) {
  const __m512 a = _mm512_loadu_ps(g.a);
  const __mmask16 some = _mm512_cmp_ps_mask(a, _mm512_setzero_ps(), _CMP_GT_OQ);
  const __m512 inv = inverseOrZero(a);
  auto channel = [&](const float* c) {
    return _mm512_maskz_mov_ps(some,
                               _mm512_mul_ps(decode(_mm512_mul_ps(_mm512_loadu_ps(c), inv)), a));
  };
  __m512 r = channel(g.r), gg = channel(g.g), b = channel(g.b);
  __m512 al = _mm512_maskz_mov_ps(some, a);
  transpose(r, gg, b, al);
  _mm512_storeu_ps(px, r);
  _mm512_storeu_ps(px + 16, gg);
  _mm512_storeu_ps(px + 32, b);
  _mm512_storeu_ps(px + 48, al);
}

TARN_GFX_INLINE int zeroGroups(const float* lanes) {
  return groupsOf(_mm512_cmp_ps_mask(_mm512_loadu_ps(lanes), _mm512_setzero_ps(), _CMP_EQ_OQ));
}

TARN_GFX_INLINE int atLeastGroups(const float* lanes, float v) {
  return groupsOf(_mm512_cmp_ps_mask(_mm512_loadu_ps(lanes), splat(v), _CMP_GE_OQ));
}

template <typename Lanes> TARN_GFX_INLINE bool noLaneSet(const Lanes& v) {
  static_assert(sizeof v == 64);
  __m512i x;
  std::memcpy(&x, &v, sizeof x);
  return _mm512_test_epi32_mask(x, x) == 0;
}

#include "gfx/blend_rows.inc"

} // namespace widest
#pragma GCC pop_options
#endif

// The fastest form this processor runs.
rows::Form bestForm() {
#ifdef TARN_GFX_WIDE
  return static_cast<rows::Form>(core::isa());
#else
  return rows::Form::Portable;
#endif
}

void blendModesRowAs(rows::Form form, int mode, const float* src, const float* dst, float* out,
                     int n, bool oneColour = false) {
#ifdef TARN_GFX_WIDE
  if (form == rows::Form::Avx512 && bestForm() == rows::Form::Avx512) {
    widest::blendModesRow(mode, src, dst, out, n, oneColour);
    return;
  }
  if (form != rows::Form::Portable && bestForm() != rows::Form::Portable) {
    wide::blendModesRow(mode, src, dst, out, n, oneColour);
    return;
  }
#endif
  (void)form;
  plain::blendModesRow(mode, src, dst, out, n, oneColour);
}

void crossFadeRowAs(rows::Form form, float t, const float* src, const float* dst, float* out,
                    int n) {
#ifdef TARN_GFX_WIDE
  if (form == rows::Form::Avx512 && bestForm() == rows::Form::Avx512) {
    widest::crossFadeRow(t, src, dst, out, n);
    return;
  }
  if (form != rows::Form::Portable && bestForm() != rows::Form::Portable) {
    wide::crossFadeRow(t, src, dst, out, n);
    return;
  }
#endif
  (void)form;
  plain::crossFadeRow(t, src, dst, out, n);
}

int groupRunAs(rows::Form form, const float* p, int groups, bool passing) {
#ifdef TARN_GFX_WIDE
  if (form == rows::Form::Avx512 && bestForm() == rows::Form::Avx512)
    return widest::groupRun(p, groups, passing);
  if (form != rows::Form::Portable && bestForm() != rows::Form::Portable)
    return wide::groupRun(p, groups, passing);
#endif
  (void)form;
  return plain::groupRun(p, groups, passing);
}

void blendModesRowImpl(int mode, const float* src, const float* dst, float* out, int n) {
  blendModesRowAs(bestForm(), mode, src, dst, out, n);
}

void crossFadeRowImpl(float t, const float* src, const float* dst, float* out, int n) {
  crossFadeRowAs(bestForm(), t, src, dst, out, n);
}

} // namespace

namespace rows {

void blendModes(std::span<const float> uniforms, const float* src, const float* dst, float* out,
                int n) {
  blendModesRowImpl(modeFromUniform(uniforms.empty() ? 0.0f : uniforms[0]), src, dst, out, n);
}

void blendModesColour(std::span<const float> uniforms, const float* src, const float* dst,
                      float* out, int n) {
  blendModesColourAs(bestForm(), uniforms, src, dst, out, n);
}

void blendModesColourAs(Form form, std::span<const float> uniforms, const float* src,
                        const float* dst, float* out, int n) {
  blendModesRowAs(form, modeFromUniform(uniforms.empty() ? 0.0f : uniforms[0]), src, dst, out, n,
                  true);
}

void behind(std::span<const float> uniforms, const float* src, const float* dst, float* out,
            int n) {
  behindAs(bestForm(), uniforms, src, dst, out, n);
}

void behindAs(Form form, std::span<const float>, const float* src, const float* dst, float* out,
              int n) {
  // What is drawn already goes over the new colour: Normal with the roles
  // swapped. Drawn in place, the groups of eight it covers and would give
  // back as they are are left alone; the rest are blended in runs that start
  // on the row's own groups, so every group meets the same shortcuts.
  if (out != dst) return blendModesRowAs(form, kBlendNormal, dst, src, out, n);
  int x = 0;
  while (x < n) {
    x += 8 * groupRunAs(form, dst + std::size_t(x) * 4, (n - x) / 8, true);
    if (x >= n) break;
    int end = std::min(x + 8, n);
    end += 8 * groupRunAs(form, dst + std::size_t(end) * 4, (n - end) / 8, false);
    if (n - end < 8) end = n; // a last partial group is never passed over
    const std::size_t at = std::size_t(x) * 4;
    blendModesRowAs(form, kBlendNormal, dst + at, src + at, out + at, end - x);
    x = end;
  }
}

void crossFade(std::span<const float> uniforms, const float* src, const float* dst, float* out,
               int n) {
  crossFadeRowImpl(fadeFromUniform(uniforms), src, dst, out, n);
}

std::vector<Form> availableForms() {
  std::vector<Form> forms{Form::Portable};
#ifdef TARN_GFX_WIDE
  if (core::runs(core::Isa::Avx2)) forms.push_back(Form::Avx2);
  if (core::runs(core::Isa::Avx512)) forms.push_back(Form::Avx512);
#endif
  return forms;
}

void blendModesAs(Form form, std::span<const float> uniforms, const float* src, const float* dst,
                  float* out, int n) {
  blendModesRowAs(form, modeFromUniform(uniforms.empty() ? 0.0f : uniforms[0]), src, dst, out, n);
}

void crossFadeAs(Form form, std::span<const float> uniforms, const float* src, const float* dst,
                 float* out, int n) {
  crossFadeRowAs(form, fadeFromUniform(uniforms), src, dst, out, n);
}

void maxAlpha(std::span<const float>, const float* src, const float* dst, float* out, int n) {
  for (int i = 0; i < n * 4; i += 4) {
    const float sa = src[i + 3];
    float o[4];
    for (int c = 0; c < 4; ++c)
      o[c] = src[i + c] + dst[i + c] * (1 - sa);
    const float cap = std::max(sa, dst[i + 3]);
    const float k = o[3] > cap ? cap / o[3] : 1.0f;
    for (int c = 0; c < 4; ++c)
      out[i + c] = o[c] * k;
  }
}

} // namespace rows

BlenderRef blendModeBlender(int mode) {
  // Out-of-range modes are clamped first, so they share the entry of the mode
  // they composite as instead of growing the cache without bound.
  mode =
      std::min(std::max(mode, static_cast<int>(kBlendNormal)), static_cast<int>(kBlendLuminosity));
  // One blender per mode for the process, all made on first use and never
  // changed after: a constant table that any thread reads without a lock.
  constexpr std::size_t kModes = static_cast<std::size_t>(kBlendLuminosity - kBlendNormal) + 1;
  static const std::array<BlenderRef, kModes> blenders = [] {
    std::array<BlenderRef, kModes> all;
    for (std::size_t i = 0; i < kModes; ++i) {
      const float uniform = static_cast<float>(kBlendNormal + static_cast<int>(i));
      all[i] = makeBlender("blend modes", std::span<const float>(&uniform, 1));
    }
    return all;
  }();
  return blenders[static_cast<std::size_t>(mode - kBlendNormal)];
}

bool normalRowCoversAnything(const Color4f& premul, int n) {
  return premul.a >= kOpaqueEnough && n > 0 && n % 8 == 0;
}

bool behindLeavesRow(float leastAlpha, int n) {
  // Behind is Normal with the roles swapped: the same rule, for the pixels drawn.
  return normalRowCoversAnything({0, 0, 0, leastAlpha}, n);
}

BlenderRef normalBlender() {
  return blendModeBlender(kBlendNormal);
}

BlenderRef behindBlender() {
  static const BlenderRef blender = makeBlender("behind");
  return blender;
}

BlenderRef crossFadeBlender(float t) {
  return makeBlender("cross-fade", std::span<const float>(&t, 1));
}

BlenderRef maxAlphaBlender() {
  static const BlenderRef blender = makeBlender("max-alpha");
  return blender;
}

void blendModeReference(int mode, const float src[4], const float dst[4], float out[4]) {
  mode = std::min(std::max(mode, 0), 16);
  // The exact curves give exactly 1 at 1, which Color Burn and Dodge test for.
  auto enc = [](double c) { return core::srgbEncodeExact(c); };
  auto dec = [](double c) { return core::srgbDecodeExact(c); };
  const double as = src[3], ad = dst[3];
  double cs[3], cb[3];
  for (int c = 0; c < 3; ++c) {
    cs[c] = enc(as > 0 ? src[c] / as : 0.0);
    cb[c] = enc(ad > 0 ? dst[c] / ad : 0.0);
  }
  double f[3];
  if (mode >= kBlendHue) {
    plain::Block bb{}, ss{}, ff{};
    bb.r[0] = static_cast<float>(cb[0]), bb.g[0] = static_cast<float>(cb[1]),
    bb.b[0] = static_cast<float>(cb[2]);
    ss.r[0] = static_cast<float>(cs[0]), ss.g[0] = static_cast<float>(cs[1]),
    ss.b[0] = static_cast<float>(cs[2]);
    plain::blendFunction(mode, bb, ss, ff);
    f[0] = ff.r[0], f[1] = ff.g[0], f[2] = ff.b[0];
  } else {
    for (int c = 0; c < 3; ++c) {
      const double b = cb[c], s = cs[c];
      auto scr = [](double x, double y) { return x + y - x * y; };
      switch (mode) {
      case kBlendNormal:
        f[c] = s;
        break;
      case kBlendDarken:
        f[c] = std::min(b, s);
        break;
      case kBlendMultiply:
        f[c] = b * s;
        break;
      case kBlendColorBurn:
        f[c] = b >= 1 ? 1 : (s <= 0 ? 0 : 1 - std::min(1.0, (1 - b) / s));
        break;
      case kBlendAdd:
        f[c] = b + s;
        break;
      case kBlendLighten:
        f[c] = std::max(b, s);
        break;
      case kBlendScreen:
        f[c] = scr(b, s);
        break;
      case kBlendColorDodge:
        f[c] = b <= 0 ? 0 : (s >= 1 ? 1 : std::min(1.0, b / (1 - s)));
        break;
      case kBlendOverlay:
        f[c] = b <= 0.5 ? 2 * s * b : scr(s, 2 * b - 1);
        break;
      case kBlendSoftLight: {
        const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
        f[c] = s <= 0.5 ? b - (1 - 2 * s) * b * (1 - b) : b + (2 * s - 1) * (d - b);
        break;
      }
      case kBlendHardLight:
        f[c] = s <= 0.5 ? 2 * b * s : scr(b, 2 * s - 1);
        break;
      case kBlendDifference:
        f[c] = std::abs(s - b);
        break;
      default:
        f[c] = s + b - 2 * s * b;
        break;
      }
    }
  }
  const double a = as + ad - as * ad;
  if (!(a > 0)) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  for (int c = 0; c < 3; ++c) {
    const double g = as * (1 - ad) * cs[c] + ad * (1 - as) * cb[c] + as * ad * f[c];
    out[c] = static_cast<float>(dec(g / a) * a);
  }
  out[3] = static_cast<float>(a);
}

} // namespace tarn::gfx
