#pragma once
// What a program's own quiet spell hands back, for benchmarks that measure
// memory after another run in the same process: the pixel and image pools'
// idle buffers, then the heaps' free pages.
#include "core/base/memory_reuse.h"
#include "gfx/pixel_pool.h"
#include "gpu/image_pool.h"

namespace tarn::bench {

inline void handBackIdleMemory() {
  gfx::releaseIdlePixelMemory();
  gpu::cpu::releaseIdleImageMemory();
  core::giveBackFreeMemory();
}

} // namespace tarn::bench
