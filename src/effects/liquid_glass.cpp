// Liquid Glass: the layer's alpha becomes a slab of glass that refracts,
// frosts and tints the picture behind the layer, with a rim glow, two
// highlights from a light direction and a shadow under the glass. The glass
// is written over its own shadow, so the composite over the backdrop shows
// "glass over the shadowed backdrop".
#include "core/base/gaussian.h"
#include "effects/cpu_bridge.h"
#include "effects/style_factories.h"
#include "effects/style_kit.h"
#include "gpu/context.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>

namespace tarn::effects {

namespace {

using k::float2;
using k::float3;
using k::float4;

struct BlurBlock {
  float sigma = 0;
  std::int32_t horizontal = 1;
  std::int32_t lo = -1, hi = -1;
};
static_assert(sizeof(BlurBlock) == 16);

struct GlassBlock {
  float edgeSigma = 0.75f, refr = 0, magZ = 0, ca = 0, milk = 0;
  float glowInt = 0, glowSoft = 1, hiInt = 0, hiThick = 0.5f, hiWidth = 0.5f;
  float hiSoft = 1, hiSec = 0, lightX = 0, lightY = -1, shOp = 0;
  float shOffX = 0, shOffY = 0, magCX = 0, magCY = 0, pad0 = 0;
  std::int32_t edgeMode = 0, refrMode = 0, pad1 = 0, pad2 = 0;
  float tint[4] = {1, 1, 1, 1};
  float glowTint[4] = {1, 1, 1, 1};
  float hiTint[4] = {1, 1, 1, 1};
  float frame[4] = {0, 0, 0, 0};
};
static_assert(sizeof(GlassBlock) == 160);

constexpr const char* kBlurText = "// liquid-glass-blur 1: Gaussian with reads kept in a range";
constexpr const char* kFieldsText =
    "// liquid-glass-fields 1: four Gaussians of the alpha, one a channel";
constexpr const char* kGlassText = "// liquid-glass 2: refraction, frost, glow, highlights, shadow";
constexpr const char* kReduceText =
    "// liquid-glass-reduce 1: the average of f x f blocks of a rectangle";
constexpr const char* kExpandText =
    "// liquid-glass-expand 2: Catmull-Rom from one or two reduced rectangles back to every "
    "texel";

// A rectangle of a picture (x0, y0 inclusive, x1, y1 exclusive) reduced by
// f: texel (j, i) of the reduced picture stands for the block from
// (x0 + j·f, y0 + i·f), cut at the rectangle's edge.
struct ReduceBlock {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::int32_t f = 1;
  // Expanding: the channels (bit c for channel c) taken from a second
  // picture reduced by `otherF` (1: read as it is, at full size).
  std::int32_t otherChannels = 0, otherF = 1;
  std::int32_t pad = 0;
};
static_assert(sizeof(ReduceBlock) == 32);

void blurKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const BlurBlock& u = args.uniform<BlurBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  if (!(u.sigma > 0)) {
    for (int x = x0; x < x1; ++x)
      out[x] = x < src.width && y < src.height ? src.at(x, y) : float4{};
    return;
  }
  const int full = std::max(core::blurRadius(u.sigma, 3.5f), 1);
  thread_local std::vector<k::V4> w, folded;
  thread_local float forSigma = -1, total = 0;
  if (u.sigma != forSigma) {
    w.resize(std::size_t(2 * full + 1));
    total = 0;
    for (int i = -full; i <= full; ++i) {
      const float v = std::exp(-float(i) * float(i) / (2 * u.sigma * u.sigma));
      w[std::size_t(i + full)] = kit::splat(v);
      total += v;
    }
    forSigma = u.sigma;
  }
  const int n = u.horizontal ? src.width : src.height;
  // Reads are clamped into the picture, so taps beyond its size fold.
  int R = full;
  const k::V4* weights = kit::foldWindow(w, R, n, folded);
  int lo = 0, hi = n - 1;
  if (u.lo >= 0 && u.hi > u.lo) {
    lo = std::min(u.lo, n - 1);
    hi = std::max(lo, std::min(u.hi, n - 1));
  }
  if (u.horizontal)
    kit::convolveRow(src, y, x0, x1, weights, R, lo, hi, false, kit::splat(1 / total), out);
  else
    kit::convolveColumn(src, y, x0, x1, weights, R, lo, hi, false, kit::splat(1 / total), out);
}

struct FieldsBlock {
  float sigma[4] = {0, 0, 0, 0};
  std::int32_t horizontal = 1;
  std::int32_t pad0 = 0, pad1 = 0, pad2 = 0;
};
static_assert(sizeof(FieldsBlock) == 32);

// The four fields the glass reads (bezel, highlight, shadow, glow) are
// Gaussians of the layer's alpha with their own sigmas; they are blurred
// together, one per channel. A channel's weights are zero beyond its own
// radius, so its sums and their order are those of its own blur.
void fieldsKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const FieldsBlock& u = args.uniform<FieldsBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  int R = 0, radius[4];
  for (int c = 0; c < 4; ++c) {
    radius[c] = u.sigma[c] > 0 ? std::max(core::blurRadius(u.sigma[c], 3.5f), 1) : 0;
    R = std::max(R, radius[c]);
  }
  thread_local std::vector<k::V4> w;
  thread_local float forSigma[4] = {-1, -1, -1, -1}, norm[4];
  const bool same = std::equal(u.sigma, u.sigma + 4, forSigma);
  if (!same) w.assign(std::size_t(2 * R + 1), k::V4{0, 0, 0, 0});
  for (int c = 0; c < 4 && !same; ++c) {
    if (radius[c] == 0) { // no blur: the field is the alpha itself
      w[std::size_t(R)][c] = 1;
      norm[c] = 1;
      continue;
    }
    float total = 0;
    const float s = u.sigma[c];
    for (int i = -radius[c]; i <= radius[c]; ++i) {
      const float v = std::exp(-float(i) * float(i) / (2 * s * s));
      w[std::size_t(i + R)][c] = v;
      total += v;
    }
    norm[c] = 1 / total;
  }
  std::copy(u.sigma, u.sigma + 4, forSigma);
  const k::V4 scale{norm[0], norm[1], norm[2], norm[3]};
  // Reads are clamped into the picture, so taps beyond its size fold.
  thread_local std::vector<k::V4> folded;
  const k::V4* weights = kit::foldWindow(w, R, u.horizontal ? src.width : src.height, folded);
  if (!u.horizontal) {
    kit::convolveColumn(src, y, x0, x1, weights, R, 0, src.height - 1, false, scale, out);
    return;
  }
  // Along the row, every channel starts from the layer's alpha.
  thread_local std::vector<k::V4> window;
  window.resize(std::size_t(x1 - x0 + 2 * R));
  const float4* line = src.row(y);
  for (int i = 0; i < int(window.size()); ++i)
    window[std::size_t(i)] = kit::splat(line[std::clamp(x0 - R + i, 0, src.width - 1)].w);
  for (int x = x0; x < x1; ++x) {
    const k::V4* t = window.data() + (x - x0);
    k::V4 sum = t[R] * weights[R];
    for (int j = 0; j < R; ++j)
      sum += (t[j] + t[2 * R - j]) * weights[j];
    out[x] = k::toFloat4(sum * scale);
  }
}

void reduceKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const ReduceBlock& u = args.uniform<ReduceBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  const int top = u.y0 + y * u.f, bottom = std::min(top + u.f, std::min(u.y1, src.height));
  for (int x = x0; x < x1; ++x) {
    const int left = u.x0 + x * u.f, right = std::min(left + u.f, std::min(u.x1, src.width));
    k::V4 sum{0, 0, 0, 0};
    for (int r = top; r < bottom; ++r) {
      const float* row = reinterpret_cast<const float*>(src.row(r));
      for (int c = left; c < right; ++c)
        sum += k::load4(row + 4 * c);
    }
    const int n = std::max(right - left, 0) * std::max(bottom - top, 0);
    out[x] = n > 0 ? k::toFloat4(sum / float(n)) : float4{};
  }
}

// A reduced rectangle back at every texel: texel (x, y) reads the reduced
// picture at ((x − x0 + 0.5) / f − 0.5, (y − y0 + 0.5) / f − 0.5), the centre
// of its block, with a Catmull-Rom cubic each way (indices clamped), so the
// differences the glass takes of its fields stay smooth.
void expandRow(const k::Tex& low, int f, int ox, int oy, int y, int x0, int x1, float4* out) {
  if (f <= 1) {
    for (int x = x0; x < x1; ++x)
      out[x] = low.at(std::clamp(x, 0, low.width - 1), std::clamp(y, 0, low.height - 1));
    return;
  }
  const ReduceBlock u{ox, oy, 0, 0, f};
  const float inv = 1.0f / float(u.f);
  const float v = (float(y - u.y0) + 0.5f) * inv - 0.5f, fv = std::floor(v);
  float wy[4];
  kit::cubicWeights(v - fv, wy);
  const int iv = int(fv);
  // The four reduced rows mixed down once, over the columns this span reads.
  const float ua = (float(x0 - u.x0) + 0.5f) * inv - 0.5f;
  const float ub = (float(x1 - 1 - u.x0) + 0.5f) * inv - 0.5f;
  const int ja = int(std::floor(ua)) - 1, jb = int(std::floor(ub)) + 2;
  thread_local std::vector<k::V4> mixed;
  mixed.resize(std::size_t(std::max(jb - ja + 1, 0)));
  for (int j = ja; j <= jb; ++j) {
    const int cx = std::clamp(j, 0, low.width - 1);
    k::V4 sum{0, 0, 0, 0};
    for (int b = 0; b < 4; ++b)
      sum += k::load4(&low.at(cx, std::clamp(iv - 1 + b, 0, low.height - 1)).x) * wy[b];
    mixed[std::size_t(j - ja)] = sum;
  }
  for (int x = x0; x < x1; ++x) {
    const float h = (float(x - u.x0) + 0.5f) * inv - 0.5f, fh = std::floor(h);
    float wx[4];
    kit::cubicWeights(h - fh, wx);
    const k::V4* m = mixed.data() + (int(fh) - 1 - ja);
    out[x] = k::toFloat4(m[0] * wx[0] + m[1] * wx[1] + m[2] * wx[2] + m[3] * wx[3]);
  }
}

void expandKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const ReduceBlock& u = args.uniform<ReduceBlock>(3);
  float4* out = kit::outRow(args, 2, y);
  expandRow(k::Tex::of(args, 0), u.f, u.x0, u.y0, y, x0, x1, out);
  if (u.otherChannels == 0 || x1 <= x0) return;
  thread_local std::vector<float4> other;
  other.resize(std::size_t(x1 - x0));
  expandRow(k::Tex::of(args, 1), u.otherF, u.x0, u.y0, y, x0, x1, other.data() - x0);
  for (int x = x0; x < x1; ++x)
    for (int c = 0; c < 4; ++c)
      if (u.otherChannels & (1 << c)) (&out[x].x)[c] = (&other[std::size_t(x - x0)].x)[c];
}

// The power of two by which a blur of this sigma (texels) runs reduced, its
// sigma staying at least 8 texels there; at most `largest`.
int reductionFor(double sigma, int largest) {
  int f = 1;
  while (2 * f <= largest && sigma / (2 * f) >= 8)
    f *= 2;
  return f;
}

// The sigma at a reduction f that, after the f × f block average before it,
// spreads as far as `sigma` does at full size ((f² − 1) / 12 taken off the
// variance; the cubic read back interpolates and adds next to none).
float reducedSigma(double sigma, int f) {
  if (!(sigma > 0)) return 0;
  const double ff = double(f) * f;
  return float(std::sqrt(std::max(sigma * sigma - (ff - 1) / 12, 0.0)) / f);
}

