// The decoration effects (shape masks, layer styles, Glow, Halation,
// Vignette, Liquid Glass) at default settings on one 1080p layer, on one
// thread and on all; Glow without Speed Mode at its largest radius (sixteen
// full-size blurs); Vignette beside FFmpeg's
// vignette filter (8-bit RGB through libavfilter) on the same frame, whose
// row reports "speedup_vs_ffmpeg": the filter's time per frame over ours.
#include "core/base/thread_pool.h"
#include "effects/registry.h"
#include "gpu/context.h"
#include "gpu/shader_math.h"
#include "gpu/wgpu.h"

#include <benchmark/benchmark.h>

#include "ffmpeg_graph.h"

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarn;
using gpu::cpu::float4;

constexpr int kW = 1920, kH = 1080;

gpu::Context& context() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

effects::Registry& registry() {
  static effects::Registry r(context());
  return r;
}

// A layer like a title: rounded letters of colour and light on transparency,
// with soft edges.
const wgpu::Texture& layer() {
  static wgpu::Texture t = [] {
    wgpu::Texture tex = context().makeTexture(kW, kH, "bench-layer");
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const float cx = float(x % 240) - 120, cy = float(y % 270) - 135;
        const float d = std::sqrt(cx * cx + cy * cy);
        const float a = std::clamp(80.0f - d, 0.0f, 1.0f) * (d > 40 ? 1.0f : 0.0f);
        const float v = float(x) / kW;
        tex.row<float4>(y)[x] = {v * a * 1.6f, 0.6f * a, (1 - v) * a, a};
      }
    return tex;
  }();
  return t;
}

const wgpu::Texture& backdrop() {
  static wgpu::Texture t = [] {
    wgpu::Texture tex = context().makeTexture(kW, kH, "bench-backdrop");
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        tex.row<float4>(y)[x] = {float(x) / kW, float(y) / kH, ((x / 64 + y / 64) % 2) * 0.5f, 1};
    return tex;
  }();
  return t;
}

int threadsOf(const benchmark::State& state, int arg) {
  return state.range(arg) == 0 ? std::max(1, int(std::thread::hardware_concurrency()))
                               : int(state.range(arg));
}

core::SceneEffect effectOf(const std::string& id,
                           std::vector<std::pair<std::string, core::Value>> params = {}) {
  core::SceneEffect e;
  e.match = id;
  e.params = std::move(params);
  e.boundsWidth = kW;
  e.boundsHeight = kH;
  e.layerRect = {0, 0, kW, kH};
  e.layerCenter = {kW / 2.0, kH / 2.0};
  return e;
}

class Run {
public:
  explicit Run(core::SceneEffect e)
      : effect_(registry().get(e.match)), params_(std::move(e)),
        out_(context().makeTexture(kW, kH, "bench-out")) {}
  bool ok() const { return effect_ != nullptr; }
  void step() {
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    effect_->encode(encoder, params_, 1.0, layer(), out_, {{"@backdrop", backdrop()}});
    context().queue().submit(encoder.finish());
  }

private:
  effects::Effect* effect_;
  core::SceneEffect params_;
  wgpu::Texture out_;
};

void measure(benchmark::State& state, core::SceneEffect e, int threadArg) {
  const int threads = threadsOf(state, threadArg);
  core::setParallelThreadCount(threads);
  Run run(std::move(e));
  if (!run.ok()) {
    state.SkipWithError("unknown effect");
    return;
  }
  run.step(); // pools and pipelines
  for (auto _ : state)
    run.step();
  core::setParallelThreadCount(0);
  state.counters["threads"] = threads;
}

const char* const kIds[] = {"tarn.rectMask",   "tarn.circleMask",  "tarn.dropShadow",
                            "tarn.layerGlow",  "tarn.realShadow",  "tarn.backgroundBox",
                            "tarn.stroke",     "tarn.bevelEmboss", "tarn.gradient",
                            "tarn.glow",       "tarn.halation",    "tarn.vignette",
                            "tarn.liquidGlass"};

// Effect kIds[range(0)] at default settings on range(1) threads (0 all).
void BM_Default(benchmark::State& state) {
  const char* id = kIds[state.range(0)];
  state.SetLabel(id);
  measure(state, effectOf(id), 1);
}

// Sixteen quadratic glows of size 8 without Speed Mode: radii up to the
// canvas diagonal, each a full-size blur.
void BM_GlowWorstCase(benchmark::State& state) {
  measure(state, effectOf("tarn.glow", {{"glow.speedMode", false}, {"glow.samples", 16.0}}), 0);
}

// The layer as one rgb24 frame, for FFmpeg's vignette.
AVFrame* rgbFrame() {
  AVFrame* f = bench::allocFrame(AV_PIX_FMT_RGB24, kW, kH);
  if (!f) return nullptr;
  for (int y = 0; y < kH; ++y) {
    std::uint8_t* row = f->data[0] + std::ptrdiff_t(y) * f->linesize[0];
    const float4* src = layer().row<const float4>(y);
    for (int x = 0; x < kW; ++x) {
      row[3 * x] = std::uint8_t(std::clamp(src[x].x, 0.0f, 1.0f) * 255);
      row[3 * x + 1] = std::uint8_t(std::clamp(src[x].y, 0.0f, 1.0f) * 255);
      row[3 * x + 2] = std::uint8_t(std::clamp(src[x].z, 0.0f, 1.0f) * 255);
    }
  }
  return f;
}

using bench::secondsPerCall;

// Our Vignette at default settings with FFmpeg's filter on the same frame
// and thread count timed first.
void BM_VignetteVsFfmpeg(benchmark::State& state) {
  const int threads = threadsOf(state, 0);
  bench::FfmpegGraph anchor("vignette", {rgbFrame()}, threads);
  if (!anchor.ok() || !anchor.step()) {
    state.SkipWithError("FFmpeg's vignette filter could not run");
    return;
  }
  const double theirs = secondsPerCall([&] { anchor.step(); }, 10);
  core::setParallelThreadCount(threads);
  Run run(effectOf("tarn.vignette"));
  run.step();
  const auto start = std::chrono::steady_clock::now();
  std::int64_t n = 0;
  for (auto _ : state) {
    run.step();
    ++n;
  }
  const double ours =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      double(std::max<std::int64_t>(n, 1));
  core::setParallelThreadCount(0);
  state.counters["threads"] = threads;
  state.counters["ffmpeg_ms"] = theirs * 1e3;
  state.counters["speedup_vs_ffmpeg"] = theirs / ours;
}

} // namespace

BENCHMARK(BM_Default)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 12, 1), {1, 0}})
    ->ArgNames({"effect", "threads"})
    ->Unit(benchmark::kMillisecond);
// CPU: the whole process's processor time per frame (every thread's).
BENCHMARK(BM_GlowWorstCase)
    ->Args({0})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_VignetteVsFfmpeg)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
