// The Tracer at 1920 × 1080 with 40 blobs and the default overlay (labels
// from the font library), on one thread and on all: ms per frame of encode
// on the default path (draw list replayed per pixel) and on the processor
// path, of detection at resolution 0.2 and 1, of the canvas drawing and of
// the "tracer-draw" replay alone. Anchors in the same run, on the same
// texture: one "display-convert" pass, and memcpy of the same 33 MB. Each
// result carries its ratio to the anchors measured at start-up; at the end
// each encode and detect line is divided by the display_convert line of the
// same thread count (both from this run), and the six stage averages of the
// timing log are printed.
#include "effects/tracer.h"
#include "core/base/thread_pool.h"
#include "effects/cpu_bridge.h"
#include "effects/kernel.h"
#include "effects/tracer_canvas.h"
#include "effects/tracer_detect.h"
#include "effects/tracer_draw_list.h"
#include "effects/tracer_engine.h"
#include "effects/tracer_overlay.h"
#include "effects/tracer_params.h"
#include "effects/tracer_replay.h"
#include "gpu/context.h"
#include "gpu/shader_math.h"
#include "text/font_library.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tarn;
using gpu::cpu::float4;

constexpr int kW = 1920, kH = 1080;

int allThreads() {
  return std::max(1, int(std::thread::hardware_concurrency()));
}

gpu::Context& context() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

// 40 bright discs of several sizes on a dark gradient, linear premultiplied.
const wgpu::Texture& source() {
  static wgpu::Texture t = [] {
    wgpu::Texture tex = context().makeTexture(kW, kH, "tracer-bench");
    for (int y = 0; y < kH; ++y) {
      float4* row = tex.row<float4>(y);
      for (int x = 0; x < kW; ++x) {
        float v = 0.02f + 0.05f * float(y) / kH;
        const int cellX = x / 240, cellY = y / 216; // 8 × 5 cells, one disc each
        const float cx = float(cellX) * 240 + 120, cy = float(cellY) * 216 + 108;
        const float r = 30 + float((cellX * 7 + cellY * 3) % 6) * 12;
        if (std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy) < r) v = 0.8f;
        row[x] = {v, v, v, 1};
      }
    }
    return tex;
  }();
  return t;
}

core::SceneEffect tracerEffect(double time) {
  core::SceneEffect e;
  e.match = "tarn.tracer";
  e.id = 7;
  e.boundsWidth = kW;
  e.boundsHeight = kH;
  e.frameRate = 25;
  e.layerTime = time;
  e.params = {{"tracer.blobCount", 40.0}};
  return e;
}

std::map<std::string, double>& anchors() {
  static std::map<std::string, double> a;
  return a;
}

double secondsPerRun(const std::function<void()>& fn, int runs) {
  fn();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i)
    fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / runs;
}

void convertOnce(effects::DisplayConvert& convert, const wgpu::Texture& out) {
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  convert.encode(encoder, source(), out, 0, false);
  context().queue().submit(encoder.finish());
}

void measureAnchors() {
  effects::DisplayConvert convert(context());
  const wgpu::Texture out = context().makeTexture(kW, kH, "anchor-out");
  const std::size_t bytes = std::size_t(kW) * kH * 16;
  std::vector<std::byte> from(bytes, std::byte{1}), to(bytes);
  for (int threads : {1, allThreads()}) {
    core::setParallelThreadCount(threads);
    anchors()["convert/" + std::to_string(threads)] =
        secondsPerRun([&] { convertOnce(convert, out); }, 10);
  }
  anchors()["memcpy"] = secondsPerRun(
      [&] {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
      },
      10);
}

// Times the body per iteration and reports ms and the two ratios.
void timed(benchmark::State& state, int threads, const std::function<void()>& body) {
  core::setParallelThreadCount(threads);
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double per = seconds / double(state.iterations());
  state.counters["threads"] = threads;
  state.counters["x_convert"] = per / anchors()["convert/" + std::to_string(threads)];
  state.counters["x_memcpy"] = per / anchors()["memcpy"];
}

int threadsOf(const benchmark::State& state) {
  return state.range(0) ? int(state.range(0)) : allThreads();
}

