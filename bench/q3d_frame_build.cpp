// The raster frame of a scene with a 200,000-triangle model, a bevelled
// 30-letter text whose letters fade and rise in one after another, and 20
// cards, all meshes already built (warm caches), on one thread and on all of
// them. Anchor in the same run: memcpy of the frame's vertex and index
// bytes.
#include "q3d/frame.h"
#include "q3d/frame_build.h"

#include "core/base/thread_pool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace tarn;

// Times q3d::buildFrame on one fixed scene and sets it against a plain copy of as many bytes.
// Small helpers make the scene and its sources, while the sheet and the card are each built once
// and shared by pointer afterwards. BM_BuildFrame has to build a frame before its loop, because
// that fills the caches and gives the byte count for the copy. It then times build and copy
// separately in each iteration and reports both as counters.
int allThreads() {
  // hardware_concurrency may return 0 when the count is unknown, so the result is held to at least
  // 1.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

q3d::TextParams textParams() {
  q3d::TextParams p;
  p.text = "Bevelled Orbiting Quartz Engines"; // 30 letters
  p.depth = 0.35f;
  p.bevelWidth = 0.04f;
  p.bevelDepth = 0.04f;
  p.bevelSegments = 8;
  return p;
}

// A rippled sheet of 250 × 400 quads: 200,000 triangles.
std::shared_ptr<const q3d::Model> model() {
  static const std::shared_ptr<const q3d::Model> built = [] {
    auto m = std::make_shared<q3d::Model>();
    q3d::Mesh& mesh = m->mesh;
    const int rows = 250, cols = 400;
    for (int r = 0; r <= rows; ++r)
      for (int c = 0; c <= cols; ++c) {
        // x runs from -2 to 2 and y from 0 to 2: column 100 of 400 gives 0.25 * 4 - 2 = -1.
        const float x = static_cast<float>(c) / cols * 4 - 2, y = static_cast<float>(r) / rows * 2;
        mesh.positions.push_back({x, y, 0.1f * std::sin(3 * x) * std::cos(2 * y)});
        mesh.normals.push_back(
            q3d::normalize({-0.3f * std::cos(3 * x), 0.2f * std::sin(2 * y), 1}));
        mesh.uvs.push_back({static_cast<float>(c) / cols, static_cast<float>(r) / rows});
      }
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        // Each row holds cols + 1 = 401 vertices, so b is the vertex one row above a. For r = 1, c
        // = 2, a is 403 and b is 804, giving triangles 403, 404, 805 and 403, 805, 804.
        const auto a = static_cast<std::uint32_t>(r * (cols + 1) + c);
        const auto b = a + static_cast<std::uint32_t>(cols + 1);
        mesh.indices.insert(mesh.indices.end(), {a, a + 1, b + 1, a, b + 1, b});
      }
    // One primitive spans all 600,000 indices, so it must be added after the index loop has
    // finished.
    mesh.primitives.push_back({0, static_cast<std::int32_t>(mesh.indices.size()), 0});
    mesh.computeBounds();
    m->materials.push_back(q3d::Material{});
    return std::shared_ptr<const q3d::Model>(m);
  }();
  return built;
}

std::shared_ptr<const q3d::Mesh> card() {
  static const std::shared_ptr<const q3d::Mesh> quad = [] {
    auto m = std::make_shared<q3d::Mesh>();
    m->positions = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
    m->normals.assign(4, {0, 0, 1});
    m->uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    m->indices = {0, 1, 2, 0, 2, 3};
    m->primitives.push_back({0, 6, 0});
    m->computeBounds();
    return std::shared_ptr<const q3d::Mesh>(m);
  }();
  return quad;
}

q3d::FrameSources sources() {
  q3d::FrameSources s = q3d::defaultFrameSources();
  // Ignores the path and hands back the shared sheet, so the model path set in scene() needs no
  // file behind it.
  s.loadModel = [](const std::string&) { return model(); };
  return s;
}

