#include "color/grade_frame.h"

#include "color/aces2_params.h"
#include "color/aces2_transform.h"
#include "color/classic.h"
#include "color/curves.h"
#include "color/warp.h"
#include "core/base/isa.h"

#include "core/base/thread_pool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tarn::color {

namespace {

// Decoding tables: each curve sampled exactly (in double) at evenly spaced
// code values and interpolated linearly. On the smooth pieces the spacing
// keeps the interpolation error near the rounding error of a float; the
// intervals where it does not (the joints between a curve's pieces, a square
// root's start) are marked when the table is built and decoded exactly, as
// are codes outside the table.
constexpr float kTableLow = -0.125f;
constexpr float kTableHigh = 1.375f;
constexpr int kTableSteps = 32768;
constexpr double kTableScale = kTableSteps / (double(kTableHigh) - kTableLow);
constexpr float kTableStep = (kTableHigh - kTableLow) / kTableSteps; // 3 · 2^-16, exact

struct DecodeTable {
  std::array<float, kTableSteps + 2> values;
  std::array<std::uint8_t, kTableSteps + 1> exact; // 1: decode this interval exactly
};

// Interpolation error allowed, relative to the value (or to 1e-3 near zero),
// before the values are rounded to float.
constexpr double kTableError = 1e-7;

constexpr int kCurveCount = int(Curve::HLG) + 1;

std::unique_ptr<DecodeTable> buildTable(Curve curve) {
  auto t = std::make_unique<DecodeTable>();
  const auto code = [](double i) { return double(kTableLow) + i / double(kTableScale); };
  std::vector<double> values(kTableSteps + 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = decode(curve, code(double(i)));
    t->values[i] = float(values[i]);
  }
  for (int i = 0; i <= kTableSteps; ++i) {
    // The error of a straight line is largest near the middle of a smooth
    // interval, and large there too when the interval holds a joint.
    const std::size_t n = std::size_t(i);
    bool exact = false;
    for (double f : {0.25, 0.5, 0.75}) {
      const double want = decode(curve, code(i + f));
      const double got = values[n] + (values[n + 1] - values[n]) * f;
      exact = exact || !(std::fabs(got - want) <= kTableError * std::max(std::fabs(want), 1e-3));
    }
    t->exact[n] = exact;
  }
  return t;
}

const DecodeTable& decodeTable(Curve curve) {
  static std::array<std::once_flag, kCurveCount> once;
  static std::array<std::unique_ptr<DecodeTable>, kCurveCount> tables;
  const std::size_t i = std::size_t(curve);
  std::call_once(once[i], [&] { tables[i] = buildTable(curve); });
  return *tables[i];
}

// The tone scale's lightness J over log2 of the achromatic response A, as
// log2 J: smooth, so straight lines between entries a 1024th of an octave
// apart stay within float rounding of it. Computed in double from the
// parameter set's constants.
constexpr float kToneLow = -30;
constexpr float kToneHigh = 8;
constexpr int kToneSteps = 1024; // per octave
constexpr int kToneCount = int(kToneHigh - kToneLow) * kToneSteps + 1;

double toneLightness(double a, const aces2::Params& p) {
  const aces2::JMhParams& in = p.input;
  const aces2::ToneScale& t = p.tone;
  const auto compress = [](double x) {
    const double q = std::pow(std::fabs(x), 0.42);
    return q / (q + 27.13);
  };
  const double r = std::min(a * in.awJ, 0.99);
  const double y = std::pow(27.13 * r / (1 - r), 1 / 0.42) / in.flN;
  const double f = t.m2 * std::pow(y / (y + t.s2), double(t.g));
  const double tone = std::max(f * f / (f + t.t1), 0.0) * t.nR;
  return 100 * std::pow(compress(tone * in.flN) / in.awJ, double(in.cz));
}

const float* toneTable() {
  static const std::vector<float> table = [] {
    const aces2::Params& p = aces2::params();
    std::vector<float> t(kToneCount);
    for (int i = 0; i < kToneCount; ++i)
      t[std::size_t(i)] =
          float(std::log2(toneLightness(std::exp2(kToneLow + double(i) / kToneSteps), p)));
    return t;
  }();
  return table.data();
}

// The per-frame values of the kernel, in single precision.
struct FrameSetup {
  const aces2::Params* p = nullptr;
  const float* tone = nullptr;
  const GradeParams* grade = nullptr;
  Curve curve = Curve::None;
  const DecodeTable* table = nullptr;
  bool codeValues = false;
  float codeScale = 1, codeOffset = 0;
  std::array<float, 9> input{};
  std::array<float, 9> toAp0{};
  bool display = false; // display-referred input, through the inverse tone mapping
  bool classic = false; // the Classic curve instead of the ACES 2.0 transform
  std::array<float, 9> ap0ToDwg{}, dwgToRec709{}, rec709ToDwg{}, dwgToAp0{};
  std::array<float, 9> toAp1{};
  bool neutral = true; // exposure, balance, wheels and contrast do nothing
  std::array<float, 3> scale{}, a{}, b{}, gammaInv{};
  std::array<bool, 3> gamma{};
  float pivot = 0, contrast = 1;
  float cctTop = 0;
  float upper = 0;
  bool look = false;
  bool warp = false; // the Color Warper mesh moves something
  float saturation = 1, cosHue = 1, sinHue = 0;
  float blackPoint = 0, whitePoint = 1;
};

double degreesToRadians(double d) {
  return d * 3.14159265358979323846 / 180;
}

std::array<float, 9> toFloat(const Matrix3& m) {
  std::array<float, 9> f;
  for (std::size_t i = 0; i < 9; ++i)
    f[i] = float(m[i]);
  return f;
}

bool kernelHandles(const GradeConstants& k) {
  // A curve number of no known curve is left to gradePixel's own rule.
  const int curve = int(k.curve);
  return !k.identity && curve >= 0 && curve < kCurveCount;
}

FrameSetup makeSetup(const GradeConstants& k, const GradeParams& g) {
  FrameSetup s;
  s.p = &aces2::params();
  s.tone = toneTable();
  s.grade = &g;
  s.curve = k.curve;
  s.display = k.curve == Curve::None;
  if (!s.display) s.table = &decodeTable(k.curve);
  s.toAp1 = toFloat(ap0ToAp1);
  s.classic = g.toneMapping == 1;
  s.ap0ToDwg = toFloat(ap0ToDwg);
  s.dwgToRec709 = toFloat(dwgToRec709);
  s.rec709ToDwg = toFloat(rec709ToDwg);
  s.dwgToAp0 = toFloat(dwgToAp0);
  s.codeValues = k.toCodeValues;
  if (k.toCodeValues) {
    // codeValue(v) as an affine map.
    const double c0 = codeValue(0, k.bitDepth);
    s.codeScale = float(codeValue(1, k.bitDepth) - c0);
    s.codeOffset = float(c0);
  }
  s.input = toFloat(k.input);
  s.toAp0 = toFloat(ap1ToAp0);
  const WheelParams& w = k.wheels;
  for (std::size_t c = 0; c < 3; ++c) {
    const double scale = k.exposureGain * k.balance[c];
    // Offset, lift and gain fold into one affine map of the ACEScct code.
    const double a = (1 - w.lift[c]) * w.gain[c];
    const double b = (w.offset[c] * (1 - w.lift[c]) + w.lift[c]) * w.gain[c];
    s.scale[c] = float(scale);
    s.a[c] = float(a);
    s.b[c] = float(b);
    s.gamma[c] = k.gammaInv[c] != 1;
    s.gammaInv[c] = float(k.gammaInv[c]);
    if (scale != 1 || a != 1 || b != 0 || s.gamma[c]) s.neutral = false;
  }
  s.pivot = float(g.pivot);
  s.contrast = float(g.contrast);
  if (g.contrast != 1) s.neutral = false;
  s.cctTop = float((std::log2(65504.0) + 9.72) / 17.52);
  s.upper = float(ap1Upper());
  s.look = !k.lookIdentity;
  s.warp = !meshIsIdentity(g.mesh);
  s.saturation = float(g.saturation);
  s.cosHue = float(std::cos(degreesToRadians(g.hue)));
  s.sinHue = float(std::sin(degreesToRadians(g.hue)));
  s.blackPoint = float(std::clamp(g.blackPoint, -0.1, 0.2));
  s.whitePoint = float(std::clamp(g.whitePoint, 0.8, 1.0));
  return s;
}

#define TARN_LANES_INLINE inline __attribute__((always_inline))

namespace narrow {
constexpr int kLanes = 4;
using VF = float __attribute__((vector_size(16)));
using VI = std::int32_t __attribute__((vector_size(16)));
using VU = std::uint32_t __attribute__((vector_size(16)));
TARN_LANES_INLINE VF vsqrt(VF x) {
#if defined(__x86_64__)
  return __builtin_ia32_sqrtps(x);
#else
  VF r;
  for (int i = 0; i < kLanes; ++i)
    r[i] = std::sqrt(x[i]);
  return r;
#endif
}
TARN_LANES_INLINE VF vfma(VF a, VF b, VF c) {
  return a * b + c;
}
#include "color/grade_kernel.inc"
} // namespace narrow

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace wide {
constexpr int kLanes = 8;
using VF = float __attribute__((vector_size(32)));
using VI = std::int32_t __attribute__((vector_size(32)));
using VU = std::uint32_t __attribute__((vector_size(32)));
TARN_LANES_INLINE VF vsqrt(VF x) {
  return __builtin_ia32_sqrtps256(x);
}
// Fused where the processor has it: the polynomials take half the steps.
TARN_LANES_INLINE VF vfma(VF a, VF b, VF c) {
  return __builtin_ia32_vfmaddps256(a, b, c);
}
#include "color/grade_kernel.inc"
} // namespace wide
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")
namespace widest {
constexpr int kLanes = 16;
using VF = float __attribute__((vector_size(64)));
using VI = std::int32_t __attribute__((vector_size(64)));
using VU = std::uint32_t __attribute__((vector_size(64)));
// 4: the current rounding mode, as the plain instructions use.
TARN_LANES_INLINE VF vsqrt(VF x) {
  return __builtin_ia32_sqrtps512_mask(x, x, 0xffff, 4);
}
TARN_LANES_INLINE VF vfma(VF a, VF b, VF c) {
  return __builtin_ia32_vfmaddps512_mask(a, b, c, 0xffff, 4);
}
#include "color/grade_kernel.inc"
} // namespace widest
#pragma GCC pop_options

int lanesAvailable() {
  const core::Isa form = core::isa();
  return form == core::Isa::Avx512 ? 16 : form == core::Isa::Avx2 ? 8 : 4;
}
#else
int lanesAvailable() {
  return 4;
}
#endif

int lanesInUse(GradeForm form) {
  return form.maxLanes > 0 ? std::min(lanesAvailable(), form.maxLanes) : lanesAvailable();
}

template <int Lanes>
void gradeBlocks(void (*block)(const FrameSetup&, float*), const FrameSetup& s, const float* in,
                 float* out, std::size_t pixels, int channels) {
  const std::size_t ch = std::size_t(channels);
  float planes[3 * Lanes];
  for (std::size_t first = 0; first < pixels; first += Lanes) {
    const std::size_t n = std::min<std::size_t>(Lanes, pixels - first);
    for (std::size_t i = 0; i < Lanes; ++i) {
      // A short last block repeats its last pixel in the spare lanes.
      const float* px = in + (first + std::min(i, n - 1)) * ch;
      planes[i] = px[0];
      planes[Lanes + i] = px[1];
      planes[2 * Lanes + i] = px[2];
    }
    block(s, planes);
    for (std::size_t i = 0; i < n; ++i) {
      float* px = out + (first + i) * ch;
      if (channels == 4 && px != in + (first + i) * ch) px[3] = in[(first + i) * ch + 3];
      px[0] = planes[i];
      px[1] = planes[Lanes + i];
      px[2] = planes[2 * Lanes + i];
    }
  }
}

void gradeSpanWith(const GradeConstants& k, const GradeParams& g, const FrameSetup* s,
                   const float* in, float* out, std::size_t pixels, int channels, GradeForm form) {
  const std::size_t ch = std::size_t(channels);
  if (k.identity) {
    if (in != out) std::memmove(out, in, pixels * ch * sizeof(float));
    return;
  }
  if (!s) {
    for (std::size_t i = 0; i < pixels; ++i) {
      const float* px = in + i * ch;
      const Vec3 r = gradePixel(k, g, {px[0], px[1], px[2]});
      float* o = out + i * ch;
      if (channels == 4) o[3] = px[3];
      o[0] = float(r[0]);
      o[1] = float(r[1]);
      o[2] = float(r[2]);
    }
    return;
  }
#if defined(__x86_64__)
  const int lanes = lanesInUse(form);
  if (lanes == 16)
    return gradeBlocks<widest::kLanes>(widest::gradeBlock, *s, in, out, pixels, channels);
  if (lanes == 8) return gradeBlocks<wide::kLanes>(wide::gradeBlock, *s, in, out, pixels, channels);
#endif
  gradeBlocks<narrow::kLanes>(narrow::gradeBlock, *s, in, out, pixels, channels);
}

void checkChannels(int channels) {
  if (channels != 3 && channels != 4)
    throw std::invalid_argument("a graded image has 3 or 4 channels, not " +
                                std::to_string(channels));
}

} // namespace

