#include "effects/blur_convolve.h"

#include "core/base/isa.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")
// This form reads whole cache lines past its windows, which can never fault;
// the address checker is kept out of all of it, inlined helpers included,
// since an inlined helper's checks would leave the frame's stack marked.
#define TARN_WHOLE_LINES_ENTRY __attribute__((no_sanitize_address))
#define TARN_WHOLE_LINES TARN_CONVOLVE_INLINE TARN_WHOLE_LINES_ENTRY
namespace widest {
// Sixteen floats (four texels) a register. Every lane runs the same chain of
// fused multiply-adds as the eight-wide path, so both give the same bits.
typedef float V16 __attribute__((vector_size(64)));
TARN_WHOLE_LINES V16 splat(float v) {
  return V16{v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v};
}
TARN_WHOLE_LINES V16 load16(const float* p) {
  V16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
TARN_WHOLE_LINES void store16(float* p, V16 v) {
  std::memcpy(p, &v, sizeof v);
}
// 4: the current rounding mode, as the plain instruction uses.
TARN_WHOLE_LINES V16 madd(V16 a, V16 b, V16 c) {
  return __builtin_ia32_vfmaddps512_mask(a, b, c, 0xffff, 4);
}

// Registers i = 0 … Regs − 1 of the texels from `t` on, from whole cache
// lines: a register that straddles two lines is read as the two lines and
// joined, which is much cheaper than a load across the line. `t` lies
// `shift` texels past the line at `line`.
template <int Regs, int shift> TARN_WHOLE_LINES void lineLoads(const float* line, V16 (&v)[Regs]) {
  if constexpr (shift == 0) {
#pragma GCC unroll 8
    for (int i = 0; i < Regs; ++i)
      v[i] = load16(line + 16 * i);
  } else {
    typedef int I16 __attribute__((vector_size(64)));
    V16 lo = load16(line);
#pragma GCC unroll 8
    for (int i = 0; i < Regs; ++i) {
      const V16 hi = load16(line + 16 * (i + 1));
      v[i] = V16(__builtin_ia32_alignd512_mask(I16(hi), I16(lo), 4 * shift, I16{}, 0xffff));
      lo = hi;
    }
  }
}

// The first tap (k = 0) multiplies; the later ones multiply-add.
template <int Regs, int shift>
TARN_WHOLE_LINES void tap(const float* line, V16 w, bool first, V16 (&a)[Regs]) {
  V16 v[Regs];
  lineLoads<Regs, shift>(line, v);
#pragma GCC unroll 8
  for (int i = 0; i < Regs; ++i)
    a[i] = first ? w * v[i] : madd(w, v[i], a[i]);
}

// `Regs` registers of four texels each: 4 × Regs outputs from output j on.
// Texels are whole in four floats, so a tap's first texel lies 0 to 3
// texels past a cache line.
template <int Regs>
TARN_WHOLE_LINES void convolveBlock(const float* src, std::size_t phaseFloats, int j, int step,
                                    int taps, const float* weights, float* o) {
  V16 a[Regs] = {}; // the first tap sets them
  int q = 0, off = 0;
  for (int k = 0; k < taps; ++k) {
    const float* t = src + std::size_t(q) * phaseFloats + std::size_t(j + off) * 4;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(t);
    const float* line = reinterpret_cast<const float*>(at & ~std::uintptr_t(63));
    const V16 w = splat(weights[k]);
    switch ((at & 63) / 16) {
    case 0:
      tap<Regs, 0>(line, w, k == 0, a);
      break;
    case 1:
      tap<Regs, 1>(line, w, k == 0, a);
      break;
    case 2:
      tap<Regs, 2>(line, w, k == 0, a);
      break;
    default:
      tap<Regs, 3>(line, w, k == 0, a);
      break;
    }
    if (++q == step) q = 0, ++off;
  }
#pragma GCC unroll 8
  for (int i = 0; i < Regs; ++i)
    store16(o + 16 * i, a[i]);
}

// At steps 1 and 2 the taps of one phase start one texel after another, so
// the lines a block reads stay in registers: every fourth tap of a phase
// moves on by one line and reads one new line, the others join the same
// lines at another offset.
template <int Regs> struct LineWalk {
  typedef int I16 __attribute__((vector_size(64)));
  const float* line = nullptr;
  int shift = 0;
  V16 lines[Regs + 1] = {};

  // `t` the first texel; `uses` the taps this phase has.
  TARN_WHOLE_LINES void start(const float* t, int uses) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(t);
    line = reinterpret_cast<const float*>(at & ~std::uintptr_t(63));
    shift = int((at & 63) / 16);
#pragma GCC unroll 9
    for (int i = 0; i <= Regs; ++i)
      lines[i] = i == Regs && shift == 0 && uses == 1 ? V16{} : load16(line + 16 * i);
  }

  TARN_WHOLE_LINES void tap(V16 w, bool first, V16 (&a)[Regs]) const {
    V16 v[Regs];
    switch (shift) {
    case 0:
#pragma GCC unroll 8
      for (int i = 0; i < Regs; ++i)
        v[i] = lines[i];
      break;
    case 1:
#pragma GCC unroll 8
      for (int i = 0; i < Regs; ++i)
        v[i] =
            V16(__builtin_ia32_alignd512_mask(I16(lines[i + 1]), I16(lines[i]), 4, I16{}, 0xffff));
      break;
    case 2:
#pragma GCC unroll 8
      for (int i = 0; i < Regs; ++i)
        v[i] =
            V16(__builtin_ia32_alignd512_mask(I16(lines[i + 1]), I16(lines[i]), 8, I16{}, 0xffff));
      break;
    default:
#pragma GCC unroll 8
      for (int i = 0; i < Regs; ++i)
        v[i] =
            V16(__builtin_ia32_alignd512_mask(I16(lines[i + 1]), I16(lines[i]), 12, I16{}, 0xffff));
      break;
    }
#pragma GCC unroll 8
    for (int i = 0; i < Regs; ++i)
      a[i] = first ? w * v[i] : madd(w, v[i], a[i]);
  }

  // After a tap, with `left` taps of this phase still to come.
  TARN_WHOLE_LINES void advance(int left) {
    if (++shift < 4 || left == 0) return;
    shift = 0;
    line += 16;
#pragma GCC unroll 8
    for (int i = 0; i < Regs; ++i)
      lines[i] = lines[i + 1];
    // The line past the block is only read by a later tap at a shift.
    lines[Regs] = left > 1 ? load16(line + 16 * Regs) : V16{};
  }
};

template <int Regs>
TARN_WHOLE_LINES void convolveBlockStepOne(const float* src, int j, int taps, const float* weights,
                                           float* o) {
  V16 a[Regs] = {}; // the first tap sets them
  LineWalk<Regs> walk;
  walk.start(src + std::size_t(j) * 4, taps);
  for (int k = 0; k < taps; ++k) {
    walk.tap(splat(weights[k]), k == 0, a);
    walk.advance(taps - 1 - k);
  }
#pragma GCC unroll 8
  for (int i = 0; i < Regs; ++i)
    store16(o + 16 * i, a[i]);
}

// Step 2: taps alternate between the two phases, each walked on its own.
template <int Regs>
TARN_WHOLE_LINES void convolveBlockStepTwo(const float* src, std::size_t phaseFloats, int j,
                                           int taps, const float* weights, float* o) {
  V16 a[Regs] = {}; // the first tap sets them
  const int uses0 = (taps + 1) / 2, uses1 = taps / 2;
  LineWalk<Regs> even, odd;
  even.start(src + std::size_t(j) * 4, uses0);
  if (uses1 > 0) odd.start(src + phaseFloats + std::size_t(j) * 4, uses1);
  int left0 = uses0, left1 = uses1;
  for (int k = 0; k < taps; ++k) {
    const V16 w = splat(weights[k]);
    if (k % 2 == 0) {
      even.tap(w, k == 0, a);
      even.advance(--left0);
    } else {
      odd.tap(w, false, a);
      odd.advance(--left1);
    }
  }
#pragma GCC unroll 8
  for (int i = 0; i < Regs; ++i)
    store16(o + 16 * i, a[i]);
}

// Outputs in pairs of blocks of sixteen (eight registers keep both
// multiply-add units busy), a last single block on its own. Whole cache
// lines are read, up to three texels before and after a window: they share
// lines with its own texels, so they can never fault, and the address
// checker is told not to count them as overruns.
TARN_WHOLE_LINES_ENTRY void convolveBlocks(const float* src, std::size_t phaseFloats, int count,
                                           int step, int radius, const float* weights, float* out) {
  const int taps = 2 * radius + 1;
  float block[128];
  int j = 0;
  for (; j + 32 <= count; j += 32)
    if (step == 1)
      convolveBlockStepOne<8>(src, j, taps, weights, out + std::size_t(j) * 4);
    else if (step == 2)
      convolveBlockStepTwo<8>(src, phaseFloats, j, taps, weights, out + std::size_t(j) * 4);
    else
      convolveBlock<8>(src, phaseFloats, j, step, taps, weights, out + std::size_t(j) * 4);
  if (j + 16 <= count) {
    convolveBlock<4>(src, phaseFloats, j, step, taps, weights, out + std::size_t(j) * 4);
    j += 16;
  }
  if (j < count) {
    // The last outputs of the run: the window holds a whole block past them.
    // Only the registers that hold outputs of the run: a lane's sums are the
    // same in a block of any width.
    const int n = count - j;
    if (n <= 4)
      convolveBlock<1>(src, phaseFloats, j, step, taps, weights, block);
    else if (n <= 8)
      convolveBlock<2>(src, phaseFloats, j, step, taps, weights, block);
    else if (n <= 12)
      convolveBlock<3>(src, phaseFloats, j, step, taps, weights, block);
    else
      convolveBlock<4>(src, phaseFloats, j, step, taps, weights, block);
    std::memcpy(out + std::size_t(j) * 4, block, std::size_t(n) * 4 * sizeof(float));
  }
}
} // namespace widest
#pragma GCC pop_options