void BM_Convert(benchmark::State& state) {
  effects::DisplayConvert convert(context());
  const wgpu::Texture out = context().makeTexture(kW, kH, "convert-out");
  timed(state, threadsOf(state), [&] { convertOnce(convert, out); });
}

void BM_Encode(benchmark::State& state) {
  effects::TracerOptions options;
  options.onProcessor = state.range(1) != 0;
  options.logTimes = true;
  auto tracer = effects::makeTracer(context(), options);
  const wgpu::Texture out = context().makeTexture(kW, kH, "encode-out");
  double time = 0;
  const auto frame = [&] {
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    tracer->encode(encoder, tracerEffect(time), 1, source(), out, {});
    context().queue().submit(encoder.finish());
    time += 1.0 / 25;
  };
  // A new tracer's first two frames make its label masks and working memory
  // (about 20 ms, once); the figure is a frame's cost during playback.
  core::setParallelThreadCount(threadsOf(state));
  frame();
  frame();
  timed(state, threadsOf(state), frame);
}

// The display-encoded planes of the source, as the processor path reads them.
struct Planes {
  std::vector<float> values;
  effects::tracer::Picture picture;
};
const Planes& planes() {
  static Planes p = [] {
    Planes out;
    effects::DisplayConvert convert(context());
    const wgpu::Texture display = context().makeTexture(kW, kH, "planes");
    convertOnce(convert, display);
    const std::vector<float> pixels = effects::readTexture(context(), display);
    const std::size_t n = std::size_t(kW) * kH;
    out.values.resize(4 * n);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t k = 0; k < 4; ++k)
        out.values[k * n + i] = pixels[4 * i + k];
    out.picture = {out.values.data(),
                   out.values.data() + n,
                   out.values.data() + 2 * n,
                   out.values.data() + 3 * n,
                   kW,
                   kH};
    return out;
  }();
  return p;
}

effects::tracer::TRParams benchParams(float resolution) {
  effects::tracer::TRParams p;
  p.blobCount = 40;
  p.resolution = resolution;
  return p;
}

void BM_Detect(benchmark::State& state) {
  const float resolution = state.range(1) ? 1.0f : 0.2f;
  const effects::tracer::TRParams p = benchParams(resolution);
  const Planes& pl = planes();
  timed(state, threadsOf(state), [&] {
    auto found = effects::tracer::detectBlobs(pl.picture.red, pl.picture.green, pl.picture.blue, kW,
                                              kH, nullptr, p);
    benchmark::DoNotOptimize(found.blobs.data());
  });
}

// The blobs of the bench frame with identifiers, for the drawing benchmarks.
effects::tracer::Detection trackedBlobs() {
  const Planes& pl = planes();
  effects::tracer::Detection d = effects::tracer::detectBlobs(
      pl.picture.red, pl.picture.green, pl.picture.blue, kW, kH, nullptr, benchParams(0.2f));
  for (std::size_t i = 0; i < d.blobs.size(); ++i)
    d.blobs[i].id = int(i) + 1;
  return d;
}

void BM_CanvasDraw(benchmark::State& state) {
  const effects::tracer::TRParams p = benchParams(0.2f);
  const effects::tracer::Detection d = trackedBlobs();
  effects::tracer::Canvas canvas;
  timed(state, threadsOf(state), [&] {
    canvas.reset(kW, kH);
    effects::tracer::drawOverlay(canvas, planes().picture, 0, 0, p, d.blobs, d);
    benchmark::DoNotOptimize(canvas.pixels.data());
  });
  state.counters["blobs"] = double(d.blobs.size());
}