// Bilinear with texel centres on whole numbers, the position clamped first.
float4 bilin(const k::Tex& t, float x, float y) {
  x = gpu::cpu::clamp(x, 0.0f, float(t.width - 1));
  y = gpu::cpu::clamp(y, 0.0f, float(t.height - 1));
  const int ix = int(x), iy = int(y);
  const float fx = x - float(ix), fy = y - float(iy);
  const int jx = std::min(ix + 1, t.width - 1), jy = std::min(iy + 1, t.height - 1);
  return gpu::cpu::mix(gpu::cpu::mix(t.at(ix, iy), t.at(jx, iy), fx),
                       gpu::cpu::mix(t.at(ix, jy), t.at(jx, jy), fx), fy);
}

// Slows a coordinate smoothly before the picture's edge so it never passes it.
float soften(float v, float lo, float hi) {
  const float m = std::min(96.0f, std::max(hi - lo, 0.0f) * 0.25f);
  if (m < 1) return gpu::cpu::clamp(v, lo, hi);
  if (v > hi - m) return hi - m + m * std::tanh((v - (hi - m)) / m);
  if (v < lo + m) return lo + m - m * std::tanh((lo + m - v) / m);
  return v;
}

float fieldAt(const k::Tex& t, int c, int x, int y) {
  const float4 v = t.at(std::clamp(x, 0, t.width - 1), std::clamp(y, 0, t.height - 1));
  return (&v.x)[c];
}

// Channel c's difference across a texel, right minus left and below minus above.
float2 gradientOf(const k::Tex& t, int c, int x, int y) {
  return {fieldAt(t, c, x + 1, y) - fieldAt(t, c, x - 1, y),
          fieldAt(t, c, x, y + 1) - fieldAt(t, c, x, y - 1)};
}

float3 tintOf(const float c[4]) {
  return {c[0], c[1], c[2]};
}

void glassKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const GlassBlock& u = args.uniform<GlassBlock>(5);
  // The fields in the channels of one texture: bezel, highlight, shadow, glow.
  const k::Tex shape = k::Tex::of(args, 1), fields = k::Tex::of(args, 2),
               frosted = k::Tex::of(args, 3);
  float4* out = kit::outRow(args, 4, y);
  const auto frost = [&](float2 p) {
    return bilin(frosted, soften(p.x, u.frame[0], u.frame[2]), soften(p.y, u.frame[1], u.frame[3]));
  };
  for (int x = x0; x < x1; ++x) {
    const float2 p{float(x), float(y)};
    const float S = shape.at(x, y).w;
    const float sA =
        u.shOp > 0.0005f
            ? gpu::cpu::clamp(u.shOp * bilin(fields, p.x - u.shOffX, p.y - u.shOffY).z, 0.0f, 1.0f)
            : 0.0f;
    if (!(S >= 0.0005f)) {
      out[x] = sA > 0.000001f ? float4{0, 0, 0, sA} : float4{};
      continue;
    }
    const float Bs = fields.at(x, y).x;
    const float2 grad = gradientOf(fields, 0, x, y);
    const float gl = gpu::cpu::length(grad);
    const float2 n = gl > 0.000001f ? -grad / gl : float2{};
    const float t = gpu::cpu::clamp((1 - Bs) * 2, 0.0f, 1.0f);
    const float profile = u.edgeMode == 0 ? kit::powSafe(t, 1.7f) : (t < 0.08f ? t * 12.5f : 1.0f);
    const float dir = u.refrMode == 1 ? -1.0f : 1.0f;
    const float wE = std::min(gl * u.edgeSigma * 2.5f, 1.0f);
    float2 v = n * (u.refr * profile * dir * wE);
    if (u.magZ != 0) v += (float2{u.magCX, u.magCY} - p) * u.magZ;

    const float4 c = frost(p + v);
    float aR = c.w;
    float3 g = aR > 0.000001f ? gpu::cpu::rgb(c) / aR : float3{};
    if (u.ca > 0.0001f) {
      float red = 0, redA = 0, blue = 0, blueA = 0;
      for (int i = 0; i < 6; ++i) {
        const float f = 0.35f * u.ca * (float(i) + 0.5f) / 6.0f;
        const float4 r = frost(p + v * (1 + f)), b = frost(p + v * (1 - f));
        red += r.x, redA += r.w, blue += b.z, blueA += b.w;
      }
      red /= 6, redA /= 6, blue /= 6, blueA /= 6;
      aR = std::max({c.w, redA, blueA});
      g = aR > 0.000001f ? float3{red, c.y, blue} / aR : float3{};
    }
    g = g * (1 - sA);
    aR = aR + sA * (1 - aR);
    g = g * (1 - u.milk) + tintOf(u.tint) * u.milk;

    float sg = 0;
    if (u.glowInt > 0.0005f) {
      const float raw = gpu::cpu::clamp(1 - fields.at(x, y).w, 0.0f, 1.0f);
      const float gv = u.glowInt * kit::powSafe(raw, u.glowSoft);
      sg = gv / (1 + gv);
      g = gpu::cpu::mix(g, tintOf(u.glowTint), sg);
    }

    float hlOp = 0;
    if (u.hiInt > 0) {
      const float Hb = fields.at(x, y).y;
      const float2 hg = gradientOf(fields, 1, x, y);
      const float hgl = gpu::cpu::length(hg);
      const float wH = std::min(hgl * u.hiThick * 2.5f, 1.0f);
      if (hgl > 0.000001f && wH > 0.001f) {
        const float2 hn = -hg / hgl;
        const float th = gpu::cpu::clamp((1 - Hb) * 2, 0.0f, 1.0f);
        const float phi =
            std::acos(gpu::cpu::clamp(gpu::cpu::dot(hn, float2{u.lightX, u.lightY}), -1.0f, 1.0f));
        const float kk = 0.25f + u.hiSoft * 3;
        const float wMax = std::max(u.hiWidth * std::numbers::pi_v<float>, 0.05f);
        const float v1 = phi / wMax, v2 = (std::numbers::pi_v<float> - phi) / wMax;
        float ma = 0;
        if (v1 < 1) ma += kit::powSafe(1 - v1, kk);
        if (v2 < 1) ma += u.hiSec * kit::powSafe(1 - v2, kk);
        const float spec = std::max(u.hiInt * kit::powSafe(th, kk) * ma * wH, 0.0f);
        hlOp = 1 - std::exp(-spec);
        g = gpu::cpu::mix(g, tintOf(u.hiTint), hlOp);
      }
    }

    const float aG = std::max(std::min(u.milk + sg + hlOp, 1.0f), aR);
    const float eA = S * aG;
    const float3 rgb = g * eA;
    const float a = eA + sA * (1 - eA);
    out[x] = a <= 0.000001f ? float4{} : k::fromDisplay(gpu::cpu::withAlpha(rgb / a, a));
  }
}

void registerGlass() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace kit;
    registerPixel("liquid-glass-blur", {kSampled, kStorage, uniformSlot(16)}, blurKernel);
    registerPixel("liquid-glass-fields", {kSampled, kStorage, uniformSlot(32)}, fieldsKernel);
    registerPixel("liquid-glass",
                  {kSampled, kSampled, kSampled, kSampled, kStorage, uniformSlot(160)}, glassKernel,
                  2);
    registerPixel("liquid-glass-reduce", {kSampled, kStorage, uniformSlot(32)}, reduceKernel);
    registerPixel("liquid-glass-expand", {kSampled, kSampled, kStorage, uniformSlot(32)},
                  expandKernel);
  });
}

using kit::clampTo;
using kit::nonNegative;
double number(const core::SceneEffect& e, const char* name, double fallback) {
  return numberParam(e, (std::string("liquidGlass.") + name).c_str(), fallback);
}

// Tints are kept to 8 bits a channel, opaque.
void quantisedTint(const core::SceneEffect& e, const char* name, float out[4]) {
  const core::Color c = colorParam(e, (std::string("liquidGlass.") + name).c_str(), {1, 1, 1, 1});
  const double channels[3] = {c.r, c.g, c.b};
  for (int i = 0; i < 3; ++i)
    out[i] = float(std::round(clampTo(channels[i], 0, 1) * 255) / 255);
  out[3] = 1;
}