bool hasFused() {
  return core::isa() >= core::Isa::Avx2;
}
bool hasWidest() {
  return core::isa() == core::Isa::Avx512;
}
#else
bool hasFused() {
  return false;
}
#endif

} // namespace

int fusedLanes() {
#if defined(__x86_64__)
  return hasFused() ? (hasWidest() ? 4 : 2) : 0;
#else
  return 0;
#endif
}

int convolveWindowLength(int count, int step, int radius) {
  return (phaseLengthOf(count, step, radius) + 1) * step;
}

int convolvePhaseLength(int count, int step, int radius) {
  return phaseLengthOf(count, step, radius);
}

void convolvePhases(const float* phases, int count, int step, int radius, const float* weights,
                    float* out) {
  if (count <= 0) return;
  const std::size_t phaseFloats =
      step > 1 ? std::size_t(phaseLengthOf(count, step, radius)) * 4 : 0;
#if defined(__x86_64__)
  // The sixteen-wide form reads whole cache lines, so it needs texels that
  // lie whole within lines.
  if (hasWidest() && reinterpret_cast<std::uintptr_t>(phases) % 16 == 0) {
    widest::convolveBlocks(phases, phaseFloats, count, step, radius, weights, out);
    return;
  }
  if (hasFused()) {
    fused::convolveBlocks(phases, phaseFloats, count, step, radius, weights, out);
    return;
  }
#endif
  plain::convolveBlocks(phases, phaseFloats, count, step, radius, weights, out);
}

