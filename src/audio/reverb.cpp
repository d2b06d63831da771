// The reverb: pre-delay, early reflections, four series allpass diffusers
// and a 16-line feedback delay network, then wet filters, width and mix.
#include "audio/processors.h"

#include "core/base/isa.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarn::audio {

namespace {

constexpr int kLines = 16;
constexpr std::array<double, kLines> kLineLengths = {
    1399, 1601, 1811, 1999, 2203, 2399, 2591, 2797, 3001, 3203, 3389, 3593, 3797, 3989, 4201, 4273};
constexpr std::array<double, 4> kAllpassLengths = {211, 347, 563, 787};
constexpr std::array<float, 8> kTapSeconds = {0.0071f, 0.0113f, 0.0187f, 0.0241f,
                                              0.0337f, 0.0419f, 0.0563f, 0.0721f};
// Taps 1, 3, 5, 7 build the left reflections, 2, 4, 6, 8 the right ones.
constexpr std::array<float, 8> kTapWeights = {0.55f, -0.45f, 0.40f, -0.36f,
                                              0.30f, -0.26f, 0.21f, -0.17f};
constexpr std::array<float, kLines> kSigns = {1,  -1, 1,  -1, 1,  -1, 1,  -1,
                                              -1, 1,  -1, 1,  -1, 1,  -1, 1};
constexpr float kAllpassGain = 0.62f;
// The scale of the delays at the smallest and the largest room size.
constexpr double kMinScale = 0.35;
constexpr double kMaxScale = 2.0;
constexpr double kModulationStep = 2 * std::numbers::pi * 0.31 / kSampleRate;

// Work goes in blocks of kBlock frames, one stage at a time over the whole
// block. The shortest feedback path (an allpass at its smallest size, about
// 74 frames) is longer than a block, so no read in a block needs a sample
// that the same stage pushes in that block.
constexpr int kBlock = 64;
// Samples past a line's end that mirror its start: a block's reads run on
// without wrapping, one sample further for a read that drifts across one.
constexpr int kGuard = kBlock + 2;

// The delay lines, in one allocation.
enum RingIndex { kPreDelay = 0, kEarly = 1, kAllpass = 2, kNetwork = 6, kRings = 22 };

// sin(0.83 i) and cos(0.83 i): sin(0.83 i + phase) from the phase's own.
struct LineAngles {
  std::array<double, kLines> sin{}, cos{};
  LineAngles() {
    for (int i = 0; i < kLines; ++i) {
      sin[i] = std::sin(0.83 * i);
      cos[i] = std::cos(0.83 * i);
    }
  }
};
const LineAngles kAngles;
const std::array<double, kLines>& kLineSin = kAngles.sin;
const std::array<double, kLines>& kLineCos = kAngles.cos;

// The modulation turned by f frames: cos(f·step) − 1 and sin(f·step).
struct Turns {
  std::array<double, kBlock + 1> cosMinusOne{}, sin{};
  Turns() {
    for (int f = 0; f <= kBlock; ++f) {
      // 1 − cos x = 2 sin²(x/2), without the cancellation.
      const double half = std::sin(f * kModulationStep / 2);
      cosMinusOne[f] = -2 * half * half;
      sin[f] = std::sin(f * kModulationStep);
    }
  }
};
const Turns kTurns;

struct Ring {
  float* data = nullptr; // size + kGuard samples
  int size = 0;
  int write = 0;

