// Glow: the light above a threshold is blurred at several radii, the blurs
// are screened into a halo, shaped by a gamma, tinted and screened onto the
// layer (or laid behind it). An optional shadow darkens the ground under the
// layer and its glow; optional debanding dithers the halo. Speed Mode runs
// wide blurs on a pyramid of halved copies. Works on display-encoded values.
#include "core/base/isa.h"
#include "effects/blur_convolve.h"
#include "effects/cpu_bridge.h"
#include "effects/image_kernels.h"
#include "effects/style_factories.h"
#include "effects/style_kit.h"
#include "gpu/context.h"
#include "gpu/side_by_side.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

namespace tarn::effects {

namespace {

using k::float2;
using k::float3;
using k::float4;
using k::load4;
using k::toFloat4;
using k::V4;

struct Params {
  std::int32_t W = 0, H = 0;
  std::int32_t glowType = 0, samples = 8;
  std::int32_t colorEnable = 0, glowBehind = 0, threshSrc = 1, maskOn = 0;
  std::int32_t shadowOn = 0, deband = 0, debandMode = 0;
  std::int32_t linearIn = 0; // 1: the layer is read linear and shown row by row as it is read
  float gain = 1, gamInv = 1, threshold = 0, soft = 1;
  float colR = 1, colG = 0, colB = 0, rMax = 1;
  float shadowStr = 2, debandAmp = 0, pad1 = 0, pad2 = 0;
};
static_assert(sizeof(Params) == 96);

struct Pass {
  float R = 0;
  std::int32_t sr = 0;
  std::int32_t horizontal = 1;
  std::int32_t mode = 0;
  float w[4] = {0, 0, 0, 0};
};
static_assert(sizeof(Pass) == 32);

constexpr const char* kHeader = "// glow header 1: Params, Pass, bilin4v, clamped loads, max3\n";
constexpr const char* kExtractText =
    "// glow-extract 2: thresholded emission or silhouette, of display rows or shown linear rows";
constexpr const char* kExtractDownText =
    "// glow-extract-down 3: the emission's 2x2 averages, made from the layer's rows, noting "
    "each row's lit span and each level row's";
constexpr const char* kBlurText = "// glow-blur 1: Gaussian minus pedestal";
constexpr const char* kDownText =
    "// glow-down 2: average of each 2x2 block, noting each row's lit "
    "span";
constexpr const char* kBlurDownText = "// glow-blur-down 3: Gaussian minus pedestal down strips "
                                      "of sixteen rows, or screened onto a halo or onto zero";
constexpr const char* kBlurBothText =
    "// glow-blur-both 3: Gaussian minus pedestal across and down in one pass, an invocation "
    "per strip and band of rows, screened onto a halo or onto zero, over the lit spans noted "
    "with the picture's rows";
constexpr const char* kCombineText =
    "// glow-combine 2: screen or add, with box-centred upsampling, onto a sum or onto zero";
constexpr const char* kCompText =
    "// glow-comp 3: the last level folded in, gamma, tint, screen or behind, shadow, gate, "
    "linear in or out";
constexpr const char* kCompBlurText =
    "// glow-comp-blur 5: narrow glows of an emission texture or of the emission made row by "
    "row, blurred band by band, screened in turn and composited as glow-comp, over the lit "
    "spans noted before";
constexpr const char* kDebandText = "// glow-deband 1: static triangular dither under the gate";
constexpr const char* kStepRowsText = "// glow-blur-step-rows 1: exact sums at every step-th texel";
constexpr const char* kJoinedRowsText =
    "// glow-blur-step-rows-joined 1: exact sums at every step-th texel for several glows, a row "
    "an invocation";
constexpr const char* kStepColumnsText = "// glow-blur-step-columns 1: exact sums down the samples";
constexpr const char* kStepAcrossText =
    "// glow-blur-step-across 1: Catmull-Rom across the samples' rows";
constexpr const char* kStepFillText = "// glow-blur-step-fill 2: Catmull-Rom down the rows across";
constexpr const char* kStepScreenText =
    "// glow-blur-step-screen 4: the fills of several glows screened onto a halo (or zero) in turn";

float max3(float3 c) {
  return std::max(c.x, std::max(c.y, c.z));
}

float4 clampedLoad(const k::Tex& t, int x, int y) {
  return t.at(std::clamp(x, 0, t.width - 1), std::clamp(y, 0, t.height - 1));
}

// Bilinear, floor-based, each corner clamped into the texture.
float4 bilin4v(const k::Tex& t, float x, float y) {
  const float fx = std::floor(x), fy = std::floor(y);
  const float wx = x - fx, wy = y - fy;
  const int ix = gpu::cpu::toI32(fx), iy = gpu::cpu::toI32(fy);
  const float4 a = clampedLoad(t, ix, iy), b = clampedLoad(t, ix + 1, iy);
  const float4 c = clampedLoad(t, ix, iy + 1), d = clampedLoad(t, ix + 1, iy + 1);
  return gpu::cpu::mix(gpu::cpu::mix(a, b, wx), gpu::cpu::mix(c, d, wx), wy);
}

#define TARN_GLOW_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))

// The emission of n texels under a soft luma threshold without a mask, float
// by float as the texel form below: the ramp runs from `from` over `span`.
TARN_GLOW_CLONES void softEmissionFloats(const float* src, float* out, int n, float from,
                                         float span, float gain) {
  for (int t = 0; t < n; ++t) {
    const float* s = src + 4 * t;
    const float r = s[0] > 0.0f ? s[0] : 0.0f, g = s[1] > 0.0f ? s[1] : 0.0f,
                b = s[2] > 0.0f ? s[2] : 0.0f;
    const float m = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    float ramp = (m - from) / span;
    ramp = ramp > 0.0f ? ramp : 0.0f;
    ramp = ramp < 1.0f ? ramp : 1.0f;
    ramp = ramp * ramp * (3 - 2 * ramp);
    const float kk = ramp * gain;
    const float gb = g < b ? b : g;
    float* o = out + 4 * t;
    o[0] = r * kk;
    o[1] = g * kk;
    o[2] = b * kk;
    o[3] = (r < gb ? gb : r) * kk;
  }
}

// Texels x0 … x1 of row y in display values: the texture's own, or its
// linear texels shown into a row of this thread's, which then stands for
// the whole row (valid from x0 on).
// A layer's padding is transparent black, which shows as the same zero
// bits: only the texels from the first to the last with a bit set are
// converted. Those bounds are given back in `lit` (x0 … x1 when not known).
struct Lit {
  std::int32_t first = 0, last = 0;
};
static_assert(sizeof(Lit) == 8);

// The texels a pass makes, ends exclusive: what later passes read of its
// output. The rest is left as it was.
struct Region {
  std::int32_t x0 = 0, y0 = 0, x1 = INT32_MAX, y1 = INT32_MAX;
};
static_assert(sizeof(Region) == 16);

// Row y of a pass's output (x0 … x1) outside its region, made transparent:
// no pass reads it, but the picture shows it as it is.
void clearOutside(const k::KernelArgs& args, int binding, const Region& r, int y, int x0, int x1) {
  if (x1 <= x0) return;
  float4* out = kit::outRow(args, binding, y);
  const bool inside = y >= r.y0 && y < r.y1;
  const int a = inside ? std::clamp(r.x0, x0, x1) : x1;
  const int b = inside ? std::clamp(r.x1, a, x1) : x1;
  std::memset(static_cast<void*>(out + x0), 0, sizeof(float4) * std::size_t(a - x0));
  std::memset(static_cast<void*>(out + b), 0, sizeof(float4) * std::size_t(x1 - b));
}

// The spans of a layer's rows from their first to their last texel with a
// bit set, noted by the pass that reads every whole row of the layer first
// (a first of -1: not noted), so that the passes after it take the padding
// around the layer as zero without reading it again: on a glowing layer the
// padding is most of the texture. Null when the binding holds no span for
// each of the `rows`.
Lit* notedSpans(const k::KernelArgs& args, int binding, int rows) {
  return args.bufferSize(binding) >= std::size_t(std::max(rows, 0)) * sizeof(Lit)
             ? args.bufferData<Lit>(binding)
             : nullptr;
}

// A span noted for row y, if any.
const Lit* notedSpan(const Lit* spans, int y) {
  return spans && spans[y].first >= 0 ? &spans[y] : nullptr;
}

// Whether rows y0 … y1 (inclusive) are all noted to have no texel with a bit
// set within columns x0 … x1.
bool notedBlank(const Lit* spans, int y0, int y1, int x0, int x1) {
  if (!spans) return false;
  for (int y = y0; y <= y1; ++y)
    if (spans[y].first < 0 || std::max(int(spans[y].first), x0) < std::min(int(spans[y].last), x1))
      return false;
  return true;
}

// The span of texels x0 … x1 of a row from the first to the last with a
// bit set (empty at x1 when none has).
Lit litWithin(const float4* row, int x0, int x1) {
  const auto blank = [&](int x) {
    std::uint64_t half[2];
    std::memcpy(half, row + x, sizeof half);
    return (half[0] | half[1]) == 0;
  };
  int first = x0, last = x1;
  while (first < last && blank(first))
    ++first;
  while (last > first && blank(last - 1))
    --last;
  return {first, last};
}

// `noted`: the row's lit span when known, else it is searched for. Texels
// without a bit set inside a span show as zero bits all the same, so a
// span noted for the whole row serves any part of it. `litOnly`: the
// caller reads only the lit span of a shown row, whose other texels are
// then not written.
const float4* displayRow(const k::Tex& src, bool linear, int y, int x0, int x1, Lit* lit = nullptr,
                         const Lit* noted = nullptr, bool litOnly = false) {
  if (lit) *lit = {x0, x1};
  if (!linear) return src.row(y);
  thread_local std::vector<float4> shown;
  shown.resize(std::size_t(std::max(x1 - x0, 0)));
  const float4* in = src.row(y);
  int first = x0, last = x1;
  if (noted) {
    first = std::clamp(int(noted->first), x0, x1);
    last = std::clamp(int(noted->last), first, x1);
  } else {
    const Lit found = litWithin(in, x0, x1);
    first = found.first;
    last = found.last;
  }
  if (lit) *lit = {first, last};
  float4* out = shown.data() - x0;
  if (!litOnly) {
    std::memset(static_cast<void*>(out + x0), 0, sizeof(float4) * std::size_t(first - x0));
    std::memset(static_cast<void*>(out + last), 0, sizeof(float4) * std::size_t(x1 - last));
  }
  if (last > first) img::displayPremultipliedRow(in + first, out + first, last - first);
  return out;
}

// Texels x0 … x1 of a level's row made of the rows `top` and `bottom` of
// the level twice larger (`width` texels, columns indexed from 0; `bottom`
// null past the last row): the average of each 2 × 2 block's texels that
// exist, added from zero in the order "glow-down" adds them. A block counts
// 1, 2 or 4 texels, so the product by the count's inverse is the quotient.
void averageBlocks(const float4* top, const float4* bottom, int width, int x0, int x1,
                   float4* out) {
  const float* a = reinterpret_cast<const float*>(top);
  const float* b = reinterpret_cast<const float*>(bottom);
  const int whole = std::clamp(width / 2, x0, std::max(x0, x1));
  const float inverse = bottom ? 0.25f : 0.5f;
  for (int x = x0; x < whole; ++x) {
    V4 sum = V4{0, 0, 0, 0} + load4(a + 8 * x);
    sum += load4(a + 8 * x + 4);
    if (b) {
      sum += load4(b + 8 * x);
      sum += load4(b + 8 * x + 4);
    }
    out[x] = toFloat4(sum * inverse);
  }
  // The odd last column: a block of one or two texels.
  for (int x = whole; x < x1; ++x) {
    if (2 * x >= width) {
      out[x] = {};
      continue;
    }
    V4 sum = V4{0, 0, 0, 0} + load4(a + 8 * x);
    if (b) sum += load4(b + 8 * x);
    out[x] = toFloat4(sum * (b ? 0.5f : 1.0f));
  }
}

// Texels x0 … x1 (within the layer) of row y of the emission (mode 0) or
// the silhouette (mode 1), into out[x0 … x1]. `noted` as displayRow takes
// it; `shown`, when given, gets the lit span displayRow used.
// `row`, when given, gets the row of display values the emission was made
// from (valid within the lit span until the next row is shown).
void emitRow(const Params& p, int mode, const k::Tex& src, const k::Tex& mask, int y, int x0,
             int x1, float4* out, const Lit* noted = nullptr, Lit* shown = nullptr,
             const float4** row = nullptr);

void extractKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const Params& p = args.uniform<Params>(3);
  const Pass& pass = args.uniform<Pass>(4);
  float4* out = kit::outRow(args, 2, y);
  if (y >= p.H) return;
  emitRow(p, pass.mode, k::Tex::of(args, 0), k::Tex::of(args, 1), y, x0, std::min(x1, p.W), out);
}

bool zeroEmitsZero(const Params& p);
// The emission of texels first … last of a shown row under a soft luma
// threshold without a mask, into out[first … last].
void softEmission(const Params& p, const float4* row, float4* out, int first, int last);

// The lit span of row y of a pyramid level (binding `level`) that a pass
// has just made, texels x0 … x1 (those outside lo … hi known to be zero
// bits), noted in binding `binding` when the row was made whole: the blurs
// of the level then find its blank rows without reading them.
void noteLevelRow(const k::KernelArgs& args, int binding, int level, int y, int x0, int x1,
                  const float4* out, int lo, int hi) {
  Lit* const spans = notedSpans(args, binding, args.height(level));
  if (!spans || x0 != 0 || x1 < args.width(level)) return;
  spans[y] = litWithin(out, std::clamp(lo, x0, x1), std::clamp(hi, x0, x1));
}

// The average of each 2 × 2 block of the emission (mode 0) as "glow-down"
// takes it from the extract pass's texture, the emission made row by row.
// The lit span of each whole row it reads is noted in binding 5.
void extractDownKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const Params& p = args.uniform<Params>(3);
  const Pass& pass = args.uniform<Pass>(4);
  const Region& r = args.uniform<Region>(6);
  float4* out = kit::outRow(args, 2, y);
  x0 = std::max(x0, r.x0);
  x1 = std::min({x1, args.width(2), r.x1});
  if (y >= args.height(2) || y < r.y0 || y >= r.y1 || x1 <= x0) return;
  const k::Tex src = k::Tex::of(args, 0), mask = k::Tex::of(args, 1);
  const int from = std::min(2 * x0, p.W), to = std::min(2 * x1, p.W);
  // The spans are noted over the columns the region's rows read: the
  // passes after this one read no others.
  const bool wholeRow = x0 == std::max(r.x0, 0) && x1 == std::min(r.x1, args.width(2));
  Lit* const spans = wholeRow ? notedSpans(args, 5, p.H) : nullptr;
  thread_local std::vector<float4> rows[2];
  int count = 0;
  // The columns whose emission may have a bit set: where the emission of
  // zero bits is zero bits, the texels outside the rows' lit spans.
  const bool spanned = pass.mode == 0 && zeroEmitsZero(p);
  int lo = to, hi = from;
  Lit lit[2];
  for (int dy = 0; dy < 2 && 2 * y + dy < p.H; ++dy, ++count) {
    rows[dy].resize(std::size_t(to - from));
    float4* emitted = rows[dy].data() - from;
    if (spanned) {
      // Only the lit span is shown and emitted here; what the blocks read
      // of the rest is cleared below.
      const float4* row =
          displayRow(src, p.linearIn != 0, 2 * y + dy, from, to, &lit[dy], nullptr, true);
      softEmission(p, row, emitted, lit[dy].first, lit[dy].last);
    } else {
      emitRow(p, pass.mode, src, mask, 2 * y + dy, from, to, emitted, nullptr, &lit[dy]);
    }
    if (spans) spans[2 * y + dy] = lit[dy];
    if (lit[dy].last > lit[dy].first) {
      lo = std::min(lo, int(lit[dy].first));
      hi = std::max(hi, int(lit[dy].last));
    }
  }
  if (count == 0) {
    std::memset(static_cast<void*>(out + x0), 0, sizeof(float4) * std::size_t(x1 - x0));
    noteLevelRow(args, 7, 2, y, x0, x1, out, x0, x0);
    return;
  }
  // Blocks of zero bits only average to zero bits.
  const int a = spanned ? std::clamp(lo / 2, x0, x1) : x0;
  const int b = spanned ? std::clamp((hi + 1) / 2, a, x1) : x1;
  std::memset(static_cast<void*>(out + x0), 0, sizeof(float4) * std::size_t(a - x0));
  std::memset(static_cast<void*>(out + b), 0, sizeof(float4) * std::size_t(x1 - b));
  if (spanned) {
    // The emission outside a row's lit span, within the columns read.
    const int c0 = std::clamp(2 * a, from, to), c1 = std::clamp(2 * b, c0, to);
    for (int dy = 0; dy < count; ++dy) {
      float4* emitted = rows[dy].data() - from;
      const int f = std::clamp(int(lit[dy].first), c0, c1);
      const int l = lit[dy].last > lit[dy].first ? std::clamp(int(lit[dy].last), f, c1) : f;
      std::memset(static_cast<void*>(emitted + c0), 0, sizeof(float4) * std::size_t(f - c0));
      std::memset(static_cast<void*>(emitted + l), 0, sizeof(float4) * std::size_t(c1 - l));
    }
  }
  averageBlocks(rows[0].data() - from, count > 1 ? rows[1].data() - from : nullptr, p.W, a, b, out);
  noteLevelRow(args, 7, 2, y, x0, x1, out, a, b);
}

