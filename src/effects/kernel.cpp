/*
 * Provides the plumbing effects use to run a compute pass: pipeline texts, padded buffers, a
 * dispatch that binds resources by list position, and typed parameter readers. The larger part is
 * the scratch texture pool, where a slot owns a block of memory and lays RGBA float textures over
 * it. The slot and those textures share ownership of the block, and its use count decides whether
 * it may be reshaped. A pool enters the current thread's registry list when built and leaves the
 * same list when destroyed, while process-wide atomic counters track blocks taken, reshapes and
 * bytes held.
 */
#include "effects/kernel.h"

#include "core/base/clock.h"

#include "core/model/gradient.h"
#include "gpu/context.h"

#include "core/base/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

namespace tarn::effects {

std::string_view kernelPrelude() {
  // The kernels are C++ functions (effects/prelude.h); this text names the
  // prelude's version in every pipeline's cache key, so a change to it
  // retires cached pipelines.
  return "// tarn effect prelude 1: srgb, display conversion, lumas, edge modes, sampleEdge";
}

std::string_view gradientPrelude() {
  return "// tarn gradient prelude 1: GradientStops at binding 3, sampleStops, mixStops";
}

// Joins prelude and text with a newline into the one string handed to computePipeline, so a change
// to either gives a different string.
wgpu::ComputePipeline kernelPipeline(gpu::Context& context, std::string_view text,
                                     std::string_view label) {
  std::string code(kernelPrelude());
  code += '\n';
  code += text;
  return context.computePipeline(code, label);
}

wgpu::ComputePipeline gradientPipeline(gpu::Context& context, std::string_view text,
                                       std::string_view label) {
  std::string code(kernelPrelude());
  code += '\n';
  code += gradientPrelude();
  code += '\n';
  code += text;
  return context.computePipeline(code, label);
}

namespace {
// Rounds up to a multiple of 16: 1 gives 16, 16 stays 16, 17 gives 32 and 0 stays 0.
std::size_t roundUp16(std::size_t size) {
  return (size + 15) / 16 * 16;
}
} // namespace

wgpu::Buffer uniformBuffer(gpu::Context& context, const void* bytes, std::size_t size) {
  wgpu::BufferDescriptor descriptor;
  descriptor.usage = wgpu::BufferUsage::Uniform | wgpu::BufferUsage::CopyDst;
  descriptor.size = roundUp16(size);
  wgpu::Buffer buffer = context.device().createBuffer(descriptor);
  // Only the caller's size bytes are written; the padding up to the rounded size is not touched
  // here.
  if (bytes && size) context.queue().writeBuffer(buffer, 0, bytes, size);
  return buffer;
}

wgpu::Buffer storageBuffer(gpu::Context& context, const void* bytes, std::size_t size) {
  wgpu::BufferDescriptor descriptor;
  descriptor.usage = wgpu::BufferUsage::Storage | wgpu::BufferUsage::CopyDst;
  descriptor.size = size == 0 ? 16 : roundUp16(size);
  wgpu::Buffer buffer = context.device().createBuffer(descriptor);
  if (bytes && size) context.queue().writeBuffer(buffer, 0, bytes, size);
  return buffer;
}

// A binding's number is its place in the list, so callers must list resources in the order the
// kernel reads them. The pass is recorded into the caller's encoder.
void dispatch(gpu::Context& context, wgpu::CommandEncoder& encoder,
              const wgpu::ComputePipeline& pipeline, const std::vector<Binding>& bindings,
              std::uint32_t groupsX, std::uint32_t groupsY) {
  if (!pipeline || groupsX == 0 || groupsY == 0) return;
  std::vector<wgpu::BindGroupEntry> entries(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    entries[i].binding = std::uint32_t(i);
    // A buffer takes precedence; the view is used only when the buffer is null.
    if (bindings[i].buffer)
      entries[i].buffer = bindings[i].buffer;
    else
      entries[i].textureView = bindings[i].view;
  }
  const wgpu::BindGroup group = context.device().createBindGroup(pipeline, entries);
  wgpu::ComputePassEncoder pass = encoder.beginComputePass();
  pass.setPipeline(pipeline);
  pass.setBindGroup(0, group);
  pass.dispatchWorkgroups(groupsX, groupsY, 1);
  pass.end();
}

double nowSeconds() {
  return core::processClock().now();
}

// Returns a reference to the thread's pointer, so a registry can set and clear it through this
// call while the WorkTextures constructor reads it.
std::vector<WorkTextures*>*& currentPools() {
  thread_local std::vector<WorkTextures*>* pools = nullptr;
  return pools;
}

namespace {

std::atomic<std::uint64_t> gBlocksTaken{0}, gReshaped{0};
std::atomic<std::size_t> gHeldBytes{0};

// Blocks come in classes a quarter of an octave apart (4, 5, 6 or 7 times a
// power of two texels), so a slot that serves several sizes wastes at most a
// quarter of its block, and blocks a slot gives back fit the slots of other
// effects that ask for a size near it.
std::size_t classTexels(std::size_t texels) {
  // For 100 texels the loop stops at base 16, and 4, 5 and 6 times 16 are too small, so 7 · 16 =
  // 112 is returned. For 120 even 112 falls short and 8 · 16 = 128 is the answer. Up to 4 texels
  // the size is kept exact.
  if (texels <= 4) return texels;
  std::size_t base = 1;
  while (base * 8 <= texels)
    base *= 2;
  for (std::size_t m = 4; m < 8; ++m)
    if (m * base >= texels) return m * base;
  return 8 * base;
}

// Clears in pieces of 1 MiB. The last may be short, so the end is capped at size: 2.5 MiB makes
// three pieces, the third clearing half a MiB.
void zeroInParallel(std::byte* bytes, std::size_t size) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const auto pieces = std::int64_t((size + kPiece - 1) / kPiece);
  core::parallelFor(pieces, 1, [&](std::int64_t begin, std::int64_t end) {
    const std::size_t from = std::size_t(begin) * kPiece;
    std::memset(bytes + from, 0, std::min(size, std::size_t(end) * kPiece) - from);
  });
}

constexpr std::uint32_t kWorkUsage =
    wgpu::TextureUsage::CopySrc | wgpu::TextureUsage::CopyDst | wgpu::TextureUsage::TextureBinding |
    wgpu::TextureUsage::StorageBinding | wgpu::TextureUsage::RenderAttachment;

} // namespace