class LiquidGlass final : public Effect {
public:
  LiquidGlass(gpu::Context& context, const LiquidGlassOptions& options)
      : context_(&context), pool_(context), convert_(context),
        largestReduction_(std::clamp(options.largestReduction, 1, 64)) {
    registerGlass();
    blur_ = kernelPipeline(context, kBlurText, "liquid-glass-blur");
    fields_ = kernelPipeline(context, kFieldsText, "liquid-glass-fields");
    glass_ = kernelPipeline(context, kGlassText, "liquid-glass");
    reduce_ = kernelPipeline(context, kReduceText, "liquid-glass-reduce");
    expand_ = kernelPipeline(context, kExpandText, "liquid-glass-expand");
  }

  bool wantsBackdrop() override { return true; }

  int padding(const core::SceneEffect& e, double scale) override {
    const double c = nonNegative(number(e, "glowThickness", 50)) +
                     nonNegative(number(e, "shadowSoftness", 40)) * 1.5 +
                     nonNegative(number(e, "shadowDistance", 30));
    const double h = nonNegative(number(e, "blur", 5)) * 3 +
                     (std::hypot(e.boundsWidth, e.boundsHeight) * 0.5 *
                          std::fabs(clampTo(number(e, "zoom", 0) / 200, -3, 0.9)) +
                      nonNegative(number(e, "refraction", 40))) *
                         (nonNegative(number(e, "aberration", 0.25)) * 0.35 + 1);
    const double reach = std::ceil(std::max(h, c) * scale) + 2;
    if (!(reach < 2048)) return 2048;
    return int(std::max(reach, 2.0));
  }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures& layers) override {
    const int W = source.width(), H = source.height();
    GlassBlock u;
    u.edgeMode = int(std::clamp<std::int64_t>(menuParam(e, "liquidGlass.edgeType", 0), 0, 1));
    u.refrMode = int(std::clamp<std::int64_t>(menuParam(e, "liquidGlass.refractionMode", 0), 0, 1));
    u.edgeSigma =
        kit::boundedSigma(std::max(0.75, nonNegative(number(e, "edgeWidth", 50)) * 0.5 * scale));
    u.refr = float(nonNegative(number(e, "refraction", 40)) * scale);
    u.magZ = float(clampTo(number(e, "zoom", 0) / 200, -3, 0.9));
    u.ca = float(nonNegative(number(e, "aberration", 0.25)));
    const float frostSigma = kit::boundedSigma(nonNegative(number(e, "blur", 5)) * scale);
    u.milk = float(clampTo(number(e, "frostOpacity", 0), 0, 1));
    u.glowInt = float(nonNegative(number(e, "glowIntensity", 0.3)));
    const float glowSigma =
        kit::boundedSigma(std::max(0.5, nonNegative(number(e, "glowThickness", 50)) * 0.5 * scale));
    u.glowSoft = float(clampTo(number(e, "glowSoftness", 1), 0.25, 8));
    u.hiInt = float(nonNegative(number(e, "highlightIntensity", 2)));
    u.hiThick = kit::boundedSigma(
        std::max(0.5, nonNegative(number(e, "highlightThickness", 20)) * 0.5 * scale));
    u.hiWidth = float(clampTo(number(e, "highlightWidth", 0.5), 0, 1));
    u.hiSoft = float(clampTo(number(e, "highlightSoftness", 1), 0, 1));
    u.hiSec = float(nonNegative(number(e, "secondHighlight", 0.6)));
    double theta = number(e, "lightAngle", -45) * 0.01745329252;
    if (menuParam(e, "liquidGlass.light", 0) != 1) theta -= e.layerRotation;
    u.lightX = float(std::sin(theta));
    u.lightY = float(-std::cos(theta));
    u.shOp = float(clampTo(number(e, "shadowOpacity", 0.2), 0, 1));
    const double distance = nonNegative(number(e, "shadowDistance", 30)) * scale;
    u.shOffX = float(-u.lightX * distance);
    u.shOffY = float(-u.lightY * distance);
    const float shadowSigma = kit::boundedSigma(
        std::max(0.25, nonNegative(number(e, "shadowSoftness", 40)) * 0.5 * scale));
    quantisedTint(e, "frostTint", u.tint);
    quantisedTint(e, "glowTint", u.glowTint);
    quantisedTint(e, "highlightTint", u.hiTint);
    u.magCX = float(e.layerCenter[0]);
    u.magCY = float(e.layerCenter[1]);
    const auto& r = e.backdropRect;
    if (r[0] <= r[2] && r[1] <= r[3]) {
      u.frame[0] = float(std::max(r[0], 0.0));
      u.frame[1] = float(std::max(r[1], 0.0));
      u.frame[2] = float(std::min(r[2], double(W - 1)));
      u.frame[3] = float(std::min(r[3], double(H - 1)));
    } else {
      u.frame[0] = 0;
      u.frame[1] = 0;
      u.frame[2] = float(W - 1);
      u.frame[3] = float(H - 1);
    }

    const wgpu::Texture backdrop = pool_.get(0, W, H);
    const auto found = layers.find("@backdrop");
    if (found != layers.end() && found->second)
      convert_.encode(encoder, found->second, backdrop, 0, false);
    else
      blurPass(encoder, pool_.get(7, W, H), backdrop, 0, 1, -1, -1);

    // A field the glass does not read gets no blur (its channel keeps the alpha).
    const wgpu::Texture fields = pool_.get(2, W, H), frosted = pool_.get(6, W, H);
    FieldsBlock f;
    f.sigma[0] = u.edgeSigma;
    f.sigma[1] = u.hiInt > 0 ? u.hiThick : 0.0f;
    f.sigma[2] = u.shOp > 0.0005f ? shadowSigma : 0.0f;
    f.sigma[3] = u.glowInt > 0.0005f ? glowSigma : 0.0f;
    // Wide fields and a wide frost are blurred on reduced copies and read
    // back with a cubic: their cost follows what they can tell apart.
    // The fields fall in two groups: the narrowest reduction among them, and
    // the channels that can go as far as the widest.
    int narrow = 64, wide = 1;
    for (float sigma : f.sigma)
      if (sigma > 0) {
        narrow = std::min(narrow, reductionFor(sigma, largestReduction_));
        wide = std::max(wide, reductionFor(sigma, largestReduction_));
      }
    if (wide == 1) {
      fieldsPasses(encoder, source, fields, f, 1);
    } else {
      FieldsBlock near = f, far = f;
      int farChannels = 0;
      for (int c = 0; c < 4; ++c) {
        const bool isFar = f.sigma[c] > 0 && reductionFor(f.sigma[c], largestReduction_) == wide;
        farChannels |= isFar ? 1 << c : 0;
        (isFar ? near : far).sigma[c] = 0; // the other group's channel is left unblurred
      }
      const ReduceBlock whole{0, 0, W, H, wide};
      ReduceBlock both = whole;
      both.otherChannels = farChannels;
      both.otherF = wide;
      const wgpu::Texture farFields = fieldsPasses(encoder, source, {}, far, wide);
      if (farChannels == 0xF) {
        both.otherChannels = 0;
        expand(encoder, farFields, farFields, fields, both);
      } else {
        const wgpu::Texture nearFields = fieldsPasses(
            encoder, source, narrow == 1 ? pool_.get(16, W, H) : wgpu::Texture(), near, narrow);
        both.f = narrow;
        expand(encoder, nearFields, farFields, fields, both);
      }
    }
    const int frostFactor = reductionFor(frostSigma, largestReduction_);
    if (frostFactor == 1) {
      boundedBlur(encoder, backdrop, frosted, frostSigma, u.frame);
    } else {
      // Only the frame holds the picture; the frost is read inside it alone.
      const ReduceBlock frame{int(std::ceil(u.frame[0])), int(std::ceil(u.frame[1])),
                              int(std::floor(u.frame[2])) + 1, int(std::floor(u.frame[3])) + 1,
                              frostFactor};
      const wgpu::Texture low = reduced(encoder, backdrop, frame, 13);
      const wgpu::Texture blurred = pool_.get(14, low.width(), low.height()),
                          middle = pool_.get(15, low.width(), low.height());
      blurPass(encoder, low, middle, reducedSigma(frostSigma, frostFactor), 1, -1, -1);
      blurPass(encoder, middle, blurred, reducedSigma(frostSigma, frostFactor), 0, -1, -1);
      expand(encoder, blurred, blurred, frosted, frame);
    }
    kit::run(*context_, encoder, glass_,
             {Binding(backdrop), Binding(source), Binding(fields), Binding(frosted),
              Binding(destination), uniformBinding(*context_, u)},
             destination);
  }

