// The renderer drawing a ten-layer 1920×1080 composition: solids, a nested
// composition in Screen, a solid in Multiply, a layer cut by a matte, and an
// adjustment layer with a Gaussian blur of sigma 10 over what lies beneath.
// Prints the time per frame on one thread and on all threads after a first
// frame that fills the pools (timed apart), and the process's peak memory.
#include "core/base/thread_pool.h"
#include "effects/catalog/catalogue.h"
#include "gpu/image_pool.h"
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
  benchmark::DoNotOptimize(renderer.render(frame, view).image);
  state.counters["first_frame_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (auto _ : state) {
    benchmark::DoNotOptimize(renderer.render(frame, view).image);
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

core::SceneLayer withEffect(core::SceneLayer l, const char* id,
                            std::vector<std::pair<std::string, core::Value>> params) {
  core::SceneEffect e;
  e.match = id;
  e.params = std::move(params);
  l.effects.push_back(std::move(e));
  return l;
}

// The heaviest settings the sliders reach, one layer in a 1080p frame each:
// the memory the frame's work textures took at their peak, against the
// frame's budget (by default a quarter of physical memory; the second
// argument sets it in MiB). "within_budget" is 1 when the peak stayed under it.
void BM_FrameMemoryBudget(benchmark::State& state) {
  effects::installCatalogue();
  const core::Color white{1, 1, 1, 1};
  const core::SceneLayer small = solid(640, 360, 640, 360, white);
  const core::SceneLayer layers[] = {
      withEffect(small, "tarn.layerGlow", {{"layerGlow.size", 100.0}, {"layerGlow.strength", 5.0}}),
      withEffect(small, "tarn.realShadow",
                 {{"realShadow.samples", 200.0},
                  {"realShadow.length", 10.0},
                  {"realShadow.opacity", 1.0},
                  {"realShadow.blur", 50.0}}),
      withEffect(small, "tarn.fastBoxBlur", {{"fastBox.amount", 1000.0}, {"blur.iterations", 5.0}}),
      withEffect(solid(-7232, -7652, 16384, 16384, white), "tarn.glow", {}),
  };
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  gpu::cpu::setImageMemoryBudget(std::size_t(state.range(1)) << 20);
  render::Renderer renderer(*context);
  core::SceneFrame frame;
  frame.width = kW;
  frame.height = kH;
  frame.layers = {layers[state.range(0)]};
  render::View view;
  view.width = kW;
  view.height = kH;
  gpu::cpu::releaseIdleImageMemory();
  gpu::cpu::resetImageMemoryPeak();
  for (auto _ : state)
    benchmark::DoNotOptimize(renderer.render(frame, view).image);
  const gpu::cpu::ImagePoolStats stats = gpu::cpu::imagePoolStats();
  state.counters["peak_MiB"] = double(stats.peakBytes) / double(1 << 20);
  state.counters["budget_MiB"] = double(stats.budget) / double(1 << 20);
  state.counters["within_budget"] = stats.peakBytes <= stats.budget ? 1 : 0;
  renderer.clearCaches();
  gpu::cpu::setImageMemoryBudget(0);
}

// Cases: 0 Layer Glow size 100, 1 Real Shadow at its maxima, 2 Fast Box 1000
// × 5 iterations, 3 default Glow on a 16384² solid.
BENCHMARK(BM_FrameMemoryBudget)
    ->ArgNames({"case", "budget_MiB"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1024}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
