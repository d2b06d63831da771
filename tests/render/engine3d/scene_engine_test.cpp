#include "render/engine3d/engine_settings.h"
#include "render/engine3d/scene_engine.h"
#include "solid_picture.h"

#include "gpu/context.h"
#include "q3d/render_hooks.h"
#include "process_clock.h"
#include "q3d/texture_cache.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace tarn::render {
namespace {

// A camera 1000 px in front of the composition's centre with zoom 1000 and
// a 400 × 400 red solid on the composition plane, its middle at (cx, cy).
struct Shot {
  core::SceneFrame frame;
  core::SceneLayer card;
  Engine3D::Callbacks callbacks;
  int draws = 0;
  Shot(double cx = 960, double cy = 540) {
    frame.width = 1920;
    frame.height = 1080;
    frame.camera.zoom = 1000;
    frame.camera.centerX = 960;
    frame.camera.centerY = 540;
    frame.camera.matrix.m = {1, 0, 0, 960, 0, 1, 0, 540, 0, 0, 1, -1000, 0, 0, 0, 1};
    frame.camera.view.m = {1, 0, 0, -960, 0, 1, 0, -540, 0, 0, 1, 1000, 0, 0, 0, 1};
    card.id = 2;
    card.kind = 2;
    card.threeD = true;
    card.size = {400, 400};
    card.world.m[3] = cx - 200;
    card.world.m[7] = cy - 200;
    callbacks.card = [this](const core::SceneLayer& l, double scale) {
      ++draws;
      return Engine3D::Card{solidPicture(int(l.size.x * scale), int(l.size.y * scale), 1, 0, 0), 0};
    };
  }
};

TEST(Engine3dSceneEngine, NothingToDrawGivesNoPicture) {
  SceneEngine engine;
  Shot shot;
  EXPECT_EQ(engine.render({}, shot.frame, 192, 108, false, shot.callbacks, 0, 0), nullptr);
  EXPECT_EQ(engine.render({&shot.card}, shot.frame, 0, 0, false, shot.callbacks, 0, 0), nullptr);
  EXPECT_FALSE(engine.stillRefining());
  core::SceneLayer none;
  none.kind = 0;
  EXPECT_EQ(engine.render({&none}, shot.frame, 192, 108, false, shot.callbacks, 0, 0), nullptr);
}

TEST(Engine3dSceneEngine, CardsRenderUprightAndAreReused) {
  SceneEngine engine;
  Shot shot(960, 340); // above the middle
  const auto picture =
      engine.render({&shot.card}, shot.frame, 192, 108, false, shot.callbacks, 0, 0);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width(), 192);
  EXPECT_EQ(picture->height(), 108);
  // The card covers comp rows 140..540, picture rows 14..54.
  const auto top = picture->readPixel(96, 30);
  EXPECT_NEAR(top.r, 1, 0.02);
  EXPECT_NEAR(top.g, 0, 0.02);
  EXPECT_NEAR(top.a, 1, 0.02);
  EXPECT_NEAR(picture->readPixel(96, 80).a, 0, 0.02);
  EXPECT_NEAR(picture->readPixel(5, 30).a, 0, 0.02);
  // Unlit: no tone mapping, exposure 1.
  EXPECT_EQ(engine.lastScene().render.toneMap, 0);
  EXPECT_EQ(engine.lastScene().render.exposure, 1);

  const auto again = engine.render({&shot.card}, shot.frame, 192, 108, false, shot.callbacks, 0, 0);
  EXPECT_EQ(again, picture);
  EXPECT_EQ(shot.draws, 1);
  const auto smaller =
      engine.render({&shot.card}, shot.frame, 192, 108, false, shot.callbacks, 96, 54);
  ASSERT_NE(smaller, nullptr);
  EXPECT_NE(smaller, picture);
  EXPECT_EQ(smaller->width(), 96);
  const auto larger =
      engine.render({&shot.card}, shot.frame, 192, 108, false, shot.callbacks, 400, 300);
  ASSERT_NE(larger, nullptr);
  EXPECT_EQ(larger->width(), 192); // never enlarged
}

