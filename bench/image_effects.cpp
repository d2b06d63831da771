// The image effects on one 1080p RGBA32Float frame, made by the registry from
// their ids, on one thread and on all. Where FFmpeg has a filter that does
// the same job, it runs on the same picture (in a pixel format it takes
// natively) in the same program, and the row reports "speedup_vs_<filter>":
// the filter's time per frame over ours at the same thread count. The wide
// tap counts (Lens Blur 2000, Zoom Blur 1000, Dispersion 256) run once each
// ("BM_Budget_…"); their time budget is in targets.tsv.
#include "core/base/numeric.h"
#include "core/base/thread_pool.h"
#include "effects/registry.h"
#include "gpu/context.h"
#include "gpu/shader_math.h"
#include "gpu/wgpu.h"

#include <benchmark/benchmark.h>

#include "anchored_loop.h"
#include "ffmpeg_graph.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace tarn;
using gpu::cpu::float4;
using Params = std::vector<std::pair<std::string, core::Value>>;

constexpr int kW = 1920, kH = 1080;

gpu::Context& context() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

effects::Registry& registry() {
  static effects::Registry r(context());
  return r;
}

// Smooth gradients, edges, fine grain and a green patch for the keyers.
float4 sample(int x, int y) {
  const unsigned h = unsigned(x * 73856093u) ^ unsigned(y * 19349663u);
  const float grain = float((h >> 9) % 256) / 2550.0f;
  if (x > 600 && x < 1300 && y > 300 && y < 800) return {0.02f, 0.5f, 0.05f, 1.0f};
  const bool box = (x / 160 + y / 120) % 2 == 0;
  return {float(x) / kW * 0.8f + grain, box ? 0.7f : 0.1f, float(y) / kH * 0.6f + grain, 1.0f};
}

const wgpu::Texture& frame() {
  static wgpu::Texture t = [] {
    wgpu::Texture tex = context().makeTexture(kW, kH, "bench-frame");
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        tex.row<float4>(y)[x] = sample(x, y);
    return tex;
  }();
  return t;
}

int threadsOf(const benchmark::State& state) {
  return state.range(0) == 0 ? std::max(1, int(std::thread::hardware_concurrency()))
                             : int(state.range(0));
}

using bench::secondsPerCall;

// The test picture in 8 bits: planes filled with its channels (RGB planes
// as G, B, R for gbr formats; Y, U, V from the same channels otherwise).
AVFrame* filled(AVPixelFormat format) {
  AVFrame* f = bench::allocFrame(format, kW, kH);
  if (!f) return nullptr;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  for (int p = 0; p < 4 && f->data[p]; ++p) {
    const int sx = p == 1 || p == 2 ? d->log2_chroma_w : 0;
    const int sy = p == 1 || p == 2 ? d->log2_chroma_h : 0;
    for (int y = 0; y < (kH >> sy); ++y)
      for (int x = 0; x < (kW >> sx); ++x) {
        const float4 s = sample(x << sx, y << sy);
        const float v = p == 0 ? s.y : p == 1 ? s.z : p == 2 ? s.x : s.w;
        f->data[p][std::ptrdiff_t(y) * f->linesize[p] + x] = std::uint8_t(v * 255);
      }
  }
  return f;
}

struct Anchor {
  const char* name;
  const char* chain;
  AVPixelFormat format;
};

// The filter's time per frame, measured once per chain and thread count.
double anchorSeconds(const Anchor& a, int threads, int& filters) {
  static std::map<std::pair<std::string, int>, std::pair<double, int>> measured;
  const auto key = std::make_pair(std::string(a.chain), threads);
  if (const auto found = measured.find(key); found != measured.end()) {
    filters = found->second.second;
    return found->second.first;
  }
  bench::FfmpegGraph filter(a.chain, {filled(a.format)}, threads);
  double seconds = -1;
  if (filter.ok() && filter.step()) seconds = secondsPerCall([&] { filter.step(); }, 5);
  filters = filter.filters();
  measured[key] = {seconds, filters};
  return seconds;
}

struct Case {
  const char* id;
  Params params;
  std::vector<Anchor> anchors;
  bool budget = false;
};

core::SceneEffect effectOf(const Case& c) {
  core::SceneEffect e;
  e.match = c.id;
  e.params = c.params;
  e.boundsWidth = kW;
  e.boundsHeight = kH;
  e.frameRate = 24;
  e.layerTime = 1.25;
  e.compWidth = kW;
  e.compHeight = kH;
  return e;
}

