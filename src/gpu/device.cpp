/*
 * Carries out a WebGPU-style interface on the CPU: textures and buffers are host memory, and a
 * compute pipeline is a registered kernel found by its label. Handles share their state through
 * shared pointers, so recorded work keeps alive what it uses. An encoder records closures,
 * finish() hands them over, and Queue::submit() runs them in order, cutting kernels and large
 * copies into pieces for the thread pool. Problems do not throw: a creation call returns a handle
 * that reports itself invalid, a bad command is skipped or has its source copied through, and the
 * message goes to the device's error callback.
 */
#include "gpu/device.h"

#include "core/base/log.h"
#include "core/base/thread_pool.h"
#include "gpu/kernel.h"
#include "gpu/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace tarn::gpu::cpu {

// Shared by a device and the encoders and queues made from it, so a command that runs later can
// still report its errors.
struct DeviceState {
  // It covers the limits as well: limits() and setLimits() take it too.
  std::mutex mutex; // guards the callbacks
  ErrorCallback onError;
  CacheLoad cacheLoad;
  CacheStore cacheStore;
  Limits limits;

  // Copies the callback under the lock and calls it after the lock is released. A callback that
  // reports another error or installs a new callback would otherwise deadlock on this mutex.
  void error(std::string_view message) {
    ErrorCallback callback;
    {
      std::lock_guard lock(mutex);
      callback = onError;
    }
    // An empty callback drops the message.
    if (callback) callback(message);
  }
};

// Holds texels either in `memory` or through `borrowed`; with neither, the texture is invalid. The
// descriptor is kept even then, so error messages can still name the texture.
struct TextureStorage {
  TextureDescriptor descriptor;
  std::unique_ptr<ImageMemory> memory; // null when invalid
  // Rows are packed without padding: width times the texel size. It stays 0 for an invalid
  // texture.
  std::size_t rowBytes = 0;
  // Several threads may ask for data() at once: one clears and the rest wait for it. The flag also
  // keeps a later call from wiping texels that have been written since.
  std::once_flag zeroOnce;

  // Texels another owner holds instead of memory of its own.
  std::byte* borrowed = nullptr;
  // Held as long as any handle to this storage exists, so the owner of the borrowed texels can tie
  // their lifetime to it.
  std::shared_ptr<const void> keeper;

  // Memory taken back from an earlier texture is cleared at its first use,
  // as a new texture reads as zeros; a full frame's worth is cleared by all
  // threads, not by the one that happens to touch it first.
  std::byte* data() {
    // Borrowed texels are handed out as they are, with no clearing.
    if (borrowed) return borrowed;
    if (!memory) return nullptr;
    if (!memory->zeroed())
      std::call_once(zeroOnce, [&] { zeroInParallel(memory->data(), memory->bytes()); });
    return memory->data();
  }

  // Clears in pieces of 1 MiB. A 1920 x 1080 texture of 4-byte texels has 8294400 bytes, which
  // rounds up to 8 pieces, the last of them 954368 bytes long.
  static void zeroInParallel(std::byte* bytes, std::size_t size) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    const auto pieces = std::int64_t((size + kPiece - 1) / kPiece);
    core::parallelFor(pieces, 1, [&](std::int64_t begin, std::int64_t end) {
      const std::size_t from = std::size_t(begin) * kPiece;
      // The end is clamped to `size`, since the last piece may be shorter than the others.
      std::memset(bytes + from, 0, std::min(size, std::size_t(end) * kPiece) - from);
    });
  }
};

// Host memory behind a buffer. The vector is sized once, in createBuffer(), so pointers into it
// hold for as long as the storage does.
struct BufferStorage {
  BufferDescriptor descriptor;
  std::vector<std::byte> bytes; // empty when invalid
  // Kept apart from `bytes` because a buffer of size 0 is valid and yet has an empty vector.
  bool valid = false;
  // Opens getMappedRange(). Mapping moves no data, as the bytes are already host memory.
  bool mapped = false;
};

// A pipeline made without a kernel still keeps its label and `storageBinding`, which the fallback
// in Dispatcher uses.
struct PipelineState {
  std::string label;
  std::shared_ptr<const KernelDef> kernel; // null when invalid
  // Consulted when `kernel` is null; a kernel's own binding slots take precedence over it. -1
  // means the text gave no answer.
  int storageBinding = -1;                 // the first storage texture the shader text declares
  // Set by the first dispatch that cannot run, so a pipeline used each frame reports the failure
  // once instead of flooding the callback.
  std::atomic<bool> fallbackReported{false};
};

// The pipeline is kept so that a dispatch can check the group was made for it. The entries are
// stored even when validation fails, as the fallback looks for its source and destination among
// them.
struct BindGroupState {
  std::shared_ptr<PipelineState> pipeline;
  std::vector<BindGroupEntry> entries; // sorted by binding
  bool valid = false;
};

// ---------------------------------------------------------------- formats

int bytesPerTexel(TextureFormat format) {
  // Without a default label, a compiler with switch warnings enabled points here when a format is
  // added.
  switch (format) {
  case TextureFormat::R8Uint:
    return 1;
  case TextureFormat::R16Uint:
    return 2;
  case TextureFormat::R32Float:
  case TextureFormat::RGBA8Unorm:
  case TextureFormat::RGBA8UnormSrgb:
  case TextureFormat::BGRA8Unorm:
  case TextureFormat::Depth32Float:
    return 4;
  case TextureFormat::RGBA16Float:
    return 8;
  case TextureFormat::RGBA32Float:
    return 16;
  case TextureFormat::Undefined:
    break;
  }
  // Zero means the format has no texel size; createTexture() and wrapTexture() reject a texture on
  // it.
  return 0;
}

// The names follow WebGPU's spelling and appear in error messages.
const char* formatName(TextureFormat format) {
  switch (format) {
  case TextureFormat::R8Uint:
    return "r8uint";
  case TextureFormat::R16Uint:
    return "r16uint";
  case TextureFormat::R32Float:
    return "r32float";
  case TextureFormat::RGBA8Unorm:
    return "rgba8unorm";
  case TextureFormat::RGBA8UnormSrgb:
    return "rgba8unorm-srgb";
  case TextureFormat::BGRA8Unorm:
    return "bgra8unorm";
  case TextureFormat::Depth32Float:
    return "depth32float";
  case TextureFormat::RGBA16Float:
    return "rgba16float";
  case TextureFormat::RGBA32Float:
    return "rgba32float";
  case TextureFormat::Undefined:
    break;
  }
  return "undefined";
}

// ---------------------------------------------------------------- handles

bool Texture::valid() const {
  // An invalid texture usually still has storage, so a non-null `storage_` does not prove there
  // are texels.
  return storage_ && (storage_->memory || storage_->borrowed);
}
int Texture::width() const {
  // Read from the descriptor, so an invalid texture still answers with the size it was asked for.
  // Code that goes on to touch texels must test valid() first.
  return storage_ ? int(storage_->descriptor.size.width) : 0;
}
int Texture::height() const {
  return storage_ ? int(storage_->descriptor.size.height) : 0;
}
TextureFormat Texture::format() const {
  return storage_ ? storage_->descriptor.format : TextureFormat::Undefined;
}
std::uint32_t Texture::usage() const {
  return storage_ ? storage_->descriptor.usage : 0;
}
const std::string& Texture::label() const {
  // The function returns a reference, so a handle without storage needs a string that outlives the
  // call.
  static const std::string none;
  return storage_ ? storage_->descriptor.label : none;
}
std::size_t Texture::bytesPerRow() const {
  return storage_ ? storage_->rowBytes : 0;
}
std::byte* Texture::data() const {
  // The first call on reused memory may take a while, as it clears the whole texture before
  // returning.
  return storage_ ? storage_->data() : nullptr;
}
TextureView Texture::createView() const {
  return TextureView(*this);
}