TEST(Engine3dSceneEngine, LightsAndEnvironment) {
  Shot shot;
  core::SceneLight env;
  env.type = 3;
  env.hdri = "Sunset";
  env.intensity = 2;
  core::SceneLight second = env;
  second.hdri = "/maps/other.exr";
  shot.frame.lights = {env, second};
  q3d::Scene scene;
  scene.lights.clear();
  sceneLights(shot.frame, scene);
  EXPECT_TRUE(scene.lights.empty());
  EXPECT_EQ(scene.environment.preset, 2);
  EXPECT_EQ(scene.environment.hdrName, "Sunset");
  EXPECT_EQ(scene.environment.intensity, 2);

  core::SceneLight spot;
  spot.type = 1;
  spot.position = {960, 440, -500}; // 1 unit up, 5 towards the viewer
  spot.direction = {0, 0, 1};       // shining into the composition
  spot.intensity = 2;
  spot.range = 1000;
  shot.frame.lights = {core::SceneLight{second}, spot};
  shot.frame.render.viewport = true;
  q3d::Scene lit;
  lit.lights.clear();
  sceneLights(shot.frame, lit);
  EXPECT_EQ(lit.environment.preset, 3);
  EXPECT_EQ(lit.environment.hdrPath, "/maps/other.exr");
  ASSERT_EQ(lit.lights.size(), 1u);
  const q3d::Light& l = lit.lights[0];
  EXPECT_EQ(l.type, 2);
  EXPECT_FLOAT_EQ(l.intensity, 6);
  EXPECT_FLOAT_EQ(l.position.y, 1);
  EXPECT_FLOAT_EQ(l.position.z, 5);
  EXPECT_FLOAT_EQ(l.range, 10);
  EXPECT_FALSE(l.castShadow); // the viewport view draws no shadows
  // Shining along comp +z is shining along scene -z.
  EXPECT_NEAR(l.pitch, 0, 1e-4);
  EXPECT_NEAR(std::fabs(l.yaw), 0, 1e-4);
}

TEST(Engine3dSceneEngine, CameraFieldOfViewAndViewportSettings) {
  Shot shot;
  shot.frame.camera.zoom = 540; // half the height: 90 degrees
  shot.frame.camera.dofEnabled = true;
  shot.frame.camera.dofAmount = 10;
  q3d::Camera cam;
  sceneCamera(shot.frame, cam);
  EXPECT_NEAR(cam.fov, 90, 1e-4);
  EXPECT_TRUE(cam.dof);
  // 10 units back from the composition plane, on its middle, looking at it.
  EXPECT_NEAR(cam.camToWorld(0, 3), 0, 1e-5);
  EXPECT_NEAR(cam.camToWorld(2, 3), 10, 1e-5);
  EXPECT_NEAR(cam.camToWorld(2, 2), 1, 1e-5); // camera -z looks along scene -z
  shot.frame.render.viewport = true;
  sceneCamera(shot.frame, cam);
  EXPECT_FALSE(cam.dof);

  SceneEngine engine;
  shot.frame.render.antialias = 8;
  ASSERT_NE(engine.render({&shot.card}, shot.frame, 96, 54, true, shot.callbacks, 0, 0), nullptr);
  EXPECT_EQ(engine.lastScene().render.supersample, 2);
  EXPECT_FALSE(engine.stillRefining());
}

