#include "export/frame_readback.h"

#include "core/base/isa.h"
#include "core/base/srgb.h"
#include "core/base/thread_pool.h"
#include "gfx/blend_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarn::media {
namespace {

// The one rounding of encoded codes (core/base/srgb.h): its tables find each
// code by comparison with the smallest value reaching it.
using EncodeTable = core::SrgbCodeTable;

const EncodeTable& table8() {
  return core::srgbByteTable();
}
const EncodeTable& table16() {
  return core::srgbWordTable();
}

// Clamps without a branch; NaN counts as the low end.
float clampTo(float v, float low) {
  v = v > low ? v : low;
  return v < 1.0f ? v : 1.0f;
}

#if defined(__x86_64__)
// The curve estimate's constants, one set for its eight- and sixteen-lane
// forms: the mantissa's polynomial, highest power first, and the power of
// two's part, 1.055 × 255 × 2^(5e/12) for e = -9…0 at e + 9 (the rest zero).
constexpr float kCurvePolynomial[6] = {0.005143488095539019f, -0.010651430389182722f,
                                       0.022452692844780246f, -0.06386105394558086f,
                                       0.3289044643172191f,   1.1840522979550885f};
struct CurveScales {
  alignas(64) float scale[16] = {};
};
const CurveScales& curveScales() {
  static const CurveScales scales = [] {
    CurveScales s;
    for (int i = 0; i < 10; ++i)
      s.scale[i] = static_cast<float>(1.055 * 255.0 * std::exp2((i - 9) * 5.0 / 12.0));
    return s;
  }();
  return scales;
}

#pragma GCC push_options
#pragma GCC target("avx2,fma")
// The curve's value in code units (encode(v) × 255), estimated without
// the power: a power of two's fifth-twelfth from a short table, the
// mantissa's from a polynomial (together off by under 0.0006), the straight
// segment near black as it is. Rounding it gives the exact code unless it
// lies further than kUnsure from the nearest code (within 0.002 of halfway);
// the code is then its floor or the next, and the next code's threshold
// tells which.
struct CurveEstimate {
  static constexpr float kUnsure = 0.498f;
  __m256 lowScale, highScale; // 1.055 × 255 × 2^(5e/12), e = -9…0, at e + 9
  CurveEstimate()
      : lowScale(_mm256_load_ps(curveScales().scale)),
        highScale(_mm256_load_ps(curveScales().scale + 8)) {}
  // v within kFloor8…1.
  __m256 value(__m256 v) const {
    const __m256i bits = _mm256_castps_si256(v);
    const __m256i index =
        _mm256_max_epi32(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(118)),
                         _mm256_setzero_si256());
    const __m256 scale = _mm256_blendv_ps(
        _mm256_permutevar8x32_ps(lowScale, index), _mm256_permutevar8x32_ps(highScale, index),
        _mm256_castsi256_ps(_mm256_cmpgt_epi32(index, _mm256_set1_epi32(7))));
    // The mantissa as 1…2, centred on 1.5.
    const __m256 u = _mm256_sub_ps(
        _mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)),
                                            _mm256_set1_epi32(0x3F800000))),
        _mm256_set1_ps(1.5f));
    __m256 p = _mm256_set1_ps(kCurvePolynomial[0]);
    for (int k = 1; k < 6; ++k)
      p = _mm256_fmadd_ps(p, u, _mm256_set1_ps(kCurvePolynomial[k]));
    const __m256 curve = _mm256_fmadd_ps(scale, p, _mm256_set1_ps(-0.055f * 255.0f));
    const __m256 straight = _mm256_mul_ps(v, _mm256_set1_ps(12.92f * 255.0f));
    return _mm256_blendv_ps(curve, straight,
                            _mm256_cmp_ps(v, _mm256_set1_ps(0.0031308f), _CMP_LE_OQ));
  }
};

