// The same scenes drawn through the processor road and through the GPU
// rasterizer's passes on the device: the pictures agree within 2/255 and
// cover the same pixels opaquely, on one thread and on all of them. The
// pictures of both roads and their difference go to "engine3d-roads.png"
// under the tests' folder, to look at.
#include "render/raster_gpu/raster_wgpu.h"

#include "core/base/thread_pool.h"
#include "gpu/context.h"
#include "media/image.h"
#include "q3d/render_hooks.h"
#include "q3d/render_scene.h"
#include "q3d/shadow_cache.h"

#include "render/raster_gpu/road_scenes.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

constexpr int W = 256, H = 144;

struct Drawn {
  std::vector<float> rgba;
  std::string backend;
};

Drawn draw(const q3d::Scene& scene, RasterWgpu* gpu) {
  q3d::threadRenderState() = q3d::ThreadRenderState{};
  q3d::clearProcessorShadowCache();
  if (gpu)
    q3d::setRasterHook([gpu](const q3d::RasterWork& work, float* colour, float* depth) {
      return gpu->render(work, colour, depth);
    });
  q3d::RenderOptions o;
  o.width = W;
  o.height = H;
  o.allowGpu = true;
  Drawn d;
  d.rgba.assign(std::size_t(W) * H * 4, 0.0f);
  q3d::RenderStats stats;
  EXPECT_TRUE(q3d::renderScene(scene, o, d.rgba.data(), &stats));
  d.backend = stats.backend;
  q3d::setRasterHook({});
  return d;
}

struct Comparison {
  float worst = 0;   // over the pixels within the tolerance
  int pixelsOff = 0; // pixels off by more than 2/255
  int coverageDiffers = 0;
  int opaque = 0;
};

Comparison compare(const std::vector<float>& a, const std::vector<float>& b) {
  Comparison c;
  for (std::size_t p = 0; p < a.size(); p += 4) {
    float d = 0;
    for (std::size_t k = p; k < p + 4; ++k)
      d = std::max(d, std::abs(a[k] - b[k]));
    if (d > 2.0f / 255)
      ++c.pixelsOff;
    else
      c.worst = std::max(c.worst, d);
  }
  for (std::size_t p = 3; p < a.size(); p += 4) {
    const bool oa = a[p] >= 0.999f, ob = b[p] >= 0.999f;
    c.opaque += oa;
    c.coverageDiffers += oa != ob;
  }
  return c;
}

std::filesystem::path pictureFolder() {
  return tarn::testing::keptFolder("q3d-pictures");
}

// One row per scene: processor, GPU road, and their difference × 32.
void savePictures(const std::vector<std::pair<Drawn, Drawn>>& rows) {
  media::VideoFrame p;
  p.width = W * 3;
  p.height = H * int(rows.size());
  p.pixels8.assign(std::size_t(p.width) * std::size_t(p.height) * 4, 0);
  auto put = [&](int band, int column, int x, int y, const float* c) {
    std::uint8_t* o =
        p.pixels8.data() +
        (std::size_t(band * H + (H - 1 - y)) * std::size_t(p.width) + std::size_t(column * W + x)) *
            4;
    const float a = std::clamp(c[3], 0.0f, 1.0f);
    for (int k = 0; k < 3; ++k)
      o[k] = std::uint8_t(std::lround(std::clamp(a > 0 ? c[k] / a : 0.0f, 0.0f, 1.0f) * 255));
    o[3] = std::uint8_t(std::lround(a * 255));
  };
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const std::size_t i = (std::size_t(y) * W + std::size_t(x)) * 4;
        const float* a = rows[r].first.rgba.data() + i;
        const float* b = rows[r].second.rgba.data() + i;
        put(int(r), 0, x, y, a);
        put(int(r), 1, x, y, b);
        const float d[4] = {std::abs(a[0] - b[0]) * 32, std::abs(a[1] - b[1]) * 32,
                            std::abs(a[2] - b[2]) * 32, 1};
        put(int(r), 2, x, y, d);
      }
  std::string error;
  const std::string file = (pictureFolder() / "engine3d-roads.png").string();
  EXPECT_TRUE(media::savePng(file, p, &error)) << error;
  std::printf("%s written\n", file.c_str());
}

struct RoadCase {
  const char* name;
  q3d::Scene (*scene)();
  const char* gpuBackend; // how the GPU road reports the frame
  // Pixels allowed off by more than 2/255. The fading road resolves each
  // pass and gives the pass the nearest depth within the filter's reach,
  // then lays the passes over one another; the processor lays fragments
  // per sample and resolves after. The two differ along a fading object's
  // outline only.
  int pixelsOff;
};

TEST(RasterRoads, BothRoadsDrawTheSamePicturesOnOneAndAllThreads) {
  const RoadCase cases[] = {
      {"cube on floor", road_scenes::cubeScene, "WebGPU", 0},
      {"glass pane", road_scenes::glassScene, "WebGPU, transparency pass", 0},
      {"seven panes on a background", road_scenes::panesScene, "WebGPU, transparency pass", 0},
      {"fading cube", road_scenes::fadingScene, "WebGPU, 2 passes", 40},
      {"fading text", road_scenes::fadingTextScene, "WebGPU, 2 passes", 60},
      {"glow", road_scenes::glowScene, "WebGPU", 0},
      {"depth of field", road_scenes::focusScene, "WebGPU", 0},
  };
  auto context = gpu::Context::create(nullptr);
  ASSERT_TRUE(context);
  RasterWgpu gpu(*context);
  ASSERT_TRUE(gpu.ok());
  std::vector<std::pair<Drawn, Drawn>> rows;
  for (const RoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const q3d::Scene scene = c.scene();
    const Drawn processor = draw(scene, nullptr);
    EXPECT_EQ(processor.backend.find("WebGPU"), std::string::npos) << processor.backend;
    for (const int threads : {1, 0}) {
      core::setParallelThreadCount(threads);
      Drawn road = draw(scene, &gpu);
      EXPECT_EQ(road.backend.rfind(c.gpuBackend, 0), 0u) << road.backend;
      const Comparison cmp = compare(processor.rgba, road.rgba);
      EXPECT_LE(cmp.pixelsOff, c.pixelsOff) << "threads " << threads;
      std::printf("%s, %d threads: %d pixels off, the rest within %.5f\n", c.name, threads,
                  cmp.pixelsOff, double(cmp.worst));
      EXPECT_EQ(cmp.coverageDiffers, 0) << "threads " << threads;
      EXPECT_GT(cmp.opaque, W * H / 4);
      if (threads == 0) rows.emplace_back(processor, std::move(road));
    }
  }
  core::setParallelThreadCount(0);
  savePictures(rows);
}

} // namespace
} // namespace tarn::render
