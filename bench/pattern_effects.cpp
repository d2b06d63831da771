// The pattern, distortion and line effects at their default settings on one
// 1080p RGBA32Float frame, on one thread and on all. Where FFmpeg has an
// analogue it runs in the same program on the same picture (as 8-bit planar
// RGB, the format its filters take): Edge Detect beside edgedetect, the
// displacement effects beside displace, Debanding beside deband and Heatmap
// beside pseudocolor. Those rows report "<filter>_ms" and
// "speedup_vs_<filter>": the filter's time per frame over ours.
#include "core/base/thread_pool.h"
#include "effects/prelude.h"
#include "effects/registry.h"
#include "gpu/context.h"
#include "gpu/shader_math.h"
#include "gpu/wgpu.h"

#include <benchmark/benchmark.h>

#include "ffmpeg_graph.h"
#include "test_card.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarn;
using gpu::cpu::float4;

using bench::context;
using bench::frame;
using bench::kH;
using bench::kW;

struct Case {
  const char* id;
  const char* anchor; // FFmpeg filter, or null
};
const Case kCases[] = {
    {"tarn.heatmap", "pseudocolor"},
    {"tarn.edgeDetect", "edgedetect"},
    {"tarn.scanlines", nullptr},
    {"tarn.motionTile", nullptr},
    {"tarn.displaceTurbulence", "displace"},
    {"tarn.displaceFisheye", "displace"},
    {"tarn.displaceRipple", "displace"},
    {"tarn.displaceGlitch", "displace"},
    {"tarn.displaceWave", "displace"},
    {"tarn.displaceShatter", "displace"},
    {"tarn.displaceSmear", "displace"},
    {"tarn.displaceSwipe", "displace"},
    {"tarn.displaceSqueeze", "displace"},
    {"tarn.displaceWobble", "displace"},
    {"tarn.liquidFlow", nullptr},
    {"tarn.lightSweep", nullptr},
    {"tarn.magicParticles", nullptr},
    {"tarn.deband", "deband"},
};

int threadsOf(const benchmark::State& state) {
  return state.range(1) == 0 ? std::max(1, int(std::thread::hardware_concurrency()))
                             : int(state.range(1));
}

// A footage layer filling the frame, one second in, at 25 frames a second.
core::SceneEffect defaults() {
  core::SceneEffect e;
  e.boundsWidth = kW;
  e.boundsHeight = kH;
  e.layerRect = {0, 0, kW, kH};
  e.layerCenter = {kW / 2.0, kH / 2.0};
  e.hasFrame = true;
  e.layerTime = 1;
  e.frameRate = 25;
  e.compWidth = kW;
  e.compHeight = kH;
  return e;
}

// Input 0 of an FFmpeg filter: the picture, display-encoded to 8-bit planar
// RGB; inputs 1 and 2 (displace's maps) move by up to 16 pixels.
AVFrame* planar(int input) {
  AVFrame* f = bench::allocFrame(AV_PIX_FMT_GBRP, kW, kH);
  if (!f) return nullptr;
  const int planeOf[3] = {2, 0, 1}; // R, G, B into planes G, B, R
  for (int y = 0; y < kH; ++y) {
    const float4* row = frame().row<const float4>(y);
    for (int c = 0; c < 3; ++c) {
      std::uint8_t* plane = f->data[planeOf[c]] + std::ptrdiff_t(y) * f->linesize[planeOf[c]];
      for (int x = 0; x < kW; ++x) {
        if (input > 0) {
          plane[x] = std::uint8_t(128 + ((x * 7 + y * 3 * input) % 33) - 16);
          continue;
        }
        const float v = c == 0 ? row[x].x : c == 1 ? row[x].y : row[x].z;
        plane[x] = std::uint8_t(std::lround(effects::k::srgbEncode1(v) * 255));
      }
    }
  }
  return f;
}

// The FFmpeg filter of this name on the picture (and maps).
bench::FfmpegGraph ffmpegFilter(const std::string& name, int threads) {
  if (name == "displace")
    return bench::FfmpegGraph("[in0][in1][in2]displace", {planar(0), planar(1), planar(2)},
                              threads);
  return bench::FfmpegGraph(name == "pseudocolor" ? "pseudocolor=preset=turbo" : name, {planar(0)},
                            threads);
}

using bench::secondsPerCall;

// The filter's time per frame, measured once per filter and thread count.
double anchorSeconds(const std::string& name, int threads) {
  static std::map<std::pair<std::string, int>, double> measured;
  const auto key = std::make_pair(name, threads);
  if (const auto found = measured.find(key); found != measured.end()) return found->second;
  bench::FfmpegGraph filter = ffmpegFilter(name, threads);
  double seconds = -1;
  if (filter.ok() && filter.step()) seconds = secondsPerCall([&] { filter.step(); }, 5);
  measured[key] = seconds;
  return seconds;
}

// Effect range(0) of the table at its defaults on range(1) threads (0 all).
void BM_Effect(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const int threads = threadsOf(state);
  const double anchor = c.anchor ? anchorSeconds(c.anchor, threads) : -1;
  core::setParallelThreadCount(threads);
  effects::Registry registry(context());
  effects::Effect* effect = registry.get(c.id);
  if (!effect) {
    state.SkipWithError("the registry made no effect");
    return;
  }
  const core::SceneEffect e = defaults();
  const wgpu::Texture out = context().makeTexture(kW, kH, "bench-out");
  const auto step = [&] {
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    effect->encode(encoder, e, 1.0, frame(), out, {});
    context().queue().submit(encoder.finish());
  };
  step();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    step();
  const double ours =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      double(state.iterations());
  core::setParallelThreadCount(0);
  state.SetLabel(c.id);
  state.counters["threads"] = threads;
  if (anchor > 0) {
    state.counters[std::string(c.anchor) + "_ms"] = anchor * 1e3;
    state.counters["speedup_vs_" + std::string(c.anchor)] = anchor / ours;
  }
}

BENCHMARK(BM_Effect)
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(std::size(kCases)) - 1, 1), {1, 0}})
    ->ArgNames({"effect", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->UseRealTime();

} // namespace
