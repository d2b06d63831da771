// The 2.5D renderer at 1920 × 1080 on all threads: four textured full-size
// planes in two crossing pairs (cut by the BSP) and a layer of 100,000
// particles with turbulence and soft edges, without and with Gaussian depth
// of field; the particles alone (generation and drawing). Anchors in the same
// run: the Normal composite of one full 1080p float layer ("x_composite": how
// many such composites one frame costs) and the same discs splatted by a
// plain loop with analytic coverage ("x_splat": the particle draw over it).
#include "core/base/matrix.h"
#include "gfx/blend_modes.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "gpu/context.h"
#include "media/image.h"
#include "media/video.h"
#include "render/frame/particle_field.h"
#include "render/frame/particles25d.h"
#include "render/frame/renderer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using namespace tarn;

constexpr int kW = 1920, kH = 1080;
constexpr double kZoom = 1600;

gpu::Context& context() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

render::Renderer& renderer() {
  static render::Renderer r(context());
  return r;
}

// A 1920 × 1080 picture of soft gradients, written once as the planes' footage.
std::string texture() {
  static std::string path = [] {
    media::VideoFrame frame;
    frame.width = kW;
    frame.height = kH;
    frame.pixels8.resize(std::size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        std::uint8_t* p = &frame.pixels8[(std::size_t(y) * kW + std::size_t(x)) * 4];
        p[0] = std::uint8_t(x * 255 / kW);
        p[1] = std::uint8_t(y * 255 / kH);
        p[2] = std::uint8_t(((x / 64 + y / 64) % 2) * 200 + 40);
        p[3] = 255;
      }
    const auto file = std::filesystem::temp_directory_path() / "tarn-bench-scene-25d.png";
    std::string error;
    if (!media::savePng(file.string(), frame, &error))
      std::fprintf(stderr, "could not write the texture: %s\n", error.c_str());
    return file.string();
  }();
  return path;
}

core::Mat4 placed(double degrees, double x, double z) {
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  const double w = kW, h = kH;
  core::Mat4 m;
  m.m = {c, 0, s, x - c * w / 2, 0, 1, 0, -h / 2, -s, 0, c, z + s * w / 2, 0, 0, 0, 1};
  return m;
}

core::Mat3 throughCamera(const core::Mat4& M) {
  const auto& m = M.m;
  const double cx = kW / 2.0, cy = kH / 2.0;
  core::Mat3 h;
  h.m = {kZoom * m[0] + cx * m[8],
         kZoom * m[1] + cx * m[9],
         kZoom * m[3] + cx * m[11],
         kZoom * m[4] + cy * m[8],
         kZoom * m[5] + cy * m[9],
         kZoom * m[7] + cy * m[11],
         m[8],
         m[9],
         m[11]};
  return h;
}

core::SceneLayer plane(double degrees, double x, double z) {
  core::SceneLayer l;
  l.kind = int(core::SceneKind::Footage);
  l.footagePath = texture();
  l.size = {double(kW), double(kH)};
  l.threeD = true;
  l.world = placed(degrees, x, z);
  l.matrix = throughCamera(l.world);
  return l;
}

core::SceneLayer particles() {
  core::SceneLayer l;
  l.kind = int(core::SceneKind::Particles);
  l.threeD = true;
  l.particleCount = 100000;
  l.particleSize = 6;
  l.particleSoftEdge = 0.5;
  l.turbulence = 60;
  l.spaceWidth = 2400;
  l.spaceHeight = 1400;
  l.spaceDepth = 1600;
  l.particleColor = {1, 0.8, 0.5, 0.8};
  l.world.m[11] = 2000;
  l.matrix = throughCamera(l.world);
  return l;
}

core::SceneFrame scene(bool dof, bool planes, bool cloud) {
  core::SceneFrame f;
  f.width = kW;
  f.height = kH;
  f.background = {0, 0, 0, 1};
  f.render.engine = 2;
  f.camera.zoom = kZoom;
  f.camera.centerX = kW / 2.0;
  f.camera.centerY = kH / 2.0;
  f.camera.dofEnabled = dof;
  f.camera.dofTypeFlag = false;
  f.camera.dofFocus = 2000;
  f.camera.dofAmount = 20;
  if (planes) {
    f.layers.push_back(plane(35, -700, 2600));
    f.layers.push_back(plane(-35, -700, 2600));
    f.layers.push_back(plane(35, 700, 2600));
    f.layers.push_back(plane(-35, 700, 2600));
  }
  if (cloud) f.layers.push_back(particles());
  return f;
}

