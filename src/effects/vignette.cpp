// Vignette: the picture fades towards a colour outside an ellipse (or a
// superellipse) over the layer, on linear light; the alpha stays.
#include "core/base/numeric.h"
#include "effects/style_factories.h"
#include "effects/style_kit.h"
#include "gpu/context.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tarn::effects {

namespace {

using k::float2;
using k::float3;
using k::float4;

// Laid out as the kernel reads it, with centre and radii in texture pixels. Its size must match
// the 48 bytes given when the kernel is registered.
struct VignetteBlock {
  float centerX = 0, centerY = 0;
  float radiusX = 1, radiusY = 1;
  float amount = 0, midpoint = 0, feather = 0, power = 2;
  float color[4] = {0, 0, 0, 1};
};
static_assert(sizeof(VignetteBlock) == 48);

constexpr const char* kVignetteText = "// vignette 1: superellipse fade on linear light";

void vignetteKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const VignetteBlock& u = args.uniform<VignetteBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  // Distance 1 is the edge of the shape. A midpoint of 0.85 with feather 0.5 fades from 0.425 to
  // about 1.275; the added 0.0001 keeps the divisor below from being zero when the feather is 0.
  const float inner = u.midpoint * (1.0f - u.feather);
  const float outer = u.midpoint * (1.0f + u.feather) + 0.0001f;
  const float rx = std::max(u.radiusX, 0.001f), ry = std::max(u.radiusY, 0.001f);
  const float qy = std::fabs((float(y) + 0.5f - u.centerY) / ry);
  for (int x = x0; x < x1; ++x) {
    const float4 c = x < src.width && y < src.height ? src.at(x, y) : float4{};
    const float qx = std::fabs((float(x) + 0.5f - u.centerX) / rx);
    // An ellipse needs no powers.
    const float d = u.power == 2.0f
                        ? std::sqrt(qx * qx + qy * qy)
                        : std::pow(std::pow(qx, u.power) + std::pow(qy, u.power), 1.0f / u.power);
    const float t = gpu::cpu::clamp((d - inner) / (outer - inner), 0.0f, 1.0f);
    // A quintic ease that is flat at both ends, so the fade shows no crease: t = 0.5 gives 0.125 *
    // 4 = 0.5.
    const float m = t * t * t * (t * (6.0f * t - 15.0f) + 10.0f) * u.amount;
    // Scaled by the pixel's alpha to match premultiplied colour, so a fully transparent pixel
    // takes on none of it.
    const float3 target = float3{u.color[0], u.color[1], u.color[2]} * c.w;
    out[x] = gpu::cpu::withAlpha(gpu::cpu::mix(gpu::cpu::rgb(c), target, m), c.w);
  }
}

void registerVignette() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The slots are the source, the destination and the block, in the order that encode binds them
    // and the kernel indexes them.
    kit::registerPixel("vignette", {kit::kSampled, kit::kStorage, kit::uniformSlot(48)},
                       vignetteKernel);
  });
}

double clampNumber(double v, double lo, double hi) {
  // NaN is tested first because std::clamp would hand it back unchanged.
  return std::isnan(v) ? lo : std::clamp(v, lo, hi);
}

class Vignette final : public Effect {
public:
  explicit Vignette(gpu::Context& context) : context_(&context) {
    registerVignette();
    pipeline_ = kernelPipeline(context, kVignetteText, "vignette");
  }

  int padding(const core::SceneEffect&, double) override { return 0; }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const double W = source.width(), H = source.height();
    // The layer's bounds sit centred in the texture, on a whole pixel: a width of 120 around
    // bounds of 100.5 at scale 1 gives floor(19 / 2) = 9.
    const double offsetX = std::floor((W - std::ceil(e.boundsWidth * scale)) / 2);
    const double offsetY = std::floor((H - std::ceil(e.boundsHeight * scale)) / 2);
    const core::Vec2 centre = pointParam(
        e, "vignette.center", {e.boundsX + e.boundsWidth / 2, e.boundsY + e.boundsHeight / 2});
    VignetteBlock u;
    u.centerX = float((centre.x - e.boundsX) * scale + offsetX);
    u.centerY = float((centre.y - e.boundsY) * scale + offsetY);
    double rx = std::max(1.0, e.boundsWidth * scale) / 2;
    double ry = std::max(1.0, e.boundsHeight * scale) / 2;
    const double r = clampNumber(numberParam(e, "vignette.roundness", 0) / 100, -1, 1);
    // Positive roundness pulls both radii towards their geometric mean, which keeps the area at
    // full strength: 200 and 50 both become 100.
    if (r > 0) {
      const double g = std::sqrt(rx * ry);
      rx += (g - rx) * r;
      ry += (g - ry) * r;
    }
    u.radiusX = float(rx);
    u.radiusY = float(ry);
    // Negative roundness raises the exponent up to 8 at -1, which squares off the shape; otherwise
    // it stays exactly 2 and the kernel takes its branch without powers.
    u.power = float(r < 0 ? 2 - 6 * r : 2.0);
    u.amount = float(clampNumber(numberParam(e, "vignette.amount", 50) / 100, 0, 1));
    u.midpoint = float(clampNumber(numberParam(e, "vignette.midpoint", 50) / 100, 0, 1) + 0.35);
    // Stopping at 0.98 keeps the kernel's inner distance above zero, since the midpoint is at
    // least 0.35.
    u.feather = float(clampNumber(numberParam(e, "vignette.feather", 50) / 100, 0, 0.98));
    const core::Color colour = colorParam(e, "vignette.color", {0, 0, 0, 1});
    u.color[0] = kit::decodeChannel(colour.r);
    u.color[1] = kit::decodeChannel(colour.g);
    u.color[2] = kit::decodeChannel(colour.b);
    u.color[3] = 1;
    kit::run(*context_, encoder, pipeline_,
             {Binding(source), Binding(destination), uniformBinding(*context_, u)}, destination);
  }

private:
  gpu::Context* context_;
  wgpu::ComputePipeline pipeline_;
};

} // namespace

std::unique_ptr<Effect> makeVignette(gpu::Context& context) {
  return std::make_unique<Vignette>(context);
}

} // namespace tarn::effects
