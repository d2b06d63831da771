// The 3D engine's frame entry: building the scene and its key for a frame
// that did not change (the picture is reused) against nlohmann dumping the
// same scene document alone, and the card path of one large layer (draw,
// read-back, unpremultiply, mips) against a memcpy of its bytes.
#include "anchored_loop.h"
#include "render/engine3d/scene_doc.h"
#include "render/engine3d/scene_engine.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace tarn {
namespace {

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

// Cards and shapes in rows in front of the camera, two shapes to a card.
struct Frame {
  core::SceneFrame frame;
  std::vector<core::SceneLayer> layers;
  std::vector<const core::SceneLayer*> run;
  render::Engine3D::Callbacks callbacks;
  explicit Frame(int count) {
    frame.width = 1920;
    frame.height = 1080;
    frame.camera.zoom = 1500;
    frame.camera.centerX = 960;
    frame.camera.centerY = 540;
    frame.camera.matrix.m = {1, 0, 0, 960, 0, 1, 0, 540, 0, 0, 1, -1500, 0, 0, 0, 1};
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
      l.world.m[3] = 100 + (i % 10) * 170;
      l.world.m[7] = 100 + (i / 10) * 90;
      l.world.m[11] = (i % 4) * 50;
    }
    for (const auto& l : layers)
      run.push_back(&l);
    callbacks.card = [](const core::SceneLayer& l, double scale) {
      return render::Engine3D::Card{solid(int(l.size.x * scale), int(l.size.y * scale)), 0};
    };
  }
};

std::map<int, std::pair<double, double>> g_reuse; // layers: ms, ratio

void BM_SameFrame(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Frame f(count);
  render::SceneEngine engine;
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
  if (again != first) state.SkipWithError("the picture was not reused");
  benchkit::reportAgainstAnchor(state, times, "ours_ms", "dump_ms", "x_dump");
  const double n = double(state.iterations());
  g_reuse[count] = {times.ours / n * 1e3, times.ours / times.anchor};
}
BENCHMARK(BM_SameFrame)
    ->Arg(20)
    ->Arg(100)
    ->ArgName("layers")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

double g_cardMs = 0, g_cardRatio = 0;

void BM_LargeCard(benchmark::State& state) {
  const gfx::ImageRef picture = solid(4096, 4096);
  render::CardStore cards;
  int serial = 0;
  const std::size_t bytes = picture->info().byteSize();
  std::vector<std::byte> to(bytes);
  const auto times = benchkit::runAgainstAnchor(
      state, bytes / 4,
      [&] {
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
BENCHMARK(BM_LargeCard)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
} // namespace tarn

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [layers, figures] : tarn::g_reuse)
    std::printf("same frame, %d layers: %.3f ms, %.2fx the scene document's dump (target 1.5x%s)\n",
                layers, figures.first, figures.second, layers == 20 ? ", under 1 ms" : "");
  if (tarn::g_cardMs > 0)
    std::printf("4096x4096 card: %.1f ms, %.2fx the memcpy of its float picture\n", tarn::g_cardMs,
                tarn::g_cardRatio);
  return 0;
}