render::View view() {
  render::View v;
  v.width = kW;
  v.height = kH;
  v.background = true;
  return v;
}

double& anchor(const char* name) {
  static std::map<std::string, double> m;
  return m[name];
}

void report(benchmark::State& state, double seconds) {
  const double perFrame = seconds / double(state.iterations());
  state.counters["ms"] = perFrame * 1e3;
  state.counters["threads"] = double(std::max(1u, std::thread::hardware_concurrency()));
  if (anchor("composite") > 0) state.counters["x_composite"] = perFrame / anchor("composite");
}

template <class F> double timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Anchor: one full 1080p float layer composited Normal onto another.
void BM_NormalComposite(benchmark::State& state) {
  gfx::SurfaceRef layer = gfx::Surface::make(kW, kH), target = gfx::Surface::make(kW, kH);
  // A picture whose pixels differ along each row, partly transparent: a layer
  // of one colour would let the blend work out one block for the whole row
  // (and over its own result, one block for both sides), which is a fill and
  // not the cost of laying a picture.
  gfx::Pixels& px = layer->pixelsForWrite();
  std::vector<float> row(std::size_t(kW) * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const float a = 0.3f + 0.7f * float((x + y) % 97) / 96.0f;
      float* p = &row[std::size_t(x) * 4];
      p[0] = a * float(x) / kW;
      p[1] = a * float(y) / kH;
      p[2] = a * (float((x / 64 + y / 64) % 2) * 0.8f + 0.1f);
      p[3] = a;
    }
    px.storeRow(y, 0, kW, row.data());
  }
  const gfx::ImageRef picture = layer->snapshot();
  gfx::Paint normal;
  normal.blender = gfx::normalBlender();
  double seconds = 0;
  for (auto _ : state)
    seconds += timed([&] {
      target->canvas().drawImage(picture, 0, 0, gfx::SamplingOptions{}, &normal);
      target->canvas().flush();
    });
  anchor("composite") = seconds / double(state.iterations());
  state.counters["ms"] = anchor("composite") * 1e3;
}

// A content hash of a picture's bytes, printed so that a change meant to
// keep the picture can be checked against the hash printed before it.
std::uint64_t pictureHash(const gfx::ImageRef& image) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  if (image)
    for (const std::byte b : image->pixels().bytes)
      h = (h ^ std::uint64_t(b)) * 0x100000001b3ull;
  return h;
}

void BM_Frame(benchmark::State& state) {
  const core::SceneFrame f = scene(state.range(0) != 0, true, true);
  const render::View v = view();
  // Decodes the texture once.
  std::fprintf(stderr, "frame picture hash (depth of field %s): %016llx\n",
               state.range(0) ? "on" : "off",
               static_cast<unsigned long long>(pictureHash(renderer().render(f, v).image)));
  double seconds = 0;
  for (auto _ : state)
    seconds += timed([&] { benchmark::DoNotOptimize(renderer().render(f, v).image); });
  report(state, seconds);
}

// The four planes alone through the renderer: the cut, the perspective
// sampling of their footage and its composite.
void BM_Planes(benchmark::State& state) {
  const core::SceneFrame f = scene(false, true, false);
  const render::View v = view();
  std::fprintf(stderr, "planes picture hash: %016llx\n",
               static_cast<unsigned long long>(pictureHash(renderer().render(f, v).image)));
  double seconds = 0;
  for (auto _ : state)
    seconds += timed([&] { benchmark::DoNotOptimize(renderer().render(f, v).image); });
  report(state, seconds);
}

// The particle layer alone through the renderer: generation, projection,
// sorting, drawing and the composite of its picture.
void BM_ParticleLayer(benchmark::State& state) {
  const core::SceneFrame f = scene(false, false, true);
  const render::View v = view();
  double seconds = 0;
  for (auto _ : state)
    seconds += timed([&] { benchmark::DoNotOptimize(renderer().render(f, v).image); });
  report(state, seconds);
}

// The discs as the particle layer draws them, blurred by the depth of field
// or not.
std::vector<render::ParticleDraw>& draws(bool dof = false) {
  static std::vector<render::ParticleDraw> d[2];
  if (d[dof].empty()) {
    std::vector<render::Particle> buffer;
    const core::SceneFrame f = scene(dof, false, true);
    d[dof] = render::projectParticles(f.layers[0], f, view(), 0.5, 0.5, buffer);
  }
  return d[dof];
}

