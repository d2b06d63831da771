// The whole processor road on one small scene: a lit cube on a floor under
// a spot light with shadows, 256 × 144 at 2 × 2 samples. The picture is
// saved under the tests' folder in "q3d-pictures" and compared with the
// reviewed picture in tests/data/q3d; its shadow is measured against the
// cube's shadow worked out by casting rays at the pixel centres. Objects
// placed through mirroring matrices must render as the mirror image of the
// unmirrored scene.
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
#include <functional>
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

// A sphere of radius r about c with smooth normals, wound counter-clockwise
// seen from outside.
std::shared_ptr<Mesh> sphereMesh(vec3 c, float r) {
  auto m = std::make_shared<Mesh>();
  constexpr int kAround = 32, kUp = 16;
  for (int j = 0; j <= kUp; ++j)
    for (int i = 0; i <= kAround; ++i) {
      const float theta = 3.14159265f * static_cast<float>(j) / kUp;
      const float phi = 6.2831853f * static_cast<float>(i) / kAround;
      const vec3 n{std::sin(theta) * std::cos(phi), std::cos(theta),
                   -std::sin(theta) * std::sin(phi)};
      m->positions.push_back(c + n * r);
      m->normals.push_back(n);
      m->uvs.push_back({0, 0});
    }
  for (int j = 0; j < kUp; ++j)
    for (int i = 0; i < kAround; ++i) {
      const auto a = static_cast<std::uint32_t>(j * (kAround + 1) + i);
      const std::uint32_t b = a + kAround + 1;
      m->indices.insert(m->indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  m->primitives.push_back({0, static_cast<std::int32_t>(m->indices.size()), 0});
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

// A turned cube and a smooth sphere off the plane x = 0 that the camera
// looks along, so that their mirror image differs from them, on a floor
// reaching past the picture's sides. With `mirrored`, `place` puts both
// objects and the spot light moves to its mirror place.
Scene offsetScene(bool mirrored, bool doubleSided, const std::function<void(Object&)>& place) {
  Scene s = cubeScene(true, false);
  s.objects[0].mesh = floorMesh(40);
  s.objects.push_back(meshObject(sphereMesh({0, 0, 0}, 0.55f), {0.3f, 0.5f, 0.9f}));
  s.objects[2].slots[0].custom.roughness = 0.35f;
  s.objects[1].transform.position = {0.8f, 0, 0.3f};
  s.objects[1].transform.rotation = {0, 30, 0};
  s.objects[2].transform.position = {-0.7f, 0.55f, 0.9f};
  s.objects[2].transform.rotation = {0, 20, 0};
  s.camera.camToWorld = inverse(lookAt({0, 2.2f, 4.2f}, {0, 0.4f, 0}, {0, 1, 0}));
  for (std::size_t i = 1; i < s.objects.size(); ++i) {
    s.objects[i].slots[0].custom.doubleSided = doubleSided;
    if (mirrored) place(s.objects[i]);
  }
  if (mirrored) {
    s.lights[0].position.x = -s.lights[0].position.x;
    s.lights[0].yaw = -s.lights[0].yaw;
  }
  return s;
}

// The two pictures side by side, for a person to compare.
media::VideoFrame sideBySide(const media::VideoFrame& a, const media::VideoFrame& b) {
  media::VideoFrame p;
  p.width = a.width + b.width;
  p.height = a.height;
  p.pixels8.resize(static_cast<std::size_t>(p.width) * p.height * 4);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const media::VideoFrame& from = x < a.width ? a : b;
      const int fx = x < a.width ? x : x - a.width;
      std::copy_n(from.pixels8.data() + (static_cast<std::size_t>(y) * from.width + fx) * 4, 4,
                  p.pixels8.data() + (static_cast<std::size_t>(y) * p.width + x) * 4);
    }
  return p;
}

// Pixels of `mirrored` with a channel outside the range, widened by
// `tolerance`, that the channel spans in the 3 × 3 pixels of `plain` about
// the mirror place left to right. The neighbourhood lets an edge fall a
// fraction of a pixel apart: the sample grid is not laid symmetrically.
int unlikeMirrorImage(const std::vector<float>& mirrored, const std::vector<float>& plain,
                      float tolerance) {
  int unlike = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const float* m = mirrored.data() + (static_cast<std::size_t>(y) * W + x) * 4;
      bool outside = false;
      for (int k = 0; k < 4; ++k) {
        float lo = 1e30f, hi = -1e30f;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int px = std::clamp(W - 1 - x + dx, 0, W - 1);
            const int py = std::clamp(y + dy, 0, H - 1);
            const float v = plain[(static_cast<std::size_t>(py) * W + px) * 4 + k];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
          }
        outside = outside || m[k] < lo - tolerance || m[k] > hi + tolerance;
      }
      if (outside) ++unlike;
    }
  return unlike;
}

// The camera sits in the plane x = 0, so mirroring the scene in that plane
// mirrors the picture left to right. Objects placed through a mirroring
// matrix must look like that mirror image: culled, they would show their
// inner faces; two-sided, they would be shaded by their flat faces.
TEST(RenderGolden, MirroredObjectsLookLikeTheirMirrorImage) {
  const mat4 mirrorX = scaleMatrix({-1, 1, 1});
  const struct {
    const char* name;
    std::function<void(Object&)> place;
  } cases[] = {
      {"x scaled by -1",
       [](Object& o) {
         o.transform.position.x = -o.transform.position.x;
         o.transform.rotation.y = -o.transform.rotation.y;
         o.transform.scale = {-1, 1, 1};
       }},
      // −I after a half turn about x is the mirror in x.
      {"every axis scaled by -1",
       [](Object& o) {
         o.transform.position.x = -o.transform.position.x;
         o.transform.rotation = {180, -o.transform.rotation.y, 0};
         o.transform.scale = {-1, -1, -1};
       }},
      {"mirroring matrix",
       [&](Object& o) {
         o.useMatrix = true;
         o.matrix =
             mirrorX * trsMatrix(o.transform.position, o.transform.rotation, o.transform.scale);
       }},
  };
  for (const bool doubleSided : {false, true}) {
    const std::vector<float> plain = render(offsetScene(false, doubleSided, [](Object&) {}));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (doubleSided ? ", two-sided" : ""));
      const std::vector<float> mirrored = render(offsetScene(true, doubleSided, c.place));
      const int unlike = unlikeMirrorImage(mirrored, plain, 0.02f);
      std::printf("%s%s: %d pixels unlike\n", c.name, doubleSided ? ", two-sided" : "", unlike);
      // A pixel where several edges meet may still fall outside its
      // neighbourhood; inner faces or flat shading put a hundred and more.
      EXPECT_LE(unlike, 8);
      if (doubleSided || &c != &cases[0]) continue;
      const std::string file = (pictureFolder() / "mirrored-objects.png").string();
      std::string error;
      ASSERT_TRUE(media::savePng(file, sideBySide(toPicture(plain), toPicture(mirrored)), &error))
          << error;
      std::printf("%s written\n", file.c_str());
    }
  }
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