  void push(const float* x, int count) {
    const int first = std::min(count, size - write);
    std::memcpy(data + write, x, sizeof(float) * static_cast<std::size_t>(first));
    std::memcpy(data, x + first, sizeof(float) * static_cast<std::size_t>(count - first));
    if (write < kGuard)
      std::memcpy(data + size + write, data + write,
                  sizeof(float) * static_cast<std::size_t>(std::min(first, kGuard - write)));
    if (count > first)
      std::memcpy(data + size, data,
                  sizeof(float) * static_cast<std::size_t>(std::min(count - first, kGuard)));
    write = write + count >= size ? write + count - size : write + count;
  }
};

// Powers of the damping's feedback k for the four-frame prefix scan, the
// same in both halves of a vector (two lines side by side).
struct ScanPowers {
  alignas(32) float step1[8]; // 0, k, k, k
  alignas(32) float step2[8]; // 0, 0, k², k²
  alignas(32) float carry[8]; // k, k², k³, k⁴
};

struct BiquadDesign {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

struct WetDesign {
  BiquadDesign high, low;
};

// Left and right state of the high-pass and the low-pass.
struct WetFilters {
  double highZ1[2] = {0, 0}, highZ2[2] = {0, 0};
  double lowZ1[2] = {0, 0}, lowZ2[2] = {0, 0};
};

struct ReverbCore {
  std::array<Ring, kRings> rings{};
  std::array<float, kLines> damping{};
  WetFilters filters;
  double phase = 0;
  double scale = -1;
  // The modulation phase's sine and cosine at the next frame.
  double sinPhase = 0;
  double cosPhase = 1;
};

// What holds for one call.
struct BlockSetup {
  double targetScale = 1;
  double preDelay = 0;
  std::array<float, kLines> lineGains{}; // feedback gain × damping factor
  ScanPowers powers{};
  WetDesign filters;
  float width = 1;
  float mix = 0;
};

#define TARN_REVERB_INLINE inline __attribute__((always_inline))

namespace plain {
// Two halves of four: the eight-wide vector type would change the calling
// convention on processors without the wide registers.
typedef float V4 __attribute__((vector_size(16)));
struct V8 {
  V4 lo, hi;
};
TARN_REVERB_INLINE V8 operator+(V8 a, V8 b) {
  return {a.lo + b.lo, a.hi + b.hi};
}
TARN_REVERB_INLINE V8 operator-(V8 a, V8 b) {
  return {a.lo - b.lo, a.hi - b.hi};
}
TARN_REVERB_INLINE V8 operator-(V8 a) {
  return {-a.lo, -a.hi};
}
TARN_REVERB_INLINE V8 operator*(V8 a, V8 b) {
  return {a.lo * b.lo, a.hi * b.hi};
}
TARN_REVERB_INLINE V8 splat(float v) {
  return {V4{v, v, v, v}, V4{v, v, v, v}};
}
TARN_REVERB_INLINE V8 load8(const float* p) {
  V8 v;
  std::memcpy(&v.lo, p, sizeof v.lo);
  std::memcpy(&v.hi, p + 4, sizeof v.hi);
  return v;
}
TARN_REVERB_INLINE void store8(float* p, V8 v) {
  std::memcpy(p, &v.lo, sizeof v.lo);
  std::memcpy(p + 4, &v.hi, sizeof v.hi);
}
TARN_REVERB_INLINE V8 madd(V8 a, V8 b, V8 c) {
  return {a.lo * b.lo + c.lo, a.hi * b.hi + c.hi};
}
// Four samples of `a` in the low half and four of `b` in the high one.
TARN_REVERB_INLINE V8 loadHalves(const float* a, const float* b) {
  V8 v;
  std::memcpy(&v.lo, a, sizeof v.lo);
  std::memcpy(&v.hi, b, sizeof v.hi);
  return v;
}
TARN_REVERB_INLINE void storeHalves(float* a, float* b, V8 v) {
  std::memcpy(a, &v.lo, sizeof v.lo);
  std::memcpy(b, &v.hi, sizeof v.hi);
}
// Lanes moved up by 1 or 2 inside each half, zeros coming in. The shuffle
// with constant lanes is one that g++ and clang both build.
TARN_REVERB_INLINE V8 shiftHalvesUp1(V8 a) {
  const V4 zero = {0, 0, 0, 0};
  return {__builtin_shufflevector(zero, a.lo, 0, 4, 5, 6),
          __builtin_shufflevector(zero, a.hi, 0, 4, 5, 6)};
}
TARN_REVERB_INLINE V8 shiftHalvesUp2(V8 a) {
  const V4 zero = {0, 0, 0, 0};
  return {__builtin_shufflevector(zero, a.lo, 0, 1, 4, 5),
          __builtin_shufflevector(zero, a.hi, 0, 1, 4, 5)};
}
// Each half's last lane across that half.
TARN_REVERB_INLINE V8 lastOfHalves(V8 a) {
  return {__builtin_shufflevector(a.lo, a.lo, 3, 3, 3, 3),
          __builtin_shufflevector(a.hi, a.hi, 3, 3, 3, 3)};
}
typedef double V2 __attribute__((vector_size(16)));
typedef float V2f __attribute__((vector_size(8)));
TARN_REVERB_INLINE V2 splat2(double v) {
  return V2{v, v};
}
TARN_REVERB_INLINE V2 madd2(V2 a, V2 b, V2 c) {
  return a * b + c;
}
TARN_REVERB_INLINE V2 roundToFloat(V2 a) {
  return __builtin_convertvector(__builtin_convertvector(a, V2f), V2);
}
#include "audio/reverb_block.inc"
} // namespace plain

#if defined(__x86_64__)
// The fused form is built for the wider processors only: g++ takes the
// target for the whole stretch, clang as an attribute on each function in it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace fused {
typedef float V8 __attribute__((vector_size(32)));
TARN_REVERB_INLINE V8 splat(float v) {
  return V8{v, v, v, v, v, v, v, v};
}
TARN_REVERB_INLINE V8 load8(const float* p) {
  V8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
TARN_REVERB_INLINE void store8(float* p, V8 v) {
  std::memcpy(p, &v, sizeof v);
}
// Fused where the processor has it: one rounding instead of two.
TARN_REVERB_INLINE V8 madd(V8 a, V8 b, V8 c) {
  return _mm256_fmadd_ps(a, b, c);
}
TARN_REVERB_INLINE V8 loadHalves(const float* a, const float* b) {
  return _mm256_loadu2_m128(b, a);
}
TARN_REVERB_INLINE void storeHalves(float* a, float* b, V8 v) {
  _mm256_storeu2_m128(b, a, v);
}
// Moves inside each 128-bit half: one cheap instruction each.
TARN_REVERB_INLINE V8 shiftHalvesUp1(V8 a) {
  return _mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(a), 4));
}
TARN_REVERB_INLINE V8 shiftHalvesUp2(V8 a) {
  return _mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(a), 8));
}
TARN_REVERB_INLINE V8 lastOfHalves(V8 a) {
  return _mm256_permute_ps(a, 0xff);
}
typedef double V2 __attribute__((vector_size(16)));
typedef float V2f __attribute__((vector_size(8)));
TARN_REVERB_INLINE V2 splat2(double v) {
  return V2{v, v};
}
TARN_REVERB_INLINE V2 madd2(V2 a, V2 b, V2 c) {
  return _mm_fmadd_pd(a, b, c);
}
TARN_REVERB_INLINE V2 roundToFloat(V2 a) {
  return __builtin_convertvector(__builtin_convertvector(a, V2f), V2);
}
#include "audio/reverb_block.inc"
} // namespace fused
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool hasFused() {
  return core::isa() >= core::Isa::Avx2;
}
#else
bool hasFused() {
  return false;
}
#endif

