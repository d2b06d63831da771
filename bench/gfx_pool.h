#pragma once
// A small pool of worker threads for the 2D library's row runner, so the
// benchmarks can measure all threads before the program's own pool is
// plugged in. The calling thread takes part; ranges are handed out from an
// atomic counter in bands of a few rows.
#include "gfx/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarn::bench {

class RowPool {
public:
  explicit RowPool(int threads) {
    for (int i = 1; i < threads; ++i)
      workers_.emplace_back([this] { work(); });
  }
  ~RowPool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_)
      t.join();
  }

  void run(int count, const gfx::RowRange& body) {
    if (workers_.empty()) {
      body(0, count);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      body_ = &body;
      count_ = count;
      band_ = std::max(1, count / (static_cast<int>(workers_.size() + 1) * 8));
      next_ = 0;
      busy_ = static_cast<int>(workers_.size());
      ++generation_;
    }
    wake_.notify_all();
    drain(body, count, band_);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    body_ = nullptr;
  }

private:
  void drain(const gfx::RowRange& body, int count, int band) {
    for (;;) {
      const int begin = next_.fetch_add(band);
      if (begin >= count) return;
      body(begin, std::min(count, begin + band));
    }
  }

  void work() {
    long seen = 0;
    for (;;) {
      const gfx::RowRange* body;
      int count, band;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        body = body_;
        count = count_;
        band = band_;
      }
      drain(*body, count, band);
      {
        std::lock_guard lock(mutex_);
        --busy_;
      }
      done_.notify_one();
    }
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const gfx::RowRange* body_ = nullptr;
  int count_ = 0, band_ = 1, busy_ = 0;
  long generation_ = 0;
  std::atomic<int> next_{0};
  bool stop_ = false;
};

// Plugs a pool of `threads` into the row runner for the scope's life.
class ScopedRows {
public:
  explicit ScopedRows(int threads) : pool_(threads) {
    gfx::setRowRunner([this](int count, const gfx::RowRange& body) { pool_.run(count, body); });
  }
  ~ScopedRows() { gfx::setRowRunner(nullptr); }

private:
  RowPool pool_;
};

inline int allThreads() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace tarn::bench
