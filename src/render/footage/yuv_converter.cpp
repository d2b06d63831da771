#include "render/footage/yuv_converter.h"

#include "core/base/isa.h"
#include "core/base/thread_pool.h"
#include "effects/prelude.h"
#include "gpu/context.h"
#include "gpu/half.h"
#include "gpu/kernel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarn::render {

namespace {

using gpu::cpu::BindingKind;
using gpu::cpu::BindingSlot;
using gpu::cpu::KernelArgs;
using gpu::cpu::KernelDef;
using wgpu::TextureFormat;

// The kernel's text keys the pipeline cache; OUT_FORMAT is replaced by the
// output format before the pipeline is made.
constexpr const char* kYuvText =
    "// yuv to rgba 1: planes to OUT_FORMAT, matrix and range, cubic chroma (B 0, C param)";

constexpr int kMaxPlaneKeys = 16;

// Mitchell–Netravali with B = 0.
float cubicWeight(float x, float c) {
  x = std::fabs(x);
  if (x < 1.0f) return ((12.0f - 6.0f * c) * x * x * x + (-18.0f + 6.0f * c) * x * x + 6.0f) / 6.0f;
  if (x < 2.0f)
    return (-6.0f * c * x * x * x + 30.0f * c * x * x - 48.0f * c * x + 24.0f * c) / 6.0f;
  return 0.0f;
}

// Four chroma samples along one axis, clamped into the plane, with weights.
struct Axis {
  int index[4] = {0, 0, 0, 0};
  float weight[4] = {0, 0, 0, 0};
};

// `reach` is how many chroma samples the plane really holds (indices are
// clamped into it); `csize` is the chroma size the position scales by.
Axis axisWeights(int pixel, std::uint32_t size, std::uint32_t reach, std::uint32_t shift,
                 float site, std::uint32_t mode, float c, std::uint32_t csize) {
  const float pos =
      (float(pixel) + 1.0f - site) * (float(csize) / float(std::max(size, 1u))) - 0.5f;
  const float base = std::floor(pos);
  const float f = pos - base;
  const int first = int(base) - 1;
  Axis axis;
  const int last = int(std::max(reach, 1u)) - 1;
  for (int i = 0; i < 4; ++i)
    axis.index[i] = std::clamp(first + i, 0, last);
  if (shift == 0) {
    axis.weight[1] = 1.0f;
  } else if (mode == 0) {
    axis.weight[f < 0.5f ? 1 : 2] = 1.0f;
  } else if (mode == 1) {
    axis.weight[1] = 1.0f - f;
    axis.weight[2] = f;
  } else {
    const float w[4] = {cubicWeight(1.0f + f, c), cubicWeight(f, c), cubicWeight(1.0f - f, c),
                        cubicWeight(2.0f - f, c)};
    const float sum = w[0] + w[1] + w[2] + w[3];
    for (int i = 0; i < 4; ++i)
      axis.weight[i] = w[i] / sum;
  }
  return axis;
}

// Half floats of values in 0 … 1, rounded to nearest even exactly as
// floatToHalf rounds them (checked over every float of that range), without
// branches so the row loop vectorises: subnormal halves come from adding
// 0.5, which leaves their bits rounded at the bottom of the mantissa.
std::uint16_t unitToHalf(float v) {
  std::uint32_t f;
  std::memcpy(&f, &v, sizeof f);
  const float shifted = v + 0.5f;
  std::uint32_t subnormal;
  std::memcpy(&subnormal, &shifted, sizeof subnormal);
  subnormal -= 0x3f000000u;
  const std::uint32_t normal = (f + 0xc8000fffu + ((f >> 13) & 1u)) >> 13; // exponent −112
  return std::uint16_t(f < (113u << 23) ? subnormal : normal);
}

// Written as max then min (the same values as a clamp, NaN aside) so that it
// compiles to the processor's min and max instead of blends.
float unit(float v) {
  return std::min(std::max(v, 0.0f), 1.0f);
}

// x / d rounded exactly as the division rounds it, from inv = 1 / d and two
// fused corrections: a multiply and two fused steps cost less than the
// division. Checked against the division for every float numerator from 2^-40
// to 2^40 in size and every code range's divisor (219·s, 224·s, 2^bits − 1).
template <bool Fused> [[gnu::always_inline]] inline float quotient(float x, float d, float inv) {
  if constexpr (Fused) {
    const float q = x * inv;
    return __builtin_fmaf(__builtin_fmaf(-q, d, x), inv, q);
  } else {
    return x / d;
  }
}

// Eight-bit frames are converted in integers, which give the same result in
// every vector form and in the plain one by construction. Filter weights carry
// 14 fraction bits, filtered chroma (its code less the middle) 7, and a
// colour before its rounding to a code 20.
constexpr int kTapBits = 14;
constexpr int kChromaBits = 7;
constexpr int kColourBits = 20;

struct FixedTaps {
  std::int16_t weight[4] = {0, 0, 0, 0};
};

// An axis's weights rounded to kTapBits fraction bits, summing to exactly one
// (the rounding's remainder goes to the largest). False for filters whose
// lobes could carry a sum out of 16 bits (a cubic far from the usual C).
bool fixedTaps(const Axis& a, FixedTaps& out) {
  float spread = 0.0f;
  int largest = 0, sum = 0;
  int q[4];
  for (int i = 0; i < 4; ++i) {
    spread += std::fabs(a.weight[i]);
    q[i] = int(std::lrint(a.weight[i] * float(1 << kTapBits)));
    sum += q[i];
    if (std::fabs(a.weight[i]) > std::fabs(a.weight[largest])) largest = i;
  }
  if (!(spread <= 1.875f)) return false;
  q[largest] += (1 << kTapBits) - sum;
  for (int i = 0; i < 4; ++i)
    out.weight[i] = std::int16_t(q[i]);
  return true;
}

// The horizontal chroma weights of every column, worked out once per frame
// shape on each thread instead of once per pixel. Inside the picture the
// columns repeat with the subsampling's period: column x reads the same four
// weights as column x − period, one chroma sample further on. Over that run
// [regularBegin, regularEnd) the row filters contiguous samples without a
// table of indices (the same products summed in the same order).
struct ColumnWeights {
  std::uint32_t size = 0, csize = 0, shift = 0, mode = 0;
  float site = -1, c = 0;
  int planeWidth = 0;
  std::vector<Axis> axes;
  std::vector<FixedTaps> taps; // the weights in fixed point, when every column has them
  bool tapsFit = false;
  int period = 1;
  int regularBegin = 0, regularEnd = 0;
};

bool unclamped(const Axis& a) {
  return a.index[1] == a.index[0] + 1 && a.index[2] == a.index[0] + 2 &&
         a.index[3] == a.index[0] + 3;
}

bool sameWeights(const Axis& a, const Axis& b) {
  return std::memcmp(a.weight, b.weight, sizeof a.weight) == 0;
}

void findRegularRun(ColumnWeights& cache) {
  const int count = int(cache.axes.size());
  const int period = cache.period;
  int begin = 0;
  while (begin < count && !unclamped(cache.axes[std::size_t(begin)]))
    ++begin;
  int end = std::min(count, begin + period);
  for (int x = begin; x < end; ++x)
    if (!unclamped(cache.axes[std::size_t(x)])) end = x;
  if (end - begin < period) {
    cache.regularBegin = cache.regularEnd = 0;
    return;
  }
  while (end < count) {
    const Axis& a = cache.axes[std::size_t(end)];
    const Axis& before = cache.axes[std::size_t(end - period)];
    if (!unclamped(a) || a.index[0] != before.index[0] + 1 || !sameWeights(a, before)) break;
    ++end;
  }
  cache.regularBegin = begin;
  cache.regularEnd = end;
}

const ColumnWeights& columnWeights(const YuvParams& p, int planeWidth) {
  thread_local ColumnWeights cache;
  if (cache.size != p.size[0] || cache.csize != p.csize[0] || cache.shift != p.shift[0] ||
      cache.mode != p.upsample || cache.site != p.sitex || cache.c != p.cubicC ||
      cache.planeWidth != planeWidth) {
    cache.size = p.size[0];
    cache.csize = p.csize[0];
    cache.shift = p.shift[0];
    cache.mode = p.upsample;
    cache.site = p.sitex;
    cache.c = p.cubicC;
    cache.planeWidth = planeWidth;
    cache.axes.resize(p.size[0]);
    const std::uint32_t reach = std::min<std::uint32_t>(p.csize[0], std::uint32_t(planeWidth));
    for (std::uint32_t x = 0; x < p.size[0]; ++x)
      cache.axes[x] = axisWeights(int(x), p.size[0], reach, p.shift[0], p.sitex, p.upsample,
                                  p.cubicC, p.csize[0]);
    cache.taps.resize(p.size[0]);
    cache.tapsFit = true;
    for (std::uint32_t x = 0; x < p.size[0]; ++x)
      cache.tapsFit = cache.tapsFit && fixedTaps(cache.axes[x], cache.taps[x]);
    cache.period = p.shift[0] == 1 ? 2 : 1;
    findRegularRun(cache);
  }
  return cache;
}

// Where a conversion reads its samples: the Y, Cb, Cr and alpha planes, each
// with its row pitch in bytes and its size.
struct PlaneRows {
  const std::byte* base[4] = {};
  std::size_t pitch[4] = {};
  int width[4] = {}, height[4] = {};
  bool alphaDeep = false;
  template <class T> const T* row(int plane, int y) const {
    return reinterpret_cast<const T*>(base[plane] + pitch[plane] * std::size_t(y));
  }
};

// Output pixels stored whole: four 8-bit or four half-float channels.
using Pixel8 [[gnu::may_alias]] = std::uint32_t;
using Pixel16 [[gnu::may_alias]] = std::uint64_t;

// The filters over contiguous samples, each output the sum
// ((0 + w0·s0) + w1·s1) + … in the order of the per-pixel sums. Separate
// functions with unaliased pointers and weights held in registers, so that
// they vectorise.
template <class Sample>
[[gnu::always_inline]] inline void
verticalTaps(const Sample* __restrict s0, const Sample* __restrict s1, const Sample* __restrict s2,
             const Sample* __restrict s3, const float* w, float* __restrict out, int c0, int c1) {
  const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
  for (int c = c0; c <= c1; ++c) {
    float v = 0.0f;
    v += w0 * float(s0[c]);
    v += w1 * float(s1[c]);
    v += w2 * float(s2[c]);
    v += w3 * float(s3[c]);
    out[c] = v;
  }
}

// Every column of one phase: out[k · period] from samples k … k + 3.
[[gnu::always_inline]] inline void horizontalTaps(const float* __restrict s, const float* w,
                                                  float* __restrict out, int count) {
  const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
  for (int k = 0; k < count; ++k) {
    float v = 0.0f;
    v += w0 * s[k];
    v += w1 * s[k + 1];
    v += w2 * s[k + 2];
    v += w3 * s[k + 3];
    out[k] = v;
  }
}

// Two phases side by side: out[2k] and out[2k + 1].
[[gnu::always_inline]] inline void horizontalPairs(const float* __restrict sa,
                                                   const float* __restrict sb, const float* wa,
                                                   const float* wb, float* __restrict out,
                                                   int count) {
  const float a0 = wa[0], a1 = wa[1], a2 = wa[2], a3 = wa[3];
  const float b0 = wb[0], b1 = wb[1], b2 = wb[2], b3 = wb[3];
  for (int k = 0; k < count; ++k) {
    float va = 0.0f, vb = 0.0f;
    va += a0 * sa[k];
    vb += b0 * sb[k];
    va += a1 * sa[k + 1];
    vb += b1 * sb[k + 1];
    va += a2 * sa[k + 2];
    vb += b2 * sb[k + 2];
    va += a3 * sa[k + 3];
    vb += b3 * sb[k + 3];
    out[2 * k] = va;
    out[2 * k + 1] = vb;
  }
}

// Luma and upsampled chroma to whole output pixels: a loop without
// branches or gathers, so it vectorises.
template <bool Fused, class Sample, class Pixel>
[[gnu::always_inline]] inline void
rgbRow(const Sample* __restrict luma, const float* __restrict cbs, const float* __restrict crs,
       const YuvParams& p, Pixel* __restrict out, int x0, int x1) {
  const float ymin = p.ymin, yrange = p.yrange, cmid = p.cmid, crange = p.crange;
  const float yinv = 1.0f / yrange, cinv = 1.0f / crange;
  const float r0 = p.r[0], r1 = p.r[1], r2 = p.r[2];
  const float g0 = p.g[0], g1 = p.g[1], g2 = p.g[2];
  const float b0 = p.b[0], b1 = p.b[1], b2 = p.b[2];
  for (int x = x0; x < x1; ++x) {
    const float yy = quotient<Fused>(float(luma[x]) - ymin, yrange, yinv);
    const float u = quotient<Fused>(cbs[x] - cmid, crange, cinv);
    const float v = quotient<Fused>(crs[x] - cmid, crange, cinv);
    const float r = unit(r0 * yy + r1 * u + r2 * v);
    const float g = unit(g0 * yy + g1 * u + g2 * v);
    const float b = unit(b0 * yy + b1 * u + b2 * v);
    if constexpr (sizeof(Pixel) == 8) {
      out[x] = std::uint64_t(unitToHalf(r)) | std::uint64_t(unitToHalf(g)) << 16 |
               std::uint64_t(unitToHalf(b)) << 32 | std::uint64_t{0x3c00} << 48; // alpha 1.0
    } else {
      // Rounds: the values are not negative.
      out[x] = std::uint32_t(int(r * 255.0f + 0.5f)) | std::uint32_t(int(g * 255.0f + 0.5f)) << 8 |
               std::uint32_t(int(b * 255.0f + 0.5f)) << 16 | 0xff000000u;
    }
  }
}

// The matrices yuvParams makes: red (1, 0, r2), green (1, g1, g2), blue
// (1, b1, 0). For them a product by 1 and a sum with a product by 0 change
// no value (luma is never −0), so the colour row can leave them out.
bool usualMatrix(const YuvParams& p) {
  return p.r[0] == 1.0f && p.r[1] == 0.0f && p.g[0] == 1.0f && p.b[0] == 1.0f && p.b[2] == 0.0f;
}

#if defined(__x86_64__)
// Every lane: the zero-masking forms of the conversions and clamps are the
// plain instructions without the unset pass-through operand of the others.
constexpr __mmask16 kAll16 = 0xffff;

// quotient<true> on sixteen lanes.
[[gnu::target("avx512f,fma"), gnu::always_inline]] inline __m512 quotient16(__m512 x, __m512 d,
                                                                            __m512 inv) {
  const __m512 q = _mm512_mul_ps(x, inv);
  return _mm512_fmadd_ps(_mm512_fnmadd_ps(q, d, x), inv, q);
}

// Sixteen 8-bit samples as floats.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 samples16(const std::uint8_t* row) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
  return _mm512_maskz_cvtepi32_ps(kAll16, _mm512_maskz_cvtepu8_epi32(kAll16, bytes));
}

