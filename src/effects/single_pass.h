#pragma once
// A single-pass effect: one pixel kernel from the layer's texture into the
// result, its settings in one uniform block, no padding. Such an effect is
// its own file (the kernel, the block and `singlePass` over them) and one
// row of the table in single_pass_set.cpp; the effect class, the kernel's
// registration and the pass are shared. Private to the effects library.
#include "core/scene/scene_effect.h"
#include "effects/effect.h"
#include "gpu/kernel.h"
#include "gpu/wgpu.h"

#include <cstddef>
#include <cstring>
#include <memory>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

struct SinglePass {
  const char* label; // the kernel's label
  const char* text;  // the shader text, which keys the pipeline cache: name its version
  gpu::cpu::PixelKernel kernel;
  std::size_t blockBytes;
  // Writes the block (blockBytes) for one run of the effect.
  void (*fill)(const core::SceneEffect& effect, double scale, const wgpu::Texture& source,
               void* block);
};

// The pass of a kernel whose block `Fill` builds.
template <class Block, Block (*Fill)(const core::SceneEffect&, double, const wgpu::Texture&)>
constexpr SinglePass singlePass(const char* label, const char* text, gpu::cpu::PixelKernel kernel) {
  return {label, text, kernel, sizeof(Block),
          [](const core::SceneEffect& e, double scale, const wgpu::Texture& source, void* out) {
            const Block block = Fill(e, scale, source);
            std::memcpy(out, &block, sizeof block);
          }};
}

std::unique_ptr<Effect> makeSinglePass(gpu::Context& context, const SinglePass& pass);

} // namespace tarn::effects
