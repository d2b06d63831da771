// Effects through the renderer at 1080p, where their scratch memory and
// their widest settings show. One default Glow on a 400 × 300 solid is timed
// beside the same frame without it in every iteration: "added_x_solid" is
// the time the Glow adds over the solid frame's own time (wall clock, and
// "_cpu" in processor time of every thread), "padded_added_x_solid" what a
// layer padded as far costs the renderer with an effect that only copies,
// and "fresh_per_frame" the image blocks a warm frame took from the system. The widest settings of
// Layer Glow and Liquid Glass are timed a frame at a time on 4 threads after
// a first frame timed apart, with the most image memory in use at once
// ("peak_MiB"), against the budget of 2 s a frame.
#include "core/base/thread_pool.h"
#include "effects/catalog/catalogue.h"
#include "gpu/image_pool.h"
#include "render/frame/renderer.h"
#include "ten_layer_comp.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

namespace {

using namespace tarn;

constexpr int kW = 1920, kH = 1080;

using bench::tenlayer::solid;
using bench::tenlayer::withEffect;

core::SceneFrame frameOf(std::vector<core::SceneLayer> layers) {
  core::SceneFrame f;
  f.width = kW;
  f.height = kH;
  f.background = {0.1, 0.12, 0.2, 1};
  f.layers = std::move(layers);
  return f;
}

// Processor seconds of the whole process (every thread's): on a shared
// machine its ratios move less than those of wall-clock time.
double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

gpu::Context& context() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

render::View fullView() {
  render::View view;
  view.width = kW;
  view.height = kH;
  return view;
}

void BM_GlowOnSolid(benchmark::State& state) {
  effects::installCatalogue();
  core::setParallelThreadCount(int(state.range(0)));
  render::Renderer renderer(context());
  const core::SceneLayer card = solid(760, 390, 400, 300, {0.9, 0.8, 0.3, 1});
  const core::SceneFrame plain = frameOf({card});
  const core::SceneFrame glowing = frameOf({withEffect(card, "tarn.glow")});
  // The floor the renderer sets: the same solid padded as far as the Glow
  // pads it (512 texels) by a style that only copies (a box of opacity 0).
  const core::SceneFrame padded = frameOf(
      {withEffect(card, "tarn.backgroundBox", {{"box.paddingX", 508.0}, {"box.opacity", 0.0}})});
  const render::View view = fullView();
  // Two frames of each fill the pools; the frames after them are warm.
  for (int i = 0; i < 2; ++i) {
    benchmark::DoNotOptimize(renderer.render(plain, view).image);
    benchmark::DoNotOptimize(renderer.render(glowing, view).image);
  }
  const gpu::cpu::ImagePoolStats before = gpu::cpu::imagePoolStats();
  using Clock = std::chrono::steady_clock;
  double withGlow = 0, without = 0, cpuWith = 0, cpuWithout = 0, withPadding = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto p0 = Clock::now();
    benchmark::DoNotOptimize(renderer.render(padded, view).image);
    withPadding += std::chrono::duration<double>(Clock::now() - p0).count();
    state.ResumeTiming();
    const double c0 = processSeconds();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(renderer.render(plain, view).image);
    const auto t1 = Clock::now();
    const double c1 = processSeconds();
    benchmark::DoNotOptimize(renderer.render(glowing, view).image);
    const auto t2 = Clock::now();
    const double c2 = processSeconds();
    without += std::chrono::duration<double>(t1 - t0).count();
    withGlow += std::chrono::duration<double>(t2 - t1).count();
    cpuWithout += c1 - c0;
    cpuWith += c2 - c1;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  const gpu::cpu::ImagePoolStats after = gpu::cpu::imagePoolStats();
  const double n = double(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["solid_ms"] = without / n * 1e3;
  state.counters["glow_ms"] = withGlow / n * 1e3;
  state.counters["added_x_solid"] = (withGlow - without) / without;
  state.counters["added_x_solid_cpu"] = (cpuWith - cpuWithout) / cpuWithout;
  state.counters["padded_added_x_solid"] = (withPadding - without) / without;
  state.counters["fresh_per_frame"] = double(after.fresh - before.fresh) / n;
  state.counters["threads"] = core::parallelThreadCount();
  core::setParallelThreadCount(0);
}

BENCHMARK(BM_GlowOnSolid)
    ->ArgName("threads")
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(1.0);

// The sliders at the top of their ranges, on a 640 × 360 solid over a
// picture for the glass to bend.
core::SceneFrame widestFrame(int which) {
  const core::SceneLayer card = solid(640, 360, 640, 360, {0.9, 0.9, 0.95, 1});
  core::SceneLayer below = solid(0, 0, kW, kH, {0.2, 0.4, 0.7, 1});
  if (which == 0)
    return frameOf({below, withEffect(card, "tarn.layerGlow",
                                      {{"layerGlow.size", 100.0}, {"layerGlow.strength", 5.0}})});
  std::vector<std::pair<std::string, core::Value>> glass;
  for (const char* key : {"refraction", "blur", "glowThickness", "highlightThickness",
                          "shadowDistance", "shadowSoftness"})
    glass.emplace_back(std::string("liquidGlass.") + key, 500.0);
  glass.emplace_back("liquidGlass.frostOpacity", 0.3);
  return frameOf({below, withEffect(card, "tarn.liquidGlass", glass)});
}

void BM_WidestSettings(benchmark::State& state) {
  effects::installCatalogue();
  core::setParallelThreadCount(4);
  state.SetLabel(state.range(0) == 0 ? "Layer Glow size 100" : "Liquid Glass at 500");
  render::Renderer renderer(context());
  const core::SceneFrame frame = widestFrame(int(state.range(0)));
  const render::View view = fullView();
  gpu::cpu::releaseIdleImageMemory();
  gpu::cpu::resetImageMemoryPeak();
  // The first frame takes its memory fresh from the system; the timed ones
  // reuse it, as frames do while a slider is dragged.
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(renderer.render(frame, view).image);
  state.counters["first_frame_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double c0 = processSeconds();
  for (auto _ : state)
    benchmark::DoNotOptimize(renderer.render(frame, view).image);
  const double n = double(std::max<std::int64_t>(state.iterations(), 1));
  state.counters["cpu_s"] = (processSeconds() - c0) / n;
  state.counters["peak_MiB"] = double(gpu::cpu::imagePoolStats().peakBytes) / double(1 << 20);
  state.counters["budget_ms"] = 2000;
  renderer.clearCaches();
  core::setParallelThreadCount(0);
}

BENCHMARK(BM_WidestSettings)
    ->ArgName("effect")
    ->DenseRange(0, 1)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
