#pragma once
// The processor device's textures and buffers: handles that share their
// storage, which the device makes, checks and runs kernels over (device.h).
// Kernels see them too, so they stand apart from the device itself.
#include "gpu/format.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarn::gpu::cpu {

struct TextureStorage;
struct BufferStorage;
class TextureView;

struct Extent3D {
  std::uint32_t width = 1, height = 1, depthOrArrayLayers = 1;
};
struct Origin3D {
  std::uint32_t x = 0, y = 0, z = 0;
};

struct TextureDescriptor {
  std::string label;
  std::uint32_t usage = TextureUsage::None;
  Extent3D size;
  TextureFormat format = TextureFormat::Undefined;
  std::uint32_t mipLevelCount = 1;
  std::uint32_t sampleCount = 1;
};

// A reference to a texture's storage; copies share it. A null handle has no
// storage; an invalid one has a descriptor but no texels.
class Texture {
public:
  Texture() = default;
  explicit operator bool() const { return storage_ != nullptr; }
  bool valid() const;
  int width() const;
  int height() const;
  TextureFormat format() const;
  std::uint32_t usage() const;
  const std::string& label() const;
  std::size_t bytesPerRow() const;
  // The texels, rows top to bottom without gaps; null for an invalid texture.
  // A new texture reads as zero.
  std::byte* data() const;
  template <class T> T* row(int y) const {
    return reinterpret_cast<T*>(data() + std::size_t(y) * bytesPerRow());
  }
  TextureView createView() const;
  bool operator==(const Texture& other) const { return storage_ == other.storage_; }

private:
  friend class Device;
  std::shared_ptr<TextureStorage> storage_;
};

// One mip level and one layer: the whole texture.
class TextureView {
public:
  TextureView() = default;
  explicit TextureView(Texture texture) : texture_(std::move(texture)) {}
  explicit operator bool() const { return bool(texture_); }
  const Texture& texture() const { return texture_; }

private:
  Texture texture_;
};

struct BufferDescriptor {
  std::string label;
  std::uint32_t usage = BufferUsage::None;
  std::uint64_t size = 0;
  bool mappedAtCreation = false;
};

namespace MapMode {
constexpr std::uint32_t Read = 1;
constexpr std::uint32_t Write = 2;
} // namespace MapMode

enum class MapAsyncStatus { Success, Error };

class Buffer {
public:
  Buffer() = default;
  explicit operator bool() const { return storage_ != nullptr; }
  bool valid() const;
  std::uint64_t size() const;
  std::uint32_t usage() const;
  const std::string& label() const;
  // The bytes as kernels and copies see them; null for an invalid buffer.
  std::byte* data() const;
  // Maps at once: the callback runs before this returns.
  void mapAsync(std::uint32_t mode, std::size_t offset, std::size_t size,
                const std::function<void(MapAsyncStatus, std::string_view)>& callback);
  // Null unless the range lies inside a mapped buffer.
  void* getMappedRange(std::size_t offset = 0, std::size_t size = SIZE_MAX);
  const void* getConstMappedRange(std::size_t offset = 0, std::size_t size = SIZE_MAX) const;
  void unmap();
  bool operator==(const Buffer& other) const { return storage_ == other.storage_; }

private:
  friend class Device;
  std::shared_ptr<BufferStorage> storage_;
};

} // namespace tarn::gpu::cpu
