#include "core/base/memory_reuse.h"

#include <atomic>
#include <mutex>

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

std::size_t listRoom(std::size_t count) {
  constexpr std::size_t kLong = 1024, kStep = 256;
  return count < kLong ? count : (count + kStep) / kStep * kStep;
}

void giveBackFreeMemory() {
  malloc_trim(0);
}

namespace {
std::atomic<bool> giveBacksHeld{false};
std::atomic<bool> giveBackOwed{false};

std::mutex padMutex;
int padHolders = 0; // guarded by padMutex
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

// When a thread's heap cannot grow by a request, the allocator makes it a
// new heap, frees the old heap's top into it and, if that top and the room
// the old heap has left pass the top pad, deletes the new heap again and
// serves the request from the main heap. During an export that was the
// encoder's 7 to 12 MB buffers and the frames' 8 MB ones, nearly every
// frame. A pad above them stops it; it is not kept at all times because
// trims then stop at the pad, so a freed 4K frame no longer stays at the
// top of a heap and an idle program keeps more.
PadHeapTops::PadHeapTops() {
  constexpr int kPadAboveFrameBuffers = 16 << 20;
  std::lock_guard lock(padMutex);
  if (padHolders++ == 0) mallopt(M_TOP_PAD, kPadAboveFrameBuffers);
}

PadHeapTops::~PadHeapTops() {
  constexpr int kAllocatorsPad = 128 << 10; // the allocator's own default
  std::lock_guard lock(padMutex);
  if (--padHolders == 0) mallopt(M_TOP_PAD, kAllocatorsPad);
}

} // namespace tarn::core
