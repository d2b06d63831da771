// The GPU road shades every sample and widens a highlight by how far the
// surface normal turns from one sample to the next. A small, shiny sphere
// moved across one pixel in eighths shows what that buys: the light its
// highlight gives the picture stays steady on the GPU road, while the
// processor's shading of pixel centres lets it flicker as the highlight
// falls on and between them. The pictures of both go to
// "engine3d-specular-aa.png" under the tests' folder, to look at.
#include "render/raster_gpu/raster_wgpu.h"

#include "gpu/context.h"
#include "media/image.h"
#include "q3d/render_hooks.h"
#include "q3d/render_scene.h"

#include "render/raster_gpu/road_scenes.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarn::render {
namespace {

constexpr int W = 64, H = 64;
constexpr float kPi = 3.14159265f;

std::shared_ptr<q3d::Mesh> sphereMesh(float radius, int segments, int rings) {
  auto m = std::make_shared<q3d::Mesh>();
  for (int r = 0; r <= rings; ++r)
    for (int s = 0; s <= segments; ++s) {
      const float theta = kPi * float(r) / float(rings), phi = 2 * kPi * float(s) / float(segments);
      const q3d::vec3 n{std::sin(theta) * std::cos(phi), std::cos(theta),
                        std::sin(theta) * std::sin(phi)};
      m->positions.push_back(n * radius);
      m->normals.push_back(n);
      m->uvs.push_back({float(s) / float(segments), float(r) / float(rings)});
    }
  const auto row = std::uint32_t(segments + 1);
  for (std::uint32_t r = 0; r < std::uint32_t(rings); ++r)
    for (std::uint32_t s = 0; s < std::uint32_t(segments); ++s) {
      const std::uint32_t a = r * row + s, b = a + row;
      // Counter-clockwise seen from outside.
      m->indices.insert(m->indices.end(), {a, a + 1, b, a + 1, b + 1, b});
    }
  m->primitives.push_back({0, std::int32_t(m->indices.size()), 0});
  m->computeBounds();
  return m;
}

// A mirror-like sphere about 22 pixels across under one point light, the
// picture linear so the highlight's light adds up as it is.
q3d::Scene sphereScene(float shift) {
  q3d::Scene s;
  q3d::Object ball = road_scenes::meshObject(sphereMesh(1, 32, 16), {1, 1, 1});
  ball.slots[0].custom.roughness = 0.04f;
  ball.slots[0].custom.metallic = 1;
  ball.transform.position = {shift, 0, 0};
  s.objects.push_back(ball);
  q3d::Light light;
  light.type = 1;
  light.position = {4, 5, 6};
  light.intensity = 4;
  light.range = 100;
  light.size = 0;
  light.castShadow = false;
  s.lights = {light};
  s.environment.enabled = false;
  s.camera.useMatrix = true;
  s.camera.camToWorld = q3d::inverse(q3d::lookAt({0, 0, 10}, {0, 0, 0}, {0, 1, 0}));
  s.camera.fov = 32;
  s.render.supersample = 2;
  s.render.toneMap = 0;
  s.render.encoding = 9;
  return s;
}

std::vector<float> draw(const q3d::Scene& scene, RasterWgpu* gpu) {
  q3d::threadRenderState() = q3d::ThreadRenderState{};
  if (gpu)
    q3d::setRasterHook([gpu](const q3d::RasterWork& work, float* colour, float* depth) {
      return gpu->render(work, colour, depth);
    });
  q3d::RenderOptions o;
  o.width = W;
  o.height = H;
  o.allowGpu = true;
  std::vector<float> rgba(std::size_t(W) * H * 4, 0.0f);
  q3d::RenderStats stats;
  EXPECT_TRUE(q3d::renderScene(scene, o, rgba.data(), &stats));
  EXPECT_EQ(stats.backend.rfind("WebGPU", 0) == 0, gpu != nullptr) << stats.backend;
  q3d::setRasterHook({});
  return rgba;
}

double light(const std::vector<float>& rgba) {
  double sum = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    sum += 0.2126 * rgba[i] + 0.7152 * rgba[i + 1] + 0.0722 * rgba[i + 2];
  return sum;
}

// How much the highlight's light changes as the sphere moves: the spread
// of the picture's light over the shifts, relative to its mean.
struct Flicker {
  double mean = 0, energy = 0;
};

Flicker flicker(const std::vector<double>& lights) {
  Flicker f;
  for (const double v : lights)
    f.mean += v / double(lights.size());
  for (const double v : lights)
    f.energy += (v - f.mean) * (v - f.mean) / double(lights.size());
  f.energy /= f.mean * f.mean;
  return f;
}

// Each picture's middle 32 × 32 pixels (the sphere) four times
// enlarged, the brightest pixel of all white: per-pixel shading on the
// left, per-sample on the right, one shift a row; square roots of the
// light, so the faint pixels show too.
void savePictures(const std::vector<std::vector<float>>& rows) {
  constexpr int kCrop = 32, kZoom = 4, kX0 = 16, kY0 = 16;
  float brightest = 1e-6f;
  for (const auto& r : rows)
    for (const float v : r)
      brightest = std::max(brightest, v);
  media::VideoFrame p;
  p.width = kCrop * kZoom * 2;
  p.height = kCrop * kZoom * int(rows.size() / 2);
  p.pixels8.assign(std::size_t(p.width) * std::size_t(p.height) * 4, 255);
  for (int py = 0; py < p.height; ++py)
    for (int px = 0; px < p.width; ++px) {
      const std::size_t r =
          std::size_t(py / (kCrop * kZoom)) * 2 + std::size_t(px / (kCrop * kZoom));
      const int x = kX0 + (px % (kCrop * kZoom)) / kZoom;
      const int y = kY0 + kCrop - 1 - (py % (kCrop * kZoom)) / kZoom;
      const float* c = rows[r].data() + (std::size_t(y) * W + std::size_t(x)) * 4;
      std::uint8_t* o = p.pixels8.data() + (std::size_t(py) * std::size_t(p.width) + px) * 4;
      for (int k = 0; k < 3; ++k)
        o[k] = std::uint8_t(std::lround(std::sqrt(std::clamp(c[k] / brightest, 0.0f, 1.0f)) * 255));
    }
  std::string error;
  const auto file = (tarn::testing::keptFolder("q3d-pictures") / "engine3d-specular-aa.png");
  EXPECT_TRUE(media::savePng(file.string(), p, &error)) << error;
}

TEST(RasterSpecularAa, AShinySpheresHighlightFlickersLessShadedPerSample) {
  auto context = gpu::Context::create(nullptr);
  ASSERT_TRUE(context);
  RasterWgpu gpu(*context);
  ASSERT_TRUE(gpu.ok());
  // One pixel at the sphere's distance: the picture spans 2 tan(16°) × 10.
  const float pixel = 2 * std::tan(16 * kPi / 180) * 10 / float(H);
  std::vector<double> processor, road;
  std::vector<std::vector<float>> pictures;
  for (int k = 0; k < 8; ++k) {
    const q3d::Scene scene = sphereScene(pixel * float(k) / 8);
    std::vector<float> a = draw(scene, nullptr), b = draw(scene, &gpu);
    processor.push_back(light(a));
    road.push_back(light(b));
    if (k % 4 == 0) {
      pictures.push_back(std::move(a));
      pictures.push_back(std::move(b));
    }
  }
  const Flicker perPixel = flicker(processor), perSample = flicker(road);
  std::printf("highlight light %.3f (per pixel) %.3f (per sample); flicker %.3g against %.3g\n",
              perPixel.mean, perSample.mean, perPixel.energy, perSample.energy);
  // Both see the same highlight...
  EXPECT_GT(perSample.mean, 0.5 * perPixel.mean);
  EXPECT_LT(perSample.mean, 2 * perPixel.mean);
  // ...and the GPU road's is steadier by far.
  EXPECT_LT(perSample.energy, 0.25 * perPixel.energy);
  savePictures(pictures);
}

} // namespace
} // namespace tarn::render