[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 samples16(const std::uint16_t* row) {
  const __m256i codes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
  return _mm512_maskz_cvtepi32_ps(kAll16, _mm512_maskz_cvtepu16_epi32(kAll16, codes));
}

// The usual matrix's constants on sixteen lanes, and a group's colour from
// its luma and chroma (before clamping), in rgbRow's order of operations.
struct UsualMatrix16 {
  __m512 ymin, yrange, yinv, cmid, crange, cinv, r2, g1, g2, b1;
  [[gnu::target("avx512f")]] explicit UsualMatrix16(const YuvParams& p)
      : ymin(_mm512_set1_ps(p.ymin)), yrange(_mm512_set1_ps(p.yrange)),
        yinv(_mm512_set1_ps(1.0f / p.yrange)), cmid(_mm512_set1_ps(p.cmid)),
        crange(_mm512_set1_ps(p.crange)), cinv(_mm512_set1_ps(1.0f / p.crange)),
        r2(_mm512_set1_ps(p.r[2])), g1(_mm512_set1_ps(p.g[1])), g2(_mm512_set1_ps(p.g[2])),
        b1(_mm512_set1_ps(p.b[1])) {}
  [[gnu::target("avx512f,fma"), gnu::always_inline]] void
  colour(__m512 luma, const float* cb, const float* cr, __m512& r, __m512& g, __m512& b) const {
    const __m512 yy = quotient16(_mm512_sub_ps(luma, ymin), yrange, yinv);
    const __m512 u = quotient16(_mm512_sub_ps(_mm512_loadu_ps(cb), cmid), crange, cinv);
    const __m512 v = quotient16(_mm512_sub_ps(_mm512_loadu_ps(cr), cmid), crange, cinv);
    r = _mm512_add_ps(yy, _mm512_mul_ps(r2, v));
    g = _mm512_add_ps(_mm512_add_ps(yy, _mm512_mul_ps(g1, u)), _mm512_mul_ps(g2, v));
    b = _mm512_add_ps(yy, _mm512_mul_ps(b1, u));
  }
};

// unit(v) · 255 + 0.5 truncated, on sixteen lanes.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512i
code16(__m512 v, __m512 zero, __m512 one, __m512 scale, __m512 half) {
  v = _mm512_maskz_min_ps(kAll16, _mm512_maskz_max_ps(kAll16, v, zero), one);
  return _mm512_maskz_cvttps_epi32(kAll16, _mm512_add_ps(_mm512_mul_ps(v, scale), half));
}

// rgbRow for 8-bit samples and output with sixteen lanes and the usual
// matrix: the same operations in the same order, written out so that the
// clamps are single min and max instructions and nothing spills.
[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl,fma")]] void
rgbRow8Wide(const std::uint8_t* __restrict luma, const float* __restrict cbs,
            const float* __restrict crs, const YuvParams& p, Pixel8* __restrict out, int x0,
            int x1) {
  const UsualMatrix16 m(p);
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
  const __m512 scale = _mm512_set1_ps(255.0f), half = _mm512_set1_ps(0.5f);
  const __m512i opaque = _mm512_set1_epi32(std::int32_t(0xff000000u));
  int x = x0;
  for (; x + 16 <= x1; x += 16) {
    const __m512 l = samples16(luma + x);
    __m512 red, green, blue;
    m.colour(l, cbs + x, crs + x, red, green, blue);
    const __m512i r = code16(red, zero, one, scale, half);
    const __m512i g = code16(green, zero, one, scale, half);
    const __m512i b = code16(blue, zero, one, scale, half);
    // r | g << 8 | b << 16, then alpha 255.
    const __m512i rgb = _mm512_ternarylogic_epi32(r, _mm512_maskz_slli_epi32(kAll16, g, 8),
                                                  _mm512_maskz_slli_epi32(kAll16, b, 16), 0xfe);
    _mm512_storeu_si512(out + x, _mm512_or_si512(rgb, opaque));
  }
  if (x < x1) rgbRow<true>(luma, cbs, crs, p, out, x, x1);
}

// verticalTaps sixteen columns at a time straight from the samples (the
// same products and sums).
template <class Sample>
[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl")]] void
verticalTapsWide(const Sample* __restrict s0, const Sample* __restrict s1,
                 const Sample* __restrict s2, const Sample* __restrict s3, const float* w,
                 float* __restrict out, int c0, int c1) {
  const __m512 w0 = _mm512_set1_ps(w[0]), w1 = _mm512_set1_ps(w[1]);
  const __m512 w2 = _mm512_set1_ps(w[2]), w3 = _mm512_set1_ps(w[3]);
  const __m512 zero = _mm512_setzero_ps();
  int c = c0;
  for (; c + 16 <= c1 + 1; c += 16) {
    __m512 v = _mm512_add_ps(zero, _mm512_mul_ps(w0, samples16(s0 + c)));
    v = _mm512_add_ps(v, _mm512_mul_ps(w1, samples16(s1 + c)));
    v = _mm512_add_ps(v, _mm512_mul_ps(w2, samples16(s2 + c)));
    v = _mm512_add_ps(v, _mm512_mul_ps(w3, samples16(s3 + c)));
    _mm512_storeu_ps(out + c, v);
  }
  if (c <= c1) verticalTaps(s0, s1, s2, s3, w, out, c, c1);
}

// unitToHalf(unit(v)) on sixteen lanes, in the low half of each. The
// clamp leaves values in 0 … 1 (NaN becomes 0), where the processor's
// conversion rounds to nearest even exactly as unitToHalf does (checked over
// every float of that range).
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512i half16(__m512 v, __m512 zero,
                                                                     __m512 one) {
  v = _mm512_maskz_min_ps(kAll16, _mm512_maskz_max_ps(kAll16, v, zero), one);
  return _mm512_maskz_cvtepu16_epi32(
      kAll16, _mm512_maskz_cvtps_ph(kAll16, v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

// rgbRow for deeper samples and half-float output with sixteen lanes and the
// usual matrix, as rgbRow8Wide. With `alphaCodes` (a 16-bit alpha row
// covering the span) the alpha channel is made here too, as alphaColumns
// makes it.
[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl,fma")]] void
rgbRow16Wide(const std::uint16_t* __restrict luma, const float* __restrict cbs,
             const float* __restrict crs, const YuvParams& p, Pixel16* __restrict out, int x0,
             int x1, const std::uint16_t* __restrict alphaCodes) {
  const UsualMatrix16 m(p);
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
  const __m512i alpha = _mm512_set1_epi32(std::int32_t(0x3c00u << 16)); // 1.0
  const __m512 amax = _mm512_set1_ps(p.amax), ainv = _mm512_set1_ps(1.0f / p.amax);
  // Pixel k of the sixteen is (red | green << 16) then (blue | alpha << 16).
  const __m512i low = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
  const __m512i high =
      _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
  int x = x0;
  for (; x + 16 <= x1; x += 16) {
    const __m512 l = samples16(luma + x);
    __m512 red, green, blue;
    m.colour(l, cbs + x, crs + x, red, green, blue);
    const __m512i r = half16(red, zero, one);
    const __m512i g = half16(green, zero, one);
    const __m512i b = half16(blue, zero, one);
    const __m512i rg = _mm512_or_si512(r, _mm512_maskz_slli_epi32(kAll16, g, 16));
    const __m512i a =
        alphaCodes
            ? _mm512_maskz_slli_epi32(
                  kAll16, half16(quotient16(samples16(alphaCodes + x), amax, ainv), zero, one), 16)
            : alpha;
    const __m512i ba = _mm512_or_si512(b, a);
    _mm512_storeu_si512(out + x, _mm512_permutex2var_epi32(rg, low, ba));
    _mm512_storeu_si512(out + x + 8, _mm512_permutex2var_epi32(rg, high, ba));
  }
  if (x == x1) return;
  rgbRow<true>(luma, cbs, crs, p, out, x, x1);
  if (!alphaCodes) return;
  const float amaxOne = p.amax, ainvOne = 1.0f / p.amax;
  for (; x < x1; ++x)
    out[x] = (out[x] & 0xffffffffffffull) |
             std::uint64_t(unitToHalf(unit(quotient<true>(float(alphaCodes[x]), amaxOne, ainvOne))))
                 << 48;
}
#endif

// Luma and upsampled chroma to the output row, in the row's widest form.
// `alphaCodes`, only for deep rows in the widest form: see rgbRow16Wide.
template <bool Deep, bool Fused, bool Wide, class Sample>
[[gnu::always_inline]] inline void colourRow(const Sample* luma, const float* cbs, const float* crs,
                                             const YuvParams& p, std::byte* outRow, int x0, int x1,
                                             const std::uint16_t* alphaCodes = nullptr) {
  if constexpr (Deep) {
    Pixel16* out = reinterpret_cast<Pixel16*>(outRow);
#if defined(__x86_64__)
    if (Wide && usualMatrix(p)) return rgbRow16Wide(luma, cbs, crs, p, out, x0, x1, alphaCodes);
#endif
    rgbRow<Fused>(luma, cbs, crs, p, out, x0, x1);
  } else {
    Pixel8* out = reinterpret_cast<Pixel8*>(outRow);
#if defined(__x86_64__)
    if (Wide && usualMatrix(p)) return rgbRow8Wide(luma, cbs, crs, p, out, x0, x1);
#endif
    rgbRow<Fused>(luma, cbs, crs, p, out, x0, x1);
  }
}

// The alpha plane's codes into the fourth channel of the output row.
template <bool Deep, bool Fused>
[[gnu::always_inline]] inline void alphaColumns(const YuvParams& p, const PlaneRows& s, int y,
                                                int x0, int x1, std::byte* outRow) {
  if (p.alpha == 0 || y >= s.height[3]) return;
  const int alphaW = s.width[3];
  const float ainv = 1.0f / p.amax;
  const void* alphaRow = s.row<std::uint8_t>(3, y);
  using Out = std::conditional_t<Deep, std::uint16_t, std::uint8_t>;
  Out* out = reinterpret_cast<Out*>(outRow);
  for (int x = x0; x < x1; ++x) {
    const int ax0 = std::min(x, alphaW - 1);
    const float code = s.alphaDeep ? float(static_cast<const std::uint16_t*>(alphaRow)[ax0])
                                   : float(static_cast<const std::uint8_t*>(alphaRow)[ax0]);
    const float a = unit(quotient<Fused>(code, p.amax, ainv));
    if constexpr (Deep)
      out[std::size_t(x) * 4 + 3] = unitToHalf(a);
    else
      out[std::size_t(x) * 4 + 3] = std::uint8_t(a * 255.0f + 0.5f);
  }
}

template <class Sample, bool Deep, bool Fused, bool Wide = false>
[[gnu::always_inline]] inline void yuvRowBody(const YuvParams& p, const PlaneRows& s, int y, int x0,
                                              int x1, std::byte* outRow) {
  const int lumaW = s.width[0], lumaH = s.height[0];
  const int chromaW = std::min(s.width[1], s.width[2]);
  const int chromaH = std::min(s.height[1], s.height[2]);
  if (y >= int(p.size[1]) || y >= lumaH || chromaW <= 0 || chromaH <= 0) return;
  x1 = std::min({x1, int(p.size[0]), lumaW});
  if (x0 >= x1) return;
  const ColumnWeights& table = columnWeights(p, chromaW);
  const std::vector<Axis>& columns = table.axes;
  const Axis ay =
      axisWeights(y, p.size[1], std::min<std::uint32_t>(p.csize[1], std::uint32_t(chromaH)),
                  p.shift[1], p.sitey, p.upsample, p.cubicC, p.csize[1]);

  // Vertical pass first: each chroma column the span reaches, filtered once
  // (rows of weight 0 are left out).
  const int c0 = columns[std::size_t(x0)].index[0], c1 = columns[std::size_t(x1 - 1)].index[3];
  thread_local std::vector<float> cbLine, crLine;
  cbLine.resize(std::size_t(c1 + 1));
  crLine.resize(std::size_t(c1 + 1));
  {
    const Sample* cb[4];
    const Sample* cr[4];
    float w[4];
    int n = 0;
    for (int j = 0; j < 4; ++j) {
      if (ay.weight[j] == 0.0f) continue;
      w[n] = ay.weight[j];
      cb[n] = s.row<Sample>(1, ay.index[j]);
      cr[n] = s.row<Sample>(2, ay.index[j]);
      ++n;
    }
    float* cbl = cbLine.data();
    float* crl = crLine.data();
    if (n == 4) {
#if defined(__x86_64__)
      if constexpr (Wide) {
        verticalTapsWide(cb[0], cb[1], cb[2], cb[3], w, cbl, c0, c1);
        verticalTapsWide(cr[0], cr[1], cr[2], cr[3], w, crl, c0, c1);
      } else
#endif
      {
        verticalTaps(cb[0], cb[1], cb[2], cb[3], w, cbl, c0, c1);
        verticalTaps(cr[0], cr[1], cr[2], cr[3], w, crl, c0, c1);
      }
    } else {
      for (int c = c0; c <= c1; ++c)
        cbl[c] = crl[c] = 0.0f;
      for (int j = 0; j < n; ++j)
        for (int c = c0; c <= c1; ++c) {
          cbl[c] += w[j] * float(cb[j][c]);
          crl[c] += w[j] * float(cr[j][c]);
        }
    }
  }

  // Then across: each pixel's chroma from its four columns.
  thread_local std::vector<float> cbRow, crRow;
  cbRow.resize(std::size_t(x1));
  crRow.resize(std::size_t(x1));
  float* cbs = cbRow.data();
  float* crs = crRow.data();
  const float* cbl = cbLine.data();
  const float* crl = crLine.data();
  const auto anyColumn = [&](int x) {
    const Axis& ax = columns[std::size_t(x)];
    float cbv = 0.0f, crv = 0.0f;
    for (int i = 0; i < 4; ++i) {
      cbv += ax.weight[i] * cbl[ax.index[i]];
      crv += ax.weight[i] * crl[ax.index[i]];
    }
    cbs[x] = cbv;
    crs[x] = crv;
  };
  const int period = table.period;
  const int fastBegin = std::max(x0, table.regularBegin);
  const int fastEnd = std::min(x1, table.regularEnd);
  const int whole = fastBegin < fastEnd ? (fastEnd - fastBegin) / period : 0;
  const int regularTo = fastBegin + whole * period;
  for (int x = x0; x < std::min(x1, fastBegin); ++x)
    anyColumn(x);
  if (whole > 0) {
    const Axis& a = columns[std::size_t(fastBegin)];
    if (period == 1) {
      horizontalTaps(cbl + a.index[0], a.weight, cbs + fastBegin, whole);
      horizontalTaps(crl + a.index[0], a.weight, crs + fastBegin, whole);
    } else {
      const Axis& b = columns[std::size_t(fastBegin + 1)];
      horizontalPairs(cbl + a.index[0], cbl + b.index[0], a.weight, b.weight, cbs + fastBegin,
                      whole);
      horizontalPairs(crl + a.index[0], crl + b.index[0], a.weight, b.weight, crs + fastBegin,
                      whole);
    }
  }
  for (int x = std::max(x0, regularTo); x < x1; ++x)
    anyColumn(x);

  // Deep alpha rows covering the span go in with the colours where the
  // widest form makes them.
  const bool alphaRow = p.alpha != 0 && y < s.height[3];
  const std::uint16_t* alphaCodes =
      Deep && Wide && alphaRow && s.alphaDeep && s.width[3] >= x1 && usualMatrix(p)
          ? s.row<std::uint16_t>(3, y)
          : nullptr;
  colourRow<Deep, Fused, Wide>(s.row<Sample>(0, y), cbs, crs, p, outRow, x0, x1, alphaCodes);
  if (alphaRow && !alphaCodes) alphaColumns<Deep, Fused>(p, s, y, x0, x1, outRow);
}

// The colour rows of an 8-bit frame in fixed point: luma's factor with
// kTapBits fraction bits (it is below 2), the chroma factors with
// kColourBits − kChromaBits (below 4), and the luma offset with the rounding.
struct FixedColour {
  std::int16_t y = 0, rv = 0, gu = 0, gv = 0, bu = 0;
  std::int32_t offset = 0;
};

// False for what the integers do not cover: other depths and matrices.
bool fixedColour(const YuvParams& p, FixedColour& k) {
  if (p.amax != 255.0f || p.cmid != 128.0f || !usualMatrix(p)) return false;
  const double luma = 255.0 / double(p.yrange), chroma = 255.0 / double(p.crange);
  const double factors[4] = {chroma * p.r[2], chroma * p.g[1], chroma * p.g[2], chroma * p.b[1]};
  if (!(luma < 1.99) || !(chroma < 3.99)) return false;
  for (const double f : factors)
    if (!(std::fabs(f) < 3.99)) return false;
  const auto fixed = [](double v, int bits) {
    return std::int16_t(std::lrint(std::ldexp(v, bits)));
  };
  k.y = fixed(luma, kTapBits);
  k.rv = fixed(factors[0], kColourBits - kChromaBits);
  k.gu = fixed(factors[1], kColourBits - kChromaBits);
  k.gv = fixed(factors[2], kColourBits - kChromaBits);
  k.bu = fixed(factors[3], kColourBits - kChromaBits);
  // Luma enters as code · 2^(kColourBits − kTapBits).
  k.offset = (1 << (kColourBits - 1)) -
             std::int32_t(k.y) * std::int32_t(std::lrint(p.ymin)) * (1 << (kColourBits - kTapBits));
  return true;
}

std::int16_t saturate16(std::int32_t v) {
  return std::int16_t(std::clamp(v, -32768, 32767));
}

// Vertical chroma of one column: (Σ w·s − 128 · 2^14) / 2^7 rounded.
constexpr std::int32_t kColumnBias = (1 << (kTapBits - kChromaBits - 1)) - (128 << kTapBits);
constexpr std::int32_t kAcrossBias = 1 << (kTapBits - 1);

[[gnu::always_inline]] inline void
chromaColumns(const std::uint8_t* __restrict s0, const std::uint8_t* __restrict s1,
              const std::uint8_t* __restrict s2, const std::uint8_t* __restrict s3,
              const FixedTaps& w, std::int16_t* __restrict out, int c0, int c1) {
  const std::int32_t w0 = w.weight[0], w1 = w.weight[1], w2 = w.weight[2], w3 = w.weight[3];
  for (int c = c0; c <= c1; ++c)
    out[c] = saturate16((w0 * s0[c] + w1 * s1[c] + w2 * s2[c] + w3 * s3[c] + kColumnBias) >>
                        (kTapBits - kChromaBits));
}

// One pixel's chroma from the filtered columns, with its own indices.
[[gnu::always_inline]] inline std::int16_t chromaAt(const std::int16_t* t, const Axis& a,
                                                    const FixedTaps& w) {
  std::int32_t v = kAcrossBias;
  for (int i = 0; i < 4; ++i)
    v += std::int32_t(w.weight[i]) * t[a.index[i]];
  return saturate16(v >> kTapBits);
}

// Every column of one phase over contiguous samples: out[k · period] from
// samples k … k + 3 (the same sums as chromaAt).
[[gnu::always_inline]] inline void chromaRun(const std::int16_t* __restrict t, const FixedTaps& w,
                                             std::int16_t* __restrict out, int count, int period) {
  const std::int32_t w0 = w.weight[0], w1 = w.weight[1], w2 = w.weight[2], w3 = w.weight[3];
  for (int k = 0; k < count; ++k)
    out[k * period] = saturate16(
        (kAcrossBias + w0 * t[k] + w1 * t[k + 1] + w2 * t[k + 2] + w3 * t[k + 3]) >> kTapBits);
}

// Luma and chroma to 8-bit pixels, opaque or with the alpha row's codes (an
// 8-bit code over 255 and back to a byte is the code itself, for every code).
[[gnu::always_inline]] inline void colourCodes(const std::uint8_t* __restrict luma,
                                               const std::int16_t* __restrict u,
                                               const std::int16_t* __restrict v,
                                               const FixedColour& k, Pixel8* __restrict out, int x0,
                                               int x1, const std::uint8_t* alpha) {
  const std::int32_t ky = k.y, rv = k.rv, gu = k.gu, gv = k.gv, bu = k.bu, offset = k.offset;
  const auto code = [](std::int32_t c) {
    return std::uint32_t(std::clamp(c >> kColourBits, 0, 255));
  };
  for (int x = x0; x < x1; ++x) {
    const std::int32_t l = ky * (std::int32_t(luma[x]) << (kColourBits - kTapBits)) + offset;
    out[x] = code(l + rv * v[x]) | code(l + gu * u[x] + gv * v[x]) << 8 |
             code(l + bu * u[x]) << 16 | std::uint32_t(alpha ? alpha[x] : 255) << 24;
  }
}

// Two 16-bit factors side by side, for the pair products (low word first).
inline std::int32_t factorPair(std::int16_t low, std::int16_t high) {
  return std::int32_t(std::uint32_t(std::uint16_t(low)) | std::uint32_t(std::uint16_t(high)) << 16);
}

// Where the wide across pass finds each pixel's samples in a block of 32
// pixels, relative to the block's first sample, and the pixel's weights in
// pairs. The lanes are laid out so that packing the two halves of a block
// (pixels 0-3, 8-11, … then 4-7, 12-15, …) puts the pixels in order.
struct AcrossPlan {
  alignas(64) std::int16_t pick[2][2][32];
  alignas(64) std::int32_t weight[2][2][16];
  int first = -1;         // the regular run's column the plan starts at
  int advance = 0;        // samples a block moves on
  bool oneSource = false; // every pick within the first 32 samples
  // With eight lanes: pixels 0-3 and 4-7 of a block of eight each pick
  // their sample pairs from eight samples of their own, `laneStep` apart.
  alignas(32) std::uint8_t shuffle[2][32];
  alignas(32) std::int32_t laneWeight[2][8];
  int laneStep = 0;
};

void planAcross(const ColumnWeights& table, int first, AcrossPlan& plan) {
  const int period = table.period;
  const int start = table.axes[std::size_t(first)].index[0];
  for (int half = 0; half < 2; ++half)
    for (int d = 0; d < 16; ++d) {
      const int pixel = 8 * (d / 4) + 4 * half + d % 4;
      const int phase = pixel % period;
      const int at = pixel / period + table.axes[std::size_t(first + phase)].index[0] - start;
      const FixedTaps& w = table.taps[std::size_t(first + phase)];
      for (int pair = 0; pair < 2; ++pair) {
        plan.pick[half][pair][2 * d] = std::int16_t(at + 2 * pair);
        plan.pick[half][pair][2 * d + 1] = std::int16_t(at + 2 * pair + 1);
        plan.weight[half][pair][d] = factorPair(w.weight[2 * pair], w.weight[2 * pair + 1]);
      }
    }
  for (int q = 0; q < 8; ++q) {
    const int pixel = q % 4, phase = pixel % period;
    const int at = pixel / period + table.axes[std::size_t(first + phase)].index[0] - start;
    const FixedTaps& w = table.taps[std::size_t(first + phase)];
    for (int pair = 0; pair < 2; ++pair) {
      for (int b = 0; b < 4; ++b)
        plan.shuffle[pair][4 * q + b] = std::uint8_t(2 * (at + 2 * pair) + b);
      plan.laneWeight[pair][q] = factorPair(w.weight[2 * pair], w.weight[2 * pair + 1]);
    }
  }
  plan.laneStep = 4 / period;
  plan.first = first;
  plan.advance = 32 / period;
  plan.oneSource = true;
  for (int half = 0; half < 2; ++half)
    for (int pair = 0; pair < 2; ++pair)
      for (const std::int16_t at : plan.pick[half][pair])
        plan.oneSource = plan.oneSource && at < 32;
}

// What the fixed-point rows of one frame share, worked out once per thread
// and frame shape: the colour factors and every row's vertical weights.
struct FixedFrame {
  YuvParams params;
  int chromaW = -1, chromaH = -1;
  bool fits = false;
  FixedColour colour;
  std::vector<Axis> rows;
  std::vector<FixedTaps> taps;
  AcrossPlan plan;
};

FixedFrame& fixedFrame(const YuvParams& p, int chromaW, int chromaH) {
  thread_local FixedFrame frame;
  if (frame.chromaW == chromaW && frame.chromaH == chromaH &&
      std::memcmp(&frame.params, &p, sizeof p) == 0)
    return frame;
  frame.params = p;
  frame.chromaW = chromaW;
  frame.chromaH = chromaH;
  frame.plan.first = -1;
  frame.fits = fixedColour(p, frame.colour);
  frame.rows.resize(p.size[1]);
  frame.taps.resize(p.size[1]);
  const std::uint32_t reach = std::min<std::uint32_t>(p.csize[1], std::uint32_t(chromaH));
  for (std::uint32_t y = 0; y < p.size[1] && frame.fits; ++y) {
    frame.rows[y] = axisWeights(int(y), p.size[1], reach, p.shift[1], p.sitey, p.upsample, p.cubicC,
                                p.csize[1]);
    frame.fits = fixedTaps(frame.rows[y], frame.taps[y]);
  }
  return frame;
}

#if defined(__x86_64__)

constexpr __mmask32 kAll32 = 0xffffffffu;

// Thirty-two 8-bit codes in 16-bit lanes.
[[gnu::target("avx512f,avx512bw,avx512vl"), gnu::always_inline]] inline __m512i
codes32(const std::uint8_t* p, __mmask32 m = kAll32) {
  return _mm512_maskz_cvtepu8_epi16(kAll32, _mm256_maskz_loadu_epi8(m, p));
}

// Sixteen 8-bit codes in 16-bit lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i codes16(const std::uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// colourCodes' sums (before the offset) to 16-bit codes, in order.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i codes16(__m256i low, __m256i high,
                                                                   __m256i offset) {
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(low, offset), kColourBits),
                            _mm256_srai_epi32(_mm256_add_epi32(high, offset), kColourBits));
}

// The integer rows with eight 32-bit lanes (AVX2): the same sums as the
// plain ones.
[[gnu::target("avx2")]] void chromaColumnsAvx2(const std::uint8_t* s0, const std::uint8_t* s1,
                                               const std::uint8_t* s2, const std::uint8_t* s3,
                                               const FixedTaps& w, std::int16_t* out, int c0,
                                               int c1) {
  const __m256i w01 = _mm256_set1_epi32(factorPair(w.weight[0], w.weight[1]));
  const __m256i w23 = _mm256_set1_epi32(factorPair(w.weight[2], w.weight[3]));
  const __m256i bias = _mm256_set1_epi32(kColumnBias);
  int c = c0;
  for (; c + 16 <= c1 + 1; c += 16) {
    const __m256i a = codes16(s0 + c), b = codes16(s1 + c), d = codes16(s2 + c),
                  e = codes16(s3 + c);
    const __m256i low =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w01),
                                          _mm256_madd_epi16(_mm256_unpacklo_epi16(d, e), w23)),
                         bias);
    const __m256i high =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w01),
                                          _mm256_madd_epi16(_mm256_unpackhi_epi16(d, e), w23)),
                         bias);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c),
                        _mm256_packs_epi32(_mm256_srai_epi32(low, kTapBits - kChromaBits),
                                           _mm256_srai_epi32(high, kTapBits - kChromaBits)));
  }
  if (c <= c1) chromaColumns(s0, s1, s2, s3, w, out, c, c1);
}

