#pragma once
// A machine busy with other work, as the playback and edit rows measure
// beside it: threads that keep processors busy, and the load they read.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <thread>
#include <vector>

namespace tarn::bench {

// The one-minute load average, printed beside every loaded figure.
inline double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// Threads that keep processors busy, as other programs on the machine do.
class BusyThreads {
public:
  explicit BusyThreads(int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this] {
        std::uint64_t x = 1;
        while (!stop_.load(std::memory_order_relaxed))
          for (int k = 0; k < 4096; ++k)
            x = x * 6364136223846793005ull + 1442695040888963407ull;
        benchmark::DoNotOptimize(x);
      });
  }
  ~BusyThreads() {
    stop_.store(true);
    for (std::thread& t : threads_)
      t.join();
  }
  BusyThreads(const BusyThreads&) = delete;
  BusyThreads& operator=(const BusyThreads&) = delete;

private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

} // namespace tarn::bench
