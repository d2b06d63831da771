// The point tracker on a synthetic textured 1920 × 1080 sequence: time per
// tracked frame (frames wider than 2400 pixels are tracked at half size).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/scene/point_tracker.h"

namespace {

using namespace tarn::core;

double lattice(std::int64_t i, std::int64_t j, std::uint64_t seed) {
  std::uint64_t z =
      std::uint64_t(i) * 0x9e3779b97f4a7c15ULL + std::uint64_t(j) * 0xbf58476d1ce4e5b9ULL + seed;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return double(z >> 11) / 9007199254740992.0;
}

double noise(double x, double y, double cell, std::uint64_t seed) {
  const double u = x / cell, v = y / cell;
  const double fu = std::floor(u), fv = std::floor(v);
  double a = u - fu, b = v - fv;
  a = a * a * (3 - 2 * a);
  b = b * b * (3 - 2 * b);
  const std::int64_t i = std::int64_t(fu), j = std::int64_t(fv);
  const double top = lattice(i, j, seed) * (1 - a) + lattice(i + 1, j, seed) * a;
  const double bottom = lattice(i, j + 1, seed) * (1 - a) + lattice(i + 1, j + 1, seed) * a;
  return top * (1 - b) + bottom * b;
}

// Frame k of a texture drifting by (3, −2) pixels and 0.5° per frame about the centre.
TrackImage frame(std::int32_t w, std::int32_t h, int k) {
  TrackImage img(w, h);
  const double cx = w / 2.0, cy = h / 2.0;
  const double angle = 0.5 * k * std::numbers::pi / 180;
  const double c = std::cos(angle), s = std::sin(angle);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      const double dx = x - cx - 3 * k, dy = y - cy + 2 * k;
      const double rx = c * dx + s * dy, ry = -s * dx + c * dy;
      img.pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
          float(0.6 * noise(cx + rx, cy + ry, 9, 1) + 0.4 * noise(cx + rx, cy + ry, 4, 2));
    }
  }
  return img;
}

void trackSequence(benchmark::State& state) {
  const std::int32_t w = std::int32_t(state.range(0)), h = std::int32_t(state.range(1));
  constexpr int kFrames = 16;
  std::vector<TrackImage> frames;
  for (int k = 0; k < kFrames; ++k)
    frames.push_back(frame(w, h, k));
  TrackSample pose;
  pose.x = w / 2.0;
  pose.y = h / 2.0;
  PointTracker tracker(1, 96, 96, 12);
  tracker.start(frames[0], pose);
  int next = 1;
  std::int64_t lost = 0;
  for (auto _ : state) {
    if (next == kFrames) {
      state.PauseTiming();
      tracker.start(frames[0], pose);
      next = 1;
      state.ResumeTiming();
    }
    const TrackSample s = tracker.step(frames[std::size_t(next++)]);
    lost += s.tracked ? 0 : 1;
    benchmark::DoNotOptimize(s);
  }
  state.counters["lost"] = double(lost);
}

BENCHMARK(trackSequence)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

} // namespace
