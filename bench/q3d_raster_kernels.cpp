// The processor raster kernels, each beside its anchor in the same run:
// - a 2048² shadow map of a 200,000-triangle rippled sheet under a spot
//   light (planned and drawn), on all threads, as triangles per second;
//   anchor: memset of the map's depth bytes. It runs for a fixed minimum
//   time, so the figure is a warm map's, not the first one's page faults.
// - q3d::shadeSample per call on a material with base, normal and
//   metal-rough maps, under a directional and a spot light with soft shadow
//   maps (softness 1) and the studio environment; anchor: the bare Lambert
//   and GGX terms of the same two lights at the same points, the floor of
//   this shading model; and the same points shaded through
//   q3d::shadeSamples in batches of 64 (as the rasterizer calls it), beside
//   the same anchor.
// - q3d::dofCPU of a depth ramp at 1080p and 2160p with maxBlur 16 and 64,
//   on one thread, so the ratios (2160p over 1080p, maxBlur 64 over 16) are
//   those of the work per pixel and not of how busy the other cores are.
// The ratios are printed after the runs; the targets are in targets.tsv.
#include "q3d/depth_of_field.h"
#include "q3d/env_sources.h"
#include "q3d/environment.h"
#include "q3d/frame.h"
#include "q3d/raster_math.h"
#include "q3d/shade_sample.h"
#include "q3d/shadow_map.h"

#include "anchored_loop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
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
BENCHMARK(BM_ShadowMap2048)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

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
BENCHMARK(BM_MemsetAnchor)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

// ---- Sample shading ----

// A 256² picture with its mip chain; `fill` gives the bytes of texel (x, y).
template <typename F> std::shared_ptr<q3d::Texture> texture(bool srgb, F fill) {
  auto t = std::make_shared<q3d::Texture>();
  t->srgb = srgb;
  q3d::TextureLevel level;
  level.width = level.height = 256;
  level.pixels.resize(256u * 256u * 4u);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const auto b = fill(x, y);
      std::memcpy(&level.pixels[(static_cast<std::size_t>(y) * 256 + x) * 4], b.data(), 4);
    }
  t->levels.push_back(std::move(level));
  t->buildMips();
  return t;
}

struct ShadingScene {
  q3d::Frame frame;
  std::vector<q3d::RTri> tris;
  struct Sample {
    std::uint32_t tri;
    float b1, b2;
  };
  std::vector<Sample> samples;
};

// A 2 × 2 floor of 32 × 32 quads under a smaller raised card that shadows
// it, seen from above; the floor's material carries the three maps.
const ShadingScene& shadingScene() {
  static const ShadingScene scene = [] {
    ShadingScene sc;
    q3d::Frame& f = sc.frame;
    q3d::FrameMaterial floor;
    floor.material.roughness = 0.6f;
    floor.baseColorMap = texture(true, [](int x, int y) {
      const bool check = ((x / 16) + (y / 16)) % 2 == 0;
      return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(check ? 200 : 60), 120,
                                         static_cast<std::uint8_t>(x), 255};
    });
    floor.normalMap = texture(false, [](int x, int y) {
      return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(128 + 40 * std::sin(x * 0.3)),
                                         static_cast<std::uint8_t>(128 + 40 * std::cos(y * 0.2)),
                                         240, 255};
    });
    floor.metalRoughMap = texture(false, [](int x, int y) {
      return std::array<std::uint8_t, 4>{0, static_cast<std::uint8_t>(100 + (x ^ y) % 120),
                                         static_cast<std::uint8_t>((x * y) % 256), 255};
    });
    f.materials.push_back(floor);
    f.materials.emplace_back();
    auto grid = [&](float x0, float y0, float size, float z, int n, std::uint32_t material) {
      const auto base = static_cast<std::uint32_t>(f.positions.size());
      for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= n; ++c) {
          const q3d::vec3 p{x0 + size * c / n, y0 + size * r / n, z};
          f.positions.push_back(p);
          f.normals.push_back({0, 0, 1});
          f.uvs.push_back({static_cast<float>(c) / n * 4, static_cast<float>(r) / n * 4});
          f.boundsMin = {std::min(f.boundsMin.x, p.x), std::min(f.boundsMin.y, p.y),
                         std::min(f.boundsMin.z, p.z)};
          f.boundsMax = {std::max(f.boundsMax.x, p.x), std::max(f.boundsMax.y, p.y),
                         std::max(f.boundsMax.z, p.z)};
        }
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
          const auto a = base + static_cast<std::uint32_t>(r * (n + 1) + c);
          const auto b = a + static_cast<std::uint32_t>(n + 1);
          f.indices.insert(f.indices.end(), {a, a + 1, b + 1, a, b + 1, b});
          f.triMaterial.insert(f.triMaterial.end(), {material, material});
        }
    };
    grid(-1, -1, 2, 0, 32, 0);
    grid(-0.3f, -0.3f, 0.6f, 0.5f, 4, 1);
    q3d::Light sun;
    sun.type = 0;
    sun.yaw = 20;
    sun.pitch = 10; // mostly down −z
    sun.shadowSoftness = 1;
    q3d::Light spot;
    spot.type = 2;
    spot.position = {0.5f, 0.4f, 3};
    spot.yaw = 0;
    spot.pitch = 0;
    spot.coneAngle = 40;
    spot.shadowSoftness = 1;
    f.lights = {sun, spot};
    f.cameraPosition = {0.2f, -1.5f, 3};
    f.samplesPerSide = 2;
    f.environment = q3d::buildIBL(q3d::proceduralEnvironment());
    for (int li = 0; li < 2; ++li) {
      auto map = q3d::makeShadowMap(f, li, 1024, -1);
      q3d::rasterShadowMap(f, *map, nullptr);
      f.shadowMaps.push_back(map);
    }
    // The floor's raster triangles as the camera pass would hand them over
    // (only the fields shading reads matter here).
    const std::size_t floorTris = 32 * 32 * 2;
    for (std::size_t t = 0; t < floorTris; ++t) {
      q3d::RTri r;
      r.v0 = f.indices[t * 3];
      r.v1 = f.indices[t * 3 + 1];
      r.v2 = f.indices[t * 3 + 2];
      r.material = 0;
      r.lod = -2.5f;
      r.normalVariance = 0.01f;
      r.normalSpread = 0.02f;
      sc.tris.push_back(r);
    }
    std::uint32_t seed = 7;
    auto next = [&] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (int i = 0; i < 8192; ++i) {
      float b1 = next(), b2 = next();
      if (b1 + b2 > 1) {
        b1 = 1 - b1;
        b2 = 1 - b2;
      }
      sc.samples.push_back({static_cast<std::uint32_t>(i * 7 % floorTris), b1, b2});
    }
    return sc;
  }();
  return scene;
}

