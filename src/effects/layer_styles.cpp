// The layer-style base and four styles: Drop Shadow, Layer Glow, Real
// Shadow and Background Box.
#include "effects/layer_styles.h"

#include "core/base/gaussian.h"
#include "core/base/numeric.h"
#include "effects/image_kernels.h"
#include "effects/style_factories.h"
#include "effects/style_kit.h"
#include "gpu/context.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>

namespace tarn::effects {

namespace {

using k::float2;
using k::float3;
using k::float4;

// Parameters of one blur pass. The offset moves the result by (offX, offY) texels, as the kernel
// samples at the position minus it. Offset, inversion and width are read by the horizontal pass
// alone. The size must match the uniformSlot(32) of its registration.
struct AlphaBlurBlock {
  float sigma = 0;
  std::int32_t horizontal = 1;
  std::int32_t invert = 0;
  std::int32_t width = 0; // texels of the picture's rows
  float offX = 0, offY = 0;
  float pad1 = 0, pad2 = 0;
};
static_assert(sizeof(AlphaBlurBlock) == 32);

// The defaults describe a black shadow at full opacity drawn under the layer; RealShadow passes
// them unchanged.
struct ShadowBlock {
  float r = 0, g = 0, b = 0;
  float opacity = 1;
  std::int32_t shadowOnly = 0;
  std::int32_t pad0 = 0, pad1 = 0, pad2 = 0;
};
static_assert(sizeof(ShadowBlock) == 32);

// A glowType of 1 is the inner glow, and any other value takes the outer branches.
struct LayerGlowBlock {
  std::int32_t glowType = 0;
  std::int32_t glowOnly = 0;
  std::int32_t pad0 = 0, pad1 = 0;
  float strength = 0;
  float r = 1, g = 1, b = 1;
};
static_assert(sizeof(LayerGlowBlock) == 32);

// lx and ly are the light's position in texels of the source picture. samples must be at least 1
// for any smear to be added.
struct RealShadowBlock {
  float lx = 0, ly = 0;
  float strength = 0;
  float opacity = 0;
  std::int32_t samples = 1;
  std::int32_t width = 0; // texels of the packed picture's rows
  std::int32_t pad1 = 0, pad2 = 0;
};
static_assert(sizeof(RealShadowBlock) == 32);

// toLayer0 and the first two floats of toLayer1 map a texel centre into layer pixels. toLayer1[2]
// is the number of texels per layer pixel, used for the edge ramp. The box bounds and radius are
// in layer pixels.
struct BoxBlock {
  float toLayer0[4] = {1, 0, 0, 1};
  float toLayer1[4] = {0, 0, 1, 0};
  float boxMin[2] = {0, 0};
  float boxMax[2] = {0, 0};
  float radius = 0;
  float opacity = 1;
  float pad0 = 0, pad1 = 0;
  float color[4] = {0, 0, 0, 1};
};
static_assert(sizeof(BoxBlock) == 80);

// These texts are labels with a number, not source: the work is done by the C++ functions
// registered under the pipeline labels in registerBaseKernels.
constexpr const char* kAlphaBlurText =
    "// style-alpha-blur 2: separable Gaussian of the alpha, packed between passes";
constexpr const char* kDropShadowText = "// drop-shadow 1: the layer over its coloured shadow";
constexpr const char* kLayerGlowText =
    "// layer-glow 3: four alpha levels, some reduced and read bilinearly, into an outer or "
    "inner glow, written linear";
constexpr const char* kAlphaDownText = "// style-alpha-down 1: average of each 2x2 block";

// The reduction of each of Layer Glow's four levels: 1 full size, else a
// power of two by which the level's texture is smaller.
struct LevelBlock {
  std::int32_t factor[4] = {1, 1, 1, 1};
};
static_assert(sizeof(LevelBlock) == 16);
constexpr const char* kRealShadowText =
    "// real-shadow 1: silhouette smeared away from a point light";
constexpr const char* kAlphaPackText =
    "// real-shadow-alpha 2: alpha packed four texels a texel, then block flags";
constexpr const char* kBoxText =
    "// background-box 1: rounded box in layer pixels behind the layer";

// Weights exp(−i² / (2σ²)) for i = −R … R, R = ceil(3σ).
const std::vector<float>& gaussianWeights(float sigma, int& radius) {
  // Caches one sigma's weights per thread, so the returned reference holds only until the next
  // call with another sigma on that thread. The weights are not normalised and callers divide by
  // their sum. Sigma must be above 0. For sigma 2 the radius is 6, giving 13 weights, and the
  // weight at i = 2 is exp(−0.5), about 0.607.
  thread_local std::vector<float> weights;
  thread_local float forSigma = -1;
  radius = core::blurRadius(sigma);
  if (sigma != forSigma) {
    weights.resize(std::size_t(2 * radius + 1));
    for (int i = -radius; i <= radius; ++i)
      weights[std::size_t(i + radius)] = std::exp(-float(i) * float(i) / (2.0f * sigma * sigma));
    forSigma = sigma;
  }
  return weights;
}

// The alpha of sampleEdge(t, uv, EDGE_TRANSPARENT), reading alpha alone.
float alphaSample(const k::Tex& t, float2 uv) {
  // Texel centres sit at half coordinates, hence the 0.5. A uv.x of 3.25 gives fx 2.75, so texel 2
  // weighs 0.25 and texel 3 weighs 0.75.
  const float fx = uv.x - 0.5f, fy = uv.y - 0.5f;
  const float bx = k::floorFast(fx), by = k::floorFast(fy);
  const float wx = fx - bx, wy = fy - by;
  const int x = gpu::cpu::toI32(bx), y = gpu::cpu::toI32(by);
  const auto a = [&](int px, int py) {
    return px >= 0 && py >= 0 && px < t.width && py < t.height ? t.at(px, py).w : 0.0f;
  };
  const float top = a(x, y) * (1.0f - wx) + a(x + 1, y) * wx;
  const float bottom = a(x, y + 1) * (1.0f - wx) + a(x + 1, y + 1) * wx;
  return top * (1.0f - wy) + bottom * wy;
}

// Horizontal: the (offset, maybe inverted) alpha blurred along rows, written
// packed four texels to a texel so the vertical pass reads a quarter of the
// memory. Vertical: the packed rows blurred down the columns, every channel
// of a texel holding its result.
void alphaBlurKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const AlphaBlurBlock& u = args.uniform<AlphaBlurBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  if (u.horizontal) {
    // Packed texel p holds texels 4p … 4p + 3 of the picture's width.
    const int first = 4 * x0, last = std::min(4 * x1, u.width);
    // With offX 10, texel 30 reads from texel 20, which shifts the picture right. Inversion comes
    // after sampling, so the area outside the picture reads 1 instead of 0.
    const auto alphaAt = [&](int x) {
      const float2 base{float(x) + 0.5f - u.offX, float(y) + 0.5f - u.offY};
      const float a = alphaSample(src, base);
      return u.invert ? 1.0f - a : a;
    };
    // Starts at zero so the unused channels of the last packed texel stay 0: a width of 10 packs
    // into 3 texels, the third holding columns 8 and 9 and two zeros.
    thread_local std::vector<float> sums;
    sums.assign(std::size_t(4 * (x1 - x0)), 0.0f);
    if (!(u.sigma > 0)) {
      for (int x = first; x < last; ++x)
        sums[std::size_t(x - first)] = alphaAt(x);
    } else {
      int full = 0;
      const std::vector<float>& all = gaussianWeights(u.sigma, full);
      float total = 0;
      for (float v : all)
        total += v;
      // Taps further than the picture and its offset read the same outside
      // value for every texel, so they fold onto the outermost one.
      const float shift = std::max(std::fabs(u.offX), std::fabs(u.offY));
      // For a width of 100 and a shift of 5.2 the reach is 100 + 2 + 6 = 108. The test keeps huge
      // or NaN offsets out of the conversion to int.
      const int reach = shift < 1e6f ? u.width + 2 + int(std::ceil(shift)) : u.width + 2;
      thread_local std::vector<float> folded;
      int r = full;
      const float* w = kit::foldWindow(all, r, reach, folded);
      // The offset is the same for every texel, so the span's alphas are read once.
      thread_local std::vector<float> row;
      // Entry 0 is the alpha at first − r, so tap i of output j lies at row[i + j], which is
      // column first + j + (i − r).
      row.resize(std::size_t(std::max(last - first, 0) + 2 * r));
      for (int i = 0; i < int(row.size()); ++i)
        row[std::size_t(i)] = alphaAt(first - r + i);
      // Tap by tap over the whole span, so the inner loop runs along x.
      for (int i = 0; i <= 2 * r; ++i) {
        const float wi = w[std::size_t(i)];
        const float* taps = row.data() + i;
        for (int j = 0; j < last - first; ++j)
          sums[std::size_t(j)] += taps[j] * wi;
      }
      // Dividing by the sum of the full window normalises the result, so a uniformly opaque area
      // keeps its alpha.
      for (int j = 0; j < last - first; ++j)
        sums[std::size_t(j)] /= total;
    }
    for (int x = x0; x < x1; ++x) {
      const float* a = sums.data() + 4 * (x - x0);
      out[x] = {a[0], a[1], a[2], a[3]};
    }
    return;
  }
  // Covers the packed texels that touch the span: x0 = 5 and x1 = 10 give texels 1 and 2, which
  // hold columns 4 to 11. Each V4 therefore blurs four neighbouring columns at once.
  const int p0 = x0 / 4, p1 = std::min((x1 + 3) / 4, src.width);
  thread_local std::vector<k::V4> sums;
  sums.assign(std::size_t(std::max(p1 - p0, 0)), k::V4{0, 0, 0, 0});
  if (!(u.sigma > 0)) {
    for (int p = p0; p < p1; ++p)
      sums[std::size_t(p - p0)] = k::load4(&src.at(p, y).x);
  } else {
    int full = 0;
    const std::vector<float>& all = gaussianWeights(u.sigma, full);
    float total = 0;
    for (float v : all)
      total += v;
    // Rows are clamped into the picture, so taps beyond its height fold.
    thread_local std::vector<float> folded;
    int r = full;
    const float* w = kit::foldWindow(all, r, src.height, folded);
    // Rows past the top or bottom repeat the edge row. The vertical offset was already applied
    // when the horizontal pass sampled the source.
    for (int i = -r; i <= r; ++i) {
      const float wi = w[i + r];
      const float* line =
          reinterpret_cast<const float*>(src.row(std::clamp(y + i, 0, src.height - 1)));
      for (int p = p0; p < p1; ++p)
        sums[std::size_t(p - p0)] += k::load4(line + 4 * p) * wi;
    }
    for (k::V4& v : sums)
      v /= total;
  }
  const float* a = reinterpret_cast<const float*>(sums.data());
  for (int x = x0; x < x1; ++x) {
    // Sums begin at column 4 · p0, not at x0, so the index is taken from there; column 5 with p0 =
    // 1 is float 1.
    const float v = a[x - 4 * p0];
    out[x] = {v, v, v, v};
  }
}

// Composites premultiplied colour: the shadow shows through where the layer is not opaque. A layer
// alpha of 0.25 over a shadow alpha of 0.4 gives 0.25 + 0.4 · 0.75 = 0.55. Opacity is applied
// after the clamp.
void dropShadowKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const ShadowBlock& u = args.uniform<ShadowBlock>(3);
  const k::Tex src = k::Tex::of(args, 0), shadow = k::Tex::of(args, 1);
  float4* out = kit::outRow(args, 2, y);
  for (int x = x0; x < x1; ++x) {
    const float a = gpu::cpu::clamp(shadow.at(x, y).w, 0.0f, 1.0f) * u.opacity;
    const float4 sh{u.r * a, u.g * a, u.b * a, a};
    const float4 s = src.at(x, y);
    out[x] = u.shadowOnly ? sh : s + sh * (1.0f - s.w);
  }
}

