/*
 * Sends small scenes built by hand through renderScene and checks the pixels, the backend text,
 * the shadow maps and the fade passes that come out. Many tests install a raster hook in place of
 * a GPU: it receives the planned RasterWork, notes what the test wants to see, and returns true to
 * take the frame or false to leave it to the processor. The hook lives in the thread's render
 * state, and that state and the processor's shadow cache outlast a single render, so the tests
 * that render hold a FreshRender, declared before the hook is set. Two tests call planFadePasses
 * and planShadowMaps directly on a Frame they fill themselves. Pictures and depth are stored with
 * the bottom row first.
 */
#include "q3d/render_scene.h"

#include "core/base/thread_pool.h"
#include "q3d/model.h"
#include "q3d/raster_math.h"
#include "q3d/render_hooks.h"
#include "q3d/shadow_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace tarn::q3d {
namespace render_scene_test {
namespace {

// Fresh thread state and processor cache for each test; the hook cleared.
struct FreshRender {
  // Resets on entry as well, so a test does not depend on what ran earlier on this thread.
  FreshRender() {
    threadRenderState() = ThreadRenderState{};
    clearProcessorShadowCache();
  }
  // Also runs when an ASSERT leaves the test early. Hooks capture the test's locals by reference,
  // so one left installed would write to dead variables in the next render.
  ~FreshRender() {
    threadRenderState() = ThreadRenderState{};
    clearProcessorShadowCache();
  }
};

// Sets an environment variable for the life of the guard.
struct EnvSwitch {
  // Only the pointer is kept and the destructor uses it again, so the text must outlive the guard;
  // string literals do.
  const char* name;
  explicit EnvSwitch(const char* n) : name(n) { setenv(n, "1", 1); }
  ~EnvSwitch() { unsetenv(name); }
};

// An axis-aligned box between lo and hi, outward faces, flat normals.
std::shared_ptr<Mesh> boxMesh(vec3 lo, vec3 hi) {
  // Every face brings its own four vertices, 24 in all, because a corner shared between faces
  // could hold only one normal and the faces would no longer be flat.
  auto m = std::make_shared<Mesh>();
  const vec3 n[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const vec3& normal : n) {
    // Two axes across the face, right-handed with the normal.
    const vec3 u = std::fabs(normal.y) > 0.5f ? vec3{0, 0, 1} : vec3{0, 1, 0};
    // For the top and bottom faces u is z, since y would be parallel to the normal there and the
    // cross product would vanish.
    const vec3 v = cross(normal, u);
    const vec3 centre = (lo + hi) * 0.5f;
    const vec3 half = (hi - lo) * 0.5f;
    // The normal, u and v lie along three different axes, so d has only entries of ±1 and picks a
    // corner of the box. For the box from (-0.5, 0, -0.5) to (0.5, 1, 0.5), normal +y and a = b =
    // -1 give d = (-1, 1, -1), which is the corner (-0.5, 1, -0.5).
    auto corner = [&](float a, float b) {
      const vec3 d = normal + u * a + v * b;
      return vec3{centre.x + d.x * half.x, centre.y + d.y * half.y, centre.z + d.z * half.z};
    };
    // Read before the four vertices are added, so it is the index of this face's first one.
    const auto base = static_cast<std::uint32_t>(m->positions.size());
    const vec3 c[4] = {corner(-1, -1), corner(1, -1), corner(1, 1), corner(-1, 1)};
    for (const vec3& p : c) {
      m->positions.push_back(p);
      m->normals.push_back(normal);
      m->uvs.push_back({0, 0});
    }
    // Counter-clockwise seen from outside: order (−,−), (−,+)... by the
    // sign of u × v · n.
    const bool ccw = dot(cross(u, v), normal) > 0;
    if (ccw)
      m->indices.insert(m->indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    else
      m->indices.insert(m->indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
  }
  // One primitive spans all 36 indices; it has to come after the loop, when the count is final.
  m->primitives.push_back({0, static_cast<std::int32_t>(m->indices.size()), 0});
  m->computeBounds();
  return m;
}

// A square in the plane y = 0, facing up.
std::shared_ptr<Mesh> floorMesh(float half) {
  auto m = std::make_shared<Mesh>();
  const vec3 c[4] = {{-half, 0, half}, {half, 0, half}, {half, 0, -half}, {-half, 0, -half}};
  for (const vec3& p : c) {
    m->positions.push_back(p);
    m->normals.push_back({0, 1, 0});
    m->uvs.push_back({0, 0});
  }
  // The first triangle's edges (2 · half, 0, 0) and (2 · half, 0, -2 · half) cross to +y, so the
  // winding agrees with the normals.
  m->indices = {0, 1, 2, 0, 2, 3};
  m->primitives.push_back({0, 6, 0});
  m->computeBounds();
  return m;
}

Object meshObject(std::shared_ptr<const Mesh> mesh, const Material& material) {
  Object o;
  o.type = 3;
  o.mesh = std::move(mesh);
  MatSlot slot;
  slot.mode = 3;
  slot.custom = material;
  o.slots = {slot};
  return o;
}

Material matte(vec3 colour, float opacity = 1) {
  Material m;
  m.baseColor = colour;
  m.roughness = 0.8f;
  m.opacity = opacity;
  return m;
}

constexpr vec3 kEye{0, 6, 7};
constexpr vec3 kLight{2, 4, 1.5f};
constexpr float kFov = 40;

// The unit cube on a floor under a spot light, seen from above and ahead.
Scene cubeScene(bool shadows = true) {
  // Tests reach into this scene by position: object 0 is the floor, object 1 the cube and light 0
  // the spot. Keep that order when adding to it.
  Scene s;
  s.objects.push_back(meshObject(floorMesh(6), matte({0.8f, 0.8f, 0.8f})));
  s.objects.push_back(
      meshObject(boxMesh({-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}), matte({0.9f, 0.3f, 0.2f})));
  Light spot;
  spot.type = 2;
  spot.position = kLight;
  const float dist = length(kLight);
  // Aims the spot at the origin, with yaw counted from +z towards +x. The light at (2, 4, 1.5) is
  // about 4.72 away, which gives a pitch near 58° and a yaw near 53°.
  spot.pitch = std::asin(kLight.y / dist) * 57.29578f;
  spot.yaw = std::atan2(kLight.x, kLight.z) * 57.29578f;
  spot.coneAngle = 60;
  spot.coneSoftness = 0.1f;
  spot.intensity = 4;
  spot.range = 100;
  spot.castShadow = shadows;
  spot.size = 0;
  s.lights = {spot};
  s.environment.enabled = false;
  s.camera.useMatrix = true;
  // lookAt gives the matrix from world to camera, and the camera record wants the opposite
  // direction, hence the inverse.
  s.camera.camToWorld = inverse(lookAt(kEye, {0, 0, 0}, {0, 1, 0}));
  s.camera.fov = kFov;
  s.render.supersample = 2;
  return s;
}

RenderOptions options(int w, int h) {
  RenderOptions o;
  o.width = w;
  o.height = h;
  // Lets the frame be offered to the raster hook; without a hook the processor still draws it.
  o.allowGpu = true;
  return o;
}

TEST(RenderScene, SizesAndSupersampling) {
  FreshRender fresh;
  // A size of 0 × 0 is raised to one pixel, and a request for 12 samples per side is cut to 8. A
  // request of -1 falls back to the scene's setting of 3, and when request and setting are both 0
  // the result is 1.
  const struct {
    int width, height, requested, setting, ss;
  } cases[] = {{0, 0, 2, 2, 2}, {3, 2, 12, 2, 8}, {3, 2, 0, 0, 1}, {3, 2, -1, 3, 3}};
  for (const auto& c : cases) {
    Scene s = cubeScene(false);
    s.render.supersample = c.setting;
    RenderOptions o = options(c.width, c.height);
    o.samplesPerSide = c.requested;
    // The hook sees the sample grid the render settled on.
    int seenSs = 0, seenW = 0;
    // Returning false after noting the values hands the frame back, so the processor finishes it
    // and the text checked below says so.
    setRasterHook([&](const RasterWork& work, float*, float*) {
      seenSs = work.ss;
      seenW = work.width;
      return false;
    });
    // Sized with the same minimum of 1, because even the 0 × 0 render writes one pixel.
    std::vector<float> out(static_cast<std::size_t>(std::max(c.width, 1) * std::max(c.height, 1)) *
                           4);
    RenderStats stats;
    ASSERT_TRUE(renderScene(s, o, out.data(), &stats));
    EXPECT_EQ(seenSs, c.ss) << c.requested << " / " << c.setting;
    // The width in the work is counted in output pixels, not samples: 3 stays 3 at 8 samples per
    // side.
    EXPECT_EQ(seenW, std::max(c.width, 1));
    EXPECT_EQ(stats.backend, "WebGPU could not take the frame -> CPU");
  }
}

TEST(RenderScene, EmptySceneIsClearedWithItsBackgroundAndPlansNoShadow) {
  FreshRender fresh;
  Scene s = cubeScene();
  s.objects.clear();
  // A single background pixel, which has to spread over the whole 4 × 3 picture.
  const std::vector<float> bg{0.25f, 0.5f, 0.75f, 1};
  RenderOptions o = options(4, 3);
  o.background = bg.data();
  o.backgroundWidth = 1;
  o.backgroundHeight = 1;
  int hookCalls = 0;
  // Would accept any frame, so the count of 0 and the text below show that an empty scene is not
  // offered at all.
  setRasterHook([&](const RasterWork&, float*, float*) { return ++hookCalls > 0; });
  std::vector<float> out(4 * 3 * 4, 9.0f);
  RenderStats stats;
  ASSERT_TRUE(renderScene(s, o, out.data(), &stats));
  EXPECT_EQ(stats.backend, "GPU off");
  EXPECT_EQ(hookCalls, 0);
  EXPECT_EQ(stats.triangles, 0u);
  // The scene still has its shadow casting spot light, but with no objects there is nothing to
  // plan or cache a map for.
  EXPECT_TRUE(threadRenderState().plannedMaps.empty());
  EXPECT_EQ(processorShadowCacheSize(), 0u);
  for (std::size_t i = 0; i < out.size(); ++i)
    ASSERT_FLOAT_EQ(out[i], bg[i % 4]) << i;
}

TEST(RenderScene, EnvironmentSwitchedOffGivesNoLightAndNoBackground) {
  FreshRender fresh;
  Scene s;
  s.objects.push_back(meshObject(floorMesh(0.2f), matte({1, 1, 1})));
  s.camera.useMatrix = true;
  // The small step in z keeps the view from being exactly parallel to the up vector (0, 1, 0), for
  // which lookAt has no sideways axis.
  s.camera.camToWorld = inverse(lookAt({0, 3, 0.01f}, {0, 0, 0}, {0, 1, 0}));
  s.environment.preset = 1; // the procedural studio, were it on
  s.environment.showBackground = true;
  s.environment.enabled = false;
  std::vector<float> out(8 * 8 * 4, 9.0f);
  RenderStats stats;
  ASSERT_TRUE(renderScene(s, options(8, 8), out.data(), &stats));
  EXPECT_EQ(stats.backend, "no GPU backend -> CPU");
  float alphaSum = 0;
  // The scene has no lights, so with the environment off the colour must be exactly zero, covered
  // or not; only alpha shows where the floor is.
  for (std::size_t i = 0; i < out.size(); i += 4) {
    EXPECT_EQ(out[i], 0.0f);
    EXPECT_EQ(out[i + 1], 0.0f);
    EXPECT_EQ(out[i + 2], 0.0f);
    alphaSum += out[i + 3];
  }
  EXPECT_GT(alphaSum, 0.0f);   // the floor is there, unlit
  EXPECT_EQ(out[0 + 3], 0.0f); // and no background around it
  // The same scene with only the switch turned on, which proves that the preset and showBackground
  // set above were held back by it.
  s.environment.enabled = true;
  ASSERT_TRUE(renderScene(s, options(8, 8), out.data(), &stats));
  EXPECT_EQ(stats.backend, "visible background -> CPU");
  EXPECT_GT(out[0], 0.0f);
  EXPECT_EQ(out[3], 1.0f);
}

// One row of the table: the first fields set up the frame, the last two are what the stats must
// report. `answer` is what the hook returns and matters only when `hook` is set.
struct BackendCase {
  const char* what;
  bool hook;
  bool answer;
  bool cpuSwitch;
  bool keepOnGpu;
  int scene; // 0 plain, 1 glass, 2 visible background, 3 fading with depth of field
  const char* backend;
  bool gpu;
};

TEST(RenderScene, BackendTexts) {
  // Without a hook, a reason found in the scene, such as glass, wins over the general "no GPU
  // backend". With a hook that accepts, the same glass scene goes to the GPU with a transparency
  // pass.
  const BackendCase cases[] = {
      {"no hook", false, false, false, false, 0, "no GPU backend -> CPU", false},
      {"Q3D_CPU", true, true, true, false, 0, "Q3D_CPU set -> CPU", false},
      {"true", true, true, false, false, 0, "WebGPU", true},
      {"kept", true, true, false, true, 0, "WebGPU, kept on the GPU", true},
      {"false", true, false, false, false, 0, "WebGPU could not take the frame -> CPU", false},
      {"glass", false, false, false, false, 1, "glass (Transparency) -> CPU", false},
      {"glass hook", true, true, false, false, 1, "WebGPU, transparency pass", true},
      {"background", false, false, false, false, 2, "visible background -> CPU", false},
      {"fading dof", false, false, false, false, 3, "fading objects with depth of field -> CPU",
       false},
      {"fading dof hook", true, true, false, false, 3, "WebGPU, transparency pass", true},
  };
  for (const BackendCase& c : cases) {
    FreshRender fresh;
    Scene s = cubeScene(false);
    if (c.scene == 1)
      s.objects[1].slots[0].custom.alphaMode = 2, s.objects[1].slots[0].custom.opacity = 0.5f;
    if (c.scene == 2)
      s.environment.enabled = true, s.environment.preset = 1, s.environment.showBackground = true;
    if (c.scene == 3) {
      s.objects[1].opacity = 0.5f;
      s.objects[1].slots[0].custom.fade = true;
      s.objects[1].slots[0].custom.opacity = 0.5f;
      s.camera.dof = true;
    }
    // Lives until the end of this round, so the variable is gone again before the next row
    // renders.
    std::unique_ptr<EnvSwitch> cpu;
    if (c.cpuSwitch) cpu = std::make_unique<EnvSwitch>("Q3D_CPU");
    int calls = 0;
    if (c.hook)
      setRasterHook([&](const RasterWork&, float* colour, float*) {
        ++calls;
        // A frame that stays on the GPU has no picture to bring back, which the hook sees as a
        // null colour pointer.
        EXPECT_EQ(colour == nullptr, c.keepOnGpu) << c.what;
        return c.answer;
      });
    RenderOptions o = options(32, 18);
    o.keepOnGpu = c.keepOnGpu;
    // Starts at zero, so a positive alpha sum below can only come from the processor's drawing.
    std::vector<float> out(32 * 18 * 4, 0.0f);
    RenderStats stats;
    ASSERT_TRUE(renderScene(s, o, out.data(), &stats)) << c.what;
    EXPECT_EQ(stats.backend, c.backend) << c.what;
    EXPECT_EQ(stats.rendered, c.gpu) << c.what;
    EXPECT_EQ(stats.onGpu, c.gpu && c.keepOnGpu) << c.what;
    if (!c.gpu) {
      // The processor drew the frame.
      float alpha = 0;
      for (std::size_t i = 3; i < out.size(); i += 4)
        alpha += out[i];
      EXPECT_GT(alpha, 0.0f) << c.what;
    }
  }
}

// n fading cards side by side, `gap` units apart, seen from the front.
Scene fadingCards(int n, float spacing) {
  // `spacing` runs from centre to centre. The cards are 1 wide, so 3.0 leaves 2 units free between
  // neighbours, while 0.02 stacks them almost on top of each other.
  Scene s;
  for (int i = 0; i < n; ++i) {
    Material m = matte({0.2f, 0.5f, 0.9f}, 0.5f);
    m.fade = true;
    Object o = meshObject(boxMesh({-0.5f, -0.5f, 0}, {0.5f, 0.5f, 0.01f}), m);
    o.opacity = 0.5f;
    // Centres the row on x = 0: two cards at spacing 3 stand at -1.5 and 1.5.
    o.transform.position = {spacing * (static_cast<float>(i) - (n - 1) / 2.0f), 0, 0};
    s.objects.push_back(o);
  }
  s.environment.enabled = false;
  s.camera.useMatrix = true;
  s.camera.camToWorld = inverse(lookAt({0, 0, 20}, {0, 0, 0}, {0, 1, 0}));
  s.render.supersample = 2;
  return s;
}

TEST(RenderScene, FadingObjectsGoToTheGpuInPasses) {
  // Overlapping cards need a pass each on top of the first one: 12 cards make 13 passes and are
  // accepted, while 13 cards are turned away before the hook is called. Two cards far apart share
  // a pass, so 2 passes are enough.
  const struct {
    int cards;
    float spacing;
    bool hookCalled;
    const char* backend;
    std::size_t passes;
  } cases[] = {
      {13, 0.02f, false, "too many overlapping fading objects -> CPU", 0},
      {12, 0.02f, true, "WebGPU, 13 passes", 13},
      {2, 3.0f, true, "WebGPU, 2 passes", 2},
  };
  for (const auto& c : cases) {
    FreshRender fresh;
    std::size_t passes = 0;
    bool called = false;
    setRasterHook([&](const RasterWork& work, float*, float*) {
      called = true;
      passes = work.passes.size();
      // Expected to be 1 although fadingCards does not touch camera.dof.
      EXPECT_EQ(work.p[P_DOF], 1.0f);
      return true;
    });
    std::vector<float> out(64 * 36 * 4);
    RenderStats stats;
    ASSERT_TRUE(renderScene(fadingCards(c.cards, c.spacing), options(64, 36), out.data(), &stats));
    EXPECT_EQ(called, c.hookCalled) << c.cards;
    EXPECT_EQ(stats.backend, c.backend) << c.cards;
    EXPECT_EQ(passes, c.passes) << c.cards;
  }
}

TEST(RenderScene, FadePassesShareWhenFarEnoughApart) {
  // The frame is filled by hand with only what the planner needs here: the sample count and three
  // materials, one solid and two fading ones that belong to different objects.
  Frame frame;
  frame.samplesPerSide = 2;
  FrameMaterial solid, a, b;
  a.transparent = b.transparent = true;
  a.material.fade = b.material.fade = true;
  a.objectOrdinal = 1, a.objectKey = 11;
  b.objectOrdinal = 2, b.objectKey = 12;
  frame.materials = {solid, a, b};
  // A right triangle in sample coordinates, from x0 to x1 across and from 0 to 10 in height.
  auto tri = [](std::uint32_t material, float x0, float x1) {
    RTri t;
    t.material = material;
    t.sx[0] = x0, t.sx[1] = x1, t.sx[2] = x0;
    t.sy[0] = 0, t.sy[1] = 0, t.sy[2] = 10;
    return t;
  };
  // Margin 2 × 2 + 2 = 6 samples: 6.01 apart share a pass, 5.99 do not.
  for (const auto& [gap, count] : {std::pair{6.01f, 2u}, {5.99f, 3u}}) {
    const std::vector<RTri> tris{tri(0, 0, 50), tri(1, 0, 10), tri(2, 10 + gap, 20 + gap)};
    const auto passes = planFadePasses(frame, tris, 20);
    ASSERT_EQ(passes.size(), count) << gap;
    // The first pass holds the solid triangle alone and spans all 20 rows, though that triangle
    // ends at sample row 10.
    EXPECT_EQ(passes[0].tris, std::vector<std::uint32_t>{0});
    EXPECT_EQ(passes[0].rowLast, 19);
    EXPECT_EQ(passes[1].regions[0].object, 11);
    // The region is the triangle's box widened by the margin: 0 - 6 = -6. The first row is held at
    // 0 instead of following the margin below the picture.
    EXPECT_FLOAT_EQ(passes[1].regions[0].x0, -6);
    EXPECT_EQ(passes[1].rowFirst, 0);
    EXPECT_EQ(passes[1].rowLast, 8); // ceil((10 + 6) / 2)
  }
}

TEST(RenderScene, ShadowPlanningOfLights) {
  FreshRender fresh;
  // A point light whose faces see the scene gets cube faces; one far below
  // a floor seen only from above still sees it through one face.
  Scene s = cubeScene();
  s.lights[0].type = 1;
  s.lights[0].position = {0, 3, 0};
  RenderStats stats;
  std::vector<float> out(16 * 9 * 4);
  std::vector<std::int32_t> sizes;
  // Stays installed for all three renders of this test, so the list has to be cleared between
  // them.
  setRasterHook([&](const RasterWork& work, float*, float*) {
    for (const auto& job : work.shadowJobs)
      sizes.push_back(job.size);
    return true;
  });
  ASSERT_TRUE(renderScene(s, options(16, 9), out.data(), &stats));
  // Checked first, because the loop over sizes would pass without testing anything if no job had
  // been planned. Six is the upper limit, one map for each cube face.
  ASSERT_FALSE(sizes.empty());
  EXPECT_LE(sizes.size(), 6u);
  for (std::int32_t size : sizes)
    EXPECT_EQ(size, 1536);

  // Five shadowed spot lights halve every map.
  sizes.clear();
  Scene five = cubeScene();
  five.lights.assign(5, five.lights[0]);
  // Moves the lights 0 to 0.4 along x, so that they stand in five different places and one map is
  // expected for each.
  for (int i = 0; i < 5; ++i)
    five.lights[static_cast<std::size_t>(i)].position.x += 0.1f * static_cast<float>(i);
  ASSERT_TRUE(renderScene(five, options(16, 9), out.data(), &stats));
  ASSERT_EQ(sizes.size(), 5u);
  for (std::int32_t size : sizes)
    EXPECT_EQ(size, 1024);
  sizes.clear();
  RenderOptions preview = options(16, 9);
  // A preview render of the single spot light plans a smaller map, here 1024.
  preview.preview = true;
  ASSERT_TRUE(renderScene(cubeScene(), preview, out.data(), &stats));
  EXPECT_EQ(sizes, std::vector<std::int32_t>{1024});
}

TEST(RenderScene, PointLightPlansOnlyTheFacesThatSeeTheScene) {
  FreshRender fresh;
  Scene s = cubeScene();
  s.objects.erase(s.objects.begin()); // the cube alone
  s.lights[0].type = 1;
  // From 40 up, the cube lies 39 to 40 below and reaches only 0.5 to the side. A sideways face
  // would need it to reach at least as far sideways as down, so it stays out of those four, and
  // the upward face looks away.
  s.lights[0].position = {0, 40, 0};
  s.lights[0].range = 1000;
  // Values the planner cannot produce here, so a hook that is not called fails the test.
  std::size_t jobs = 99, faceFlag = 99;
  setRasterHook([&](const RasterWork& work, float*, float*) {
    jobs = work.shadowJobs.size();
    faceFlag = static_cast<std::size_t>(work.lights[17]);
    return true;
  });
  std::vector<float> out(16 * 9 * 4);
  RenderStats stats;
  ASSERT_TRUE(renderScene(s, options(16, 9), out.data(), &stats));
  // Only the face looking down sees the cube.
  EXPECT_EQ(jobs, 1u);
  EXPECT_EQ(faceFlag, 1u);
}

TEST(RenderScene, CancelStopsBeforeRasterizing) {
  FreshRender fresh;
  std::atomic<bool> cancel{true};
  int calls = 0;
  // Would take the frame if asked, so the zero count shows that the cancel was seen before
  // rasterizing.
  setRasterHook([&](const RasterWork&, float*, float*) { return ++calls > 0; });
  RenderOptions o = options(16, 9);
  o.cancel = &cancel;
  std::vector<float> out(16 * 9 * 4, 7.0f);
  RenderStats stats;
  EXPECT_FALSE(renderScene(cubeScene(), o, out.data(), &stats));
  EXPECT_TRUE(stats.cancelled);
  EXPECT_EQ(calls, 0);
  // The buffer still holds its 7s: a cancelled render must leave the caller's picture as it was.
  EXPECT_EQ(out, std::vector<float>(16 * 9 * 4, 7.0f));
}

TEST(RenderScene, ShadowPlanningReadsTheCancelAfterEachLight) {
  FreshRender fresh;
  Scene s = cubeScene();
  s.lights.push_back(s.lights[0]);
  s.lights[1].position.x = -2;
  Frame frame;
  frame.width = frame.height = 8;
  frame.rasterWidth = frame.rasterHeight = 8;
  // The frame is prepared here step by step. The lights are copied in and both map lists are given
  // one entry per light before planning, since the results are read back by light index.
  buildFrame(s, frame, nullptr, FrameSources{});
  frame.lights = s.lights;
  frame.shadowMaps.resize(2);
  frame.cubeShadowMaps.resize(2);
  std::atomic<bool> cancel{true};
  RenderOptions o = options(8, 8);
  o.cancel = &cancel;
  // The flag is up from the start, yet the first light gets its map: the flag is read after a
  // light is planned, not before. Planning then stops, so the second entry stays empty.
  EXPECT_FALSE(planShadowMaps(frame, o, true));
  EXPECT_TRUE(frame.shadowMaps[0]);
  EXPECT_FALSE(frame.shadowMaps[1]);
  cancel = false;
  // With the flag down, planning the same frame again reaches the second light.
  EXPECT_TRUE(planShadowMaps(frame, o, true));
  EXPECT_TRUE(frame.shadowMaps[1]);
}

TEST(RenderScene, DebugDepthShowsTheRampAndSkipsTheFinish) {
  FreshRender fresh;
  EnvSwitch debug("Q3D_DEBUG_DEPTH");
  Scene s = cubeScene();
  // Depth of field, dithering, a red background and a depth buffer are all asked for, so that a
  // finishing step which still ran would show up in the checks below.
  s.camera.dof = true;
  s.camera.focusDistance = length(kEye);
  s.render.dither = true;
  const std::vector<float> bg{1, 0, 0, 1};
  RenderOptions o = options(32, 18);
  o.background = bg.data();
  o.backgroundWidth = 1;
  o.backgroundHeight = 1;
  std::vector<float> depth(32 * 18, -5.0f);
  o.depth = depth.data();
  std::vector<float> out(32 * 18 * 4);
  RenderStats stats;
  ASSERT_TRUE(renderScene(s, o, out.data(), &stats));
  // The depth buffer keeps its -5 everywhere: the debug view does not fill it.
  EXPECT_EQ(depth, std::vector<float>(32 * 18, -5.0f));
  int ramp = 0;
  for (std::size_t i = 0; i < out.size(); i += 4) {
    if (out[i + 3] == 0) {
      EXPECT_EQ(out[i], 0.0f); // no background laid under it
      continue;
    }
    EXPECT_EQ(out[i + 3], 1.0f);
    EXPECT_EQ(out[i], out[i + 1]);
    EXPECT_EQ(out[i], out[i + 2]);
    // Counts grey values strictly between black and white, since a picture of only those two would
    // not be a ramp.
    ramp += out[i] > 0 && out[i] < 1;
  }
  EXPECT_GT(ramp, 0);
}

} // namespace
} // namespace render_scene_test
} // namespace tarn::q3d

namespace tarn::q3d {
namespace render_scene_test {
namespace {

TEST(RenderScene, UnchangedLightsReuseTheirMapsWhenTheCameraMoves) {
  FreshRender fresh;
  std::vector<float> out(16 * 9 * 4);
  RenderStats stats;
  Scene s = cubeScene();
  ASSERT_TRUE(renderScene(s, options(16, 9), out.data(), &stats));
  // One spot light, one cached map; this is the count the next two renders are measured against.
  ASSERT_EQ(processorShadowCacheSize(), 1u);
  s.camera.camToWorld = inverse(lookAt({3, 5, 6}, {0, 0, 0}, {0, 1, 0}));
  ASSERT_TRUE(renderScene(s, options(16, 9), out.data(), &stats));
  // Shadow maps depend on the light and the objects, not on the view, so the moved camera must
  // find the first map again.
  EXPECT_EQ(processorShadowCacheSize(), 1u);
  s.lights[0].position.x += 0.5f;
  ASSERT_TRUE(renderScene(s, options(16, 9), out.data(), &stats));
  // The moved light needs a new map, and the old one is still kept beside it.
  EXPECT_EQ(processorShadowCacheSize(), 2u);
}

TEST(RenderScene, DepthOutHoldsViewDistances) {
  FreshRender fresh;
  constexpr int w = 128, h = 72;
  RenderOptions o = options(w, h);
  std::vector<float> depth(w * h, -1.0f);
  o.depth = depth.data();
  std::vector<float> out(w * h * 4);
  RenderStats stats;
  ASSERT_TRUE(renderScene(cubeScene(), o, out.data(), &stats));
  // The middle ray meets the cube's front face 8.56 units along the view;
  // a pixel keeps the nearest depth its filter reaches, a little nearer.
  const float middle = depth[(h / 2) * w + w / 2];
  // The front face is at z = 0.5, so the ray covers 6.5 of the 7 units in z. With the eye √85 ≈
  // 9.22 from the origin that is 6.5 / (7 / 9.22) ≈ 8.56; the lower limit of 8.4 leaves room for
  // the filter.
  EXPECT_LE(middle, (7 - 0.5f) / (7 / length(kEye)) + 0.01f);
  EXPECT_GE(middle, 8.4f);
  // 1e30 marks a pixel where no surface was met. The last row in memory is the top of the picture.
  EXPECT_EQ(depth[(h - 1) * w], 1e30f); // the top left corner sees past the floor
  EXPECT_EQ(out[((h - 1) * w) * 4 + 3], 0.0f);
}

// The processor writes every pixel it owns: what the caller's buffer held
// before never shows through, whatever the size, sample count or filter
// (sizes that leave partial tiles at the right and top).
TEST(RenderScene, PictureDoesNotDependOnWhatTheBufferHeld) {
  FreshRender fresh;
  const struct {
    int width, height, ss, filter;
  } cases[] = {{16, 9, 2, 1}, {37, 29, 3, 0}, {61, 23, 1, 1}, {50, 26, 4, 0}};
  for (const auto& c : cases) {
    Scene s = cubeScene();
    s.render.filter = c.filter;
    s.environment.enabled = true;
    RenderOptions o = options(c.width, c.height);
    // Keeps the frame on the processor, whose writing of the buffer is what this test is about.
    o.allowGpu = false;
    o.samplesPerSide = c.ss;
    const std::size_t n = static_cast<std::size_t>(c.width) * c.height * 4;
    // NaN is the strictest filling: it survives being added to or blended, and it is unequal even
    // to itself, so a pixel that is missed or mixed with the old contents breaks the comparison.
    std::vector<float> zeros(n, 0.0f), junk(n, std::nanf(""));
    ASSERT_TRUE(renderScene(s, o, zeros.data(), nullptr));
    ASSERT_TRUE(renderScene(s, o, junk.data(), nullptr));
    EXPECT_EQ(zeros, junk) << c.width << "x" << c.height << " ss " << c.ss;
    // Something was drawn, not only the background.
    EXPECT_NE(std::count(zeros.begin(), zeros.end(), 0.0f), static_cast<std::ptrdiff_t>(n));
  }
}

// A square of side 2 · half in the plane z = 0, facing +z.
std::shared_ptr<Mesh> cardMesh(float half) {
  auto m = std::make_shared<Mesh>();
  const vec3 c[4] = {{-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}};
  for (const vec3& p : c) {
    m->positions.push_back(p);
    m->normals.push_back({0, 0, 1});
    m->uvs.push_back({0, 0});
  }
  // Both triangles turn counter-clockwise seen from +z, in agreement with the normals.
  m->indices = {0, 1, 2, 0, 2, 3};
  m->primitives.push_back({0, 6, 0});
  m->computeBounds();
  return m;
}

TEST(RenderScene, AnObjectsOpacityFadesThatObjectAlone) {
  constexpr int w = 96, h = 54;
  auto card = [](float x, vec3 colour, float opacity) {
    Material m = matte(colour);
    m.fade = true;
    Object o = meshObject(cardMesh(1.5f), m);
    o.transform.position = {x, 0, 0};
    o.opacity = opacity;
    return o;
  };
  auto render = [&](const std::vector<Object>& objects) {
    // A new guard in every call, so the pictures compared later cannot influence each other
    // through kept state.
    FreshRender fresh;
    Scene s;
    s.objects = objects;
    Light key;
    // Without shadows the light on one card cannot depend on the other, so a card drawn alone is a
    // valid reference for the pair.
    key.castShadow = false;
    s.lights = {key};
    s.environment.enabled = false;
    s.camera.useMatrix = true;
    s.camera.camToWorld = inverse(lookAt({0, 0, 20}, {0, 0, 0}, {0, 1, 0}));
    s.render.supersample = 2;
    std::vector<float> out(w * h * 4, -1.0f);
    RenderStats stats;
    EXPECT_TRUE(renderScene(s, options(w, h), out.data(), &stats));
    return out;
  };
  const Object solid = card(-3, {0.9f, 0.3f, 0.2f}, 1);
  const Object other = card(3, {0.2f, 0.5f, 0.9f}, 1);
  // Same card as `other` except for its opacity, so the picture of `other` alone, halved, is what
  // the faded card must give.
  Object faded = other;
  faded.opacity = 0.5f;
  // The cards reach from -4.5 to -1.5 and from 1.5 to 4.5 in x, so they do not overlap in the
  // picture and their alphas tell whose pixel it is.
  const std::vector<float> solidAlone = render({solid}), otherAlone = render({other});

  const struct {
    const char* what;
    std::vector<Object> objects;
  } cases[] = {
      {"faded object last", {solid, faded}},
      {"faded object first", {faded, solid}},
  };
  for (const auto& c : cases) {
    const std::vector<float> out = render(c.objects);
    int solidPixels = 0, fadedPixels = 0;
    for (std::size_t px = 0; px < std::size_t{w} * h; ++px) {
      const float* got = &out[px * 4];
      const float* a = &solidAlone[px * 4];
      const float* b = &otherAlone[px * 4];
      if (a[3] > 0 && b[3] == 0) {
        // The other object's opacity takes nothing from this one.
        ++solidPixels;
        for (int k = 0; k < 4; ++k)
          ASSERT_NEAR(got[k], a[k], 1e-5f) << c.what << " pixel " << px << " channel " << k;
      } else if (b[3] == 1 && a[3] == 0) {
        // Only fully covered pixels count here, which leaves out the card's edges. Colour is
        // premultiplied, so opacity 0.5 halves all four channels and a covered pixel ends at alpha
        // 0.5.
        ++fadedPixels;
        for (int k = 0; k < 4; ++k)
          ASSERT_NEAR(got[k], 0.5f * b[k], 1e-4f) << c.what << " pixel " << px << " channel " << k;
      } else if (a[3] == 0 && b[3] == 0) {
        ASSERT_EQ(got[3], 0.0f) << c.what << " pixel " << px;
      }
    }
    // Guards against an empty comparison: if a card were missing or out of view, the checks in the
    // loop would pass without having looked at it.
    EXPECT_GT(solidPixels, 50) << c.what;
    EXPECT_GT(fadedPixels, 50) << c.what;
  }
}

} // namespace
} // namespace render_scene_test
} // namespace tarn::q3d
