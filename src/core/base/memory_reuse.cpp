#include "core/base/memory_reuse.h"

#include <atomic>

#include <malloc.h>

namespace tarn::core {

bool keepFreedBuffers() {
  constexpr int kLargestHeapBuffer = 32 << 20;
  // Other threads' heaps (decoders, encoders, the pool) are at most 64 MiB
  // each and shrink their top only past this threshold: above that size
  // they would keep every page they ever touched. A 4K frame (31.6 MiB)
  // freed at the top of a heap still stays for the next one.
  constexpr int kGiveBackAbove = 40 << 20;
  // A fixed threshold also stops the allocator from moving it on its own.
  const bool served = mallopt(M_MMAP_THRESHOLD, kLargestHeapBuffer) == 1;
  const bool kept = mallopt(M_TRIM_THRESHOLD, kGiveBackAbove) == 1;
  return served && kept;
}

void giveBackFreeMemory() {
  malloc_trim(0);
}

namespace {
std::atomic<bool> giveBacksHeld{false};
std::atomic<bool> giveBackOwed{false};
} // namespace

bool giveBackAfterPurge(std::size_t freedBytes) {
  if (freedBytes < kGiveBackAfterFreeing) return false;
  if (giveBacksHeld.load()) {
    giveBackOwed.store(true);
    return false;
  }
  giveBackFreeMemory();
  return true;
}

void holdGiveBacks(bool held) {
  giveBacksHeld.store(held);
}

bool takeOwedGiveBack() {
  return giveBackOwed.exchange(false);
}

} // namespace tarn::core
