// Compositing one 1920×1080 layer onto another through the layer blenders
// (Normal, Multiply, Screen, Luminosity), on one thread and on all threads,
// next to two anchors on the same bytes in the same run: memcpy of one
// layer, and FFmpeg's blend filter on float planar frames. The blend of one
// pixel decodes and encodes sRGB nine times, so this measures the fast curve
// as much as the modes; the label names the row form this processor runs.
// Each run prints its time per frame; the anchors' ratios are in the
// counters ("x_memcpy", "x_ffmpeg": how many times the anchor's time this
// run takes).
#include "gfx/blend_modes.h"
#include "gfx/blend_rows.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"

#include "ffmpeg_graph.h"
#include "gfx_pool.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace {

using namespace tarn;

constexpr int kW = 1920, kH = 1080;

struct Mode {
  int blend;
  const char* ffmpeg; // null: the filter has no such mode
};
const Mode kModes[] = {{gfx::kBlendNormal, "normal"},
                       {gfx::kBlendMultiply, "multiply"},
                       {gfx::kBlendScreen, "screen"},
                       {gfx::kBlendLuminosity, nullptr}};

// Anchor times per frame (seconds), keyed by name and thread count, for the ratios.
std::map<std::string, double>& anchors() {
  static std::map<std::string, double> m;
  return m;
}

// A layer of soft gradients with partial alpha everywhere, so no blend takes
// an opaque or transparent shortcut.
gfx::ImageRef makeLayer(float phase) {
  std::vector<std::byte> bytes(static_cast<std::size_t>(kW) * kH * 16);
  auto* px = reinterpret_cast<float*>(bytes.data());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const float a = 0.3f + 0.6f * static_cast<float>((x + y) % 97) / 97.0f;
      float* p = px + (static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4;
      p[0] = a * static_cast<float>(x) / kW;
      p[1] = a * (0.5f + 0.5f * std::sin(phase + static_cast<float>(y) * 0.01f));
      p[2] = a * 1.5f * static_cast<float>((x * 7 + y * 3) % 251) / 251.0f; // some above 1
      p[3] = a;
    }
  return gfx::Image::make({kW, kH, gfx::PixelFormat::RGBA32F, gfx::AlphaType::Premul},
                          std::move(bytes));
}

const gfx::ImageRef& layerA() {
  static const gfx::ImageRef img = makeLayer(0.0f);
  return img;
}
const gfx::ImageRef& layerB() {
  static const gfx::ImageRef img = makeLayer(1.7f);
  return img;
}

// Sets counter to (seconds per composite) / (the anchor's seconds per run).
void report(benchmark::State& state, double seconds, const std::string& anchor, int threads,
            const char* counter) {
  const auto it = anchors().find(anchor + "/" + std::to_string(threads));
  if (it == anchors().end() || state.iterations() == 0 || !(it->second > 0)) return;
  state.counters[counter] = seconds / static_cast<double>(state.iterations()) / it->second;
}

int threadsOf(const benchmark::State& state) {
  return state.range(0) == 0 ? tarn::bench::allThreads() : static_cast<int>(state.range(0));
}