// Whether the emission is the layer under a soft luma threshold with no mask.
bool softlyThresholded(const Params& p) {
  return p.threshSrc && !p.maskOn && !(p.soft * 0.5f < 1e-4f);
}

// Whether the emission of zero bits is zero bits: a soft threshold under a
// gain that is neither negative nor infinite (the ramp is always within
// 0 … 1).
bool zeroEmitsZero(const Params& p) {
  return softlyThresholded(p) && p.gain >= 0.0f && p.gain <= 3.4e38f;
}

void softEmission(const Params& p, const float4* row, float4* out, int first, int last) {
  const float hw = p.soft * 0.5f;
  if (last > first)
    softEmissionFloats(reinterpret_cast<const float*>(row + first),
                       reinterpret_cast<float*>(out + first), last - first, p.threshold - hw,
                       2 * hw, p.gain);
}

void emitRow(const Params& p, int mode, const k::Tex& src, const k::Tex& mask, int y, int x0,
             int x1, float4* out, const Lit* noted, Lit* shown, const float4** shownRow) {
  Lit lit;
  // The soft threshold's emission reads only the lit span when zero bits
  // emit zero bits.
  const float4* row =
      displayRow(src, p.linearIn != 0, y, x0, x1, &lit, noted, mode != 1 && zeroEmitsZero(p));
  if (shown) *shown = lit;
  if (shownRow) *shownRow = row;
  if (mode != 1 && softlyThresholded(p)) {
    if (!zeroEmitsZero(p)) lit = {x0, x1};
    if (x1 > x0) {
      std::memset(static_cast<void*>(out + x0), 0, sizeof(float4) * std::size_t(lit.first - x0));
      std::memset(static_cast<void*>(out + lit.last), 0,
                  sizeof(float4) * std::size_t(x1 - lit.last));
    }
    softEmission(p, row, out, lit.first, lit.last);
    return;
  }
  for (int x = x0; x < x1; ++x) {
    const float4 s = row[x];
    if (mode == 1) {
      const float a = gpu::cpu::clamp(s.w, 0.0f, 1.0f);
      out[x] = {a, a, a, a};
      continue;
    }
    const float3 rgb = gpu::cpu::max(gpu::cpu::rgb(s), float3{});
    float t = 1;
    if (p.threshSrc) {
      const float m = k::luma709(rgb);
      const float hw = p.soft * 0.5f;
      if (hw < 1e-4f) {
        t = m >= p.threshold ? 1.0f : 0.0f;
      } else {
        t = gpu::cpu::clamp((m - (p.threshold - hw)) / (2 * hw), 0.0f, 1.0f);
        t = t * t * (3 - 2 * t);
      }
    }
    float kk = t * p.gain;
    if (p.maskOn) {
      const float4 mk = clampedLoad(mask, x, y);
      kk *= gpu::cpu::clamp(std::max(k::luma709(gpu::cpu::rgb(mk)), mk.w), 0.0f, 1.0f);
    }
    out[x] = gpu::cpu::withAlpha(rgb * kk, max3(rgb) * kk);
  }
}

// The weights of one blur, cached per thread for the last radius.
const std::vector<float>& blurWeights(float R, int sr, float& total) {
  thread_local std::vector<float> w;
  thread_local float forR = -1, forTotal = 0;
  thread_local int forSr = -1;
  if (R != forR || sr != forSr) {
    const float edge = std::exp(-8.3333f * (float(sr) / R) * (float(sr) / R));
    w.resize(std::size_t(2 * sr + 1));
    forTotal = 0;
    for (int i = -sr; i <= sr; ++i) {
      const float q = float(i) / R;
      const float v = std::max(std::exp(-8.3333f * q * q) - edge, 0.0f);
      w[std::size_t(i + sr)] = v;
      forTotal += v;
    }
    forR = R;
    forSr = sr;
  }
  total = forTotal;
  return w;
}

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx2")
namespace widest {
typedef float V16 __attribute__((vector_size(64)));
inline V16 load16(const float* p) {
  V16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store16(float* p, V16 v) {
  std::memcpy(p, &v, sizeof v);
}

// out = (Σ_t lines[t] × weights[t]) × norm over n floats, the terms added
// from zero in order in every lane, as the four-wide loop adds them.
void sumLines(const float* const* lines, const float* weights, int count, int n, float norm,
              float* out) {
  int f = 0;
  for (; f + 64 <= n; f += 64) {
    V16 a0{}, a1{}, a2{}, a3{};
    for (int t = 0; t < count; ++t) {
      const float* l = lines[t] + f;
      const float w = weights[t];
      a0 += load16(l) * w;
      a1 += load16(l + 16) * w;
      a2 += load16(l + 32) * w;
      a3 += load16(l + 48) * w;
    }
    store16(out + f, a0 * norm);
    store16(out + f + 16, a1 * norm);
    store16(out + f + 32, a2 * norm);
    store16(out + f + 48, a3 * norm);
  }
  for (; f < n; f += 4) {
    float a[4] = {0, 0, 0, 0};
    for (int t = 0; t < count; ++t)
      for (int c = 0; c < 4; ++c)
        a[c] += lines[t][f + c] * weights[t];
    for (int c = 0; c < 4; ++c)
      out[f + c] = a[c] * norm;
  }
}
} // namespace widest
#pragma GCC pop_options

bool hasWidest() {
  return core::isa() == core::Isa::Avx512;
}
#endif

// The same weights divided by their total (all zero when the total is not
// above 1e-8), as the shared row convolution takes them.
const std::vector<float>& normalisedWeights(float R, int sr) {
  thread_local std::vector<float> n;
  thread_local float forR = -1;
  thread_local int forSr = -1;
  if (R != forR || sr != forSr) {
    float total = 0;
    const std::vector<float>& w = blurWeights(R, sr, total);
    const float norm = total > 1e-8f ? 1.0f / total : 0.0f;
    n.resize(w.size());
    for (std::size_t i = 0; i < w.size(); ++i)
      n[i] = w[i] * norm;
    forR = R;
    forSr = sr;
  }
  return n;
}

// out = (Σ_t lines[t] × taps[t]) × norm over n floats, the terms added from
// zero in order.
void sumDown(const float* const* lines, const float* taps, int count, int n, float norm,
             float* to) {
#if defined(__x86_64__)
  if (hasWidest()) return widest::sumLines(lines, taps, count, n, norm, to);
#endif
  thread_local std::vector<V4> sums;
  sums.assign(std::size_t(n / 4), V4{0, 0, 0, 0});
  for (int t = 0; t < count; ++t)
    for (int x = 0; x < n / 4; ++x)
      sums[std::size_t(x)] += load4(lines[t] + 4 * x) * taps[t];
  for (int x = 0; x < n / 4; ++x) {
    const V4 v = sums[std::size_t(x)] * norm;
    std::memcpy(to + 4 * x, &v, sizeof v);
  }
}

void blurKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const Pass& u = args.uniform<Pass>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  if (y >= src.height) return;
  x1 = std::min(x1, src.width);
  if (u.R < 0.5f || u.sr < 1) {
    for (int x = x0; x < x1; ++x)
      out[x] = src.at(x, y);
    return;
  }
  float total = 0;
  const std::vector<float>& w = blurWeights(u.R, u.sr, total);
  const int r = u.sr;
  if (!(total > 1e-8f)) {
    for (int x = x0; x < x1; ++x)
      out[x] = {};
    return;
  }
  const float norm = 1.0f / total;
  if (u.horizontal) {
    if (x1 > x0)
      blur::convolveRow(reinterpret_cast<const float*>(src.row(y)), src.width, true, x0 - r,
                        x1 - x0, 1, r, normalisedWeights(u.R, r).data(),
                        reinterpret_cast<float*>(out + x0));
    return;
  }
  // Down the columns: whole rows are added in turn, so memory is read in order.
  thread_local std::vector<const float*> lines;
  thread_local std::vector<float> taps;
  lines.clear();
  taps.clear();
  for (int i = -r; i <= r; ++i) {
    const float wi = w[std::size_t(i + r)];
    if (wi == 0) continue;
    lines.push_back(reinterpret_cast<const float*>(src.row(std::clamp(y + i, 0, src.height - 1))) +
                    4 * x0);
    taps.push_back(wi);
  }
  sumDown(lines.data(), taps.data(), int(taps.size()), 4 * (x1 - x0), norm,
          reinterpret_cast<float*>(out + x0));
}

// A row of zero floats, for sums known to be zero that were never written.
const float* zeroFloats(int n) {
  thread_local std::vector<float> zeros;
  if (zeros.size() < std::size_t(n)) zeros.assign(std::size_t(n), 0.0f);
  return zeros.data();
}

// min(v, 1) per channel, NaN giving 1 as fmin does, without a library call.
float4 minOne(float4 v) {
  const auto m = [](float c) { return c < 1.0f ? c : 1.0f; };
  return {m(v.x), m(v.y), m(v.z), m(v.w)};
}

// The screen of a halo sum with a picture, float by float over n floats:
// 1 − (1 − a)(1 − min(v, 1)), as the texel form computes it.
TARN_GLOW_CLONES void screenFloats(const float* a, const float* v, float* out, int n) {
  for (int i = 0; i < n; ++i) {
    const float c = v[i] < 1.0f ? v[i] : 1.0f;
    out[i] = 1.0f - (1.0f - a[i]) * (1.0f - c);
  }
}

// The cubic down four rows (weights w, added from zero in order) screened
// onto a halo sum, float by float over n floats.
TARN_GLOW_CLONES void screenCubicFloats(const float* const rows[4], const float w[4],
                                        const float* a, float* out, int n) {
  for (int i = 0; i < n; ++i) {
    float sum = 0.0f;
    sum += rows[0][i] * w[0];
    sum += rows[1][i] * w[1];
    sum += rows[2][i] * w[2];
    sum += rows[3][i] * w[3];
    const float c = sum < 1.0f ? sum : 1.0f;
    out[i] = 1.0f - (1.0f - a[i]) * (1.0f - c);
  }
}

// The column blur for a strip of 256 texels and sixteen rows (an
// invocation's x counts strips, y rows), with the same sums per texel as
// the row form of "glow-blur": the input rows a strip needs stay in the
// cache while its sixteen rows are summed.
constexpr int kDownStrip = 256, kDownRows = 16;
void blurDownKernel(const k::KernelArgs& args, std::uint32_t x, std::uint32_t y) {
  if (y % kDownRows != 0) return;
  const int height = std::min(args.height(0), args.height(1));
  const int width = std::min(args.width(0), args.width(1));
  const int x0 = int(x) * kDownStrip, x1 = std::min(width, x0 + kDownStrip);
  const Pass& u = args.uniform<Pass>(2);
  const k::Tex acc = k::Tex::of(args, 3);
  for (int row = int(y); row < std::min(height, int(y) + kDownRows); ++row) {
    blurKernel(args, row, x0, x1);
    // Mode 1: the blurred row screened straight onto a halo sum, as the
    // combine pass in mode 0 would, without the blurred picture in between;
    // mode 2 onto a sum that is still zero.
    if (u.mode == 1 && x1 > x0 && acc.width >= x1 && row < acc.height) {
      float* out = reinterpret_cast<float*>(kit::outRow(args, 1, row) + x0);
      screenFloats(reinterpret_cast<const float*>(acc.row(row) + x0), out, out, 4 * (x1 - x0));
    } else if (u.mode == 2 && x1 > x0) {
      float* out = reinterpret_cast<float*>(kit::outRow(args, 1, row) + x0);
      screenFloats(zeroFloats(4 * (x1 - x0)), out, out, 4 * (x1 - x0));
    }
  }
}

