#include "core/base/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tarn::core {
namespace {

constexpr int kMaxThreads = 256;

thread_local bool tInsideWork = false;

// How long a thread watches for what it waits on before it sleeps. The
// passes of a small frame come one after another with tens of microseconds
// between them; a worker that has gone to sleep costs the next pass a wake-up
// (a system call, and on a busy machine as long again before it runs), which
// for a pass of a tenth of a millisecond is most of its time. Watching this
// long costs an idle process nothing measurable, as every watch ends soon.
constexpr std::chrono::microseconds kWatch{150};

// Lets a watching thread's sibling on the same core run.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Calls `ready` until it holds or kWatch has passed; whether it held.
// Between short runs of looks the thread offers its core to any other
// that is ready to run: on a machine with more threads than cores a
// watcher would otherwise hold back the very work it waits for. The watch
// is the machine's time, not the process clock: a clock a test holds still
// would keep every idle worker spinning.
//
// With `posts` given, the watch lasts kWatch from the last change of that
// count instead of from its start: a worker left out of a run of small
// jobs (the few-chunk passes of a pyramid's small levels) is still awake
// for the large pass that follows them, instead of costing it a wake-up
// of its own. The watch still ends kWatch after the pool's last job.
template <class Ready>
bool watchFor(const Ready& ready, const std::atomic<std::uint64_t>* posts = nullptr) {
  auto until = std::chrono::steady_clock::now() + kWatch;
  std::uint64_t seen = posts ? posts->load(std::memory_order_relaxed) : 0;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      relax();
    }
    const auto now = std::chrono::steady_clock::now();
    if (posts) {
      const std::uint64_t latest = posts->load(std::memory_order_relaxed);
      if (latest != seen) {
        seen = latest;
        until = now + kWatch;
      }
    }
    if (now >= until) return ready();
    std::this_thread::yield();
  }
}

// Marks the current thread as running parallel work for the life of the scope.
class InsideWork {
public:
  InsideWork() : previous_(tInsideWork) { tInsideWork = true; }
  ~InsideWork() { tInsideWork = previous_; }
  InsideWork(const InsideWork&) = delete;
  InsideWork& operator=(const InsideWork&) = delete;

private:
  bool previous_;
};

// One call of parallelFor, shared by the caller and the workers that join it.
// Indices are handed out in chunks of `grain`, or, when `shares` is above 0,
// in chunks of the indices left divided by `shares` (at least `grain`), so
// the chunks shrink as the work runs out.
struct Job {
  std::int64_t count = 0;
  std::int64_t grain = 1;
  std::int64_t shares = 0;
  const std::function<void(std::int64_t, std::int64_t)>* body = nullptr;
  std::atomic<std::int64_t> next{0}; // the first index not yet handed out
  std::atomic<std::int64_t> done{0}; // indices run or skipped
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::condition_variable finished;
  std::exception_ptr error; // guarded by mutex

  bool claim(std::int64_t& begin, std::int64_t& end) {
    begin = next.load(std::memory_order_relaxed);
    do {
      if (begin >= count) return false;
      const std::int64_t share = shares > 0 ? (count - begin) / shares : 0;
      end = std::min(count, begin + std::max(grain, share));
    } while (!next.compare_exchange_weak(begin, end, std::memory_order_relaxed));
    return true;
  }

  // How many chunks claims from `from` on would hand out, counting up to
  // `limit` at most.
  std::int64_t chunksFrom(std::int64_t from, std::int64_t limit) const {
    std::int64_t chunks = 0;
    for (; from < count && chunks < limit; ++chunks) {
      const std::int64_t share = shares > 0 ? (count - from) / shares : 0;
      from = std::min(count, from + std::max(grain, share));
    }
    return chunks;
  }

  // Takes chunks until none is left. After a failure the remaining chunks are
  // counted as done without running, so the caller stops waiting soon.
  void work() {
    InsideWork inside;
    std::int64_t begin = 0, end = 0;
    while (claim(begin, end))
      runClaimed(begin, end);
  }

  void runClaimed(std::int64_t begin, std::int64_t end) {
    if (!failed.load(std::memory_order_relaxed)) run(begin, end);
    if (done.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == count) {
      std::lock_guard lock(mutex);
      finished.notify_all();
    }
  }

  void run(std::int64_t begin, std::int64_t end) {
    try {
      (*body)(begin, end);
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!error) error = std::current_exception();
      failed.store(true, std::memory_order_relaxed);
    }
  }

  void wait() {
    // The last chunks are usually short: watched for, the caller goes on
    // as soon as they end instead of a wake-up later.
    if (watchFor([&] { return done.load(std::memory_order_acquire) == count; })) return;
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done.load(std::memory_order_acquire) == count; });
  }
};

int defaultThreadCount() {
  if (const char* text = std::getenv("TARN_CPU_THREADS")) {
    std::string_view view(text);
    int value = 0;
    const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (ec == std::errc() && end == view.data() + view.size() && value >= 1 && value <= kMaxThreads)
      return value;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(hardware), 1, kMaxThreads);
}

