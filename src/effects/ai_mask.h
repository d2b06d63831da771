#pragma once
// "tarn.aiMask": cuts a layer out along an object a segmentation model found
// in its footage. The model's 256 × 256 logits per frame come from the mask
// frame cache; the effect turns them into a soft coverage at the layer's
// resolution, expands or shrinks and feathers it, and shows the cut-out, the
// mask, or (while picking) the picture with the object tinted.
#include "effects/effect.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

class WorkTextures;

class AiMask final : public Effect {
public:
  explicit AiMask(gpu::Context& context);
  ~AiMask() override;

  int padding(const core::SceneEffect& /*effect*/, double /*scale*/) override { return 0; }
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& effect, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures& layers) override;
  // Uploaded logits live in pool slots; when the pool frees one, the ring
  // forgets every key so no empty slot is taken for an uploaded frame.
  void releaseCache(double cutOff) override;

  // Frames of logits uploaded so far (for tests and diagnostics).
  std::uint64_t uploads() const { return uploads_; }

private:
  wgpu::Texture blur(wgpu::CommandEncoder& encoder, const wgpu::Texture& input, double sigma);

  gpu::Context* context_;
  std::unique_ptr<WorkTextures> pool_;
  wgpu::ComputePipeline alpha_, blur_, shape_, comp_;
  std::array<std::string, 8> ringKeys_;
  std::array<double, 8> ringUsed_{};
  int ringLast_ = 0;
  int blurSlot_ = 7;
  std::uint64_t uploads_ = 0;
};

std::unique_ptr<Effect> makeAiMask(gpu::Context& context);

} // namespace tarn::effects
