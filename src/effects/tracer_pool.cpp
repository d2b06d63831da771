#include "effects/tracer_pool.h"

#include "core/base/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

namespace tarn::effects::tracer {

int threadsTakingPart() {
  if (core::insideParallelWork()) return 1;
  return std::max(1, core::parallelThreadCount());
}

void runRanges(int rows, const std::function<void(int first, int last)>& fn) {
  if (rows <= 0) return;
  const std::int64_t ranges = std::int64_t{4} * threadsTakingPart();
  const std::int64_t grain = std::max<std::int64_t>(1, (rows + ranges - 1) / ranges);
  core::parallelFor(rows, grain,
                    [&fn](std::int64_t first, std::int64_t last) { fn(int(first), int(last)); });
}

void parallelRows(int rows, const std::function<void(int y)>& f) {
  runRanges(rows, [&f](int first, int last) {
    for (int y = first; y < last; ++y)
      f(y);
  });
}

namespace {

// The shared state of a staged job: per stage the next piece to hand out
// and the pieces finished.
struct StagedJob {
  explicit StagedJob(const std::vector<Stage>& s) : stages(s), next(s.size()), done(s.size()) {}
  const std::vector<Stage>& stages;
  std::vector<std::atomic<int>> next, done;
  std::atomic<bool> failed{false};
  std::mutex errorLock;
  std::exception_ptr error;

  // Takes pieces stage by stage until none is left. A thread waits for a
  // stage's last pieces only once all of them have been handed out, to
  // threads that are running them, so the wait always ends; it sleeps on
  // the count rather than watching it, so the cores stay free meanwhile.
  void takePart() {
    for (std::size_t s = 0; s < stages.size(); ++s) {
      const Stage& stage = stages[s];
      for (int i = next[s].fetch_add(1); i < stage.pieces; i = next[s].fetch_add(1)) {
        if (!failed.load(std::memory_order_relaxed)) {
          try {
            stage.run(i);
          } catch (...) {
            std::lock_guard lock(errorLock);
            if (!error) error = std::current_exception();
            failed = true;
          }
        }
        if (done[s].fetch_add(1, std::memory_order_acq_rel) + 1 == stage.pieces)
          done[s].notify_all();
      }
      for (int seen = done[s].load(std::memory_order_acquire); seen < stage.pieces;
           seen = done[s].load(std::memory_order_acquire))
        done[s].wait(seen, std::memory_order_acquire);
    }
  }
};

} // namespace

void runStages(const std::vector<Stage>& stages) {
  StagedJob job(stages);
  int most = 1;
  for (const Stage& stage : stages)
    most = std::max(most, stage.pieces);
  // One call per thread that may take part; calls that find nothing left
  // return at once. Inside parallel work the one call runs every stage.
  const int calls = std::min(most, threadsTakingPart());
  core::parallelFor(calls, 1, [&job](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i < last; ++i)
      job.takePart();
  });
  if (job.error) std::rethrow_exception(job.error);
}

} // namespace tarn::effects::tracer