// Level i's alpha for a row: read as it is at full size, or bilinearly from
// a level reduced by f at ((x + 0.5) / f − 0.5, (y + 0.5) / f − 0.5), the
// centres of its texels' blocks, corners clamped.
void levelRow(const k::Tex& g, int f, int y, int x0, int x1, float* out) {
  // With f = 4, column 5 maps to 5.5 / 4 − 0.5 = 0.875, so reduced texel 0 weighs 0.125 and texel
  // 1 weighs 0.875. One pair of rows serves the whole span, since y is fixed.
  if (f <= 1) {
    for (int x = x0; x < x1; ++x)
      out[x - x0] = g.at(x, y).w;
    return;
  }
  const float inv = 1.0f / float(f);
  const float py = (float(y) + 0.5f) * inv - 0.5f, fy = std::floor(py), wy = py - fy;
  const int iy = int(fy);
  const float4* r0 = g.row(std::clamp(iy, 0, g.height - 1));
  const float4* r1 = g.row(std::clamp(iy + 1, 0, g.height - 1));
  for (int x = x0; x < x1; ++x) {
    const float px = (float(x) + 0.5f) * inv - 0.5f, fx = std::floor(px), wx = px - fx;
    const int ix = int(fx);
    const int a = std::clamp(ix, 0, g.width - 1), b = std::clamp(ix + 1, 0, g.width - 1);
    const float top = r0[a].w * (1.0f - wx) + r0[b].w * wx;
    const float bottom = r1[a].w * (1.0f - wx) + r1[b].w * wx;
    out[x - x0] = top * (1.0f - wy) + bottom * wy;
  }
}