void BM_Replay(benchmark::State& state) {
  effects::tracer::registerTracerKernels();
  const effects::tracer::TRParams p = benchParams(0.2f);
  const effects::tracer::Detection d = trackedBlobs();
  effects::tracer::Canvas canvas;
  effects::tracer::Recorder recorder;
  canvas.width = kW;
  canvas.height = kH;
  canvas.recorder = &recorder;
  effects::tracer::drawOverlay(canvas, planes().picture, 0, 0, p, d.blobs, d);
  const effects::tracer::DrawLists lists = effects::tracer::binOps(recorder, kW, kH, 0, 0, kW, kH);
  gpu::Context& ctx = context();
  const wgpu::ComputePipeline pipeline =
      effects::kernelPipeline(ctx, "// tracer-draw 1", "tracer-draw");
  const auto bytes = [](const auto& v) { return v.size() * sizeof(v[0]); };
  const std::vector<effects::Binding> bindings = {
      effects::Binding(source()),
      effects::Binding(effects::storageBuffer(ctx, lists.ops.data(), bytes(lists.ops)),
                       bytes(lists.ops)),
      effects::Binding(effects::storageBuffer(ctx, lists.rowStart.data(), bytes(lists.rowStart)),
                       bytes(lists.rowStart)),
      effects::Binding(effects::storageBuffer(ctx, lists.rowSpans.data(), bytes(lists.rowSpans)),
                       bytes(lists.rowSpans)),
      effects::Binding(effects::storageBuffer(ctx, lists.aux.data(), bytes(lists.aux)),
                       bytes(lists.aux)),
      effects::Binding(ctx.makeTexture(kW, kH, "replay-out")),
      effects::uniformBinding(ctx, lists.params)};
  timed(state, threadsOf(state), [&] {
    wgpu::CommandEncoder encoder = ctx.device().createCommandEncoder();
    effects::dispatch(ctx, encoder, pipeline, bindings, effects::groupsFor(kW),
                      effects::groupsFor(kH));
    ctx.queue().submit(encoder.finish());
  });
  state.counters["ops"] = double(recorder.ops.size());
}

// The console output, keeping each line's real time per iteration for the
// ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  using ConsoleReporter::ConsoleReporter;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        lines_.emplace_back(run.benchmark_name(), run.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }

  // Each encode and detect line over the display_convert line of its thread
  // count, both measured in this run.
  void printRatios() const {
    std::printf("Same-run ratios to display_convert:\n");
    for (const auto& [name, time] : lines_) {
      if (name.rfind("encode/", 0) != 0 && name.rfind("detect/", 0) != 0) continue;
      const std::string suffix = threadSuffix(name);
      for (const auto& [anchor, anchorTime] : lines_)
        if (anchor.rfind("display_convert/", 0) == 0 && threadSuffix(anchor) == suffix &&
            anchorTime > 0)
          std::printf("  %-48s %6.2fx\n", name.c_str(), time / anchorTime);
    }
  }

private:
  static std::string threadSuffix(const std::string& name) {
    for (const char* suffix : {"/1_thread", "/all_threads"})
      if (name.find(suffix) != std::string::npos) return suffix;
    return {};
  }

  std::vector<std::pair<std::string, double>> lines_;
};

} // namespace

int main(int argc, char** argv) {
  // The timing log goes to a folder of this run, read back at the end.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tarn-tracer-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ::setenv("TMPDIR", folder.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  render::FontLibrary::install();
  effects::installTracer();
  measureAnchors();
  for (int threads : {1, 0}) {
    const std::string suffix = threads ? "/1_thread" : "/all_threads";
    benchmark::RegisterBenchmark(("display_convert" + suffix).c_str(), BM_Convert)
        ->Args({threads})
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encode/default" + suffix).c_str(), BM_Encode)
        ->Args({threads, 0})
        ->Iterations(60)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encode/processor" + suffix).c_str(), BM_Encode)
        ->Args({threads, 1})
        ->Iterations(60)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("detect/resolution_0.2" + suffix).c_str(), BM_Detect)
        ->Args({threads, 0})
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("detect/resolution_1" + suffix).c_str(), BM_Detect)
        ->Args({threads, 1})
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("canvas_draw" + suffix).c_str(), BM_CanvasDraw)
        ->Args({threads})
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("replay" + suffix).c_str(), BM_Replay)
        ->Args({threads})
        ->Unit(benchmark::kMillisecond);
  }
  RatioReporter reporter(benchmark::ConsoleReporter::OO_None);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.printRatios();
  std::printf("Stage averages of the timing log (ms per frame, 30 frames a line):\n");
  std::ifstream log(folder / "tarn_tracer_perf.txt");
  for (std::string line; std::getline(log, line);)
    std::printf("  %s\n", line.c_str());
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
