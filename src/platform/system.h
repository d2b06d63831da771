#pragma once
// A few questions to the system: memory in use, physical memory, the font
// smoothing setting and the timer resolution; and a thread's priority.
#include <cstdint>

namespace tarn::platform {

struct MemoryUsage {
  std::uint64_t workingSet = 0; // resident memory of the process
  std::uint64_t videoInUse = 0; // the GPU figures: unknown here, 0
  std::uint64_t videoBudget = 0;
  std::uint64_t sharedInUse = 0;
};
MemoryUsage memoryUsage();

struct PhysicalMemory {
  std::uint64_t total = 0, available = 0;
};
PhysicalMemory totalMemory();

// Sub-pixel order of text smoothing: 0 none or unknown, 1 RGB, 2 BGR.
int fontSmoothing();
// Sleeps are already accurate to well under a millisecond here.
void raiseTimerResolution();
// Puts the calling thread behind the interface's when both want a core: for
// threads of long background work (drawing pictures), so that a paint is not
// queued behind them. Once per thread; later calls change nothing.
void lowerThisThreadPriority();

} // namespace tarn::platform
