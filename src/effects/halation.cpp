// Halation: the red-orange glow that bright light makes around itself when
// it scatters off a film's base. Light above a threshold is blurred by four
// Gaussians fitted to an exponential scatter, each on the level of a small
// pyramid where its sigma is 2 to 4 texels, and added back in a colour.
#include "core/base/gaussian.h"
#include "effects/style_factories.h"
#include "effects/style_kit.h"
#include "gpu/context.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tarn::effects {

namespace {

using k::float3;
using k::float4;

// Both values are in linear light. The padding brings the block to the 16 bytes its uniform slot
// is registered with.
struct ExtractBlock {
  float threshold = 0, knee = 0, pad0 = 0, pad1 = 0;
};
static_assert(sizeof(ExtractBlock) == 16);

// Sigmas are in texels of the level being blurred, one per colour channel; the fourth is not read.
struct BlurBlock {
  float sigma[4] = {0, 0, 0, 0};
  std::int32_t sr = 0;
  std::int32_t horizontal = 1;
  std::int32_t pad0 = 0, pad1 = 0;
};
static_assert(sizeof(BlurBlock) == 32);

// level[j] is how many full-size pixels one texel of copy j spans along an axis: 1, 2, 4 and so
// on.
struct CompBlock {
  float weights[4] = {0, 0, 0, 0};
  float color[4] = {0, 0, 0, 0};
  float level[4] = {1, 1, 1, 1};
  std::int32_t keep = 1;
  std::int32_t view = 0;
  std::int32_t pad0 = 0, pad1 = 0;
};
static_assert(sizeof(CompBlock) == 64);

constexpr const char* kExtractText = "// halation-extract 1: emulsion-weighted energy over a knee";
constexpr const char* kBlurText = "// halation-blur 1: per-channel Gaussian, dark outside";
constexpr const char* kCompText = "// halation-comp 1: four copies weighted, coloured, added";

void extractKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const ExtractBlock& u = args.uniform<ExtractBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  for (int x = x0; x < x1; ++x) {
    const float4 c = src.at(x, y);
    float h = 0;
    if (c.w > 1e-6f) {
      // The threshold is tested on straight colour, so a half-transparent bright pixel still
      // counts as bright; multiplying by alpha afterwards makes the energy premultiplied again.
      const float3 s = gpu::cpu::max(gpu::cpu::rgb(c) / c.w, float3{});
      const float e = gpu::cpu::dot(s, float3{0.55f, 0.35f, 0.10f});
      // A quadratic knee that meets the straight line at both ends. With threshold 0.5 and knee
      // 0.1, an energy of 0.4 gives 0, 0.5 gives 0.025, and 0.6 gives 0.1, which equals e −
      // threshold; beyond that the max below follows the line.
      float kk = gpu::cpu::clamp(e - u.threshold + u.knee, 0.0f, 2.0f * u.knee);
      kk = kk * kk / std::max(4.0f * u.knee, 1e-5f);
      h = std::max(kk, e - u.threshold) * c.w;
    }
    out[x] = {h, h, h, 0};
  }
}

void blurKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const BlurBlock& u = args.uniform<BlurBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  float inv[3];
  // The factor −1 / (2σ²) of the Gaussian's exponent, with the variance kept off zero so that the
  // division stays finite.
  for (int c = 0; c < 3; ++c)
    inv[c] = -0.5f / std::max(u.sigma[c] * u.sigma[c], 1e-4f);
  // Texels outside are dark, but their weights still count, so the light
  // keeps its total.
  const int r = std::max(u.sr, 0);
  // The weights of the last pass this thread ran are kept: every row of a
  // pass has the same.
  thread_local std::vector<k::V4> w;
  thread_local k::V4 norm{0, 0, 0, 0};
  // A real factor is negative and a real radius at least 0, so these starting values match no pass
  // and the first row on a thread builds the weights.
  thread_local float forInv[3] = {1, 1, 1};
  thread_local int forRadius = -1;
  if (r != forRadius || inv[0] != forInv[0] || inv[1] != forInv[1] || inv[2] != forInv[2]) {
    w.resize(std::size_t(2 * r + 1));
    k::V4 total{0, 0, 0, 0};
    for (int i = -r; i <= r; ++i) {
      const float xx = float(i) * float(i);
      const k::V4 v{std::exp(xx * inv[0]), std::exp(xx * inv[1]), std::exp(xx * inv[2]), 0};
      w[std::size_t(i + r)] = v;
      total += v;
    }
    // Divides by the sum of the whole kernel, per channel, because the three sigmas give different
    // sums.
    norm = k::V4{1 / std::max(total[0], 1e-8f), 1 / std::max(total[1], 1e-8f),
                 1 / std::max(total[2], 1e-8f), 0};
    forRadius = r;
    std::copy(inv, inv + 3, forInv);
  }
  if (u.horizontal)
    kit::convolveRow(src, y, x0, x1, w.data(), r, 0, src.width - 1, true, norm, out);
  else
    kit::convolveColumn(src, y, x0, x1, w.data(), r, 0, src.height - 1, true, norm, out);
}