// Blocks of sixteen pixels; `in` holds readable samples past every block.
[[gnu::target("avx2")]] void chromaAcrossAvx2(const AcrossPlan& plan, const std::int16_t* in,
                                              int blocks, std::int16_t* out) {
  const __m256i bias = _mm256_set1_epi32(kAcrossBias);
  const __m256i pick01 = _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.shuffle[0]));
  const __m256i pick23 = _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.shuffle[1]));
  const __m256i w01 = _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.laneWeight[0]));
  const __m256i w23 = _mm256_load_si256(reinterpret_cast<const __m256i*>(plan.laneWeight[1]));
  const int step = plan.laneStep, eight = 2 * plan.laneStep;
  for (int b = 0; b < blocks; ++b, in += 2 * eight, out += 16) {
    __m256i half[2];
    for (int h = 0; h < 2; ++h) {
      const std::int16_t* at = in + h * eight;
      const __m256i window = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(at + step),
                                                 reinterpret_cast<const __m128i*>(at));
      const __m256i sum = _mm256_add_epi32(
          _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(window, pick01), w01),
                           _mm256_madd_epi16(_mm256_shuffle_epi8(window, pick23), w23)),
          bias);
      half[h] = _mm256_srai_epi32(sum, kTapBits);
    }
    // Lanes hold pixels 0-3 | 4-7 and 8-11 | 12-15: packed, then put in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permute4x64_epi64(_mm256_packs_epi32(half[0], half[1]), 0xd8));
  }
}