// Eight texels at a time with eight lanes: the straight values by the same
// float operations as the plain loop (IEEE division, no fused multiply-add),
// their codes from the curve's estimate, the thresholds read (a gather) only
// where it falls near halfway. The eight alphas share one division and one
// alpha encoding. Returns the texels done.
int convertRow8Avx2(const EncodeTable& table, const float* texels, int n, std::uint8_t* out) {
  const __m256 low = _mm256_set1_ps(EncodeTable::kFloor8), zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f), scale = _mm256_set1_ps(255.0f),
               half = _mm256_set1_ps(0.5f);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const float* above = table.thresholds() + 1;
  static const CurveEstimate estimate;
  // Two texels' colour codes, their alpha lanes taken from `alpha`.
  auto codes = [&](__m256 t, __m256 inv, __m256i alpha) {
    const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(t, inv), low), one);
    const __m256 y = estimate.value(v);
    __m256i k = _mm256_cvtps_epi32(y);
    const __m256 off =
        _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(y, _mm256_cvtepi32_ps(k)));
    const __m256 unsure = _mm256_cmp_ps(off, _mm256_set1_ps(CurveEstimate::kUnsure), _CMP_GT_OQ);
    if (_mm256_movemask_ps(unsure) & 0x77) {
      const __m256i below = _mm256_cvttps_epi32(y);
      const __m256 next = _mm256_i32gather_ps(above, below, 4);
      k = _mm256_sub_epi32(below, _mm256_castps_si256(_mm256_cmp_ps(v, next, _CMP_GE_OQ)));
    }
    return _mm256_blend_epi32(k, alpha, 0x88);
  };
  // Flat areas (solids, backgrounds) repeat their texels: eight texels with
  // the bits of the eight before them give the same bytes again.
  __m256i last0 = _mm256_set1_epi32(-1), last1 = last0, last2 = last0, last3 = last0;
  __m256i lastOut = _mm256_setzero_si256();
  bool any = false;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const float* p = texels + 4 * i;
    const __m256 t0 = _mm256_loadu_ps(p), t1 = _mm256_loadu_ps(p + 8);
    const __m256 t2 = _mm256_loadu_ps(p + 16), t3 = _mm256_loadu_ps(p + 24);
    const __m256i b0 = _mm256_castps_si256(t0), b1 = _mm256_castps_si256(t1);
    const __m256i b2 = _mm256_castps_si256(t2), b3 = _mm256_castps_si256(t3);
    const __m256i same = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi32(b0, last0), _mm256_cmpeq_epi32(b1, last1)),
        _mm256_and_si256(_mm256_cmpeq_epi32(b2, last2), _mm256_cmpeq_epi32(b3, last3)));
    if (!(any && _mm256_movemask_epi8(same) == -1)) {
      // Alphas in lanes 0…3 of the low half: texels 0 2 4 6; of the high
      // half: texels 1 3 5 7, as each vector's own lanes broadcast them.
      const __m256 a =
          _mm256_shuffle_ps(_mm256_shuffle_ps(t0, t1, 0xFF), _mm256_shuffle_ps(t2, t3, 0xFF), 0x88);
      const __m256 inv = _mm256_and_ps(_mm256_cmp_ps(a, zero, _CMP_GT_OQ), _mm256_div_ps(one, a));
      const __m256 alpha = _mm256_castsi256_ps(_mm256_cvttps_epi32(
          _mm256_add_ps(_mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(a, zero), one), scale), half)));
      const __m256i k0 = codes(t0, _mm256_permute_ps(inv, 0x00),
                               _mm256_castps_si256(_mm256_permute_ps(alpha, 0x00)));
      const __m256i k1 = codes(t1, _mm256_permute_ps(inv, 0x55),
                               _mm256_castps_si256(_mm256_permute_ps(alpha, 0x55)));
      const __m256i k2 = codes(t2, _mm256_permute_ps(inv, 0xAA),
                               _mm256_castps_si256(_mm256_permute_ps(alpha, 0xAA)));
      const __m256i k3 = codes(t3, _mm256_permute_ps(inv, 0xFF),
                               _mm256_castps_si256(_mm256_permute_ps(alpha, 0xFF)));
      const __m256i bytes =
          _mm256_packus_epi16(_mm256_packus_epi32(k0, k1), _mm256_packus_epi32(k2, k3));
      lastOut = _mm256_permutevar8x32_epi32(bytes, order);
      last0 = b0;
      last1 = b1;
      last2 = b2;
      last3 = b3;
      any = true;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), lastOut);
  }
  return i;
}