// A narrow blur across and down in one pass, for a strip of texels and
// `band` rows (an invocation's x counts strips, y bands): the rows across
// that the band reads are made in a buffer of the thread's and summed down
// from there, so no full-size texture holds them between two passes. The
// same sums per texel as "glow-blur" across and then down, screened onto a
// halo sum (mode 1) or onto zero (mode 2) as "glow-blur-down" does.
struct BothBlock {
  float R = 0;
  std::int32_t sr = 0;
  std::int32_t mode = 0;
  std::int32_t band = 1;
};
static_assert(sizeof(BothBlock) == 16);

// True when the n texels from p have no bit set. Thirty-two texels at a
// time in the widest registers, stopping at the first lit ones: a blank row
// is read whole, a lit one mostly only up to its first lit texel.
TARN_GLOW_CLONES bool zeroBits(const float4* p, int n) {
  typedef std::uint64_t Words __attribute__((vector_size(64)));
  const auto* bytes = reinterpret_cast<const unsigned char*>(p);
  const std::size_t size = std::size_t(std::max(n, 0)) * sizeof(float4);
  // Whether the `count` blocks of Words from byte i have a bit set.
  const auto lit = [&](std::size_t i, int count) {
    Words any{}, block;
    for (int b = 0; b < count; ++b) {
      std::memcpy(&block, bytes + i + std::size_t(b) * sizeof block, sizeof block);
      any |= block;
    }
    std::uint64_t word = 0;
    for (int w = 0; w < int(sizeof any / 8); ++w)
      word |= any[w];
    return word != 0;
  };
  std::size_t i = 0;
  for (; i + 8 * sizeof(Words) <= size; i += 8 * sizeof(Words))
    if (lit(i, 8)) return false;
  for (; i + sizeof(Words) <= size; i += sizeof(Words))
    if (lit(i, 1)) return false;
  std::uint64_t any = 0;
  for (; i < size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    any |= word;
  }
  return any == 0;
}

// The strip width of a pass over a picture of width × height in bands of
// `band` rows: 256 texels, or narrower on a small picture (a reduced
// preview level, a pyramid's upper levels), so that the pass still holds
// calls enough for every thread. A narrower strip sums no more rows: only
// the texels its rows' sums read beside it are read again.
constexpr int kLeastStrip = 32, kEnoughCalls = 32;
int stripFor(int width, int height, int band) {
  const std::int64_t bands = groupsFor(height, std::max(band, 1));
  int strip = kDownStrip;
  while (strip > kLeastStrip && std::int64_t(groupsFor(width, strip)) * bands < kEnoughCalls)
    strip /= 2;
  return strip;
}

// The blurred rows of band y (its first row) of strip x (`strip` texels
// wide), each handed to `emit(row, x0, x1, sums, zero)` in a buffer of the
// thread's; `zero`: every row the sums read is blank, so the sums are zero
// bits. The picture's rows come from `rowAt(row)`, `srcWidth` texels
// each, all of them readable: the sums take the texels within their reach,
// and the row convolution reads the edge texels as well.
// Only the texels within `region` are made. `lits`, when given, holds the
// span outside which each row from `litsFrom` on has no bit set (as far as
// the band reads; a first of -1: not noted), so its blank rows are known
// without a search.
template <class Rows, class Emit>
void blurBand(Rows&& rowAt, int srcWidth, int width, int height, const BothBlock& u, int strip,
              const Region& region, std::uint32_t x, std::uint32_t y, Emit&& emit,
              const Lit* lits = nullptr, int litsFrom = 0) {
  const int x0 = std::max(int(x) * strip, region.x0);
  const int x1 = std::min({width, int(x) * strip + strip, region.x1});
  const int y0 = std::max(int(y), region.y0), y1 = std::min({height, int(y) + u.band, region.y1});
  if (x1 <= x0 || y1 <= y0) return;
  const int r = u.sr, n = 4 * (x1 - x0);
  const int from = std::max(0, y0 - r), to = std::min(height - 1, y1 - 1 + r);
  thread_local std::vector<float> across, sums;
  // Rows found lit among the rows across before each one: a row's taps
  // are all blank when none of the rows they span is lit.
  thread_local std::vector<int> litBefore;
  across.resize(std::size_t(to - from + 1) * std::size_t(n));
  litBefore.resize(std::size_t(to - from + 2));
  sums.resize(std::size_t(n));
  const float* weights = normalisedWeights(u.R, r).data();
  // Texels a row's sums read, edge texels included.
  const int readFrom = std::max(0, x0 - r), readTo = std::min(srcWidth, x1 + r);
  litBefore[0] = 0;
  for (int row = from; row <= to; ++row) {
    float* line = across.data() + std::size_t(row - from) * n;
    const float4* texels = rowAt(row);
    // The weights are not negative: sums over zero bits only are zero bits,
    // as is most of a padded layer's emission.
    const Lit* l = lits ? notedSpan(lits, row - litsFrom) : nullptr;
    const bool blank = l ? l->last <= l->first || l->last <= readFrom || l->first >= readTo
                         : zeroBits(texels + readFrom, readTo - readFrom);
    litBefore[std::size_t(row - from) + 1] = litBefore[std::size_t(row - from)] + (blank ? 0 : 1);
    // A blank row's sums across are zero bits: the sums down read a row of
    // zeros in its place.
    if (!blank)
      blur::convolveRow(reinterpret_cast<const float*>(texels), srcWidth, true, x0 - r, x1 - x0, 1,
                        r, weights, line);
  }
  const float* const zeros = zeroFloats(n);
  float total = 0;
  const std::vector<float>& w = blurWeights(u.R, r, total);
  const float norm = 1.0f / total;
  // The taps with a weight, found once for the band: every row sums the
  // same ones, at its own offsets.
  thread_local std::vector<const float*> lines;
  thread_local std::vector<float> taps;
  thread_local std::vector<int> offsets;
  taps.clear();
  offsets.clear();
  for (int i = -r; i <= r; ++i) {
    const float wi = w[std::size_t(i + r)];
    if (wi == 0) continue;
    offsets.push_back(i);
    taps.push_back(wi);
  }
  lines.resize(taps.size());
  // The taps' rows, clamped into the picture, span rows first … last: one
  // run of rows when the taps are consecutive, as they are but for weights
  // that fall to zero inside the radius.
  const bool consecutive =
      offsets.empty() || offsets.back() - offsets.front() + 1 == int(offsets.size());
  const auto allBlank = [&](int row) {
    if (offsets.empty()) return true;
    if (consecutive) {
      const int first = std::clamp(row + offsets.front(), 0, height - 1) - from;
      const int last = std::clamp(row + offsets.back(), 0, height - 1) - from;
      return litBefore[std::size_t(last) + 1] == litBefore[std::size_t(first)];
    }
    for (const int offset : offsets) {
      const int at = std::clamp(row + offset, 0, height - 1) - from;
      if (litBefore[std::size_t(at) + 1] != litBefore[std::size_t(at)]) return false;
    }
    return true;
  };
  for (int row = y0; row < y1; ++row) {
    if (allBlank(row)) {
      emit(row, x0, x1, zeros, true);
      continue;
    }
    for (std::size_t t = 0; t < offsets.size(); ++t) {
      const int at = std::clamp(row + offsets[t], 0, height - 1) - from;
      const bool blank = litBefore[std::size_t(at) + 1] == litBefore[std::size_t(at)];
      lines[t] = blank ? zeros : across.data() + std::size_t(at) * std::size_t(n);
    }
    sumDown(lines.data(), taps.data(), int(taps.size()), n, norm, sums.data());
    emit(row, x0, x1, sums.data(), false);
  }
}

void blurBothKernel(const k::KernelArgs& args, std::uint32_t x, std::uint32_t y) {
  const BothBlock& u = args.uniform<BothBlock>(2);
  if (u.band < 1 || u.sr < 1) return;
  const k::Tex src = k::Tex::of(args, 0), acc = k::Tex::of(args, 3);
  const int width = std::min(src.width, args.width(1));
  const int height = std::min(src.height, args.height(1));
  const auto rowAt = [&](int row) { return src.row(row); };
  const int strip = stripFor(args.width(1), args.height(1), u.band);
  const Lit* const spans = notedSpans(args, 5, src.height);
  blurBand(
      rowAt, src.width, width, height, u, strip, args.uniform<Region>(4), x,
      y * std::uint32_t(u.band),
      [&](int row, int x0, int x1, const float* sums, bool zero) {
        const int n = 4 * (x1 - x0);
        float* out = reinterpret_cast<float*>(kit::outRow(args, 1, row) + x0);
        if (u.mode == 1 && acc.width >= x1 && row < acc.height) {
          // Zero bits screened onto zero bits are zero bits: a blank
          // stretch of the sum takes nothing from a blank row.
          const float4* a = acc.row(row) + x0;
          if (zero && zeroBits(a, x1 - x0)) {
            // In place the sum is left as it is.
            if (static_cast<const void*>(out) != static_cast<const void*>(a))
              std::memset(out, 0, std::size_t(n) * sizeof(float));
          } else
            screenFloats(reinterpret_cast<const float*>(a), sums, out, n);
        } else if (u.mode == 2) {
          if (zero)
            std::memset(out, 0, std::size_t(n) * sizeof(float));
          else
            screenFloats(zeroFloats(n), sums, out, n);
        } else {
          std::memcpy(out, sums, std::size_t(n) * sizeof(float));
        }
      },
      spans);
}

// That composite over n texels (4n floats), float by float with the texel
// form's sums: tint[3] is 1 and the alpha float takes the coverage's form.
void screenCompPlain(const float* src, const float* acc, const float tint[4], float* out, int n) {
  for (int i = 0; i < 4 * n; ++i) {
    const float s = src[i], a = acc[i];
    const float glow = a > 0.0f ? a : 0.0f; // powOrSelf(a, 1)
    const float sa = s > 0.0f ? s : 0.0f;
    float v;
    if ((i & 3) == 3) {
      const float srcA = sa < 1.0f ? sa : 1.0f;
      const float cover = 1.0f < glow ? 1.0f : glow;
      v = srcA + cover * (1.0f - srcA);
    } else {
      float g = glow * tint[i & 3];
      g = g < 1.0f ? g : 1.0f;
      v = 1.0f - (1.0f - sa) * (1.0f - g);
    }
    const float m = v > 0.0f ? v : 0.0f;
    out[i] = m < 1.0f ? m : 1.0f;
  }
}

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx2")
namespace widest {
typedef std::int32_t I16 __attribute__((vector_size(64)));

// screenCompPlain four texels at a time: both forms in every float, the
// alpha floats' taken by a mask.
void screenComp(const float* src, const float* acc, const float tint[4], float* out, int n) {
  const V16 zero{}, one = zero + 1.0f;
  V16 t;
  for (int i = 0; i < 16; ++i)
    t[i] = tint[i & 3];
  const I16 alpha = {0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1};
  int f = 0;
  for (; f + 16 <= 4 * n; f += 16) {
    const V16 s = load16(src + f), a = load16(acc + f);
    const V16 glow = a > zero ? a : zero;
    const V16 sa = s > zero ? s : zero;
    const V16 srcA = sa < one ? sa : one;
    const V16 cover = one < glow ? one : glow;
    const V16 va = srcA + cover * (one - srcA);
    V16 g = glow * t;
    g = g < one ? g : one;
    const V16 vc = one - (one - sa) * (one - g);
    const V16 v = alpha != 0 ? va : vc;
    const V16 m = v > zero ? v : zero;
    store16(out + f, m < one ? m : one);
  }
  screenCompPlain(src + f, acc + f, tint, out + f, n - f / 4);
}

// Texels x … x + 3 (x even, all four reading inside the row) of a level's
// row read across at (x − 0.5) / 2: with m = x / 2 they mix the level's
// texels (m − 1, m), (m, m + 1), (m, m + 1), (m + 1, m + 2) by a quarter and
// three quarters in turn.
void foldFour(const float* row, int x, float* out) {
  const V16 l = load16(row + 4 * (x / 2 - 1));
  const I16 first = {0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 8, 9, 10, 11};
  const I16 second = {4, 5, 6, 7, 8, 9, 10, 11, 8, 9, 10, 11, 12, 13, 14, 15};
  const V16 wFirst = {0.25f, 0.25f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f, 0.75f,
                      0.25f, 0.25f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f, 0.75f};
  const V16 wSecond = {0.75f, 0.75f, 0.75f, 0.75f, 0.25f, 0.25f, 0.25f, 0.25f,
                       0.75f, 0.75f, 0.75f, 0.75f, 0.25f, 0.25f, 0.25f, 0.25f};
  store16(out, __builtin_shuffle(l, first) * wFirst + __builtin_shuffle(l, second) * wSecond);
}
} // namespace widest
#pragma GCC pop_options
#endif

void screenCompFloats(const float* src, const float* acc, const float tint[4], float* out, int n) {
#if defined(__x86_64__)
  if (hasWidest()) return widest::screenComp(src, acc, tint, out, n);
#endif
  screenCompPlain(src, acc, tint, out, n);
}

// A level twice smaller screened onto n texels of a halo sum (4n floats) as
// the combine pass's mode 2 does it texel by texel: the level's rows already
// mixed across (h0 and h1) mixed down by wy.
TARN_GLOW_CLONES void screenFoldFloats(const float* h0, const float* h1, float wy, const float* acc,
                                       float* out, int n) {
  const float iwy = 1.0f - wy;
  for (int i = 0; i < 4 * n; ++i) {
    const float v = h0[i] * iwy + h1[i] * wy;
    const float m = v < 1.0f ? v : 1.0f;
    out[i] = 1.0f - (1.0f - acc[i]) * (1.0f - m);
  }
}

