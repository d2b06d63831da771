// The renderer drawing a ten-layer 1920×1080 composition: solids, a nested
// composition in Screen, a solid in Multiply, a layer cut by a matte, and an
// adjustment layer with a Gaussian blur of sigma 10 over what lies beneath.
// Prints the time per frame on one thread and on all threads after a first
// frame that fills the pools (timed apart), and the process's peak memory.
#include "core/base/thread_pool.h"
#include "effects/catalog/catalogue.h"
#include "render/frame/renderer.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <sys/resource.h>

namespace {

using namespace tarn;

constexpr int kW = 1920, kH = 1080;

core::SceneLayer solid(double x, double y, double w, double h, core::Color colour,
                       double opacity = 1, int blend = 0) {
  core::SceneLayer l;
  l.kind = int(core::SceneKind::Solid);
  l.size = {w, h};
  l.matrix.m[2] = x;
  l.matrix.m[5] = y;
  l.flatMatrix = l.matrix;
  l.color = colour;
  l.opacity = opacity;
  l.blendMode = blend;
  return l;
}

core::SceneFrame composition() {
  core::SceneFrame f;
  f.width = kW;
  f.height = kH;
  f.background = {0.1, 0.12, 0.2, 1};
  f.layers.push_back(solid(0, 0, kW, kH, {0.2, 0.25, 0.3, 1}));
  f.layers.push_back(solid(200, 100, 1500, 800, {0.8, 0.4, 0.2, 0.8}));
  f.layers.push_back(solid(600, 300, 900, 700, {0.3, 0.7, 0.9, 1}, 1, 2)); // Multiply
  auto nested = std::make_shared<core::SceneFrame>();
  nested->width = kW / 2;
  nested->height = kH / 2;
  nested->layers.push_back(solid(40, 40, 860, 460, {0.2, 0.9, 0.3, 0.7}));
  nested->layers.push_back(solid(300, 100, 400, 350, {0.9, 0.9, 0.2, 1}));
  core::SceneLayer comp;
  comp.kind = int(core::SceneKind::Comp);
  comp.size = {kW / 2.0, kH / 2.0};
  comp.matrix.m[0] = comp.matrix.m[4] = 2; // drawn at twice its size
  comp.blendMode = 6;                      // Screen
  comp.nested = nested;
  f.layers.push_back(comp);
  core::SceneLayer cut = solid(100, 500, 1700, 500, {0.9, 0.3, 0.6, 1});
  cut.matte = std::make_shared<core::SceneLayer>(solid(300, 450, 1300, 600, {1, 1, 1, 1}));
  f.layers.push_back(cut);
  f.layers.push_back(solid(700, 200, 500, 500, {1, 1, 1, 0.6}));
  f.layers.push_back(solid(150, 150, 1620, 40, {0.9, 0.2, 0.6, 1}));
  core::SceneLayer blur;
  blur.kind = int(core::SceneKind::Solid);
  blur.adjustment = true;
  blur.matrix.m[2] = kW / 2.0;
  blur.matrix.m[5] = kH / 2.0;
  core::SceneEffect gaussian;
  gaussian.match = "tarn.gaussianBlur";
  gaussian.params.emplace_back("amount", 30.0); // sigma = amount / 3
  blur.effects.push_back(gaussian);
  f.layers.push_back(blur);
  f.layers.push_back(solid(50, 50, 400, 300, {0.2, 0.2, 0.2, 1}, 1, 5)); // Lighten
  f.layers.push_back(solid(1400, 700, 450, 330, {0.95, 0.95, 0.9, 0.9}));
  return f;
}

void BM_RenderTenLayerFrame(benchmark::State& state) {
  effects::installCatalogue();
  const int threads = state.range(0) == 0 ? 0 : int(state.range(0));
  core::setParallelThreadCount(threads);
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  render::Renderer renderer(*context);
  const core::SceneFrame frame = composition();
  render::View view;
  view.width = kW;
  view.height = kH;
  // The first frame fills the pools (buffers, work textures, effect state);
  // the rate that matters is the frames after it.
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(renderer.render(frame, view));
  state.counters["first_frame_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (auto _ : state) {
    benchmark::DoNotOptimize(renderer.render(frame, view));
    benchmark::ClobberMemory();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["threads"] = core::parallelThreadCount();
  state.counters["peak_MiB"] = double(usage.ru_maxrss) / 1024.0;
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  core::setParallelThreadCount(0);
}

BENCHMARK(BM_RenderTenLayerFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