int convertRow16Avx2(const EncodeTable& table, const float* texels, int n, std::uint16_t* out) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 buckets = _mm256_set1_ps(262144.0f), scale = _mm256_set1_ps(65535.0f),
               half = _mm256_set1_ps(0.5f);
  const __m256i mask16 = _mm256_set1_epi32(0xFFFF);
  const int* starts = reinterpret_cast<const int*>(table.starts());
  const float* above = table.thresholds() + 1;
  auto codes = [&](const float* p) {
    const __m256 t = _mm256_loadu_ps(p);
    const __m256 a = _mm256_permute_ps(t, 0xFF);
    const __m256 inv = _mm256_and_ps(_mm256_cmp_ps(a, zero, _CMP_GT_OQ), _mm256_div_ps(one, a));
    const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(t, inv), zero), one);
    const __m256i bucket = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sqrt_ps(v), buckets));
    __m256i k = _mm256_and_si256(_mm256_i32gather_epi32(starts, bucket, 2), mask16);
    const __m256 next = _mm256_i32gather_ps(above, k, 4); // one step finds each code
    k = _mm256_sub_epi32(k, _mm256_castps_si256(_mm256_cmp_ps(v, next, _CMP_GE_OQ)));
    const __m256 alpha =
        _mm256_add_ps(_mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(t, zero), one), scale), half);
    return _mm256_blend_epi32(k, _mm256_cvttps_epi32(alpha), 0x88);
  };
  __m256i last0 = _mm256_set1_epi32(-1), last1 = last0, lastOut = _mm256_setzero_si256();
  bool any = false;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + 4 * i));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + 4 * i + 8));
    const __m256i same =
        _mm256_and_si256(_mm256_cmpeq_epi32(t0, last0), _mm256_cmpeq_epi32(t1, last1));
    if (!(any && _mm256_movemask_epi8(same) == -1)) {
      const __m256i k0 = codes(texels + 4 * i), k1 = codes(texels + 4 * i + 8);
      lastOut = _mm256_permute4x64_epi64(_mm256_packus_epi32(k0, k1), 0xD8);
      last0 = t0;
      last1 = t1;
      any = true;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), lastOut);
  }
  return i;
}
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512bw,avx512vl,avx2,fma")
// The eight-lane form's steps on sixteen lanes, sixteen texels at a time:
// the same operations in the same order, so the same bytes.
int convertRow8Avx512(const EncodeTable& table, const float* texels, int n, std::uint8_t* out) {
  // The unmasked forms of several intrinsics start from an undefined
  // register, which this compiler reports as uninitialised; the zero-masked
  // forms with every lane selected are the same instructions without it.
  constexpr __mmask16 kAll = 0xFFFF;
  const __m512 scaleTable = _mm512_load_ps(curveScales().scale);
  const __m512 low = _mm512_set1_ps(EncodeTable::kFloor8), zero = _mm512_setzero_ps();
  const __m512 one = _mm512_set1_ps(1.0f), scale = _mm512_set1_ps(255.0f),
               half = _mm512_set1_ps(0.5f);
  const float* above = table.thresholds() + 1;
  const __m512i alphaLanes =
      _mm512_setr_epi32(3, 7, 11, 15, 19, 23, 27, 31, 3, 7, 11, 15, 19, 23, 27, 31);
  // Each texel's four lanes take its alpha's lane: texels 4j…4j+3 of the sixteen.
  alignas(64) static const int spreads[4][16] = {
      {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3},
      {4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7},
      {8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11},
      {12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15}};
  const __m512i spread0 = _mm512_load_si512(spreads[0]), spread1 = _mm512_load_si512(spreads[1]),
                spread2 = _mm512_load_si512(spreads[2]), spread3 = _mm512_load_si512(spreads[3]);
  auto value = [&](__m512 v) {
    const __m512i bits = _mm512_castps_si512(v);
    const __m512i index = _mm512_maskz_max_epi32(
        kAll, _mm512_sub_epi32(_mm512_maskz_srli_epi32(kAll, bits, 23), _mm512_set1_epi32(118)),
        _mm512_setzero_si512());
    const __m512 power = _mm512_maskz_permutexvar_ps(kAll, index, scaleTable);
    const __m512 u = _mm512_sub_ps(
        _mm512_castsi512_ps(_mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi32(0x7FFFFF)),
                                            _mm512_set1_epi32(0x3F800000))),
        _mm512_set1_ps(1.5f));
    __m512 p = _mm512_set1_ps(kCurvePolynomial[0]);
    for (int k = 1; k < 6; ++k)
      p = _mm512_fmadd_ps(p, u, _mm512_set1_ps(kCurvePolynomial[k]));
    const __m512 curve = _mm512_fmadd_ps(power, p, _mm512_set1_ps(-0.055f * 255.0f));
    const __m512 straight = _mm512_mul_ps(v, _mm512_set1_ps(12.92f * 255.0f));
    return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(v, _mm512_set1_ps(0.0031308f), _CMP_LE_OQ),
                                curve, straight);
  };
  auto codes = [&](__m512 t, __m512 inv, __m512i alpha) {
    const __m512 v =
        _mm512_maskz_min_ps(kAll, _mm512_maskz_max_ps(kAll, _mm512_mul_ps(t, inv), low), one);
    const __m512 y = value(v);
    __m512i k = _mm512_maskz_cvtps_epi32(kAll, y);
    const __m512 off = _mm512_abs_ps(_mm512_sub_ps(y, _mm512_maskz_cvtepi32_ps(kAll, k)));
    const __mmask16 unsure =
        _mm512_cmp_ps_mask(off, _mm512_set1_ps(CurveEstimate::kUnsure), _CMP_GT_OQ) & 0x7777;
    if (unsure) {
      const __m512i below = _mm512_maskz_cvttps_epi32(kAll, y);
      const __m512 next = _mm512_mask_i32gather_ps(zero, kAll, below, above, 4);
      k = _mm512_mask_add_epi32(below, _mm512_cmp_ps_mask(v, next, _CMP_GE_OQ), below,
                                _mm512_set1_epi32(1));
    }
    return _mm512_maskz_cvtepi32_epi8(kAll, _mm512_mask_blend_epi32(0x8888, k, alpha));
  };
  __m512 last0 = _mm512_castsi512_ps(_mm512_set1_epi32(-1)), last1 = last0, last2 = last0,
         last3 = last0;
  __m128i out0 = _mm_setzero_si128(), out1 = out0, out2 = out0, out3 = out0;
  bool any = false;
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const float* p = texels + 4 * i;
    const __m512 t0 = _mm512_loadu_ps(p), t1 = _mm512_loadu_ps(p + 16);
    const __m512 t2 = _mm512_loadu_ps(p + 32), t3 = _mm512_loadu_ps(p + 48);
    auto same = [](__m512 a, __m512 b) {
      return _mm512_cmpeq_epi32_mask(_mm512_castps_si512(a), _mm512_castps_si512(b));
    };
    const __mmask16 all = same(t0, last0) & same(t1, last1) & same(t2, last2) & same(t3, last3);
    if (!(any && all == 0xFFFF)) {
      const __m512 a = _mm512_maskz_shuffle_f32x4(kAll, _mm512_permutex2var_ps(t0, alphaLanes, t1),
                                                  _mm512_permutex2var_ps(t2, alphaLanes, t3), 0x44);
      const __m512 inv = _mm512_maskz_div_ps(_mm512_cmp_ps_mask(a, zero, _CMP_GT_OQ), one, a);
      const __m512i alpha = _mm512_maskz_cvttps_epi32(
          kAll, _mm512_add_ps(
                    _mm512_mul_ps(
                        _mm512_maskz_min_ps(kAll, _mm512_maskz_max_ps(kAll, a, zero), one), scale),
                    half));
      out0 = codes(t0, _mm512_maskz_permutexvar_ps(kAll, spread0, inv),
                   _mm512_maskz_permutexvar_epi32(kAll, spread0, alpha));
      out1 = codes(t1, _mm512_maskz_permutexvar_ps(kAll, spread1, inv),
                   _mm512_maskz_permutexvar_epi32(kAll, spread1, alpha));
      out2 = codes(t2, _mm512_maskz_permutexvar_ps(kAll, spread2, inv),
                   _mm512_maskz_permutexvar_epi32(kAll, spread2, alpha));
      out3 = codes(t3, _mm512_maskz_permutexvar_ps(kAll, spread3, inv),
                   _mm512_maskz_permutexvar_epi32(kAll, spread3, alpha));
      last0 = t0;
      last1 = t1;
      last2 = t2;
      last3 = t3;
      any = true;
    }
    __m128i* to = reinterpret_cast<__m128i*>(out + 4 * i);
    _mm_storeu_si128(to, out0);
    _mm_storeu_si128(to + 1, out1);
    _mm_storeu_si128(to + 2, out2);
    _mm_storeu_si128(to + 3, out3);
  }
  return i;
}
#pragma GCC pop_options

