#pragma once
// The freed pixel buffers that wait for reuse (see Pixels): their bound and
// how their owner hands back what no picture asked for in a while.
#include <chrono>
#include <cstddef>

namespace tarn::gfx {

// Freed buffers of 1 MiB and more wait for the next picture of the same
// size, up to this many bytes (and 128 buffers); the oldest go first.
inline constexpr std::size_t kPixelPoolLimit = std::size_t{256} << 20;

struct PixelPoolStats {
  std::size_t idleBytes = 0;
  std::size_t idleBuffers = 0;
};
PixelPoolStats pixelPoolStats();

// Frees the buffers released before `cutoff` and not taken again since: a
// picture size that is no longer drawn does not keep its memory.
void releasePixelMemoryIdleSince(std::chrono::steady_clock::time_point cutoff);

} // namespace tarn::gfx