// A slot's memory. Every texture laid over it holds it too, so a block is
// reshaped only when no texture of its earlier shape is left in use.
struct WorkTextures::Block {
  std::unique_ptr<gpu::cpu::ImageMemory> memory;
  // Members initialise in declaration order, so memory is already filled when size is read from
  // it; size must stay declared after memory.
  explicit Block(std::unique_ptr<gpu::cpu::ImageMemory> m)
      : memory(std::move(m)), size(memory->bytes()) {
    gHeldBytes += size;
    ++gBlocksTaken;
  }
  ~Block() { gHeldBytes -= size; }
  std::size_t bytes() const { return size; }
  // Kept apart from memory because takeBlock moves the memory out before the block dies, and the
  // destructor must still subtract what the constructor added.
  std::size_t size;
};

ScratchStats scratchStats() {
  return {gBlocksTaken.load(), gReshaped.load(), gHeldBytes.load()};
}

// The list is remembered, as currentPools may point elsewhere by the time the destructor runs. The
// list must outlive the pool.
WorkTextures::WorkTextures(gpu::Context& context) : context_(&context) {
  registeredIn_ = currentPools();
  if (registeredIn_) registeredIn_->push_back(this);
}

WorkTextures::~WorkTextures() {
  if (registeredIn_) std::erase(*registeredIn_, this);
}

