// Light Sweep: a straight band of light across the layer that brightens the
// inner rim of its shape and its surface towards white; the alpha stays.
#include "core/base/gaussian.h"
#include "effects/pattern_common.h"
#include "effects/pattern_effects.h"
#include "gpu/context.h"

#include <mutex>
#include <vector>

namespace tarn::effects {

namespace {

using namespace pattern;

// Lights a band across a layer in three recorded passes whose order matters. The blur kernel runs
// horizontally from the source into a work texture, then vertically into a second one, whose alpha
// falls off near the shape's border. The shade kernel reads that alpha beside the untouched source
// and writes the destination. It mixes towards white in display values, first by a rim weight and
// then by a surface weight, both fading with distance from the band's centre line.
struct SweepBlurBlock {
  float sigma = 0;
  std::int32_t horizontal = 1;
  std::int32_t pad0 = 0, pad1 = 0;
};
static_assert(sizeof(SweepBlurBlock) == 16);

// Position and spreads are fractions of the layer, not texels, so the band keeps its proportions
// at any render scale.
struct SweepShadeBlock {
  float originX = 0, originY = 0, layerW = 2, layerH = 2;
  float angle = 60, position = 0.5f, softness = 0.2f, intensity = 1, spread = 0.1f;
  float intensitySurface = 0.85f, spreadSurface = 0.1f;
  std::int32_t curve = 0;
};
static_assert(sizeof(SweepShadeBlock) == 48);

void sweepBlurKernel(const KernelArgs& args, int y, int x0, int x1) {
  const SweepBlurBlock& u = args.uniform<SweepBlurBlock>(2);
  thread_local std::vector<float> weights;
  thread_local float weightsSigma = -1;
  // Written as a negation so that a NaN sigma also takes the plain copy; the rim then comes from
  // the source's own alpha.
  if (!(u.sigma > 0)) {
    const Tex src = Tex::of(args, 0);
    if (y >= src.height) return;
    float4* out = args.row<float4>(1, y);
    for (int x = x0; x < std::min(x1, src.width); ++x)
      out[x] = src.at(x, y);
    return;
  }
  // The weights are kept per thread and rebuilt only when sigma changes; the initial -1 can't
  // equal a positive sigma.
  if (weightsSigma != u.sigma) {
    const int r = core::blurRadius(double(u.sigma), 3.0, 4 * 16384);
    weights = lineWeights(u.sigma, r, false);
    weightsSigma = u.sigma;
  }
  // Only the blurred alpha is read: the rim weight.
  linePassAlpha(args, y, x0, x1, weights, u.horizontal != 0);
}

// Curve 0 is a Gaussian with r as its deviation, so it still gives about 0.61 at d = r, while the
// others reach 0 there. At d = r/2 the four curves give about 0.88, 0.5, 0.5 and 0.75. r must not
// be 0.
float falloff(float d, float r, int curve) {
  const float n = gpu::cpu::clamp(d / r, 0.0f, 1.0f);
  switch (curve) {
  case 0:
    return std::exp(-d * d / (2 * r * r));
  case 1:
    return 1 - n;
  case 2:
    return 1 - n * n * (3 - 2 * n);
  default:
    return 1 - n * n;
  }
}

void sweepShadeKernel(const KernelArgs& args, int y, int x0, int x1) {
  const SweepShadeBlock& u = args.uniform<SweepShadeBlock>(3);
  const Tex src = Tex::of(args, 0), blurred = Tex::of(args, 1);
  if (y >= src.height) return;
  x1 = std::min(x1, src.width);
  float4* out = args.row<float4>(2, y);
  const float a = u.angle * 3.1415926535f / 180.0f;
  // The unit normal of the band: angle 0 gives (0, 1), a horizontal band, and 60 gives about
  // (-0.87, 0.5).
  const float nx = -std::sin(a), ny = std::cos(a);
  const float aspect = u.layerW / u.layerH;
  // Flipped so that v is 1 on the layer's top row and 0 on its bottom row.
  const float v = (u.layerH - 1.0f - (float(y) - u.originY)) / gpu::cpu::max(u.layerH - 1.0f, 1.0f);
  // Half the spread, in layer heights because the horizontal offset is multiplied by the aspect;
  // the small term keeps the divisor above zero at spread 0.
  const float rE = u.spread * 0.5f + 0.001f, rS = u.spreadSurface * 0.5f + 0.001f;
  const float kExp = 1.0f / (u.softness + 0.01f);
  // Must come before the subtraction below: clamping x1 to the source can leave it under x0, and
  // the unsigned size would wrap.
  if (x1 <= x0) return;
  // The span's display colours, the sweep, and the way back, with each
  // display curve in a loop of its own over the span.
  const std::size_t m = std::size_t(x1 - x0);
  thread_local std::vector<float> colour;
  thread_local std::vector<std::uint8_t> kept;
  colour.resize(3 * m);
  kept.resize(m);
  const float4* row = src.row(y);
  for (int x = x0; x < x1; ++x) {
    const std::size_t i = std::size_t(x - x0);
    kept[i] = straightColour(row[x], &colour[3 * i]);
  }
  encodeDisplay(colour.data(), 3 * m);
  for (int x = x0; x < x1; ++x) {
    const float4 o = row[x];
    const float oa = o.w;
    if (!(oa > 0.0f)) continue;
    const std::size_t i = std::size_t(x - x0);
    const float uu = (float(x) - u.originX) / gpu::cpu::max(u.layerW - 1.0f, 1.0f);
    const float edgeA = k::loadEdge(blurred, x, y, k::EDGE_TRANSPARENT).w * oa;
    const float dist = std::fabs((uu - u.position) * aspect * nx + (v - 0.5f) * ny);
    // toDisplay gives 0 for what it does not keep, whatever the curve of 0.
    const float3 s =
        kept[i] ? float3{colour[3 * i], colour[3 * i + 1], colour[3 * i + 2]} : float3{};
    float3 res = s * oa;
    // Deep inside an opaque shape edgeA is near 1 and no rim is drawn. With softness 0.2 the
    // exponent is about 4.76, so edgeA 0.5 gives a rim weight near 0.96 at the band's centre and
    // edgeA 0.9 about 0.39, at intensity 1.
    if (edgeA > 0.001f && edgeA < 0.999f) {
      const float w = gpu::cpu::clamp(
          u.intensity * falloff(dist, rE, u.curve) * (1.0f - std::pow(edgeA, kExp)), 0.0f, 1.0f);
      res = res * (1.0f - w) + oa * w;
    }
    const float ws = gpu::cpu::clamp(u.intensitySurface * falloff(dist, rS, u.curve), 0.0f, 1.0f);
    // White at this coverage is oa, as res is premultiplied. The surface lights what the rim left:
    // 0.4 at oa 1 and ws 0.85 becomes 0.91.
    res = res + (oa - res) * ws;
    res = gpu::cpu::min(gpu::cpu::max(res, float3{}), float3{oa, oa, oa});
    // fromDisplay's curve input: the straight colour, negatives as 0.
    const float3 back = gpu::cpu::max(res / oa, float3{});
    colour[3 * i] = back.x;
    colour[3 * i + 1] = back.y;
    colour[3 * i + 2] = back.z;
  }
  decodeDisplay(colour.data(), 3 * m);
  for (int x = x0; x < x1; ++x) {
    const float4 o = row[x];
    // Transparent pixels were skipped above, so their buffer entries hold no result and the source
    // texel is written instead.
    if (!(o.w > 0.0f)) {
      out[x] = o;
      continue;
    }
    const std::size_t i = std::size_t(x - x0);
    const float a = gpu::cpu::clamp(o.w, 0.0f, 1.0f);
    out[x] =
        gpu::cpu::withAlpha(float3{colour[3 * i], colour[3 * i + 1], colour[3 * i + 2]} * a, a);
  }
}

class LightSweep final : public Effect {
public:
  explicit LightSweep(gpu::Context& context) : context_(&context), pool_(context) {
    static std::once_flag once;
    std::call_once(once, [] {
      addPixelKernel("light-sweep-blur", {kSampled, kStorage, uniformSlot(sizeof(SweepBlurBlock))},
                     sweepBlurKernel);
      addPixelKernel("light-sweep-shade",
                     {kSampled, kSampled, kStorage, uniformSlot(sizeof(SweepShadeBlock))},
                     sweepShadeKernel);
    });
    blur_ = kernelPipeline(context, "// light-sweep-blur 1: rim blur", "light-sweep-blur");
    shade_ = kernelPipeline(context, "// light-sweep-shade 1: the band", "light-sweep-shade");
  }