// Texel x of a level's row read across at (x − 0.5) / 2, each corner
// clamped: it mixes the level's texels ⌊(x − 0.5) / 2⌋ and the next by three
// quarters (x even) or a quarter (x odd), so no offsets are gathered.
void foldTexel(const float* row, int width, int x, float* out) {
  const int ix = (x + 1) / 2 - 1;
  const float w = (x & 1) ? 0.25f : 0.75f, iw = 1.0f - w;
  const int i0 = std::clamp(ix, 0, width - 1), i1 = std::clamp(ix + 1, 0, width - 1);
  const V4 v = load4(row + 4 * i0) * iw + load4(row + 4 * i1) * w;
  std::memcpy(out, &v, sizeof v);
}

// Texels x0 … x1 of that row.
void foldAcross(const float* row, int width, int x0, int x1, float* out) {
  int x = x0;
#if defined(__x86_64__)
  if (hasWidest()) {
    // The texels whose corners need no clamping, four at a time.
    const int from = std::max(x0 + (x0 & 1), 2), to = std::min(x1, 2 * width - 4);
    for (; x < std::min(from, x1); ++x)
      foldTexel(row, width, x, out + 4 * (x - x0));
    for (; x + 4 <= to; x += 4)
      widest::foldFour(row, x, out + 4 * (x - x0));
  }
#endif
  for (; x < x1; ++x)
    foldTexel(row, width, x, out + 4 * (x - x0));
}

// A level's rows folded across over one strip of the halo, kept while the
// strip's rows are made in turn: each row of the level serves four rows of
// the halo. Emptied before each strip, or kept over a pass's rows, which a
// thread takes band by band, from one row to the next.
class FoldedRows {
public:
  void reset() { row_[0] = row_[1] = -1; }

  // Empties the rows unless they were folded in dispatch `pass` (numbered
  // from 1, unique in the process), whose levels no pass writes meanwhile.
  void keepWithin(std::uint64_t pass) {
    if (pass == pass_) return;
    reset();
    pass_ = pass;
  }

  // Rows r0 and r1 of the level folded across texels x0 … x1, into h0 and h1.
  void get(const k::Tex& level, int r0, int r1, int x0, int x1, const float*& h0,
           const float*& h1) {
    if (x0 != x0_ || x1 != x1_) {
      reset();
      x0_ = x0;
      x1_ = x1;
    }
    const int s0 = slotOf(level, r0, -1);
    h0 = texels_[s0].data();
    h1 = texels_[slotOf(level, r1, s0)].data();
  }

private:
  // The slot holding row r, else the one other than `keep` made to hold it.
  int slotOf(const k::Tex& level, int r, int keep) {
    for (int s = 0; s < 2; ++s)
      if (row_[s] == r) return s;
    const int s = keep == 0 ? 1 : keep == 1 ? 0 : (row_[0] < row_[1] ? 0 : 1);
    texels_[s].resize(4 * std::size_t(x1_ - x0_));
    foldAcross(reinterpret_cast<const float*>(level.row(r)), level.width, x0_, x1_,
               texels_[s].data());
    row_[s] = r;
    return s;
  }

  int row_[2] = {-1, -1};
  int x0_ = 0, x1_ = 0;
  std::uint64_t pass_ = 0;
  std::vector<float> texels_[2];
};

// Row y of the halo (x0 … x1, x0 ≥ 0) with the level below screened onto it,
// read at ((x − 0.5) / 2, (y − 0.5) / 2) with every corner clamped, as bilin4v.
// `folds`: the strip's level rows folded so far, or null.
void foldRow(const k::Tex& level, int y, int x0, int x1, const float* acc, float* out,
             FoldedRows* folds = nullptr) {
  const float py = (float(y) - 0.5f) / 2.0f, fy = std::floor(py);
  const int iy = gpu::cpu::toI32(fy);
  const int r0 = std::clamp(iy, 0, level.height - 1), r1 = std::clamp(iy + 1, 0, level.height - 1);
  thread_local FoldedRows own;
  if (!folds) {
    own.reset();
    folds = &own;
  }
  const float *h0 = nullptr, *h1 = nullptr;
  folds->get(level, r0, r1, x0, x1, h0, h1);
  screenFoldFloats(h0, h1, py - fy, acc, out, x1 - x0);
}

// powSafe(c, e), exact and without the call at the common exponent 1.
float powOrSelf(float c, float e) {
  if (!(c > 0.0f)) return 0.0f;
  return e == 1.0f ? c : std::pow(c, e);
}

// The combine pass's `horizontal` field is 0 when the accumulation is a
// cleared sum that was never written: it is taken as zero without a read, so
// clearing a full-size pair costs no pass.
void combineKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const Pass& u = args.uniform<Pass>(3);
  const k::Tex acc = k::Tex::of(args, 0), other = k::Tex::of(args, 1);
  float4* out = kit::outRow(args, 2, y);
  const bool zero = u.horizontal == 0;
  const Region& r = args.uniform<Region>(4);
  x0 = std::max(x0, r.x0);
  x1 = std::min({x1, args.width(2), r.x1});
  if (y >= args.height(2) || y < r.y0 || y >= r.y1 || x1 <= x0) return;
  if (u.mode == 5) {
    for (int x = x0; x < x1; ++x)
      out[x] = {};
    return;
  }
  if (u.mode == 0 && x1 > x0 && other.width >= x1 && y < other.height) {
    // The picture is the halo's size here: no clamping, the rows float by float.
    screenFloats(zero ? zeroFloats(4 * (x1 - x0)) : reinterpret_cast<const float*>(acc.row(y) + x0),
                 reinterpret_cast<const float*>(other.row(y) + x0),
                 reinterpret_cast<float*>(out + x0), 4 * (x1 - x0));
    return;
  }
  if (u.mode == 2 && u.sr == 2 && x1 > x0) {
    // The level below at twice its size: the fold's rows, float by float.
    thread_local FoldedRows folds;
    folds.keepWithin(args.dispatch);
    foldRow(other, y, x0, x1,
            zero ? zeroFloats(4 * (x1 - x0)) : reinterpret_cast<const float*>(acc.row(y) + x0),
            reinterpret_cast<float*>(out + x0), &folds);
    return;
  }
  const float D = float(u.sr);
  const float4 weight{u.w[0], u.w[1], u.w[2], u.w[3]};
  for (int x = x0; x < x1; ++x) {
    const float4 a = zero ? float4{} : acc.at(x, y);
    const float4 v =
        u.mode <= 1 ? clampedLoad(other, x, y)
                    : bilin4v(other, (float(x) - (D - 1) / 2) / D, (float(y) - (D - 1) / 2) / D);
    if (u.mode == 0 || u.mode == 2)
      out[x] = 1.0f - (1.0f - a) * (1.0f - minOne(v));
    else if (u.mode == 3)
      out[x] = a + v;
    else
      out[x] = a + v * weight;
  }
}

// How the composite reads its halo and where it writes.
struct CompBlock {
  std::int32_t fold = 0;        // 1: the level below (binding 7) is screened onto the halo first
  std::int32_t haloZero = 0;    // 1: the full-size halo is still zero and is not read
  std::int32_t linear = 0;      // 1: written converted back to linear premultiplied
  std::int32_t keepOutside = 0; // 1: the texels outside the region are left as they were
};
static_assert(sizeof(CompBlock) == 16);

// The composite screens the halo over the layer with gamma 1, no shadow and
// no debanding (the defaults): every float of a texel then depends only on
// the same float of the layer and of the halo.
bool screensPlainly(const Params& p) {
  return !p.glowBehind && !p.shadowOn && !p.deband && p.gamInv == 1.0f;
}

void compTexels(const Params& p, const float4* src, const k::Tex& shadow, int y, int x0, int x1,
                const float* sums, float4* to, float4* gate);

// Texels x0 … x1 (within the layer) of row y of the composite, over the
// halo's sums there (four floats a texel from x0); `noted` as displayRow
// takes it, `folds` as foldRow. `shown`: the layer's row in display values
// already (texels x0 … x1), or null; it may be the output's row, which is
// read before it is written.
void compRow(const k::KernelArgs& args, int y, int x0, int x1, const float* sums,
             const Lit* noted = nullptr, FoldedRows* folds = nullptr,
             const float4* shown = nullptr) {
  const Params& p = args.uniform<Params>(5);
  const CompBlock& c = args.uniform<CompBlock>(6);
  const k::Tex src = k::Tex::of(args, 0), shadow = k::Tex::of(args, 2), level = k::Tex::of(args, 7);
  float4* out = kit::outRow(args, 3, y);
  // Only the debanding pass reads the gate; without it the gate is a stand-in.
  float4* gate = p.deband ? kit::outRow(args, 4, y) : nullptr;
  // Written in display values first; a linear result is converted in place.
  thread_local std::vector<float4> display;
  if (c.linear) display.resize(std::size_t(x1 - x0));
  float4* to = c.linear ? display.data() - x0 : out;
  const int n = 4 * (x1 - x0);
  // The combine pass's screen from a level twice smaller, a row at a time.
  thread_local std::vector<float> folded;
  if (c.fold) {
    folded.resize(std::size_t(n));
    foldRow(level, y, x0, x1, sums, folded.data(), folds);
    sums = folded.data();
  }
  const float4* row = shown ? shown : displayRow(src, p.linearIn != 0, y, x0, x1, nullptr, noted);
  if (screensPlainly(p)) {
    const float tint[4] = {p.colorEnable ? p.colR : 1.0f, p.colorEnable ? p.colG : 1.0f,
                           p.colorEnable ? p.colB : 1.0f, 1.0f};
    screenCompFloats(reinterpret_cast<const float*>(row + x0), sums, tint,
                     reinterpret_cast<float*>(to + x0), x1 - x0);
  } else {
    compTexels(p, row, shadow, y, x0, x1, sums, to, gate);
  }
  if (c.linear) img::fromDisplayPremultipliedRow(display.data(), out + x0, x1 - x0);
}

void compKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const Params& p = args.uniform<Params>(5);
  const CompBlock& c = args.uniform<CompBlock>(6);
  const Region& r = args.uniform<Region>(8);
  if (y >= p.H) return;
  x1 = std::min(x1, p.W);
  if (!c.keepOutside) clearOutside(args, 3, r, y, x0, x1);
  if (y < r.y0 || y >= r.y1) return;
  x0 = std::max(x0, r.x0);
  x1 = std::min(x1, r.x1);
  if (x1 <= x0) return;
  const k::Tex halo = k::Tex::of(args, 1);
  thread_local FoldedRows folds;
  folds.keepWithin(args.dispatch);
  compRow(args, y, x0, x1,
          c.haloZero ? zeroFloats(4 * (x1 - x0)) : reinterpret_cast<const float*>(halo.row(y) + x0),
          nullptr, &folds);
}

// The narrow glows the composite blurs itself, screened in turn onto zero.
constexpr int kMaxInline = 16;
struct InlineBlock {
  std::int32_t count = 0;
  std::int32_t band = 1;
  std::int32_t made = 0; // 1: the emission is made from the layer, binding 8 the mask
  std::int32_t pad = 0;  // binding 10 holds the layer rows' noted lit spans
  BothBlock glow[kMaxInline] = {};
};
static_assert(sizeof(InlineBlock) == 272);

