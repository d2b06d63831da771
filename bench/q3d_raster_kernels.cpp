// The processor raster kernels: a 2048² shadow map of a 200,000-triangle
// rippled sheet under a spot light (planned and drawn), on all threads,
// reported as triangles per second. Anchor in the same run: memset of the
// map's depth bytes; the ratio is printed.
#include "q3d/frame.h"
#include "q3d/shadow_map.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace tarn;

constexpr int kMapSize = 2048;

// 250 × 400 quads: 200,000 triangles.
const q3d::Frame& sheet() {
  static const q3d::Frame frame = [] {
    q3d::Frame f;
    f.materials.emplace_back();
    const int rows = 250, cols = 400;
    for (int r = 0; r <= rows; ++r)
      for (int c = 0; c <= cols; ++c) {
        const float x = static_cast<float>(c) / cols * 4 - 2, y = static_cast<float>(r) / rows * 2;
        const q3d::vec3 p{x, y, 0.1f * std::sin(3 * x) * std::cos(2 * y)};
        f.positions.push_back(p);
        f.normals.push_back({0, 0, 1});
        f.uvs.push_back({static_cast<float>(c) / cols, static_cast<float>(r) / rows});
        f.boundsMin = {std::min(f.boundsMin.x, p.x), std::min(f.boundsMin.y, p.y),
                       std::min(f.boundsMin.z, p.z)};
        f.boundsMax = {std::max(f.boundsMax.x, p.x), std::max(f.boundsMax.y, p.y),
                       std::max(f.boundsMax.z, p.z)};
      }
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const auto a = static_cast<std::uint32_t>(r * (cols + 1) + c);
        const auto b = a + static_cast<std::uint32_t>(cols + 1);
        f.indices.insert(f.indices.end(), {a, a + 1, b + 1, a, b + 1, b});
        f.triMaterial.insert(f.triMaterial.end(), {0, 0});
      }
    q3d::Light spot;
    spot.type = 2;
    spot.position = {0.3f, 1.0f, 4.0f};
    spot.yaw = 0;
    spot.pitch = 0; // straight down −z
    spot.coneAngle = 40;
    f.lights.push_back(spot);
    return f;
  }();
  return frame;
}

double g_shadowSeconds = 0;
double g_memsetSeconds = 0;

void BM_ShadowMap2048(benchmark::State& state) {
  const q3d::Frame& base = sheet();
  const double tris = static_cast<double>(base.indices.size() / 3);
  double total = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    q3d::Frame frame = base; // the planner may append clipped vertices
    const auto start = std::chrono::steady_clock::now();
    auto map = q3d::makeShadowMap(frame, 0, kMapSize, -1);
    q3d::rasterShadowMap(frame, *map, nullptr);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    benchmark::DoNotOptimize(map->depth.data());
  }
  g_shadowSeconds = total / static_cast<double>(runs);
  state.counters["tris/s"] =
      benchmark::Counter(tris * static_cast<double>(runs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ShadowMap2048)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemsetAnchor(benchmark::State& state) {
  std::vector<float> depth(static_cast<std::size_t>(kMapSize) * kMapSize);
  double total = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::memset(depth.data(), 0x7f, depth.size() * sizeof(float));
    benchmark::ClobberMemory();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  g_memsetSeconds = total / static_cast<double>(runs);
}
BENCHMARK(BM_MemsetAnchor)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_shadowSeconds > 0 && g_memsetSeconds > 0)
    std::printf("shadow map 2048² / memset of its bytes: %.1f×\n",
                g_shadowSeconds / g_memsetSeconds);
  return 0;
}