// fmax(v, 0) per channel (NaN gives 0) without a library call per channel.
float3 nonNegative3(float3 v) {
  const auto m = [](float c) { return c >= 0.0f ? c : 0.0f; };
  return {m(v.x), m(v.y), m(v.z)};
}

void compKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const CompBlock& u = args.uniform<CompBlock>(7);
  const k::Tex src = k::Tex::of(args, 0), h0 = k::Tex::of(args, 1);
  const k::Tex copies[4] = {k::Tex::of(args, 2), k::Tex::of(args, 3), k::Tex::of(args, 4),
                            k::Tex::of(args, 5)};
  float4* out = kit::outRow(args, 6, y);
  const float3 colour{u.color[0], u.color[1], u.color[2]};
  for (int x = x0; x < x1; ++x) {
    const float4 c = src.at(x, y);
    float3 halo{};
    for (int j = 0; j < 4; ++j) {
      // The pixel's centre measured in the copy's texels: x = 5 on a copy with level 4 samples at
      // 5.5 / 4 = 1.375.
      const k::float2 uv{(float(x) + 0.5f) / u.level[j], (float(y) + 0.5f) / u.level[j]};
      halo += gpu::cpu::rgb(k::sampleEdge(copies[j], uv, k::EDGE_REPEAT)) * u.weights[j];
    }
    // The halo alone, coloured and opaque, without the picture.
    if (u.view == 1) {
      out[x] = gpu::cpu::withAlpha(nonNegative3(halo * colour), 1.0f);
      continue;
    }
    // Subtracting the unblurred energy leaves only light that moved. The four weights sum to 1, so
    // deep inside an even bright area halo and h0 cancel and the picture stays as it was. Where a
    // point outshines its own halo the difference is negative and darkens it, which is why the sum
    // is floored at zero.
    float3 add = u.keep ? halo - gpu::cpu::rgb(h0.at(x, y)) : halo;
    add = add * colour;
    // Alpha rises with the strongest added channel so the glow shows over transparent parts: alpha
    // 0.5 with lit 0.4 becomes 0.7.
    const float lit = gpu::cpu::clamp(std::max(add.x, std::max(add.y, add.z)), 0.0f, 1.0f);
    out[x] = gpu::cpu::withAlpha(nonNegative3(gpu::cpu::rgb(c) + add), c.w + (1.0f - c.w) * lit);
  }
}

// Runs for every Halation made, but registers once per process. The order of the slots must match
// the binding numbers the kernels use: compKernel writes binding 6 and reads its block from 7.
void registerHalation() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace kit;
    registerPixel("halation-extract", {kSampled, kStorage, uniformSlot(16)}, extractKernel);
    registerPixel("halation-down", {kSampled, kStorage}, downKernel);
    registerPixel("halation-blur", {kSampled, kStorage, uniformSlot(32)}, blurKernel);
    registerPixel(
        "halation-comp",
        {kSampled, kSampled, kSampled, kSampled, kSampled, kSampled, kStorage, uniformSlot(64)},
        compKernel);
  });
}

