// The loop of the drawing benchmarks: ours, the anchor and a memcpy of a
// frame run in turn in every iteration, so the ratios compare work done
// under the same load. The reported iteration time is ours alone.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace tarn::benchkit {

// Seconds, summed over the iterations.
struct AnchoredTimes {
  double ours = 0, anchor = 0, copy = 0;
};

// `untimed` (when set) runs first in each iteration, outside every clock.
inline AnchoredTimes runAgainstAnchor(benchmark::State& state, std::size_t copyBytes,
                                      const std::function<void()>& ours,
                                      const std::function<void()>& anchor,
                                      const std::function<void()>& untimed = {}) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::uint8_t> from(copyBytes, 7), to(copyBytes);
  AnchoredTimes times;
  for (auto _ : state) {
    if (untimed) untimed();
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    anchor();
    const auto t2 = Clock::now();
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    const double mine = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(mine);
    times.ours += mine;
    times.anchor += std::chrono::duration<double>(t2 - t1).count();
    times.copy += std::chrono::duration<double>(t3 - t2).count();
  }
  return times;
}

// Ours and the anchor in milliseconds per iteration under the given names,
// ours over the anchor as `ratio`, and ours over the memcpy as "x_memcpy".
inline void reportAgainstAnchor(benchmark::State& state, const AnchoredTimes& times,
                                const char* oursMs, const char* anchorMs, const char* ratio) {
  if (state.iterations() == 0) return;
  const double n = static_cast<double>(state.iterations());
  state.counters[oursMs] = times.ours / n * 1e3;
  state.counters[anchorMs] = times.anchor / n * 1e3;
  state.counters[ratio] = times.ours / times.anchor;
  state.counters["x_memcpy"] = times.ours / times.copy;
}

} // namespace tarn::benchkit