// The composite whose halo is the narrow glows of the emission screened in
// turn onto zero, each blurred band by band as "glow-blur-both" does and the
// band composited as it is made, so the halo is never written out (an
// invocation's x counts strips, y bands). The emission is binding 8, or
// made from the layer once for the band's rows. The lit spans that binding
// 10 notes spare the padding's reads.
void compBlurKernel(const k::KernelArgs& args, std::uint32_t x, std::uint32_t y) {
  const Params& p = args.uniform<Params>(5);
  const InlineBlock& u = args.uniform<InlineBlock>(9);
  const int count = std::min(u.count, kMaxInline);
  if (u.band < 1 || count < 1) return;
  const k::Tex src = k::Tex::of(args, 0), emission = k::Tex::of(args, 8);
  const int srcWidth = u.made ? p.W : emission.width;
  const int width = std::min({srcWidth, args.width(3), p.W});
  const int height = std::min({u.made ? p.H : emission.height, args.height(3), p.H});
  const int strip = stripFor(p.W, p.H, u.band);
  const Region& region = args.uniform<Region>(11);
  const int stripFrom = int(x) * strip, stripTo = std::min(width, stripFrom + strip);
  const int bandFrom = int(y) * u.band, bandTo = std::min(height, bandFrom + u.band);
  if (!args.uniform<CompBlock>(6).keepOutside)
    for (int row = bandFrom; row < bandTo; ++row)
      clearOutside(args, 3, region, row, stripFrom, stripTo);
  const int x0 = std::max(stripFrom, region.x0), x1 = std::min(stripTo, region.x1);
  const int y0 = std::max(bandFrom, region.y0), y1 = std::min(bandTo, region.y1);
  if (x1 <= x0 || y1 <= y0) return;
  const Lit* const spans = notedSpans(args, 10, std::min(p.H, src.height));
  int reach = 0;
  for (int g = 0; g < count; ++g)
    reach = std::max(reach, u.glow[g].sr);
  // The emission the glows read, made once for all of them.
  const int rowFrom = std::max(0, y0 - reach), rowTo = std::min(height - 1, y1 - 1 + reach);
  const int colFrom = std::max(0, x0 - reach), colTo = std::min(srcWidth, x1 + reach);
  thread_local FoldedRows folds;
  folds.reset();
  // Where the layer is blank as far as the glows reach, the emission made
  // there is zero bits, and so are its blurs and the halo they screen: most
  // of a padded layer's bands go straight to the composite.
  if (u.made && zeroEmitsZero(p) && notedBlank(spans, rowFrom, rowTo, colFrom, colTo)) {
    for (int row = y0; row < y1; ++row)
      compRow(args, row, x0, x1, zeroFloats(4 * (x1 - x0)), notedSpan(spans, row), &folds);
    return;
  }
  const std::size_t stride = std::size_t(colTo - colFrom);
  // The row convolution reads a row's edge texels even when no tap needs
  // them: every row's texels 0 … srcWidth lie within the buffer, those
  // outside colFrom … colTo never written.
  thread_local std::vector<float4> emitted;
  // Where zero bits emit zero bits, each emitted row has no bit set outside
  // the lit span its making found.
  thread_local std::vector<Lit> emittedLits;
  const bool litKnown = u.made && zeroEmitsZero(p);
  float4* base = nullptr;
  // The band's own rows of the layer in display values, as the emission
  // showed them, are kept in the band's own texels of the output, which the
  // composite reads before it writes them: they are not shown twice.
  const bool keep = u.made && p.linearIn != 0;
  if (u.made) {
    emitted.resize(std::size_t(colFrom) + std::size_t(rowTo - rowFrom + 1) * stride +
                   std::size_t(srcWidth - colTo));
    base = emitted.data() + colFrom;
    emittedLits.resize(std::size_t(rowTo - rowFrom + 1));
    for (int row = rowFrom; row <= rowTo; ++row) {
      Lit lit;
      const float4* shown = nullptr;
      emitRow(p, 0, src, emission, row, colFrom, colTo,
              base + std::size_t(row - rowFrom) * stride - colFrom, notedSpan(spans, row), &lit,
              &shown);
      emittedLits[std::size_t(row - rowFrom)] = lit;
      if (!keep || row < y0 || row >= y1) continue;
      // Outside the lit span the texels have no bit set: zero bits shown.
      float4* to = kit::outRow(args, 3, row);
      const int f = std::clamp(int(lit.first), x0, x1);
      const int l = lit.last > lit.first ? std::clamp(int(lit.last), f, x1) : f;
      std::memset(static_cast<void*>(to + x0), 0, sizeof(float4) * std::size_t(f - x0));
      std::memcpy(static_cast<void*>(to + f), shown + f, sizeof(float4) * std::size_t(l - f));
      std::memset(static_cast<void*>(to + l), 0, sizeof(float4) * std::size_t(x1 - l));
    }
  }
  const auto rowAt = [&](int row) -> const float4* {
    if (!u.made) return emission.row(row);
    return base + std::size_t(row - rowFrom) * stride - colFrom;
  };
  const int n = 4 * (x1 - x0);
  thread_local std::vector<float> halo;
  // Halo rows still zero bits: zero sums screened onto them leave them so.
  thread_local std::vector<char> haloZero;
  halo.resize(std::size_t(y1 - y0) * std::size_t(n));
  haloZero.assign(std::size_t(y1 - y0), 0);
  for (int g = 0; g < count; ++g) {
    BothBlock glow = u.glow[g];
    glow.band = u.band;
    blurBand(
        rowAt, srcWidth, width, height, glow, strip, region, x, std::uint32_t(bandFrom),
        [&](int row, int, int, const float* sums, bool zero) {
          float* h = halo.data() + std::size_t(row - y0) * std::size_t(n);
          char& stillZero = haloZero[std::size_t(row - y0)];
          if (zero && (g == 0 || stillZero)) {
            if (g == 0) std::memset(h, 0, std::size_t(n) * sizeof(float));
            stillZero = 1;
            return;
          }
          screenFloats(g == 0 ? zeroFloats(n) : h, sums, h, n);
          stillZero = 0;
        },
        litKnown ? emittedLits.data() : nullptr, rowFrom);
  }
  for (int row = y0; row < y1; ++row)
    compRow(args, row, x0, x1, halo.data() + std::size_t(row - y0) * std::size_t(n),
            notedSpan(spans, row), &folds, keep ? kit::outRow(args, 3, row) : nullptr);
}

void compTexels(const Params& p, const float4* src, const k::Tex& shadow, int y, int x0, int x1,
                const float* sums, float4* to, float4* gate) {
  const float3 tint{p.colR, p.colG, p.colB};
  for (int x = x0; x < x1; ++x) {
    const float4 s = src[x];
    const float* a = sums + 4 * (x - x0);
    const float4 acc{a[0], a[1], a[2], a[3]};
    const auto positive = [](float c) { return c > 0.0f ? c : 0.0f; };
    const float3 sr{positive(s.x), positive(s.y), positive(s.z)};
    float3 ag{powOrSelf(acc.x, p.gamInv), powOrSelf(acc.y, p.gamInv), powOrSelf(acc.z, p.gamInv)};
    if (p.colorEnable) ag = ag * tint;
    const auto upToOne = [](float c) { return c < 1.0f ? c : 1.0f; }; // fmin(c, 1), NaN → 1
    ag = {upToOne(ag.x), upToOne(ag.y), upToOne(ag.z)};
    const float glowCov = std::min(powOrSelf(acc.w, p.gamInv), 1.0f);
    const float glowA = max3(ag);
    const float srcA = gpu::cpu::clamp(s.w, 0.0f, 1.0f);
    float3 rgb = p.glowBehind ? sr + ag * (1.0f - srcA) : 1.0f - (1.0f - sr) * (1.0f - ag);
    const float fgA = srcA + glowCov * (1.0f - srcA);
    float outA = fgA;
    if (p.shadowOn) {
      const float shA = 1.0f - std::exp(-4.0f * std::max(shadow.at(x, y).x * p.shadowStr, 0.0f));
      outA = fgA + shA * (1.0f - fgA);
      if (outA > 1e-6f) rgb = rgb * (fgA / outA);
    }
    to[x] =
        gpu::cpu::withAlpha(gpu::cpu::clamp(rgb, 0.0f, 1.0f), gpu::cpu::clamp(outA, 0.0f, 1.0f));
    // Only the debanding pass reads the gate.
    if (p.deband) {
      const float g = std::min(glowA * 128.0f, 1.0f);
      gate[x] = {g, g, g, g};
    }
  }
}

std::uint32_t hash(std::uint32_t a) {
  a ^= a >> 17;
  a *= 0xed5ad4bbu;
  a ^= a >> 11;
  a *= 0xac4c1b51u;
  a ^= a >> 15;
  a *= 0x31848babu;
  a ^= a >> 14;
  return a;
}

float noise(int x, int y, int c, int kk) {
  const std::uint32_t v = std::uint32_t(x) * 668265263u + std::uint32_t(y) * 2246822519u +
                          std::uint32_t(c) * 3266489917u + std::uint32_t(kk) * 374761393u;
  return float(hash(v) & 0xFFFFFFu) / 16777216.0f;
}

void debandKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const Params& p = args.uniform<Params>(3);
  const k::Tex src = k::Tex::of(args, 0), gate = k::Tex::of(args, 1);
  float4* out = kit::outRow(args, 2, y);
  for (int x = x0; x < x1; ++x) {
    const float4 s = src.at(x, y);
    const float a = gate.at(x, y).x * p.debandAmp;
    if (!(a > 0)) {
      out[x] = s;
      continue;
    }
    float n[3];
    for (int c = 0; c < 3; ++c) {
      const int channel = p.debandMode == 1 ? c : 0;
      n[c] = (noise(x, y, channel, 0) + noise(x, y, channel, 1) - 1.0f) * a;
    }
    out[x] = {gpu::cpu::clamp(s.x + n[0], 0.0f, 1.0f), gpu::cpu::clamp(s.y + n[1], 0.0f, 1.0f),
              gpu::cpu::clamp(s.z + n[2], 0.0f, 1.0f), s.w};
  }
}

// Wide blurs are smooth at the scale of their sigma (R / 4.08): they are
// computed exactly at every step-th texel along both axes and filled in
// between with a cubic, which keeps them within a thousandth of the direct
// sums at a fraction of the cost.
struct StepBlock {
  float R = 0;
  std::int32_t sr = 0;
  std::int32_t step = 1;
  std::int32_t extent = 0; // the full-size width (horizontal) or height (vertical)
};
static_assert(sizeof(StepBlock) == 16);

// Largest power of two p with 2p ≤ sigma, within 1 … `largest`; 1 below a
// sigma of 8, where summing every texel costs little more.
int stepFor(double R, int largest) {
  const double sigma = R / 4.08;
  if (!(sigma >= 8)) return 1;
  int step = 1;
  while (2 * step <= largest && 2.0 * (step * 2) <= sigma)
    step *= 2;
  return step;
}

// Samples along rows: sample j of row y lies at x = (j − 1) · step.
void stepRowsKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const StepBlock& u = args.uniform<StepBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  if (x1 <= x0) return;
  // Edge texels repeated, from the first tap of sample x0 on.
  blur::convolveRow(reinterpret_cast<const float*>(src.row(y)), src.width, true,
                    (x0 - 1) * u.step - u.sr, x1 - x0, u.step, u.sr,
                    normalisedWeights(u.R, u.sr).data(), reinterpret_cast<float*>(out + x0));
}

// The wide glows whose row samples one pass makes, each into its own
// texture (bindings 2 …).
constexpr int kMaxJoined = 16;
struct JoinedBlock {
  std::int32_t count = 0;
  std::int32_t pad[3] = {0, 0, 0};
  float R[kMaxJoined] = {};
  std::int32_t sr[kMaxJoined] = {};
  std::int32_t step[kMaxJoined] = {};
};
static_assert(sizeof(JoinedBlock) == 208);

// Row y of every waiting glow's row samples, as stepRowsKernel makes them
// over the whole width: the row is read from memory once and stays in the
// cache for the glows after the first.
void joinedRowsKernel(const k::KernelArgs& args, std::uint32_t, std::uint32_t y) {
  const JoinedBlock& u = args.uniform<JoinedBlock>(1);
  const k::Tex src = k::Tex::of(args, 0);
  if (int(y) >= src.height) return;
  const float* row = reinterpret_cast<const float*>(src.row(int(y)));
  // Each glow's weights kept by the thread: taken from the one-radius cache
  // in turn, they would be made anew for every glow of every row.
  thread_local std::array<std::vector<float>, kMaxJoined> weights;
  thread_local std::array<std::pair<float, int>, kMaxJoined> forGlow;
  for (int b = 0; b < std::min(u.count, kMaxJoined); ++b) {
    const int step = std::max(u.step[b], 1);
    if (int(y) >= args.height(2 + b)) continue;
    const std::pair<float, int> key{u.R[b], u.sr[b]};
    if (forGlow[std::size_t(b)] != key || weights[std::size_t(b)].empty()) {
      weights[std::size_t(b)] = normalisedWeights(key.first, key.second);
      forGlow[std::size_t(b)] = key;
    }
    float4* out = kit::outRow(args, 2 + b, int(y));
    blur::convolveRow(row, src.width, true, -step - u.sr[b], args.width(2 + b), step, u.sr[b],
                      weights[std::size_t(b)].data(), reinterpret_cast<float*>(out));
  }
}

// Samples down the columns of the row samples: row k lies at y = (k − 1) · step.
void stepColumnsKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const StepBlock& u = args.uniform<StepBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  float total = 0;
  const std::vector<float>& w = blurWeights(u.R, u.sr, total);
  thread_local std::vector<V4> weights;
  weights.resize(w.size());
  for (std::size_t i = 0; i < w.size(); ++i)
    weights[i] = kit::splat(w[i]);
  kit::convolveColumn(src, (y - 1) * u.step, x0, x1, weights.data(), u.sr, 0, src.height - 1, false,
                      kit::splat(total > 1e-8f ? 1.0f / total : 0.0f), out);
}

// The cubic weights across for every texel of a span, by its phase.
const std::vector<std::array<float, 4>>& phaseWeights(int step) {
  thread_local std::vector<std::array<float, 4>> table;
  thread_local int forStep = 0;
  if (forStep != step) {
    table.resize(std::size_t(step));
    for (int p = 0; p < step; ++p)
      kit::cubicWeights(float(p) / float(step), table[std::size_t(p)].data());
    forStep = step;
  }
  return table;
}

// The cubic across the samples of row k of the grid, at every texel x of
// the picture's width: the rows of texels between two sample rows share it.
void stepAcrossKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const StepBlock& u = args.uniform<StepBlock>(2);
  const k::Tex samples = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  const std::vector<std::array<float, 4>>& phases = phaseWeights(u.step);
  for (int x = x0; x < x1; ++x) {
    const int kx = x / u.step;
    const std::array<float, 4>& wx = phases[std::size_t(x - kx * u.step)];
    const float* row = reinterpret_cast<const float*>(samples.row(y) + kx);
    out[x] = toFloat4(load4(row) * wx[0] + load4(row + 4) * wx[1] + load4(row + 8) * wx[2] +
                      load4(row + 12) * wx[3]);
  }
}

// The cubic down the rows ky … ky + 3 of the values across, at texel (x, y).
float4 stepValue(const k::Tex& across, int x, int ky, const float wy[4]) {
  V4 sum{0, 0, 0, 0};
  for (int b = 0; b < 4; ++b)
    sum += load4(reinterpret_cast<const float*>(across.row(ky + b) + x)) * wy[b];
  return toFloat4(sum);
}

void stepFillKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const StepBlock& u = args.uniform<StepBlock>(2);
  const k::Tex across = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  const int ky = y / u.step;
  float wy[4];
  kit::cubicWeights(float(y - ky * u.step) / float(u.step), wy);
  for (int x = x0; x < x1; ++x)
    out[x] = stepValue(across, x, ky, wy);
}

// The wide glows waiting to be screened onto a halo, at most one per glow.
constexpr int kMaxScreened = 16;
struct ScreenBlock {
  std::int32_t count = 0;
  std::int32_t pad[3] = {0, 0, 0}; // pad[0] 1: the halo is still zero and is not read
  std::int32_t step[kMaxScreened] = {};
};
static_assert(sizeof(ScreenBlock) == 80);

