#include "effects/blur_convolve.h"

#include <cstring>
#include <vector>

namespace tarn::effects::blur {

namespace {

constexpr int kBlock = 16;

int blocksOf(int count) {
  return (count + kBlock - 1) / kBlock * kBlock;
}

// Texels per phase: enough for the last block's last tap.
int phaseLengthOf(int count, int step, int radius) {
  return blocksOf(count) + (2 * radius) / step + 1;
}

#define TARN_CONVOLVE_INLINE inline __attribute__((always_inline))

namespace plain {
// Two halves of four: the eight-wide vector type would change the calling
// convention on processors without the wide registers.
typedef float V4 __attribute__((vector_size(16)));
struct V8 {
  V4 lo, hi;
};
TARN_CONVOLVE_INLINE V8 operator*(V8 a, V8 b) {
  return {a.lo * b.lo, a.hi * b.hi};
}
TARN_CONVOLVE_INLINE V8 splat(float v) {
  return {V4{v, v, v, v}, V4{v, v, v, v}};
}
TARN_CONVOLVE_INLINE V8 load8(const float* p) {
  V8 v;
  std::memcpy(&v.lo, p, sizeof v.lo);
  std::memcpy(&v.hi, p + 4, sizeof v.hi);
  return v;
}
TARN_CONVOLVE_INLINE void store8(float* p, V8 v) {
  std::memcpy(p, &v.lo, sizeof v.lo);
  std::memcpy(p + 4, &v.hi, sizeof v.hi);
}
TARN_CONVOLVE_INLINE V8 madd(V8 a, V8 b, V8 c) {
  return {a.lo * b.lo + c.lo, a.hi * b.hi + c.hi};
}
#include "effects/blur_convolve.inc"
} // namespace plain

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace fused {
typedef float V8 __attribute__((vector_size(32)));
TARN_CONVOLVE_INLINE V8 splat(float v) {
  return V8{v, v, v, v, v, v, v, v};
}
TARN_CONVOLVE_INLINE V8 load8(const float* p) {
  V8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
TARN_CONVOLVE_INLINE void store8(float* p, V8 v) {
  std::memcpy(p, &v, sizeof v);
}
// Fused where the processor has it: one rounding per tap instead of two.
TARN_CONVOLVE_INLINE V8 madd(V8 a, V8 b, V8 c) {
  return __builtin_ia32_vfmaddps256(a, b, c);
}
#include "effects/blur_convolve.inc"
} // namespace fused
#pragma GCC pop_options

bool hasFused() {
  static const bool fused = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return fused;
}
#else
bool hasFused() {
  return false;
}
#endif

} // namespace

int convolveWindowLength(int count, int step, int radius) {
  return (phaseLengthOf(count, step, radius) + 1) * step;
}

void convolveRun(const float* window, int count, int step, int radius, const float* weights,
                 float* out) {
  if (count <= 0) return;
  const int phaseLength = phaseLengthOf(count, step, radius);
  thread_local std::vector<float> phases;
  if (step > 1) phases.resize(std::size_t(step) * std::size_t(phaseLength) * 4);
#if defined(__x86_64__)
  if (hasFused()) {
    fused::convolveBlocks(window, count, step, radius, weights, out, phases.data(), phaseLength);
    return;
  }
#endif
  plain::convolveBlocks(window, count, step, radius, weights, out, phases.data(), phaseLength);
}

} // namespace tarn::effects::blur
