#include "comp_camera.h"
#include "engine_picture_file.h"
#include "model_file.h"
#include "render/engine3d/scene_engine.h"
#include "solid_picture.h"

#include "gfx/colour.h"
#include "media/image.h"
#include "render/engine3d/primitives.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

gfx::Path letterPath(char letter) {
  gfx::Path p;
  switch (letter) {
  case 'T':
    p.addRect(gfx::Rect::makeXYWH(0, -140, 120, 30));
    p.addRect(gfx::Rect::makeXYWH(45, -140, 30, 140));
    break;
  case 'O':
    p.addOval(gfx::Rect::makeXYWH(0, -140, 120, 140));
    p.addOval(gfx::Rect::makeXYWH(32, -108, 56, 76), gfx::PathDirection::CCW);
    break;
  default: // 'L'
    p.addRect(gfx::Rect::makeXYWH(0, -140, 32, 140));
    p.addRect(gfx::Rect::makeXYWH(0, -32, 100, 32));
    break;
  }
  return p;
}

struct Scene3 {
  core::SceneFrame frame;
  core::SceneLayer backdrop, text, tube, model;
  Engine3D::Callbacks callbacks;
  tarn::testing::TempDir tmp;

  Scene3() {
    lookAtTheComposition(frame);
    core::SceneLight spot;
    spot.type = 1;
    spot.position = {400, 100, -1000};
    spot.direction = {0.4, 0.35, 0.85};
    spot.coneAngle = 80;
    spot.intensity = 30;
    spot.range = 10000;
    spot.size = 0;
    core::SceneLight dim;
    dim.type = 3;
    dim.hdri = "Studio";
    dim.intensity = 0.3;
    frame.lights = {spot, dim};

    backdrop.id = 1;
    backdrop.kind = 2;
    backdrop.threeD = true;
    backdrop.size = {1800, 1000};
    backdrop.world.m[3] = 60;
    backdrop.world.m[7] = 40;
    backdrop.world.m[11] = 250;

    // "TOL", 140 px tall, red faces and golden sides, turned to show them.
    text.id = 2;
    text.kind = int(core::SceneKind::Text);
    text.depth = 70;
    text.bevelWidth = 8;
    text.bevelDepth = 8;
    text.bevelSegments = 4;
    text.material.roughness = 0.35;
    text.separateEdge = true;
    text.edgeMaterial.color = {1, 0.75, 0.2, 1};
    text.edgeMaterial.roughness = 0.3;
    text.world = core::rotationY(-25);
    text.world.m[3] = 230;
    text.world.m[7] = 470;
    callbacks.glyphs = [](const core::SceneLayer&) {
      std::vector<Engine3D::Glyph> glyphs;
      const char letters[] = {'T', 'O', 'L'};
      for (int i = 0; i < 3; ++i) {
        Engine3D::Glyph g;
        g.outline = letterPath(letters[i]);
        for (int k = 0; k < 16; ++k)
          g.matrix[k] = k % 5 == 0 ? 1 : 0;
        g.matrix[3] = 150.0 * i;
        g.matrix[7] = 140;
        g.colour[0] = 0.85;
        g.colour[1] = 0.08;
        g.colour[2] = 0.08;
        g.colour[3] = 1;
        glyphs.push_back(g);
      }
      return glyphs;
    };

    // A tube curving towards the viewer, cyan to magenta along its length.
    tube.id = 3;
    tube.kind = int(core::SceneKind::Polyline3D);
    core::PathVertex a, b, c;
    b.x = 220;
    b.y = -220;
    b.z = -150;
    b.inX = -90;
    b.outX = 90;
    c.x = 420;
    c.y = 40;
    c.outY = 0;
    b.inY = b.outY = 0;
    tube.polylinePath.vertices = {a, b, c};
    tube.thickness = 60;
    tube.polylineCap = 1;
    tube.material.gradient = {{0, {0.1, 0.9, 0.9, 1}}, {1, {0.9, 0.1, 0.8, 1}}};
    tube.world.m[3] = 820;
    tube.world.m[7] = 640;

    // A torus model in its own green, tipped towards the viewer.
    PrimitiveGeometry torus;
    torus.shape = int(PrimitiveShape::Torus);
    torus.radius = 1;
    torus.tubeRadius = 0.35;
    torus.segments = 48;
    const float green[3] = {0.15f, 0.7f, 0.2f};
    const std::string file = tmp.file("torus.gltf");
    writeModelFile(*buildPrimitiveMesh(torus), file, 1, green);
    model.id = 4;
    model.kind = int(core::SceneKind::Model);
    model.modelFile = file;
    model.modelSize = 380;
    model.world = core::rotationX(-60);
    model.world.m[3] = 1520;
    model.world.m[7] = 500;

    callbacks.card = [](const core::SceneLayer& l, double scale) {
      return Engine3D::Card{
          solidPicture(int(l.size.x * scale), int(l.size.y * scale), 0.55f, 0.55f, 0.6f), 0};
    };
  }
};

