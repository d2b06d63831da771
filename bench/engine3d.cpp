// The 3D engine's frame entry: building the scene and its key for a frame
// of cards, shapes, extruded texts and a model that did not change (the
// picture is reused) against nlohmann dumping the same scene document
// alone, and the card path of one large layer (draw, read-back,
// unpremultiply, mips) against a memcpy of its bytes.
#include "anchored_loop.h"
#include "render/engine3d/scene_doc.h"
#include "render/engine3d/scene_engine.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace tarn {
namespace {

// Sizes are clamped to at least 1, so a card scaled down to nothing still yields one pixel. Each
// pixel is four floats, 16 bytes.
gfx::ImageRef solid(int w, int h) {
  gfx::ImageInfo info;
  info.width = std::max(w, 1);
  info.height = std::max(h, 1);
  std::vector<std::byte> bytes(std::size_t(info.width) * info.height * 16);
  std::vector<float> px{0.2f, 0.4f, 0.6f, 1.0f};
  for (std::size_t i = 0; i < bytes.size(); i += 16)
    std::memcpy(bytes.data() + i, px.data(), 16);
  return gfx::Image::make(info, std::move(bytes));
}

// A cube model of 12 triangles in its own file, its buffer beside it;
// written once into a private folder, removed at exit.
const std::string& cubeModelPath() {
  // The lambda runs once, on the first call. The folder is static as well because the exit handler
  // captures nothing, and since it is built before the handler is registered, it is still alive
  // when that runs.
  static const std::string path = [] {
    static std::string folder =
        (std::filesystem::temp_directory_path() / "tarn-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    // Eight corners of three floats take 96 bytes and the 36 indices 144. The glTF text below
    // repeats these as offsets, lengths and counts, 240 bytes in all, so a change here must be
    // made there too.
    const float p[24] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    const std::uint32_t idx[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                   3, 6, 2, 3, 7, 6, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
    std::ofstream bin(folder + "/cube.bin", std::ios::binary);
    bin.write(reinterpret_cast<const char*>(p), sizeof p);
    bin.write(reinterpret_cast<const char*>(idx), sizeof idx);
    bin.close();
    std::ofstream(folder + "/cube.gltf")
        << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
           R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}],)"
           R"("materials":[{"name":"Cube"}],"buffers":[{"byteLength":240,"uri":"cube.bin"}],)"
           R"("bufferViews":[{"buffer":0,"byteLength":96},{"buffer":0,"byteOffset":96,"byteLength":144}],)"
           R"("accessors":[{"bufferView":0,"componentType":5126,"count":8,"type":"VEC3",)"
           R"("min":[0,0,0],"max":[1,1,1]},{"bufferView":1,"componentType":5125,"count":36,"type":"SCALAR"}]})";
    return folder + "/cube.gltf";
  }();
  return path;
}

// Five letter-sized boxes in a row, 40 px apart.
std::vector<render::Engine3D::Glyph> boxGlyphs() {
  std::vector<render::Engine3D::Glyph> glyphs(5);
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    render::Engine3D::Glyph& g = glyphs[i];
    g.outline.addRect(gfx::Rect::makeXYWH(0, -50, 30, 50));
    // Ones land on indices 0, 5, 10 and 15, the identity. Index 3 then holds the x shift, from 0
    // to 160 over the five glyphs.
    for (int k = 0; k < 16; ++k)
      g.matrix[k] = k % 5 == 0 ? 1 : 0;
    g.matrix[3] = 40.0 * double(i);
    g.colour[0] = g.colour[3] = 1;
  }
  return glyphs;
}

// Cards, shapes and extruded texts in rows in front of the camera, and one
// model.
struct Frame {
  core::SceneFrame frame;
  std::vector<core::SceneLayer> layers;
  // Points into layers, so that vector must not be resized once this is filled, and a copied Frame
  // would still point at the first one's layers.
  std::vector<const core::SceneLayer*> run;
  render::Engine3D::Callbacks callbacks;
  explicit Frame(int count) {
    frame.width = 1920;
    frame.height = 1080;
    frame.camera.zoom = 1500;
    frame.camera.centerX = 960;
    frame.camera.centerY = 540;
    frame.camera.matrix.m = {1, 0, 0, 960, 0, 1, 0, 540, 0, 0, 1, -1500, 0, 0, 0, 1};
    // The inverse of the matrix above, with the translation's signs turned, so the two must change
    // together.
    frame.camera.view.m = {1, 0, 0, -960, 0, 1, 0, -540, 0, 0, 1, 1500, 0, 0, 0, 1};
    core::SceneLight spot;
    spot.type = 1;
    spot.position = {600, 200, -900};
    frame.lights = {spot};
    layers.resize(std::size_t(count));
    for (int i = 0; i < count; ++i) {
      core::SceneLayer& l = layers[std::size_t(i)];
      l.id = core::ObjectId(i + 1);
      l.threeD = true;
      l.kind = i % 3 == 0 ? 2 : 10;
      l.size = {120, 80};
      l.width = l.height = l.boxDepth = 60;
      l.geometryShape = i % 7;
      // A grid ten wide with four depths: layer 23 lands at x 610, y 280, z 150, and layer 99 at x
      // 1630, y 910.
      l.world.m[3] = 100 + (i % 10) * 170;
      l.world.m[7] = 100 + (i / 10) * 90;
      l.world.m[11] = (i % 4) * 50;
      // Replaces the kind chosen above for layers 4, 9, 14 and so on, which makes 4 of 20 layers
      // text.
      if (i % 5 == 4) {
        l.kind = 7; // text of some depth
        l.depth = 20;
        l.bevelWidth = l.bevelDepth = 2;
        l.bevelSegments = 2;
      }
    }
    // Layer 0 becomes the model after the loop has set it up, so count must be at least 1.
    layers[0].kind = 9;
    layers[0].modelFile = cubeModelPath();
    layers[0].modelSize = 80;
    for (const auto& l : layers)
      run.push_back(&l);
    callbacks.card = [](const core::SceneLayer& l, double scale) {
      return render::Engine3D::Card{solid(int(l.size.x * scale), int(l.size.y * scale)), 0};
    };
    callbacks.glyphs = [](const core::SceneLayer&) { return boxGlyphs(); };
  }
};