private:
  // The rectangle reduced by its factor into `slot`.
  wgpu::Texture reduced(wgpu::CommandEncoder& encoder, const wgpu::Texture& from,
                        const ReduceBlock& r, int slot) {
    const int w = std::max((r.x1 - r.x0 + r.f - 1) / r.f, 1);
    const int h = std::max((r.y1 - r.y0 + r.f - 1) / r.f, 1);
    const wgpu::Texture low = pool_.get(slot, w, h);
    kit::run(*context_, encoder, reduce_,
             {Binding(from), Binding(low), uniformBinding(*context_, r)}, low);
    return low;
  }

  void expand(wgpu::CommandEncoder& encoder, const wgpu::Texture& low, const wgpu::Texture& other,
              const wgpu::Texture& to, const ReduceBlock& r) {
    kit::run(*context_, encoder, expand_,
             {Binding(low), Binding(other), Binding(to), uniformBinding(*context_, r)}, to);
  }

  // The four fields of the shape's alpha at a reduction (1: full size, into
  // `into`); the reduced ones on slots of their own for each reduction.
  wgpu::Texture fieldsPasses(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                             const wgpu::Texture& into, FieldsBlock f, int reduction) {
    wgpu::Texture from = source, out = into;
    const int base = 20 + 4 * std::countr_zero(unsigned(reduction));
    if (reduction > 1) {
      for (float& sigma : f.sigma)
        sigma = reducedSigma(sigma, reduction);
      from = reduced(encoder, source, {0, 0, source.width(), source.height(), reduction}, base);
      out = pool_.get(base + 1, from.width(), from.height());
    }
    const wgpu::Texture middle =
        pool_.get(reduction > 1 ? base + 2 : 1, from.width(), from.height());
    kit::run(*context_, encoder, fields_,
             {Binding(from), Binding(middle), uniformBinding(*context_, f)}, middle);
    f.horizontal = 0;
    kit::run(*context_, encoder, fields_,
             {Binding(middle), Binding(out), uniformBinding(*context_, f)}, out);
    return out;
  }

  void blurPass(wgpu::CommandEncoder& encoder, const wgpu::Texture& from, const wgpu::Texture& to,
                float sigma, int horizontal, int lo, int hi) {
    BlurBlock b;
    b.sigma = sigma;
    b.horizontal = horizontal;
    b.lo = lo;
    b.hi = hi;
    kit::run(*context_, encoder, blur_, {Binding(from), Binding(to), uniformBinding(*context_, b)},
             to);
  }

  void boundedBlur(wgpu::CommandEncoder& encoder, const wgpu::Texture& from,
                   const wgpu::Texture& to, float sigma, const float* frame) {
    const wgpu::Texture middle = pool_.get(1, from.width(), from.height());
    const auto bound = [&](int i, bool up) {
      if (!frame) return -1;
      return int(up ? std::ceil(frame[i]) : std::floor(frame[i]));
    };
    blurPass(encoder, from, middle, sigma, 1, bound(0, true), bound(2, false));
    blurPass(encoder, middle, to, sigma, 0, bound(1, true), bound(3, false));
  }

  gpu::Context* context_;
  WorkTextures pool_;
  DisplayConvert convert_;
  wgpu::ComputePipeline blur_, fields_, glass_, reduce_, expand_;
  int largestReduction_;
};

} // namespace

std::unique_ptr<Effect> makeLiquidGlass(gpu::Context& context, const LiquidGlassOptions& options) {
  return std::make_unique<LiquidGlass>(context, options);
}

} // namespace tarn::effects
