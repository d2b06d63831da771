/*
 * Replaces one side of a line with the reflection of the other side. The effect turns its centre
 * and angle into a point and a unit normal in pixels, and hands them to a row kernel through one
 * small uniform block. For each pixel the kernel takes the signed distance to the line, then
 * either copies the source or samples it at the mirrored position. The kernel has to be registered
 * under its label before a pipeline is made from it, so the constructor does both in that order.
 */
#include "effects/mirror.h"

#include "effects/kernel.h"
#include "effects/prelude.h"
#include "gpu/context.h"

#include <cmath>
#include <mutex>
#include <numbers>

namespace tarn::effects {

namespace {

using gpu::cpu::BindingKind;
using gpu::cpu::KernelArgs;
using gpu::cpu::KernelDef;
using wgpu::TextureFormat;

constexpr const char* kMirrorText = "// mirror 1: reflection across a line, bilinear";

struct MirrorBlock {
  float centre[2] = {0, 0};
  float normal[2] = {1, 0}; // unit, towards the side that is replaced
};
static_assert(sizeof(MirrorBlock) == 16);

void mirrorRow(const KernelArgs& args, int y, int x0, int x1) {
  const MirrorBlock& p = args.uniform<MirrorBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  k::float4* out = args.row<k::float4>(1, y);
  const float cy = float(y) + 0.5f;
  for (int x = x0; x < x1; ++x) {
    const float cx = float(x) + 0.5f;
    // Positive on the replaced side. This is a distance in pixels only because the normal has
    // length 1.
    const float d = (cx - p.centre[0]) * p.normal[0] + (cy - p.centre[1]) * p.normal[1];
    if (d <= 0.0f) {
      out[x] = k::loadEdge(src, x, y, k::EDGE_TRANSPARENT);
      continue;
    }
    // Steps back across the line by twice the distance: with the line at x = 100 and normal (1,
    // 0), pixel centre 130.5 has d = 30.5 and reads 69.5. Positions outside the source come out
    // transparent.
    const k::float2 at{cx - 2.0f * d * p.normal[0], cy - 2.0f * d * p.normal[1]};
    out[x] = k::sampleEdge(src, at, k::EDGE_TRANSPARENT);
  }
}

void registerMirror() {
  static std::once_flag once;
  std::call_once(once, [] {
    KernelDef def;
    def.label = "mirror";
    def.bindings = {{BindingKind::SampledTexture, TextureFormat::RGBA32Float, 0},
                    {BindingKind::StorageTexture, TextureFormat::RGBA32Float, 0},
                    {BindingKind::UniformBuffer, TextureFormat::Undefined, sizeof(MirrorBlock)}};
    def.pixel = mirrorRow;
    gpu::cpu::registerKernel(def);
  });
}

class Mirror final : public Effect {
public:
  explicit Mirror(gpu::Context& context) : context_(&context) {
    registerMirror();
    pipeline_ = kernelPipeline(context, kMirrorText, "mirror");
  }

  int padding(const core::SceneEffect& /*effect*/, double /*scale*/) override { return 0; }
  bool wantsLayerContext() override { return true; }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double /*scale*/,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures& /*layers*/) override {
    // layerRect is left, top, width, height.
    const core::Vec2 fallback{e.layerRect[0] + e.layerRect[2] / 2,
                              e.layerRect[1] + e.layerRect[3] / 2};
    // A centre or angle that is not finite (an expression, a damaged file)
    // would make every texel NaN: it reads as the layer's middle or as 0.
    core::Vec2 c = pointParam(e, "mirror.center", fallback);
    if (!std::isfinite(c.x) || !std::isfinite(c.y)) c = fallback;
    const auto& m = e.layerMatrix;
    double degrees = numberParam(e, "mirror.angle", 0);
    if (!std::isfinite(degrees)) degrees = 0;
    const double radians = degrees * std::numbers::pi / 180;
    MirrorBlock block;
    // The matrix is stored by columns, with the translation in m[4] and m[5].
    block.centre[0] = float(m[0] * c.x + m[2] * c.y + m[4]);
    block.centre[1] = float(m[1] * c.x + m[3] * c.y + m[5]);
    // Angle 0 replaces the right side and 90 the lower one, as y grows downwards. The layer matrix
    // moves the centre but does not turn this angle.
    block.normal[0] = float(std::cos(radians));
    block.normal[1] = float(std::sin(radians));
    dispatch(*context_, encoder, pipeline_,
             {Binding(source), Binding(destination), uniformBinding(*context_, block)},
             groupsFor(destination.width()), groupsFor(destination.height()));
  }

private:
  gpu::Context* context_;
  wgpu::ComputePipeline pipeline_;
};

} // namespace

std::unique_ptr<Effect> makeMirror(gpu::Context& context) {
  return std::make_unique<Mirror>(context);
}

} // namespace tarn::effects
