#pragma once
// The one process-wide pool for parallel work over rows or tiles.
//
// The calling thread takes part in its own work and waits on it alone, so the
// interface and the render thread may both call at once. A call made from
// inside a task runs inline on that thread, so nesting never deadlocks. Work is
// split into chunks handed out in any order: callers must write each output
// element from exactly one index, so that no result depends on the chunk size
// or the thread count.
#include "core/base/hook.h"

#include <cstdint>
#include <functional>

namespace tarn::core {

// Runs body(begin, end) over [0, count) in chunks of at most `grain` indices
// (at least 1). Returns when every chunk has run. The first exception thrown by
// a chunk is rethrown here once all chunks have finished or been skipped.
void parallelFor(std::int64_t count, std::int64_t grain,
                 const std::function<void(std::int64_t begin, std::int64_t end)>& body);

// Runs `work` on the calling thread as one piece of parallel work, so the
// parallel calls inside it run inline instead of in a burst over the pool.
void runOnThisThreadAlone(const std::function<void()>& work);

// Rows [0, height) in bands sized so that every thread gets several.
void parallelForRows(int height, const std::function<void(int y0, int y1)>& body);

// Rows [0, height) in bands that shrink as the rows run out: each takes a
// fixed share of the rows left, down to `leastRows` (the last band may be
// shorter). For costly rows, so that no thread waits long at the end on
// another's band; `leastRows` keeps a band of narrow rows worth a thread's
// wake-up, and all the rows run on the caller when they make one band.
void parallelForRowsShrinking(int height, const std::function<void(int y0, int y1)>& body,
                              int leastRows = 1);

// The rectangle width × height in tiles of tileWidth × tileHeight pixels (the
// last row and column of tiles may be smaller); body gets [x0, x1) × [y0, y1).
void parallelForTiles(int width, int height, int tileWidth, int tileHeight,
                      const std::function<void(int x0, int y0, int x1, int y1)>& body);

// Threads that share parallel work, the calling thread included. At first use
// it is TARN_CPU_THREADS when that holds a whole number from 1 to 256, else the
// hardware's thread count.
int parallelThreadCount();

// Changes that count for later calls (tests and benchmarks compare counts in
// one run); 0 restores the default. Workers are started as needed and kept.
void setParallelThreadCount(int threads);

// Runs setup once on every worker thread of the pool (starting workers up to
// the thread count) and then on the calling thread, one thread at a time, so
// that per-thread state is made before work needs it and not all at once. The
// first exception thrown is rethrown here once every thread has run. Called
// from inside parallel work, it sets up the calling thread only.
void runOnEveryThread(const std::function<void()>& setup);

// Called on a worker as it takes up a job of `count` indices, before it
// claims any chunk of it: lets tests hold workers back or see how many woke.
Hook<std::function<void(std::int64_t count)>>& workerTakesJobHook();

// Called on each worker the pool starts, before it takes up any job: what
// start-up did to the workers there were then (their priority), it does to
// those started later. A throw is dropped.
Hook<std::function<void()>>& workerStartsHook();

// True on a thread that is running a chunk of parallel work.
bool insideParallelWork();

} // namespace tarn::core