bool reddish(const gfx::Color4f& c) {
  return c.a > 0.99f && c.r > 2 * c.g && c.r > 2 * c.b;
}

TEST(Engine3dPicture, ExtrudedTextTubeAndModelUnderASpotLight) {
  Scene3 s;
  SceneEngine engine;
  const auto picture = engine.render({&s.backdrop, &s.text, &s.tube, &s.model}, s.frame, 960, 540,
                                     false, s.callbacks, 0, 0);
  ASSERT_NE(picture, nullptr);
  saveEnginePicture(*picture, "engine3d_objects.png");
  const q3d::Scene& scene = engine.lastScene();
  ASSERT_EQ(scene.objects.size(), 4u);
  EXPECT_EQ(scene.objects[1].slots.size(), 4u); // the text: face, edge, edge, face
  EXPECT_EQ(scene.objects[3].type, 1);

  // The text's red faces on the left; its golden sides beside them.
  int red = 0, gold = 0;
  for (int y = 170; y < 260; ++y)
    for (int x = 100; x < 350; ++x) {
      const auto c = picture->readPixel(x, y);
      if (reddish(c)) ++red;
      if (c.a > 0.99f && c.r > 0.3f && c.g > 0.45f * c.r && c.b < 0.5f * c.g) ++gold;
    }
  EXPECT_GT(red, 2000);
  EXPECT_GT(gold, 150);
  // The tube: cyan where it starts (comp (820, 640)), magenta where it
  // ends (comp (1240, 680)); the picture is half the composition.
  const auto start = picture->readPixel(410, 320);
  EXPECT_GT(start.g, start.r * 2) << "cyan";
  EXPECT_GT(start.b, start.r * 2) << "cyan";
  const auto end = picture->readPixel(620, 340);
  EXPECT_GT(end.r, end.g * 2) << "magenta";
  EXPECT_GT(end.b, end.g * 2) << "magenta";
  // The torus around comp (1520, 500), 380 px across: green on its ring
  // 140 px left of the middle, the grey backdrop through its hole.
  const auto ring = picture->readPixel(690, 250);
  EXPECT_GT(ring.g, ring.r * 1.5f);
  EXPECT_GT(ring.g, ring.b * 1.5f);
  const auto hole = picture->readPixel(760, 250);
  EXPECT_NEAR(hole.r, hole.b, 0.1f * hole.b + 0.01f);
  // The foot of the "L" (layer (550, 600), 35 px deep) throws its shadow
  // from the light onto the backdrop at comp (581, 704): darker than the
  // backdrop further down.
  const auto shadow = picture->readPixel(318, 345);
  const auto lit = picture->readPixel(318, 460);
  EXPECT_LT(shadow.r, lit.r * 0.7f);
  // The backdrop spans picture (94, 56) to (866, 484) at its depth; around
  // it the picture is clear.
  EXPECT_GT(picture->readPixel(120, 80).a, 0.99f);
  EXPECT_LT(picture->readPixel(40, 30).a, 0.01f);
  EXPECT_LT(picture->readPixel(900, 500).a, 0.01f);
}

} // namespace
} // namespace tarn::render