TEST(Engine3dSceneEngine, PathTracedPreviewsFinishInOneRender) {
  SceneEngine engine;
  Shot shot;
  shot.frame.render.engine = 1;
  shot.frame.render.samples = 64;
  const auto first = engine.render({&shot.card}, shot.frame, 96, 54, true, shot.callbacks, 0, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(engine.stillRefining());
  EXPECT_EQ(engine.render({&shot.card}, shot.frame, 96, 54, true, shot.callbacks, 0, 0), first);
}

// The engine's cards and the shared models and textures are stamped and
// aged by the process clock, whatever time the renderer passes.
TEST(Engine3dSceneEngine, CardsUnusedForTwentySpansAreForgotten) {
  tarn::testing::ScopedProcessClock clock(1000);
  SceneEngine engine;
  Shot shot;
  ASSERT_NE(engine.render({&shot.card}, shot.frame, 96, 54, false, shot.callbacks, 0, 0), nullptr);
  ASSERT_EQ(engine.cards().cards().size(), 1u);
  clock.advance(150);
  engine.dropUnused(0, 10); // used 15 spans ago
  EXPECT_EQ(engine.cards().cards().size(), 1u);
  clock.advance(100);
  engine.dropUnused(0, 10);
  EXPECT_TRUE(engine.cards().cards().empty());
}

TEST(Engine3dSceneEngine, ADestroyedEngineLeavesItsThreadWithoutHooks) {
  const q3d::RasterHook never = [](const q3d::RasterWork&, float*, float*) { return false; };
  q3d::setRasterHook(never);
  q3d::setHook2(never);
  q3d::setHook3(never);
  q3d::setHook4(never);
  { SceneEngine engine; }
  const q3d::ThreadRenderState& state = q3d::threadRenderState();
  EXPECT_FALSE(state.rasterHook);
  EXPECT_FALSE(state.hook2);
  EXPECT_FALSE(state.hook3);
  EXPECT_FALSE(state.hook4);
}

TEST(Engine3dSceneEngine, SwitchingTheGpuRoadDrawsTheFrameAgain) {
  const bool was = nativeRasterEnabled();
  setNativeRaster(false);
  SceneEngine engine;
  Shot shot;
  const auto cpu = engine.render({&shot.card}, shot.frame, 96, 54, false, shot.callbacks, 0, 0);
  ASSERT_NE(cpu, nullptr);
  EXPECT_TRUE(engine.lastKey().ends_with("|cpu"));
  setNativeRaster(true);
  const auto native = engine.render({&shot.card}, shot.frame, 96, 54, false, shot.callbacks, 0, 0);
  setNativeRaster(was);
  ASSERT_NE(native, nullptr);
  EXPECT_NE(native, cpu);
  EXPECT_TRUE(engine.lastKey().ends_with("|native"));
}

TEST(Engine3dSceneEngine, TexturesUnusedFor180SpansAreEvicted) {
  tarn::testing::ScopedProcessClock clock(1000);
  SceneEngine engine;
  q3d::putTexture("test:purged", std::make_shared<q3d::Texture>());
  clock.advance(1700);
  engine.dropUnused(0, 10);
  EXPECT_NE(q3d::findTexture("test:purged"), nullptr); // a use: unused from here
  clock.advance(1900);
  engine.dropUnused(0, 10);
  EXPECT_EQ(q3d::findTexture("test:purged"), nullptr);
}

// Two renders of one frame with the timing file set: 0 when the first wrote
// its render and total lines and the second only the reuse line.
int renderTwiceWithTiming() {
  bool once = false;
  {
    testing::TempDir dir;
    const std::string file = (dir.path() / "timing.txt").string();
    setenv("TARN_3D_TIMING", file.c_str(), 1);
    SceneEngine engine;
    Shot shot;
    const std::vector<const core::SceneLayer*> run{&shot.card};
    engine.render(run, shot.frame, 96, 54, false, shot.callbacks, 0, 0);
    engine.render(run, shot.frame, 96, 54, false, shot.callbacks, 0, 0);
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    once = lines.size() == 3 && lines[0].rfind("3d 96x54: card ", 0) == 0 &&
           lines[0].find(", cpu), shrink ") != std::string::npos &&
           lines[1].rfind("3d total ", 0) == 0 &&
           lines[2].rfind("3d same picture as before: scene + key ", 0) == 0 &&
           lines[2].size() > 3 && lines[2].compare(lines[2].size() - 3, 3, " ms") == 0;
  }
  return once ? 0 : 1;
}

// The timing switch is read once a process, so the frames run in a fresh
// one.
TEST(Engine3dSceneEngineDeathTest, AReusedFrameIsNotedInTheTimingFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(renderTwiceWithTiming()), ::testing::ExitedWithCode(0), "");
}

TEST(Engine3dSceneEngine, GlowKernelsArePairsOfRoundedSizeAndIntensity) {
  struct Case {
    float size, intensity;
    int kernel;
  } cases[] = {
      {0, 0, -1},       // no glow
      {5, -1, -1},      // nor with a negative intensity
      {1, 1, 0},        // radius at least 2
      {2.2f, 1.01f, 0}, // 2 to the half pixel, 1 to the 1/20: the first pair again
      {2.3f, 1, 1},     // 2.5
      {2.3f, 1.03f, 2}, // 2.5 with 1.05
      {3, 1, 3},        {4, 1, 4}, {5, 1, 5},
      {6, 1, 6},        {7, 1, 7}, {8, 1, 7}, // a ninth pair shares the last kernel
      {2.5f, 1, 1},                           // known pairs still find theirs
  };
  std::vector<Splat> splats;
  for (const Case& c : cases) {
    Splat s;
    s.glowSize = c.size;
    s.glowIntensity = c.intensity;
    s.group = 99;
    splats.push_back(s);
  }
  std::vector<float> radii, intensities;
  assignGlowKernels(splats, radii, intensities);
  for (std::size_t i = 0; i < splats.size(); ++i)
    EXPECT_EQ(splats[i].group, cases[i].kernel) << "case " << i;
  ASSERT_EQ(radii.size(), 8u);
  EXPECT_EQ(radii[0], 2);
  EXPECT_EQ(intensities[0], 1);
  EXPECT_EQ(radii[1], 2.5f);
  EXPECT_FLOAT_EQ(intensities[2], 1.05f);
  EXPECT_EQ(radii[7], 7);
}