bool hasAvx2Fma() {
  return core::isa() >= core::Isa::Avx2;
}

bool hasAvx512() {
  return core::isa() == core::Isa::Avx512;
}
#endif

void convertRow8Impl(const EncodeTable& table, const float* texels, int n, std::uint8_t* out) {
#if defined(__x86_64__)
  if (hasAvx512()) {
    const int done = convertRow8Avx512(table, texels, n, out);
    texels += 4 * done;
    out += 4 * done;
    n -= done;
  }
  if (hasAvx2Fma()) {
    const int done = convertRow8Avx2(table, texels, n, out);
    texels += 4 * done;
    out += 4 * done;
    n -= done;
  }
#endif
  constexpr float low = EncodeTable::kFloor8;
  for (int i = 0; i < n; ++i, texels += 4, out += 4) {
    const float a = texels[3];
    const float inv = a > 0.0f ? 1.0f / a : 0.0f;
    for (int k = 0; k < 3; ++k)
      out[k] = static_cast<std::uint8_t>(table.code8(clampTo(texels[k] * inv, low)));
    out[3] = static_cast<std::uint8_t>(core::unitToCode(a, 255));
  }
}

void convertRow16Impl(const EncodeTable& table, const float* texels, int n, std::uint16_t* out) {
#if defined(__x86_64__)
  if (table.span() <= 1 && hasAvx2Fma()) {
    const int done = convertRow16Avx2(table, texels, n, out);
    texels += 4 * done;
    out += 4 * done;
    n -= done;
  }
#endif
  for (int i = 0; i < n; ++i, texels += 4, out += 4) {
    const float a = texels[3];
    const float inv = a > 0.0f ? 1.0f / a : 0.0f;
    for (int k = 0; k < 3; ++k)
      out[k] = static_cast<std::uint16_t>(table.code16(clampTo(texels[k] * inv, 0.0f)));
    out[3] = static_cast<std::uint16_t>(core::unitToCode(a, 65535));
  }
}