// The fills of `count` wide glows (bindings 3 …) screened in turn onto a
// halo accumulation (binding 0) into the pair's other texture: per texel the
// same sums, in the same order, as filling and combining in mode 0 once per
// glow, with one pass over the full-size halo instead of one per glow.
void stepScreenKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const ScreenBlock& u = args.uniform<ScreenBlock>(2);
  const k::Tex acc = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  if (x1 <= x0 || u.count <= 0) return;
  const float* from =
      u.pad[0] ? zeroFloats(4 * (x1 - x0)) : reinterpret_cast<const float*>(acc.row(y) + x0);
  float* to = reinterpret_cast<float*>(out + x0);
  for (int b = 0; b < std::min(u.count, kMaxScreened); ++b) {
    const k::Tex across = k::Tex::of(args, 3 + b);
    const int step = std::max(u.step[b], 1);
    const int ky = y / step;
    float wy[4];
    kit::cubicWeights(float(y - ky * step) / float(step), wy);
    const float* rows[4];
    for (int r = 0; r < 4; ++r)
      rows[r] = reinterpret_cast<const float*>(across.row(ky + r) + x0);
    // The first glow reads the halo; the later ones what the earlier left.
    screenCubicFloats(rows, wy, b == 0 ? from : to, to, 4 * (x1 - x0));
  }
}

// The pyramid's 2 × 2 averages within a region (binding 2).
void downKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const Region& r = args.uniform<Region>(2);
  if (y < r.y0 || y >= r.y1) return;
  x0 = std::max(x0, r.x0);
  x1 = std::min(x1, r.x1);
  if (x1 <= x0) return;
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  if (2 * y >= src.height) {
    std::memset(static_cast<void*>(out + x0), 0, sizeof(float4) * std::size_t(x1 - x0));
    noteLevelRow(args, 3, 1, y, x0, x1, out, x0, x0);
    return;
  }
  averageBlocks(src.row(2 * y), 2 * y + 1 < src.height ? src.row(2 * y + 1) : nullptr, src.width,
                x0, x1, out);
  noteLevelRow(args, 3, 1, y, x0, x1, out, x0, x1);
}

void registerGlow() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace kit;
    registerPixel("glow-extract", {kSampled, kSampled, kStorage, uniformSlot(96), uniformSlot(32)},
                  extractKernel);
    registerPixel("glow-blur", {kSampled, kStorage, uniformSlot(32)}, blurKernel);
    const BindingSlot spans{BindingKind::StorageBuffer, TextureFormat::Undefined, 0};
    const BindingSlot region = uniformSlot(sizeof(Region));
    gpu::cpu::KernelDef extractDown;
    extractDown.label = "glow-extract-down";
    extractDown.bindings = {kSampled,        kSampled, kStorage, uniformSlot(96),
                            uniformSlot(32), spans,    region,   spans};
    extractDown.version = 4;
    extractDown.pixel = extractDownKernel;
    // Each texel made shows and emits four of the layer's, the costly part
    // of a glow on a small preview level.
    extractDown.texelsPerTexel = 4;
    gpu::cpu::registerKernel(extractDown);
    gpu::cpu::KernelDef down;
    down.label = "glow-blur-down";
    down.bindings = {kSampled, kStorage, uniformSlot(32), kSampled};
    down.version = 2;
    down.invocation = blurDownKernel;
    down.workgroupX = 1; // a strip of 256 texels is one call
    down.workgroupY = 1;
    gpu::cpu::registerKernel(down);
    gpu::cpu::KernelDef both;
    both.label = "glow-blur-both";
    both.bindings = {kSampled, kStorage, uniformSlot(sizeof(BothBlock)), kSampled, region, spans};
    both.version = 4;
    both.invocation = blurBothKernel;
    both.workgroupX = 1; // a strip (see stripFor) and a band of rows is one call
    both.workgroupY = 1;
    gpu::cpu::registerKernel(both);
    registerPixel("glow-combine", {kSampled, kSampled, kStorage, uniformSlot(32), region},
                  combineKernel, 2);
    registerPixel("glow-down", {kSampled, kStorage, region, spans}, downKernel, 3);
    registerPixel("glow-comp",
                  {kSampled, kSampled, kSampled, kStorage, kStorage, uniformSlot(96),
                   uniformSlot(sizeof(CompBlock)), kSampled, region},
                  compKernel, 2);
    gpu::cpu::KernelDef compBlur;
    compBlur.label = "glow-comp-blur";
    compBlur.bindings = {kSampled,
                         kSampled,
                         kSampled,
                         kStorage,
                         kStorage,
                         uniformSlot(96),
                         uniformSlot(sizeof(CompBlock)),
                         kSampled,
                         kSampled,
                         uniformSlot(sizeof(InlineBlock)),
                         spans,
                         region};
    compBlur.version = 5;
    compBlur.invocation = compBlurKernel;
    compBlur.workgroupX = 1;
    compBlur.workgroupY = 1;
    gpu::cpu::registerKernel(compBlur);
    registerPixel("glow-deband", {kSampled, kSampled, kStorage, uniformSlot(96)}, debandKernel);
    registerPixel("glow-blur-step-rows", {kSampled, kStorage, uniformSlot(16)}, stepRowsKernel);
    gpu::cpu::KernelDef joined;
    joined.label = "glow-blur-step-rows-joined";
    joined.bindings = {kSampled, uniformSlot(sizeof(JoinedBlock))};
    joined.bindings.insert(joined.bindings.end(), kMaxJoined, kStorage);
    joined.invocation = joinedRowsKernel;
    joined.workgroupX = 1; // one row of the emission is one call
    joined.workgroupY = 1;
    gpu::cpu::registerKernel(joined);
    registerPixel("glow-blur-step-columns", {kSampled, kStorage, uniformSlot(16)},
                  stepColumnsKernel);
    registerPixel("glow-blur-step-across", {kSampled, kStorage, uniformSlot(16)}, stepAcrossKernel);
    registerPixel("glow-blur-step-fill", {kSampled, kStorage, uniformSlot(16)}, stepFillKernel, 2);
    std::vector<BindingSlot> screen{kSampled, kStorage, uniformSlot(sizeof(ScreenBlock))};
    screen.insert(screen.end(), kMaxScreened, kSampled);
    registerPixel("glow-blur-step-screen", std::move(screen), stepScreenKernel, 3);
  });
}

struct Settings {
  bool enable = true, speedMode = true, shadow = false, deband = false;
  int glowType = 0, samples = 8;
  float gain = 1, gamma = 1;
  double size = 8, shadowSoftness = 400;
};

Settings readSettings(const core::SceneEffect& e, double scale) {
  Settings s;
  s.enable = boolParam(e, "glow.enable", true);
  s.speedMode = boolParam(e, "glow.speedMode", true);
  s.shadow = boolParam(e, "glow.shadow", false);
  s.deband = boolParam(e, "glow.deband", false);
  s.glowType = menuParam(e, "glow.algorithm", 0) == 1 ? 1 : 0;
  const double samples = std::round(numberParam(e, "glow.samples", 8));
  s.samples = std::isnan(samples) ? 8 : int(std::clamp(samples, 1.0, 16.0));
  s.gain = float(numberParam(e, "glow.gain", 1));
  s.gamma = float(numberParam(e, "glow.gamma", 1));
  const double size = numberParam(e, "glow.size", 8) * scale;
  s.size = std::isnan(size) ? 0.25 : std::max(size, 0.25);
  s.shadowSoftness = numberParam(e, "glow.shadowSoftness", 0.4) * 1000 * scale;
  if (std::isnan(s.shadowSoftness)) s.shadowSoftness = 0;
  return s;
}

double glowRadius(const Settings& s, int i) {
  return s.glowType == 1 ? s.size * std::ldexp(1.0, i - 1) : s.size * double(i) * double(i);
}

int sampleRadius(double R, double limit, double gamma) {
  const double g = std::max(gamma, 1.0);
  const double v = std::trunc(std::min(limit, R * std::max(1.0, 1.05 * std::sqrt(g))) + 0.5);
  return std::isnan(v) ? 0 : int(std::clamp(v, 0.0, 1e6));
}

// Two textures of one size; the current one holds the sum so far. Each is
// taken from its slot when first written, so a sum written once holds one.
// A sum updated in place has both names over one texture's memory.
struct Pair {
  wgpu::Texture t[2];
  int slot[2] = {0, 0};
  int width = 1, height = 1;
  int current = 0;
  bool zero = false;    // cleared and not yet written: its texels are not zero yet
  bool inPlace = false; // every pass writing it reads the sum only at the texel it writes
  Region need;          // the texels of its sums that are read
  const wgpu::Texture& now() const { return t[current]; }
};

class Glow final : public Effect {
public:
  Glow(gpu::Context& context, const GlowOptions& options)
      : context_(&context), pool_(context), convert_(context),
        largestStep_(std::clamp(options.largestStep, 1, 128)) {
    registerGlow();
    const auto make = [&](const char* text, const char* label) {
      return kernelPipeline(context, std::string(kHeader) + text, label);
    };
    extract_ = make(kExtractText, "glow-extract");
    extractDown_ = make(kExtractDownText, "glow-extract-down");
    blur_ = make(kBlurText, "glow-blur");
    blurDown_ = make(kBlurDownText, "glow-blur-down");
    blurBoth_ = make(kBlurBothText, "glow-blur-both");
    combine_ = make(kCombineText, "glow-combine");
    down_ = make(kDownText, "glow-down");
    comp_ = make(kCompText, "glow-comp");
    compBlur_ = make(kCompBlurText, "glow-comp-blur");
    deband_ = make(kDebandText, "glow-deband");
    stepRows_ = make(kStepRowsText, "glow-blur-step-rows");
    stepColumns_ = make(kStepColumnsText, "glow-blur-step-columns");
    joinedRows_ = make(kJoinedRowsText, "glow-blur-step-rows-joined");
    stepAcross_ = make(kStepAcrossText, "glow-blur-step-across");
    stepFill_ = make(kStepFillText, "glow-blur-step-fill");
    stepScreen_ = make(kStepScreenText, "glow-blur-step-screen");
  }

  int padding(const core::SceneEffect& e, double scale) override {
    const Settings s = readSettings(e, scale);
    if (!s.enable && !s.shadow) return 0;
    double reach = 0;
    if (s.enable)
      reach = std::max(0.0, glowRadius(s, s.samples) *
                                std::max(1.0, 0.9 * std::sqrt(std::max(double(s.gamma), 1.0))));
    if (s.shadow && 2 * s.shadowSoftness > reach) reach = 2 * s.shadowSoftness;
    if (!(reach >= 1)) return 0;
    return int(std::min(reach, 1400.0) + 0.5);
  }