q3d::Scene scene() {
  q3d::Scene s;
  s.time = 1.5f;
  q3d::Object sheet;
  sheet.type = 1;
  sheet.modelPath = "sheet.glb";
  sheet.modelNormalize = 0;
  s.objects.push_back(sheet);
  q3d::Object text;
  text.type = 0;
  text.text = textParams();
  text.anim.in.follower = 1;
  text.anim.in.delay = 0.1f;
  text.anim.in.opacity.enabled = true;
  text.anim.in.opacity.duration = 1;
  text.anim.in.y.enabled = true;
  text.anim.in.y.curve = 2;
  text.anim.in.y.duration = 1;
  text.anim.in.y.value = -0.5f;
  s.objects.push_back(text);
  for (int i = 0; i < 20; ++i) {
    q3d::Object c;
    c.type = 3;
    // All 20 cards point to the same quad; only key and position differ.
    c.mesh = card();
    c.objectKey = i;
    // Five cards to a row: i = 7 gives x = 7 % 5 - 2 = 0 and, by integer division, y = 1.
    c.transform.position = {static_cast<float>(i % 5) - 2, static_cast<float>(i / 5), -1};
    s.objects.push_back(c);
  }
  return s;
}

std::size_t frameBytes(const q3d::Frame& f) {
  // The factor 2 counts the normals along with the positions, as both are vec3 arrays with one
  // entry per vertex.
  return f.positions.size() * sizeof(q3d::vec3) * 2 + f.uvs.size() * sizeof(q3d::vec2) +
         f.indices.size() * sizeof(std::uint32_t) + f.triMaterial.size() * sizeof(std::uint32_t);
}

void BM_MemcpyAnchor(benchmark::State& state) {
  q3d::Frame f;
  q3d::buildFrame(scene(), f, nullptr, sources());
  const std::size_t bytes = frameBytes(f);
  std::vector<char> source(bytes, 1);
  for (auto _ : state) {
    // The target is allocated and zero-filled anew in each pass, so the measured time covers that
    // as well as the copy.
    std::vector<char> target(bytes);
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

// range(0) threads, 0 for all of them. Each build alternates with one copy
// of the anchor, so both see the same load on a busy machine.
void BM_BuildFrame(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? allThreads() : static_cast<int>(state.range(0));
  const q3d::Scene s = scene();
  const q3d::FrameSources src = sources();
  q3d::Frame warm;
  // Runs before the thread count is set and outside the timed loop.
  q3d::buildFrame(s, warm, nullptr, src); // fills every cache
  const std::size_t bytes = frameBytes(warm);
  std::vector<char> source(bytes, 1);
  core::setParallelThreadCount(threads);
  double ours = 0, anchor = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      // The inner scope destroys the frame before t1 is read, so freeing its arrays counts towards
      // the build; the copy's target is scoped the same way.
      q3d::Frame f;
      q3d::buildFrame(s, f, nullptr, src);
      benchmark::DoNotOptimize(f.positions.data());
    }
    auto t1 = std::chrono::steady_clock::now();
    {
      std::vector<char> target(bytes);
      std::memcpy(target.data(), source.data(), bytes);
      benchmark::DoNotOptimize(target.data());
    }
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    anchor += std::chrono::duration<double>(t2 - t1).count();
  }
  // Undoes the setting made above, so that it does not carry over into the next benchmark.
  core::setParallelThreadCount(0);
  const auto n = static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  state.counters["triangles"] = static_cast<double>(warm.triMaterial.size());
  // Seconds summed over n iterations become milliseconds per build: 0.5 s over 100 iterations is 5
  // ms. The benchmark's own real time includes the copy too, so the build alone is read from here.
  state.counters["build_ms"] = ours / n * 1e3;
  state.counters["memcpy_ms"] = anchor / n * 1e3;
  state.counters["build_over_memcpy"] = ours / anchor;
}

BENCHMARK(BM_MemcpyAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
