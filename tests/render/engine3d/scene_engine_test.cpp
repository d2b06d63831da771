#include "render/engine3d/scene_engine.h"
#include "solid_picture.h"

#include "q3d/texture_cache.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(Engine3dSceneEngine, CardsUnusedForTwentySpansAreForgotten) {
  SceneEngine engine;
  Shot shot;
  ASSERT_NE(engine.render({&shot.card}, shot.frame, 96, 54, false, shot.callbacks, 0, 0), nullptr);
  ASSERT_EQ(engine.cards().cards().size(), 1u);
  const double now = q3d::nowSeconds();
  engine.dropUnused(now + 150, 10); // used 15 spans ago
  EXPECT_EQ(engine.cards().cards().size(), 1u);
  engine.dropUnused(now + 250, 10);
  EXPECT_TRUE(engine.cards().cards().empty());
}

// Two renders of one frame with the timing file set: 0 when the file holds
// exactly the one reuse line.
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
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    once = text.rfind("3d same picture as before: scene + key ", 0) == 0 &&
           text.find("ms\n") != std::string::npos &&
           std::count(text.begin(), text.end(), '\n') == 1;
  }
  return once ? 0 : 1;
}

// The timing switch is read once a process, so the frames run in a fresh
// one.
TEST(Engine3dSceneEngineDeathTest, AReusedFrameIsNotedInTheTimingFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(renderTwiceWithTiming()), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tarn::render
