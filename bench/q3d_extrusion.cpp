// Bevelled extrusion of a 30-glyph line of Open Sans Bold (outlines from the
// font library, flattened into scene units), Round bevel of 8 segments: a
// cold build on one thread and on all of them, beside its anchor run in turn
// with it in every iteration, so that both meet the same load: the polygon
// clipper's work alone for the same outlines (each glyph's union, then the
// profile's offsets, unions and simplifications); and a cached lookup.
#include "q3d/clip.h"
#include "q3d/extrude.h"
#include "q3d/mesh_builder.h"
#include "render/engine3d/path_polylines.h"
#include "text/font_library.h"
#include "text/typeface.h"

#include "core/base/thread_pool.h"

#include "anchored_loop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarn;

int allThreads() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

q3d::TextParams params() {
  q3d::TextParams p;
  p.depth = 0.35f;
  p.bevelWidth = 0.04f;
  p.bevelDepth = 0.04f;
  p.bevelSegments = 8;
  p.bevelProfile = 0;
  return p;
}

// 30 glyphs laid out on one line at 100 pixels (1 scene unit) per em.
const std::vector<q3d::Contours>& glyphs() {
  static const std::vector<q3d::Contours> line = [] {
    render::TypefaceRef face =
        render::fontsOf(services::currentServices()).typeface("Open Sans", "Bold");
    if (!face) std::abort();
    const std::u32string text = U"Bevelled Orbits of Quartz 2048";
    std::vector<q3d::Contours> out;
    float x = 0;
    for (char32_t c : text) {
      const std::uint32_t g = face->glyphFor(c);
      gfx::Path path = face->outline(g, 100);
      path.transform(gfx::Matrix3::makeTranslate(x, 0));
      q3d::Contours contours;
      for (const render::Polyline2& p : render::pathPolylines(path, nullptr))
        contours.push_back(p);
      out.push_back(std::move(contours));
      x += face->advance(g, 100);
    }
    if (out.size() != 30) std::abort();
    return out;
  }();
  return line;
}

// The clipper's share of the work for the same outlines, on this thread.
void clipperWork() {
  const q3d::BevelSetup bevel = q3d::bevelSetup(params());
  double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;
  for (const q3d::Contours& g : glyphs())
    for (const q3d::Contour& c : g)
      for (const q3d::vec2& v : c) {
        minX = std::min(minX, double(v.x));
        maxX = std::max(maxX, double(v.x));
        minY = std::min(minY, double(v.y));
        maxY = std::max(maxY, double(v.y));
      }
  const double eps = std::max(std::max(maxX - minX, maxY - minY) * 4e-5, 1e-7);
  for (const q3d::Contours& g : glyphs()) {
    q3d::PathsD paths;
    for (const q3d::Contour& c : g) {
      q3d::PathD p;
      for (const q3d::vec2& v : c)
        p.push_back({v.x, v.y});
      paths.push_back(std::move(p));
    }
    const q3d::PathsD clean = q3d::simplifyPaths(q3d::unionPaths(paths), eps);
    for (const q3d::ProfileRing& r : bevel.profile)
      if (r.inset != 0)
        benchmark::DoNotOptimize(
            q3d::simplifyPaths(q3d::unionPaths(q3d::inflatePaths(clean, -r.inset)), eps));
  }
}

void BM_ClipperAnchor(benchmark::State& state) {
  glyphs();
  for (auto _ : state)
    clipperWork();
}

// A content hash of a mesh's arrays, printed so that a change meant to keep
// the mesh can be checked against the hash printed before it.
std::uint64_t meshHash(const q3d::Mesh& m) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto feed = [&](const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i)
      h = (h ^ p[i]) * 0x100000001b3ull;
  };
  feed(m.positions.data(), m.positions.size() * sizeof(q3d::vec3));
  feed(m.normals.data(), m.normals.size() * sizeof(q3d::vec3));
  feed(m.uvs.data(), m.uvs.size() * sizeof(q3d::vec2));
  feed(m.indices.data(), m.indices.size() * sizeof(std::uint32_t));
  feed(m.vertexPart.data(), m.vertexPart.size() * sizeof(std::int32_t));
  for (const q3d::Primitive& p : m.primitives)
    feed(&p, sizeof p);
  return h;
}

// A cold build (no cache) on range(0) threads (0: all), beside the clipper's
// work and, on all threads, beside the same build on one thread.
void BM_ColdBuild(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? allThreads() : static_cast<int>(state.range(0));
  const auto build = [](int count) {
    core::setParallelThreadCount(count);
    benchmark::DoNotOptimize(q3d::buildGlyphsMesh(glyphs(), params(), 0));
    core::setParallelThreadCount(0);
  };
  std::vector<std::function<void()>> anchors = {clipperWork};
  if (threads > 1) anchors.push_back([&] { build(1); });
  build(threads);
  clipperWork();
  const benchkit::AnchorsTimes times = benchkit::runAgainstAnchors(
      state, 1 << 20, [&] { build(threads); }, anchors);
  core::setParallelThreadCount(threads);
  const auto mesh = q3d::buildGlyphsMesh(glyphs(), params(), 0);
  std::fprintf(stderr, "mesh hash on %d thread(s): %016llx\n", threads,
               static_cast<unsigned long long>(meshHash(*mesh)));
  core::setParallelThreadCount(0);
  if (state.iterations() == 0) return;
  benchkit::reportAgainstAnchor(state, {times.ours, times.anchors[0], times.copy}, "build_ms",
                                "clipper_ms", "build_over_clipper");
  state.counters["triangles"] = static_cast<double>(mesh->indices.size() / 3);
  state.counters["threads"] = threads;
  if (threads > 1) state.counters["speedup_vs_one_thread"] = times.anchors[1] / times.ours;
}

void BM_CachedLookup(benchmark::State& state) {
  const std::size_t key = 0x5eed0f7e47ull;
  q3d::buildGlyphsMesh(glyphs(), params(), key);
  for (auto _ : state)
    benchmark::DoNotOptimize(q3d::buildGlyphsMesh(glyphs(), params(), key));
}

BENCHMARK(BM_ClipperAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdBuild)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CachedLookup)->Unit(benchmark::kNanosecond);

} // namespace
