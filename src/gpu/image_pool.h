#pragma once
// Image memory kept for reuse. A fresh full-HD float image costs tens of
// milliseconds in page faults alone, more than most work done on it, so the
// memory of a released texture waits here for the next texture of the same
// size and format.
#include "gpu/format.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarn::gpu::cpu {

// One image's bytes, 64-byte aligned. Returned to the pool when destroyed.
class ImageMemory {
public:
  ~ImageMemory();
  ImageMemory(const ImageMemory&) = delete;
  ImageMemory& operator=(const ImageMemory&) = delete;

  std::byte* data() const { return data_; }
  std::size_t bytes() const { return bytes_; }
  // False when the bytes still hold an earlier image's texels.
  bool zeroed() const { return zeroed_; }

private:
  ImageMemory() = default;
  std::byte* data_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t mapped_ = 0; // bytes mapped from the system, 0 for heap memory
  std::uint64_t key_ = 0;
  bool zeroed_ = false;
  friend struct ImagePoolAccess;
};

// Memory for width × height texels of `format`, reused when the pool holds an
// idle block of that size and format; null when the system refuses memory or
// the budget below would be passed.
std::unique_ptr<ImageMemory> acquireImageMemory(int width, int height, TextureFormat format);

// Hands a block straight back to the system instead of keeping it for the
// next image of its size: for memory that no later request will ask for,
// which would otherwise stay resident until the pool's idle time runs out.
void discardImageMemory(std::unique_ptr<ImageMemory> memory);

struct ImagePoolStats {
  std::uint64_t reused = 0;  // blocks handed out again
  std::uint64_t fresh = 0;   // blocks taken from the system
  std::size_t idleBytes = 0; // bytes waiting for reuse
  std::size_t idleBlocks = 0;
  std::size_t liveBytes = 0; // bytes of images in use
  std::size_t peakBytes = 0; // the most in use at once since the last reset
  std::size_t budget = 0;
};
ImagePoolStats imagePoolStats();

// The idle bytes kept by default: what a graphics device's resource cache
// would keep for reuse (256 MiB). Idle memory is process memory here, so
// it counts against the machine's RAM, not a graphics card's.
inline constexpr std::size_t kDefaultImagePoolLimit = std::size_t{256} << 20;

// Idle bytes above `bytes` go back to the system, least recently released
// first.
void setImagePoolLimit(std::size_t bytes);
// Returns every idle block to the system; releaseImageMemoryIdleFor
// (image_pool_age.h) returns those idle for a while.
void releaseIdleImageMemory();

// The memory images in use may take together, idle blocks included: past
// it, acquireImageMemory refuses rather than letting a frame's work
// textures grow until the system ends the program with unsaved work. By
// default a quarter of physical memory; 0 sets the default again.
std::size_t defaultImageMemoryBudget();
void setImageMemoryBudget(std::size_t bytes);
// Starts the peak of ImagePoolStats over from what is in use now.
void resetImageMemoryPeak();

} // namespace tarn::gpu::cpu