bool Buffer::valid() const {
  return storage_ && storage_->valid;
}
std::uint64_t Buffer::size() const {
  // The requested size, also for a buffer that could not be made; the range checks below therefore
  // come after a valid() check.
  return storage_ ? storage_->descriptor.size : 0;
}
std::uint32_t Buffer::usage() const {
  return storage_ ? storage_->descriptor.usage : 0;
}
const std::string& Buffer::label() const {
  static const std::string none;
  return storage_ ? storage_->descriptor.label : none;
}
std::byte* Buffer::data() const {
  // Null for an invalid buffer, and possibly null for a valid one of size 0, whose vector is
  // empty.
  return valid() ? storage_->bytes.data() : nullptr;
}

// Calls back before it returns: submit() runs its commands itself, so there is no queued work to
// wait for. A failed call leaves the mapped state as it was.
void Buffer::mapAsync(std::uint32_t mode, std::size_t offset, std::size_t size,
                      const std::function<void(MapAsyncStatus, std::string_view)>& callback) {
  // The first problem found is the one reported. SIZE_MAX as the size stands for the rest of the
  // buffer. The offset is tested before it is subtracted: in a 64-byte buffer, offset 48 leaves 16
  // bytes, so a size of 32 is refused.
  const char* problem = nullptr;
  if (!valid())
    problem = "the buffer is invalid";
  else if (storage_->mapped)
    problem = "the buffer is already mapped";
  else if (mode != MapMode::Read && mode != MapMode::Write)
    problem = "the map mode must be read or write";
  else if ((mode == MapMode::Read && !(usage() & BufferUsage::MapRead)) ||
           (mode == MapMode::Write && !(usage() & BufferUsage::MapWrite)))
    problem = "the buffer's usage does not allow that mapping";
  else if (offset > size_t(this->size()) ||
           (size != SIZE_MAX && size > size_t(this->size()) - offset))
    problem = "the mapped range lies outside the buffer";
  if (problem) {
    if (callback) callback(MapAsyncStatus::Error, problem);
    return;
  }
  storage_->mapped = true;
  if (callback) callback(MapAsyncStatus::Success, "");
}

void* Buffer::getMappedRange(std::size_t offset, std::size_t size) {
  // An offset equal to the size passes and gives an end pointer to an empty range. This test also
  // keeps the subtraction on the next line from wrapping.
  if (!valid() || !storage_->mapped || offset > storage_->bytes.size()) return nullptr;
  if (size != SIZE_MAX && size > storage_->bytes.size() - offset) return nullptr;
  // Points straight into the buffer's storage, so writes through it need no copy back at unmap().
  return storage_->bytes.data() + offset;
}

const void* Buffer::getConstMappedRange(std::size_t offset, std::size_t size) const {
  // getMappedRange() changes nothing in the buffer, so the cast merely lets both share one set of
  // checks.
  return const_cast<Buffer*>(this)->getMappedRange(offset, size);
}

void Buffer::unmap() {
  // Pointers handed out earlier are not tracked; the caller must stop using them here.
  if (storage_) storage_->mapped = false;
}

bool ComputePipeline::valid() const {
  // The kernel is set after every check in createComputePipeline() has passed, so its presence is
  // what marks success.
  return state_ && state_->kernel;
}
const std::string& ComputePipeline::label() const {
  static const std::string none;
  return state_ ? state_->label : none;
}

bool BindGroup::valid() const {
  return state_ && state_->valid;
}

// ---------------------------------------------------------------- kernels

namespace {

// Maps labels to kernels for the whole process. Lookups share the lock; registration takes it
// alone.
struct KernelRegistry {
  std::shared_mutex mutex;
  // The transparent comparison lets findKernel() search by string_view without building a string.
  std::map<std::string, std::shared_ptr<const KernelDef>, std::less<>> kernels;
};

KernelRegistry& kernelRegistry() {
  static KernelRegistry* registry = new KernelRegistry; // outlives every static user
  return *registry;
}

bool isTexture(BindingKind kind) {
  return kind == BindingKind::SampledTexture || kind == BindingKind::StorageTexture;
}

const char* kindName(BindingKind kind) {
  switch (kind) {
  case BindingKind::SampledTexture:
    return "a sampled texture";
  case BindingKind::StorageTexture:
    return "a storage texture";
  case BindingKind::UniformBuffer:
    return "a uniform buffer";
  case BindingKind::StorageBuffer:
    return "a storage buffer";
  }
  return "a resource";
}

} // namespace

// A second kernel with the same label replaces the first. Pipelines made earlier hold their own
// reference and go on using the definition they found.
void registerKernel(KernelDef def) {
  auto& registry = kernelRegistry();
  std::unique_lock lock(registry.mutex);
  // Copied before `def` is moved from, as the statement below needs both the key and the
  // definition.
  std::string label = def.label;
  registry.kernels[std::move(label)] = std::make_shared<const KernelDef>(std::move(def));
}

// Returns null for an unknown label. The result shares ownership, so it outlasts a later
// replacement in the registry.
std::shared_ptr<const KernelDef> findKernel(std::string_view label) {
  auto& registry = kernelRegistry();
  std::shared_lock lock(registry.mutex);
  const auto it = registry.kernels.find(label);
  return it == registry.kernels.end() ? nullptr : it->second;
}

