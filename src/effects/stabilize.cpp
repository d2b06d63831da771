/*
 * Redraws a layer's picture through the inverse of the tracker's affine transform. readTracker
 * unpacks the transform from the effect's parameters, and both padding and encode start from it,
 * so they agree on whether anything moves. When it does, stabilizeWarp turns the transform into a
 * texel-to-texel map and the affineWarp kernel samples the source through that map for each output
 * texel. Otherwise encode is a plain copy.
 */
#include "effects/stabilize.h"

#include "core/base/numeric.h"
#include "effects/kernel.h"
#include "effects/prelude.h"
#include "gpu/context.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tarn::effects {

namespace {

using gpu::cpu::BindingKind;
using gpu::cpu::KernelArgs;
using gpu::cpu::KernelDef;
using wgpu::TextureFormat;

constexpr const char* kAffineWarpText = "// affine-warp 1: bilinear, transparent outside";

// The binding numbers 0, 1 and 2 follow the order in registerAffineWarp. Adding 0.5 works at texel
// centres, so an identity block maps texel 3 to 3.5 and reads it unblurred.
void affineWarp(const KernelArgs& args, int y, int x0, int x1) {
  const AffineWarpBlock& p = args.uniform<AffineWarpBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  k::float4* out = args.row<k::float4>(1, y);
  const float uy = float(y) + 0.5f;
  for (int x = x0; x < x1; ++x) {
    const float ux = float(x) + 0.5f;
    const k::float2 at{p.row0[0] * ux + p.row0[1] * uy + p.row0[2],
                       p.row1[0] * ux + p.row1[1] * uy + p.row1[2]};
    out[x] = k::sampleEdge(src, at, k::EDGE_TRANSPARENT);
  }
}

void registerAffineWarp() {
  static std::once_flag once;
  std::call_once(once, [] {
    KernelDef def;
    def.label = "affine-warp";
    def.bindings = {
        {BindingKind::SampledTexture, TextureFormat::RGBA32Float, 0},
        {BindingKind::StorageTexture, TextureFormat::RGBA32Float, 0},
        {BindingKind::UniformBuffer, TextureFormat::Undefined, sizeof(AffineWarpBlock)}};
    def.pixel = affineWarp;
    gpu::cpu::registerKernel(def);
  });
}

// The negated comparisons make a NaN entry count as no difference, so it cannot by itself mark the
// transform as moving.
bool identity(const std::array<double, 6>& t) {
  return !(std::fabs(t[0] - 1) > 1e-9 || std::fabs(t[1]) > 1e-9 || std::fabs(t[2]) > 1e-9 ||
           std::fabs(t[3] - 1) > 1e-9 || std::fabs(t[4]) > 1e-6 || std::fabs(t[5]) > 1e-6);
}

class Stabilize final : public Effect {
public:
  explicit Stabilize(gpu::Context& context) : context_(&context) {
    registerAffineWarp();
    pipeline_ = kernelPipeline(context, kAffineWarpText, "affine-warp");
  }

  // Sends the four corners of the bounds through the transform and takes the farthest overhang on
  // any side. With bounds 0 to 100, a shift of 10 and scale 2, the overhang is 10, the reach 20
  // and the result 22. The reach is capped at 4000 texels.
  int padding(const core::SceneEffect& e, double scale) override {
    const TrackerTransform tracker = readTracker(e);
    if (!tracker.moves) return 0;
    const auto& t = tracker.t;
    const double left = e.boundsX, top = e.boundsY;
    const double right = left + e.boundsWidth, bottom = top + e.boundsHeight;
    double outside = 0;
    for (const double x : {left, right})
      for (const double y : {top, bottom}) {
        const double mx = t[0] * x + t[2] * y + t[4], my = t[1] * x + t[3] * y + t[5];
        outside = std::max({outside, left - mx, mx - right, top - my, my - bottom});
      }
    // NaN from a broken transform counts as no reach.
    const double reach = std::isnan(outside) ? 0.0 : std::min(4000.0, outside * scale);
    return core::saturateToInt32(std::ceil(reach)) + 2;
  }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures& /*layers*/) override {
    const TrackerTransform tracker = readTracker(e);
    if (!tracker.moves) {
      // The smaller of both sizes keeps the copy inside both textures.
      encoder.copyTextureToTexture({source, 0, {}}, {destination, 0, {}},
                                   {std::uint32_t(std::min(source.width(), destination.width())),
                                    std::uint32_t(std::min(source.height(), destination.height())),
                                    1});
      return;
    }
    const AffineWarpBlock block = stabilizeWarp(tracker, e, scale, source.width(), source.height());
    dispatch(*context_, encoder, pipeline_,
             {Binding(source), Binding(destination), uniformBinding(*context_, block)},
             groupsFor(destination.width()), groupsFor(destination.height()));
  }

private:
  gpu::Context* context_;
  wgpu::ComputePipeline pipeline_;
};

} // namespace

TrackerTransform readTracker(const core::SceneEffect& effect) {
  const core::Color m = colorParam(effect, "tracker.@matrix", {1, 0, 0, 1});
  const core::Vec2 o = pointParam(effect, "tracker.@offset", {0, 0});
  TrackerTransform tracker;
  // The colour parameter carries a, b, c, d in its r, g, b, a channels and the point carries e, f.
  tracker.t = {m.r, m.g, m.b, m.a, o.x, o.y};
  tracker.moves = boolParam(effect, "tracker.@active", false) && !identity(tracker.t);
  return tracker;
}

// Chains three steps into one map: output texel to layer point, back through T, then to source
// texel. For a shift of 10 at scale 2, E is -10 and row0[2] is -20, so output centre 30.5 reads
// source 10.5.
AffineWarpBlock stabilizeWarp(const TrackerTransform& tracker, const core::SceneEffect& e,
                              double scale, int width, int height) {
  const auto& t = tracker.t;
  // T⁻¹ in the same a … f order; a degenerate transform leaves the picture as it is.
  double A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;
  const double det = t[0] * t[3] - t[1] * t[2];
  // A NaN determinant fails this test too and keeps the identity.
  if (std::fabs(det) >= 1e-12) {
    A = t[3] / det;
    B = -t[1] / det;
    C = -t[2] / det;
    D = t[0] / det;
    E = -(A * t[4] + C * t[5]);
    F = -(B * t[4] + D * t[5]);
  }
  // The layer sits centred in the work texture at this scale.
  const auto pad = [&](double layerSize, int textureSize) {
    // A 100-texel layer in a 105-texel texture gets 2 texels before it, as the halving drops the
    // remainder.
    const double n =
        std::clamp(std::ceil(scale * layerSize), 1.0, double(std::max(textureSize, 1)));
    return double((std::int64_t(textureSize) - std::int64_t(std::isnan(n) ? 1 : n)) / 2);
  };
  const double s = scale;
  const double ox = e.boundsX - pad(e.boundsWidth, width) / s;
  const double oy = e.boundsY - pad(e.boundsHeight, height) / s;
  AffineWarpBlock block;
  // Each row takes one output coordinate, hence A with C and B with D. Scale cancels out of these
  // four and stays only in the offsets.
  block.row0[0] = float(A);
  block.row0[1] = float(C);
  block.row0[2] = float(s * (E + A * ox + C * oy - ox));
  block.row1[0] = float(B);
  block.row1[1] = float(D);
  block.row1[2] = float(s * (F + B * ox + D * oy - oy));
  return block;
}

std::unique_ptr<Effect> makeStabilize(gpu::Context& context) {
  return std::make_unique<Stabilize>(context);
}

} // namespace tarn::effects
