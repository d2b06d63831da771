#pragma once
// The freed pixel buffers that wait for reuse (see Pixels): their bound and
// how their owner hands back what no picture asked for in a while.
#include <cstddef>

namespace tarn::gfx {

struct Pixels;

// Freed buffers of 1 MiB and more wait for the next picture of the same
// size (up to 128 buffers; the oldest go first). Together with the pictures
// holding pooled storage now, they hold at most as many bytes as the
// pictures of the largest frame so far held at once, so that a frame drawn
// again takes no fresh pages but the pool never raises the peak; at least
// this many bytes, so that a few frames of smaller pictures are kept too,
// and never more than the budget below.
inline constexpr std::size_t kPixelPoolLimit = std::size_t{256} << 20;

struct PixelPoolStats {
  std::size_t idleBytes = 0;
  std::size_t idleBuffers = 0;
  std::size_t limit = 0; // the idle bytes kept at most now, beside the pictures
  std::size_t lentBytes = 0; // buffers of 1 MiB and more that pictures hold now
};
PixelPoolStats pixelPoolStats();

// The most the pool keeps idle however large the frames: a quarter of
// physical memory, as for the device's images (the floor above where the
// system does not say). 0 sets the default again; a smaller budget lets
// the oldest idle buffers go at once.
std::size_t defaultPixelPoolBudget();
void setPixelPoolBudget(std::size_t bytes);

// Frees the buffers released more than `seconds` ago by the process clock
// and not taken again since: a picture size that is no longer drawn does
// not keep its memory. Returns the bytes freed.
std::size_t releasePixelMemoryIdleFor(double seconds);
// Frees every buffer waiting for reuse.
void releaseIdlePixelMemory();

// Hands the storage of `pixels` straight back to the system and leaves them
// empty, instead of keeping it for the next picture of its size: for
// storage that no later picture will ask for at that size.
void discardPixelStorage(Pixels& pixels);

} // namespace tarn::gfx