// The 64-bit FNV-1a hash: each byte is xored in before the multiplication. It tells shader texts
// apart in cache keys and is no cryptographic digest.
std::uint64_t kernelTextHash(std::string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  // Unsigned, because a plain char of 0x80 or above could be sign-extended and would then flip the
  // upper bits of the hash.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// ---------------------------------------------------------------- device

namespace {

std::string quoted(std::string_view label) {
  return "\"" + std::string(label) + "\"";
}

// The binding number of the first "@binding(N) var name: texture_storage_2d"
// in shader text, or -1.
int firstStorageBinding(std::string_view code) {
  // For "@group(0) @binding(2) var output: texture_storage_2d<...>" the search steps back from the
  // type name to the nearest "@binding(" and reads 2.
  const auto storage = code.find("texture_storage_2d");
  if (storage == std::string_view::npos) return -1;
  const auto declaration = code.substr(0, storage);
  const auto start = declaration.rfind("@binding(");
  // A semicolon in between ends an earlier declaration, so the attribute found belongs to that one
  // and not to the storage texture.
  if (start == std::string_view::npos || declaration.find(';', start) != std::string_view::npos)
    return -1;
  int binding = 0;
  // 9 is the length of "@binding(".
  for (auto i = start + 9; i < declaration.size() && declaration[i] != ')'; ++i) {
    // The bound is tested before the next digit is added, so the value cannot pass 10009 and the
    // int cannot overflow. Anything but a digit, a space included, gives -1.
    if (declaration[i] < '0' || declaration[i] > '9' || binding > 1000) return -1;
    binding = binding * 10 + (declaration[i] - '0');
  }
  return binding;
}

// Rows and texels of a copy region, checked against a texture.
bool regionInside(const Texture& texture, const Origin3D& origin, const Extent3D& size) {
  // The sums are made in 64 bits, since an origin and a width of 32 bits each could wrap. For a
  // texture 100 wide, origin 60 with width 50 reaches 110 and is refused. An empty region that
  // starts on the edge passes.
  return size.depthOrArrayLayers == 1 && origin.z == 0 &&
         std::uint64_t(origin.x) + size.width <= std::uint64_t(texture.width()) &&
         std::uint64_t(origin.y) + size.height <= std::uint64_t(texture.height());
}

// The bytes a buffer side of a copy spans, or a problem.
const char* checkBufferLayout(const TexelCopyBufferLayout& layout, std::uint64_t available,
                              std::uint64_t rowBytes, std::uint32_t rows, bool alignRows) {
  // An empty copy passes whatever its layout says; copyRows() then returns without touching
  // memory.
  if (rows == 0 || rowBytes == 0) return nullptr;
  // With a single row the stride is not used to reach another one, so it may be anything, even 0.
  if (rows > 1 && layout.bytesPerRow < rowBytes) return "bytesPerRow is smaller than a row";
  // WebGPU asks for this alignment in copies between buffers and textures but not in queue writes,
  // hence the flag.
  if (alignRows && rows > 1 && layout.bytesPerRow % 256 != 0)
    return "bytesPerRow must be a multiple of 256";
  // Compared by subtraction: an offset near the top of its range would wrap a sum.
  const std::uint64_t span = std::uint64_t(layout.bytesPerRow) * (rows - 1) + rowBytes;
  // The last row needs no padding after it: three rows of 400 bytes at a stride of 512 span 512 *
  // 2 + 400 = 1424 bytes, not 1536.
  if (layout.offset > available || span > available - layout.offset)
    return "the data is too small for the copy";
  return nullptr;
}

// Copies `rows` rows of `rowBytes` between two images that do not overlap.
// A whole frame's rows are split into bands over the pool: on one thread the
// copy costs as much as a kernel pass made on all of them. Small copies stay
// on the caller, where waking the pool would cost more than the copy.
void copyRows(std::byte* to, std::size_t toStride, const std::byte* from, std::size_t fromStride,
              std::size_t rowBytes, std::uint32_t rows) {
  // 256 KiB, the least a band should hold; a copy that cannot fill two such bands is not split.
  constexpr std::size_t kLeastBandBytes = std::size_t{256} << 10;
  const auto copy = [&](std::int64_t begin, std::int64_t end) {
    // Each row finds its own place from both strides, so bands can be copied in any order and the
    // two sides may be padded differently.
    for (std::int64_t row = begin; row < end; ++row)
      std::memcpy(to + std::size_t(row) * toStride, from + std::size_t(row) * fromStride, rowBytes);
  };
  // This also keeps a zero `rowBytes` away from the division further down.
  if (rows == 0 || rowBytes == 0) return;
  if (rowBytes * rows < 2 * kLeastBandBytes) {
    copy(0, rows);
    return;
  }
  // Four bands per thread, so that a thread held up elsewhere leaves small pieces for the others
  // to take.
  const std::int64_t bands = std::int64_t{core::parallelThreadCount()} * 4;
  // For 1080 rows of 7680 bytes, 256 KiB takes 35 rows. On 8 threads, 32 bands would hold 34 rows
  // each, so the larger figure, 35, becomes the grain.
  const auto leastRows = std::int64_t((kLeastBandBytes + rowBytes - 1) / rowBytes);
  core::parallelFor(rows, std::max<std::int64_t>(leastRows, (rows + bands - 1) / bands), copy);
}

} // namespace

// Errors go to the log until a callback is installed.
Device::Device() : state_(std::make_shared<DeviceState>()) {
  state_->onError = [](std::string_view message) {
    core::logLine("gpu", "WebGPU error: " + std::string(message));
  };
}

// Commands already recorded report to the new callback too, as they look it up through the shared
// state when they run.
void Device::setUncapturedErrorCallback(ErrorCallback callback) {
  std::lock_guard lock(state_->mutex);
  state_->onError = std::move(callback);
}

Limits Device::limits() const {
  std::lock_guard lock(state_->mutex);
  return state_->limits;
}

// These values are what limits() reports; the size checks in createTexture() and createBuffer() go
// by fixed constants.
void Device::setLimits(const Limits& limits) {
  std::lock_guard lock(state_->mutex);
  state_->limits = limits;
}

// Both are replaced under one lock, so a pipeline cannot pair the load of one cache with the store
// of another. The cache is used when both are set.
void Device::setBlobCache(CacheLoad load, CacheStore store) {
  std::lock_guard lock(state_->mutex);
  state_->cacheLoad = std::move(load);
  state_->cacheStore = std::move(store);
}

void Device::reportError(std::string_view message) const {
  state_->error(message);
}

// Returns a handle with storage in every case. On failure it has no memory, so valid() is false
// while label and size stay readable.
Texture Device::createTexture(const TextureDescriptor& descriptor) const {
  Texture texture;
  texture.storage_ = std::make_shared<TextureStorage>();
  texture.storage_->descriptor = descriptor;
  const auto& size = descriptor.size;
  const int texel = bytesPerTexel(descriptor.format);
  // Computed in 64 bits: 65536 x 65536 would wrap to 0 in 32. The checks below test each side
  // before they look at this product.
  const std::uint64_t bytes = std::uint64_t(size.width) * size.height * std::uint64_t(texel);
  std::string problem;
  if (texel == 0)
    problem = "the format is undefined";
  else if (size.width == 0 || size.height == 0 || size.depthOrArrayLayers != 1)
    problem = "its size " + std::to_string(size.width) + " x " + std::to_string(size.height) +
              " x " + std::to_string(size.depthOrArrayLayers) + " is empty or layered";
  else if (size.width > std::uint32_t(kMaxTextureSide) ||
           size.height > std::uint32_t(kMaxTextureSide))
    problem = "its size " + std::to_string(size.width) + " x " + std::to_string(size.height) +
              " exceeds the limit of " + std::to_string(kMaxTextureSide) + " per side";
  else if (bytes > kMaxTextureBytes)
    problem = "its " + std::to_string(bytes) + " bytes exceed the limit of " +
              std::to_string(kMaxTextureBytes);
  else if (descriptor.mipLevelCount != 1 || descriptor.sampleCount != 1)
    problem = "only one mip level and one sample are supported";
  // Memory is requested once the description has passed, so a bad descriptor costs nothing from
  // the pool. A refused request becomes a problem like the others and is reported the same way.
  if (problem.empty()) {
    texture.storage_->memory =
        acquireImageMemory(int(size.width), int(size.height), descriptor.format);
    if (!texture.storage_->memory)
      problem = "no memory for " + std::to_string(bytes) + " bytes within the budget of " +
                std::to_string(imagePoolStats().budget) + " bytes";
  }
  if (!problem.empty()) {
    state_->error("texture " + quoted(descriptor.label) + " (" + formatName(descriptor.format) +
                  ") is invalid: " + problem);
    return texture;
  }
  texture.storage_->rowBytes = std::size_t(size.width) * std::size_t(texel);
  return texture;
}

// Makes a texture over texels that someone else owns, without copying them. They must stay in
// place until the last handle is gone, which is what `keeper` is for.
Texture Device::wrapTexture(const TextureDescriptor& descriptor, std::byte* texels,
                            std::size_t bytes, std::shared_ptr<const void> keeper) const {
  Texture texture;
  texture.storage_ = std::make_shared<TextureStorage>();
  texture.storage_->descriptor = descriptor;
  const auto& size = descriptor.size;
  const int texel = bytesPerTexel(descriptor.format);
  const std::uint64_t wanted = std::uint64_t(size.width) * size.height * std::uint64_t(texel);
  // The size must match exactly, as rows are taken to be packed: 4 x 2 texels of r32float need 32
  // bytes, and a block with row padding is refused.
  if (texel == 0 || !texels || size.width == 0 || size.height == 0 ||
      size.depthOrArrayLayers != 1 || descriptor.mipLevelCount != 1 ||
      descriptor.sampleCount != 1 || size.width > std::uint32_t(kMaxTextureSide) ||
      size.height > std::uint32_t(kMaxTextureSide) || wanted != bytes) {
    state_->error("texture " + quoted(descriptor.label) + " (" + formatName(descriptor.format) +
                  ") is invalid: its " + std::to_string(bytes) + " bytes of texels do not hold " +
                  std::to_string(size.width) + " x " + std::to_string(size.height) +
                  " texels of one level and layer");
    return texture;
  }
  texture.storage_->borrowed = texels;
  // A rejected call does not get this far, so the texture it returns holds no reference to the
  // owner.
  texture.storage_->keeper = std::move(keeper);
  texture.storage_->rowBytes = std::size_t(size.width) * std::size_t(texel);
  return texture;
}

Buffer Device::createBuffer(const BufferDescriptor& descriptor) const {
  Buffer buffer;
  buffer.storage_ = std::make_shared<BufferStorage>();
  buffer.storage_->descriptor = descriptor;
  // Buffers hold parameter blocks and read-backs; 2 GiB is well past either.
  if (descriptor.size > kMaxTextureBytes) {
    state_->error("buffer " + quoted(descriptor.label) + " is invalid: its " +
                  std::to_string(descriptor.size) + " bytes exceed the limit");
    return buffer;
  }
  // Running out of memory is turned into an invalid buffer, in keeping with the rest of the
  // interface, which reports rather than throws.
  try {
    // The zero fill matters to callers: WebGPU promises that a new buffer reads as zeros.
    buffer.storage_->bytes.assign(std::size_t(descriptor.size), std::byte{0});
  } catch (const std::bad_alloc&) {
    state_->error("buffer " + quoted(descriptor.label) + " is invalid: out of memory");
    return buffer;
  }
  // Set last, so a return above leaves the buffer invalid.
  buffer.storage_->valid = true;
  // A buffer mapped at creation can be filled through getMappedRange() without having the MapWrite
  // usage, which mapAsync() would demand.
  buffer.storage_->mapped = descriptor.mappedAtCreation;
  return buffer;
}

// The shader text is not compiled: the label chooses the kernel, and the text serves to find the
// storage binding and to key the cache.
ComputePipeline Device::createComputePipeline(const ComputePipelineDescriptor& descriptor) const {
  ComputePipeline pipeline;
  pipeline.state_ = std::make_shared<PipelineState>();
  pipeline.state_->label = descriptor.label;
  // Recorded before the lookup, because it is needed precisely when no kernel is found.
  pipeline.state_->storageBinding = firstStorageBinding(descriptor.code);
  auto kernel = findKernel(descriptor.label);
  if (!kernel) {
    state_->error("compute pipeline " + quoted(descriptor.label) +
                  " is invalid: no kernel carries that label");
    return pipeline;
  }
  if (descriptor.entryPoint != "main") {
    state_->error("compute pipeline " + quoted(descriptor.label) + " is invalid: entry point " +
                  quoted(descriptor.entryPoint) + " not found");
    return pipeline;
  }
  pipeline.state_->kernel = kernel;

  // A compiled pipeline is offered to the blob cache the way a shader
  // compiler's output is: looked up first, stored on a miss.
  CacheLoad load;
  CacheStore store;
  {
    // The callbacks are copied out so that the cache calls below run without the device lock.
    std::lock_guard lock(state_->mutex);
    load = state_->cacheLoad;
    store = state_->cacheStore;
  }
  if (!load || !store) return pipeline;
  // Sixteen hex digits and the terminating zero.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(kernelTextHash(descriptor.code)));
  // Zero bytes separate the fields, so that label "a1" with version 2 cannot give the same key as
  // label "a" with version 12. The key must therefore be passed with its length, not as a C
  // string.
  const std::string key = std::string("tarn-cpu-kernel") + '\0' + kernel->label + '\0' +
                          std::to_string(kernel->version) + '\0' + hash;
  // There is no compiled code to keep, so the value is a short text that names the kernel and its
  // version.
  const std::string value =
      "kernel " + kernel->label + " version " + std::to_string(kernel->version);
  // The call without a buffer asks for the size alone; the second call fetches the bytes.
  const std::size_t stored = load(key.data(), key.size(), nullptr, 0);
  if (stored == value.size()) {
    std::string found(stored, '\0');
    // The size is compared again because the entry may have changed between the two calls. Any
    // mismatch counts as a miss, and the entry is written anew.
    if (load(key.data(), key.size(), found.data(), found.size()) == stored && found == value)
      return pipeline;
  }
  store(key.data(), key.size(), value.data(), value.size());
  return pipeline;
}

// Checks the entries against the kernel's slots once, here, so that a dispatch can pair entry i
// with slot i without checking again. On failure the group keeps its entries but stays invalid.
BindGroup Device::createBindGroup(const ComputePipeline& pipeline,
                                  std::span<const BindGroupEntry> entries) const {
  BindGroup group;
  group.state_ = std::make_shared<BindGroupState>();
  group.state_->pipeline = pipeline.state_;
  group.state_->entries.assign(entries.begin(), entries.end());
  auto& sorted = group.state_->entries;
  // Callers may pass entries in any order; once sorted, entry i has to be binding i.
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.binding < b.binding; });
  // An invalid pipeline was reported when it was made; its dispatches say so once.
  if (!pipeline.valid()) return group;
  const KernelDef& kernel = *pipeline.state_->kernel;
  // Returns a copy of the handle, whose shared state still has `valid` at false.
  auto fail = [&](const std::string& problem) {
    state_->error("bind group for " + quoted(kernel.label) + " is invalid: " + problem);
    return group;
  };
  if (sorted.size() != kernel.bindings.size())
    return fail("the kernel takes " + std::to_string(kernel.bindings.size()) + " bindings, " +
                std::to_string(sorted.size()) + " were given");
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const BindGroupEntry& entry = sorted[i];
    const std::string where = "binding " + std::to_string(i);
    // With the count already right, this catches gaps and duplicates alike: bindings 0, 0, 1 are
    // sorted so that index 1 holds binding 0, and binding 1 is reported missing.
    if (entry.binding != i) return fail("binding " + std::to_string(i) + " is missing");
    const BindingSlot& slot = kernel.bindings[i];
    if (isTexture(slot.kind)) {
      const Texture& texture = entry.textureView.texture();
      // An entry must carry just the kind of resource its slot asks for; one with both a texture
      // and a buffer is refused.
      if (!texture || entry.buffer) return fail(where + " expects " + kindName(slot.kind));
      if (!texture.valid()) return fail(where + " is an invalid texture");
      const std::uint32_t needed = slot.kind == BindingKind::StorageTexture
                                       ? TextureUsage::StorageBinding
                                       : TextureUsage::TextureBinding;
      if (!(texture.usage() & needed))
        return fail(where + ": texture " + quoted(texture.label()) + " lacks the usage for " +
                    kindName(slot.kind));
      // A slot with an undefined format takes a texture of any format.
      if (slot.format != TextureFormat::Undefined && texture.format() != slot.format)
        return fail(where + " expects " + formatName(slot.format) + ", not " +
                    formatName(texture.format()));
    } else {
      const Buffer& buffer = entry.buffer;
      if (!buffer || entry.textureView) return fail(where + " expects " + kindName(slot.kind));
      if (!buffer.valid()) return fail(where + " is an invalid buffer");
      const std::uint32_t needed =
          slot.kind == BindingKind::UniformBuffer ? BufferUsage::Uniform : BufferUsage::Storage;
      if (!(buffer.usage() & needed))
        return fail(where + ": buffer lacks the usage for " + kindName(slot.kind));
      // Tested first, because the subtractions below would wrap for an offset past the end.
      if (entry.offset > buffer.size()) return fail(where + ": offset past the buffer's end");
      // UINT64_MAX binds the rest: a 256-byte buffer at offset 64 binds 192 bytes.
      const std::uint64_t bound =
          entry.size == UINT64_MAX ? buffer.size() - entry.offset : entry.size;
      if (bound > buffer.size() - entry.offset)
        return fail(where + ": range past the buffer's end");
      // Kernels get a plain pointer, so too short a range has to be refused here, before one reads
      // past its end.
      if (bound < slot.minBytes)
        return fail(where + ": " + std::to_string(bound) + " bytes bound, the kernel reads " +
                    std::to_string(slot.minBytes));
    }
  }
  // A texture the kernel writes may not be read through another binding of
  // the same dispatch: its result would depend on the order of the work.
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // Two sampled bindings may share a texture, as neither writes it. Two storage bindings may
    // not, which the inner loop also catches.
    if (kernel.bindings[i].kind != BindingKind::StorageTexture) continue;
    for (std::size_t j = 0; j < sorted.size(); ++j)
      if (j != i && sorted[j].textureView &&
          sorted[j].textureView.texture() == sorted[i].textureView.texture())
        return fail("binding " + std::to_string(i) + " is written and binding " +
                    std::to_string(j) + " uses the same texture");
  }
  group.state_->valid = true;
  return group;
}