// Sums the four blurred levels into one glow strength per texel and applies it in display values,
// then converts the finished span to linear in one call. For an inner glow the levels hold blurred
// inverted alpha, so the field is strongest near the layer's edges.
void layerGlowKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const LayerGlowBlock& u = args.uniform<LayerGlowBlock>(6);
  const LevelBlock& levels = args.uniform<LevelBlock>(7);
  const k::Tex src = k::Tex::of(args, 0);
  const k::Tex g[4] = {k::Tex::of(args, 1), k::Tex::of(args, 2), k::Tex::of(args, 3),
                       k::Tex::of(args, 4)};
  float4* const written = kit::outRow(args, 5, y);
  const float3 colour{u.r, u.g, u.b};
  thread_local std::vector<float> rows;
  const std::size_t n = std::size_t(std::max(x1 - x0, 0));
  // Display values first, converted back to linear into the row as a whole.
  thread_local std::vector<float4> display;
  display.resize(n);
  float4* out = display.data() - x0;
  // Holds four runs of n floats, one per level, so level i of texel t is at i · n + t.
  rows.resize(4 * n);
  for (int i = 0; i < 4; ++i)
    levelRow(g[i], levels.factor[i], y, x0, x1, rows.data() + std::size_t(i) * n);
  for (int x = x0; x < x1; ++x) {
    const float4 s = src.at(x, y);
    const float sa = s.w;
    const std::size_t t = std::size_t(x - x0);
    // At strength 2.5 with every level at 0.5 the field is 0.1 · 2.5 · 2 = 0.5. At strength 5 a
    // level sum of 2 already saturates the clamp.
    const float field =
        0.1f * u.strength * (rows[t] + rows[n + t] + rows[2 * n + t] + rows[3 * n + t]);
    const float ga = gpu::cpu::clamp(field, 0.0f, 1.0f);
    if (u.glowOnly) {
      // An inner glow is confined to the layer's alpha and an outer one to what the layer leaves
      // open.
      const float w = u.glowType == 1 ? ga * sa : ga * (1.0f - sa);
      out[x] = gpu::cpu::withAlpha(colour * w, w);
    } else if (u.glowType != 1) {
      // The glow fills only the share the layer leaves open, so for a layer alpha from 0 to 1 the
      // sum sa + w does not pass 1.
      const float w = ga * (1.0f - sa);
      out[x] = gpu::cpu::withAlpha(gpu::cpu::rgb(s) + colour * w, sa + w);
    } else if (sa > 0.0001f) {
      // The glow mixes with straight colour, then the alpha is multiplied back in, so the layer's
      // own alpha stays as it was. Nearly clear texels skip this to avoid dividing by almost
      // nothing.
      const float3 straight = gpu::cpu::rgb(s) / sa;
      out[x] = gpu::cpu::withAlpha(gpu::cpu::mix(straight, colour, ga) * sa, sa);
    } else {
      out[x] = s;
    }
  }
  if (n > 0) img::fromDisplayPremultipliedRow(display.data(), written + x0, int(n));
}

// Texels of the picture a smear block flag stands for.
constexpr int kSmearBlock = 64;

// The alpha of a picture packed four texels to a texel, so the smear's
// scattered taps touch a quarter of the memory. After the packed texels,
// one texel a block of kSmearBlock texels says (x ≠ 0) whether any alpha
// of the block is not zero.
void alphaPackKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  // A picture 130 texels wide has 33 packed texels, then 3 flag texels. Texel 35 is the third flag
  // and covers columns 128 and 129, the block being cut at the width.
  const int packedWidth = (src.width + 3) / 4;
  const auto a = [&](int x) { return x < src.width ? src.at(x, y).w : 0.0f; };
  for (int x = x0; x < x1; ++x) {
    if (x < packedWidth) {
      out[x] = {a(4 * x), a(4 * x + 1), a(4 * x + 2), a(4 * x + 3)};
      continue;
    }
    const int from = (x - packedWidth) * kSmearBlock;
    bool any = false;
    for (int t = from; t < std::min(from + kSmearBlock, src.width) && !any; ++t)
      any = src.at(t, y).w != 0.0f;
    out[x] = {any ? 1.0f : 0.0f, 0, 0, 0};
  }
}

// Reads the packed picture as one float per original texel. The stride spans packed texels and
// flags, while width is the picture's own, so at() returns 0 before reaching padding or flags.
struct AlphaPlane {
  const float* base = nullptr;
  std::size_t stride = 0; // floats per row
  int width = 0, height = 0;
  float at(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height
               ? base[std::size_t(y) * stride + std::size_t(x)]
               : 0.0f;
  }
  // The same arithmetic as alphaSample.
  float sample(float2 uv) const {
    const float fx = uv.x - 0.5f, fy = uv.y - 0.5f;
    const float bx = k::floorFast(fx), by = k::floorFast(fy);
    const float wx = fx - bx, wy = fy - by;
    const int x = gpu::cpu::toI32(bx), y = gpu::cpu::toI32(by);
    const float top = at(x, y) * (1.0f - wx) + at(x + 1, y) * wx;
    const float bottom = at(x, y + 1) * (1.0f - wx) + at(x + 1, y + 1) * wx;
    return top * (1.0f - wy) + bottom * wy;
  }
};