class Pool {
public:
  Pool() : threads_(defaultThreadCount()) {}

  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_)
      worker.join();
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  int threads() const { return threads_.load(std::memory_order_relaxed); }

  int workers() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(workers_.size());
  }

  void setThreads(int threads) {
    threads_.store(threads <= 0 ? defaultThreadCount() : std::min(threads, kMaxThreads),
                   std::memory_order_relaxed);
  }

  // Hands `helpers` tickets for the job to the workers, starting workers first
  // when fewer exist.
  void post(const std::shared_ptr<Job>& job, int helpers) {
    {
      std::lock_guard lock(mutex_);
      while (static_cast<int>(workers_.size()) < helpers)
        workers_.emplace_back([this] { workerLoop(); });
      for (int i = 0; i < helpers; ++i)
        tickets_.push_back(job);
      ticketCount_.store(tickets_.size(), std::memory_order_release);
    }
    posts_.fetch_add(1, std::memory_order_relaxed);
    // Workers still watching take the tickets without a wake-up.
    if (watching_.load(std::memory_order_acquire) >= helpers) return;
    // The poster wakes one worker and each worker that takes a ticket wakes
    // up to two more while tickets are left, so the wake-ups (a system call
    // each, tens of microseconds on a virtual machine) spread over the
    // threads instead of all falling on the poster before it starts its
    // own share. Only as many wake as tickets: waking every idle worker for
    // a short job sends the spare ones straight back to sleep.
    wake_.notify_one();
  }

private:
  void workerLoop() {
    if (const auto* hook = workerStartsHook().get(); hook && *hook) {
      try {
        (*hook)();
      } catch (...) {
      }
    }
    for (;;) {
      std::shared_ptr<Job> job;
      std::size_t left = 0;
      // A ticket posted while this worker watches is taken without sleeping;
      // the wait below looks at the tickets again under the lock, so one
      // posted as the watch ends is never missed.
      watching_.fetch_add(1, std::memory_order_acq_rel);
      while (!job &&
             watchFor([&] { return ticketCount_.load(std::memory_order_acquire) > 0; }, &posts_))
        job = takeWhileWatching(left);
      if (!job) {
        watching_.fetch_sub(1, std::memory_order_acq_rel);
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !tickets_.empty(); });
        if (tickets_.empty()) return; // stopping with nothing left to do
        job = takeTicket(left);
      }
      const auto watching = std::size_t(std::max(0, watching_.load(std::memory_order_acquire)));
      if (left > watching)
        for (std::size_t i = 0; i < std::min<std::size_t>(left - watching, 2); ++i)
          wake_.notify_one();
      if (const auto* hook = workerTakesJobHook().get(); hook && *hook) (*hook)(job->count);
      job->work(); // never throws: chunk errors are kept for the caller
    }
  }

  // Pops the oldest ticket; the caller holds mutex_ and there is one.
  std::shared_ptr<Job> takeTicket(std::size_t& left) {
    auto job = std::move(tickets_.front());
    tickets_.pop_front();
    left = tickets_.size();
    ticketCount_.store(left, std::memory_order_release);
    return job;
  }

  // Takes a ticket seen while watching, or none when others took them all
  // first. Every watcher sees a post at once, so for a job of few chunks
  // most of them lose this race: they go back to watching rather than to
  // sleep, or each would cost the next large pass a wake-up. The lock is
  // taken by spinning, as it is held only to pop a ticket: waiting on it
  // in the kernel would chain a wake-up through every watcher that saw
  // the post. A watcher that took one is no longer counted as watching.
  std::shared_ptr<Job> takeWhileWatching(std::size_t& left) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    for (int tries = 1; !lock.owns_lock(); ++tries) {
      if (tries % 64 == 0)
        std::this_thread::yield(); // the holder may have lost its core
      else
        relax();
      lock.try_lock();
    }
    if (tickets_.empty()) return nullptr;
    watching_.fetch_sub(1, std::memory_order_acq_rel);
    return takeTicket(left);
  }

  std::atomic<int> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> tickets_;
  std::atomic<std::size_t> ticketCount_{0}; // tickets_.size(), read without the lock
  std::atomic<int> watching_{0};            // workers watching for tickets, awake
  std::atomic<std::uint64_t> posts_{0};     // jobs posted so far, watched for activity
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

Pool& pool() {
  static Pool instance;
  return instance;
}

} // namespace

namespace {

// Runs a job of chunks of `grain` indices, or of shrinking chunks when
// `shares` is above 0, on the calling thread and up to threads − 1 workers.
void runJob(std::int64_t count, std::int64_t grain, std::int64_t shares,
            const std::function<void(std::int64_t begin, std::int64_t end)>& body) {
  auto job = std::make_shared<Job>();
  job->count = count;
  job->grain = grain;
  job->shares = shares;
  job->body = &body;
  // The caller claims its first chunk before any worker is woken: on a busy
  // machine the waker is often stopped for the thread it woke, and a worker
  // that took the caller's chunk would leave it waiting on a thread that may
  // not run for a while. Only as many workers wake as chunks are left.
  std::int64_t begin = 0, end = 0;
  job->claim(begin, end);
  const int helpers = static_cast<int>(job->chunksFrom(end, pool().threads() - 1));
  if (helpers > 0) pool().post(job, helpers);
  {
    InsideWork inside;
    job->runClaimed(begin, end);
  }
  job->work();
  job->wait();
  if (job->error) std::rethrow_exception(job->error);
}

} // namespace