[[gnu::target("avx2")]] void colourCodesAvx2(const std::uint8_t* luma, const std::int16_t* u,
                                             const std::int16_t* v, const FixedColour& k,
                                             Pixel8* out, int x0, int x1,
                                             const std::uint8_t* alpha) {
  const __m256i red = _mm256_set1_epi32(factorPair(k.y, k.rv));
  const __m256i greenU = _mm256_set1_epi32(factorPair(k.y, k.gu));
  const __m256i greenV = _mm256_set1_epi32(factorPair(0, k.gv));
  const __m256i blue = _mm256_set1_epi32(factorPair(k.y, k.bu));
  const __m256i offset = _mm256_set1_epi32(k.offset);
  const __m256i opaque = _mm256_set1_epi16(255);
  int x = x0;
  for (; x + 16 <= x1; x += 16) {
    const __m256i l = _mm256_slli_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x))),
        kColourBits - kTapBits);
    const __m256i cb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + x));
    const __m256i cr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x));
    const __m256i lvLow = _mm256_unpacklo_epi16(l, cr), lvHigh = _mm256_unpackhi_epi16(l, cr);
    const __m256i luLow = _mm256_unpacklo_epi16(l, cb), luHigh = _mm256_unpackhi_epi16(l, cb);
    const __m256i r =
        codes16(_mm256_madd_epi16(lvLow, red), _mm256_madd_epi16(lvHigh, red), offset);
    const __m256i g = codes16(
        _mm256_add_epi32(_mm256_madd_epi16(luLow, greenU), _mm256_madd_epi16(lvLow, greenV)),
        _mm256_add_epi32(_mm256_madd_epi16(luHigh, greenU), _mm256_madd_epi16(lvHigh, greenV)),
        offset);
    const __m256i b =
        codes16(_mm256_madd_epi16(luLow, blue), _mm256_madd_epi16(luHigh, blue), offset);
    const __m256i rg = _mm256_packus_epi16(r, g);
    const __m256i ba = _mm256_packus_epi16(b, alpha ? codes16(alpha + x) : opaque);
    const __m256i rbrb = _mm256_unpacklo_epi8(rg, ba), gaga = _mm256_unpackhi_epi8(rg, ba);
    const __m256i low = _mm256_unpacklo_epi8(rbrb, gaga), high = _mm256_unpackhi_epi8(rbrb, gaga);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8),
                        _mm256_permute2x128_si256(low, high, 0x31));
  }
  if (x < x1) colourCodes(luma, u, v, k, out, x, x1, alpha);
}

