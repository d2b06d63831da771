// The Glow's passes: extraction of the emission, the pyramid, the narrow
// blurs (across and down, or both in one pass), the sums and the composite,
// as kernels registered under the labels the Glow's encoder (glow.cpp)
// runs. The stepped wide blurs are in glow_steps.cpp.
#include "effects/glow_kernels.h"
#include "core/base/isa.h"
#include "effects/blur_convolve.h"
#include "effects/cpu_bridge.h"
#include "effects/image_kernels.h"
#include "effects/style_kit.h"
#include "gpu/context.h"
#include "gpu/side_by_side.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

namespace tarn::effects::glow {

namespace {

using k::float2;
using k::float3;
using k::float4;
using k::load4;
using k::toFloat4;
using k::V4;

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

// Texels x0 … x1 of row y in display values: the texture's own, or its
// linear texels shown into a row of this thread's, which then stands for
// the whole row (valid from x0 on).
// A layer's padding is transparent black, which shows as the same zero
// bits: only the texels from the first to the last with a bit set are
// converted. Those bounds are given back in `lit` (x0 … x1 when not known).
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

} // namespace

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

namespace {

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

} // namespace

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

namespace {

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

} // namespace

// A row of zero floats, for sums known to be zero that were never written.
const float* zeroFloats(int n) {
  thread_local std::vector<float> zeros;
  if (zeros.size() < std::size_t(n)) zeros.assign(std::size_t(n), 0.0f);
  return zeros.data();
}

namespace {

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

// The column blur for a strip of 256 texels and sixteen rows (an
// invocation's x counts strips, y rows), with the same sums per texel as
// the row form of "glow-blur": the input rows a strip needs stay in the
// cache while its sixteen rows are summed.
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

} // namespace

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

namespace {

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

// A narrow blur across and down in one pass, for a strip of texels and
// `band` rows (an invocation's x counts strips, y bands): the rows across
// that the band reads are made in a buffer of the thread's and summed down
// from there, so no full-size texture holds them between two passes. The
// same sums per texel as "glow-blur" across and then down, screened onto a
// halo sum (mode 1) or onto zero (mode 2) as "glow-blur-down" does.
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

} // namespace

namespace {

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

} // namespace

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
    registerStepKernels();
  });
}

} // namespace tarn::effects::glow