void runCase(benchmark::State& state, const Case& c) {
  const int threads = threadsOf(state);
  core::setParallelThreadCount(threads);
  effects::Effect* effect = registry().get(c.id);
  if (!effect) {
    state.SkipWithError("the registry made no effect");
    return;
  }
  const core::SceneEffect e = effectOf(c);
  wgpu::Texture out = context().makeTexture(kW, kH, "bench-out");
  const auto step = [&] {
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    effect->encode(encoder, e, 1.0, frame(), out, {});
    context().queue().submit(encoder.finish());
  };
  frame();               // the input picture is made once, outside every timed run
  if (!c.budget) step(); // warm-up: pools and pipelines; the wide runs are long enough without
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    step();
  const double ours =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      double(state.iterations());
  core::setParallelThreadCount(0);
  state.counters["threads"] = threads;
  for (const Anchor& a : c.anchors) {
    int filters = 0;
    const double anchor = anchorSeconds(a, threads, filters);
    if (anchor <= 0) continue;
    state.counters[std::string(a.name) + "_ms"] = anchor * 1e3;
    state.counters["speedup_vs_" + std::string(a.name)] = anchor / ours;
    if (filters > 3) state.counters[std::string(a.name) + "_converted"] = 1;
  }
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"tarn.sharpen",
       {{"sharpen.amount", 100.0}},
       {{"unsharp", "unsharp=3:3:1.0:3:3:1.0", AV_PIX_FMT_YUV444P}}},
      {"tarn.invert", {}, {}},
      {"tarn.minMax", {{"minMax.amount", 1.0}}, {{"dilation", "dilation", AV_PIX_FMT_GBRP}}},
      {"tarn.minMax", {{"minMax.amount", -1.0}}, {{"erosion", "erosion", AV_PIX_FMT_GBRP}}},
      {"tarn.grid", {}, {}},
      {"tarn.brightnessContrast", {{"bc.contrast", 0.2}}, {}},
      {"tarn.colorama", {}, {{"pseudocolor", "pseudocolor=preset=turbo", AV_PIX_FMT_GBRP}}},
      {"tarn.keyer", {}, {{"lumakey", "lumakey=threshold=0.5", AV_PIX_FMT_YUVA444P}}},
      // A keyed range with soft edges, against a soft-edged range of lumakey.
      {"tarn.keyer",
       {{"keyer.low", 0.3},
        {"keyer.high", 0.8},
        {"keyer.lowSoftness", 0.2},
        {"keyer.highSoftness", 0.2}},
       {{"lumakey", "lumakey=threshold=0.55:tolerance=0.25:softness=0.2", AV_PIX_FMT_YUVA444P}}},
      {"tarn.keyer",
       {{"keyer.type", std::int64_t(1)}},
       {{"chromakey", "chromakey=color=0x26BF4D:similarity=0.1", AV_PIX_FMT_YUVA444P}}},
      {"tarn.filmGrain", {}, {{"noise", "noise=alls=20:allf=t", AV_PIX_FMT_GBRP}}},
      {"tarn.dirt", {}, {}},
      {"tarn.flicker", {}, {}},
      {"tarn.noiseField", {}, {}},
      {"tarn.shake", {}, {}},
      {"tarn.stopMotion", {}, {}},
      {"tarn.mosaic", {}, {{"pixelize", "pixelize=w=20:h=20", AV_PIX_FMT_GBRAP}}},
      {"tarn.zoomBlur", {{"zoomBlur.strength", 1.0}}, {}},
      {"tarn.modulation", {}, {}},
      {"tarn.lightrays", {}, {}},
      {"tarn.lensBlur", {}, {}},
      {"tarn.dispersion", {}, {}},
  };
  return all;
}

const std::vector<Case>& budgetCases() {
  static const std::vector<Case> all = {
      {"tarn.lensBlur", {{"lensBlur.samples", 200.0}, {"lensBlur.strength", 2.0}}, {}, true},
      {"tarn.zoomBlur", {{"zoomBlur.strength", 1.0}, {"zoomBlur.samples", 500.0}}, {}, true},
      {"tarn.dispersion", {{"dispersion.samples", 256.0}}, {}, true},
  };
  return all;
}

void registerAll() {
  for (const Case& c : cases()) {
    std::string name = std::string("BM_") + (c.id + 5);
    if (!c.params.empty()) {
      const auto& [key, value] = c.params.front();
      name += "/" + key;
      if (const double* v = std::get_if<double>(&value)) name += "=" + core::formatNumber(*v);
      if (const std::int64_t* v = std::get_if<std::int64_t>(&value))
        name += "=" + core::formatInt(*v);
    }
    benchmark::RegisterBenchmark(name.c_str(), [&c](benchmark::State& s) { runCase(s, c); })
        ->ArgNames({"threads"})
        ->Args({1})
        ->Args({0})
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2)
        ->UseRealTime();
  }
  for (const Case& c : budgetCases()) {
    const std::string name = std::string("BM_Budget_") + (c.id + 5);
    benchmark::RegisterBenchmark(name.c_str(), [&c](benchmark::State& s) { runCase(s, c); })
        ->ArgNames({"threads"})
        ->Args({0})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  }
}

const bool registered = (registerAll(), true);

// MinMax's Circle beside its Box at the same amount, on a 640 × 360 layer
// on all threads, the two in turn in every iteration so that both meet the
// same load: "vs_box" is Circle's time per frame over Box's.
void BM_MinMaxCircle(benchmark::State& state) {
  constexpr int w = 640, h = 360;
  static const wgpu::Texture layer = [] {
    wgpu::Texture t = context().makeTexture(w, h, "bench-layer");
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        t.row<float4>(y)[x] = sample(x * 3, y * 3);
    return t;
  }();
  effects::Effect* effect = registry().get("tarn.minMax");
  if (!effect) {
    state.SkipWithError("the registry made no effect");
    return;
  }
  const auto make = [&](std::int64_t filter) {
    core::SceneEffect e;
    e.match = "tarn.minMax";
    e.params = {{"minMax.amount", double(state.range(0))}, {"minMax.filter", filter}};
    e.boundsWidth = w;
    e.boundsHeight = h;
    return e;
  };
  const core::SceneEffect box = make(0), circle = make(3);
  wgpu::Texture out = context().makeTexture(w, h, "bench-out");
  const auto run = [&](const core::SceneEffect& e) {
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    effect->encode(encoder, e, 1.0, layer, out, {});
    context().queue().submit(encoder.finish());
  };
  run(box);
  run(circle);
  const benchkit::AnchoredTimes times = benchkit::runAgainstAnchor(
      state, std::size_t(w) * h * 16, [&] { run(circle); }, [&] { run(box); });
  benchkit::reportAgainstAnchor(state, times, "circle_ms", "box_ms", "vs_box");
}
BENCHMARK(BM_MinMaxCircle)
    ->ArgName("amount")
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseManualTime();

} // namespace