using kit::nonNegative;
// NaN is caught first because std::clamp would hand it back unchanged.
double clamp01(double v) {
  return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

class Halation final : public Effect {
public:
  explicit Halation(gpu::Context& context) : context_(&context), pool_(context) {
    registerHalation();
    extract_ = kernelPipeline(context, kExtractText, "halation-extract");
    down_ = kernelPipeline(context, kit::kDownText, "halation-down");
    blur_ = kernelPipeline(context, kBlurText, "halation-blur");
    comp_ = kernelPipeline(context, kCompText, "halation-comp");
  }

  int padding(const core::SceneEffect& e, double scale) override {
    const double size = nonNegative(numberParam(e, "halation.size", 20));
    // The widest Gaussian has a sigma of size · 0.25 · 4.4, so this margin is 2.5 of its sigmas: a
    // size of 20 at scale 1 has sigma 22 and asks for 55 pixels. The cap bounds the growth of the
    // layer at large sizes.
    return int(std::ceil(std::min(size * scale * 11 * 0.25, 1000.0)));
  }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const int W = source.width(), H = source.height();
    const double s = nonNegative(numberParam(e, "halation.size", 20)) * scale;
    // The threshold is set as a display-encoded value and decoded here, since extractKernel
    // compares it with linear light.
    const float thresholdLin =
        kit::decodeChannel(clamp01(numberParam(e, "halation.threshold", 0.65)));
    const float softness = float(clamp01(numberParam(e, "halation.softness", 0.3)));
    ExtractBlock xb;
    xb.threshold = thresholdLin;
    // The knee scales with the threshold and, from a threshold of 0.02 up, stays at or below 0.9
    // of it, so black gives no energy even at full softness. The lower bound keeps it above zero
    // for the division in extractKernel.
    xb.knee = std::max(softness * std::max(thresholdLin, 0.02f) * 0.9f, 0.0001f);

    const wgpu::Texture level0 = pool_.get(0, W, H);
    kit::run(*context_, encoder, extract_,
             {Binding(source), Binding(level0), uniformBinding(*context_, xb)}, level0);

    std::vector<wgpu::Texture> levels{level0};
    int w = W, h = H;
    // Halves with rounding up until a side would fall below 8 texels: 100 × 60 gives 50 × 30, 25 ×
    // 15 and 13 × 8, then stops. A small layer may keep level0 alone. The level's index is also
    // its pool slot, so levels take slots 0 to 7.
    while (levels.size() < 8) {
      const int nw = (w + 1) / 2, nh = (h + 1) / 2;
      if (nw < 8 || nh < 8) break;
      const wgpu::Texture next = pool_.get(int(levels.size()), nw, nh);
      kit::run(*context_, encoder, down_, {Binding(levels.back()), Binding(next)}, next);
      levels.push_back(next);
      w = nw;
      h = nh;
    }
    const int top = int(levels.size()) - 1;

    CompBlock cb;
    constexpr double kSigmas[4] = {0.5, 1.1, 2.2, 4.4};
    constexpr float kWeights[4] = {0.0655f, 0.3018f, 0.5494f, 0.0833f};
    wgpu::Texture copies[4];
    for (int j = 0; j < 4; ++j) {
      const double sigmaJ = s * 0.25 * kSigmas[j];
      int lv = 0;
      // Goes down a level while the sigma there is still at least 2 texels. For s = 20 the sigmas
      // 2.5, 5.5, 11 and 22 land on levels 0 to 3 as 2.5, 2.75, 2.75 and 2.75. If the pyramid ends
      // early, the last level is used with a larger sigma.
      while (lv < top && sigmaJ / std::ldexp(1.0, lv + 1) >= 2)
        ++lv;
      const double divisor = std::ldexp(1.0, lv);
      const float sigma = kit::boundedSigma(sigmaJ / divisor);
      cb.level[j] = float(divisor);
      cb.weights[j] = kWeights[j];
      const wgpu::Texture& from = levels[std::size_t(lv)];
      // So narrow a blur would change next to nothing, so the level itself serves as the copy and
      // both passes are spared.
      if (sigma < 0.3f) {
        copies[j] = from;
        continue;
      }
      // Slots 20 to 27, two for each copy, clear of the levels' slots: the copies must all survive
      // until the final pass reads them together.
      const wgpu::Texture middle = pool_.get(20 + 2 * j, from.width(), from.height());
      const wgpu::Texture result = pool_.get(21 + 2 * j, from.width(), from.height());
      BlurBlock bb;
      // Red spreads furthest and blue least, which shifts the halo's colour with distance. The
      // radius comes from red's sigma, the widest, so it covers the other two.
      bb.sigma[0] = sigma;
      bb.sigma[1] = 0.714f * sigma;
      bb.sigma[2] = 0.5f * sigma;
      bb.sr = core::blurRadius(sigma);
      bb.horizontal = 1;
      kit::run(*context_, encoder, blur_,
               {Binding(from), Binding(middle), uniformBinding(*context_, bb)}, middle);
      bb.horizontal = 0;
      kit::run(*context_, encoder, blur_,
               {Binding(middle), Binding(result), uniformBinding(*context_, bb)}, result);
      copies[j] = result;
    }
    const core::Color colour = colorParam(e, "halation.color", {1, 0.3, 0.06, 1});
    const float amount = float(nonNegative(numberParam(e, "halation.amount", 1)));
    // The amount multiplies the decoded colour, so doubling it doubles the added light.
    cb.color[0] = kit::decodeChannel(colour.r) * amount;
    cb.color[1] = kit::decodeChannel(colour.g) * amount;
    cb.color[2] = kit::decodeChannel(colour.b) * amount;
    cb.keep = boolParam(e, "halation.keepHighlights", true) ? 1 : 0;
    cb.view = menuParam(e, "halation.view", 0) == 1 ? 1 : 0;
    kit::run(*context_, encoder, comp_,
             {Binding(source), Binding(level0), Binding(copies[0]), Binding(copies[1]),
              Binding(copies[2]), Binding(copies[3]), Binding(destination),
              uniformBinding(*context_, cb)},
             destination);
  }

private:
  gpu::Context* context_;
  WorkTextures pool_;
  wgpu::ComputePipeline extract_, down_, blur_, comp_;
};

} // namespace

std::unique_ptr<Effect> makeHalation(gpu::Context& context) {
  return std::make_unique<Halation>(context);
}

} // namespace tarn::effects
