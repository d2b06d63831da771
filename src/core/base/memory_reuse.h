#pragma once
// How the process's allocator treats large buffers.

#include <cstddef>

namespace tarn::core {

// Frames, tiles and meshes are allocated and freed every frame at sizes of
// several megabytes. By default such buffers are mapped fresh from the system
// and unmapped when freed, so every frame pays a page fault per 4 KiB page
// again. This keeps freed buffers of up to 32 MiB (the largest the allocator
// allows to serve from its heap) in the process for reuse, and gives memory
// back only when more than 40 MiB lie free at the top of a heap (the main
// heap or another thread's, which is at most 64 MiB). Call once at start-up,
// before threads start. Returns false where the allocator does not take the
// setting (e.g. under a sanitizer's allocator).
bool keepFreedBuffers();

// Hands every free page of the heaps back to the system, wherever it lies in
// a heap. What keepFreedBuffers keeps serves the next frame while frames are
// being made; once the program is quiet, it should hold only what it uses.
// Costs a walk over the free lists and, later, fresh page faults for what is
// allocated again, so callers do it every few seconds at most.
void giveBackFreeMemory();

// What a purge must have freed for giveBackAfterPurge to hand it back: a
// few large pictures, or a decoder's frame pool. Less waits in the heaps,
// which the next frames reuse.
inline constexpr std::size_t kGiveBackAfterFreeing = std::size_t{64} << 20;

// Called by timed purges with the bytes they freed: memory freed in the
// heaps stays resident (the allocator keeps it for reuse, and only the top
// of a heap goes back by itself), so a purge that freed at least
// kGiveBackAfterFreeing hands the free pages back. Returns whether it did.
// While give-backs are held, it only leaves one owed.
bool giveBackAfterPurge(std::size_t freedBytes);

// Held while the program plays or renders: a give-back holds each heap's
// lock while it hands the pages back, for milliseconds, and every thread
// that allocates meanwhile waits, the window's included. Purges then leave
// the give-back owed to the next quiet moment.
void holdGiveBacks(bool held);
// Whether a purge left a give-back owed since the last call; clears it.
bool takeOwedGiveBack();

// Room to reserve for a list of `count` elements that is made anew again
// and again as it grows by a few (a large composition's layer lists, made
// for every scene build and journal step): a long list gets a little more,
// rounded, so that the list made after a few more elements fits where the
// last one was and takes no fresh pages.
std::size_t listRoom(std::size_t count);

// Held while a video encoder is open: its threads and the frames' threads
// then ask for buffers of several megabytes each frame, and a thread's heap
// that cannot grow by one hands it to the main heap, whose lock the window
// then waits on behind them. While any is held, the heaps keep 16 MiB free
// at their top when they trim, which keeps such requests in their thread's
// heap; heaps give back as before once the last is gone.
class PadHeapTops {
public:
  PadHeapTops();
  ~PadHeapTops();
  PadHeapTops(const PadHeapTops&) = delete;
  PadHeapTops& operator=(const PadHeapTops&) = delete;
};

} // namespace tarn::core
