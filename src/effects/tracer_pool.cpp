#include "effects/tracer_pool.h"

#include "core/base/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tarn::effects::tracer {

struct RowPool::Job {
  RangeFunction function;
  int rows = 0;
  int chunks = 0;
  // Workers allowed to take chunks, and how many have come for the job.
  int helpers = 0;
  std::atomic<int> joined{0};
  // Sleeping workers still to be woken for the job.
  std::atomic<int> toWake{0};
  std::atomic<int> nextChunk{0};
  std::atomic<int> chunksDone{0};
  // The first exception a range threw; kept until every chunk is done.
  std::mutex errorLock;
  std::exception_ptr error;
};

namespace {

// Runs chunks of the job until none is left. Returns true when this thread
// finished the last one.
bool chunkLoop(RowPool::Job& job) {
  bool last = false;
  for (int i = job.nextChunk.fetch_add(1); i < job.chunks; i = job.nextChunk.fetch_add(1)) {
    int first = 0, end = 0;
    chunkRange(job.rows, job.chunks, i, first, end);
    try {
      job.function(first, end);
    } catch (...) {
      // A worker must not let it escape (that ends the process); the poster
      // rethrows it once the job is over.
      std::lock_guard lock(job.errorLock);
      if (!job.error) job.error = std::current_exception();
    }
    if (job.chunksDone.fetch_add(1) + 1 == job.chunks) last = true;
  }
  return last;
}

// A hint to the core that this thread is waiting on memory another writes.
void relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// Watches `done` for up to `spin`; true once it holds.
template <class Done> bool watch(std::chrono::microseconds spin, const Done& done) {
  if (spin.count() <= 0) return done();
  const auto until = std::chrono::steady_clock::now() + spin;
  for (;;) {
    // The clock is read once per several checks: it costs more than one.
    for (int k = 0; k < 32; ++k) {
      if (done()) return true;
      relax();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
    // A thread woken onto this core (a worker of this job among them) runs
    // now rather than after the watch.
    std::this_thread::yield();
  }
}

} // namespace

int RowPool::workerCountFor(unsigned hardwareThreads) {
  if (hardwareThreads == 0) return 3;
  return std::max(1, int(hardwareThreads) - 1);
}

RowPool& RowPool::instance() {
  static RowPool* pool = new RowPool(workerCountFor(std::thread::hardware_concurrency()));
  return *pool;
}

RowPool::RowPool(int workers, std::chrono::microseconds spin) : spin_(spin) {
  workers_.reserve(std::size_t(std::max(0, workers)));
  for (int i = 0; i < workers; ++i)
    workers_.emplace_back([this] { workerLoop(); });
}

RowPool::~RowPool() {
  {
    std::lock_guard lock(stateLock_);
    stopping_.store(true);
  }
  work_.notify_all();
  for (auto& t : workers_)
    t.join();
}

void RowPool::wakeSleepers(Job& job, int most) {
  for (int k = 0; k < most && job.toWake.load() > 0; ++k)
    if (job.toWake.fetch_sub(1) > 0) work_.notify_one();
}

int RowPool::sleepingWorkers() {
  std::lock_guard lock(stateLock_);
  return sleeping_;
}

bool RowPool::awaitJob(std::uint64_t seen) {
  const auto posted = [&] { return stopping_.load() || generation_.load() != seen; };
  if (!watch(spin_, posted)) {
    std::unique_lock lock(stateLock_);
    ++sleeping_;
    work_.wait(lock, posted);
    --sleeping_;
  }
  return !stopping_.load();
}

void RowPool::workerLoop() {
  std::uint64_t seen = 0;
  while (awaitJob(seen)) {
    // The job is read after its generation: a newer job than the one seen
    // is harmless (its own generation is then seen next time round).
    seen = generation_.load();
    std::shared_ptr<Job> job = current_.load();
    if (job) wakeSleepers(*job, 2);
    // Workers beyond the job's share go back to waiting without a chunk.
    if (job && job->joined.fetch_add(1) < job->helpers && chunkLoop(*job)) {
      std::lock_guard doneLock(stateLock_);
      done_.notify_all();
    }
  }
}

void RowPool::run(int rows, const RangeFunction& fn) {
  if (rows <= 0) return;
  // The process's thread count (which tests and benchmarks lower to compare
  // counts) caps the threads taking part, the calling thread included.
  const int threads = std::clamp(core::parallelThreadCount(), 1, workers() + 1);
  if (rows == 1 || threads == 1) {
    fn(0, rows);
    return;
  }
  std::lock_guard runGuard(runLock_);
  auto job = std::make_shared<Job>();
  job->function = fn;
  job->rows = rows;
  job->helpers = threads - 1;
  job->chunks = std::min(rows, 4 * threads);
  int asleep = 0;
  current_.store(job);
  {
    std::lock_guard lock(stateLock_);
    generation_.fetch_add(1);
    asleep = sleeping_;
  }
  // Watching workers take the job by themselves; only sleepers need a call.
  // Waking a thread is a system call that can cost tens of microseconds on a
  // virtual machine, so this thread wakes one and each woken worker two
  // more, rather than this thread waking them all before it starts.
  job->toWake.store(std::min(asleep, job->helpers));
  wakeSleepers(*job, 1);
  chunkLoop(*job);
  // The last chunks are running on other threads and end soon: watched
  // first, so that their end does not have to wake this thread.
  const auto finished = [&] { return job->chunksDone.load() >= job->chunks; };
  if (!watch(spin_, finished)) {
    std::unique_lock lock(stateLock_);
    done_.wait(lock, finished);
  }
  current_.store(nullptr);
  if (job->error) std::rethrow_exception(job->error);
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
  // threads that are running them, so the wait always ends.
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
        done[s].fetch_add(1, std::memory_order_release);
      }
      while (done[s].load(std::memory_order_acquire) < stage.pieces)
        std::this_thread::yield();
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
  // return at once.
  RowPool::instance().run(std::min(most, RowPool::instance().workers() + 1),
                          [&job](int first, int last) {
                            for (int i = first; i < last; ++i)
                              job.takePart();
                          });
  if (job.error) std::rethrow_exception(job.error);
}

void parallelRows(int rows, const std::function<void(int y)>& f) {
  RowPool::instance().run(rows, [&f](int first, int last) {
    for (int y = first; y < last; ++y)
      f(y);
  });
}

} // namespace tarn::effects::tracer