template <class T>
bool readFrame(const gfx::ImageRef& frame, void (*convert)(const float*, int, T*),
               std::vector<T>& out) {
  if (!frame) return false;
  const int width = frame->width();
  const int height = frame->height();
  const std::size_t rowValues = static_cast<std::size_t>(width) * 4;
  out.resize(rowValues * static_cast<std::size_t>(height));
  const gfx::Pixels& pixels = frame->pixels();
  const bool direct = pixels.info.format == gfx::PixelFormat::RGBA32F;
  core::parallelForRows(height, [&](int y0, int y1) {
    std::vector<float> scratch(direct ? 0 : rowValues);
    for (int y = y0; y < y1; ++y) {
      const float* texels = reinterpret_cast<const float*>(pixels.row(y));
      if (!direct) {
        pixels.loadRow(y, 0, width, scratch.data());
        texels = scratch.data();
      }
      convert(texels, width, out.data() + rowValues * static_cast<std::size_t>(y));
    }
  });
  return true;
}

} // namespace

void convertRow8(const float* texels, int n, std::uint8_t* out) {
  convertRow8Impl(table8(), texels, n, out);
}
void convertRow16(const float* texels, int n, std::uint16_t* out) {
  convertRow16Impl(table16(), texels, n, out);
}
void convertTexel8(const float* texel, std::uint8_t* out) {
  convertRow8(texel, 1, out);
}
void convertTexel16(const float* texel, std::uint16_t* out) {
  convertRow16(texel, 1, out);
}

bool ExportGpuResources::readRgba8(const gfx::ImageRef& frame, std::vector<std::uint8_t>& out) {
  table8(); // made before the threads start
  return readFrame(frame, convertRow8, out);
}

bool ExportGpuResources::readRgba16(const gfx::ImageRef& frame, std::vector<std::uint16_t>& out) {
  table16();
  return readFrame(frame, convertRow16, out);
}

} // namespace tarn::media