// Each encoder starts a list of its own, and the device state goes along for the errors its
// commands may report.
CommandEncoder Device::createCommandEncoder() const {
  CommandEncoder encoder;
  encoder.device_ = state_;
  encoder.commands_ = std::make_shared<std::vector<std::function<void()>>>();
  return encoder;
}

Queue Device::getQueue() const {
  Queue queue;
  queue.device_ = state_;
  return queue;
}

// ---------------------------------------------------------------- commands

void ComputePassEncoder::setBindGroup(std::uint32_t index, const BindGroup& group) {
  // Group 0 is the one kernels are bound through. For another index the current group stays set,
  // and the error is recorded as a command, to be told at submit time in its place among the
  // others.
  if (index == 0) {
    group_ = group;
    return;
  }
  const auto device = encoder_->device_;
  encoder_->callback([device, index] {
    device->error("bind group index " + std::to_string(index) + " is not supported");
  });
}

// Takes the pipeline and group set at this moment; setting others later does not alter a dispatch
// already recorded.
void ComputePassEncoder::dispatchWorkgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  encoder_->recordDispatch(pipeline_, group_, x, y, z);
}

// Turns a recorded dispatch into work for the pool. prepare() checks it and resolves its bindings
// into a Ready; runAlone() or runTogether() then cuts that into pieces. When the kernel is missing
// or its group is invalid, copySourceThrough() fills the destination instead.
struct Dispatcher {
  // The texture a failed kernel would have written gets its source instead
  // (or zeros when there is no matching source), so nothing stale remains.
  static const Texture* textureAt(const BindGroupState& group, int binding) {
    // Searched by binding number and not by index, since the entries of an invalid group may have
    // gaps. The pointer returned leads into the group and lasts as long as it does.
    for (const auto& entry : group.entries)
      if (int(entry.binding) == binding && entry.textureView.texture().valid())
        return &entry.textureView.texture();
    return nullptr;
  }