// The lights' directions from their angles: the same for every sample of a
// frame, so the floor works them out once per frame, as the shading keeps them.
std::vector<q3d::vec3> lightDirections(const q3d::Frame& f) {
  std::vector<q3d::vec3> directions;
  for (const q3d::Light& light : f.lights)
    directions.push_back(-q3d::lightDirection(light));
  return directions;
}

// The floor of the model: Lambert plus GGX specular of the two lights with
// Schlick's Fresnel, from the interpolated point and normal alone.
q3d::vec4 bareTerms(const q3d::Frame& f, const std::vector<q3d::vec3>& directions,
                    const q3d::RTri& t, float b1, float b2) {
  using q3d::vec3;
  const float b0 = 1 - b1 - b2;
  const vec3 p = f.positions[t.v0] * b0 + f.positions[t.v1] * b1 + f.positions[t.v2] * b2;
  const vec3 n = q3d::normalize(f.normals[t.v0] * b0 + f.normals[t.v1] * b1 + f.normals[t.v2] * b2);
  const vec3 v = q3d::normalize(f.cameraPosition - p);
  const float a = 0.6f * 0.6f, a2 = a * a;
  const float nv = std::max(q3d::dot(n, v), 1e-4f);
  vec3 sum{0, 0, 0};
  for (std::size_t i = 0; i < f.lights.size(); ++i) {
    const q3d::Light& light = f.lights[i];
    vec3 l = directions[i];
    float radiance = light.intensity;
    if (light.type != 0) {
      const vec3 d = light.position - p;
      const float dist = q3d::length(d);
      l = d * (1 / dist);
      radiance /= dist * dist + 0.01f;
    }
    const float nl = q3d::dot(n, l);
    if (nl <= 0) continue;
    const vec3 h = q3d::normalize(l + v);
    const float nh = std::max(q3d::dot(n, h), 0.0f);
    const float vh = std::max(q3d::dot(v, h), 0.0f);
    const float k = nh * nh * (a2 - 1) + 1;
    const float d = a2 / (3.14159265f * k * k);
    const float vis =
        0.5f / (nl * std::sqrt(nv * nv * (1 - a2) + a2) + nv * std::sqrt(nl * nl * (1 - a2) + a2));
    const float m = 1 - vh, m2 = m * m;
    const float fr = 0.04f + 0.96f * (m2 * m2 * m);
    const float diffuse = 0.8f * (1 - fr) / 3.14159265f;
    sum = sum + vec3(radiance * nl * (diffuse + fr * d * vis));
  }
  return {sum, 1};
}

void BM_ShadeSample(benchmark::State& state) {
  const ShadingScene& sc = shadingScene();
  const std::vector<q3d::vec3> directions = lightDirections(sc.frame);
  float sink = 0;
  const auto times = benchkit::runAgainstAnchor(
      state, sc.samples.size() * 16,
      [&] {
        for (const auto& s : sc.samples)
          sink += q3d::shadeSample(sc.frame, sc.tris[s.tri], s.b1, s.b2).x;
      },
      [&] {
        for (const auto& s : sc.samples)
          sink += bareTerms(sc.frame, directions, sc.tris[s.tri], s.b1, s.b2).x;
      });
  benchmark::DoNotOptimize(sink);
  benchkit::reportAgainstAnchor(state, times, "ours_ms", "bare_terms_ms", "x_bare_terms");
  if (state.iterations() > 0) {
    const double calls = static_cast<double>(state.iterations() * sc.samples.size());
    state.counters["ns_per_call"] = times.ours / calls * 1e9;
    state.counters["bare_ns_per_call"] = times.anchor / calls * 1e9;
  }
}
BENCHMARK(BM_ShadeSample)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

