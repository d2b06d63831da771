#include "comp_camera.h"
#include "engine_picture_file.h"
#include "render/engine3d/scene_engine.h"
#include "solid_picture.h"

#include "gfx/colour.h"
#include "media/image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace tarn::render {
namespace {

// A blue card behind a red cube, a cloud of 10,000 yellow particles on the
// right, under a spot light from the front left.
TEST(Engine3dPicture, CardCubeAndParticlesUnderASpotLight) {
  core::SceneFrame frame;
  lookAtTheComposition(frame);
  core::SceneLight spot;
  spot.type = 1;
  spot.position = {500, 150, -900};
  spot.direction = {0.36, 0.45, 0.82};
  spot.coneAngle = 70;
  spot.intensity = 25; // falls off with the square of ten units
  spot.range = 10000;
  spot.size = 0;
  core::SceneLight dim; // a faint studio, so the spot's shadow shows
  dim.type = 3;
  dim.hdri = "Studio";
  dim.intensity = 0.25;
  frame.lights = {spot, dim};

  core::SceneLayer card;
  card.id = 1;
  card.kind = 2;
  card.threeD = true;
  card.size = {1000, 600};
  card.world.m[3] = 300;
  card.world.m[7] = 250;
  card.world.m[11] = 300;
  core::SceneLayer cube;
  cube.id = 2;
  cube.kind = 10;
  cube.width = cube.height = cube.boxDepth = 260;
  cube.material.color = {0.9, 0.2, 0.15, 1};
  cube.world = core::rotationY(30) * core::rotationX(20);
  cube.world.m[3] = 800;
  cube.world.m[7] = 560;
  cube.world.m[11] = 0;
  core::SceneLayer particles;
  particles.id = 3;
  particles.kind = 11;
  particles.particleCount = 10000;
  particles.spaceWidth = 500;
  particles.spaceHeight = 800;
  particles.spaceDepth = 400;
  particles.particleSize = 8;
  particles.particleColor = {1, 0.85, 0.1, 1};
  particles.world.m[3] = 1550;
  particles.world.m[7] = 540;
  particles.world.m[11] = -100;

  Engine3D::Callbacks callbacks;
  callbacks.card = [](const core::SceneLayer& l, double scale) {
    return Engine3D::Card{
        solidPicture(int(l.size.x * scale), int(l.size.y * scale), 0.05f, 0.15f, 0.6f), 0};
  };
  SceneEngine engine;
  const auto picture =
      engine.render({&card, &cube, &particles}, frame, 960, 540, false, callbacks, 0, 0);
  ASSERT_NE(picture, nullptr);
  saveEnginePicture(*picture, "engine3d.png");

  // Outside everything: transparent.
  EXPECT_LT(picture->readPixel(5, 5).a, 0.01f);
  // The card, left of the cube: blue over red.
  const auto cardPx = picture->readPixel(260, 200);
  EXPECT_GT(cardPx.a, 0.99f);
  EXPECT_GT(cardPx.b, cardPx.r * 2);
  // The cube's middle: red over blue.
  const auto cubePx = picture->readPixel(400, 280);
  EXPECT_GT(cubePx.a, 0.99f);
  EXPECT_GT(cubePx.r, cubePx.b * 2);
  // The cube's shadow on the card, down and right of it, against the card
  // the light reaches at the same height.
  const auto shadowPx = picture->readPixel(540, 300);
  const auto litPx = picture->readPixel(250, 300);
  EXPECT_LT(shadowPx.b, litPx.b * 0.7f);
  // Yellow particles on the right, none in the far left.
  int yellow = 0, yellowLeft = 0;
  for (int y = 100; y < 440; ++y)
    for (int x = 0; x < 960; ++x) {
      const auto c = picture->readPixel(x, y);
      const bool isYellow = c.r > 0.4f && c.g > 0.3f && c.b < c.g * 0.5f;
      if (isYellow && x > 680) ++yellow;
      if (isYellow && x < 100) ++yellowLeft;
    }
  EXPECT_GT(yellow, 500);
  EXPECT_EQ(yellowLeft, 0);
}

} // namespace
} // namespace tarn::render