// The integer rows on sixteen lanes (avx512bw): pair products by the
// multiply-add, added onto the sum.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
namespace wide {

[[gnu::always_inline]] inline __m512i sumOnto(__m512i sum, __m512i pairs, __m512i weights) {
  return _mm512_add_epi32(sum, _mm512_madd_epi16(pairs, weights));
}

struct Deal {
  // Pixels 0 … 15 and 16 … 31 out of the lanes' quarters.
  __m512i first, second;
  Deal()
      : first(_mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0)),
        second(_mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4)) {}

  // A channel's sums (offset included) to 16-bit codes, in order.
  [[gnu::always_inline]] __m512i codes(__m512i low, __m512i high) const {
    return _mm512_packs_epi32(_mm512_maskz_srai_epi32(kAll16, low, kColourBits),
                              _mm512_maskz_srai_epi32(kAll16, high, kColourBits));
  }
  [[gnu::always_inline]] void pixels(__m512i rg, __m512i ba, __m512i (&out)[2]) const {
    const __m512i rbrb = _mm512_unpacklo_epi8(rg, ba), gaga = _mm512_unpackhi_epi8(rg, ba);
    const __m512i low = _mm512_unpacklo_epi8(rbrb, gaga), high = _mm512_unpackhi_epi8(rbrb, gaga);
    out[0] = _mm512_permutex2var_epi64(low, first, high);
    out[1] = _mm512_permutex2var_epi64(low, second, high);
  }
};

#include "render/footage/yuv_fixed_rows.inc"

} // namespace wide
#pragma GCC pop_options

// The same rows with the dot products and byte permutes of newer processors:
// the pair sums accumulate onto the sum, each channel's codes are the high
// halves of its sums shifted down, and the packed codes are dealt into pixels
// with two byte permutes.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vnni,avx512vbmi")
namespace dot {

[[gnu::always_inline]] inline __m512i sumOnto(__m512i sum, __m512i pairs, __m512i weights) {
  return _mm512_dpwssd_epi32(sum, pairs, weights);
}

// The high 16-bit halves of the low then the high sums of a channel, in
// pixel order (the sums hold pixels 0-3, 8-11, … and 4-7, 12-15, …).
// Pixel i's bytes: red and green from the first packed vector (lane i / 8,
// bytes i % 8 and 8 + i % 8), blue and alpha likewise from the second.
struct Picks {
  alignas(64) std::int16_t high[32];
  alignas(64) std::uint8_t deal[2][64];
  constexpr Picks() : high{}, deal{} {
    for (int i = 0; i < 32; ++i) {
      const int quarter = i / 8, within = i % 8;
      high[i] = std::int16_t((within < 4 ? 0 : 32) + 2 * (4 * quarter + within % 4) + 1);
    }
    for (int half = 0; half < 2; ++half)
      for (int i = 0; i < 16; ++i) {
        const int pixel = 16 * half + i;
        const int at = 16 * (pixel / 8) + pixel % 8;
        deal[half][4 * i] = std::uint8_t(at);
        deal[half][4 * i + 1] = std::uint8_t(at + 8);
        deal[half][4 * i + 2] = std::uint8_t(64 + at);
        deal[half][4 * i + 3] = std::uint8_t(64 + at + 8);
      }
  }
};

constexpr Picks kPicks;

struct Deal {
  __m512i high, first, second;
  Deal()
      : high(_mm512_load_si512(kPicks.high)), first(_mm512_load_si512(kPicks.deal[0])),
        second(_mm512_load_si512(kPicks.deal[1])) {}

