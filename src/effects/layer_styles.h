#pragma once
// The shared base of the layer styles: decorations made from the layer's own
// alpha (shadows, glows, a box behind it, an outline, a bevel, a fill). Every
// style converts its source to display-encoded premultiplied values, works
// there and converts its result back. Private to the effects library.
#include "effects/cpu_bridge.h"
#include "effects/effect.h"
#include "effects/kernel.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

// A texture-to-texture copy of the whole source into the destination: what a
// style that has nothing to draw records.
void copyTexture(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                 const wgpu::Texture& destination);

class Style : public Effect {
public:
  explicit Style(gpu::Context& context);
  ~Style() override;

  // ceil(extraExtent × scale) + 2: every style has room for its anti-aliased rim.
  int padding(const core::SceneEffect& effect, double scale) override;

  // Two passes of a Gaussian over the alpha: horizontal (with an optional
  // inversion and a read offset in texels) into a work texture holding four
  // alphas a texel, then vertical into `destination`; every channel holds
  // the result.
  // `packedSlot` keeps blurs of different sizes in one frame on slots of
  // their own, so none is reshaped while an earlier pass still reads it.
  void blurAlpha(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                 const wgpu::Texture& destination, float sigma, bool invert, float offsetX,
                 float offsetY, int packedSlot = kPackedSlot);

protected:
  wgpu::Texture slot(int index, const wgpu::Texture& like);
  void toDisplay(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                 const wgpu::Texture& destination);
  void toLinear(wgpu::CommandEncoder& encoder, const wgpu::Texture& source,
                const wgpu::Texture& destination);
  // One pass of a style kernel over the source's size.
  void pass(wgpu::CommandEncoder& encoder, const wgpu::ComputePipeline& pipeline,
            const std::vector<Binding>& bindings, const wgpu::Texture& over);

  static constexpr int kPackedSlot = 50; // blurAlpha's packed alphas
  gpu::Context* context_;
  WorkTextures pool_;
  DisplayConvert convert_;
  wgpu::ComputePipeline alphaBlur_;
};

std::unique_ptr<Effect> makeStroke(gpu::Context& context);
std::unique_ptr<Effect> makeBevelEmboss(gpu::Context& context);
std::unique_ptr<Effect> makeGradientFill(gpu::Context& context);

// The jump-flooding steps of a stroke w texels wide: the smallest power of
// two of at least ceil(w) + 2, each half of it down to 1, then 1 once more.
std::vector<int> strokeFloodSteps(double width);

// The inverse of a layer matrix (a, b, c, d, e, f); all zeros when it has no
// inverse.
std::array<double, 6> invertLayerMatrix(const std::array<double, 6>& m);

} // namespace tarn::effects