// A white splat of radius 3 at buffer pixel (x, y), rows counted upward.
Splat whiteSplat(float x, float y, float glow) {
  Splat s;
  s.x = x + 0.5f;
  s.y = y + 0.5f;
  s.rx = s.ry = 3;
  s.depth = 1;
  s.glowSize = 6;
  s.glowIntensity = glow;
  return s;
}

TEST(Engine3dSceneEngine, SplatsWithoutObjectsDrawOnTransparentBlackAndGlow) {
  SceneEngine engine;
  q3d::Scene empty;
  empty.objects.clear();
  std::vector<Splat> plain{whiteSplat(32, 10, 0)};
  const auto picture = engine.renderScene(empty, 64, 48, false, 0, 0, &plain, nullptr);
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(picture->width(), 64);
  // Buffer row 10 from the bottom is picture row 37.
  EXPECT_NEAR(picture->readPixel(32, 37).a, 1, 0.02);
  EXPECT_NEAR(picture->readPixel(32, 37).g, 1, 0.02);
  EXPECT_NEAR(picture->readPixel(32, 10).a, 0, 1e-6);
  EXPECT_NEAR(picture->readPixel(37, 37).r, 0, 1e-6);

  std::vector<Splat> glowing{whiteSplat(32, 10, 1)};
  const auto glowed = engine.renderScene(empty, 64, 48, false, 0, 0, &glowing, nullptr);
  ASSERT_NE(glowed, nullptr);
  // Beyond the disc the glow lights what was black, fading within its size.
  EXPECT_GT(glowed->readPixel(37, 37).r, 0.01f);
  EXPECT_NEAR(glowed->readPixel(45, 37).r, 0, 1e-6);
  EXPECT_NEAR(glowed->readPixel(32, 37).a, 1, 0.02);
}

TEST(Engine3dSceneEngine, OutputSizeKeepsOrReducesButNeverEnlarges) {
  SceneEngine engine;
  q3d::Scene empty;
  empty.objects.clear();
  struct Case {
    int outW, outH, w, h;
  } cases[] = {
      {0, 0, 64, 48}, {0, 24, 64, 48}, {32, 24, 32, 24}, {128, 96, 64, 48}, {32, 96, 32, 48}};
  for (const Case& c : cases) {
    std::vector<Splat> splats{whiteSplat(32, 10, 0)};
    const auto picture = engine.renderScene(empty, 64, 48, false, c.outW, c.outH, &splats, nullptr);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), c.w) << c.outW << "x" << c.outH;
    EXPECT_EQ(picture->height(), c.h) << c.outW << "x" << c.outH;
  }
}

TEST(Engine3dSceneEngine, TheRawSwitchWritesSizeAndBottomUpFloats) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "raw.bin").string();
  setenv("TARN_Q3D_RAW", file.c_str(), 1);
  SceneEngine engine;
  q3d::Scene empty;
  empty.objects.clear();
  std::vector<Splat> splats{whiteSplat(5, 2, 0)};
  const auto picture = engine.renderScene(empty, 12, 8, false, 6, 4, &splats, nullptr);
  unsetenv("TARN_Q3D_RAW");
  ASSERT_NE(picture, nullptr);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // The render size, before the reduction to 6 × 4.
  ASSERT_EQ(bytes.size(), 8 + 12u * 8 * 4 * sizeof(float));
  std::int32_t size[2];
  std::memcpy(size, bytes.data(), sizeof size);
  EXPECT_EQ(size[0], 12);
  EXPECT_EQ(size[1], 8);
  const auto at = [&](int x, int y) {
    float rgba[4];
    std::memcpy(rgba, bytes.data() + 8 + (std::size_t(y) * 12 + std::size_t(x)) * 16, 16);
    return rgba[3];
  };
  EXPECT_NEAR(at(5, 2), 1, 0.02);
  EXPECT_NEAR(at(5, 5), 0, 1e-6);
}

