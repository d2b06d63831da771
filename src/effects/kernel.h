#pragma once
// What every effect kernel shares: pipelines built with the prelude,
// parameter blocks and storage buffers, the one-call dispatch of a compute
// pass, pools of scratch textures that a registry can purge, the typed
// readers of evaluated parameters and the clock of last-use stamps.
#include "core/base/value.h"
#include "core/scene/scene_effect.h"
#include "gpu/wgpu.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

// The text put in front of every kernel, and the gradient prelude put
// between it and the kernels that sample a gradient parameter.
std::string_view kernelPrelude();
std::string_view gradientPrelude();

// One entry of a bind group; its index in the list is its binding number.
// With a buffer the whole buffer is bound, else the texture view.
struct Binding {
  wgpu::TextureView view;
  wgpu::Buffer buffer;
  std::uint64_t size = 0;

  Binding() = default;
  Binding(const wgpu::Texture& texture) : view(texture.createView()) {}
  Binding(wgpu::Buffer b, std::uint64_t bytes) : buffer(std::move(b)), size(bytes) {}
};

wgpu::ComputePipeline kernelPipeline(gpu::Context& context, std::string_view text,
                                     std::string_view label);
wgpu::ComputePipeline gradientPipeline(gpu::Context& context, std::string_view text,
                                       std::string_view label);
// Usage uniform | copy-destination, size rounded up to 16, the bytes written.
wgpu::Buffer uniformBuffer(gpu::Context& context, const void* bytes, std::size_t size);
// Usage storage | copy-destination, size rounded up to 16 (16 for 0); the
// bytes are written only when both pointer and size are non-zero.
wgpu::Buffer storageBuffer(gpu::Context& context, const void* bytes, std::size_t size);
template <class Block> Binding uniformBinding(gpu::Context& context, const Block& block) {
  return Binding(uniformBuffer(context, &block, sizeof(Block)), sizeof(Block));
}
// Records one compute pass; nothing when the pipeline is null or a count is 0.
void dispatch(gpu::Context& context, wgpu::CommandEncoder& encoder,
              const wgpu::ComputePipeline& pipeline, const std::vector<Binding>& bindings,
              std::uint32_t groupsX, std::uint32_t groupsY);
inline std::uint32_t groupsFor(int size, int per = 16) {
  return size <= 0 ? 0u : std::uint32_t((size + per - 1) / per);
}

// The process clock in seconds, for last-use stamps.
double nowSeconds();

class WorkTextures;
// The registry's pool list that pools made on this thread register in; set
// only while a registry runs a factory.
std::vector<WorkTextures*>*& currentPools();

// What the scratch pools of the process have taken from the image memory
// pool, and how often a slot was given a texture of another size over the
// memory it already held.
struct ScratchStats {
  std::uint64_t blocksTaken = 0; // memory blocks taken for slots
  std::uint64_t reshaped = 0;    // textures laid anew over a slot's own block
  std::size_t heldBytes = 0;     // bytes the slots hold now
};
ScratchStats scratchStats();

// Scratch textures by slot. Each slot keeps a block of memory in a size
// class and lays a texture of the asked size over it, so a slot that serves
// layers of several sizes grows to the largest once and then takes no new
// memory: no kernel touches fresh pages in a warm frame.
class WorkTextures {
public:
  explicit WorkTextures(gpu::Context& context);
  ~WorkTextures();
  WorkTextures(const WorkTextures&) = delete;
  WorkTextures& operator=(const WorkTextures&) = delete;

  // Each side at least 1. Contents are not cleared on reuse, nor when the
  // slot takes another size within its block; a block new to the slot reads
  // as zero.
  wgpu::Texture get(int slot, int width, int height);
  // A second texture over the memory of the slot's texture (as get last gave
  // it), or none when the slot has no pooled block. It lets a kernel that
  // reads each texel only where it writes it, and before it writes it,
  // update a sum where it stands: the two names pass the device's check of
  // a written texture read through another binding, and as no texel is read
  // after another invocation wrote it, the order of the work cannot show.
  wgpu::Texture sameMemory(int slot);
  // Frees the textures last used before the cut-off; returns the bytes freed.
  std::size_t purge(double cutOff);

  struct Block;

private:
  struct Slot {
    std::shared_ptr<Block> block;
    wgpu::Texture texture;
    double lastUse = 0;
  };
  bool fitsOwnBlock(Slot& s, std::size_t bytes) const;
  bool takeBlock(Slot& s, std::size_t bytes);

  gpu::Context* context_;
  std::vector<Slot> slots_;
  std::vector<WorkTextures*>* registeredIn_ = nullptr;
};

// Typed readers of evaluated parameters, each with a fallback for a missing
// parameter or one of another kind.
double numberParam(const core::SceneEffect& effect, const char* key, double fallback);
std::int64_t menuParam(const core::SceneEffect& effect, const char* key, std::int64_t fallback);
bool boolParam(const core::SceneEffect& effect, const char* key, bool fallback);
core::Color colorParam(const core::SceneEffect& effect, const char* key, core::Color fallback);
core::Vec2 pointParam(const core::SceneEffect& effect, const char* key, core::Vec2 fallback);

// The stops of a gradient parameter as the gradient prelude reads them.
struct GradientStops {
  std::int32_t count = 0;
  std::int32_t space = 0; // 0 RGB, 1 HLS, 2 HSV, 3 Lab
  std::int32_t pad0 = 0, pad1 = 0;
  float color[32][4] = {};
  float pos[32][4] = {};
};
static_assert(sizeof(GradientStops) == 1040);

GradientStops gradientStops(const core::SceneEffect& effect, const char* gradientKey,
                            const char* spaceKey);
Binding gradientBinding(gpu::Context& context, const core::SceneEffect& effect,
                        const char* gradientKey, const char* spaceKey);

} // namespace tarn::effects