// Averages the layer's alpha along the line from each texel towards the light, which smears the
// silhouette away from it. Relies on the layout alphaPackKernel writes, flags included.
void realShadowKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const RealShadowBlock& u = args.uniform<RealShadowBlock>(2);
  const k::Tex packed = k::Tex::of(args, 0);
  AlphaPlane plane;
  plane.base = reinterpret_cast<const float*>(packed.base);
  plane.stride = packed.stride * 4;
  // Comes from the uniform because the packed texture's width includes the flags and is rounded to
  // whole texels.
  plane.width = u.width;
  plane.height = packed.height;
  float4* out = kit::outRow(args, 1, y);
  const int n = u.samples;
  const int span = x1 - x0;
  // Sample by sample over the whole span: the taps of one sample lie along a
  // line in memory. Every texel still adds its samples in order, with the
  // arithmetic of AlphaPlane::sample.
  thread_local std::vector<float> acc, wxs, zeros;
  thread_local std::vector<int> ixs;
  acc.resize(std::size_t(span));
  wxs.resize(std::size_t(span));
  ixs.resize(std::size_t(span));
  // Rows above or below the picture read as this row of zeros.
  if (zeros.size() < std::size_t(plane.width) + 2) zeros.assign(std::size_t(plane.width) + 2, 0.0f);
  for (int x = x0; x < x1; ++x)
    acc[std::size_t(x - x0)] = plane.at(x, y);
  // The unmoved alpha already in acc counts with weight 1; each sample adds its own weight to this
  // sum.
  float weights = 1;
  if (u.strength != 0 && n >= 1) {
    const float cy = float(y) + 0.5f;
    for (int i = 1; i <= n; ++i) {
      const float f = float(i) / float(n);
      // The weight falls from about 1 near the silhouette to almost 0 at the last sample, as 1.57
      // is just under π / 2. Halfway, f = 0.5 gives about 0.707.
      const float w = std::cos(1.57f * f);
      // The fraction of the way to the light at which this sample reads. Strength 0.55 at f = 1
      // gives 0.22, so a texel centre 100 away from the light reads at 78.
      const float k = 0.4f * u.strength * f;
      weights += w;
      // One row pair serves the whole span: the sample's y does not depend on x.
      const float fy = (cy - (cy - u.ly) * k) - 0.5f;
      const float by = k::floorFast(fy);
      const float wy = fy - by;
      const int iy = gpu::cpu::toI32(by);
      const auto rowAt = [&](int r) {
        return r >= 0 && r < plane.height ? plane.base + std::size_t(r) * plane.stride
                                          : zeros.data();
      };
      const float* r0 = rowAt(iy);
      // Adding 1 to the largest int would overflow, so that row is taken as zeros directly.
      const float* r1 = iy == std::numeric_limits<int>::max() ? zeros.data() : rowAt(iy + 1);
      // The sample's x is affine in x, so the span's ends bound it; within
      // 2^22 the floor is a truncation and a conversion.
      const auto sampleX = [&](int x) {
        const float cx = float(x) + 0.5f;
        return (cx - (cx - u.lx) * k) - 0.5f;
      };
      const float e0 = sampleX(x0), e1 = sampleX(x1 - 1);
      // Written as a negated test so that NaN also takes the slower path, which samples each texel
      // through AlphaPlane::sample.
      if (!(std::fabs(e0) < 4194304.0f && std::fabs(e1) < 4194304.0f)) {
        for (int x = x0; x < x1; ++x) {
          const float2 c{float(x) + 0.5f, cy};
          const float2 away = c - float2{u.lx, u.ly};
          acc[std::size_t(x - x0)] += w * plane.sample(c - away * k);
        }
        continue;
      }
      for (int j = 0; j < span; ++j) {
        const float fx = sampleX(x0 + j);
        const float t = float(int(fx));
        // Conversion to int truncates towards zero, so negative fractions need one step down: −0.3
        // truncates to 0, then becomes −1 with a weight of 0.7.
        const float bx = t > fx ? t - 1.0f : t;
        wxs[std::size_t(j)] = fx - bx;
        ixs[std::size_t(j)] = int(bx);
      }
      // As unsigned, a negative index turns into a huge one, so a single comparison checks that
      // both ix and ix + 1 lie in the picture. A width of 1 gives 0 and sends every tap to the
      // checked branch.
      const unsigned inner = unsigned(std::max(plane.width - 1, 0));
      // Blocks of texels whose taps read only zeros add nothing: skipped.
      const auto flags = [&](int r) -> const float* {
        return r >= 0 && r < plane.height ? plane.base + std::size_t(r) * plane.stride +
                                                4 * std::size_t((plane.width + 3) / 4)
                                          : nullptr;
      };
      const float* f0 = flags(iy);
      const float* f1 = iy == std::numeric_limits<int>::max() ? nullptr : flags(iy + 1);
      // Indices from 60 to 90 in a picture 200 wide give columns 58 to 93, so flags 0 and 1 are
      // tested. The upper margin is 3 because each tap also reads ix + 1. When the range misses
      // the picture, lo exceeds hi and the block counts as empty.
      const auto blockEmpty = [&](int j0, int j1) {
        // The ends bound the taps; two texels more each way cover rounding.
        const int lo = std::max(std::min(ixs[std::size_t(j0)], ixs[std::size_t(j1 - 1)]) - 2, 0);
        const int hi =
            std::min(std::max(ixs[std::size_t(j0)], ixs[std::size_t(j1 - 1)]) + 3, plane.width - 1);
        for (int b = lo / kSmearBlock; b <= hi / kSmearBlock && lo <= hi; ++b)
          if ((f0 && f0[4 * b] != 0.0f) || (f1 && f1[4 * b] != 0.0f)) return false;
        return true;
      };
      for (int j0 = 0; j0 < span; j0 += kSmearBlock) {
        const int j1 = std::min(j0 + kSmearBlock, span);
        // Skipping leaves the average right, because this sample's weight was added to weights
        // before the loop.
        if (blockEmpty(j0, j1)) continue;
        for (int j = j0; j < j1; ++j) {
          const int ix = ixs[std::size_t(j)];
          const float wx = wxs[std::size_t(j)];
          float a00, a01, a10, a11;
          if (unsigned(ix) < inner) {
            a00 = r0[ix];
            a01 = r0[ix + 1];
            a10 = r1[ix];
            a11 = r1[ix + 1];
          } else {
            const auto at = [&](const float* row, int px) {
              return px >= 0 && px < plane.width ? row[px] : 0.0f;
            };
            a00 = at(r0, ix);
            a01 = at(r0, ix + 1);
            a10 = at(r1, ix);
            a11 = at(r1, ix + 1);
          }
          const float top = a00 * (1.0f - wx) + a01 * wx;
          const float bottom = a10 * (1.0f - wx) + a11 * wx;
          acc[std::size_t(j)] += w * (top * (1.0f - wy) + bottom * wy);
        }
      }
    }
  }
  // Divides by the weight actually gathered. Without strength that is 1, and the result is the
  // plain alpha times opacity.
  for (int x = x0; x < x1; ++x)
    out[x] = {0, 0, 0, acc[std::size_t(x - x0)] / weights * u.opacity};
}

