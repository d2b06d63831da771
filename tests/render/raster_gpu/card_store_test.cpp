// A card that lives in the GPU card store is drawn from the store by the
// GPU road, whatever the processor's own copy of it holds, at the store's
// half-float depth; a frame whose card left the store is drawn on the
// processor from that copy.
#include "render/raster_gpu/raster_wgpu.h"

#include "gpu/context.h"
#include "q3d/raster_math.h"
#include "q3d/render_hooks.h"
#include "q3d/render_scene.h"
#include "q3d/texture_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

constexpr int W = 32, H = 32;

// A square facing the camera, filling the middle of the picture, its
// texture coordinates running 0..1 over it.
q3d::Scene cardScene(const std::string& textureKey) {
  auto m = std::make_shared<q3d::Mesh>();
  m->positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  m->normals.assign(4, q3d::vec3{0, 0, 1});
  m->uvs = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  m->indices = {0, 1, 2, 0, 2, 3};
  m->primitives = {{0, 6, 0}};
  m->computeBounds();
  q3d::Scene s;
  q3d::Object card;
  card.type = 3;
  card.mesh = m;
  q3d::MatSlot slot;
  slot.mode = 3;
  slot.custom.baseColor = {1, 1, 1};
  slot.custom.roughness = 1;
  slot.custom.baseColorTex = textureKey;
  card.slots = {slot};
  s.objects.push_back(card);
  q3d::Light light;
  light.type = 1;
  light.position = {0, 0, 4};
  light.intensity = 20;
  light.range = 100;
  light.castShadow = false;
  light.size = 0;
  s.lights = {light};
  s.environment.enabled = false;
  s.camera.useMatrix = true;
  s.camera.camToWorld = q3d::inverse(q3d::lookAt({0, 0, 4}, {0, 0, 0}, {0, 1, 0}));
  s.camera.fov = 40;
  s.render.supersample = 2;
  return s;
}

// The same square as an unlit card (black base, its picture glowing with
// strength 1, no specular) in a scene without lights or environment, drawn
// without tone curve or encoding: each pixel it covers shows the card's
// linear colour as it is.
q3d::Scene glowingCardScene(const std::string& textureKey) {
  q3d::Scene s = cardScene(textureKey);
  q3d::Material& m = s.objects[0].slots[0].custom;
  m.baseColor = {0, 0, 0};
  m.emissive = {1, 1, 1};
  m.emissiveStrength = 1;
  m.emissiveTex = textureKey;
  m.specular = 0;
  s.lights.clear();
  s.render.toneMap = 0;
  s.render.encoding = 9;
  return s;
}

struct Drawn {
  std::vector<float> rgba;
  std::string backend;
};

Drawn draw(const q3d::Scene& scene, RasterWgpu* gpu) {
  q3d::threadRenderState() = q3d::ThreadRenderState{};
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

const float* centre(const Drawn& d) {
  return d.rgba.data() + (std::size_t(H / 2) * W + W / 2) * 4;
}

TEST(RasterCardStore, TheRoadDrawsACardFromTheStoreAndTheProcessorFromItsCopy) {
  auto context = gpu::Context::create(nullptr);
  ASSERT_TRUE(context);
  RasterWgpu gpu(*context);
  ASSERT_TRUE(gpu.ok());
  // The store gets a green card, the processor's copy is red.
  wgpu::Texture green = context->makeTexture(8, 8, "green card");
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      float* t = green.row<float>(y) + x * 4;
      t[0] = 0, t[1] = 1, t[2] = 0, t[3] = 1;
    }
  auto texture = std::make_shared<q3d::Texture>();
  q3d::TextureLevel red;
  red.width = red.height = 2;
  red.pixels = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  texture->levels.push_back(red);
  texture->buildMips();
  int levels = 0;
  ASSERT_TRUE(gpu.uploadCard(texture->id, green, &levels));
  texture->gpuWidth = texture->gpuHeight = 8;
  texture->gpuLevels = levels;
  const std::string key = "tarn:card:test:store";
  q3d::putTexture(key, texture);
  const q3d::Scene scene = cardScene(key);

  const Drawn road = draw(scene, &gpu);
  EXPECT_EQ(road.backend, "WebGPU");
  EXPECT_EQ(gpu.cardPlaces().count(texture->id), 1u);
  EXPECT_GT(centre(road)[1], 0.3f);
  EXPECT_LT(centre(road)[0], 0.05f);

  const Drawn processor = draw(scene, nullptr);
  EXPECT_GT(centre(processor)[0], 0.3f);
  EXPECT_LT(centre(processor)[1], 0.05f);

  gpu.dropCard(texture->id);
  const Drawn fallback = draw(scene, &gpu);
  EXPECT_EQ(fallback.backend, "WebGPU could not take the frame -> CPU");
  EXPECT_EQ(fallback.rgba, processor.rgba);
  q3d::eraseTexture(key);
}

// Cards keep their linear colour on the GPU road: one brighter than white
// is drawn as bright (three times the card at 1.0), and a dark one keeps
// the half floats' precision rather than an 8-bit step. The processor's
// copy of each card is plain white, so only the store can give these.
TEST(RasterCardStore, TheRoadShadesCardsAtTheStoresHalfFloatColour) {
  auto context = gpu::Context::create(nullptr);
  ASSERT_TRUE(context);
  RasterWgpu gpu(*context);
  ASSERT_TRUE(gpu.ok());
  struct Row {
    const char* name;
    float value; // the card is (v, v / 2, v / 4), opaque
  };
  const Row rows[] = {{"white", 1.0f}, {"three times white", 3.0f}, {"dark", 0.002f}};
  std::vector<float> drawn;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const float colour[3] = {r.value, r.value / 2, r.value / 4};
    wgpu::Texture picture = context->makeTexture(8, 8, "solid card");
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        float* t = picture.row<float>(y) + x * 4;
        t[0] = colour[0], t[1] = colour[1], t[2] = colour[2], t[3] = 1;
      }
    auto texture = std::make_shared<q3d::Texture>();
    texture->levels.push_back({1, 1, {255, 255, 255, 255}});
    int levels = 0;
    ASSERT_TRUE(gpu.uploadCard(texture->id, picture, &levels));
    texture->gpuWidth = texture->gpuHeight = 8;
    texture->gpuLevels = levels;
    const std::string key = std::string("tarn:card:test:") + r.name;
    q3d::putTexture(key, texture);
    const Drawn road = draw(glowingCardScene(key), &gpu);
    EXPECT_EQ(road.backend, "WebGPU");
    EXPECT_EQ(gpu.cardPlaces().count(texture->id), 1u);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(centre(road)[k], colour[k], colour[k] * 1e-3f) << "channel " << k;
    EXPECT_NEAR(centre(road)[3], 1.0f, 1e-6f);
    drawn.push_back(centre(road)[0]);
    gpu.dropCard(texture->id);
    q3d::eraseTexture(key);
  }
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_NEAR(drawn[1] / drawn[0], 3.0f, 3e-3f);
}

} // namespace
} // namespace tarn::render