void BM_Memcpy(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(kW) * kH * 16;
  std::vector<std::byte> dst(bytes);
  const std::byte* src = layerA()->pixels().bytes.data();
  for (auto _ : state) {
    std::memcpy(dst.data(), src, bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// A layer as FFmpeg's float planar RGBA (planes G, B, R, A).
AVFrame* planarFrame(const gfx::Image& img) {
  AVFrame* f = bench::allocFrame(AV_PIX_FMT_GBRAPF32LE, kW, kH);
  if (!f) return nullptr;
  const int planeOf[4] = {2, 0, 1, 3};
  for (int y = 0; y < kH; ++y) {
    float rgba[kW * 4];
    img.pixels().loadRow(y, 0, kW, rgba);
    for (int c = 0; c < 4; ++c) {
      auto* row = reinterpret_cast<float*>(f->data[planeOf[c]] + static_cast<std::ptrdiff_t>(y) *
                                                                     f->linesize[planeOf[c]]);
      for (int x = 0; x < kW; ++x)
        row[x] = rgba[x * 4 + c];
    }
  }
  return f;
}

// The FFmpeg blend filter of this mode on the two layers.
bench::FfmpegGraph ffmpegBlend(const char* mode, int threads) {
  return bench::FfmpegGraph(std::string("[in0][in1]blend=all_mode=") + mode,
                            {planarFrame(*layerA()), planarFrame(*layerB())}, threads);
}

void BM_FfmpegBlend(benchmark::State& state) {
  const Mode& mode = kModes[state.range(1)];
  const int threads = threadsOf(state);
  if (!mode.ffmpeg) {
    state.SkipWithError("the blend filter has no such mode");
    return;
  }
  bench::FfmpegGraph blend = ffmpegBlend(mode.ffmpeg, threads);
  if (!blend.ok() || !blend.step()) {
    state.SkipWithError("FFmpeg's blend filter could not run on float planar frames");
    return;
  }
  for (auto _ : state)
    if (!blend.step()) {
      state.SkipWithError("blend failed");
      break;
    }
}

void BM_Composite(benchmark::State& state) {
  const Mode& mode = kModes[state.range(1)];
  const int threads = threadsOf(state);
  tarn::bench::ScopedRows rows(threads);
  auto surface = gfx::Surface::make(kW, kH);
  gfx::Paint base;
  base.blendMode = gfx::BlendMode::Src;
  gfx::Paint layer;
  layer.blender = gfx::blendModeBlender(mode.blend);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    surface->canvas().drawImage(layerA(), 0, 0, {}, &base); // the layer below, fresh each time
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    surface->canvas().drawImage(layerB(), 0, 0, {}, &layer);
    benchmark::ClobberMemory();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["threads"] = threads;
  // The row form this processor runs: the vector forms differ in speed.
  static const char* const kForms[] = {"portable rows", "AVX2 rows", "AVX-512 rows"};
  state.SetLabel(kForms[static_cast<int>(gfx::rows::availableForms().back())]);
  report(state, seconds, "memcpy", 1, "x_memcpy");
  if (mode.ffmpeg)
    report(state, seconds, std::string("ffmpeg-") + mode.ffmpeg, threads, "x_ffmpeg");
}

// One layer's rows onto a frame's rows already in the cache, on one thread,
// as the batched composite lays them down: the row kinds a frame's layers
// bring. "blank": a layer's row with nothing on it (above and below a
// shape in a layer of the frame's size); "outline": blank but for a stroke
// near each end; "panel": one colour at 0.7 alpha inside, blank at the
// ends; "glow": partial alpha everywhere, screened (no shortcut applies).
// Each iteration is 1080 rows.
struct RowKind {
  const char* name;
  int blend;
};
const RowKind kRowKinds[] = {{"blank", gfx::kBlendNormal},
                             {"outline", gfx::kBlendNormal},
                             {"panel", gfx::kBlendNormal},
                             {"glow", gfx::kBlendScreen}};

std::vector<float> layerRowOf(int kind) {
  std::vector<float> row(static_cast<std::size_t>(kW) * 4, 0.0f);
  const float* varied = reinterpret_cast<const float*>(layerB()->pixels().row(kH / 2));
  for (int x = 0; x < kW; ++x) {
    float* p = row.data() + static_cast<std::size_t>(x) * 4;
    const bool stroke = (x >= 40 && x < 44) || (x >= kW - 44 && x < kW - 40);
    if (kind == 1 && stroke) {
      p[0] = p[1] = 0.85f;
      p[2] = 0.9f;
      p[3] = 1.0f;
    } else if (kind == 2 && x >= 260 && x < kW - 260) {
      p[0] = 0.7f * 0.05f;
      p[1] = 0.7f * 0.05f;
      p[2] = 0.7f * 0.08f;
      p[3] = 0.7f;
    } else if (kind == 3) {
      std::memcpy(p, varied + static_cast<std::size_t>(x) * 4, 16);
    }
  }
  return row;
}

void BM_LayerRows(benchmark::State& state) {
  const RowKind& kind = kRowKinds[state.range(0)];
  const std::vector<float> src = layerRowOf(static_cast<int>(state.range(0)));
  const gfx::BlenderRef blender = gfx::blendModeBlender(kind.blend);
  // Sixteen rows of the frame below, kept in the cache as a batch keeps its row.
  constexpr int kRows = 16;
  std::vector<float> below(static_cast<std::size_t>(kW) * 4 * kRows);
  for (int r = 0; r < kRows; ++r)
    layerA()->pixels().loadRow(r * 7, 0, kW, below.data() + static_cast<std::size_t>(r) * kW * 4);
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) {
      float* row = below.data() + static_cast<std::size_t>(y % kRows) * kW * 4;
      blender->blendRow(src.data(), row, row, kW);
    }
    benchmark::ClobberMemory();
  }
}

// Times of the anchors are taken by a first, plain measurement so the
// composites can state their ratio in the same run.

double secondsPerRun(const std::function<void()>& fn, int runs) {
  fn(); // warm up
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i)
    fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / runs;
}

void measureAnchors() {
  const std::size_t bytes = static_cast<std::size_t>(kW) * kH * 16;
  std::vector<std::byte> dst(bytes);
  const std::byte* src = layerA()->pixels().bytes.data();
  anchors()["memcpy/1"] = secondsPerRun(
      [&] {
        std::memcpy(dst.data(), src, bytes);
        benchmark::DoNotOptimize(dst.data());
      },
      20);
  for (const Mode& m : kModes) {
    if (!m.ffmpeg) continue;
    for (int threads : {1, tarn::bench::allThreads()}) {
      bench::FfmpegGraph blend = ffmpegBlend(m.ffmpeg, threads);
      if (!blend.ok() || !blend.step()) continue;
      anchors()[std::string("ffmpeg-") + m.ffmpeg + "/" + std::to_string(threads)] =
          secondsPerRun([&] { blend.step(); }, 10);
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  benchmark::Initialize(&argc, argv);
  measureAnchors();
  benchmark::RegisterBenchmark("memcpy/1920x1080_rgba32f", BM_Memcpy)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  for (int m = 0; m < 4; ++m)
    for (int threads : {1, 0}) {
      const std::string name = std::string("composite/") +
                               (kModes[m].ffmpeg ? kModes[m].ffmpeg : "luminosity") +
                               (threads ? "/1_thread" : "/all_threads");
      benchmark::RegisterBenchmark(name.c_str(), BM_Composite)
          ->Args({threads, m})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      if (kModes[m].ffmpeg) {
        const std::string anchor = std::string("ffmpeg_blend/") + kModes[m].ffmpeg +
                                   (threads ? "/1_thread" : "/all_threads");
        benchmark::RegisterBenchmark(anchor.c_str(), BM_FfmpegBlend)
            ->Args({threads, m})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  for (int k = 0; k < 4; ++k)
    benchmark::RegisterBenchmark((std::string("layer_rows/") + kRowKinds[k].name).c_str(),
                                 BM_LayerRows)
        ->Arg(k)
        ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