  [[gnu::always_inline]] __m512i codes(__m512i low, __m512i highSums) const {
    return _mm512_maskz_srai_epi16(kAll32, _mm512_permutex2var_epi16(low, high, highSums),
                                   kColourBits - 16);
  }
  [[gnu::always_inline]] void pixels(__m512i rg, __m512i ba, __m512i (&out)[2]) const {
    out[0] = _mm512_permutex2var_epi8(rg, first, ba);
    out[1] = _mm512_permutex2var_epi8(rg, second, ba);
  }
};

#include "render/footage/yuv_fixed_rows.inc"

} // namespace dot
#pragma GCC pop_options
#endif

// An 8-bit row in fixed point; false (nothing written) when the frame's
// settings leave the integers' ranges, for the float row to convert it.
// Form 0 is the plain one, 1 for eight lanes, 2 for sixteen, 3 for sixteen
// with dot products and byte permutes.
template <int Form>
[[gnu::always_inline]] inline bool fixedRow(const YuvParams& p, const PlaneRows& s, int y, int x0,
                                            int x1, std::byte* outRow) {
  const int lumaW = s.width[0], lumaH = s.height[0];
  const int chromaW = std::min(s.width[1], s.width[2]);
  const int chromaH = std::min(s.height[1], s.height[2]);
  if (y >= int(p.size[1]) || y >= lumaH || chromaW <= 0 || chromaH <= 0) return true;
  x1 = std::min({x1, int(p.size[0]), lumaW});
  if (x0 >= x1) return true;
  FixedFrame& frame = fixedFrame(p, chromaW, chromaH);
  const ColumnWeights& table = columnWeights(p, chromaW);
  if (!frame.fits || !table.tapsFit) return false;
  const FixedColour& k = frame.colour;
  const Axis& ay = frame.rows[std::size_t(y)];
  const FixedTaps& wy = frame.taps[std::size_t(y)];
  const std::vector<Axis>& columns = table.axes;
  // Down the columns the span reaches (with room for whole wide blocks past them).
  const int c0 = columns[std::size_t(x0)].index[0], c1 = columns[std::size_t(x1 - 1)].index[3];
  // The new samples of the row after next on their way meanwhile.
  constexpr int ahead = 2;
  if (y + ahead < int(p.size[1]) && y + ahead < lumaH) {
    const std::uint8_t* nextLuma = s.row<std::uint8_t>(0, y + ahead) + x0;
    for (int x = 0; x < x1 - x0; x += 64)
      __builtin_prefetch(nextLuma + x);
    const int next = frame.rows[std::size_t(y + ahead)].index[3];
    const std::uint8_t* nextCb = s.row<std::uint8_t>(1, next) + c0;
    const std::uint8_t* nextCr = s.row<std::uint8_t>(2, next) + c0;
    for (int c = 0; c <= c1 - c0; c += 64) {
      __builtin_prefetch(nextCb + c);
      __builtin_prefetch(nextCr + c);
    }
  }

  thread_local std::vector<std::int16_t> cbLine, crLine;
  cbLine.resize(std::size_t(c1 + 1 + 64));
  crLine.resize(std::size_t(c1 + 1 + 64));
  const std::uint8_t* cb[4];
  const std::uint8_t* cr[4];
  for (int j = 0; j < 4; ++j) {
    cb[j] = s.row<std::uint8_t>(1, ay.index[j]);
    cr[j] = s.row<std::uint8_t>(2, ay.index[j]);
  }
#if defined(__x86_64__)
  if constexpr (Form == 3) {
    dot::chromaColumns(cb[0], cb[1], cb[2], cb[3], wy, cbLine.data(), c0, c1);
    dot::chromaColumns(cr[0], cr[1], cr[2], cr[3], wy, crLine.data(), c0, c1);
  } else if constexpr (Form == 2) {
    wide::chromaColumns(cb[0], cb[1], cb[2], cb[3], wy, cbLine.data(), c0, c1);
    wide::chromaColumns(cr[0], cr[1], cr[2], cr[3], wy, crLine.data(), c0, c1);
  } else if constexpr (Form == 1) {
    chromaColumnsAvx2(cb[0], cb[1], cb[2], cb[3], wy, cbLine.data(), c0, c1);
    chromaColumnsAvx2(cr[0], cr[1], cr[2], cr[3], wy, crLine.data(), c0, c1);
  } else
#endif
  {
    chromaColumns(cb[0], cb[1], cb[2], cb[3], wy, cbLine.data(), c0, c1);
    chromaColumns(cr[0], cr[1], cr[2], cr[3], wy, crLine.data(), c0, c1);
  }

  // Then across.
  thread_local std::vector<std::int16_t> cbRow, crRow;
  cbRow.resize(std::size_t(x1 + 32));
  crRow.resize(std::size_t(x1 + 32));
  std::int16_t* cbs = cbRow.data();
  std::int16_t* crs = crRow.data();
  const std::int16_t* cbl = cbLine.data();
  const std::int16_t* crl = crLine.data();
  const int period = table.period;
  const int fastBegin = std::max(x0, table.regularBegin);
  const int fastEnd = std::min(x1, table.regularEnd);
  const int whole = fastBegin < fastEnd ? (fastEnd - fastBegin) / period : 0;
  int done = fastBegin; // the regular run is converted up to here
  const auto anyColumns = [&](int from, int to) {
    for (int x = from; x < to; ++x) {
      cbs[x] = chromaAt(cbl, columns[std::size_t(x)], table.taps[std::size_t(x)]);
      crs[x] = chromaAt(crl, columns[std::size_t(x)], table.taps[std::size_t(x)]);
    }
  };
  anyColumns(x0, std::min(x1, fastBegin));
  if (whole > 0) {
#if defined(__x86_64__)
    if constexpr (Form >= 2) {
      // Whole blocks, the last one past the run into the rows' spare room;
      // the columns past the run are written again below.
      const int blocks = (whole * period + 31) / 32;
      if (frame.plan.first != fastBegin) planAcross(table, fastBegin, frame.plan);
      const int start = columns[std::size_t(fastBegin)].index[0];
      if constexpr (Form == 3) {
        dot::chromaAcross(frame.plan, cbl + start, blocks, cbs + fastBegin);
        dot::chromaAcross(frame.plan, crl + start, blocks, crs + fastBegin);
      } else {
        wide::chromaAcross(frame.plan, cbl + start, blocks, cbs + fastBegin);
        wide::chromaAcross(frame.plan, crl + start, blocks, crs + fastBegin);
      }
      done = fastBegin + whole * period;
    } else if constexpr (Form == 1) {
      const int blocks = (whole * period + 15) / 16;
      if (frame.plan.first != fastBegin) planAcross(table, fastBegin, frame.plan);
      const int start = columns[std::size_t(fastBegin)].index[0];
      chromaAcrossAvx2(frame.plan, cbl + start, blocks, cbs + fastBegin);
      chromaAcrossAvx2(frame.plan, crl + start, blocks, crs + fastBegin);
      done = fastBegin + whole * period;
    }
#endif
    const int left = (fastBegin + whole * period - done) / period;
    for (int phase = 0; phase < period && left > 0; ++phase) {
      const int x = done + phase;
      const Axis& a = columns[std::size_t(x)];
      const FixedTaps& w = table.taps[std::size_t(x)];
      chromaRun(cbl + a.index[0], w, cbs + x, left, period);
      chromaRun(crl + a.index[0], w, crs + x, left, period);
    }
    done += left * period;
  }
  anyColumns(std::max(x0, done), x1);

  const std::uint8_t* luma = s.row<std::uint8_t>(0, y);
  Pixel8* out = reinterpret_cast<Pixel8*>(outRow);
  // The alpha row goes in with the colours when it covers the span.
  const bool alphaRows = p.alpha != 0 && y < s.height[3];
  const std::uint8_t* alpha =
      alphaRows && !s.alphaDeep && s.width[3] >= x1 ? s.row<std::uint8_t>(3, y) : nullptr;
#if defined(__x86_64__)
  if constexpr (Form == 3)
    dot::colourCodes(luma, cbs, crs, k, out, x0, x1, alpha);
  else if constexpr (Form == 2)
    wide::colourCodes(luma, cbs, crs, k, out, x0, x1, alpha);
  else if constexpr (Form == 1)
    colourCodesAvx2(luma, cbs, crs, k, out, x0, x1, alpha);
  else
#endif
    colourCodes(luma, cbs, crs, k, out, x0, x1, alpha);
  if (alphaRows && !alpha) alphaColumns<false, (Form >= 2)>(p, s, y, x0, x1, outRow);
  return true;
}

using RowFunction = void (*)(const YuvParams&, const PlaneRows&, int, int, int, std::byte*);

#if defined(__x86_64__)
// The same row with eight lanes where the processor has them: the same IEEE
// operations lane by lane (no fused multiply-add), so the same pixels. (The
// reciprocal quotients gain nothing measurable on eight lanes.)
template <class Sample, bool Deep>
[[gnu::target("avx2")]] void yuvRowAvx2(const YuvParams& p, const PlaneRows& s, int y, int x0,
                                        int x1, std::byte* out) {
  if constexpr (!Deep)
    if (fixedRow<1>(p, s, y, x0, x1, out)) return;
  yuvRowBody<Sample, Deep, false>(p, s, y, x0, x1, out);
}

