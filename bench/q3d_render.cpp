// The processor road of the 3D renderer, whole frames at 1920 × 1080 and at
// half size, 2 × 2 samples, warm (environment, meshes, textures and shadow
// maps cached by the first frame):
//   S1 24 cards under a spot light casting shadows, procedural environment;
//   S2 a bevelled 30-letter text with a directional shadow and bloom of
//      radius 64;
//   S3 a 200,000-triangle textured model under two point lights with cube
//      shadows.
// Each reports the stats' times, ns per output pixel and, as the anchor in
// the same loop, a memcpy of the frame's sample bytes (width × height × ss²
// × 16). S1 at full size also runs on 1, 2, 4, 8 and all threads and prints
// the scaling.
#include "core/base/thread_pool.h"
#include "q3d/model.h"
#include "q3d/raster_math.h"
#include "q3d/render_scene.h"
#include "q3d/texture_cache.h"

#include "anchored_loop.h"
#include "q3d_bench_scenes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace tarn;
using q3d::vec3;

constexpr int kSs = bench::kQ3dSamples;
using bench::cardMesh;
using bench::lookFrom;
using bench::material;
using bench::meshObject;

// A sphere of rows × cols quads: 2 × rows × cols triangles.
std::shared_ptr<q3d::Mesh> sphereMesh(int rows, int cols, float radius) {
  auto m = std::make_shared<q3d::Mesh>();
  for (int r = 0; r <= rows; ++r)
    for (int c = 0; c <= cols; ++c) {
      const float th = 3.14159265f * static_cast<float>(r) / rows;
      const float ph = 6.2831853f * static_cast<float>(c) / cols;
      const vec3 n{std::sin(th) * std::cos(ph), std::cos(th), -std::sin(th) * std::sin(ph)};
      m->positions.push_back(n * radius);
      m->normals.push_back(n);
      m->uvs.push_back({static_cast<float>(c) / cols, static_cast<float>(r) / rows});
    }
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const auto a = static_cast<std::uint32_t>(r * (cols + 1) + c);
      const auto b = a + static_cast<std::uint32_t>(cols + 1);
      m->indices.insert(m->indices.end(), {a, b, b + 1, a, b + 1, a + 1});
    }
  m->primitives.push_back({0, static_cast<std::int32_t>(m->indices.size()), 0});
  m->computeBounds();
  return m;
}

const q3d::Scene& cardsScene() {
  static const q3d::Scene scene = bench::cardsScene();
  return scene;
}

const q3d::Scene& textScene() {
  static const q3d::Scene scene = bench::textScene();
  return scene;
}

const q3d::Scene& modelScene() {
  static const q3d::Scene scene = [] {
    auto tex = std::make_shared<q3d::Texture>();
    q3d::TextureLevel level;
    level.width = level.height = 512;
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512; ++x) {
        const bool odd = ((x / 32) ^ (y / 32)) & 1;
        level.pixels.insert(level.pixels.end(), {static_cast<std::uint8_t>(odd ? 230 : 40),
                                                 static_cast<std::uint8_t>(120),
                                                 static_cast<std::uint8_t>(odd ? 40 : 200), 255});
      }
    tex->levels.push_back(std::move(level));
    tex->buildMips();
    q3d::putTexture("tarn:bench:checker", tex);
    q3d::Scene s;
    q3d::Material m = material({1, 1, 1}, 0.5f);
    m.baseColorTex = "tarn:bench:checker";
    s.objects.push_back(meshObject(sphereMesh(250, 400, 1.5f), m));
    q3d::Object floor = meshObject(cardMesh(6, 6), material({0.7f, 0.7f, 0.7f}, 0.8f));
    floor.transform.rotation = {-90, 0, 0};
    floor.transform.position = {0, -1.5f, 0};
    s.objects.push_back(floor);
    q3d::Light a, b;
    a.type = b.type = 1;
    a.position = {3, 3, 2};
    b.position = {-3, 2.5f, 1};
    a.intensity = b.intensity = 30;
    a.range = b.range = 50;
    s.lights = {a, b};
    s.environment.preset = 1;
    lookFrom(s, {0, 2, 7}, {0, -0.3f, 0});
    s.render.supersample = kSs;
    return s;
  }();
  return scene;
}

