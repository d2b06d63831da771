// The two roads of the 3D renderer on the same warm frames at 1920 × 1080,
// 2 × 2 samples, in the same loop: the GPU rasterizer's passes on the
// processor device (ours) against the processor road (the anchor):
//   S1 24 cards under a spot light casting shadows, procedural environment;
//   S2 a bevelled 30-letter text with a directional shadow and bloom of
//      radius 64.
// The emulated road is informative; its time is compared with the processor
// road's, and its pictures agree away from edges ("largest_difference" is
// where they part most: along edges, where the GPU road shades every sample
// and the processor road each pixel's centre). Also
// RasterWgpu::present of a 3840 × 2160 picture to 1920 × 1080 against
// render::areaDownsample of the same picture, the same area average.
// Targets: targets.tsv.
#include "gpu/context.h"
#include "q3d/model.h"
#include "q3d/raster_math.h"
#include "q3d/render_hooks.h"
#include "q3d/render_scene.h"
#include "render/engine3d/area_downsample.h"
#include "render/raster_gpu/raster_wgpu.h"

#include "anchored_loop.h"
#include "q3d_bench_scenes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace tarn;
using q3d::vec3;

constexpr int kSs = bench::kQ3dSamples;
using bench::cardsScene;
using bench::textScene;

gpu::Context& context() {
  static const std::unique_ptr<gpu::Context> c = gpu::Context::create(nullptr);
  return *c;
}

render::RasterWgpu& rasterizer() {
  static render::RasterWgpu r(context());
  return r;
}

struct Figures {
  double gpuMs = 0, cpuMs = 0, worst = 0;
  std::string backend;
};
std::map<int, Figures> g_roads;
double g_presentMs = 0, g_downsampleMs = 0;

void BM_Roads(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const q3d::Scene scene = which == 1 ? cardsScene() : textScene();
  constexpr int w = 1920, h = 1080;
  q3d::RenderOptions options;
  options.width = w;
  options.height = h;
  options.samplesPerSide = kSs;
  options.allowGpu = true;
  std::vector<float> gpuOut(std::size_t(w) * h * 4), cpuOut(gpuOut.size());
  render::RasterWgpu& raster = rasterizer();
  auto onGpu = [&] {
    q3d::setRasterHook([&raster](const q3d::RasterWork& work, float* colour, float* depth) {
      return raster.render(work, colour, depth);
    });
    q3d::RenderStats stats;
    q3d::renderScene(scene, options, gpuOut.data(), &stats);
    q3d::setRasterHook({});
    return stats.backend;
  };
  auto onCpu = [&] { q3d::renderScene(scene, options, cpuOut.data(), nullptr); };
  Figures f;
  f.backend = onGpu(); // warms every cache of both roads
  onCpu();
  const auto times = benchkit::runAgainstAnchor(
      state, std::size_t(w) * h * 16, [&] { onGpu(); }, onCpu);
  benchkit::reportAgainstAnchor(state, times, "gpu_road_ms", "cpu_road_ms", "x_cpu_road");
  const double n = static_cast<double>(state.iterations());
  for (std::size_t i = 0; i < gpuOut.size(); ++i)
    f.worst = std::max(f.worst, double(std::abs(gpuOut[i] - cpuOut[i])));
  state.counters["largest_difference"] = f.worst;
  f.gpuMs = times.ours / n * 1e3;
  f.cpuMs = times.anchor / n * 1e3;
  g_roads[which] = f;
}
BENCHMARK(BM_Roads)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("scene")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_Present(benchmark::State& state) {
  constexpr int sw = 3840, sh = 2160, dw = 1920, dh = 1080;
  std::vector<float> picture(std::size_t(sw) * sh * 4);
  for (std::size_t i = 0; i < picture.size(); ++i)
    picture[i] = float((i * 2654435761u) % 1000) / 1000.0f;
  render::RasterWgpu& raster = rasterizer();
  raster.keep(picture.data(), sw, sh);
  std::vector<float> reduced(std::size_t(dw) * dh * 4);
  const auto times = benchkit::runAgainstAnchor(
      state, reduced.size() * 4, [&] { benchmark::DoNotOptimize(raster.present(dw, dh)); },
      [&] { render::areaDownsample(picture.data(), sw, sh, reduced.data(), dw, dh); });
  benchkit::reportAgainstAnchor(state, times, "present_ms", "area_downsample_ms",
                                "x_area_downsample");
  const double n = static_cast<double>(state.iterations());
  g_presentMs = times.ours / n * 1e3;
  g_downsampleMs = times.anchor / n * 1e3;
}
BENCHMARK(BM_Present)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [which, f] : g_roads)
    std::printf("S%d 1920x1080: GPU road (%s) %.1f ms, processor road %.1f ms, ratio %.2f; "
                "largest difference %.4f\n",
                which, f.backend.c_str(), f.gpuMs, f.cpuMs, f.gpuMs / f.cpuMs, f.worst);
  if (g_downsampleMs > 0)
    std::printf("present 3840x2160 -> 1920x1080: %.2f ms, areaDownsample %.2f ms, ratio %.2f\n",
                g_presentMs, g_downsampleMs, g_presentMs / g_downsampleMs);
  return 0;
}