// Draws the box by signed distance in layer pixels, so a rotated or scaled layer gets a matching
// box. The layer goes over it in premultiplied display values.
void boxKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const BoxBlock& u = args.uniform<BoxBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  const float2 mid{(u.boxMin[0] + u.boxMax[0]) * 0.5f, (u.boxMin[1] + u.boxMax[1]) * 0.5f};
  const float2 half{(u.boxMax[0] - u.boxMin[0]) * 0.5f, (u.boxMax[1] - u.boxMin[1]) * 0.5f};
  // The radius cannot exceed half the shorter side, or the corner arcs would overlap. It also
  // keeps half − r from going negative in a valid box.
  const float r = std::min(u.radius, std::min(half.x, half.y));
  const float4 colour{u.color[0], u.color[1], u.color[2], 1.0f};
  for (int x = x0; x < x1; ++x) {
    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
    const float2 q{u.toLayer0[0] * px + u.toLayer0[2] * py + u.toLayer1[0],
                   u.toLayer0[1] * px + u.toLayer0[3] * py + u.toLayer1[1]};
    // The distance is negative inside. With half sizes 50 and 20, radius 5 and a point 48 right of
    // the middle, e is (3, −15) and sd is 3 + 0 − 5 = −2: two layer pixels inside the edge.
    const float2 e = gpu::cpu::abs(q - mid) - (half - r);
    const float sd =
        gpu::cpu::length(gpu::cpu::max(e, float2{})) + std::min(std::max(e.x, e.y), 0.0f) - r;
    // Scaled to texels, the distance makes an edge ramp one texel wide: coverage is 0.5 on the
    // edge, 1 from half a texel inside and 0 from half a texel outside.
    const float a = gpu::cpu::clamp(0.5f - sd * u.toLayer1[2], 0.0f, 1.0f) * u.opacity;
    const float4 s = src.at(x, y);
    out[x] = s + colour * a * (1.0f - s.w);
  }
}

// Runs once per process, however many styles are built. The slot lists must match the order in
// which encode lists its bindings, the indices the kernels read, and the sizes of the uniform
// blocks.
void registerBaseKernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace kit;
    registerPixel("style-alpha-blur", {kSampled, kStorage, uniformSlot(32)}, alphaBlurKernel, 2);
    registerPixel("drop-shadow", {kSampled, kSampled, kStorage, uniformSlot(32)}, dropShadowKernel);
    registerPixel("real-shadow-comp", {kSampled, kSampled, kStorage, uniformSlot(32)},
                  dropShadowKernel);
    registerPixel("layer-glow",
                  {kSampled, kSampled, kSampled, kSampled, kSampled, kStorage, uniformSlot(32),
                   uniformSlot(16)},
                  layerGlowKernel);
    registerPixel("style-alpha-down", {kSampled, kStorage}, downKernel);
    registerPixel("real-shadow", {kSampled, kStorage, uniformSlot(32)}, realShadowKernel, 3);
    registerPixel("real-shadow-alpha", {kSampled, kStorage}, alphaPackKernel, 2);
    registerPixel("background-box", {kSampled, kStorage, uniformSlot(80)}, boxKernel);
  });
}

using kit::clampTo;
using kit::nonNegative;
// Fixed in Comp (0) turns the light against the layer's rotation.
bool movesWithLayer(const core::SceneEffect& e, const char* key) {
  return menuParam(e, key, 0) == 1;
}

// Blurs and offsets the layer's alpha, then composites the layer over the coloured result. All of
// it happens on display values in pool slots, and only the last step returns to linear in the
// destination.
class DropShadow final : public Style {
public:
  explicit DropShadow(gpu::Context& context) : Style(context) {
    shadow_ = kernelPipeline(context, kDropShadowText, "drop-shadow");
  }

  // Softness is three sigmas, since encode divides it by 3, so distance plus softness is how far
  // the blurred shadow reaches. It is in layer units; padding applies the scale.
  double extraExtent(const core::SceneEffect& e) override {
    return nonNegative(numberParam(e, "dropShadow.distance", 5)) +
           nonNegative(numberParam(e, "dropShadow.softness", 0)) + 2;
  }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const double opacity = clampTo(numberParam(e, "dropShadow.opacity", 50) / 100, 0, 1);
    const bool shadowOnly = boolParam(e, "dropShadow.shadowOnly", false);
    // An invisible shadow leaves the layer as it is. With shadowOnly the pass must still run,
    // because the layer itself has to disappear.
    if (opacity <= 0.0001 && !shadowOnly) {
      copyTexture(encoder, source, destination);
      return;
    }
    const wgpu::Texture display = slot(0, source), shadow = slot(2, source),
                        result = slot(3, source);
    toDisplay(encoder, source, display);
    // The angle runs clockwise from straight up, as y grows downwards: 135 degrees and a distance
    // of 5 give an offset of about (3.54, 3.54), right and down.
    double theta = numberParam(e, "dropShadow.direction", 135) * std::numbers::pi / 180;
    if (!movesWithLayer(e, "dropShadow.light")) theta -= e.layerRotation;
    const double d = nonNegative(numberParam(e, "dropShadow.distance", 5)) * scale;
    const double sigma = nonNegative(numberParam(e, "dropShadow.softness", 0)) / 3 * scale;
    blurAlpha(encoder, display, shadow, float(sigma), false, float(std::sin(theta) * d),
              float(-std::cos(theta) * d));
    const core::Color colour = colorParam(e, "dropShadow.color", {0, 0, 0, 1});
    ShadowBlock u;
    u.r = float(colour.r);
    u.g = float(colour.g);
    u.b = float(colour.b);
    u.opacity = float(opacity);
    u.shadowOnly = shadowOnly ? 1 : 0;
    pass(encoder, shadow_,
         {Binding(display), Binding(shadow), Binding(result), uniformBinding(*context_, u)},
         result);
    toLinear(encoder, result, destination);
  }