const q3d::Scene& sceneOf(int which) {
  return which == 1 ? cardsScene() : which == 2 ? textScene() : modelScene();
}

struct Figures {
  double totalMs = 0, shadowMs = 0, memcpyMs = 0;
};
std::map<std::pair<int, int>, Figures> g_figures; // (scene, full size 1 / half 0)
std::map<int, double> g_threadMs;                 // S1 full size by thread count

// One warm frame at a time; the memcpy of the sample bytes runs in the
// same loop.
void BM_Render(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool full = state.range(1) != 0;
  const int w = full ? 1920 : 960, h = full ? 1080 : 540;
  const q3d::Scene& scene = sceneOf(which);
  q3d::RenderOptions options;
  options.width = w;
  options.height = h;
  options.samplesPerSide = kSs;
  std::vector<float> out(static_cast<std::size_t>(w) * h * 4);
  q3d::RenderStats stats;
  q3d::renderScene(scene, options, out.data(), &stats); // warms every cache
  double build = 0, shadow = 0, setup = 0, raster = 0;
  const std::size_t sampleBytes = static_cast<std::size_t>(w) * h * kSs * kSs * 16;
  const auto times = benchkit::runAgainstAnchor(
      state, sampleBytes,
      [&] {
        stats = q3d::RenderStats{};
        q3d::renderScene(scene, options, out.data(), &stats);
        build += stats.buildMs;
        shadow += stats.shadowMs;
        setup += stats.setupMs;
        raster += stats.rasterMs;
      },
      [] {});
  const double n = static_cast<double>(state.iterations());
  state.counters["total_ms"] = times.ours / n * 1e3;
  state.counters["build_ms"] = build / n;
  state.counters["shadow_ms"] = shadow / n;
  state.counters["setup_ms"] = setup / n;
  state.counters["raster_ms"] = raster / n;
  state.counters["ns_per_px"] = times.ours / n * 1e9 / (static_cast<double>(w) * h);
  state.counters["memcpy_ms"] = times.copy / n * 1e3;
  state.counters["x_memcpy"] = times.ours / times.copy;
  state.counters["triangles"] = static_cast<double>(stats.triangles);
  g_figures[{which, full ? 1 : 0}] = {times.ours / n * 1e3, shadow / n, times.copy / n * 1e3};
}
BENCHMARK(BM_Render)
    ->ArgsProduct({{1, 2, 3}, {1, 0}})
    ->ArgNames({"scene", "full"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_Threads(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  core::setParallelThreadCount(threads);
  q3d::RenderOptions options;
  options.width = 1920;
  options.height = 1080;
  options.samplesPerSide = kSs;
  std::vector<float> out(1920u * 1080u * 4u);
  q3d::renderScene(cardsScene(), options, out.data(), nullptr);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    q3d::renderScene(cardsScene(), options, out.data(), nullptr);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
  }
  core::setParallelThreadCount(0);
  g_threadMs[threads] = total / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_Threads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [key, f] : g_figures)
    std::printf("S%d %s: %.1f ms a frame (%.1f fps), shadows %.3f ms, %.1f× the memcpy of its "
                "samples (%.2f ms)\n",
                key.first, key.second ? "1920x1080" : "960x540", f.totalMs, 1e3 / f.totalMs,
                f.shadowMs, f.totalMs / f.memcpyMs, f.memcpyMs);
  const auto one = g_threadMs.find(1);
  if (one != g_threadMs.end())
    for (const auto& [threads, ms] : g_threadMs)
      std::printf("S1 1920x1080 on %s thread(s): %.1f ms, scaling %.2f\n",
                  threads == 0 ? "all" : std::to_string(threads).c_str(), ms, one->second / ms);
  return 0;
}