// A count of one means the slot alone holds the block. The slot's own texture holds a share too,
// so get drops it before asking.
bool WorkTextures::fitsOwnBlock(Slot& s, std::size_t bytes) const {
  return s.block && s.block.use_count() == 1 && s.block->bytes() >= bytes;
}

bool WorkTextures::takeBlock(Slot& s, std::size_t bytes) {
  // The old block goes back first, so the budget counts it free. A slot only
  // outgrows its block, so a block no texture still shares goes back to the
  // system: pooled, it would stay resident with nothing of its size to come.
  if (s.block && s.block.use_count() == 1) gpu::cpu::discardImageMemory(std::move(s.block->memory));
  // If textures still share the block, this gives up only the slot's share and the memory lives
  // until the last of them goes.
  s.block.reset();
  // An RGBA32Float texel is 16 bytes. The block is acquired as a single row of texels and takes
  // its real shape when wrapped.
  const std::size_t texels = bytes / 16;
  auto memory =
      gpu::cpu::acquireImageMemory(int(classTexels(texels)), 1, wgpu::TextureFormat::RGBA32Float);
  if (!memory) // near the budget the exact size may still fit
    memory = gpu::cpu::acquireImageMemory(int(texels), 1, wgpu::TextureFormat::RGBA32Float);
  if (!memory) return false;
  // Memory that does not arrive zeroed is cleared here, which keeps the promise that a block new
  // to a slot reads as zero.
  if (!memory->zeroed()) zeroInParallel(memory->data(), memory->bytes());
  s.block = std::make_shared<Block>(std::move(memory));
  return true;
}

wgpu::Texture WorkTextures::get(int slot, int width, int height) {
  const std::size_t index = std::size_t(std::max(slot, 0));
  if (slots_.size() <= index) slots_.resize(index + 1);
  width = std::max(width, 1);
  height = std::max(height, 1);
  // Taken after the resize, which may move the slots. Negative slot numbers share slot 0.
  Slot& s = slots_[index];
  s.lastUse = nowSeconds();
  if (s.texture && s.texture.width() == width && s.texture.height() == height) return s.texture;
  // Releases this texture's share of the block; otherwise fitsOwnBlock would always count at least
  // two owners and no block would be reshaped.
  s.texture = {};
  // Computed in 64 bits: 16384 × 16384 texels at 16 bytes are already 2^32.
  const std::uint64_t bytes = std::uint64_t(width) * std::uint64_t(height) * 16;
  if (width > gpu::cpu::kMaxTextureSide || height > gpu::cpu::kMaxTextureSide ||
      bytes > gpu::cpu::kMaxTextureBytes) {
    // Over the device's limits: its invalid texture and error line.
    s.block.reset();
    s.texture = context_->makeTexture(width, height, "effect-work");
    return s.texture;
  }
  if (fitsOwnBlock(s, std::size_t(bytes)))
    ++gReshaped;
  else if (!takeBlock(s, std::size_t(bytes))) {
    // No block could be had, so the context makes an ordinary texture. The slot then has no block
    // and sameMemory returns none for it.
    s.texture = context_->makeTexture(width, height, "effect-work");
    return s.texture;
  }
  wgpu::TextureDescriptor descriptor;
  descriptor.label = "effect-work";
  descriptor.usage = kWorkUsage;
  descriptor.size = {std::uint32_t(width), std::uint32_t(height), 1};
  descriptor.format = wgpu::TextureFormat::RGBA32Float;
  // Passing the block as owner keeps the memory alive for texture handles that outlast the slot's
  // use of it.
  s.texture = context_->device().wrapTexture(descriptor, s.block->memory->data(),
                                             std::size_t(bytes), s.block);
  return s.texture;
}

