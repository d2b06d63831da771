// Expression evaluation on one thread: 1,000 keyframed properties × 100
// frames, through a plain expression, wiggle and loopOut, beside the same
// properties read from their keyframes alone; and the cost of one thread's
// expression engine.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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

// A fresh thread each time, so the engine's runtime is made from nothing.
// heap_MB is the engine's garbage-collected heap; rss_MB what the process
// grew by while the engine was alive.
void BM_EngineCreation(benchmark::State& state) {
  double heapMB = 0, rssMB = 0;
  for (auto _ : state) {
    std::thread([&] {
      double before = residentMB();
      expr::Engine engine;
      if (!engine.started()) return;
      heapMB = static_cast<double>(engine.context().heapBytes()) / (1024.0 * 1024.0);
      rssMB = residentMB() - before;
    }).join();
  }
  state.counters["heap_MB"] = heapMB;
  state.counters["rss_MB"] = rssMB;
}

BENCHMARK(BM_ExpressionValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpressionWiggle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpressionLoopOut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyframesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineCreation)->Unit(benchmark::kMillisecond);

} // namespace
