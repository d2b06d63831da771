// Motion Tile: the layer repeated around itself (mirrored, wrapped or with its
// border drawn out) so that it fills the composition.
#include "effects/pattern_common.h"
#include "effects/pattern_effects.h"
#include "gpu/context.h"

#include <mutex>

namespace tarn::effects {

namespace {

using namespace pattern;

// Fills the destination with copies of the layer by working backwards, from each output pixel to
// the place in the layer it shows. encode reduces the layer's rectangle to a whole-pixel box in
// the texture and hands it over in this block. motionTileKernel then folds each axis on its own
// through tileFraction and takes one sample. padding makes the room round the layer that the tiles
// fill, and the constructor registers the kernel before it asks for the pipeline by the same name.
struct MotionTileBlock {
  float centre[2] = {0, 0};
  float tile[2] = {1, 1};
  float lo[2] = {0.5f, 0.5f};
  float hi[2] = {0.5f, 0.5f};
  std::int32_t mode = 0;
  std::int32_t pad[3] = {0, 0, 0};
};
static_assert(sizeof(MotionTileBlock) == 48);

// Where a texel lies across the tiles, folded back into the layer's own tile
// (0 … 1).
float tileFraction(float d, int mode) {
  if (mode == 2) return gpu::cpu::clamp(d, 0.0f, 1.0f);
  const float i = std::floor(d);
  float u = d - i;
  // In mode 0 odd tiles run backwards, so neighbours meet at the same edge: d = 1.25 gives i = 1
  // and u = 0.25, turned to 0.75. Without fabs, fmod(-1, 2) would be -1 and odd tiles on the
  // negative side would be missed.
  if (mode == 0 && std::fmod(std::fabs(i), 2.0f) == 1.0f) u = 1.0f - u;
  return u;
}

void motionTileKernel(const KernelArgs& args, int y, int x0, int x1) {
  const MotionTileBlock& u = args.uniform<MotionTileBlock>(2);
  const Tex src = Tex::of(args, 0);
  x1 = std::min(x1, args.width(1));
  float4* out = args.row<float4>(1, y);
  const float tileX = gpu::cpu::max(u.tile[0], 0.001f), tileY = gpu::cpu::max(u.tile[1], 0.001f);
  const float dy = (float(y) + 0.5f - u.centre[1]) / tileY + 0.5f;
  const float v = tileFraction(dy, u.mode);
  // v spans the box's outer edges, and the clamp holds the position between its outermost texel
  // centres. A box from 10 to 20 has lo 10.5 and hi 19.5; pixel 20 gives dy = 1.05 and so reads
  // 19.5 mirrored, 10.5 wrapped.
  const float qy =
      gpu::cpu::clamp(gpu::cpu::mix(u.lo[1] - 0.5f, u.hi[1] + 0.5f, v), u.lo[1], u.hi[1]);
  for (int x = x0; x < x1; ++x) {
    const float dx = (float(x) + 0.5f - u.centre[0]) / tileX + 0.5f;
    const float uu = tileFraction(dx, u.mode);
    const float qx =
        gpu::cpu::clamp(gpu::cpu::mix(u.lo[0] - 0.5f, u.hi[0] + 0.5f, uu), u.lo[0], u.hi[0]);
    out[x] = k::sampleEdge(src, {qx, qy}, k::EDGE_REPEAT);
  }
}

class MotionTile final : public Effect {
public:
  explicit MotionTile(gpu::Context& context) : context_(&context) {
    static std::once_flag once;
    std::call_once(once, [] {
      addPixelKernel("motion-tile", {kSampled, kStorage, uniformSlot(sizeof(MotionTileBlock))},
                     motionTileKernel);
    });
    pipeline_ = kernelPipeline(context, "// motion-tile 1: tiles round the layer", "motion-tile");
  }

  bool wantsLayerContext() override { return true; }

  // Far enough that the texture reaches the composition's corners however
  // the layer is placed.
  int padding(const core::SceneEffect& e, double scale) override {
    const Affine toLayer = Affine::of(e.compToLayer);
    const double corners[4][2] = {
        {0, 0}, {e.compWidth, 0}, {e.compWidth, e.compHeight}, {0, e.compHeight}};
    // The farthest any composition corner lies outside the bounds, in layer units; it stays 0 when
    // all four are inside. A corner 250 units out at scale 0.5 gives 125 + 6 = 131.
    double g = 0;
    for (const auto& corner : corners) {
      const double x = toLayer.x(corner[0], corner[1]), y = toLayer.y(corner[0], corner[1]);
      g = std::max({g, e.boundsX - x, x - (e.boundsX + e.boundsWidth), e.boundsY - y,
                    y - (e.boundsY + e.boundsHeight)});
    }
    return core::saturateToInt32(std::ceil(clampTo(g * scale, 0, 1e6))) + 6;
  }

  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    const Affine m = Affine::of(e.layerMatrix);
    const double left = e.layerRect[0], top = e.layerRect[1];
    const double right = left + e.layerRect[2], bottom = top + e.layerRect[3];
    const double x0 = m.x(left, top), y0 = m.y(left, top);
    const double x1 = m.x(right, bottom), y1 = m.y(right, bottom);
    const double loX = std::round(std::min(x0, x1));
    // At least one pixel, so the tile size is never zero and lo cannot pass hi in the kernel's
    // clamp.
    const double hiX = std::max(std::round(std::max(x0, x1)), loX + 1);
    const double loY = std::round(std::min(y0, y1));
    const double hiY = std::max(std::round(std::max(y0, y1)), loY + 1);
    MotionTileBlock block;
    block.centre[0] = float((hiX + loX) / 2);
    block.centre[1] = float((hiY + loY) / 2);
    block.tile[0] = float(hiX - loX);
    block.tile[1] = float(hiY - loY);
    block.lo[0] = float(loX + 0.5);
    block.lo[1] = float(loY + 0.5);
    block.hi[0] = float(hiX - 0.5);
    block.hi[1] = float(hiY - 0.5);
    block.mode =
        std::int32_t(std::clamp<std::int64_t>(menuParam(e, "motionTile.edgeMode", 0), 0, 2));
    run(*context_, encoder, pipeline_,
        {Binding(source), Binding(destination), uniformBinding(*context_, block)}, source);
  }

private:
  gpu::Context* context_;
  wgpu::ComputePipeline pipeline_;
};

} // namespace

std::unique_ptr<Effect> makeMotionTile(gpu::Context& context) {
  return std::make_unique<MotionTile>(context);
}

} // namespace tarn::effects
