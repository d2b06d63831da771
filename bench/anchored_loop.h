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

// Seconds, summed over the iterations, with several anchors.
struct AnchorsTimes {
  double ours = 0, copy = 0;
  std::vector<double> anchors;
};

// Ours, then each anchor in turn, then the memcpy. `untimed` (when set) runs
// first in each iteration, outside every clock.
inline AnchorsTimes runAgainstAnchors(benchmark::State& state, std::size_t copyBytes,
                                      const std::function<void()>& ours,
                                      const std::vector<std::function<void()>>& anchors,
                                      const std::function<void()>& untimed = {}) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::uint8_t> from(copyBytes, 7), to(copyBytes);
  AnchorsTimes times;
  times.anchors.assign(anchors.size(), 0);
  for (auto _ : state) {
    if (untimed) untimed();
    auto t0 = Clock::now();
    ours();
    auto t1 = Clock::now();
    const double mine = std::chrono::duration<double>(t1 - t0).count();
    for (std::size_t i = 0; i < anchors.size(); ++i) {
      t0 = t1;
      anchors[i]();
      t1 = Clock::now();
      times.anchors[i] += std::chrono::duration<double>(t1 - t0).count();
    }
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    times.copy += std::chrono::duration<double>(Clock::now() - t1).count();
    state.SetIterationTime(mine);
    times.ours += mine;
  }
  return times;
}

inline AnchoredTimes runAgainstAnchor(benchmark::State& state, std::size_t copyBytes,
                                      const std::function<void()>& ours,
                                      const std::function<void()>& anchor,
                                      const std::function<void()>& untimed = {}) {
  const AnchorsTimes all = runAgainstAnchors(state, copyBytes, ours, {anchor}, untimed);
  return {all.ours, all.anchors[0], all.copy};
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