BiquadDesign designOf(const Biquad& b) {
  return {b.b0, b.b1, b.b2, b.a1, b.a2};
}

class Reverb final : public SoundProcessor {
public:
  Reverb() {
    std::array<int, kRings> sizes{};
    sizes[kPreDelay] = 24006;
    sizes[kEarly] = 11526;
    for (std::size_t k = 0; k < kAllpassLengths.size(); ++k)
      sizes[kAllpass + k] = static_cast<int>(1.5 * kAllpassLengths[k]) + 6;
    for (int i = 0; i < kLines; ++i)
      sizes[kNetwork + i] = static_cast<int>(kLineLengths[i] * 2) + 66;
    std::size_t total = 0;
    for (int size : sizes)
      total += static_cast<std::size_t>(size + kGuard);
    buffer_.assign(total, 0.0f);
    std::size_t at = 0;
    for (int r = 0; r < kRings; ++r) {
      core_.rings[r].data = buffer_.data() + at;
      // The early taps and the network only use the stretch the smallest room
      // needs, growing in their place when the settings reach further: a line
      // that runs short of its room keeps its writes where it has just read.
      core_.rings[r].size = grows(r) ? sizeFor(r, kMinScale) : sizes[r];
      at += static_cast<std::size_t>(sizes[r] + kGuard);
    }
    reset();
  }

  void reset() override {
    // Every sample to silence; the write positions keep their places.
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    core_.damping.fill(0.0f);
    core_.filters = WetFilters{};
    core_.phase = 0;
    core_.scale = -1;
  }