  // The texture the kernel writes: its first storage texture when the kernel
  // or its shader text says which, else the first writable texture after the
  // first texture, as kernels bind their source before their destination.
  static const Texture* destinationOf(const BindGroupState& group, const PipelineState& pipeline) {
    if (pipeline.kernel) {
      const auto& slots = pipeline.kernel->bindings;
      // Slot numbers and binding numbers are the same, so the index serves for both.
      for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].kind == BindingKind::StorageTexture) return textureAt(group, int(i));
      return nullptr;
    }
    if (pipeline.storageBinding >= 0) return textureAt(group, pipeline.storageBinding);
    // With textures at bindings 0 and 2 and a buffer at 1, the buffer is passed over as it has no
    // valid texture, binding 0 is taken for the source, and binding 2 is returned if its usage
    // allows storage.
    bool first = true;
    for (const auto& entry : group.entries) {
      const Texture& texture = entry.textureView.texture();
      if (!texture.valid()) continue;
      if (!first && (texture.usage() & TextureUsage::StorageBinding)) return &texture;
      first = false;
    }
    return nullptr;
  }

  // The texture a kernel that cannot run would have written gets its source
  // (the first other texture) instead, or zeros when none matches it, so no
  // stale pixels of an earlier frame remain.
  static void copySourceThrough(const BindGroupState& group, const PipelineState& pipeline) {
    const Texture* destination = destinationOf(group, pipeline);
    if (!destination) return;
    const Texture* source = nullptr;
    // The destination itself is passed over, as copying it onto itself would leave nothing but the
    // zeros written below.
    for (const auto& entry : group.entries) {
      const Texture& texture = entry.textureView.texture();
      if (texture.valid() && !(texture == *destination)) {
        source = &texture;
        break;
      }
    }
    // Cleared before the copy, so the part a smaller source does not cover ends up as zeros.
    std::memset(destination->data(), 0,
                destination->bytesPerRow() * std::size_t(destination->height()));
    if (!source || source->format() != destination->format()) return;
    // The overlap is copied from the top left without scaling. For a source of 80 x 60 and a
    // destination of 100 x 50 with 4-byte texels, that is 50 rows of 320 bytes.
    const int rows = std::min(source->height(), destination->height());
    const std::size_t bytes = std::min(source->bytesPerRow(), destination->bytesPerRow());
    for (int y = 0; y < rows; ++y)
      std::memcpy(destination->row<std::byte>(y), source->row<std::byte>(y), bytes);
  }

  // A dispatch resolved and checked, ready to run: the kernel, its
  // arguments and the memory it reads and writes.
  struct Ready {
    KernelArgs args;
    PixelKernel pixel = nullptr;
    InvocationKernel invocation = nullptr;
    // The area a pixel kernel works on. Invocation kernels ignore it and run their full count.
    int clipWidth = 0, clipHeight = 0;
    // How much work one texel of output stands for; leastRows() uses it to make the bands of a
    // costly kernel shorter.
    int texelsPerTexel = 1;
    using Span = std::pair<const std::byte*, const std::byte*>;
    // Half-open byte ranges, one per binding, sorted by whether the slot kind allows writing.
    std::vector<Span> writes, reads;

    // Multiplied in 64 bits, as the product of the two counts can exceed 32.
    std::int64_t invocationCount() const {
      return std::int64_t(args.invocationsX) * std::int64_t(args.invocationsY);
    }
    void rows(int y0, int y1) const {
      for (int row = y0; row < y1; ++row)
        pixel(args, row, 0, clipWidth);
    }
    void invocations(std::int64_t begin, std::int64_t end) const {
      const std::int64_t width = args.invocationsX;
      // Splits the running index once and counts on from there: index 10 at a width of 4 starts at
      // row 2, column 2.
      std::int64_t row = begin / width, column = begin % width;
      for (std::int64_t i = begin; i < end; ++i) {
        invocation(args, std::uint32_t(column), std::uint32_t(row));
        if (++column == width) column = 0, ++row;
      }
    }
    // Whether either writes memory the other touches.
    bool meets(const Ready& other) const {
      // The ranges are half-open, so two that merely touch do not overlap.
      const auto overlap = [](const Span& a, const Span& b) {
        return a.first < b.second && b.first < a.second;
      };
      // Memory that both sides only read is no conflict, so the reads are not compared with each
      // other.
      for (const Span& w : writes) {
        for (const Span& o : other.writes)
          if (overlap(w, o)) return true;
        for (const Span& o : other.reads)
          if (overlap(w, o)) return true;
      }
      for (const Span& w : other.writes)
        for (const Span& o : reads)
          if (overlap(w, o)) return true;
      return false;
    }
  };

  // Resolves a dispatch into `ready`; false when there is nothing to run
  // (what was wrong has been told, or a failed kernel's source copied through).
  static bool prepare(DeviceState& device, const std::shared_ptr<PipelineState>& pipeline,
                      const std::shared_ptr<BindGroupState>& group, std::uint32_t x,
                      std::uint32_t y, std::uint32_t z, Ready& ready) {
    if (!pipeline) {
      device.error("dispatch without a pipeline");
      return false;
    }
    // The copy is made at each such dispatch, while the error is told once per pipeline;
    // exchange() lets just one caller see false.
    if (!pipeline->kernel || !group || !group->valid) {
      if (group) copySourceThrough(*group, *pipeline);
      if (!pipeline->fallbackReported.exchange(true))
        device.error("kernel " + quoted(pipeline->label) +
                     " cannot run; its source is copied through instead");
      return false;
    }
    // Compared by identity: the entries were checked against the slots of the group's own
    // pipeline, and pairing them with another kernel's slots could run past the end or mix up
    // kinds.
    if (group->pipeline != pipeline) {
      device.error("bind group made for another pipeline than " + quoted(pipeline->label));
      return false;
    }
    // An empty dispatch is allowed and does nothing, so no error is reported.
    if (x == 0 || y == 0 || z == 0) return false;
    if (z != 1) {
      device.error("kernel " + quoted(pipeline->label) + ": 3D dispatches are not supported");
      return false;
    }
    const KernelDef& kernel = *pipeline->kernel;
    // One counter for the whole process, so numbers start at 1 and do not repeat between devices.
    // Relaxed order is enough, as no other data depends on it.
    static std::atomic<std::uint64_t> dispatches{0};
    KernelArgs& args = ready.args;
    args.dispatch = dispatches.fetch_add(1, std::memory_order_relaxed) + 1;
    // Workgroups times their size, such as 240 groups of 8 for 1920 invocations. The product is
    // made in 64 bits and then capped, so it fits the int conversions below.
    args.invocationsX = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(x) * kernel.workgroupX,
                                                              std::uint64_t(kMaxTextureSide) * 16));
    args.invocationsY = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(y) * kernel.workgroupY,
                                                              std::uint64_t(kMaxTextureSide) * 16));
    int clipWidth = int(args.invocationsX), clipHeight = int(args.invocationsY);
    bool clipped = false;
    for (std::size_t i = 0; i < group->entries.size(); ++i) {
      const BindGroupEntry& entry = group->entries[i];
      KernelArgs::Entry resolved;
      std::size_t span = 0;
      if (entry.buffer) {
        resolved.buffer = entry.buffer;
        resolved.bytes = entry.buffer.data() + entry.offset;
        // For a buffer this holds the length of the bound range, not of a row.
        resolved.rowBytes =
            std::size_t(entry.size == UINT64_MAX ? entry.buffer.size() - entry.offset : entry.size);
        span = resolved.rowBytes;
      } else {
        resolved.texture = entry.textureView.texture();
        resolved.bytes = resolved.texture.data(); // zero-fills a reused texture first
        resolved.rowBytes = resolved.texture.bytesPerRow();
        resolved.width = resolved.texture.width();
        resolved.height = resolved.texture.height();
        // Covers the whole texture even when the dispatch is clipped to less, so meets() treats
        // any use of the same texel memory as shared.
        span = resolved.rowBytes * std::size_t(std::max(resolved.height, 0));
        // Dispatches come in whole workgroups and can overshoot: a texture 1918 wide needs 240
        // groups of 8, which is 1920 invocations, clipped here to 1918. The first storage texture
        // decides; later ones do not change the area.
        if (!clipped && kernel.bindings[i].kind == BindingKind::StorageTexture) {
          clipWidth = std::min(clipWidth, resolved.width);
          clipHeight = std::min(clipHeight, resolved.height);
          clipped = true;
        }
      }
      const BindingKind kind = kernel.bindings[i].kind;
      // A storage buffer counts as written even if the kernel just reads it, because the slot kind
      // does not tell the two apart.
      const bool written =
          kind == BindingKind::StorageTexture || kind == BindingKind::StorageBuffer;
      (written ? ready.writes : ready.reads).emplace_back(resolved.bytes, resolved.bytes + span);
      // The entries were sorted by createBindGroup(), so the kernel finds binding i at index i.
      args.entries_.push_back(std::move(resolved));
    }
    ready.pixel = kernel.pixel;
    // A kernel that has both forms runs in its pixel form.
    ready.invocation = kernel.pixel ? nullptr : kernel.invocation;
    ready.clipWidth = clipWidth;
    ready.clipHeight = clipHeight;
    // A weight of 0 counts as 1, which keeps the product in leastRows() from vanishing.
    ready.texelsPerTexel = int(std::clamp<std::uint32_t>(kernel.texelsPerTexel, 1, 64));
    return ready.pixel || ready.invocation;
  }

  // A costly kernel's last band would keep the other threads waiting:
  // shrinking bands end short. A band of narrow rows (the small levels
  // of a pyramid) still holds enough texels to repay waking a thread.
  static constexpr int kLeastBandTexels = 4096;

  // The fewest rows a band of this dispatch holds: enough texels worked.
  static std::int64_t leastRows(const Ready& ready) {
    // Rows of 64 texels at weight 1 give 64 rows, and rows of 1920 give 2. Very wide or costly
    // rows give 0, which runTogether() raises to 1.
    return kLeastBandTexels /
           std::max<std::int64_t>(std::int64_t(ready.clipWidth) * ready.texelsPerTexel, 1);
  }

  // Invocations per piece: sixteen pieces per thread, rounded down, so the
  // few hundred strips and bands of a glow's composite go one by one, since
  // its lit bands cost far more than its blank ones and a run of lit calls
  // handed out together kept every other thread waiting on the one that
  // took it.
  static std::int64_t invocationGrain(std::int64_t total) {
    // On 8 threads the divisor is 128, so 1000 invocations go out 7 at a time, while 100 would
    // give 0 and are raised to 1.
    return std::max<std::int64_t>(1, total / (std::int64_t{core::parallelThreadCount()} * 16));
  }

  static void runAlone(const Ready& ready) {
    if (ready.pixel) {
      core::parallelForRowsShrinking(
          ready.clipHeight, [&](int y0, int y1) { ready.rows(y0, y1); }, int(leastRows(ready)));
    } else {
      // Split over every invocation, not only over rows: line kernels run
      // one row of invocations, each of which walks a whole line.
      core::parallelFor(
          ready.invocationCount(), invocationGrain(ready.invocationCount()),
          [&](std::int64_t begin, std::int64_t end) { ready.invocations(begin, end); });
    }
  }

  // Dispatches that share no written memory as one piece of parallel work:
  // each is cut as it would be alone (fixed bands, not shrinking ones, so
  // the pieces of all of them can be numbered up front) and the threads
  // take the pieces of all of them in turn.
  static void runTogether(const std::vector<Ready>& group) {
    // A dispatch with nothing beside it gets the shrinking bands of runAlone().
    if (group.size() == 1) return runAlone(group.front());
    const std::int64_t chunks = std::int64_t{core::parallelThreadCount()} * 4;
    // `firstPiece` holds running totals: dispatch i owns the pieces from firstPiece[i] up to, but
    // not including, firstPiece[i + 1]. The extra last element is the total.
    std::vector<std::int64_t> grain(group.size()), firstPiece(group.size() + 1, 0);
    for (std::size_t i = 0; i < group.size(); ++i) {
      const Ready& ready = group[i];
      std::int64_t count = 0;
      if (ready.pixel) {
        count = std::max(ready.clipHeight, 0);
        grain[i] = std::max<std::int64_t>({1, leastRows(ready), (count + chunks - 1) / chunks});
      } else {
        count = ready.invocationCount();
        grain[i] = invocationGrain(count);
      }
      // Rounded up, so a remainder gets a piece of its own. On 8 threads, 1080 rows of 1920 texels
      // at weight 1 have a grain of 34 and make 32 pieces; 100 invocations after them make 100, so
      // the totals are 0, 32, 132.
      firstPiece[i + 1] = firstPiece[i] + (count + grain[i] - 1) / grain[i];
    }
    core::parallelFor(firstPiece.back(), 1, [&](std::int64_t begin, std::int64_t end) {
      std::size_t i = 0;
      for (std::int64_t piece = begin; piece < end; ++piece) {
        // A loop and not a single test, as a dispatch without rows owns no pieces and has to be
        // stepped over. Pieces rise within a range, so `i` need not go back.
        while (piece >= firstPiece[i + 1])
          ++i;
        const Ready& ready = group[i];
        // With the totals 0, 32, 132, piece 40 is the ninth of the second dispatch and starts at
        // its invocation 8.
        const std::int64_t from = (piece - firstPiece[i]) * grain[i];
        if (ready.pixel) {
          // The last piece may be short: piece 31 of 1080 rows at a grain of 34 runs from 1054 to
          // 1080, not 1088.
          const std::int64_t to = std::min<std::int64_t>(from + grain[i], ready.clipHeight);
          ready.rows(int(from), int(to));
        } else {
          ready.invocations(from, std::min(from + grain[i], ready.invocationCount()));
        }
      }
    });
  }

  // The path of a dispatch that submit() meets outside a marked run.
  static void run(DeviceState& device, const std::shared_ptr<PipelineState>& pipeline,
                  const std::shared_ptr<BindGroupState>& group, std::uint32_t x, std::uint32_t y,
                  std::uint32_t z) {
    Ready ready;
    if (prepare(device, pipeline, group, x, y, z, ready)) runAlone(ready);
  }
};

