// Expression evaluation on one thread: 1,000 keyframed properties × 100
// frames, through a plain expression, wiggle and loopOut, beside the same
// properties read from their keyframes alone; and the start-up of a thread's
// expression engine, first in the process and after.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/base/thread_pool.h"
#include "core/model/project.h"
#include "script/expr/engine.h"

namespace {

using namespace tarn;

constexpr int kProperties = 1000;
constexpr int kFrames = 100;

core::Project makeProject(const std::string& expression) {
  core::Project project;
  core::Item item;
  item.id = 1;
  item.name = "Bench";
  core::CompData comp;
  comp.frameRate = {30, 1};
  core::Layer layer;
  layer.id = 2;
  layer.name = "Layer";
  layer.out = core::secondsToTime(10);
  for (int i = 0; i < kProperties; ++i) {
    core::Property p = core::makeProperty("bench." + std::to_string(i), "P", 0.0);
    for (int k = 0; k < 4; ++k) {
      core::Keyframe key;
      key.t = core::secondsToTime(k * 0.8);
      key.v = static_cast<double>((i * 7 + k * 13) % 50);
      key.out = k % 2 ? core::Interpolation::Bezier : core::Interpolation::Linear;
      p.keys.push_back(key);
    }
    p.expression = expression;
    layer.contents.push_back(std::move(p));
  }
  comp.layers.push_back(std::move(layer));
  item.data = std::move(comp);
  project.items.push_back(std::move(item));
  return project;
}

void evaluateAll(benchmark::State& state, const std::string& expression) {
  core::Project project = makeProject(expression);
  expr::Engine& engine = expr::threadEngine();
  std::vector<core::PropertyRef> refs;
  for (int i = 0; i < kProperties; ++i)
    refs.push_back({1, 2, 0, "bench." + std::to_string(i)});
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      core::Time t = core::frameTime(f, {30, 1});
      for (const core::PropertyRef& ref : refs) {
        expr::Result r = engine.evaluate(project, ref, t);
        if (!r.value) state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(r);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kProperties * kFrames);
}

// The identity expression beside the anchor: the same properties read from
// their keyframes alone in the same run; ratio is expression ÷ keyframes.
void BM_ExpressionValue(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  core::Project project = makeProject("value");
  expr::Engine& engine = expr::threadEngine();
  const core::Layer& layer = project.items[0].comp()->layers[0];
  std::vector<core::PropertyRef> refs;
  for (int i = 0; i < kProperties; ++i)
    refs.push_back({1, 2, 0, "bench." + std::to_string(i)});
  double expressionSeconds = 0, keyframeSeconds = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    for (int f = 0; f < kFrames; ++f) {
      core::Time t = core::frameTime(f, {30, 1});
      for (const core::PropertyRef& ref : refs) {
        expr::Result r = engine.evaluate(project, ref, t);
        if (!r.value) state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(r);
      }
    }
    const auto b = Clock::now();
    for (int f = 0; f < kFrames; ++f) {
      core::Time t = core::frameTime(f, {30, 1});
      for (const core::Property& p : layer.contents)
        benchmark::DoNotOptimize(p.keyframeValueAt(t));
    }
    const auto c = Clock::now();
    expressionSeconds += std::chrono::duration<double>(b - a).count();
    keyframeSeconds += std::chrono::duration<double>(c - b).count();
  }
  state.SetItemsProcessed(state.iterations() * kProperties * kFrames);
  state.counters["keyframes_ms"] = keyframeSeconds * 1000 / double(state.iterations());
  state.counters["ratio"] = keyframeSeconds > 0 ? expressionSeconds / keyframeSeconds : 0;
}
void BM_ExpressionWiggle(benchmark::State& state) {
  evaluateAll(state, "wiggle(2, 30)");
}
void BM_ExpressionLoopOut(benchmark::State& state) {
  evaluateAll(state, "loopOut(\"cycle\")");
}

void BM_KeyframesOnly(benchmark::State& state) {
  core::Project project = makeProject("");
  const core::Layer& layer = project.items[0].comp()->layers[0];
  for (auto _ : state) {
    for (int f = 0; f < kFrames; ++f) {
      core::Time t = core::frameTime(f, {30, 1});
      for (const core::Property& p : layer.contents)
        benchmark::DoNotOptimize(p.keyframeValueAt(t));
    }
  }
  state.SetItemsProcessed(state.iterations() * kProperties * kFrames);
}

// Resident memory of the process in MB.
double residentMB() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct StartUp {
  double wallMs = 0, cpuMs = 0, heapMB = 0, rssMB = 0;
  bool started = false;
};

// One engine made and destroyed on a fresh thread, so its runtime is made
// from nothing. The thread's own processor time is kept beside the wall time:
// on a loaded machine it is the steadier figure.
StartUp engineOnFreshThread() {
  using Clock = std::chrono::steady_clock;
  StartUp s;
  std::thread([&] {
    const double before = residentMB();
    const double cpu0 = threadCpuMs();
    const auto t0 = Clock::now();
    expr::Engine engine;
    s.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    s.cpuMs = threadCpuMs() - cpu0;
    s.started = engine.started();
    s.heapMB = static_cast<double>(engine.context().heapBytes()) / (1024.0 * 1024.0);
    s.rssMB = residentMB() - before;
  }).join();
  return s;
}

// The process's first engine compiles the engine's built-ins, the parser and
// the runtime, as every thread's engine did before they were shared; later
// engines read the compiled forms back. Registered first so that its first
// engine is the process's first. Iteration time is a later engine's.
void BM_EngineStartUp(benchmark::State& state) {
  static const StartUp first = engineOnFreshThread();
  if (!first.started) state.SkipWithError("the expression engine did not start");
  double wall = 0, cpu = 0;
  StartUp last;
  for (auto _ : state) {
    last = engineOnFreshThread();
    wall += last.wallMs;
    cpu += last.cpuMs;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["first_ms"] = first.wallMs;
  state.counters["first_cpu_ms"] = first.cpuMs;
  state.counters["later_ms"] = wall / n;
  state.counters["later_cpu_ms"] = cpu / n;
  state.counters["heap_MB"] = last.heapMB;
  state.counters["rss_MB"] = last.rssMB;
}

// The engines of the pool's threads made ahead of time, one after another;
// per_thread_ms is the whole preparation over the threads it served.
void BM_PoolEnginesAhead(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  double ms = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!expr::prepareThreadEngines()) state.SkipWithError("an engine did not start");
    ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  state.counters["threads"] = core::parallelThreadCount();
  state.counters["per_thread_ms"] = ms / core::parallelThreadCount();
}

BENCHMARK(BM_EngineStartUp)->Unit(benchmark::kMillisecond);
// Once per process: a thread's engine is made once.
BENCHMARK(BM_PoolEnginesAhead)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExpressionValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpressionWiggle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpressionLoopOut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyframesOnly)->Unit(benchmark::kMillisecond);

} // namespace