private:
  wgpu::ComputePipeline shadow_;
};

// The power of two by which a blur of this sigma (texels) runs reduced: its
// sigma stays at least 8 texels there, where a Gaussian is smooth enough to
// be read back bilinearly; at most `largest`.
int reductionFor(double sigma, int largest) {
  // A sigma of 40 gives 20 at half size and 10 at a quarter, but only 5 at an eighth, so the
  // result is 4. Any sigma below 16 stays at full size.
  int f = 1;
  while (2 * f <= largest && sigma / (2 * f) >= 8)
    f *= 2;
  return f;
}

// The sigma at a reduction f that, after the f × f block average before it
// and the bilinear read after it, spreads the alpha as far as `sigma` does at
// full size: the variances of the box ((f² − 1) / 12) and of the linear
// read (f² / 6) are taken off.
float reducedSigma(double sigma, int f) {
  // For sigma 40 and f = 4 the variance is 1600 − 1.25 − 2.67, about 1596.1, whose root 39.95
  // divided by 4 gives 9.99 reduced texels. The max keeps the root's argument from going negative.
  const double ff = double(f) * f;
  return float(std::sqrt(std::max(sigma * sigma - (ff - 1) / 12 - ff / 6, 0.0)) / f);
}

// Blurs the alpha at four widths, the wide ones on reduced copies, and lets one kernel join them.
// The layer's own alpha comes from the full-size display copy, so its edges are not softened by
// the reductions.
class LayerGlow final : public Style {
public:
  LayerGlow(gpu::Context& context, const LayerGlowOptions& options)
      : Style(context), largestReduction_(std::clamp(options.largestReduction, 1, 64)) {
    glow_ = kernelPipeline(context, kLayerGlowText, "layer-glow");
    down_ = kernelPipeline(context, kAlphaDownText, "style-alpha-down");
  }

  double extraExtent(const core::SceneEffect& e) override {
    // An inner glow stays inside the layer's alpha and needs no extra room.
    if (menuParam(e, "layerGlow.type", 0) == 1) return 0;
    // The widest level has a sigma of size · 21 · 0.5, and three sigmas of it are size · 31.5. The
    // multiplier must follow kMultipliers in encode.
    return clampTo(numberParam(e, "layerGlow.size", 2), 0, 100) * 31.5;
  }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const double size = clampTo(numberParam(e, "layerGlow.size", 2), 0, 100);
    const double strength = clampTo(numberParam(e, "layerGlow.strength", 5), 0, 5);
    const bool glowOnly = boolParam(e, "layerGlow.glowOnly", false);
    const bool inner = menuParam(e, "layerGlow.type", 0) == 1;
    // Without a glow the layer is copied unchanged, whereas glowOnly still has to run to remove
    // the layer.
    if (!glowOnly && (size <= 0.01 || strength <= 0)) {
      copyTexture(encoder, source, destination);
      return;
    }
    const wgpu::Texture display = slot(0, source);
    toDisplay(encoder, source, display);
    // At size 2 and scale 1 the four sigmas are 1, 3, 8 and 21 texels.
    constexpr double kMultipliers[4] = {1, 3, 8, 21};
    std::vector<Binding> bindings{Binding(display)};
    LevelBlock levels;
    // The alpha halved as often as the widest reduced level needs: a wide
    // level then costs the pixels it can tell apart, not the full texture.
    std::vector<wgpu::Texture> halved{display};
    for (int i = 0; i < 4; ++i) {
      const double sigma = size * kMultipliers[i] * 0.5 * scale;
      const int f = reductionFor(sigma, largestReduction_);
      // For a power of two the trailing zero count is its logarithm: f = 4 needs the copy halved
      // twice, halved[2].
      const int k = std::countr_zero(unsigned(f));
      while (int(halved.size()) <= k) {
        // This reference may dangle once push_back grows the vector, so it is used only before
        // that. Sides round up when halved, so an odd last row or column keeps a texel.
        const wgpu::Texture& from = halved.back();
        const wgpu::Texture next = pool_.get(kHalvedSlot + int(halved.size()),
                                             (from.width() + 1) / 2, (from.height() + 1) / 2);
        pass(encoder, down_, {Binding(from), Binding(next)}, next);
        halved.push_back(next);
      }
      const wgpu::Texture& from = halved[std::size_t(k)];
      const wgpu::Texture level = pool_.get(2 + i, from.width(), from.height());
      // Reduced levels differ in size, so each gets a packed slot of its own; sharing one would
      // lay its texture anew at every change of size.
      if (f == 1)
        blurAlpha(encoder, display, level, float(sigma), inner, 0, 0);
      else
        blurAlpha(encoder, from, level, reducedSigma(sigma, f), inner, 0, 0, kPackedSlot + 1 + i);
      levels.factor[i] = f;
      // Order matters: the display copy is binding 0 and the levels are 1 to 4, followed by
      // destination, glow block and level factors as 5, 6 and 7.
      bindings.emplace_back(level);
    }
    const core::Color colour = colorParam(e, "layerGlow.color", {1, 1, 1, 1});
    LayerGlowBlock u;
    u.glowType = inner ? 1 : 0;
    u.glowOnly = glowOnly ? 1 : 0;
    u.strength = float(strength);
    u.r = float(colour.r);
    u.g = float(colour.g);
    u.b = float(colour.b);
    // Written straight into the destination, converted back to linear.
    bindings.emplace_back(destination);
    bindings.push_back(uniformBinding(*context_, u));
    bindings.push_back(uniformBinding(*context_, levels));
    pass(encoder, glow_, bindings, destination);
  }

private:
  static constexpr int kHalvedSlot = 60; // the alpha halved k times at 60 + k
  wgpu::ComputePipeline glow_, down_;
  int largestReduction_;
};

