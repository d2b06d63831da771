// Scanlines: evenly spaced lines over the layer, rolling with time, mixed on
// display-encoded values so the layer's alpha stays.
#include "effects/pattern_common.h"
#include "effects/pattern_effects.h"
#include "gpu/context.h"

#include <mutex>
#include <vector>

namespace tarn::effects {

namespace {

using namespace pattern;

// Filled by encode and read by scanlinesKernel at slot 2. Origin, spacing and shift are in texels
// of the work texture; width is a share of the spacing and softness a share of half the line, so
// both follow the render scale through spacing alone.
struct ScanlinesBlock {
  float origin[2] = {0, 0};
  float spacing = 4;
  float width = 0.5f;
  float softness = 0.3f;
  float opacity = 0.5f;
  float shift = 0;
  std::int32_t vertical = 0;
  float color[4] = {0, 0, 0, 1};
};
static_assert(sizeof(ScanlinesBlock) == 48);

void scanlinesKernel(const KernelArgs& args, int y, int x0, int x1) {
  const ScanlinesBlock& u = args.uniform<ScanlinesBlock>(2);
  const Tex src = Tex::of(args, 0);
  if (y >= src.height) return;
  x1 = std::min(x1, src.width);
  float4* out = args.row<float4>(1, y);
  const float sp = gpu::cpu::max(u.spacing, 0.5f);
  const float width = gpu::cpu::clamp(u.width, 0.0f, 1.0f);
  // Half the line's thickness in texels. With spacing 4, width 0.5 and softness 0.3, half is 1 and
  // the edge ramp is max(0.3, 0.5) = 0.5 texel, so a line is whole up to 0.75 from its centre and
  // gone at 1.25.
  const float half = 0.5f * width * sp;
  const float edge = gpu::cpu::max(gpu::cpu::clamp(u.softness, 0.0f, 1.0f) * half, 0.5f);
  const float opacity = gpu::cpu::clamp(u.opacity, 0.0f, 1.0f);
  const float3 lineColor{u.color[0], u.color[1], u.color[2]};
  // An empty span has to leave before the subtraction below, which would turn a negative length
  // into a huge size.
  if (x1 <= x0) return;
  // The span's display colours, the lines mixed in, and the way back, with
  // each display curve in a loop of its own over the span.
  const std::size_t m = std::size_t(x1 - x0);
  thread_local std::vector<float> colour, alpha;
  colour.resize(3 * m);
  alpha.resize(m);
  const float4* row = src.row(y);
  for (int x = x0; x < x1; ++x) {
    const std::size_t i = std::size_t(x - x0);
    // An alpha of 0 marks a texel whose colour was not kept; the mixing loop then starts from
    // black, not from what the buffer holds.
    alpha[i] = straightColour(row[x], &colour[3 * i]) ? row[x].w : 0.0f;
  }
  encodeDisplay(colour.data(), 3 * m);
  for (int x = x0; x < x1; ++x) {
    const std::size_t i = std::size_t(x - x0);
    const float qx = float(x) + 0.5f - u.origin[0], qy = float(y) + 0.5f - u.origin[1];
    const float across = (u.vertical ? qx : qy) + u.shift;
    // Distance in texels to the nearest line centre. Centres lie half a spacing past the origin:
    // at spacing 4, across = 2 gives 0 and across = 0 gives 2, the farthest.
    const float d = std::fabs(gpu::cpu::fract(across / sp) - 0.5f) * sp;
    // Zero width needs its own case: the half-texel ramp would still give a coverage of 0.5 at the
    // centre.
    const float coverage =
        u.width <= 0.0f ? 0.0f : gpu::cpu::clamp((half + edge * 0.5f - d) / edge, 0.0f, 1.0f);
    // toDisplay gives 0 for what it does not keep, whatever the curve of 0.
    const float3 c =
        alpha[i] > 0.0f ? float3{colour[3 * i], colour[3 * i + 1], colour[3 * i + 2]} : float3{};
    // fromDisplay's curve input: the mixed colour, negatives as 0.
    const float3 mixed = gpu::cpu::max(gpu::cpu::mix(c, lineColor, coverage * opacity), float3{});
    colour[3 * i] = mixed.x;
    colour[3 * i + 1] = mixed.y;
    colour[3 * i + 2] = mixed.z;
  }
  decodeDisplay(colour.data(), 3 * m);
  for (int x = x0; x < x1; ++x) {
    const std::size_t i = std::size_t(x - x0);
    // Written as a negated test so that a NaN alpha also passes through unchanged. Lines thus show
    // only where the layer has alpha.
    if (!(row[x].w > 0.0f)) {
      out[x] = row[x];
      continue;
    }
    const float a = gpu::cpu::clamp(alpha[i], 0.0f, 1.0f);
    out[x] =
        gpu::cpu::withAlpha(float3{colour[3 * i], colour[3 * i + 1], colour[3 * i + 2]} * a, a);
  }
}

class Scanlines final : public Effect {
public:
  explicit Scanlines(gpu::Context& context) : context_(&context) {
    // The kernel is registered once per process, while each object makes its own pipeline. The
    // slot order must match the indices in scanlinesKernel and the bindings in encode.
    static std::once_flag once;
    std::call_once(once, [] {
      addPixelKernel("scanlines", {kSampled, kStorage, uniformSlot(sizeof(ScanlinesBlock))},
                     scanlinesKernel);
    });
    pipeline_ = kernelPipeline(context, "// scanlines 1: lines across the layer", "scanlines");
  }

  int padding(const core::SceneEffect&, double) override { return 0; }
  bool wantsLayerContext() override { return true; }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const Affine m = Affine::of(e.layerMatrix);
    const double left = e.layerRect[0], top = e.layerRect[1];
    ScanlinesBlock block;
    // The layer's corner goes through its matrix, so the pattern travels with a moving layer; the
    // lines themselves stay along the texel axes.
    block.origin[0] = float(m.x(left, top));
    block.origin[1] = float(m.y(left, top));
    block.spacing = float(atLeast(numberParam(e, "scanlines.spacing", 4) * scale, 0.5));
    block.width = float(clampTo(numberParam(e, "scanlines.width", 50) / 100, 0, 1));
    block.softness = float(clampTo(numberParam(e, "scanlines.softness", 30) / 100, 0, 1));
    block.opacity = float(clampTo(numberParam(e, "scanlines.opacity", 50) / 100, 0, 1));
    // With offset 10, speed 20, layer time 1.5 and scale 0.5 the shift is (10 + 30) × 0.5 = 20
    // texels. A growing shift moves the lines towards smaller coordinates.
    block.shift = float((numberParam(e, "scanlines.offset", 0) +
                         numberParam(e, "scanlines.speed", 0) * e.layerTime) *
                        scale);
    block.vertical = menuParam(e, "scanlines.direction", 0) == 1 ? 1 : 0;
    const core::Color c = colorParam(e, "scanlines.color", {0, 0, 0, 1});
    block.color[0] = float(c.r);
    block.color[1] = float(c.g);
    block.color[2] = float(c.b);
    block.color[3] = 1;
    run(*context_, encoder, pipeline_,
        {Binding(source), Binding(destination), uniformBinding(*context_, block)}, source);
  }

private:
  gpu::Context* context_;
  wgpu::ComputePipeline pipeline_;
};

} // namespace

std::unique_ptr<Effect> makeScanlines(gpu::Context& context) {
  return std::make_unique<Scanlines>(context);
}

} // namespace tarn::effects
