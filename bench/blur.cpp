// The blur effects on one 1080p RGBA32Float frame, on one thread and on all,
// beside FFmpeg's gblur filter (float planar, through libavfilter) at the
// same sigmas on the same frame. Each Gaussian row reports
// "speedup_vs_gblur": gblur's time per frame over ours.
#include "effects/blur.h"
#include "core/base/thread_pool.h"
#include "gpu/context.h"
#include "gpu/shader_math.h"
#include "gpu/wgpu.h"

#include <benchmark/benchmark.h>

#include "ffmpeg_graph.h"
#include "test_card.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

namespace {

using namespace tarn;
using gpu::cpu::float4;

using bench::context;
using bench::frame;
using bench::kH;
using bench::kW;

int threadsOf(const benchmark::State& state) {
  return state.range(1) == 0 ? std::max(1, int(std::thread::hardware_concurrency()))
                             : int(state.range(1));
}

// Runs one blur per call on our device.
class OurBlur {
public:
  OurBlur(int mode, core::SceneEffect e, const wgpu::Texture& source = frame())
      : effect_(effects::makeBlur(context(), mode)), params_(std::move(e)), source_(source),
        out_(context().makeTexture(source.width(), source.height(), "bench-out")) {}
  void step() {
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    effect_->encode(encoder, params_, 1.0, source_, out_, {});
    context().queue().submit(encoder.finish());
  }
  const wgpu::Texture& out() const { return out_; }

private:
  std::unique_ptr<effects::Effect> effect_;
  core::SceneEffect params_;
  wgpu::Texture source_;
  wgpu::Texture out_;
};

// A frame like a motion-graphics composition's: a flat background, flat
// solids (one translucent over another) and an 800 × 600 picture with
// detail at every texel.
const wgpu::Texture& solidsFrame() {
  static const wgpu::Texture texture = [] {
    wgpu::Texture tex = context().makeTexture(kW, kH, "bench-solids");
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float4 t{0.03f, 0.05f, 0.07f, 1};
        if (x >= 250 && x < 1150 && y >= 200 && y < 800) t = {0.52f, 0.14f, 0.04f, 1};
        if (x >= 1050 && x < 1550 && y >= 150 && y < 650)
          t = {0.3f * 0.8f + t.x * 0.2f, 0.4f, 0.7f, 1};
        if (x >= 100 && x < 900 && y >= 420 && y < 1020)
          t = {float(x - 100) / 799, float(y - 420) / 599, float((x ^ y) & 255) / 255, 1};
        tex.row<float4>(y)[x] = t;
      }
    return tex;
  }();
  return texture;
}

// The frame as FFmpeg's float planar RGBA (planes G, B, R, A).
AVFrame* planarFrame(const wgpu::Texture& source = frame()) {
  AVFrame* f = bench::allocFrame(AV_PIX_FMT_GBRAPF32LE, kW, kH);
  if (!f) return nullptr;
  const int planeOf[4] = {2, 0, 1, 3};
  for (int y = 0; y < kH; ++y) {
    const float4* row = source.row<const float4>(y);
    for (int c = 0; c < 4; ++c) {
      auto* plane = reinterpret_cast<float*>(f->data[planeOf[c]] +
                                             std::ptrdiff_t(y) * f->linesize[planeOf[c]]);
      for (int x = 0; x < kW; ++x)
        plane[x] = c == 0 ? row[x].x : c == 1 ? row[x].y : c == 2 ? row[x].z : row[x].w;
    }
  }
  return f;
}

using bench::secondsPerCall;
// gblur's time per frame, measured once per sigma and thread count.
double gblurSeconds(double sigma, int threads, const wgpu::Texture& source = frame()) {
  static std::map<std::tuple<double, int, const void*>, double> measured;
  const auto key = std::make_tuple(sigma, threads, static_cast<const void*>(source.data()));
  if (const auto found = measured.find(key); found != measured.end()) return found->second;
  bench::FfmpegGraph blur("gblur=sigma=" + std::to_string(sigma), {planarFrame(source)}, threads);
  double seconds = -1;
  if (blur.ok() && blur.step()) seconds = secondsPerCall([&] { blur.step(); }, 5);
  measured[key] = seconds;
  return seconds;
}

core::SceneEffect withParams(std::vector<std::pair<std::string, core::Value>> params) {
  core::SceneEffect e;
  e.params = std::move(params);
  e.boundsWidth = kW;
  e.boundsHeight = kH;
  return e;
}

void runOurs(benchmark::State& state, int mode, const core::SceneEffect& e) {
  core::setParallelThreadCount(threadsOf(state));
  OurBlur blur(mode, e);
  blur.step();
  for (auto _ : state)
    blur.step();
  core::setParallelThreadCount(0);
  state.counters["threads"] = threadsOf(state);
}

// Times our blur (threads already set) beside gblur's time for the same work.
void timeBeside(benchmark::State& state, OurBlur& blur, int threads, double anchor) {
  blur.step();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    blur.step();
  const double ours =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      double(state.iterations());
  core::setParallelThreadCount(0);
  state.counters["threads"] = threads;
  if (anchor > 0) {
    state.counters["gblur_ms"] = anchor * 1e3;
    state.counters["speedup_vs_gblur"] = anchor / ours;
  }
}