  void process(float* frames, int count, const std::vector<float>& params) override {
    if (count <= 0) return;
    const double size = std::clamp(paramOr(params, 0, 60), 0.0, 100.0) / 100;
    const double decay = std::clamp(paramOr(params, 1, 2), 0.1, 20.0);
    const double preDelayMs = std::clamp(paramOr(params, 2, 20), 0.0, 500.0);
    const double damping = std::clamp(paramOr(params, 3, 50), 0.0, 100.0);
    const double lowCut = paramOr(params, 4, 120);
    const double highCut = paramOr(params, 5, 9000);
    setup_.width = static_cast<float>(std::clamp(paramOr(params, 6, 100), 0.0, 100.0) / 100);
    setup_.mix = static_cast<float>(std::clamp(paramOr(params, 7, 25), 0.0, 100.0) / 100);

    setup_.targetScale = kMinScale + 1.65 * size;
    if (core_.scale < 0) core_.scale = setup_.targetScale;
    // Lines only grow, so a scale they were already fitted to needs nothing.
    const double reach = std::max(core_.scale, setup_.targetScale);
    if (!(reach == fittedScale_)) {
      fitLines(reach, setup_.targetScale > core_.scale);
      fittedScale_ = reach;
    }
    // The same cut frequencies as last time give the same designs.
    if (!(lowCut == designedLowCut_)) {
      designedLowCut_ = lowCut;
      Biquad b;
      b.designHighPass(lowCut, 0.707);
      setup_.filters.high = designOf(b);
    }
    if (!(highCut == designedHighCut_)) {
      designedHighCut_ = highCut;
      Biquad b;
      b.designLowPass(highCut, 0.707);
      setup_.filters.low = designOf(b);
    }
    // Each pass through a line loses its share of 60 dB over the decay time;
    // damping keeps (1 − δ) of the line's last output. The same size, decay
    // and damping as last time give the same factors: no pow.
    const float delta = static_cast<float>(1 - (damping / 100) * 0.85);
    if (core_.scale != gainScale_ || decay != gainDecay_ || delta != gainDelta_) {
      gainScale_ = core_.scale;
      gainDecay_ = decay;
      gainDelta_ = delta;
      for (int i = 0; i < kLines; ++i)
        setup_.lineGains[i] = static_cast<float>(std::pow(10.0, -3 * kLineLengths[i] * core_.scale /
                                                                    (decay * kSampleRate))) *
                              delta;
      const float k = 1 - delta;
      ScanPowers& p = setup_.powers;
      float power = 1;
      for (int j = 0; j < 4; ++j) {
        power *= k;
        p.carry[j] = p.carry[j + 4] = power;
        p.step1[j] = p.step1[j + 4] = j >= 1 ? k : 0;
        p.step2[j] = p.step2[j + 4] = j >= 2 ? k * k : 0;
      }
    }
    setup_.preDelay = preDelayMs / 1000 * kSampleRate;

    // The modulation's sine and cosine are taken exactly at the call's first
    // frame and turned by fixed steps after.
    core_.sinPhase = std::sin(core_.phase + kModulationStep);
    core_.cosPhase = std::cos(core_.phase + kModulationStep);
    const bool fused = hasFused();
    for (int done = 0; done < count; done += kBlock) {
      float* block = frames + 2 * done;
      const int n = std::min(kBlock, count - done);
#if defined(__x86_64__)
      if (fused) {
        fused::runBlock(core_, setup_, block, n);
        continue;
      }
#endif
      plain::runBlock(core_, setup_, block, n);
    }
  }

private:
  // How far back a line must hold samples while the scale stays at or below
  // `scale`: its longest delay, and more, as the scale may still glide up to
  // the largest room at any later call, its delay growing faster than time
  // moves on while the room is far from the target. Whatever the settings
  // do next, no read reaches a sample the line has let go.
  static int sizeFor(int ring, double scale) {
    const bool early = ring == kEarly;
    const double length = early ? static_cast<double>(kTapSeconds.back()) * kSampleRate
                                : kLineLengths[ring - kNetwork];
    // The glide keeps (1 − 0.0005) of the distance to its target each frame.
    const double rate = -std::log1p(-0.0005);
    const double pull = length * (kMaxScale - scale) * rate;
    double reach = length * scale;
    if (pull > 1) reach = kMaxScale * length - 1 / rate - std::log(pull) / rate;
    // The network's swing of 6 samples, or the block the early taps push
    // before they read; a sample for the interpolation, one for a read that
    // drifts across one, and two to spare.
    const int full = early ? 11526 : static_cast<int>(length * 2) + 66;
    const int size = static_cast<int>(std::ceil(reach)) + (early ? kBlock : 6) + 4;
    return std::min(full, size);
  }

  static bool grows(int ring) {
    return ring == kEarly || ring >= kNetwork;
  }

  // Grows the lines that may need to reach further than they hold, in their
  // place: the older samples move up, and the gap between them and the next
  // write (older than anything the line held) is silence.
  void fitLines(double scale, bool rising) {
    for (int r = 0; r < kRings; ++r) {
      if (!grows(r)) continue;
      Ring& ring = core_.rings[r];
      const int need = sizeFor(r, scale);
      if (need <= ring.size) continue;
      // While the size rises, a little more than needed, so a size that
      // creeps up does not move the lines at every call; at rest exactly
      // what is needed, so writes fall where the reads have just been.
      const int size = std::min(sizeFor(r, kMaxScale), need + (rising ? kBlock : 0));
      const int gap = size - ring.size;
      std::copy_backward(ring.data + ring.write, ring.data + ring.size, ring.data + size);
      std::fill(ring.data + ring.write, ring.data + ring.write + gap, 0.0f);
      ring.size = size;
      std::copy(ring.data, ring.data + kGuard, ring.data + size);
    }
  }

  std::vector<float> buffer_;
  ReverbCore core_;
  BlockSetup setup_;
  double fittedScale_ = -1; // the scale the lines last grew to fit
  double designedLowCut_ = -1;
  double designedHighCut_ = -1;
  double gainScale_ = -1; // what the line gains were made from
  double gainDecay_ = -1;
  float gainDelta_ = -1;
};

} // namespace

std::unique_ptr<SoundProcessor> makeReverb() {
  return std::make_unique<Reverb>();
}

} // namespace tarn::audio