// The same points through q3d::shadeSamples in batches of a tile's size, as
// the renderer hands them over; the anchor and its points are the same.
void BM_ShadeSamplesBatched(benchmark::State& state) {
  constexpr std::size_t kBatch = 64;
  const ShadingScene& sc = shadingScene();
  const std::vector<q3d::vec3> directions = lightDirections(sc.frame);
  std::vector<q3d::ShadePoint> points;
  for (const auto& s : sc.samples)
    points.push_back({s.tri, s.b1, s.b2});
  std::vector<q3d::vec4> shaded(points.size());
  float sink = 0;
  const auto times = benchkit::runAgainstAnchor(
      state, sc.samples.size() * 16,
      [&] {
        for (std::size_t first = 0; first < points.size(); first += kBatch)
          q3d::shadeSamples(sc.frame, sc.tris.data(), points.data() + first,
                            std::min(kBatch, points.size() - first), shaded.data() + first);
        sink += shaded[points.size() / 2].x;
      },
      [&] {
        for (const auto& s : sc.samples)
          sink += bareTerms(sc.frame, directions, sc.tris[s.tri], s.b1, s.b2).x;
      });
  benchmark::DoNotOptimize(sink);
  benchkit::reportAgainstAnchor(state, times, "ours_ms", "bare_terms_ms", "x_bare_terms_batched");
  if (state.iterations() > 0) {
    const double calls = static_cast<double>(state.iterations() * sc.samples.size());
    state.counters["ns_per_point"] = times.ours / calls * 1e9;
    state.counters["bare_ns_per_point"] = times.anchor / calls * 1e9;
  }
}
BENCHMARK(BM_ShadeSamplesBatched)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

// ---- Depth of field ----

std::map<std::pair<int, int>, double> g_dofSeconds; // (rows, maxBlur) → seconds per frame

// A wall running away from the camera: checks of colour, depth 1 at the
// left edge to 20 at the right, focus 5, blur amount 20.
void BM_DepthOfField(benchmark::State& state) {
  const int h = static_cast<int>(state.range(0));
  const int w = h * 16 / 9;
  const int maxBlur = static_cast<int>(state.range(1));
  const std::size_t n = static_cast<std::size_t>(w) * h;
  std::vector<float> source(n * 4), depth(n), work(n * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      const bool check = ((x * 40 / w) + (y * 40 / w)) % 2 == 0;
      source[i * 4] = check ? 0.7f : 0.1f;
      source[i * 4 + 1] = 0.3f;
      source[i * 4 + 2] = check ? 0.2f : 0.6f;
      source[i * 4 + 3] = 1;
      depth[i] = 1 + 19.0f * static_cast<float>(x) / static_cast<float>(w - 1);
    }
  q3d::Camera camera;
  camera.dof = true;
  camera.focusDistance = 5;
  camera.blurAmount = 20;
  camera.maxBlur = static_cast<float>(maxBlur);
  q3d::RenderSettings settings;
  q3d::DofOptions oneThread;
  oneThread.threads = 1;
  double total = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    std::memcpy(work.data(), source.data(), source.size() * sizeof(float));
    const auto start = std::chrono::steady_clock::now();
    q3d::dofCPU(work.data(), depth.data(), w, h, camera, settings, true, oneThread);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
    ++runs;
    benchmark::DoNotOptimize(work.data());
  }
  g_dofSeconds[{h, maxBlur}] = total / static_cast<double>(runs);
  state.counters["ns_per_pixel"] = total / static_cast<double>(runs) / static_cast<double>(n) * 1e9;
}
BENCHMARK(BM_DepthOfField)
    ->Args({1080, 16})
    ->Args({1080, 64})
    ->Args({2160, 16})
    ->Args({2160, 64})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_shadowSeconds > 0 && g_memsetSeconds > 0)
    std::printf("shadow map 2048² / memset of its bytes: %.1f×\n",
                g_shadowSeconds / g_memsetSeconds);
  auto dof = [](int rows, int maxBlur) {
    const auto it = g_dofSeconds.find({rows, maxBlur});
    return it == g_dofSeconds.end() ? 0.0 : it->second;
  };
  for (int maxBlur : {16, 64})
    if (dof(1080, maxBlur) > 0 && dof(2160, maxBlur) > 0)
      std::printf("dofCPU maxBlur %d, 2160p / 1080p: %.2f×\n", maxBlur,
                  dof(2160, maxBlur) / dof(1080, maxBlur));
  for (int rows : {1080, 2160})
    if (dof(rows, 16) > 0 && dof(rows, 64) > 0)
      std::printf("dofCPU %dp, maxBlur 64 / 16: %.2f×\n", rows, dof(rows, 64) / dof(rows, 16));
  return 0;
}
