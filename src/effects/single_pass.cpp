/*
 * Turns a SinglePass record into an Effect: construction registers the record's pixel kernel and
 * then builds the pipeline for it. Each encode has the record's fill write the uniform block, then
 * runs the kernel once from source to destination.
 */
#include "effects/single_pass.h"

#include "effects/effect_kit.h"
#include "effects/kernel.h"

#include <vector>

namespace tarn::effects {

namespace {

class SinglePassEffect final : public Effect {
public:
  SinglePassEffect(gpu::Context& context, const SinglePass& pass)
      : context_(&context), pass_(&pass) {
    // Runs before kernelPipeline, which looks the kernel up by the same label.
    kit::registerPixel(
        pass.label, {kit::kSampled, kit::kStorage, kit::uniformSlot(pass.blockBytes)}, pass.kernel);
    pipeline_ = kernelPipeline(context, pass.text, pass.label);
  }
  int padding(const core::SceneEffect&, double) override { return 0; }
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect& e, double scale,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const LayerTextures&) override {
    // Blocks are plain records of 4-byte fields; floats keep them aligned.
    std::vector<float> block((pass_->blockBytes + sizeof(float) - 1) / sizeof(float));
    // The vector is rounded up to whole floats, so a 10-byte block gets 12 bytes.
    pass_->fill(e, scale, source, block.data());
    kit::run(
        *context_, encoder, pipeline_,
        {Binding(source), Binding(destination),
         Binding(uniformBuffer(*context_, block.data(), pass_->blockBytes), pass_->blockBytes)},
        source);
  }

private:
  gpu::Context* context_;
  // Held by pointer, not copied, so the record must outlive the effect.
  const SinglePass* pass_;
  wgpu::ComputePipeline pipeline_;
};

} // namespace

std::unique_ptr<Effect> makeSinglePass(gpu::Context& context, const SinglePass& pass) {
  return std::make_unique<SinglePassEffect>(context, pass);
}

} // namespace tarn::effects