void gradeSpan(const GradeConstants& k, const GradeParams& g, const float* in, float* out,
               std::size_t pixels, int channels, GradeForm form) {
  checkChannels(channels);
  if (!kernelHandles(k)) return gradeSpanWith(k, g, nullptr, in, out, pixels, channels, form);
  const FrameSetup s = makeSetup(k, g);
  gradeSpanWith(k, g, &s, in, out, pixels, channels, form);
}

int gradeVectorWidth(GradeForm form) {
  return lanesInUse(form);
}

void gradeImage(const GradeConstants& k, const GradeParams& g, const float* in, float* out,
                int width, int height, std::size_t rowStride, int channels, GradeForm form) {
  checkChannels(channels);
  if (width <= 0 || height <= 0) return;
  if (rowStride < std::size_t(width) * std::size_t(channels))
    throw std::invalid_argument("a row stride shorter than the row");
  std::unique_ptr<FrameSetup> setup;
  if (kernelHandles(k)) setup = std::make_unique<FrameSetup>(makeSetup(k, g));
  core::parallelForRows(height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const std::size_t row = std::size_t(y) * rowStride;
      gradeSpanWith(k, g, setup.get(), in + row, out + row, std::size_t(width), channels, form);
    }
  });
}

} // namespace tarn::color
