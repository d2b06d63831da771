#include "effects/tracer_pool.h"

#include "core/base/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace tarn::effects::tracer {

struct RowPool::Job {
  RangeFunction function;
  int rows = 0;
  int chunks = 0;
  // Workers allowed to take chunks, and how many have come for the job.
  int helpers = 0;
  std::atomic<int> joined{0};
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

} // namespace

int RowPool::workerCountFor(unsigned hardwareThreads) {
  if (hardwareThreads == 0) return 3;
  return std::max(1, int(hardwareThreads) - 1);
}

RowPool& RowPool::instance() {
  static RowPool* pool = new RowPool(workerCountFor(std::thread::hardware_concurrency()));
  return *pool;
}

RowPool::RowPool(int workers) {
  workers_.reserve(std::size_t(std::max(0, workers)));
  for (int i = 0; i < workers; ++i)
    workers_.emplace_back([this] { workerLoop(); });
}

RowPool::~RowPool() {
  {
    std::lock_guard lock(stateLock_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& t : workers_)
    t.join();
}

void RowPool::workerLoop() {
  std::unique_lock lock(stateLock_);
  std::uint64_t seen = 0;
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    const std::uint64_t generation = generation_;
    std::shared_ptr<Job> job = current_;
    lock.unlock();
    // Workers beyond the job's share go back to sleep without a chunk.
    if (job && job->joined.fetch_add(1) < job->helpers && chunkLoop(*job)) {
      std::lock_guard doneLock(stateLock_);
      done_.notify_all();
    }
    job.reset();
    lock.lock();
    seen = generation;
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
  {
    std::lock_guard lock(stateLock_);
    current_ = job;
    ++generation_;
  }
  if (job->helpers == workers()) {
    work_.notify_all();
  } else {
    for (int i = 0; i < job->helpers; ++i)
      work_.notify_one();
  }
  chunkLoop(*job);
  {
    std::unique_lock lock(stateLock_);
    done_.wait(lock, [&] { return job->chunksDone.load() >= job->chunks; });
    current_.reset();
  }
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
