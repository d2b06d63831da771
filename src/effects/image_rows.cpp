// Row conversions between work texels and display-encoded values for the
// image effects' pixel loops. The curves here are branch-free series, so a
// row's values convert in vector registers (this file builds at -O3 without
// trapping math); they agree with the exact curves within about a millionth.
#include "effects/image_kernels.h"
#include "effects/vector_width.h"
#include "gfx/srgb_segments.h"
#include "gpu/srgb.h"

#include <bit>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarn::effects::img {

void expValues(const float* in, float* out, int count) {
  for (int i = 0; i < count; ++i)
    out[i] = k::exp2Fast(in[i] * 1.44269504f);
}

namespace {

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

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq")
namespace widest {
typedef float VF __attribute__((vector_size(64)));
typedef std::int32_t VI __attribute__((vector_size(64)));
typedef std::uint32_t VU __attribute__((vector_size(64)));
constexpr int kLanes = 16;
constexpr VI kAlphaLanes = {3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15};
inline VF maxV(VF a, VF b) {
  return __builtin_ia32_maxps512_mask(a, b, a, 0xffff, _MM_FROUND_CUR_DIRECTION);
}
inline VF minV(VF a, VF b) {
  return __builtin_ia32_minps512_mask(a, b, a, 0xffff, _MM_FROUND_CUR_DIRECTION);
}
inline bool allLanes(VI m) {
  return _mm512_movepi32_mask((__m512i)m) == 0xffff;
}
// allEqual and allBetween with the comparisons' masks tested as they are
// rather than widened into vectors and narrowed again.
#define TARN_ROWS_OWN_LANE_TESTS
inline bool allEqual(VF v, float value) {
  return _mm512_cmp_ps_mask((__m512)v, _mm512_set1_ps(value), _CMP_EQ_OQ) == 0xffff;
}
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

const float* floats(const k::float4* p) {
  return reinterpret_cast<const float*>(p);
}
float* floats(k::float4* p) {
  return reinterpret_cast<float*>(p);
}

} // namespace

void encodeValues(const float* in, float* out, int count) {
  TARN_WIDTH_CALL(encodeValues, in, out, count);
}

void decodeValues(const float* in, float* out, int count) {
  TARN_WIDTH_CALL(decodeValues, in, out, count);
}

void toDisplayRow(const k::float4* in, k::float4* out, int n) {
  TARN_WIDTH_CALL(toDisplayRow, floats(in), floats(out), n);
}

void fromDisplayRow(const k::float4* in, k::float4* out, int n) {
  TARN_WIDTH_CALL(fromDisplayRow, floats(in), floats(out), n);
}

void fromDisplayPremultipliedRow(const k::float4* in, k::float4* out, int n) {
  TARN_WIDTH_CALL(fromDisplayPremultipliedRow, floats(in), floats(out), n);
}

void displayPremultipliedRow(const k::float4* in, k::float4* out, int n) {
  TARN_WIDTH_CALL(displayPremultipliedRow, floats(in), floats(out), n);
}

void toDisplayPlanes(const k::float4* in, int n, float* r, float* g, float* b, float* a,
                     Curves curves) {
  TARN_WIDTH_CALL(toDisplayPlanes, floats(in), n, r, g, b, a, curves == Curves::Tabled);
}

void fromDisplayPlanes(const float* r, const float* g, const float* b, const float* a, int n,
                       k::float4* out, Curves curves) {
  TARN_WIDTH_CALL(fromDisplayPlanes, r, g, b, a, n, floats(out), curves == Curves::Tabled);
}

void sharpenRow(const SharpenPlanes& planes, const k::float4* texels, int x0, int x1, float amount,
                k::float4* out) {
  TARN_WIDTH_CALL(sharpenRow, planes, floats(texels), x0, x1, amount, floats(out));
}

void lumaKeyRow(const k::float4* in, k::float4* out, int n, const LumaKey& key) {
  TARN_WIDTH_CALL(lumaKeyRow, floats(in), floats(out), n, key);
}

bool paletteMix(const PaletteStops& stops, const float* t, const float* shown, int n, float* r,
                float* g, float* b) {
  return TARN_WIDTH_CALL(paletteMix, stops, t, shown, n, r, g, b);
}

bool coloramaRow(const k::float4* in, k::float4* out, int n, const ColoramaRow& c) {
  return TARN_WIDTH_CALL(coloramaRow, floats(in), floats(out), n, c);
}

void powValues(const float* in, float* out, int count, float exponent) {
  TARN_WIDTH_CALL(powValues, in, out, count, exponent);
}

void highlightAccumulate(const k::float4* taps, int n, float ring, float exponent, float* sums,
                         int plane) {
  TARN_WIDTH_CALL(highlightAccumulate, floats(taps), n, ring, exponent, sums, plane);
}

void lensTaps(const LensTaps& taps) {
  TARN_WIDTH_CALL(lensTaps, taps);
}

LensCopied lensPlanes(const float* row, const int* columns, int firstColumn, int width,
                      int straightLo, int straightHi, int stride, float* planes) {
  return TARN_WIDTH_CALL(lensPlanes, row, columns, firstColumn, width, straightLo, straightHi,
                         stride, planes);
}

void spreadTerms(const CloudTerms& terms, const float* px, float* sum) {
  TARN_WIDTH_CALL(spreadTerms, terms, px, sum);
}

} // namespace tarn::effects::img