TEST(Engine3dSceneEngine, TheDumpSwitchWritesTheDocumentAndObjectLines) {
  testing::TempDir dir;
  const std::string file = (dir.path() / "scene.txt").string();
  setenv("TARN_Q3D_DUMP", file.c_str(), 1);
  SceneEngine engine;
  Shot shot;
  const auto picture = engine.render({&shot.card}, shot.frame, 96, 54, false, shot.callbacks, 0, 0);
  unsetenv("TARN_Q3D_DUMP");
  ASSERT_NE(picture, nullptr);
  std::ifstream in(file);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '{');
  // The card is one quad: two triangles, placed by its matrix, one slot.
  EXPECT_NE(text.find("\n// object type 3 useMatrix 1 tris 2 bounds "), std::string::npos);
  EXPECT_NE(text.find("\n// matrix "), std::string::npos);
  EXPECT_NE(text.find("\n// slot mode "), std::string::npos);
  EXPECT_NE(text.find("\n// camToWorld "), std::string::npos);
  // The camera 10 units in front: its translation among the numbers.
  EXPECT_NE(text.find(" 10.00000 1.00000 fov "), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

gpu::Context& sharedContext() {
  static std::unique_ptr<gpu::Context> made = gpu::Context::create(nullptr);
  return *made;
}

// A Ball Scatter layer of 200 × 200 in the composition's middle, white, and
// the red card of the shot `z` px nearer the camera (negative: farther).
struct BallShot : Shot {
  core::SceneLayer balls;
  explicit BallShot(double z) {
    card.world.m[11] = -z;
    balls.id = 3;
    balls.kind = 2;
    balls.threeD = true;
    balls.size = {200, 200};
    balls.world.m[3] = 860;
    balls.world.m[7] = 440;
    balls.ballScatter = core::SceneBallScatter{};
    balls.ballScatter->grid = 10;
    callbacks.card = [this](const core::SceneLayer& l, double scale) {
      ++draws;
      const bool white = l.id == balls.id;
      return Engine3D::Card{solidPicture(int(l.size.x * scale), int(l.size.y * scale), 1,
                                         white ? 1 : 0, white ? 1 : 0),
                            0};
    };
  }
};

TEST(Engine3dSceneEngine, BallScatterLayersDrawOverTheSceneWhereTheyAreNearer) {
  SceneEngine engine(&sharedContext());
  // Alone: white balls in the middle, nothing at the edge.
  BallShot alone(0);
  const auto balls =
      engine.render({&alone.balls}, alone.frame, 192, 108, false, alone.callbacks, 0, 0);
  ASSERT_NE(balls, nullptr);
  EXPECT_NE(engine.lastKey().find("|balls|"), std::string::npos);
  float most = 0;
  for (int y = 50; y < 58; ++y)
    for (int x = 92; x < 100; ++x)
      most = std::max(most, balls->readPixel(x, y).g);
  EXPECT_GT(most, 0.5f);
  EXPECT_NEAR(balls->readPixel(5, 5).a, 0, 1e-4);

  // The red card 500 px behind the balls: the balls show over it.
  BallShot behind(-500);
  const auto over = engine.render({&behind.card, &behind.balls}, behind.frame, 192, 108, false,
                                  behind.callbacks, 0, 0);
  ASSERT_NE(over, nullptr);
  most = 0;
  for (int y = 50; y < 58; ++y)
    for (int x = 92; x < 100; ++x)
      most = std::max(most, over->readPixel(x, y).g);
  EXPECT_GT(most, 0.5f);

  // 500 px in front of them: the card hides them, red all over the middle.
  BallShot front(500);
  const auto hidden = engine.render({&front.card, &front.balls}, front.frame, 192, 108, false,
                                    front.callbacks, 0, 0);
  ASSERT_NE(hidden, nullptr);
  for (int y = 50; y < 58; ++y)
    for (int x = 92; x < 100; ++x) {
      EXPECT_NEAR(hidden->readPixel(x, y).r, 1, 0.02) << x << ", " << y;
      EXPECT_LT(hidden->readPixel(x, y).g, 0.02) << x << ", " << y;
    }
  // Also when the picture is reduced below the depth buffer's size.
  const auto half = engine.render({&front.card, &front.balls}, front.frame, 192, 108, false,
                                  front.callbacks, 96, 54);
  ASSERT_NE(half, nullptr);
  ASSERT_EQ(half->width(), 96);
  for (int y = 25; y < 29; ++y)
    for (int x = 46; x < 50; ++x)
      EXPECT_LT(half->readPixel(x, y).g, 0.02) << x << ", " << y;
}

TEST(Engine3dSceneEngine, WithoutAContextBallScatterLayersDrawNothing) {
  SceneEngine engine;
  BallShot alone(0);
  const auto picture =
      engine.render({&alone.balls}, alone.frame, 96, 54, false, alone.callbacks, 0, 0);
  ASSERT_NE(picture, nullptr);
  EXPECT_NEAR(picture->readPixel(48, 27).a, 0, 1e-4);
}

} // namespace
} // namespace tarn::render