void convolveRun(const float* window, int count, int step, int radius, const float* weights,
                 float* out) {
  if (count <= 0) return;
  if (step <= 1) {
    convolvePhases(window, count, 1, radius, weights, out);
    return;
  }
  const int phaseLength = phaseLengthOf(count, step, radius);
  thread_local std::vector<float> phases;
  phases.resize(std::size_t(step) * std::size_t(phaseLength) * 4);
  for (int q = 0; q < step; ++q) {
    float* phase = phases.data() + std::size_t(q) * std::size_t(phaseLength) * 4;
    const float* t = window + std::size_t(q) * 4;
    for (int m = 0; m < phaseLength; ++m, t += std::size_t(step) * 4)
      std::memcpy(phase + 4 * std::size_t(m), t, 4 * sizeof(float));
  }
  convolvePhases(phases.data(), count, step, radius, weights, out);
}

void convolveRow(const float* row, int width, bool repeatEdges, int start, int count, int step,
                 int radius, const float* weights, float* out) {
  if (count <= 0 || width <= 0) return;
  step = std::max(step, 1);
  // n texels of a window that lie wholly before or after the row: all the
  // same edge texel (or zero).
  const auto edgeRun = [&](bool before, float* to, int n) {
    float edge[4] = {0, 0, 0, 0};
    if (repeatEdges)
      std::memcpy(edge, row + (before ? 0 : 4 * std::size_t(width - 1)), sizeof edge);
    for (int i = 0; i < n; ++i)
      std::memcpy(to + 4 * std::size_t(i), edge, sizeof edge);
  };
  if (step == 1) {
    const int length = convolveWindowLength(count, 1, radius);
    // Inside the row, at every texel, the row itself is the window.
    if (start >= 0 && start + length <= width) {
      convolvePhases(row + 4 * std::size_t(start), count, 1, radius, weights, out);
      return;
    }
    thread_local std::vector<float> window;
    window.resize(std::size_t(length) * 4);
    const int inFirst = std::clamp(-start, 0, length);
    const int inEnd = std::clamp(width - start, inFirst, length);
    edgeRun(true, window.data(), inFirst);
    if (inEnd > inFirst)
      std::memcpy(window.data() + 4 * std::size_t(inFirst), row + 4 * std::size_t(start + inFirst),
                  std::size_t(inEnd - inFirst) * 4 * sizeof(float));
    edgeRun(false, window.data() + 4 * std::size_t(inEnd), length - inEnd);
    convolvePhases(window.data(), count, 1, radius, weights, out);
    return;
  }
  // Stepped, the window is dealt into its phases straight from the row:
  // phase q holds texels start + q, start + q + step, …
  const int phaseLength = phaseLengthOf(count, step, radius);
  thread_local std::vector<float> phases;
  phases.resize(std::size_t(step) * std::size_t(phaseLength) * 4);
  for (int q = 0; q < step; ++q) {
    float* phase = phases.data() + std::size_t(q) * std::size_t(phaseLength) * 4;
    const int p0 = start + q;
    // Texels m of the phase with 0 ≤ p0 + m·step < width come straight over.
    const int inFirst = std::clamp(p0 >= 0 ? 0 : (-p0 + step - 1) / step, 0, phaseLength);
    const int inEnd =
        std::clamp(p0 >= width ? 0 : (width - 1 - p0) / step + 1, inFirst, phaseLength);
    edgeRun(true, phase, inFirst);
    const float* t = row + 4 * (std::ptrdiff_t(p0) + std::ptrdiff_t(inFirst) * step);
    for (int m = inFirst; m < inEnd; ++m, t += 4 * std::size_t(step))
      std::memcpy(phase + 4 * std::size_t(m), t, 4 * sizeof(float));
    edgeRun(false, phase + 4 * std::size_t(inEnd), phaseLength - inEnd);
  }
  convolvePhases(phases.data(), count, step, radius, weights, out);
}

} // namespace tarn::effects::blur
