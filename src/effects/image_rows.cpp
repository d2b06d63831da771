// Row conversions between work texels and display-encoded values for the
// image effects' pixel loops. The curves here are branch-free series, so a
// row's values convert in vector registers (this file builds at -O3 without
// trapping math); they agree with the exact curves within about a millionth.
#include "effects/image_kernels.h"
#include "gpu/srgb.h"

#include <bit>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarn::effects::img {

namespace {

using gpu::cpu::selectBits;

using k::exp2Fast;
using k::log2Fast;

thread_local std::vector<float> tScratch;

} // namespace

void expValues(const float* in, float* out, int count) {
  for (int i = 0; i < count; ++i)
    out[i] = exp2Fast(in[i] * 1.44269504f);
}

void powValues(const float* in, float* out, int count, float exponent) {
  // A whole exponent from 1 to 16 (the highlight weights' usual ones) is
  // a few products by squaring, closer to the exact power than the series.
  if (exponent >= 1 && exponent <= 16 && exponent == std::floor(exponent)) {
    // `in` and `out` may be the same row: the inputs are kept aside first.
    tScratch.resize(2 * std::size_t(std::max(count, 0)));
    float* base = tScratch.data();
    float* kept = base + std::max(count, 0);
    for (int i = 0; i < count; ++i) {
      const float x = in[i];
      kept[i] = x;
      base[i] = selectBits(!(x >= 1.2e-38f), 0.0f, x);
    }
    for (int i = 0; i < count; ++i)
      out[i] = 1;
    for (int e = int(exponent);;) {
      if (e & 1)
        for (int i = 0; i < count; ++i)
          out[i] *= base[i];
      e >>= 1;
      if (e == 0) break;
      for (int i = 0; i < count; ++i)
        base[i] *= base[i];
    }
    for (int i = 0; i < count; ++i) {
      const float x = kept[i];
      out[i] = selectBits(!(x >= 1.2e-38f), 0.0f, selectBits(!(x < 3.0e38f), x, out[i]));
    }
    return;
  }
  // What a value too small for the series gives (x^e at x = 0).
  const float atZero = exponent > 0 ? 0.0f : (exponent == 0 ? 1.0f : INFINITY);
  for (int i = 0; i < count; ++i) {
    const float x = in[i];
    const bool tiny = !(x >= 1.2e-38f);
    const bool huge = !(x < 3.0e38f);
    const float safe = selectBits(tiny | huge, 1.0f, x);
    const float p = exp2Fast(exponent * log2Fast(safe));
    out[i] = selectBits(tiny, atZero, selectBits(huge, x, p));
  }
}

namespace {

namespace plain {
typedef float VF __attribute__((vector_size(16)));
typedef std::int32_t VI __attribute__((vector_size(16)));
typedef std::uint32_t VU __attribute__((vector_size(16)));
constexpr int kLanes = 4;
constexpr VI kAlphaLanes = {3, 3, 3, 3};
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
#include "effects/image_rows.inc"
} // namespace widest
#pragma GCC pop_options

// 2 with sixteen lanes, 1 with eight, 0 with four.
int widthClass() {
  static const int width = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")
                               ? 2
                               : (__builtin_cpu_supports("avx2") ? 1 : 0);
  return width;
}
#define TARN_ROWS_CALL(name, ...)                                                                  \
  (widthClass() == 2   ? widest::name(__VA_ARGS__)                                                 \
   : widthClass() == 1 ? wide::name(__VA_ARGS__)                                                   \
                       : plain::name(__VA_ARGS__))
#else
#define TARN_ROWS_CALL(name, ...) plain::name(__VA_ARGS__)
#endif

const float* floats(const k::float4* p) {
  return reinterpret_cast<const float*>(p);
}
float* floats(k::float4* p) {
  return reinterpret_cast<float*>(p);
}

} // namespace

void encodeValues(const float* in, float* out, int count) {
  TARN_ROWS_CALL(encodeValues, in, out, count);
}

void decodeValues(const float* in, float* out, int count) {
  TARN_ROWS_CALL(decodeValues, in, out, count);
}

void toDisplayRow(const k::float4* in, k::float4* out, int n) {
  TARN_ROWS_CALL(toDisplayRow, floats(in), floats(out), n);
}

void fromDisplayRow(const k::float4* in, k::float4* out, int n) {
  TARN_ROWS_CALL(fromDisplayRow, floats(in), floats(out), n);
}

void displayPremultipliedRow(const k::float4* in, k::float4* out, int n) {
  TARN_ROWS_CALL(displayPremultipliedRow, floats(in), floats(out), n);
}

void bilinearSpan(const k::float4* r0, const k::float4* r1, float wx, float wy, int n,
                  k::float4* out) {
  TARN_ROWS_CALL(bilinearSpan, floats(r0), floats(r1), wx, wy, n, floats(out));
}

void highlightAccumulate(const k::float4* taps, int n, float ring, float exponent, k::float4* acc,
                         k::float4* div) {
  TARN_ROWS_CALL(highlightAccumulate, floats(taps), n, ring, exponent, floats(acc), floats(div));
}

void spreadTerms(const CloudTerms& terms, const float* px, float* sum) {
  TARN_ROWS_CALL(spreadTerms, terms, px, sum);
}

} // namespace tarn::effects::img