// Sixteen lanes and twice the registers where the processor has them.
template <class Sample, bool Deep>
[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl,fma,prefer-vector-width=512")]] void
yuvRowAvx512(const YuvParams& p, const PlaneRows& s, int y, int x0, int x1, std::byte* out) {
  if constexpr (!Deep)
    if (fixedRow<2>(p, s, y, x0, x1, out)) return;
  yuvRowBody<Sample, Deep, true, true>(p, s, y, x0, x1, out);
}

// 8-bit rows with the dot products and byte permutes of newer processors.
[[gnu::target("avx512f,avx512bw,avx512dq,avx512vl,avx512vnni,avx512vbmi,fma,prefer-vector-width="
              "512")]] void
yuvRowDot(const YuvParams& p, const PlaneRows& s, int y, int x0, int x1, std::byte* out) {
  if (fixedRow<3>(p, s, y, x0, x1, out)) return;
  yuvRowBody<std::uint8_t, false, true, true>(p, s, y, x0, x1, out);
}
#endif

template <class Sample, bool Deep>
void yuvRowPlain(const YuvParams& p, const PlaneRows& s, int y, int x0, int x1, std::byte* out) {
  if constexpr (!Deep)
    if (fixedRow<0>(p, s, y, x0, x1, out)) return;
  yuvRowBody<Sample, Deep, false>(p, s, y, x0, x1, out);
}

// The row converter of one form (0 plain, 1 eight lanes, 2 sixteen, 3
// sixteen with dot products), null when the processor lacks it.
RowFunction rowFunctionOf(int form, bool deep) {
#if defined(__x86_64__)
  const bool widest = core::runs(core::Isa::Avx512);
  const bool wide = core::runs(core::Isa::Avx2);
  // The dot-product form needs two extensions beyond the widest form.
  static const bool dot =
      __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512vbmi");
  if (form == 3 && widest && dot) return deep ? &yuvRowAvx512<std::uint16_t, true> : &yuvRowDot;
  if (form == 2 && widest)
    return deep ? &yuvRowAvx512<std::uint16_t, true> : &yuvRowAvx512<std::uint8_t, false>;
  if (form == 1 && wide)
    return deep ? &yuvRowAvx2<std::uint16_t, true> : &yuvRowAvx2<std::uint8_t, false>;
#endif
  if (form == 0)
    return deep ? &yuvRowPlain<std::uint16_t, true> : &yuvRowPlain<std::uint8_t, false>;
  return nullptr;
}

// The row converter for 8-bit or deeper samples: the widest form there is.
RowFunction rowFunction(bool deep) {
  const int chosen = static_cast<int>(core::isa());
  const int widest = chosen == 2 && rowFunctionOf(3, false) ? 3 : chosen;
  return rowFunctionOf(widest, deep);
}

template <bool Deep> void yuvKernelRow(const KernelArgs& args, int y, int x0, int x1) {
  PlaneRows s;
  for (int i = 0; i < 4; ++i) {
    s.base[i] = args.row<const std::byte>(i + 1, 0);
    s.pitch[i] = args.texture(i + 1).bytesPerRow();
    s.width[i] = args.width(i + 1);
    s.height[i] = args.height(i + 1);
  }
  s.alphaDeep = args.texture(4).format() == TextureFormat::R16Uint;
  rowFunction(Deep)(args.uniform<YuvParams>(0), s, y, x0, x1, args.row<std::byte>(5, y));
}

std::uint32_t chromaSide(int side, int shift) {
  return std::uint32_t((side + (1 << shift) - 1) >> shift);
}

bool convertibleShape(const media::YuvPlanes& planes) {
  // Depths outside 1 … 16 have no code range (and would divide by zero).
  if (planes.width <= 0 || planes.height <= 0 || planes.bits < 1 || planes.bits > 16) return false;
  return planes.chromaShiftX >= 0 && planes.chromaShiftX <= 1 && planes.chromaShiftY >= 0 &&
         planes.chromaShiftY <= 1;
}

// The conversion's half floats lie in 0 … 1 (bits 0 … 0x3c00): their linear
// values are decoded once into a table, and for opaque pixels straight into
// the halves stored. The opaque table covers every half, so that a lookup
// needs no test (only a filter with non-finite settings gives others).
constexpr std::uint16_t kHalfOne = 0x3c00;

struct DecodedHalves {
  std::vector<float> linear;
  std::vector<std::uint16_t> opaque;
  DecodedHalves() : linear(kHalfOne + 1u), opaque(0x10000) {
    for (std::uint32_t h = 0; h <= kHalfOne; ++h)
      linear[h] = effects::k::srgbDecode1(gfx::halfToFloat(std::uint16_t(h)));
    for (std::uint32_t h = 0; h < opaque.size(); ++h)
      opaque[h] = gfx::floatToHalf(
          h <= kHalfOne ? linear[h] : effects::k::srgbDecode1(gfx::halfToFloat(std::uint16_t(h))));
  }
};

const DecodedHalves& decodedHalves() {
  static const DecodedHalves table;
  return table;
}

// A half float of 0 … 1 (bits 0 … kHalfOne) as the float it stands for.
float unitHalfToFloat(std::uint16_t h) {
  if (h < 0x400) return float(h) * 0x1p-24f; // subnormal
  return std::bit_cast<float>((std::uint32_t(h) << 13) + 0x38000000u);
}

// Straight sRGB-encoded half floats to the linear premultiplied half floats
// of a deep image, pixel by pixel as a deep frame is turned into an image
// (the same values, looked up where they can be).
void linearPremultipliedRow(const std::uint16_t* straight, std::uint16_t* out, int width) {
  const DecodedHalves& table = decodedHalves();
  const auto linear = [&](std::uint16_t h) {
    return h <= kHalfOne ? table.linear[h] : effects::k::srgbDecode1(gfx::halfToFloat(h));
  };
  for (int x = 0; x < width; ++x) {
    const std::uint16_t* in = straight + std::size_t(x) * 4;
    std::uint16_t* o = out + std::size_t(x) * 4;
    if (in[0] <= kHalfOne && in[1] <= kHalfOne && in[2] <= kHalfOne && in[3] <= kHalfOne) {
      if (in[3] == kHalfOne) {
        // Alpha 1: the premultiplied value is the linear one.
        for (int c = 0; c < 3; ++c)
          o[c] = table.opaque[in[c]];
        o[3] = kHalfOne;
        continue;
      }
      // Every value lies in 0 … 1: alpha's half read exactly, the products
      // rounded as floatToHalf rounds them there, and alpha's half kept
      // (it makes the same round trip).
      const float a = unitHalfToFloat(in[3]);
      for (int c = 0; c < 3; ++c)
        o[c] = unitToHalf(table.linear[in[c]] * a);
      o[3] = in[3];
      continue;
    }
    const float a = std::clamp(gfx::halfToFloat(in[3]), 0.0f, 1.0f);
    for (int c = 0; c < 3; ++c)
      o[c] = gfx::floatToHalf(linear(in[c]) * a);
    o[3] = gfx::floatToHalf(a);
  }
}

// linearPremultipliedRow for rows without an alpha plane, whose pixels are
// all opaque: the lookups alone, each half read as it lies (cheaper than
// shifting it out of the whole pixel).
using Half [[gnu::may_alias]] = std::uint16_t;

void linearOpaqueRow(const std::uint64_t* straight, Pixel16* out, int width) {
  const std::uint16_t* opaque = decodedHalves().opaque.data();
  const Half* in = reinterpret_cast<const Half*>(straight);
  for (int x = 0; x < width; ++x, in += 4)
    out[x] = std::uint64_t(opaque[in[0]]) | std::uint64_t(opaque[in[1]]) << 16 |
             std::uint64_t(opaque[in[2]]) << 32 | std::uint64_t{kHalfOne} << 48;
}

} // namespace

void registerYuvKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const bool deep : {false, true}) {
      const TextureFormat sample = deep ? TextureFormat::R16Uint : TextureFormat::R8Uint;
      KernelDef def;
      def.label = deep ? "yuv to rgba16f" : "yuv to rgba8";
      def.bindings = {{BindingKind::UniformBuffer, TextureFormat::Undefined, sizeof(YuvParams)},
                      {BindingKind::SampledTexture, sample, 0},
                      {BindingKind::SampledTexture, sample, 0},
                      {BindingKind::SampledTexture, sample, 0},
                      {BindingKind::SampledTexture, TextureFormat::Undefined, 0},
                      {BindingKind::StorageTexture,
                       deep ? TextureFormat::RGBA16Float : TextureFormat::RGBA8Unorm, 0}};
      def.pixel = deep ? &yuvKernelRow<true> : &yuvKernelRow<false>;
      gpu::cpu::registerKernel(def);
    }
  });
}

YuvParams yuvParams(const media::YuvPlanes& planes, std::uint32_t upsample, float siteX,
                    float siteY, float cubicC) {
  YuvParams p;
  const int bits = std::clamp(planes.bits, 1, 16);
  p.size[0] = std::uint32_t(std::max(planes.width, 0));
  p.size[1] = std::uint32_t(std::max(planes.height, 0));
  const int sx = std::clamp(planes.chromaShiftX, 0, 1), sy = std::clamp(planes.chromaShiftY, 0, 1);
  p.csize[0] = chromaSide(std::max(planes.width, 0), sx);
  p.csize[1] = chromaSide(std::max(planes.height, 0), sy);
  p.shift[0] = std::uint32_t(sx);
  p.shift[1] = std::uint32_t(sy);
  p.alpha = planes.alpha ? 1u : 0u;
  p.upsample = upsample;
  const float top = float((1u << bits) - 1u);
  if (planes.fullRange) {
    p.ymin = 0;
    p.yrange = top;
    p.cmid = float(1u << (bits - 1));
    p.crange = top;
  } else {
    const float s = std::ldexp(1.0f, bits - 8);
    p.ymin = 16 * s;
    p.yrange = 219 * s;
    p.cmid = 128 * s;
    p.crange = 224 * s;
  }
  p.amax = top;
  p.sitex = sx == 1 ? siteX : 0.0f;
  p.sitey = sy == 1 ? siteY : 0.0f;
  p.cubicC = cubicC;
  const double kr = planes.matrix == 601 ? 0.299 : planes.matrix == 2020 ? 0.2627 : 0.2126;
  const double kb = planes.matrix == 601 ? 0.114 : planes.matrix == 2020 ? 0.0593 : 0.0722;
  const double kg = 1 - kr - kb;
  const float r[4] = {1, 0, float(2 * (1 - kr)), 0};
  const float g[4] = {1, float(-2 * kb * (1 - kb) / kg), float(-2 * kr * (1 - kr) / kg), 0};
  const float b[4] = {1, float(2 * (1 - kb)), 0, 0};
  std::copy(r, r + 4, p.r);
  std::copy(g, g + 4, p.g);
  std::copy(b, b + 4, p.b);
  return p;
}