// Gaussian at sigma range(0) (blurriness 3 sigma) on range(1) threads (0 all).
void BM_Gaussian(benchmark::State& state) {
  const double sigma = double(state.range(0));
  const int threads = threadsOf(state);
  const double anchor = gblurSeconds(sigma, threads);
  core::setParallelThreadCount(threads);
  OurBlur blur(0, withParams({{"amount", 3 * sigma}, {"repeatEdgePixels", true}}));
  timeBeside(state, blur, threads, anchor);
}

// The export composition's blur (blurriness 10, sigma 10 / 3, transparent
// edges) over a frame of solids and a picture, on range(0) threads (0 all),
// beside gblur at the same sigma on the same frame.
void BM_GaussianOverSolids(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? std::max(1, int(std::thread::hardware_concurrency()))
                                          : int(state.range(0));
  const double anchor = gblurSeconds(10.0 / 3, threads, solidsFrame());
  core::setParallelThreadCount(threads);
  OurBlur blur(0, withParams({{"amount", 10.0}}), solidsFrame());
  timeBeside(state, blur, threads, anchor);
}

// The ten-layer frame's soft disc: a 640 × 640 disc, premultiplied, with an
// edge one texel soft, in the 704 × 704 picture its blur of 25 works on,
// transparent around it.
const wgpu::Texture& discLayer() {
  static const wgpu::Texture texture = [] {
    constexpr int kSide = 704;
    wgpu::Texture tex = context().makeTexture(kSide, kSide, "bench-disc");
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const double d = std::hypot(x + 0.5 - kSide / 2.0, y + 0.5 - kSide / 2.0);
        const float c = float(std::clamp(320.5 - d, 0.0, 1.0));
        tex.row<float4>(y)[x] = {0.9f * c, 0.45f * c, 0.15f * c, c};
      }
    return tex;
  }();
  return texture;
}

// The disc's blur of 25 (sigma 25 / 3, transparent edges) on range(0)
// threads (0 all).
void BM_GaussianOnDisc(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? std::max(1, int(std::thread::hardware_concurrency()))
                                          : int(state.range(0));
  core::setParallelThreadCount(threads);
  OurBlur blur(0, withParams({{"amount", 25.0}}), discLayer());
  blur.step();
  for (auto _ : state)
    blur.step();
  core::setParallelThreadCount(0);
  state.counters["threads"] = threads;
}

void BM_GblurAnchor(benchmark::State& state) {
  const double sigma = double(state.range(0));
  bench::FfmpegGraph blur("gblur=sigma=" + std::to_string(sigma), {planarFrame()},
                          threadsOf(state));
  if (!blur.ok() || !blur.step()) {
    state.SkipWithError("FFmpeg's gblur filter could not run on float planar frames");
    return;
  }
  for (auto _ : state)
    if (!blur.step()) {
      state.SkipWithError("gblur failed");
      break;
    }
  state.counters["threads"] = threadsOf(state);
}

// Fast Box, 3 iterations, at radius range(0).
void BM_FastBox(benchmark::State& state) {
  runOurs(state, 1,
          withParams({{"fastBox.amount", double(state.range(0))},
                      {"blur.iterations", 3.0},
                      {"fastBox.repeatEdgePixels", true}}));
}

// Directional, 100 px at 30°.
void BM_Directional(benchmark::State& state) {
  runOurs(state, 2,
          withParams({{"directional.length", double(state.range(0))},
                      {"directional.direction", 30.0},
                      {"directional.repeatEdgePixels", true}}));
}

// The Gaussian at sigma 10 on 1, 2 and all threads gives the same bits.
void BM_GaussianSameOnAnyThreadCount(benchmark::State& state) {
  const core::SceneEffect e = withParams({{"amount", 30.0}, {"repeatEdgePixels", true}});
  std::vector<wgpu::Texture> results;
  for (int threads : {1, 2, 0}) {
    core::setParallelThreadCount(threads);
    OurBlur blur(0, e);
    blur.step();
    results.push_back(blur.out());
  }
  core::setParallelThreadCount(0);
  bool same = true;
  for (const wgpu::Texture& t : results)
    same = same && std::memcmp(t.data(), results[0].data(), std::size_t(kW) * kH * 16) == 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(same);
  state.counters["identical"] = same ? 1 : 0;
}

// CPU: the whole process's processor time per frame (every thread's), which
// a loaded machine inflates far less than the wall time.
BENCHMARK(BM_Gaussian)
    ->ArgsProduct({{3, 10, 33, 133}, {1, 0}})
    ->ArgNames({"sigma", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_GaussianOverSolids)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_GaussianOnDisc)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_GblurAnchor)
    ->ArgsProduct({{3, 10, 33, 133}, {1, 0}})
    ->ArgNames({"sigma", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_FastBox)
    ->ArgsProduct({{5, 100}, {1, 0}})
    ->ArgNames({"radius", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Directional)
    ->ArgsProduct({{100}, {1, 0}})
    ->ArgNames({"length", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GaussianSameOnAnyThreadCount)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