  // Pixels without alpha are passed through, so the light can't reach beyond the layer's shape.
  int padding(const core::SceneEffect&, double) override { return 0; }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const int w = source.width(), h = source.height();
    // Two slots, since the vertical pass reads the first while writing the second.
    const wgpu::Texture middle = pool_.get(0, w, h), rim = pool_.get(1, w, h);
    SweepBlurBlock blur;
    blur.sigma = float(numberParam(e, "lightSweep.thickness", 2) * scale);
    blur.horizontal = 1;
    run(*context_, encoder, blur_,
        {Binding(source), Binding(middle), uniformBinding(*context_, blur)}, source);
    blur.horizontal = 0;
    run(*context_, encoder, blur_, {Binding(middle), Binding(rim), uniformBinding(*context_, blur)},
        source);

    SweepShadeBlock u;
    // At least 2, so the aspect's divisor and the spans of layerW - 1 and layerH - 1 stay
    // positive.
    u.layerW = float(std::max(2.0, std::round(scale * e.boundsWidth)));
    u.layerH = float(std::max(2.0, std::round(scale * e.boundsHeight)));
    // Centres the layer in a padded texture: a width of 120 around a layer of 100 starts at 10.
    u.originX = float(std::floor((w - double(u.layerW)) * 0.5));
    u.originY = float(std::floor((h - double(u.layerH)) * 0.5));
    u.angle = float(numberParam(e, "lightSweep.angle", 60));
    u.position = float(numberParam(e, "lightSweep.position", 0) + 0.5);
    u.curve = std::int32_t(std::clamp<std::int64_t>(menuParam(e, "lightSweep.curve", 0), 0, 3));
    // Switching the rim off only zeroes its weight; the blur passes are still recorded.
    u.intensity = boolParam(e, "lightSweep.edge", true)
                      ? float(numberParam(e, "lightSweep.edgeIntensity", 1))
                      : 0.0f;
    u.spread = float(numberParam(e, "lightSweep.edgeSpread", 0.1));
    u.softness = float(numberParam(e, "lightSweep.edgeSoftness", 0.2));
    u.intensitySurface = boolParam(e, "lightSweep.surface", true)
                             ? float(numberParam(e, "lightSweep.surfaceIntensity", 0.85))
                             : 0.0f;
    u.spreadSurface = float(numberParam(e, "lightSweep.surfaceSpread", 0.1));
    run(*context_, encoder, shade_,
        {Binding(source), Binding(rim), Binding(destination), uniformBinding(*context_, u)},
        destination);
  }

private:
  gpu::Context* context_;
  WorkTextures pool_;
  wgpu::ComputePipeline blur_, shade_;
};

} // namespace

std::unique_ptr<Effect> makeLightSweep(gpu::Context& context) {
  return std::make_unique<LightSweep>(context);
}

} // namespace tarn::effects