// Packs the alpha, smears it away from the light, blurs the smear and puts the layer over it. The
// shadow's opacity is applied in the smear, so the composite pass uses its default block.
class RealShadow final : public Style {
public:
  explicit RealShadow(gpu::Context& context) : Style(context) {
    smear_ = kernelPipeline(context, kRealShadowText, "real-shadow");
    pack_ = kernelPipeline(context, kAlphaPackText, "real-shadow-alpha");
    comp_ = kernelPipeline(context, kDropShadowText, "real-shadow-comp");
  }

  double extraExtent(const core::SceneEffect& e) override {
    const core::Vec2 light = lightInLayer(e);
    const double cx = e.boundsX + e.boundsWidth / 2, cy = e.boundsY + e.boundsHeight / 2;
    // Three blur sigmas plus the distance from the light to the farthest possible corner of the
    // bounds, scaled by length. The result is capped at 4000, and NaN becomes 0.
    const double reach =
        3 * nonNegative(numberParam(e, "realShadow.blur", 20)) +
        (std::hypot(e.boundsWidth, e.boundsHeight) / 2 + std::hypot(light.x - cx, light.y - cy)) *
            clampTo(numberParam(e, "realShadow.length", 0.55), 0, 10);
    return std::isnan(reach) ? 0.0 : std::min(4000.0, reach);
  }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const double opacity = clampTo(numberParam(e, "realShadow.opacity", 0.5), 0, 1);
    if (opacity <= 0.0001) {
      copyTexture(encoder, source, destination);
      return;
    }
    const wgpu::Texture display = slot(0, source), smeared = slot(1, source),
                        blurred = slot(3, source), result = slot(4, source);
    toDisplay(encoder, source, display);
    const core::Vec2 light = lightInLayer(e);
    const auto& m = e.layerMatrix;
    // The square root of the determinant is the matrix's mean scale: doubling both axes gives 2.
    // It turns the blur from layer pixels into texels, so the scale argument is not used here.
    const double t = std::sqrt(std::fabs(m[0] * m[3] - m[2] * m[1]));
    RealShadowBlock u;
    u.lx = float(m[0] * light.x + m[2] * light.y + m[4]);
    u.ly = float(m[1] * light.x + m[3] * light.y + m[5]);
    u.strength = float(clampTo(numberParam(e, "realShadow.length", 0.55), 0, 10));
    u.opacity = float(opacity);
    // Rounds to the nearest whole count, 99.6 to 100, before limiting it to 1 … 200.
    const double samples = std::trunc(numberParam(e, "realShadow.samples", 100) + 0.5);
    u.samples = int(clampTo(samples, 1, 200));
    // Must match what alphaPackKernel writes and realShadowKernel reads: a source 1920 wide needs
    // 480 packed texels and 30 flags, 510 in all.
    const wgpu::Texture alpha =
        pool_.get(6, (source.width() + 3) / 4 + (source.width() + kSmearBlock - 1) / kSmearBlock,
                  source.height());
    pass(encoder, pack_, {Binding(display), Binding(alpha)}, alpha);
    u.width = source.width();
    pass(encoder, smear_, {Binding(alpha), Binding(smeared), uniformBinding(*context_, u)},
         smeared);
    blurAlpha(encoder, smeared, blurred,
              float(nonNegative(numberParam(e, "realShadow.blur", 20)) * t), false, 0, 0);
    ShadowBlock c; // black, opacity 1: the layer over its shadow
    pass(encoder, comp_,
         {Binding(display), Binding(blurred), Binding(result), uniformBinding(*context_, c)},
         result);
    toLinear(encoder, result, destination);
  }

private:
  // The light in layer pixels: given there when it moves with the layer,
  // else given in the composition and taken into the layer.
  static core::Vec2 lightInLayer(const core::SceneEffect& e) {
    if (movesWithLayer(e, "realShadow.light"))
      return pointParam(e, "realShadow.position",
                        {e.boundsX - 0.45 * e.boundsWidth, e.boundsY - 0.3 * e.boundsHeight});
    const core::Vec2 p = pointParam(e, "realShadow.compPosition", {0, 0});
    const auto& m = e.compToLayer;
    return {m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]};
  }

  wgpu::ComputePipeline smear_, pack_, comp_;
};

// Finds the box from the layer's rectangle and padding, and the kernel tests each texel after
// mapping it back through the inverse layer matrix.
class BackgroundBox final : public Style {
public:
  explicit BackgroundBox(gpu::Context& context) : Style(context) {
    box_ = kernelPipeline(context, kBoxText, "background-box");
  }

  double extraExtent(const core::SceneEffect& e) override {
    // The larger padding serves both axes, and negative paddings, which shrink the box, do not
    // reduce the reach below 0.
    const double reach =
        std::max({0.0, numberParam(e, "box.paddingX", 20), numberParam(e, "box.paddingY", 10)});
    return (std::isnan(reach) ? 0.0 : reach) + 2;
  }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const double opacity = clampTo(numberParam(e, "box.opacity", 100) / 100, 0, 1);
    // A layer squeezed flat has no box: without an inverse every texel would
    // land on one layer point and the box would fill the whole picture.
    const auto& lm = e.layerMatrix;
    const double det = lm[0] * lm[3] - lm[2] * lm[1];
    // Zero fails the first determinant test; NaN passes it and is caught by isfinite, as are
    // infinities.
    if (opacity <= 0.0001 || !(det != 0) || !std::isfinite(det)) {
      copyTexture(encoder, source, destination);
      return;
    }
    const wgpu::Texture display = slot(0, source), result = slot(1, source);
    toDisplay(encoder, source, display);
    const std::array<double, 6> inv = invertLayerMatrix(e.layerMatrix);
    const auto& m = e.layerMatrix;
    const double padX = numberParam(e, "box.paddingX", 20),
                 padY = numberParam(e, "box.paddingY", 10);
    const auto& r = e.layerRect;
    BoxBlock u;
    for (int i = 0; i < 4; ++i)
      u.toLayer0[i] = float(inv[std::size_t(i)]);
    u.toLayer1[0] = float(inv[4]);
    u.toLayer1[1] = float(inv[5]);
    u.toLayer1[2] = float(std::sqrt(std::fabs(m[0] * m[3] - m[2] * m[1])));
    u.toLayer1[3] = 0;
    u.boxMin[0] = float(r[0] - padX);
    u.boxMin[1] = float(r[1] - padY);
    u.boxMax[0] = float(r[0] + r[2] + padX);
    u.boxMax[1] = float(r[1] + r[3] + padY);
    const double boxW = r[2] + 2 * padX, boxH = r[3] + 2 * padY;
    // Full roundness gives half the shorter side. A box of 200 × 80 at roundness 50 gets 80 · 50 /
    // 100 · 0.5 = 20.
    u.radius = float(std::min(boxH, boxW) * clampTo(numberParam(e, "box.roundness", 0), 0, 100) /
                     100 * 0.5);
    u.opacity = float(opacity);
    const core::Color colour = colorParam(e, "box.color", {0, 0, 0, 1});
    u.color[0] = float(colour.r);
    u.color[1] = float(colour.g);
    u.color[2] = float(colour.b);
    u.color[3] = 1;
    pass(encoder, box_, {Binding(display), Binding(result), uniformBinding(*context_, u)}, result);
    toLinear(encoder, result, destination);
  }