  void releaseCache(double) override {
    levels_.clear();
    levelSpans_.clear();
    levelW_.clear();
    levelH_.clear();
  }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures& layers) override {
    encoder_ = &encoder;
    inline_ = InlineBlock{};
    // Nothing waits from an earlier frame, even one whose recording failed.
    screened_ = ScreenBlock{};
    screenedGrids_ = {};
    screenedInto_ = nullptr;
    // The last frame's pyramid is done with: holding it would keep its
    // slots from taking this layer's size over their own memory.
    releaseCache(0);
    outNeed_ = Region{};
    levelNeeds_.clear();
    sumNeeds_.clear();
    const int W = source.width(), H = source.height();
    const Settings s = readSettings(e, scale);
    if (!s.enable && !s.shadow) {
      kit::copyWhole(encoder, source, destination);
      encoder_ = nullptr;
      return;
    }
    diagonal_ = float(std::sqrt(double(H) * H + double(W) * W));
    const auto mask = layers.find("glow.mask");
    const bool hasMask = mask != layers.end() && mask->second;

    Params p;
    p.W = W;
    p.H = H;
    p.glowType = s.glowType;
    p.samples = s.samples;
    p.colorEnable = boolParam(e, "glow.colorEnable", false) ? 1 : 0;
    p.glowBehind = boolParam(e, "glow.behind", false) ? 1 : 0;
    p.threshSrc = boolParam(e, "glow.lumaThreshold", true) ? 1 : 0;
    p.maskOn = hasMask ? 1 : 0;
    p.shadowOn = s.shadow ? 1 : 0;
    p.deband = s.deband ? 1 : 0;
    p.debandMode = int(menuParam(e, "glow.debandMode", 0));
    p.gain = s.gain;
    p.gamInv = s.gamma > 0.01f ? 1.0f / s.gamma : 100.0f;
    p.threshold = float(numberParam(e, "glow.threshold", 0));
    p.soft = 1;
    const core::Color colour = colorParam(e, "glow.color", {1, 0, 0, 1});
    p.colR = float(colour.r);
    p.colG = float(colour.g);
    p.colB = float(colour.b);
    p.rMax = diagonal_;
    p.shadowStr = float(numberParam(e, "glow.shadowStrength", 2));
    p.debandAmp = float(numberParam(e, "glow.debandStrength", 0.5) * 0.03);

    // The layer is shown in display values row by row as the passes read it,
    // so no full-size display copy is held.
    p.linearIn = 1;
    params_ = uniformBinding(*context_, p);
    spans_ = unnotedSpans(H);
    readable_ = source;
    const wgpu::Texture& display = source;
    wgpu::Texture maskTexture = display;
    if (hasMask) {
      maskTexture = pool_.get(17, W, H);
      convert_.encode(encoder, mask->second, maskTexture, 0, false);
    }

    Pair halo = pair(6, 7, W, H);
    clear(halo);
    wgpu::Texture fold;
    wgpu::Texture work;
    if (s.enable) {
      // With no shadow and a pyramid, where at most one narrow glow runs at
      // full size (blurred inside the composite), the emission is made from
      // the layer where it is read and never held at the layer's size.
      const int top = s.speedMode ? pyramidTop(W, H) : 0;
      // The glows at full size are all narrow (and few): the composite
      // blurs them itself, so no halo is written out.
      int lastFull = 0, fullCount = 0;
      bool allNarrow = !s.shadow;
      for (int i = 1; i <= s.samples; ++i) {
        const double R = std::clamp(glowRadius(s, i), 0.5, double(diagonal_));
        if (s.speedMode && levelFor(R, top) >= 1) continue;
        lastFull = i;
        ++fullCount;
        allNarrow = allNarrow && blursInline(R, sampleRadius(R, diagonal_, s.gamma));
      }
      const bool inlined = allNarrow && fullCount >= 1 && fullCount <= kMaxInline;
      const bool made = s.speedMode && !s.shadow && top >= 1 && (fullCount == 0 || inlined);
      if (made && !s.deband) planRegions(e.neededRect, s, W, H, top);
      if (!made) {
        work = pool_.get(3, W, H);
        extract(display, maskTexture, work, 0);
      }
      // After the last full-size glow has read the emission, its texture
      // takes the halo's next sum (the shadow writes it again, so not then).
      const auto fullSize = [&](int i, double R) {
        const int sr = sampleRadius(R, diagonal_, s.gamma);
        if (inlined) {
          BothBlock& glow = inline_.glow[inline_.count++];
          glow.R = float(R);
          glow.sr = sr;
          inline_.band = std::max(inline_.band, bandFor(sr));
          inline_.made = made ? 1 : 0;
          return;
        }
        screenBlur(halo, work, R, sr, i == lastFull && !s.shadow, rowsOf_[std::size_t(i)]);
      };
      rowsOf_ = {};
      if (!inlined && work) joinRows(work, s, top);
      if (s.speedMode) {
        if (made)
          buildPyramidMade(display, maskTexture, W, H);
        else
          buildPyramid(work);
        std::vector<Pair> levelPairs(std::size_t(top + 1));
        for (int k = 1; k <= top; ++k) {
          levelPairs[std::size_t(k)] = pair(82 + 2 * (k - 1), 83 + 2 * (k - 1),
                                            levelW_[std::size_t(k)], levelH_[std::size_t(k)]);
          levelPairs[std::size_t(k)].need = regionAt(sumNeeds_, k);
          // A level's glows are screened on in one pass each (the combine
          // pass or the fused blur) and the level above folded on by the
          // combine pass: all read the sum only at the texel they write.
          levelPairs[std::size_t(k)].inPlace = true;
          clear(levelPairs[std::size_t(k)]);
        }
        // The levels' glows are small passes over pictures of their own:
        // they go to the threads together, and when each is one pass, in
        // rounds of one glow per level, which no pass of its round waits on.
        // A level's own glows keep their order, so its sum is the same.
        struct Sample {
          int i;
          double R;
          int k;
        };
        std::vector<Sample> samples;
        std::vector<std::vector<double>> ofLevel(std::size_t(top + 1));
        bool rounds = inlined || fullCount == 0;
        for (int i = 1; i <= s.samples; ++i) {
          const double R = std::clamp(glowRadius(s, i), 0.5, double(diagonal_));
          const int k = levelFor(R, top);
          samples.push_back({i, R, k});
          if (k < 1) continue;
          const double r = R / std::ldexp(1.0, k);
          rounds = rounds && blursInline(r, levelRadius(k, r, s.gamma));
          ofLevel[std::size_t(k)].push_back(R);
        }
        gpu::cpu::beginSideBySide(encoder);
        if (rounds) {
          for (const Sample& g : samples)
            if (g.k < 1) fullSize(g.i, g.R);
          for (std::size_t round = 0;; ++round) {
            bool any = false;
            for (int k = 1; k <= top; ++k)
              if (round < ofLevel[std::size_t(k)].size()) {
                screenLevel(levelPairs[std::size_t(k)], k, ofLevel[std::size_t(k)][round], s.gamma);
                any = true;
              }
            if (!any) break;
          }
        } else {
          for (const Sample& g : samples)
            if (g.k >= 1)
              screenLevel(levelPairs[std::size_t(g.k)], g.k, g.R, s.gamma);
            else
              fullSize(g.i, g.R);
        }
        gpu::cpu::endSideBySide(encoder);
        for (int k = top; k >= 2; --k)
          accumulate(levelPairs[std::size_t(k - 1)], now(levelPairs[std::size_t(k)]), 2, 2);
        // The last level is screened onto the full-size halo as the composite
        // reads it, which saves writing and reading the halo once more.
        if (top >= 1) fold = now(levelPairs[1]);
      } else {
        for (int i = 1; i <= s.samples; ++i)
          fullSize(i, std::clamp(glowRadius(s, i), 0.5, double(diagonal_)));
      }
      flushScreened();
    }

    Pair shadow;
    if (s.shadow) {
      shadow = pair(8, 9, W, H);
      clear(shadow);
      if (!work) work = pool_.get(3, W, H);
      extract(display, maskTexture, work, 1);
      const int top = s.speedMode ? buildPyramid(work) : 0;
      for (double m : {1.0, 2.0, 4.0}) {
        const double R = std::min(double(diagonal_), m * s.shadowSoftness);
        const int k = s.speedMode ? levelFor(R, top) : 0;
        if (k >= 1) {
          accumulate(shadow, blurLevel(k, R, 1.0f), 3, 1 << k);
        } else {
          const wgpu::Texture blurred =
              R >= 0.5 ? blurFull(work, R, sampleRadius(R, diagonal_, 1.0)) : work;
          accumulate(shadow, blurred, 1, 1);
        }
      }
    }

    // Without debanding the composite goes straight to the destination,
    // converted back to linear as it is written.
    const wgpu::Texture composite = s.deband ? pool_.get(10, W, H) : destination;
    const wgpu::Texture gate = pool_.get(12, s.deband ? W : 1, s.deband ? H : 1);
    CompBlock c;
    c.fold = fold ? 1 : 0;
    c.haloZero = halo.zero ? 1 : 0;
    c.linear = s.deband ? 0 : 1;
    c.keepOutside = e.outsideUnread && !s.deband ? 1 : 0;
    const wgpu::Texture& haloNow = halo.zero ? display : halo.now();
    std::vector<Binding> bindings{Binding(display),
                                  Binding(haloNow),
                                  Binding(s.shadow ? now(shadow) : haloNow),
                                  Binding(composite),
                                  Binding(gate),
                                  params_,
                                  uniformBinding(*context_, c),
                                  Binding(fold ? fold : display)};
    if (inline_.count > 0) {
      bindings.emplace_back(inline_.made ? maskTexture : work);
      bindings.push_back(uniformBinding(*context_, inline_));
      bindings.push_back(spans_);
      bindings.push_back(uniformBinding(*context_, outNeed_));
      dispatch(*context_, encoder, compBlur_, bindings, groupsFor(W, stripFor(W, H, inline_.band)),
               groupsFor(H, inline_.band));
    } else {
      bindings.push_back(uniformBinding(*context_, outNeed_));
      kit::run(*context_, encoder, comp_, bindings, composite);
    }
    if (s.deband) {
      const wgpu::Texture result = pool_.get(11, W, H);
      kit::run(*context_, encoder, deband_,
               {Binding(composite), Binding(gate), Binding(result), params_}, result);
      convert_.encode(encoder, result, destination, 2, false);
    }
    encoder_ = nullptr;
    spare_ = {};
    rowsOf_ = {};
    spans_ = {};
    readable_ = {};
    // The pyramid's base may be the layer itself: held until the next layer's
    // glow, its picture could not be let go of when the frame is done with it.
    levels_.clear();
    levelSpans_.clear();
  }

