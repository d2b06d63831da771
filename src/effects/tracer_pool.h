#pragma once
// The tracer's row pool: one process-wide set of workers that runs a row
// function over a range of rows, cut into chunks, with the posting thread
// working too. One job at a time; a row function must not post again.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarn::effects::tracer {

class RowPool {
public:
  using RangeFunction = std::function<void(int first, int last)>;

  // The process's pool, made on first use and never destroyed, so no worker
  // is joined or detached while the process ends.
  static RowPool& instance();
  // Workers for a machine reporting `hardwareThreads` (0 when unknown).
  static int workerCountFor(unsigned hardwareThreads);

  // How long a worker that has run out of work keeps watching for the next
  // job before it sleeps: jobs of one frame come in bursts, and waking a
  // sleeping thread costs more than most of their chunks.
  static constexpr std::chrono::microseconds kDefaultSpin{200};

  // A pool of its own (tests); its destructor stops and joins the workers.
  explicit RowPool(int workers, std::chrono::microseconds spin = kDefaultSpin);
  ~RowPool();
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  int workers() const { return int(workers_.size()); }
  // Workers asleep, waiting for a job to wake them (tests).
  int sleepingWorkers();
  // Calls fn over half-open ranges covering 0 … rows − 1 exactly once and
  // returns when all have finished, on at most core::parallelThreadCount()
  // threads (the calling thread alone when that is 1). When a range throws, the other chunks
  // still run and the first exception is rethrown here afterwards.
  void run(int rows, const RangeFunction& fn);

  struct Job;

private:
  void workerLoop();
  // Waits until a job newer than `seen` is posted: watching for a while,
  // then asleep. False when the pool is stopping.
  bool awaitJob(std::uint64_t seen);
  // Wakes up to `most` of the sleepers the job still wants.
  void wakeSleepers(Job& job, int most);

  std::vector<std::thread> workers_;
  const std::chrono::microseconds spin_;
  std::mutex stateLock_;
  std::mutex runLock_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::atomic<std::shared_ptr<Job>> current_;
  // Changed under stateLock_, read without it by watching workers.
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> stopping_{false};
  int sleeping_ = 0; // guarded by stateLock_
};

// Calls f(y) for every y of 0 … rows − 1 on the process's pool, each chunk
// in increasing order.
void parallelRows(int rows, const std::function<void(int y)>& f);

// One stage of a staged job: run(i) for every piece i of 0 … pieces − 1.
struct Stage {
  int pieces = 0;
  std::function<void(int piece)> run;
};

// Runs the stages in order as one job of the process's pool, so the workers
// wake once for all of them: the pieces of a stage are shared among the
// threads taking part, and no piece of a stage starts before every piece of
// the stages before it has finished. Pieces must not post to the pool. When
// a piece throws, the later stages are skipped and the first exception is
// rethrown here once every thread has left the job.
void runStages(const std::vector<Stage>& stages);

// The range of chunk i when `rows` rows are cut into `chunks` pieces.
inline void chunkRange(int rows, int chunks, int i, int& first, int& last) {
  first = int(std::int64_t(rows) * i / chunks);
  last = int(std::int64_t(rows) * (i + 1) / chunks);
}

} // namespace tarn::effects::tracer