private:
  wgpu::ComputePipeline box_;
};

} // namespace

void copyTexture(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                 const wgpu::Texture& destination) {
  kit::copyWhole(encoder, source, destination);
}

// The order is x' = m[0]x + m[2]y + m[4], y' = m[1]x + m[3]y + m[5]. Scaling by 2 with a shift of
// 10 in x inverts to 0.5 and −5. A zero or non-finite determinant gives all zeros, so callers that
// need a real inverse must check first.
std::array<double, 6> invertLayerMatrix(const std::array<double, 6>& m) {
  const double det = m[0] * m[3] - m[2] * m[1];
  if (!(det != 0) || !std::isfinite(det)) return {0, 0, 0, 0, 0, 0};
  const double a = m[3] / det, b = -m[1] / det, c = -m[2] / det, d = m[0] / det;
  return {a, b, c, d, -(a * m[4] + c * m[5]), -(b * m[4] + d * m[5])};
}

// Step lengths halve from the first power of two that covers the width plus 2, with an extra step
// of 1 at the end: width 5 needs 7 and gives 8, 4, 2, 1, 1. The cap of a million keeps the
// doubling within int, and NaN counts as 0.
std::vector<int> strokeFloodSteps(double width) {
  const double need = std::ceil(std::isnan(width) ? 0.0 : std::min(width, 1e6)) + 2;
  int first = 1;
  while (first < need)
    first *= 2;
  std::vector<int> steps;
  for (int s = first; s >= 1; s /= 2)
    steps.push_back(s);
  steps.push_back(1);
  return steps;
}

// The base constructor runs before those of the styles, so the kernels are registered before any
// style asks for its pipeline.
Style::Style(gpu::Context& context) : context_(&context), pool_(context), convert_(context) {
  registerBaseKernels();
  alphaBlur_ = kernelPipeline(context, kAlphaBlurText, "style-alpha-blur");
}

Style::~Style() = default;

// An extent of 7 at scale 0.5 gives ceil(3.5) + 2 = 6 texels. Negative and NaN reaches count as 0,
// leaving the 2.
int Style::padding(const core::SceneEffect& effect, double scale) {
  const double reach = std::ceil(extraExtent(effect) * scale);
  // Saturated after the 2 is added, so a huge reach stays the largest int.
  return core::saturateToInt32((std::isnan(reach) ? 0.0 : std::max(reach, 0.0)) + 2);
}

// Records two passes through a packed texture a quarter as wide. Calls that use the same
// packedSlot overwrite each other's intermediate, so the vertical pass is recorded straight after
// the horizontal one.
void Style::blurAlpha(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                      const wgpu::Texture& destination, float sigma, bool invert, float offsetX,
                      float offsetY, int packedSlot) {
  const wgpu::Texture packed = pool_.get(packedSlot, (source.width() + 3) / 4, source.height());
  sigma = kit::boundedSigma(sigma);
  AlphaBlurBlock u;
  u.sigma = sigma;
  u.horizontal = 1;
  u.invert = invert ? 1 : 0;
  u.width = source.width();
  u.offX = offsetX;
  u.offY = offsetY;
  pass(encoder, alphaBlur_, {Binding(source), Binding(packed), uniformBinding(*context_, u)},
       packed);
  // Offset and inversion keep their defaults here, since applying them in both passes would shift
  // twice and undo the inversion.
  AlphaBlurBlock v;
  v.sigma = sigma;
  v.horizontal = 0;
  pass(encoder, alphaBlur_, {Binding(packed), Binding(destination), uniformBinding(*context_, v)},
       destination);
}

wgpu::Texture Style::slot(int index, const wgpu::Texture& like) {
  return pool_.get(index, like.width(), like.height());
}

void Style::toDisplay(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                      const wgpu::Texture& destination) {
  convert_.encode(encoder, source, destination, 0, false);
}

void Style::toLinear(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                     const wgpu::Texture& destination) {
  convert_.encode(encoder, source, destination, 2, false);
}

void Style::pass(wgpu::CommandEncoder& encoder, const wgpu::ComputePipeline& pipeline,
                 const std::vector<Binding>& bindings, const wgpu::Texture& over) {
  kit::run(*context_, encoder, pipeline, bindings, over);
}

std::unique_ptr<Effect> makeLayerGlow(gpu::Context& context, const LayerGlowOptions& options) {
  return std::make_unique<LayerGlow>(context, options);
}

// An unknown id returns null, which the caller has to check.
std::unique_ptr<Effect> makeLayerStyle(gpu::Context& context, const std::string& id) {
  if (id == "tarn.dropShadow") return std::make_unique<DropShadow>(context);
  if (id == "tarn.layerGlow") return makeLayerGlow(context);
  if (id == "tarn.realShadow") return std::make_unique<RealShadow>(context);
  if (id == "tarn.backgroundBox") return std::make_unique<BackgroundBox>(context);
  if (id == "tarn.stroke") return makeStroke(context);
  if (id == "tarn.bevelEmboss") return makeBevelEmboss(context);
  if (id == "tarn.gradient") return makeGradientFill(context);
  return nullptr;
}

} // namespace tarn::effects