private:
  static Region regionAt(const std::vector<Region>& regions, int k) {
    return k >= 0 && k < int(regions.size()) ? regions[std::size_t(k)] : Region{};
  }
  Region levelNeed(int k) const { return regionAt(levelNeeds_, k); }

  // Within a w × h texture, its columns widened to multiples of sixteen
  // (or the edge): the vector loops then take the same texels together as
  // over whole rows, so every texel made keeps its bits.
  static Region fitted(const Region& r, int w, int h) {
    Region f;
    f.x0 = std::clamp(r.x0, 0, w) / 16 * 16;
    f.x1 = std::min(w, (std::clamp(r.x1, 0, w) + 15) / 16 * 16);
    f.y0 = std::clamp(r.y0, 0, h);
    f.y1 = std::clamp(r.y1, 0, h);
    return f;
  }
  // Grown by `by` texels each way (a fitted region, so no overflow).
  static Region grown(const Region& r, int by) {
    return {r.x0 - by, r.y0 - by, r.x1 + by, r.y1 + by};
  }
  // The texels of a level twice smaller that its fold onto r reads (each
  // texel between two of the level, the corners clamped).
  static Region halfOf(const Region& r) {
    return {r.x0 / 2 - 1, r.y0 / 2 - 1, (r.x1 + 1) / 2 + 1, (r.y1 + 1) / 2 + 1};
  }
  // The texels of a level twice larger that r's 2 × 2 averages read.
  static Region twiceOf(const Region& r) { return {2 * r.x0, 2 * r.y0, 2 * r.x1, 2 * r.y1}; }
  static Region united(const Region& a, const Region& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
  }

  // What the passes of a glow on the pyramid made from the layer need of
  // their outputs, worked back from the texels of the glow's output that
  // are read (`needed`, ends exclusive): the sums of each level as far as
  // the fold onto the level above reads them, each level of the pyramid as
  // far as its blurs and the level above it read. Left whole where a glow
  // does not blur in one pass, or where the whole output is read.
  void planRegions(const std::array<int, 4>& needed, const Settings& s, int W, int H, int top) {
    if (top < 1) return;
    const Region out = fitted({needed[0], needed[1], needed[2], needed[3]}, W, H);
    if (out.x0 == 0 && out.y0 == 0 && out.x1 == W && out.y1 == H) return;
    std::vector<int> w(std::size_t(top + 1), W), h(std::size_t(top + 1), H);
    for (std::size_t k = 1; k < w.size(); ++k) {
      w[k] = (w[k - 1] + 1) / 2;
      h[k] = (h[k - 1] + 1) / 2;
    }
    // The rows and columns each level's glows read beyond what they make.
    std::vector<int> reach(std::size_t(top + 1), 0);
    for (int i = 1; i <= s.samples; ++i) {
      const double R = std::clamp(glowRadius(s, i), 0.5, double(diagonal_));
      const int k = levelFor(R, top);
      const double r = R / std::ldexp(1.0, k), lw = w[std::size_t(k)], lh = h[std::size_t(k)];
      const int sr =
          sampleRadius(r, k == 0 ? double(diagonal_) : std::sqrt(lw * lw + lh * lh), s.gamma);
      if (!blursInline(r, sr)) return;
      reach[std::size_t(k)] = std::max(reach[std::size_t(k)], sr);
    }
    std::vector<Region> sums(std::size_t(top + 1), out), levels(sums);
    for (int k = 1; k <= top; ++k)
      sums[std::size_t(k)] =
          fitted(halfOf(sums[std::size_t(k - 1)]), w[std::size_t(k)], h[std::size_t(k)]);
    for (int k = top; k >= 1; --k) {
      Region l = grown(sums[std::size_t(k)], reach[std::size_t(k)]);
      if (k < top) l = united(l, twiceOf(levels[std::size_t(k + 1)]));
      // The first level's rows note the lit spans of the layer's rows that
      // the composite reads around its own.
      if (k == 1) l = united(l, halfOf(grown(out, reach[0])));
      levels[std::size_t(k)] = fitted(l, w[std::size_t(k)], h[std::size_t(k)]);
    }
    outNeed_ = out;
    levelNeeds_ = std::move(levels);
    sumNeeds_ = std::move(sums);
  }

  Pair pair(int slotA, int slotB, int w, int h) {
    Pair p;
    p.slot[0] = slotA;
    p.slot[1] = slotB;
    p.width = w;
    p.height = h;
    return p;
  }

  // The texture the pair's next sum is written to: the spare full-size
  // texture when one of its size is done with, else the pair's own slot.
  const wgpu::Texture& next(Pair& p) {
    wgpu::Texture& t = p.t[1 - p.current];
    if (!t && p.inPlace) {
      // The sum's own memory under the other name: no second texture of
      // its size is ever resident.
      t = p.t[p.current] ? pool_.sameMemory(p.slot[0]) : pool_.get(p.slot[0], p.width, p.height);
      if (t) return t;
    }
    if (!t) {
      if (spare_ && spare_.width() == p.width && spare_.height() == p.height)
        t = std::exchange(spare_, wgpu::Texture());
      else
        t = pool_.get(p.slot[1 - p.current], p.width, p.height);
    }
    return t;
  }

  void combine(const wgpu::Texture& acc, const wgpu::Texture& other, const wgpu::Texture& into,
               int mode, int ratio, const Region& need, bool zeroSum = false) {
    Pass u;
    u.sr = ratio;
    u.mode = mode;
    u.horizontal = zeroSum ? 0 : 1;
    u.w[0] = u.w[1] = u.w[2] = u.w[3] = 1;
    kit::run(*context_, *encoder_, combine_,
             {Binding(acc), Binding(other), Binding(into), uniformBinding(*context_, u),
              uniformBinding(*context_, need)},
             into);
  }

  // Nothing is written: the first accumulation takes the sum as zero, and a
  // pair read before any is written with zeros then (now).
  void clear(Pair& p) {
    p.current = 0;
    p.zero = true;
  }

  const wgpu::Texture& now(Pair& p) {
    if (p.zero) {
      p.current = 1;
      combine(readable_, readable_, next(p), 5, 1, p.need);
      p.current = 0;
      p.zero = false;
    }
    return p.now();
  }

  void accumulate(Pair& p, const wgpu::Texture& picture, int mode, int ratio) {
    if (&p == screenedInto_) flushScreened();
    combine(p.zero ? picture : p.now(), picture, next(p), mode, ratio, p.need, p.zero);
    p.current = 1 - p.current;
    p.zero = false;
  }

  void extract(const wgpu::Texture& display, const wgpu::Texture& mask, const wgpu::Texture& into,
               int mode) {
    Pass u;
    u.mode = mode;
    kit::run(
        *context_, *encoder_, extract_,
        {Binding(display), Binding(mask), Binding(into), params_, uniformBinding(*context_, u)},
        into);
  }

  int buildPyramid(const wgpu::Texture& base) {
    levels_ = {base};
    levelSpans_ = {unnotedSpans(1)};
    levelW_ = {base.width()};
    levelH_ = {base.height()};
    while (int(levels_.size()) - 1 < 12) {
      const int w = (levelW_.back() + 1) / 2, h = (levelH_.back() + 1) / 2;
      if (w < 8 || h < 8) break;
      const wgpu::Texture next = pool_.get(20 + int(levels_.size()), w, h);
      const Binding spans = unnotedSpans(h);
      kit::run(*context_, *encoder_, down_,
               {Binding(levels_.back()), Binding(next), uniformBinding(*context_, Region{}), spans},
               next);
      levels_.push_back(next);
      levelSpans_.push_back(spans);
      levelW_.push_back(w);
      levelH_.push_back(h);
    }
    return int(levels_.size()) - 1;
  }

  // The levels buildPyramid makes for a picture of this size.
  static int pyramidTop(int w, int h) {
    int top = 0;
    while (top < 12) {
      w = (w + 1) / 2;
      h = (h + 1) / 2;
      if (w < 8 || h < 8) break;
      ++top;
    }
    return top;
  }

  // Room for the lit spans of `rows` rows, none noted until a pass reads
  // the whole row.
  Binding unnotedSpans(int rows) {
    const std::vector<Lit> unnoted(std::size_t(std::max(rows, 1)), Lit{-1, -1});
    const std::size_t bytes = unnoted.size() * sizeof(Lit);
    return Binding(storageBuffer(*context_, unnoted.data(), bytes), bytes);
  }

  // The same pyramid of the emission, its first level made from the layer
  // row by row.
  void buildPyramidMade(const wgpu::Texture& display, const wgpu::Texture& mask, int W, int H) {
    const int w = (W + 1) / 2, h = (H + 1) / 2;
    const wgpu::Texture first = pool_.get(21, w, h);
    const Binding firstSpans = unnotedSpans(h);
    Pass u;
    u.mode = 0;
    kit::run(*context_, *encoder_, extractDown_,
             {Binding(display), Binding(mask), Binding(first), params_,
              uniformBinding(*context_, u), spans_, uniformBinding(*context_, levelNeed(1)),
              firstSpans},
             first);
    levels_ = {display, first};
    levelSpans_ = {unnotedSpans(1), firstSpans};
    levelW_ = {W, w};
    levelH_ = {H, h};
    while (int(levels_.size()) - 1 < pyramidTop(W, H)) {
      const int nw = (levelW_.back() + 1) / 2, nh = (levelH_.back() + 1) / 2;
      const wgpu::Texture next = pool_.get(20 + int(levels_.size()), nw, nh);
      const Binding spans = unnotedSpans(nh);
      kit::run(*context_, *encoder_, down_,
               {Binding(levels_.back()), Binding(next),
                uniformBinding(*context_, levelNeed(int(levels_.size()))), spans},
               next);
      levels_.push_back(next);
      levelSpans_.push_back(spans);
      levelW_.push_back(nw);
      levelH_.push_back(nh);
    }
  }

  static int levelFor(double R, int top) {
    int k = 0;
    while (k < top && R / std::ldexp(1.0, k + 1) >= 16)
      ++k;
    return k;
  }

  // The exact sums at every step-th texel of a wide blur, already
  // interpolated across to every texel of the width, or nothing when the blur
  // is narrow (step 1).
  // `rows`, when given, holds the row samples already.
  wgpu::Texture stepSamples(const wgpu::Texture& from, double R, int sr, int middleSlot, int& step,
                            int filledSlot = -1, const wgpu::Texture& rows = {}) {
    step = stepFor(R, largestStep_);
    if (step <= 1) return {};
    const int w = from.width(), h = from.height();
    // One pair of sample slots per step, so glows of different steps do
    // not make their textures anew every frame.
    const int perStep = 1000 + 16 * middleSlot + std::countr_zero(unsigned(step));
    const Binding block = stepBlock(R, sr, step);
    wgpu::Texture across = rows;
    if (!across) {
      across = pool_.get(perStep, (w - 1) / step + 4, h);
      kit::run(*context_, *encoder_, stepRows_, {Binding(from), Binding(across), block}, across);
    }
    const wgpu::Texture grid = pool_.get(perStep + 8, (w - 1) / step + 4, (h - 1) / step + 4);
    kit::run(*context_, *encoder_, stepColumns_, {Binding(across), Binding(grid), block}, grid);
    const wgpu::Texture filled =
        pool_.get(filledSlot >= 0 ? filledSlot : perStep + 2000, w, (h - 1) / step + 4);
    kit::run(*context_, *encoder_, stepAcross_, {Binding(grid), Binding(filled), block}, filled);
    return filled;
  }

  Binding stepBlock(double R, int sr, int step) {
    StepBlock b;
    b.R = float(R);
    b.sr = sr;
    b.step = step;
    return uniformBinding(*context_, b);
  }

  wgpu::Texture blur(const wgpu::Texture& from, double R, int sr, int middleSlot, int resultSlot) {
    if (R < 0.01 || sr < 1) return from;
    const wgpu::Texture result = pool_.get(resultSlot, from.width(), from.height());
    int step = 1;
    if (const wgpu::Texture grid = stepSamples(from, R, sr, middleSlot, step)) {
      kit::run(*context_, *encoder_, stepFill_,
               {Binding(grid), Binding(result), stepBlock(R, sr, step)}, result);
      return result;
    }
    const wgpu::Texture middle = pool_.get(middleSlot, from.width(), from.height());
    const Pass u = blurAcross(from, middle, R, sr);
    dispatch(*context_, *encoder_, blurDown_,
             {Binding(middle), Binding(result), uniformBinding(*context_, u), Binding(middle)},
             groupsFor(result.width(), kDownStrip), std::uint32_t(result.height()));
    return result;
  }

  // A narrow blur's pass across, from `from` into `middle`; gives the block
  // for its pass down.
  Pass blurAcross(const wgpu::Texture& from, const wgpu::Texture& middle, double R, int sr) {
    Pass u;
    u.R = float(R);
    u.sr = sr;
    u.horizontal = 1;
    kit::run(*context_, *encoder_, blur_,
             {Binding(from), Binding(middle), uniformBinding(*context_, u)}, middle);
    u.horizontal = 0;
    return u;
  }

  // A full-size blur screened into the halo pair (combine mode 0). A wide
  // one is filled across now and waits, with the wide glows after it, to be
  // filled down and screened in one pass over the halo.
  // A blur that "glow-blur-both" makes in one pass: narrow, and with weights.
  bool blursInline(double R, int sr) const {
    if (R < 0.5 || sr < 1 || stepFor(R, largestStep_) > 1) return false;
    float total = 0;
    blurWeights(float(R), sr, total);
    return total > 1e-8f;
  }

  // Bands several times the rows the blur reaches, so the rows across that
  // two bands share are made again for a small part of the picture.
  static int bandFor(int sr) { return std::max(64, 4 * sr); }

  // With `lastRead` nothing reads `from` after this glow: it becomes the
  // spare texture once its reads are recorded.
  // `fromSpans`: the lit spans noted for the rows of `from`, if any.
  void screenBlur(Pair& halo, const wgpu::Texture& from, double R, int sr, bool lastRead,
                  const wgpu::Texture& rows = {}, const Binding* fromSpans = nullptr) {
    const auto done = [&] {
      if (lastRead) spare_ = from;
    };
    if (R < 0.01 || sr < 1 || (screened_.count > 0 && screenedInto_ != &halo) ||
        screened_.count >= kMaxScreened)
      flushScreened();
    int step = 1;
    const int slot = 5000 + screened_.count;
    const wgpu::Texture grid =
        R < 0.01 || sr < 1 ? wgpu::Texture() : stepSamples(from, R, sr, 4, step, slot, rows);
    if (!grid && (R < 0.01 || sr < 1)) {
      accumulate(halo, from, 0, 1);
      done();
      return;
    }
    if (!grid && blursInline(R, sr)) {
      // A narrow glow: across, down and screened onto the halo in one pass.
      if (screenedInto_ == &halo) flushScreened();
      BothBlock u;
      u.R = float(R);
      u.sr = sr;
      u.mode = halo.zero ? 2 : 1;
      u.band = bandFor(sr);
      const wgpu::Texture& acc = halo.zero ? from : halo.now();
      const wgpu::Texture& into = next(halo);
      dispatch(*context_, *encoder_, blurBoth_,
               {Binding(from), Binding(into), uniformBinding(*context_, u), Binding(acc),
                uniformBinding(*context_, halo.need), fromSpans ? *fromSpans : unnotedSpans(1)},
               groupsFor(into.width(), stripFor(into.width(), into.height(), u.band)),
               groupsFor(into.height(), u.band));
      halo.current = 1 - halo.current;
      halo.zero = false;
      done();
      return;
    }
    if (!grid) {
      // A narrow glow: across into a scratch texture, then down and
      // screened onto the halo in one pass.
      if (screenedInto_ == &halo) flushScreened();
      const wgpu::Texture middle = pool_.get(4, from.width(), from.height());
      Pass u = blurAcross(from, middle, R, sr);
      done();
      u.mode = halo.zero ? 2 : 1;
      const wgpu::Texture& into = next(halo);
      dispatch(*context_, *encoder_, blurDown_,
               {Binding(middle), Binding(into), uniformBinding(*context_, u),
                Binding(halo.zero ? middle : halo.now())},
               groupsFor(into.width(), kDownStrip), std::uint32_t(into.height()));
      halo.current = 1 - halo.current;
      halo.zero = false;
      return;
    }
    screenedGrids_[std::size_t(screened_.count)] = grid;
    screened_.step[screened_.count++] = step;
    screenedInto_ = &halo;
    done();
  }

  // The row samples of every wide full-size glow in one pass over the
  // emission (rowsOf_ by glow), where two or more would each read it whole.
  void joinRows(const wgpu::Texture& from, const Settings& s, int top) {
    JoinedBlock u;
    std::array<int, kMaxJoined> glowOf{};
    for (int i = 1; i <= s.samples && u.count < kMaxJoined; ++i) {
      const double R = std::clamp(glowRadius(s, i), 0.5, double(diagonal_));
      if (s.speedMode && levelFor(R, top) >= 1) continue;
      const int sr = sampleRadius(R, diagonal_, s.gamma);
      const int step = stepFor(R, largestStep_);
      if (R < 0.01 || sr < 1 || step <= 1) continue;
      u.R[u.count] = float(R);
      u.sr[u.count] = sr;
      u.step[u.count] = step;
      glowOf[std::size_t(u.count++)] = i;
    }
    if (u.count < 2) return;
    const int w = from.width(), h = from.height();
    std::vector<Binding> bindings{Binding(from), uniformBinding(*context_, u)};
    for (int b = 0; b < u.count; ++b) {
      wgpu::Texture& t = rowsOf_[std::size_t(glowOf[std::size_t(b)])];
      t = pool_.get(7000 + b, (w - 1) / u.step[b] + 4, h);
      bindings.emplace_back(t);
    }
    // The unused outputs are never written, but no two outputs may share a
    // texture: a texel each.
    for (int b = u.count; b < kMaxJoined; ++b)
      bindings.emplace_back(pool_.get(7000 + b, 1, 1));
    dispatch(*context_, *encoder_, joinedRows_, bindings, 1, std::uint32_t(h));
  }

  // The waiting wide glows screened onto their halo pair.
  void flushScreened() {
    if (screened_.count == 0) return;
    Pair& halo = *screenedInto_;
    const wgpu::Texture& into = next(halo);
    screened_.pad[0] = halo.zero ? 1 : 0;
    const wgpu::Texture& sum = halo.zero ? screenedGrids_[0] : halo.now();
    std::vector<Binding> bindings{Binding(sum), Binding(into),
                                  uniformBinding(*context_, screened_)};
    for (int b = 0; b < kMaxScreened; ++b)
      bindings.emplace_back(b < screened_.count ? screenedGrids_[std::size_t(b)] : sum);
    kit::run(*context_, *encoder_, stepScreen_, bindings, into);
    halo.current = 1 - halo.current;
    halo.zero = false;
    screened_ = ScreenBlock{};
    screenedGrids_ = {};
    screenedInto_ = nullptr;
  }

  wgpu::Texture blurFull(const wgpu::Texture& from, double R, int sr) {
    return blur(from, R, sr, 4, 5);
  }

  int levelRadius(int k, double r, float gamma) const {
    const double w = levelW_[std::size_t(k)], h = levelH_[std::size_t(k)];
    return sampleRadius(r, std::sqrt(w * w + h * h), gamma);
  }

  wgpu::Texture blurLevel(int k, double R, float gamma) {
    const double r = R / std::ldexp(1.0, k);
    return blur(levels_[std::size_t(k)], r, levelRadius(k, r, gamma), 40 + k, 60 + k);
  }

  // A glow of level k screened onto the level's sum: a narrow one (as the
  // levels' glows are) in one pass, without a blurred picture in between.
  void screenLevel(Pair& sum, int k, double R, float gamma) {
    const double r = R / std::ldexp(1.0, k);
    const int sr = levelRadius(k, r, gamma);
    if (blursInline(r, sr))
      screenBlur(sum, levels_[std::size_t(k)], r, sr, false, {}, &levelSpans_[std::size_t(k)]);
    else
      accumulate(sum, blurLevel(k, R, gamma), 0, 1);
  }

  gpu::Context* context_;
  WorkTextures pool_;
  DisplayConvert convert_;
  wgpu::ComputePipeline extract_, extractDown_, blur_, blurDown_, blurBoth_, combine_, down_, comp_,
      compBlur_, deband_;
  wgpu::ComputePipeline stepRows_, stepColumns_, stepAcross_, stepFill_, stepScreen_, joinedRows_;
  std::array<wgpu::Texture, 17> rowsOf_; // by glow: its row samples, made by the joined pass
  wgpu::CommandEncoder* encoder_ = nullptr;
  ScreenBlock screened_;
  std::array<wgpu::Texture, kMaxScreened> screenedGrids_;
  Pair* screenedInto_ = nullptr;
  Binding params_;
  Binding spans_;          // the layer rows' lit spans, noted by the first pass over them
  wgpu::Texture readable_; // the layer: read where a pass reads nothing
  wgpu::Texture spare_;    // a full-size texture no pass reads any more
  InlineBlock inline_;     // the glows the composite blurs itself
  Region outNeed_;         // the texels of the output that are read
  std::vector<Region> levelNeeds_, sumNeeds_; // of the pyramid's levels and their sums, by level
  float diagonal_ = 1.0f;
  int largestStep_;
  std::vector<wgpu::Texture> levels_;
  std::vector<Binding> levelSpans_; // the lit spans noted for each level's rows
  std::vector<int> levelW_, levelH_;
};

} // namespace

std::unique_ptr<Effect> makeGlow(gpu::Context& context, const GlowOptions& options) {
  return std::make_unique<Glow>(context, options);
}

} // namespace tarn::effects
