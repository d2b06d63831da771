// The whole processor road on one small scene: a lit cube on a floor under
// a spot light with shadows, 256 × 144 at 2 × 2 samples. The picture is
// saved under the tests' folder in "q3d-pictures" and compared with the
// reviewed picture in tests/data/q3d; its shadow is measured against the
// cube's shadow worked out by casting rays at the pixel centres.
#include "q3d/render_scene.h"

#include "core/base/thread_pool.h"
#include "media/image.h"
#include "q3d/model.h"
#include "q3d/raster_math.h"
#include "q3d/render_hooks.h"
#include "q3d/shadow_cache.h"

#include "temp_folder.h"
#include "test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tarn::q3d {
namespace render_golden_test {
namespace {

constexpr int W = 256, H = 144;
constexpr vec3 kEye{0, 6, 7};
constexpr vec3 kLight{2.5f, 2.2f, 1.0f};
constexpr float kFov = 40;
constexpr vec3 kCubeLo{-0.5f, 0, -0.5f}, kCubeHi{0.5f, 1, 0.5f};

std::filesystem::path pictureFolder() {
  return tarn::testing::keptFolder("q3d-pictures");
}

void addFace(Mesh& m, const vec3 (&c)[4], const vec3& normal) {
  const auto base = static_cast<std::uint32_t>(m.positions.size());
  for (const vec3& p : c) {
    m.positions.push_back(p);
    m.normals.push_back(normal);
    m.uvs.push_back({0, 0});
  }
  m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
}

// Faces wound counter-clockwise seen from outside.
std::shared_ptr<Mesh> cubeMesh() {
  auto m = std::make_shared<Mesh>();
  const vec3 l = kCubeLo, h = kCubeHi;
  addFace(*m, {{h.x, l.y, h.z}, {h.x, l.y, l.z}, {h.x, h.y, l.z}, {h.x, h.y, h.z}}, {1, 0, 0});
  addFace(*m, {{l.x, l.y, l.z}, {l.x, l.y, h.z}, {l.x, h.y, h.z}, {l.x, h.y, l.z}}, {-1, 0, 0});
  addFace(*m, {{l.x, h.y, h.z}, {h.x, h.y, h.z}, {h.x, h.y, l.z}, {l.x, h.y, l.z}}, {0, 1, 0});
  addFace(*m, {{l.x, l.y, l.z}, {h.x, l.y, l.z}, {h.x, l.y, h.z}, {l.x, l.y, h.z}}, {0, -1, 0});
  addFace(*m, {{l.x, l.y, h.z}, {h.x, l.y, h.z}, {h.x, h.y, h.z}, {l.x, h.y, h.z}}, {0, 0, 1});
  addFace(*m, {{h.x, l.y, l.z}, {l.x, l.y, l.z}, {l.x, h.y, l.z}, {h.x, h.y, l.z}}, {0, 0, -1});
  m->primitives.push_back({0, static_cast<std::int32_t>(m->indices.size()), 0});
  m->computeBounds();
  return m;
}

std::shared_ptr<Mesh> floorMesh(float half) {
  auto m = std::make_shared<Mesh>();
  addFace(*m, {{-half, 0, half}, {half, 0, half}, {half, 0, -half}, {-half, 0, -half}}, {0, 1, 0});
  m->primitives.push_back({0, 6, 0});
  m->computeBounds();
  return m;
}

Object meshObject(std::shared_ptr<const Mesh> mesh, vec3 colour) {
  Object o;
  o.type = 3;
  o.mesh = std::move(mesh);
  MatSlot slot;
  slot.mode = 3;
  slot.custom.baseColor = colour;
  slot.custom.roughness = 0.7f;
  o.slots = {slot};
  return o;
}

Scene cubeScene(bool shadows, bool linear) {
  Scene s;
  s.objects.push_back(meshObject(floorMesh(6), {0.8f, 0.8f, 0.8f}));
  s.objects.push_back(meshObject(cubeMesh(), {0.9f, 0.35f, 0.2f}));
  Light spot;
  spot.type = 2;
  spot.position = kLight;
  spot.pitch = std::asin(kLight.y / length(kLight)) * 57.2957795f;
  spot.yaw = std::atan2(kLight.x, kLight.z) * 57.2957795f;
  spot.coneAngle = 60;
  spot.coneSoftness = 0.2f;
  spot.intensity = 30;
  spot.range = 100;
  spot.size = 0;
  spot.castShadow = shadows;
  s.lights = {spot};
  s.environment.enabled = false;
  s.camera.useMatrix = true;
  s.camera.camToWorld = inverse(lookAt(kEye, {0, 0, 0}, {0, 1, 0}));
  s.camera.fov = kFov;
  s.render.supersample = 2;
  if (linear) {
    s.render.toneMap = 0;
    s.render.encoding = 9;
  }
  return s;
}

std::vector<float> render(const Scene& scene) {
  threadRenderState() = ThreadRenderState{};
  clearProcessorShadowCache();
  RenderOptions o;
  o.width = W;
  o.height = H;
  std::vector<float> out(static_cast<std::size_t>(W) * H * 4);
  RenderStats stats;
  EXPECT_TRUE(renderScene(scene, o, out.data(), &stats));
  EXPECT_EQ(stats.backend, "GPU off");
  return out;
}

// Upright 8-bit picture with straight colour.
media::VideoFrame toPicture(const std::vector<float>& rgba) {
  media::VideoFrame p;
  p.width = W;
  p.height = H;
  p.pixels8.assign(static_cast<std::size_t>(W) * H * 4, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float* c = rgba.data() + (static_cast<std::size_t>(y) * W + x) * 4;
      std::uint8_t* o = p.pixels8.data() + (static_cast<std::size_t>(H - 1 - y) * W + x) * 4;
      const float a = std::clamp(c[3], 0.0f, 1.0f);
      for (int k = 0; k < 3; ++k)
        o[k] = static_cast<std::uint8_t>(
            std::lround(std::clamp(a > 0 ? c[k] / a : 0.0f, 0.0f, 1.0f) * 255));
      o[3] = static_cast<std::uint8_t>(std::lround(a * 255));
    }
  return p;
}

TEST(RenderGolden, LitCubeMatchesTheReviewedPictureOnAnyThreadCount) {
  core::setParallelThreadCount(1);
  const std::vector<float> one = render(cubeScene(true, false));
  core::setParallelThreadCount(0);
  const std::vector<float> all = render(cubeScene(true, false));
  EXPECT_EQ(one, all);

  const media::VideoFrame picture = toPicture(all);
  const std::string file = (pictureFolder() / "cube-spot-shadow.png").string();
  std::string error;
  ASSERT_TRUE(media::savePng(file, picture, &error)) << error;
  std::printf("%s written\n", file.c_str());

  const std::string golden =
      (std::filesystem::path(tarn::testing::testDataDir()) / "q3d" / "cube-spot-shadow.png")
          .string();
  media::VideoFrame reviewed;
  ASSERT_TRUE(media::loadImage(golden, reviewed, &error)) << golden << ": " << error;
  ASSERT_EQ(reviewed.width, W);
  ASSERT_EQ(reviewed.height, H);
  ASSERT_EQ(reviewed.pixels8.size(), picture.pixels8.size());
  int worst = 0;
  for (std::size_t i = 0; i < picture.pixels8.size(); ++i) {
    const int d = std::abs(int{picture.pixels8[i]} - int{reviewed.pixels8[i]});
    if (i % 4 == 3) {
      ASSERT_EQ((picture.pixels8[i] > 0), (reviewed.pixels8[i] > 0)) << "alpha mask at " << i / 4;
    }
    worst = std::max(worst, d);
  }
  EXPECT_LE(worst, 1);
}

// Entry and exit of a ray with the cube, false when it misses.
bool hitCube(const vec3& o, const vec3& d, float& t0, float& t1) {
  t0 = -1e30f, t1 = 1e30f;
  const float os[3] = {o.x, o.y, o.z}, ds[3] = {d.x, d.y, d.z};
  const float lo[3] = {kCubeLo.x, kCubeLo.y, kCubeLo.z}, hi[3] = {kCubeHi.x, kCubeHi.y, kCubeHi.z};
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(ds[k]) < 1e-12f) {
      if (os[k] < lo[k] || os[k] > hi[k]) return false;
      continue;
    }
    float a = (lo[k] - os[k]) / ds[k], b = (hi[k] - os[k]) / ds[k];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  return t0 <= t1;
}

TEST(RenderGolden, ShadowCoversTheCubesProjectionOnTheFloor) {
  const std::vector<float> lit = render(cubeScene(false, true));
  const std::vector<float> shadowed = render(cubeScene(true, true));

  // Rays through the pixel centres: the floor points the camera sees that
  // the cube hides from the light.
  const vec3 f = normalize(vec3{0, 0, 0} - kEye);
  const vec3 r = normalize(cross(f, {0, 1, 0}));
  const vec3 u = cross(r, f);
  const float t = std::tan(kFov * 0.5f * 0.0174532925f);
  const float aspect = static_cast<float>(W) / H;
  int analytic = 0, rendered = 0, floorSeen = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float nx = (x + 0.5f) / W * 2 - 1, ny = (y + 0.5f) / H * 2 - 1;
      const vec3 d = f + r * (nx * t * aspect) + u * (ny * t);
      float c0, c1;
      const bool cube = hitCube(kEye, d, c0, c1) && c0 > 0;
      if (!cube && d.y < 0) {
        const vec3 p = kEye + d * (-kEye.y / d.y);
        if (std::fabs(p.x) <= 6 && std::fabs(p.z) <= 6) {
          ++floorSeen;
          float s0, s1;
          if (hitCube(p, kLight - p, s0, s1) && s1 > 1e-4f && s0 < 1) ++analytic;
        }
      }
      const std::size_t i = (static_cast<std::size_t>(y) * W + x) * 4;
      const float a = lit[i] + lit[i + 1] + lit[i + 2];
      const float b = shadowed[i] + shadowed[i + 1] + shadowed[i + 2];
      if (a > 0.02f && b < 0.5f * a) ++rendered;
    }
  ASSERT_GT(floorSeen, W * H / 2);
  ASSERT_GT(analytic, 1000);
  std::printf("shadow pixels: %d rendered, %d analytic\n", rendered, analytic);
  EXPECT_NEAR(rendered, analytic, 0.03 * analytic);
}

} // namespace
} // namespace render_golden_test
} // namespace tarn::q3d