void parallelFor(std::int64_t count, std::int64_t grain,
                 const std::function<void(std::int64_t begin, std::int64_t end)>& body) {
  if (count <= 0) return;
  grain = std::max<std::int64_t>(grain, 1);
  const std::int64_t chunks = (count - 1) / grain + 1;
  if (chunks == 1 || pool().threads() <= 1 || tInsideWork) {
    InsideWork inside;
    for (std::int64_t begin = 0; begin < count; begin += grain)
      body(begin, std::min(count, begin + grain));
    return;
  }
  runJob(count, grain, 0, body);
}

void runOnThisThreadAlone(const std::function<void()>& work) {
  InsideWork inside;
  work();
}

void parallelForRows(int height, const std::function<void(int y0, int y1)>& body) {
  if (height <= 0) return;
  // About four bands per thread evens out uneven rows without much overhead.
  const std::int64_t bands = std::int64_t{parallelThreadCount()} * 4;
  const std::int64_t grain = std::max<std::int64_t>(1, (height + bands - 1) / bands);
  parallelFor(height, grain, [&](std::int64_t y0, std::int64_t y1) {
    body(static_cast<int>(y0), static_cast<int>(y1));
  });
}

void parallelForRowsShrinking(int height, const std::function<void(int y0, int y1)>& body,
                              int leastRows) {
  if (height <= 0) return;
  leastRows = std::max(leastRows, 1);
  const int threads = pool().threads();
  if (height <= leastRows || threads <= 1 || tInsideWork) {
    InsideWork inside;
    body(0, height);
    return;
  }
  // The first bands are as long as four per thread would be; each later one
  // takes the same share of the rows still left, down to leastRows.
  runJob(height, leastRows, std::int64_t{threads} * 4, [&](std::int64_t y0, std::int64_t y1) {
    body(static_cast<int>(y0), static_cast<int>(y1));
  });
}

void parallelForTiles(int width, int height, int tileWidth, int tileHeight,
                      const std::function<void(int x0, int y0, int x1, int y1)>& body) {
  if (width <= 0 || height <= 0) return;
  tileWidth = std::max(tileWidth, 1);
  tileHeight = std::max(tileHeight, 1);
  const std::int64_t across = (width - 1) / tileWidth + 1;
  const std::int64_t down = (height - 1) / tileHeight + 1;
  parallelFor(across * down, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t tile = begin; tile < end; ++tile) {
      const int x0 = static_cast<int>(tile % across) * tileWidth;
      const int y0 = static_cast<int>(tile / across) * tileHeight;
      body(x0, y0, std::min(width, x0 + tileWidth), std::min(height, y0 + tileHeight));
    }
  });
}

int parallelThreadCount() {
  return pool().threads();
}

void setParallelThreadCount(int threads) {
  pool().setThreads(threads);
}

void runOnEveryThread(const std::function<void()>& setup) {
  // A worker cannot wait for its fellow workers: inside parallel work only
  // the calling thread is set up.
  // Calls made at once from several threads also set up one thread at a time.
  static std::mutex oneAtATime;
  std::unique_lock<std::mutex> serial(oneAtATime, std::defer_lock);
  if (!tInsideWork) serial.lock();
  const int helpers = tInsideWork ? 0 : std::max(pool().threads() - 1, pool().workers());
  // One chunk per worker: a worker that has run its chunk waits until every
  // chunk is taken, so no worker takes two and each runs setup exactly once.
  std::mutex turn;
  std::mutex gate;
  std::condition_variable allTaken;
  int taken = 0;
  std::exception_ptr error;
  auto job = std::make_shared<Job>();
  const std::function<void(std::int64_t, std::int64_t)> body = [&](std::int64_t, std::int64_t) {
    {
      std::lock_guard one(turn);
      try {
        setup();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    std::unique_lock lock(gate);
    if (++taken == helpers) allTaken.notify_all();
    allTaken.wait(lock, [&] { return taken == helpers; });
  };
  if (helpers > 0) {
    job->count = helpers;
    job->grain = 1;
    job->body = &body;
    pool().post(job, helpers);
    job->wait();
  }
  try {
    setup();
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  if (error) std::rethrow_exception(error);
}

Hook<std::function<void(std::int64_t count)>>& workerTakesJobHook() {
  static Hook<std::function<void(std::int64_t count)>> hook;
  return hook;
}

Hook<std::function<void()>>& workerStartsHook() {
  static Hook<std::function<void()>> hook;
  return hook;
}

bool insideParallelWork() {
  return tInsideWork;
}

} // namespace tarn::core
