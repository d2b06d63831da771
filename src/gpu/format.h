#pragma once
// Texture formats and usage bits, with the values the WebGPU names carry.
#include <cstdint>

namespace tarn::gpu::cpu {

enum class TextureFormat : std::uint32_t {
  Undefined = 0,
  R8Uint = 0x03,
  R16Uint = 0x07,
  R32Float = 0x0C,
  RGBA8Unorm = 0x16,
  RGBA8UnormSrgb = 0x17,
  BGRA8Unorm = 0x1B,
  RGBA16Float = 0x22,
  RGBA32Float = 0x23,
  Depth32Float = 0x2D,
};

namespace TextureUsage {
constexpr std::uint32_t None = 0;
constexpr std::uint32_t CopySrc = 1;
constexpr std::uint32_t CopyDst = 2;
constexpr std::uint32_t TextureBinding = 4;
constexpr std::uint32_t StorageBinding = 8;
constexpr std::uint32_t RenderAttachment = 16;
} // namespace TextureUsage

namespace BufferUsage {
constexpr std::uint32_t None = 0;
constexpr std::uint32_t MapRead = 1;
constexpr std::uint32_t MapWrite = 2;
constexpr std::uint32_t CopySrc = 4;
constexpr std::uint32_t CopyDst = 8;
constexpr std::uint32_t Index = 16;
constexpr std::uint32_t Vertex = 32;
constexpr std::uint32_t Uniform = 64;
constexpr std::uint32_t Storage = 128;
} // namespace BufferUsage

// Bytes of one texel; 0 for Undefined.
int bytesPerTexel(TextureFormat format);
// The format's WebGPU spelling ("rgba32float"), for messages.
const char* formatName(TextureFormat format);

// Largest texture side and the largest texture in bytes: beyond either a
// texture is invalid and its maker's fallback runs.
constexpr int kMaxTextureSide = 16384;
constexpr std::uint64_t kMaxTextureBytes = std::uint64_t{1} << 31;

} // namespace tarn::gpu::cpu