wgpu::Texture WorkTextures::sameMemory(int slot) {
  const std::size_t index = std::size_t(std::max(slot, 0));
  if (index >= slots_.size()) return {};
  Slot& s = slots_[index];
  if (!s.texture || !s.block) return {};
  s.lastUse = nowSeconds();
  const int width = s.texture.width(), height = s.texture.height();
  wgpu::TextureDescriptor descriptor;
  descriptor.label = "effect-work";
  descriptor.usage = kWorkUsage;
  descriptor.size = {std::uint32_t(width), std::uint32_t(height), 1};
  descriptor.format = wgpu::TextureFormat::RGBA32Float;
  return context_->device().wrapTexture(descriptor, s.block->memory->data(),
                                        std::size_t(width) * std::size_t(height) * 16, s.block);
}

// Counts the textures' width · height · 16, not the larger class size of their blocks. A texture
// still held elsewhere keeps its memory until released.
std::size_t WorkTextures::purge(double cutOff) {
  std::size_t freed = 0;
  for (Slot& s : slots_) {
    if (!s.texture || !(s.lastUse < cutOff)) continue;
    freed += std::size_t(s.texture.width()) * std::size_t(s.texture.height()) * 16;
    s.texture = {};
    s.block.reset();
  }
  return freed;
}

// Takes integers as well as doubles; the readers below accept exactly one kind and otherwise
// return the fallback.
double numberParam(const core::SceneEffect& effect, const char* key, double fallback) {
  const core::Value* value = effect.param(key);
  if (!value) return fallback;
  if (const double* number = std::get_if<double>(value)) return *number;
  if (const std::int64_t* index = std::get_if<std::int64_t>(value)) return double(*index);
  return fallback;
}

std::int64_t menuParam(const core::SceneEffect& effect, const char* key, std::int64_t fallback) {
  const core::Value* value = effect.param(key);
  const std::int64_t* index = value ? std::get_if<std::int64_t>(value) : nullptr;
  return index ? *index : fallback;
}

bool boolParam(const core::SceneEffect& effect, const char* key, bool fallback) {
  const core::Value* value = effect.param(key);
  const bool* flag = value ? std::get_if<bool>(value) : nullptr;
  return flag ? *flag : fallback;
}

core::Color colorParam(const core::SceneEffect& effect, const char* key, core::Color fallback) {
  const core::Value* value = effect.param(key);
  const core::Color* color = value ? std::get_if<core::Color>(value) : nullptr;
  return color ? *color : fallback;
}

core::Vec2 pointParam(const core::SceneEffect& effect, const char* key, core::Vec2 fallback) {
  const core::Value* value = effect.param(key);
  const core::Vec2* point = value ? std::get_if<core::Vec2>(value) : nullptr;
  return point ? *point : fallback;
}

// Keeps the first 32 stops and clamps the space to 0 … 3, so the block's arrays cannot be overrun.
// A null spaceKey means space 0.
GradientStops gradientStops(const core::SceneEffect& effect, const char* gradientKey,
                            const char* spaceKey) {
  const core::Value* value = effect.param(gradientKey);
  const std::string* text = value ? std::get_if<std::string>(value) : nullptr;
  const std::vector<core::GradientStop> stops = core::parseGradient(text ? *text : std::string());
  GradientStops block;
  block.count = std::int32_t(std::min<std::size_t>(stops.size(), 32));
  block.space =
      spaceKey ? std::int32_t(std::clamp<std::int64_t>(menuParam(effect, spaceKey, 0), 0, 3)) : 0;
  for (int i = 0; i < block.count; ++i) {
    const core::GradientStop& stop = stops[std::size_t(i)];
    block.color[i][0] = float(stop.color.r);
    block.color[i][1] = float(stop.color.g);
    block.color[i][2] = float(stop.color.b);
    block.color[i][3] = float(stop.color.a);
    // Each position has a 16-byte entry of its own, of which only the first float is filled.
    block.pos[i][0] = float(stop.position);
  }
  return block;
}

Binding gradientBinding(gpu::Context& context, const core::SceneEffect& effect,
                        const char* gradientKey, const char* spaceKey) {
  const GradientStops block = gradientStops(effect, gradientKey, spaceKey);
  return uniformBinding(context, block);
}

} // namespace tarn::effects
