// The same scenes drawn through the processor road and through the GPU
// rasterizer's passes on the device: away from the triangles' edges (where
// the GPU road shades every sample and the processor each pixel's centre)
// the pictures agree within 2/255, and they cover the same pixels opaquely,
// on one thread and on all of them. The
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
  // Pixels within two of a triangle's edge, where the GPU road's shading
  // of every sample and the processor's shading of pixel centres part.
  std::vector<bool> nearEdge;
};

// Marks the pixels within two of every edge of the frame's raster
// triangles (sample units, rows counted upward as the picture's).
std::vector<bool> edgePixels(const q3d::RasterWork& work) {
  std::vector<bool> mark(std::size_t(W) * H, false);
  if (!work.rasterTris) return mark;
  const float ss = float(std::max(work.ss, 1));
  auto near = [&](float x, float y) {
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const int px = int(std::floor(x)) + dx, py = int(std::floor(y)) + dy;
        if (px >= 0 && py >= 0 && px < W && py < H) mark[std::size_t(py) * W + px] = true;
      }
  };
  for (const q3d::RTri& t : *work.rasterTris)
    for (int i = 0; i < 3; ++i) {
      const int j = (i + 1) % 3;
      const float x0 = t.sx[i] / ss, y0 = t.sy[i] / ss, x1 = t.sx[j] / ss, y1 = t.sy[j] / ss;
      const int steps = int(std::ceil(std::max(std::abs(x1 - x0), std::abs(y1 - y0)) * 4)) + 1;
      for (int k = 0; k <= steps; ++k) {
        const float f = float(k) / float(steps);
        near(x0 + (x1 - x0) * f, y0 + (y1 - y0) * f);
      }
    }
  return mark;
}

Drawn draw(const q3d::Scene& scene, RasterWgpu* gpu) {
  q3d::threadRenderState() = q3d::ThreadRenderState{};
  q3d::clearProcessorShadowCache();
  Drawn d;
  if (gpu)
    q3d::setRasterHook([gpu, &d](const q3d::RasterWork& work, float* colour, float* depth) {
      d.nearEdge = edgePixels(work);
      return gpu->render(work, colour, depth);
    });
  q3d::RenderOptions o;
  o.width = W;
  o.height = H;
  o.allowGpu = true;
  d.rgba.assign(std::size_t(W) * H * 4, 0.0f);
  q3d::RenderStats stats;
  EXPECT_TRUE(q3d::renderScene(scene, o, d.rgba.data(), &stats));
  d.backend = stats.backend;
  q3d::setRasterHook({});
  return d;
}

struct Comparison {
  float worst = 0;   // over the pixels within the tolerance
  int pixelsOff = 0; // pixels away from edges off by more than 2/255
  int edgePixels = 0;
  int coverageDiffers = 0;
  int opaque = 0;
};

// Adds the pixels next to a step of more than 0.04 in the picture: the edges
// of shadows and of a spot light's cone, across which the shading of a
// pixel's samples changes as much as across a triangle's edge.
std::vector<bool> withSteps(std::vector<bool> mark, const std::vector<float>& rgba) {
  std::vector<bool> step(mark.size(), false);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}}) {
        if (x + dx >= W || y + dy >= H) continue;
        const float* p = rgba.data() + (std::size_t(y) * W + x) * 4;
        const float* q = rgba.data() + (std::size_t(y + dy) * W + x + dx) * 4;
        for (int k = 0; k < 4; ++k)
          if (std::abs(p[k] - q[k]) > 0.04f) step[std::size_t(y) * W + x] = true;
      }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (!step[std::size_t(y) * W + x]) continue;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          if (x + dx >= 0 && y + dy >= 0 && x + dx < W && y + dy < H)
            mark[std::size_t(y + dy) * W + x + dx] = true;
    }
  return mark;
}

Comparison compare(const std::vector<float>& a, const std::vector<float>& b,
                   const std::vector<bool>& nearEdge) {
  Comparison c;
  for (std::size_t p = 0; p < a.size(); p += 4) {
    if (p / 4 < nearEdge.size() && nearEdge[p / 4]) {
      ++c.edgePixels;
      continue;
    }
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
      const Comparison cmp =
          compare(processor.rgba, road.rgba, withSteps(road.nearEdge, processor.rgba));
      EXPECT_LE(cmp.pixelsOff, c.pixelsOff) << "threads " << threads;
      EXPECT_LT(cmp.edgePixels, W * H / 3) << "most pixels are compared";
      std::printf("%s, %d threads: %d pixels off away from %d edge pixels, the rest within %.5f\n",
                  c.name, threads, cmp.pixelsOff, cmp.edgePixels, double(cmp.worst));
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