namespace {

// A recorded dispatch, told apart from the other commands at submit time.
struct DispatchCommand {
  // Shared pointers let the recorded dispatch run after the caller has dropped its handles. It
  // must be recorded as this very type, since submit() recognises it through
  // std::function::target(); wrapped in a lambda it would end a side-by-side run.
  std::shared_ptr<DeviceState> device;
  std::shared_ptr<PipelineState> pipeline;
  std::shared_ptr<BindGroupState> group;
  std::uint32_t x = 0, y = 0, z = 0;
  void operator()() const { Dispatcher::run(*device, pipeline, group, x, y, z); }
};

// Where dispatches that may run side by side begin and end.
struct SideBySideMark {
  // True opens a run, false closes it.
  bool begin = true;
  // Does nothing, so submit() can call a closing mark like any other command.
  void operator()() const {}
};

// Runs the dispatches of commands [first, last) in order, each that writes
// nothing an earlier one of its run reads or writes (and reads nothing they
// write) joining that run, so the results are those of one after another.
void runSideBySide(const std::vector<std::function<void()>>& commands, std::size_t first,
                   std::size_t last) {
  std::vector<Dispatcher::Ready> group;
  for (std::size_t c = first; c < last; ++c) {
    // Not null here: submit() passes a range that it has found to hold nothing but dispatches.
    const auto* d = commands[c].target<DispatchCommand>();
    Dispatcher::Ready ready;
    if (!Dispatcher::prepare(*d->device, d->pipeline, d->group, d->x, d->y, d->z, ready)) continue;
    // Compared with each member of the group. If A writes one texture, B writes another and C
    // reads A's, then A and B run together, and C waits for them and opens the next group.
    if (std::any_of(group.begin(), group.end(),
                    [&](const Dispatcher::Ready& earlier) { return earlier.meets(ready); })) {
      Dispatcher::runTogether(group);
      group.clear();
    }
    group.push_back(std::move(ready));
  }
  // The last group has no later dispatch to set it off.
  if (!group.empty()) Dispatcher::runTogether(group);
}

} // namespace