namespace {

gfx::ImageRef convertToImage(const media::YuvPlanes& planes, const YuvFilter& filter,
                             const PixelSource& source, RowFunction row) {
  if (!convertibleShape(planes) || !row) return nullptr;
  const bool deep = planes.bits > 8;
  const int cw = int(chromaSide(planes.width, planes.chromaShiftX));
  const int ch = int(chromaSide(planes.height, planes.chromaShiftY));
  static const std::uint8_t noAlpha = 0; // as the 1 × 1 placeholder the kernel is given
  PlaneRows rows;
  for (int i = 0; i < 4; ++i) {
    const bool chroma = i == 1 || i == 2;
    if (i == 3 && !planes.alpha) {
      rows.base[3] = reinterpret_cast<const std::byte*>(&noAlpha);
      rows.pitch[3] = 1;
      rows.width[3] = rows.height[3] = 1;
      break;
    }
    const int w = chroma ? cw : planes.width, h = chroma ? ch : planes.height;
    const media::PlaneView plane = planes.plane(i);
    if (!planes.holdsPlane(i)) return nullptr;
    rows.base[i] = reinterpret_cast<const std::byte*>(plane.data);
    rows.pitch[i] = plane.pitch;
    rows.width[i] = w;
    rows.height[i] = h;
  }
  rows.alphaDeep = deep && planes.alpha;

  const gfx::ImageInfo info{planes.width, planes.height,
                            deep ? gfx::PixelFormat::RGBA16F : gfx::PixelFormat::RGBA8,
                            deep ? gfx::AlphaType::Premul : gfx::AlphaType::Unpremul};
  std::shared_ptr<gfx::Pixels> pixels = source ? source(info) : nullptr;
  if (!pixels || pixels->bytes.size() != info.byteSize())
    pixels = gfx::Pixels::makeForOverwrite(info);
  if (!pixels) return nullptr;
  pixels->info = info;
  const YuvParams params =
      yuvParams(planes, filter.upsample, filter.siteX, filter.siteY, filter.cubicC);
  const int width = planes.width;
  core::parallelForRows(planes.height, [&](int y0, int y1) {
    if (!deep) {
      for (int y = y0; y < y1; ++y)
        row(params, rows, y, 0, width, pixels->row(y));
      return;
    }
    thread_local std::vector<std::uint64_t> straight;
    straight.resize(std::size_t(width));
    for (int y = y0; y < y1; ++y) {
      row(params, rows, y, 0, width, reinterpret_cast<std::byte*>(straight.data()));
      if (planes.alpha)
        linearPremultipliedRow(reinterpret_cast<const std::uint16_t*>(straight.data()),
                               reinterpret_cast<std::uint16_t*>(pixels->row(y)), width);
      else
        linearOpaqueRow(straight.data(), reinterpret_cast<Pixel16*>(pixels->row(y)), width);
    }
  });
  return gfx::Image::wrap(std::move(pixels));
}

} // namespace

gfx::ImageRef yuvImage(const media::YuvPlanes& planes, const YuvFilter& filter,
                       const PixelSource& source) {
  return convertToImage(planes, filter, source, rowFunction(planes.bits > 8));
}

gfx::ImageRef yuvImageInForm(int form, const media::YuvPlanes& planes, const YuvFilter& filter) {
  return convertToImage(planes, filter, {}, rowFunctionOf(form, planes.bits > 8));
}

gfx::ImageRef YuvConverter::image(const media::YuvPlanes& planes) const {
  return yuvImage(planes, {upsample, cubicC, siteX, siteY});
}

YuvConverter::YuvConverter(gpu::Context& context) : context_(&context) {
  registerYuvKernels();
  wgpu::BufferDescriptor uniform;
  uniform.label = "yuv params";
  uniform.usage = wgpu::BufferUsage::Uniform | wgpu::BufferUsage::CopyDst;
  uniform.size = sizeof(YuvParams);
  uniform_ = context.device().createBuffer(uniform);
  placeholder_ = context.createTexture(
      1, 1, TextureFormat::R8Uint, wgpu::TextureUsage::CopyDst | wgpu::TextureUsage::TextureBinding,
      "yuv: no alpha");
}

YuvConverter::~YuvConverter() = default;

wgpu::ComputePipeline YuvConverter::pipeline(bool deep) {
  const std::size_t i = deep ? 1 : 0;
  if (tried_[i]) return pipelines_[i];
  tried_[i] = true;
  std::string text = kYuvText;
  const std::string format = deep ? "rgba16float" : "rgba8unorm";
  for (std::size_t at = text.find("OUT_FORMAT"); at != std::string::npos;
       at = text.find("OUT_FORMAT", at + format.size()))
    text.replace(at, 10, format);
  wgpu::ComputePipeline built =
      context_->computePipeline(text, deep ? "yuv to rgba16f" : "yuv to rgba8");
  if (built && built.valid()) pipelines_[i] = built;
  return pipelines_[i];
}

wgpu::Texture YuvConverter::planeTexture(int plane, int width, int height,
                                         wgpu::TextureFormat format) {
  const auto key = std::make_tuple(plane, width, height, std::uint32_t(format));
  wgpu::Texture& entry = planes_[key];
  if (entry) return entry;
  if (int(planes_.size()) > kMaxPlaneKeys) {
    // Switching between many shapes must not pile textures up.
    planes_.clear();
    wgpu::Texture& fresh = planes_[key];
    fresh = context_->createTexture(
        width, height, format, wgpu::TextureUsage::CopyDst | wgpu::TextureUsage::TextureBinding,
        "yuv plane");
    return fresh;
  }
  entry = context_->createTexture(width, height, format,
                                  wgpu::TextureUsage::CopyDst | wgpu::TextureUsage::TextureBinding,
                                  "yuv plane");
  return entry;
}

std::optional<gpu::TextureImage> YuvConverter::convert(const media::YuvPlanes& planes,
                                                       bool scratch) {
  if (!convertibleShape(planes)) return std::nullopt;
  const bool deep = planes.bits > 8;
  const wgpu::ComputePipeline kernel = pipeline(deep);
  if (!kernel) return std::nullopt;

  const int cw = int(chromaSide(planes.width, planes.chromaShiftX));
  const int ch = int(chromaSide(planes.height, planes.chromaShiftY));
  const int count = planes.alpha ? 4 : 3;
  const TextureFormat format = deep ? TextureFormat::R16Uint : TextureFormat::R8Uint;
  std::array<wgpu::Texture, 4> textures;
  for (int i = 0; i < count; ++i) {
    const bool chroma = i == 1 || i == 2;
    const int w = chroma ? cw : planes.width, h = chroma ? ch : planes.height;
    const media::PlaneView plane = planes.plane(i);
    if (!planes.holdsPlane(i)) return std::nullopt;
    textures[std::size_t(i)] = planeTexture(i, w, h, format);
    if (!textures[std::size_t(i)].valid()) return std::nullopt;
    wgpu::TexelCopyBufferLayout layout;
    layout.bytesPerRow = std::uint32_t(plane.pitch);
    layout.rowsPerImage = std::uint32_t(h);
    context_->queue().writeTexture({textures[std::size_t(i)], 0, {}}, plane.data, plane.bytes,
                                   layout, {std::uint32_t(w), std::uint32_t(h), 1});
  }

  const YuvParams params = yuvParams(planes, upsample, siteX, siteY, cubicC);
  context_->queue().writeBuffer(uniform_, 0, &params, sizeof params);

  const TextureFormat outFormat = deep ? TextureFormat::RGBA16Float : TextureFormat::RGBA8Unorm;
  wgpu::Texture output;
  // The kernel writes every texel, so a kept texture needs no clearing.
  if (scratch && scratch_ && scratch_.valid() && scratch_.width() == planes.width &&
      scratch_.height() == planes.height && scratch_.format() == outFormat)
    output = scratch_;
  else
    output = context_->createTexture(planes.width, planes.height, outFormat,
                                     wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::CopyDst |
                                         wgpu::TextureUsage::TextureBinding |
                                         wgpu::TextureUsage::StorageBinding,
                                     "video frame");
  if (!output.valid()) return std::nullopt;
  if (scratch) scratch_ = output;

  std::array<wgpu::BindGroupEntry, 6> entries;
  for (std::uint32_t i = 0; i < 6; ++i)
    entries[i].binding = i;
  entries[0].buffer = uniform_;
  for (int i = 0; i < 3; ++i)
    entries[std::size_t(i) + 1].textureView = textures[std::size_t(i)].createView();
  entries[4].textureView = (count == 4 ? textures[3] : placeholder_).createView();
  entries[5].textureView = output.createView();
  const wgpu::BindGroup group = context_->device().createBindGroup(kernel, entries);
  if (!group.valid()) return std::nullopt;
  wgpu::CommandEncoder encoder = context_->device().createCommandEncoder();
  wgpu::ComputePassEncoder pass = encoder.beginComputePass();
  pass.setPipeline(kernel);
  pass.setBindGroup(0, group);
  pass.dispatchWorkgroups((std::uint32_t(planes.width) + 15) / 16,
                          (std::uint32_t(planes.height) + 15) / 16, 1);
  pass.end();
  context_->queue().submit(encoder.finish());

  gpu::TextureImage image;
  image.texture = output;
  image.colorType = deep ? gpu::ColorType::RGBA_F16 : gpu::ColorType::RGBA8888;
  image.colorSpace = gpu::ColorSpace::Srgb;
  image.alphaType = gpu::AlphaType::Unpremultiplied;
  return image;
}

} // namespace tarn::render
