#pragma once
// The processor device behind the WebGPU names: textures are memory images,
// compute pipelines are C++ kernels found by label, command encoders record
// and the queue runs what they recorded, in order, on the submitting thread.
// The device validates what it is given: a bad request yields an invalid
// object and one "WebGPU error: …" line through the error callback, never a
// crash or an exception.
#include "gpu/format.h"
#include "gpu/image_pool.h"
#include "gpu/resources.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::gpu::cpu {

struct DeviceState;
struct PipelineState;
struct BindGroupState;
struct KernelDef;

struct ComputePipelineDescriptor {
  std::string label;
  std::string code; // the kernel's shader text: it keys the pipeline cache
  std::string entryPoint = "main";
};

class ComputePipeline {
public:
  ComputePipeline() = default;
  explicit operator bool() const { return state_ != nullptr; }
  // False when no kernel carries the pipeline's label.
  bool valid() const;
  const std::string& label() const;

private:
  friend class Device;
  friend class CommandEncoder;
  std::shared_ptr<PipelineState> state_;
};

struct BindGroupEntry {
  std::uint32_t binding = 0;
  Buffer buffer;
  std::uint64_t offset = 0;
  std::uint64_t size = UINT64_MAX; // the whole buffer
  TextureView textureView;
};

class BindGroup {
public:
  BindGroup() = default;
  explicit operator bool() const { return state_ != nullptr; }
  bool valid() const;

private:
  friend class Device;
  friend class CommandEncoder;
  std::shared_ptr<BindGroupState> state_;
};

struct TexelCopyTextureInfo {
  Texture texture;
  std::uint32_t mipLevel = 0;
  Origin3D origin;
};
struct TexelCopyBufferLayout {
  std::uint64_t offset = 0;
  std::uint32_t bytesPerRow = 0;
  std::uint32_t rowsPerImage = 0;
};
struct TexelCopyBufferInfo {
  TexelCopyBufferLayout layout;
  Buffer buffer;
};

// Recorded commands, run in order by Queue::submit.
class CommandBuffer {
public:
  CommandBuffer() = default;
  explicit operator bool() const { return commands_ != nullptr; }

private:
  friend class CommandEncoder;
  friend class Queue;
  std::shared_ptr<std::vector<std::function<void()>>> commands_;
};

class CommandEncoder;

class ComputePassEncoder {
public:
  void setPipeline(const ComputePipeline& pipeline) { pipeline_ = pipeline; }
  void setBindGroup(std::uint32_t index, const BindGroup& group);
  // Runs the pipeline's kernel over x × y workgroups when submitted.
  void dispatchWorkgroups(std::uint32_t x, std::uint32_t y = 1, std::uint32_t z = 1);
  void end() {}

private:
  friend class CommandEncoder;
  explicit ComputePassEncoder(CommandEncoder* encoder) : encoder_(encoder) {}
  CommandEncoder* encoder_;
  ComputePipeline pipeline_;
  BindGroup group_;
};

class CommandEncoder {
public:
  CommandEncoder() = default;
  explicit operator bool() const { return device_ != nullptr; }
  ComputePassEncoder beginComputePass() { return ComputePassEncoder(this); }
  void copyTextureToTexture(const TexelCopyTextureInfo& source,
                            const TexelCopyTextureInfo& destination, const Extent3D& size);
  void copyTextureToBuffer(const TexelCopyTextureInfo& source,
                           const TexelCopyBufferInfo& destination, const Extent3D& size);
  void copyBufferToTexture(const TexelCopyBufferInfo& source,
                           const TexelCopyTextureInfo& destination, const Extent3D& size);
  // Runs `work` at its place in the submitted order: for drawing that is
  // neither a compute pass nor a copy.
  // Copies `size` bytes between two buffers (or two ranges of one that do
  // not overlap).
  void copyBufferToBuffer(const Buffer& source, std::uint64_t sourceOffset,
                          const Buffer& destination, std::uint64_t destinationOffset,
                          std::uint64_t size);
  void callback(std::function<void()> work);
  CommandBuffer finish();

private:
  friend class Device;
  friend class ComputePassEncoder;
  void recordDispatch(const ComputePipeline& pipeline, const BindGroup& group, std::uint32_t x,
                      std::uint32_t y, std::uint32_t z);
  std::shared_ptr<DeviceState> device_;
  std::shared_ptr<std::vector<std::function<void()>>> commands_;
};

class Queue {
public:
  Queue() = default;
  explicit operator bool() const { return device_ != nullptr; }
  // Runs the command buffers' commands in order on the calling thread.
  void submit(std::span<const CommandBuffer> commands) const;
  void submit(const CommandBuffer& commands) const { submit(std::span(&commands, 1)); }
  // Writes at once.
  void writeBuffer(const Buffer& buffer, std::uint64_t offset, const void* data,
                   std::size_t size) const;
  void writeTexture(const TexelCopyTextureInfo& destination, const void* data, std::size_t dataSize,
                    const TexelCopyBufferLayout& layout, const Extent3D& size) const;
  // Work is done when submit returns, so the callback runs at once.
  void onSubmittedWorkDone(const std::function<void()>& callback) const { callback(); }

private:
  friend class Device;
  std::shared_ptr<DeviceState> device_;
};

using ErrorCallback = std::function<void(std::string_view message)>;

// What the device reports it can take. Callers that size their own work by
// these read them; tests lower them to reach the callers' over-limit roads.
struct Limits {
  std::uint64_t maxStorageBufferBindingSize = std::uint64_t{1} << 31;
  std::uint64_t maxBufferSize = std::uint64_t{1} << 31;
  std::uint32_t maxStorageBuffersPerShaderStage = 32;
};

// Shapes of the blob cache the device offers compiled pipelines to: load
// answers the stored size when given no buffer, and copies the value when
// given one large enough.
using CacheLoad = std::function<std::size_t(const void* key, std::size_t keySize, void* value,
                                            std::size_t valueSize)>;
using CacheStore = std::function<void(const void* key, std::size_t keySize, const void* value,
                                      std::size_t valueSize)>;

class Device {
public:
  // The error callback starts as one that prints "WebGPU error: %s\n" on
  // standard error.
  Device();
  void setUncapturedErrorCallback(ErrorCallback callback);
  void setBlobCache(CacheLoad load, CacheStore store);
  Limits limits() const;
  // Copies of the device share their limits.
  void setLimits(const Limits& limits);

  Texture createTexture(const TextureDescriptor& descriptor) const;
  // A texture over texels another owner holds (rows packed as the format
  // gives), which `keeper` keeps alive as long as the texture lives: work
  // that reads those texels skips copying them. Kernels may write into them.
  // Invalid, with an error line, when the bytes do not match the descriptor.
  Texture wrapTexture(const TextureDescriptor& descriptor, std::byte* texels, std::size_t bytes,
                      std::shared_ptr<const void> keeper) const;
  Buffer createBuffer(const BufferDescriptor& descriptor) const;
  // Finds the kernel by the descriptor's label; an unknown label gives an
  // invalid pipeline and an error line.
  ComputePipeline createComputePipeline(const ComputePipelineDescriptor& descriptor) const;
  BindGroup createBindGroup(const ComputePipeline& pipeline,
                            std::span<const BindGroupEntry> entries) const;
  CommandEncoder createCommandEncoder() const;
  Queue getQueue() const;
  void reportError(std::string_view message) const;

private:
  std::shared_ptr<DeviceState> state_;
};

} // namespace tarn::gpu::cpu
