// The decoration effects (shape masks, layer styles, Glow, Halation,
// Vignette, Liquid Glass) at default settings on one 1080p layer, on one
// thread and on all; Glow without Speed Mode at its largest radius (sixteen
// full-size blurs) against its budget of 100 ms; Vignette beside FFmpeg's
// vignette filter (8-bit RGB through libavfilter) on the same frame, whose
// row reports "speedup_vs_ffmpeg": the filter's time per frame over ours.
#include "core/base/thread_pool.h"
#include "effects/registry.h"
#include "gpu/shader_math.h"
#include "gpu/wgpu.h"
#include "render/context.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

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
  state.counters["budget_ms"] = 100;
}

// FFmpeg's vignette on one rgb24 frame made from the same layer.
class FfmpegVignette {
public:
  explicit FfmpegVignette(int threads) {
    graph_ = avfilter_graph_alloc();
    graph_->nb_threads = threads;
    const std::string args = "video_size=" + std::to_string(kW) + "x" + std::to_string(kH) +
                             ":pix_fmt=rgb24:time_base=1/25:pixel_aspect=1/1";
    AVFilterContext* vignette = nullptr;
    ok_ = avfilter_graph_create_filter(&src_, avfilter_get_by_name("buffer"), "in", args.c_str(),
                                       nullptr, graph_) >= 0 &&
          avfilter_graph_create_filter(&vignette, avfilter_get_by_name("vignette"), "vignette",
                                       nullptr, nullptr, graph_) >= 0 &&
          avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                       nullptr, graph_) >= 0 &&
          avfilter_link(src_, 0, vignette, 0) >= 0 && avfilter_link(vignette, 0, sink_, 0) >= 0 &&
          avfilter_graph_config(graph_, nullptr) >= 0;
    in_ = av_frame_alloc();
    in_->format = AV_PIX_FMT_RGB24;
    in_->width = kW;
    in_->height = kH;
    if (av_frame_get_buffer(in_, 64) < 0) {
      av_frame_free(&in_);
    } else {
      for (int y = 0; y < kH; ++y) {
        std::uint8_t* row = in_->data[0] + std::ptrdiff_t(y) * in_->linesize[0];
        const float4* src = layer().row<const float4>(y);
        for (int x = 0; x < kW; ++x) {
          row[3 * x] = std::uint8_t(std::clamp(src[x].x, 0.0f, 1.0f) * 255);
          row[3 * x + 1] = std::uint8_t(std::clamp(src[x].y, 0.0f, 1.0f) * 255);
          row[3 * x + 2] = std::uint8_t(std::clamp(src[x].z, 0.0f, 1.0f) * 255);
        }
      }
    }
    out_ = av_frame_alloc();
  }
  ~FfmpegVignette() {
    av_frame_free(&in_);
    av_frame_free(&out_);
    avfilter_graph_free(&graph_);
  }
  bool ok() const { return ok_ && in_; }
  bool step() {
    for (int tries = 0; tries < 4; ++tries) {
      in_->pts = pts_++;
      if (av_buffersrc_add_frame_flags(src_, in_, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return false;
      const int r = av_buffersink_get_frame(sink_, out_);
      if (r >= 0) {
        av_frame_unref(out_);
        return true;
      }
      if (r != AVERROR(EAGAIN)) return false;
    }
    return false;
  }

private:
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext *src_ = nullptr, *sink_ = nullptr;
  AVFrame *in_ = nullptr, *out_ = nullptr;
  std::int64_t pts_ = 0;
  bool ok_ = false;
};

template <class F> double secondsPerCall(F&& call, int calls) {
  call();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i)
    call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

// Our Vignette at default settings with FFmpeg's filter on the same frame
// and thread count timed first.
void BM_VignetteVsFfmpeg(benchmark::State& state) {
  const int threads = threadsOf(state, 0);
  FfmpegVignette anchor(threads);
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
BENCHMARK(BM_GlowWorstCase)->Args({0})->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VignetteVsFfmpeg)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