// Anchor: the same discs (centres, radii, colours, order) splatted by a
// plain loop with analytic coverage into a float buffer.
void BM_SplatLoop(benchmark::State& state) {
  const auto& d = draws();
  std::vector<float> buffer(std::size_t(kW) * kH * 4);
  double seconds = 0;
  for (auto _ : state)
    seconds += timed([&] {
      std::fill(buffer.begin(), buffer.end(), 0.0f);
      for (const render::ParticleDraw& p : d) {
        const float a = float(p.alpha);
        const float r = float(p.colour[0]) * a, g = float(p.colour[1]) * a,
                    b = float(p.colour[2]) * a;
        const int x0 = std::max(0, int(p.x - p.rx - 1)), x1 = std::min(kW, int(p.x + p.rx + 2));
        const int y0 = std::max(0, int(p.y - p.ry - 1)), y1 = std::min(kH, int(p.y + p.ry + 2));
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) {
            const double dx = (x + 0.5 - p.x) / p.rx, dy = (y + 0.5 - p.y) / p.ry;
            const float c = float(
                std::min(std::max((1 - std::sqrt(dx * dx + dy * dy)) * p.rx + 0.5, 0.0), 1.0));
            if (c <= 0) continue;
            float* o = &buffer[(std::size_t(y) * kW + std::size_t(x)) * 4];
            const float keep = 1 - a * c;
            o[0] = r * c + o[0] * keep;
            o[1] = g * c + o[1] * keep;
            o[2] = b * c + o[2] * keep;
            o[3] = a * c + o[3] * keep;
          }
      }
      benchmark::DoNotOptimize(buffer.data());
    });
  anchor("splat") = seconds / double(state.iterations());
  state.counters["ms"] = anchor("splat") * 1e3;
  state.counters["discs"] = double(d.size());
}

// The mean time of one particle draw of the discs into a cleared picture.
double timedDiscDraws(benchmark::State& state, const std::vector<render::ParticleDraw>& d) {
  gfx::SurfaceRef target = gfx::Surface::make(kW, kH);
  render::ParticleLook look;
  look.softEdge = 0.5;
  double seconds = 0;
  for (auto _ : state)
    seconds += timed([&] {
      target->canvas().clear({0, 0, 0, 0});
      render::drawParticleDiscs(target->pixelsForWrite(), d, look);
    });
  return seconds / double(state.iterations());
}

// The one-pass particle draw of the same discs.
void BM_ParticleDraw(benchmark::State& state) {
  const double perFrame = timedDiscDraws(state, draws());
  state.counters["ms"] = perFrame * 1e3;
  if (anchor("splat") > 0) state.counters["x_splat"] = perFrame / anchor("splat");
}

// The same draw of the discs blurred by the depth of field, each pixel's
// coverage the error function of its distance from the edge.
void BM_BlurredParticleDraw(benchmark::State& state) {
  const auto& d = draws(true);
  state.counters["ms"] = timedDiscDraws(state, d) * 1e3;
  state.counters["discs"] = double(d.size());
}

void BM_ParticleGeneration(benchmark::State& state) {
  const render::ParticleSettings s = render::particleSettings(particles());
  std::vector<render::Particle> out;
  double seconds = 0;
  for (auto _ : state)
    seconds += timed([&] { render::generateParticles(s, out); });
  state.counters["ms"] = seconds / double(state.iterations()) * 1e3;
  state.counters["threads"] =
      render::particleThreadCount(s.count, s.turbulenceAmount, std::thread::hardware_concurrency());
}

// The step between generation and drawing: the particles through the camera,
// culled, coloured and sorted far to near, into a list kept between frames
// as the renderer keeps it (generation included, as the step runs it).
void BM_ParticleProjection(benchmark::State& state) {
  const core::SceneFrame f = scene(false, false, true);
  const render::View v = view();
  std::vector<render::Particle> buffer;
  std::vector<render::ParticleDraw> out;
  double seconds = 0;
  for (auto _ : state)
    seconds += timed([&] { render::projectParticles(f.layers[0], f, v, 0.5, 0.5, buffer, out); });
  state.counters["ms"] = seconds / double(state.iterations()) * 1e3;
  state.counters["discs"] = double(out.size());
}

BENCHMARK(BM_NormalComposite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Planes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParticleLayer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParticleGeneration)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParticleProjection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplatLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParticleDraw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurredParticleDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