// Filled by the benchmark and printed by main after the runs. The library may call the benchmark
// several times while it looks for an iteration count, and the last call's figures stay.
std::map<int, std::pair<double, double>> g_reuse; // layers: ms, ratio

void BM_SameFrame(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Frame f(count);
  render::SceneEngine engine;
  // This untimed render makes the picture that later calls should hand back. It also leaves the
  // scene that is parsed below, once, so that the anchor times the dump alone.
  const auto first = engine.render(f.run, f.frame, 480, 270, true, f.callbacks, 0, 0);
  if (!first) {
    state.SkipWithError("the frame drew nothing");
    return;
  }
  const nlohmann::json doc =
      nlohmann::json::parse(render::writeSceneDoc(engine.lastScene(), false));
  gfx::ImageRef again;
  std::string dumped;
  const auto times = benchkit::runAgainstAnchor(
      state, 1 << 20,
      [&] {
        again = engine.render(f.run, f.frame, 480, 270, true, f.callbacks, 0, 0);
        benchmark::DoNotOptimize(again.get());
      },
      [&] {
        dumped = doc.dump();
        benchmark::DoNotOptimize(dumped.data());
      });
  // If the last render gave another picture, the figures would not measure reuse, so the run is
  // marked as an error.
  if (again != first) state.SkipWithError("the picture was not reused");
  benchkit::reportAgainstAnchor(state, times, "ours_ms", "dump_ms", "x_dump");
  const double n = double(state.iterations());
  // The times are sums over the iterations: 0.05 s over 100 of them is 0.5 ms. The ratio needs no
  // such division.
  g_reuse[count] = {times.ours / n * 1e3, times.ours / times.anchor};
}
BENCHMARK(BM_SameFrame)
    ->Arg(20)
    ->Arg(100)
    ->ArgName("layers")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Zero means BM_LargeCard did not run, for instance under a filter, and main then prints no line
// for it.
double g_cardMs = 0, g_cardRatio = 0;

void BM_LargeCard(benchmark::State& state) {
  const gfx::ImageRef picture = solid(4096, 4096);
  render::CardStore cards;
  int serial = 0;
  const std::size_t bytes = picture->info().byteSize();
  // The vector zero-fills itself, so the timed memcpy does not pay for the first touch of these
  // 256 MiB.
  std::vector<std::byte> to(bytes);
  const auto times = benchkit::runAgainstAnchor(
      state, bytes / 4,
      [&] {
        // The name is new each time, so no call can be answered with a card stored under an
        // earlier one. The callback hands over the finished picture, so making its pixels is not
        // timed.
        const auto* card = cards.makeCardTexture("card " + std::to_string(serial++), 1, [&] {
          return render::Engine3D::Card{picture, 0};
        });
        benchmark::DoNotOptimize(card);
      },
      [&] {
        std::memcpy(to.data(), picture->pixels().bytes.data(), bytes);
        benchmark::DoNotOptimize(to.data());
      });
  benchkit::reportAgainstAnchor(state, times, "ours_ms", "memcpy_ms", "x_picture_memcpy");
  const double n = double(state.iterations());
  g_cardMs = times.ours / n * 1e3;
  g_cardRatio = times.ours / times.anchor;
}
// The count is fixed at three, so the library does not add passes to reach its minimum time.
BENCHMARK(BM_LargeCard)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
} // namespace tarn

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The map is ordered by layer count, so 20 layers print before 100.
  for (const auto& [layers, figures] : tarn::g_reuse)
    std::printf("same frame, %d layers: %.3f ms, %.2fx the scene document's dump\n", layers,
                figures.first, figures.second);
  if (tarn::g_cardMs > 0)
    std::printf("4096x4096 card: %.1f ms, %.2fx the memcpy of its float picture\n", tarn::g_cardMs,
                tarn::g_cardRatio);
  return 0;
}
