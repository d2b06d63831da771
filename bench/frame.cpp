// The renderer drawing frames at 1920×1080. The ten-layer composition (two
// texts, an H.264 video, solids and shapes, Gaussian Blurs of 10 and 25,
// three Glows, Normal/Add/Screen) is timed warm on all threads and on one
// in turn within each iteration, with a memcpy of a frame-sized float
// picture as the anchor; its first frame (which fills the pools and
// decodes the video) is timed apart, and the process's peak resident
// memory is read from the first frame on.
#include "anchored_loop.h"
#include "core/base/thread_pool.h"
#include "effects/catalog/catalogue.h"
#include "gpu/image_pool.h"
#include "render/frame/renderer.h"
#include "ten_layer_comp.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include <sys/resource.h>

namespace {

using namespace tarn;

constexpr int kW = 1920, kH = 1080;

core::SceneLayer solid(double x, double y, double w, double h, core::Color colour) {
  core::SceneLayer l;
  l.kind = int(core::SceneKind::Solid);
  l.size = {w, h};
  l.matrix.m[2] = x;
  l.matrix.m[5] = y;
  l.flatMatrix = l.matrix;
  l.color = colour;
  return l;
}

// The process's peak resident set since the last reset, in bytes (0 when
// the kernel does not say).
std::size_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Starts the peak over from what is resident now.
void resetPeakResident() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Threads of the "all threads" side: the machine's, or state.range(0) when set.
int allThreads(const benchmark::State& state) {
  if (state.range(0) > 0) return int(state.range(0));
  core::setParallelThreadCount(0);
  return core::parallelThreadCount();
}

void BM_RenderTenLayerFrame(benchmark::State& state) {
  effects::installCatalogue();
  const int threads = allThreads(state);
  const core::SceneFrame frame = bench::tenLayerComposition();
  if (!bench::tenLayerClipWritten()) state.SetLabel("no H.264 encoder: the video layer is empty");
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  render::View view;
  view.width = kW;
  view.height = kH;
  core::setParallelThreadCount(threads);
  render::Renderer renderer(*context);
  resetPeakResident();
  // The first frame fills the pools (buffers, work textures, effect state)
  // and decodes the video; the rate that matters is the frames after it.
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(renderer.render(frame, view).image);
  state.counters["first_frame_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const auto draw = [&](int count) {
    return [&, count] {
      core::setParallelThreadCount(count);
      benchmark::DoNotOptimize(renderer.render(frame, view).image);
    };
  };
  const benchkit::AnchorsTimes times =
      benchkit::runAgainstAnchors(state, std::size_t(kW) * kH * 16, draw(threads), {draw(1)});
  core::setParallelThreadCount(0);
  if (state.iterations() == 0) return;
  const double n = double(state.iterations());
  state.counters["threads"] = threads;
  state.counters["ms"] = times.ours / n * 1e3;
  state.counters["one_thread_ms"] = times.anchors[0] / n * 1e3;
  state.counters["speedup"] = times.anchors[0] / times.ours;
  state.counters["memcpy_ms"] = times.copy / n * 1e3;
  state.counters["x_memcpy"] = times.ours / times.copy;
  state.counters["peak_MiB"] = double(peakResidentBytes()) / double(1 << 20);
}

// Eight threads against one (0 would take the machine's count).
BENCHMARK(BM_RenderTenLayerFrame)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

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