// The mark is recorded like a command and takes effect at submit time. Any command other than a
// dispatch ends the run as well, so a copy placed between two dispatches keeps them in separate
// steps.
void beginSideBySide(CommandEncoder& encoder) {
  encoder.callback(SideBySideMark{true});
}

void endSideBySide(CommandEncoder& encoder) {
  encoder.callback(SideBySideMark{false});
}

void CommandEncoder::recordDispatch(const ComputePipeline& pipeline, const BindGroup& group,
                                    std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  // Stores the shared states rather than the handles, in the one form that submit() can tell apart
  // from other commands.
  callback(DispatchCommand{device_, pipeline.state_, group.state_, x, y, z});
}

void CommandEncoder::callback(std::function<void()> work) {
  // An encoder that did not come from createCommandEncoder() may have no list; its work is then
  // dropped.
  if (commands_) commands_->push_back(std::move(work));
}

void CommandEncoder::copyTextureToTexture(const TexelCopyTextureInfo& source,
                                          const TexelCopyTextureInfo& destination,
                                          const Extent3D& size) {
  // The arguments are captured by value, so the textures stay alive until the command has run.
  // Checks and errors belong to submit time, not to the moment of recording.
  callback([device = device_, source, destination, size] {
    const Texture& from = source.texture;
    const Texture& to = destination.texture;
    // Validity comes first and the region last. Ruling out equal textures also meets the demand of
    // copyRows() that its two sides do not overlap.
    const char* problem = nullptr;
    if (!from.valid() || !to.valid())
      problem = "a texture is invalid";
    else if (!(from.usage() & TextureUsage::CopySrc) || !(to.usage() & TextureUsage::CopyDst))
      problem = "the source lacks copy-source or the destination copy-destination usage";
    else if (from == to)
      problem = "source and destination are the same texture";
    else if (from.format() != to.format())
      problem = "the formats differ";
    else if (!regionInside(from, source.origin, size) ||
             !regionInside(to, destination.origin, size))
      problem = "the region lies outside a texture";
    if (problem) {
      device->error(std::string("copy from texture \"") + from.label() + "\" to \"" + to.label() +
                    "\": " + problem);
      return;
    }
    const std::size_t texel = std::size_t(bytesPerTexel(from.format()));
    // The row pointer is advanced by whole texels: origin x of 10 with 4-byte texels starts 40
    // bytes into the row.
    copyRows(to.row<std::byte>(int(destination.origin.y)) + destination.origin.x * texel,
             to.bytesPerRow(), from.row<std::byte>(int(source.origin.y)) + source.origin.x * texel,
             from.bytesPerRow(), size.width * texel, size.height);
  });
}

