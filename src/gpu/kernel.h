#pragma once
// Compute kernels: C++ functions registered under the label a pipeline is
// created with. Pixel kernels are called once per row span of their
// destination, so their inner loops inline and vectorise; invocation kernels
// are called once per global invocation id. The device splits the work into
// bands on the process-wide pool, so each texel a kernel writes must depend
// on its own invocation alone: then no result depends on the thread count.
#include "gpu/resources.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::gpu::cpu {

enum class BindingKind { SampledTexture, StorageTexture, UniformBuffer, StorageBuffer };

// What one binding of a kernel takes.
struct BindingSlot {
  BindingKind kind = BindingKind::SampledTexture;
  // For textures: the one format accepted, or Undefined for any.
  TextureFormat format = TextureFormat::Undefined;
  // For buffers: the least size, so a kernel may read its block unchecked.
  std::size_t minBytes = 0;
};

// The resources bound to one dispatch, resolved before the work is split.
class KernelArgs {
public:
  // The dispatch's extent in invocations (workgroups × workgroup size).
  std::uint32_t invocationsX = 0, invocationsY = 0;
  // A number no other dispatch of the process carries (from 1), so a kernel
  // may keep per-thread state from one of its rows to the next.
  std::uint64_t dispatch = 0;

  const Texture& texture(int binding) const { return entries_[std::size_t(binding)].texture; }
  int width(int binding) const { return entries_[std::size_t(binding)].width; }
  int height(int binding) const { return entries_[std::size_t(binding)].height; }
  template <class T> T* row(int binding, int y) const {
    const Entry& e = entries_[std::size_t(binding)];
    return reinterpret_cast<T*>(e.bytes + std::size_t(y) * e.rowBytes);
  }
  // A buffer binding's bytes from its offset.
  template <class T> T* bufferData(int binding) const {
    return reinterpret_cast<T*>(entries_[std::size_t(binding)].bytes);
  }
  std::size_t bufferSize(int binding) const { return entries_[std::size_t(binding)].rowBytes; }
  template <class T> const T& uniform(int binding) const { return *bufferData<const T>(binding); }

private:
  friend class CommandEncoder;
  friend struct Dispatcher;
  struct Entry {
    Texture texture;
    Buffer buffer;
    std::byte* bytes = nullptr;
    std::size_t rowBytes = 0; // for buffers: the bound size
    int width = 0, height = 0;
  };
  std::vector<Entry> entries_;
};

using PixelKernel = void (*)(const KernelArgs& args, int y, int x0, int x1);
using InvocationKernel = void (*)(const KernelArgs& args, std::uint32_t x, std::uint32_t y);

struct KernelDef {
  std::string label;
  // Raised when the kernel's results change, so cached pipelines of the old
  // kernel are not taken for the new one.
  std::uint32_t version = 1;
  std::vector<BindingSlot> bindings;
  // Exactly one of the two. A pixel kernel's spans are clipped to its first
  // storage texture.
  PixelKernel pixel = nullptr;
  InvocationKernel invocation = nullptr;
  std::uint32_t workgroupX = 16, workgroupY = 16;
  // Texels a pixel kernel reads and works on for each texel it writes (a
  // pass that halves a picture reads four): rows are shared out by the
  // texels worked, so a small picture's costly rows still reach every thread.
  std::uint32_t texelsPerTexel = 1;
};

// Adds or replaces the kernel of `def.label`. Pipelines made before keep the
// kernel they found.
void registerKernel(KernelDef def);
std::shared_ptr<const KernelDef> findKernel(std::string_view label);

// 64-bit FNV-1a of the text, which keys a kernel's entry in the pipeline cache.
std::uint64_t kernelTextHash(std::string_view text);

} // namespace tarn::gpu::cpu