void CommandEncoder::copyTextureToBuffer(const TexelCopyTextureInfo& source,
                                         const TexelCopyBufferInfo& destination,
                                         const Extent3D& size) {
  callback([device = device_, source, destination, size] {
    const Texture& from = source.texture;
    const Buffer& to = destination.buffer;
    // Harmless before the validity check: a handle without storage has an undefined format, which
    // gives 0.
    const std::size_t texel = std::size_t(bytesPerTexel(from.format()));
    const char* problem = nullptr;
    if (!from.valid() || !to.valid())
      problem = "the texture or the buffer is invalid";
    else if (!(from.usage() & TextureUsage::CopySrc) || !(to.usage() & BufferUsage::CopyDst))
      problem = "the texture lacks copy-source or the buffer copy-destination usage";
    else if (!regionInside(from, source.origin, size))
      problem = "the region lies outside the texture";
    else
      problem =
          checkBufferLayout(destination.layout, to.size(), size.width * texel, size.height, true);
    if (problem) {
      device->error("copy from texture \"" + from.label() + "\" to a buffer: " + problem);
      return;
    }
    // Just the texels of each row are written, so padding between the buffer's rows keeps what it
    // held.
    copyRows(to.data() + destination.layout.offset, destination.layout.bytesPerRow,
             from.row<std::byte>(int(source.origin.y)) + source.origin.x * texel,
             from.bytesPerRow(), size.width * texel, size.height);
  });
}

void CommandEncoder::copyBufferToBuffer(const Buffer& source, std::uint64_t sourceOffset,
                                        const Buffer& destination, std::uint64_t destinationOffset,
                                        std::uint64_t size) {
  callback([device = device_, source, sourceOffset, destination, destinationOffset, size] {
    // The bounds are tested before the overlap, so the sums in the overlap test cannot wrap.
    // Copying within one buffer is allowed when the ranges are apart: 64 bytes from offset 0 to
    // offset 64 touch but do not overlap.
    const char* problem = nullptr;
    if (!source.valid() || !destination.valid())
      problem = "a buffer is invalid";
    else if (!(source.usage() & BufferUsage::CopySrc) ||
             !(destination.usage() & BufferUsage::CopyDst))
      problem = "the buffers lack copy-source or copy-destination usage";
    else if (sourceOffset > source.size() || size > source.size() - sourceOffset ||
             destinationOffset > destination.size() ||
             size > destination.size() - destinationOffset)
      problem = "the range lies outside a buffer";
    else if (source == destination && sourceOffset < destinationOffset + size &&
             destinationOffset < sourceOffset + size)
      problem = "the ranges overlap";
    if (problem) {
      device->error(std::string("copy between buffers: ") + problem);
      return;
    }
    // An empty buffer may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (size > 0)
      std::memcpy(destination.data() + destinationOffset, source.data() + sourceOffset,
                  std::size_t(size));
  });
}

void CommandEncoder::copyBufferToTexture(const TexelCopyBufferInfo& source,
                                         const TexelCopyTextureInfo& destination,
                                         const Extent3D& size) {
  callback([device = device_, source, destination, size] {
    const Buffer& from = source.buffer;
    const Texture& to = destination.texture;
    const std::size_t texel = std::size_t(bytesPerTexel(to.format()));
    const char* problem = nullptr;
    if (!from.valid() || !to.valid())
      problem = "the buffer or the texture is invalid";
    else if (!(from.usage() & BufferUsage::CopySrc) || !(to.usage() & TextureUsage::CopyDst))
      problem = "the buffer lacks copy-source or the texture copy-destination usage";
    else if (!regionInside(to, destination.origin, size))
      problem = "the region lies outside the texture";
    else
      problem =
          checkBufferLayout(source.layout, from.size(), size.width * texel, size.height, true);
    // Nothing has been written at this point, so a refused copy leaves the texture as it was.
    if (problem) {
      device->error("copy from a buffer to texture \"" + to.label() + "\": " + problem);
      return;
    }
    copyRows(to.row<std::byte>(int(destination.origin.y)) + destination.origin.x * texel,
             to.bytesPerRow(), from.data() + source.layout.offset, source.layout.bytesPerRow,
             size.width * texel, size.height);
  });
}

CommandBuffer CommandEncoder::finish() {
  CommandBuffer buffer;
  buffer.commands_ = std::move(commands_);
  // A fresh list keeps the encoder usable, and what it records next cannot slip into the buffer
  // just finished.
  commands_ = std::make_shared<std::vector<std::function<void()>>>();
  return buffer;
}

// ---------------------------------------------------------------- queue

void Queue::submit(std::span<const CommandBuffer> commands) const {
  for (const auto& buffer : commands) {
    // A command buffer that did not come from finish() has no list and is passed over.
    if (!buffer.commands_) continue;
    const auto& list = *buffer.commands_;
    for (std::size_t c = 0; c < list.size(); ++c) {
      const auto* mark = list[c].target<SideBySideMark>();
      // Closing marks and dispatches outside a run come through here too and are simply called.
      if (!mark || !mark->begin) {
        list[c]();
        continue;
      }
      // The dispatches after the mark, up to its end or another command.
      std::size_t end = c + 1;
      while (end < list.size() && list[end].target<DispatchCommand>())
        ++end;
      runSideBySide(list, c + 1, end);
      // The loop's own increment then lands on the command that ended the run. With a mark at 3
      // and dispatches at 4 to 6, `end` is 7, `c` becomes 6, and 7 comes next. With no dispatches,
      // `c` stays where it was.
      c = end - 1;
    }
  }
}

// Writes at once instead of recording, so commands submitted earlier have seen the old bytes and
// those submitted later see the new ones, even if they were recorded before this call.
void Queue::writeBuffer(const Buffer& buffer, std::uint64_t offset, const void* data,
                        std::size_t size) const {
  // Returns ahead of the checks, so an empty write reports no error and may pass a null pointer.
  if (size == 0) return;
  const char* problem = nullptr;
  if (!buffer.valid())
    problem = "the buffer is invalid";
  else if (!(buffer.usage() & BufferUsage::CopyDst))
    problem = "the buffer lacks copy-destination usage";
  else if (offset > buffer.size() || size > buffer.size() - offset)
    problem = "the write lies outside the buffer";
  if (problem) {
    device_->error(std::string("buffer write: ") + problem);
    return;
  }
  std::memcpy(buffer.data() + offset, data, size);
}

// Copies before returning, so the caller may reuse `data` straight away. Unlike the recorded
// copies, it asks for no 256-byte row alignment.
void Queue::writeTexture(const TexelCopyTextureInfo& destination, const void* data,
                         std::size_t dataSize, const TexelCopyBufferLayout& layout,
                         const Extent3D& size) const {
  const Texture& to = destination.texture;
  const std::size_t texel = std::size_t(bytesPerTexel(to.format()));
  const char* problem = nullptr;
  if (!to.valid())
    problem = "the texture is invalid";
  else if (!(to.usage() & TextureUsage::CopyDst))
    problem = "the texture lacks copy-destination usage";
  else if (!regionInside(to, destination.origin, size))
    problem = "the region lies outside the texture";
  else
    problem = checkBufferLayout(layout, dataSize, size.width * texel, size.height, false);
  if (problem) {
    device_->error("write to texture \"" + to.label() + "\": " + problem);
    return;
  }
  // `layout.offset` was checked against `dataSize` along with the span of the rows, so the reads
  // stay within the caller's data.
  copyRows(to.row<std::byte>(int(destination.origin.y)) + destination.origin.x * texel,
           to.bytesPerRow(), static_cast<const std::byte*>(data) + layout.offset,
           layout.bytesPerRow, size.width * texel, size.height);
}

} // namespace tarn::gpu::cpu
