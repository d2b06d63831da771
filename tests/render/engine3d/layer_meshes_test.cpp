/*
 * Checks how tube and model layers become q3d objects, and that the scene engine draws them where
 * their layers say. appendMeshObjects picks a builder by the layer's kind, and the builder fills
 * in the object's matrix, mesh or model path and material slots while adding to a key that has to
 * change whenever the drawn result would. Meshes and pictures are kept in caches that the tests
 * share through an ObjectContext, so repeated calls can be compared by pointer and by key. The
 * later tests go through SceneEngine and look at pixels and at the scene it built.
 */
#include "mesh_checks.h"
#include "model_file.h"
#include "render/engine3d/layer_meshes.h"
#include "render/engine3d/scene_engine.h"
#include "solid_picture.h"

#include "q3d/presets.h"
#include "q3d/texture_cache.h"
#include "render/engine3d/layer_materials.h"
#include "render/engine3d/path_polylines.h"
#include "render/engine3d/primitives.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

// Owns the caches, callbacks and frame that context() hands to the builders. Tests read cards and
// meshes here after a build to see what was stored, so one instance has to serve all calls that
// should share a cache. The card callback captures this, so an instance must not be copied or
// moved once it is built.
struct MeshBuilders {
  CardStore cards{[] { return 1.0; }};
  MeshCache meshes;
  Engine3D::Callbacks callbacks;
  core::SceneFrame frame;
  int cardDraws = 0;
  MeshBuilders() {
    frame.width = 1920;
    frame.height = 1080;
    callbacks.card = [this](const core::SceneLayer& l, double scale) {
      ++cardDraws;
      // Adding 1 after the cut to int keeps both sides at least one pixel long, even for a layer
      // whose scaled size is below 1.
      return Engine3D::Card{
          solidPicture(int(l.size.x * scale) + 1, int(l.size.y * scale) + 1, 0, 1, 0), 0};
    };
  }
  ObjectContext context(bool lit = true) {
    return ObjectContext{cards, meshes, callbacks, frame, 1920, 1080, lit};
  }
};

// A path with one corner: 200 px to the right, then 150 px down and 80 px towards the viewer. The
// corner and the change of depth make the closed-mesh check cover a bend as well as the two ends.
core::SceneLayer tubeLayer() {
  core::SceneLayer l;
  l.id = 31;
  l.kind = int(core::SceneKind::Polyline3D);
  core::PathVertex a, b, c;
  b.x = 200;
  c.x = 200;
  c.y = 150;
  c.z = -80;
  l.polylinePath.vertices = {a, b, c};
  l.thickness = 40;
  l.polylineCap = 1;
  l.material.color = {0.5, 0.25, 1, 1};
  l.world.m[3] = 960; // the path starts at the composition's centre
  l.world.m[7] = 540;
  return l;
}

q3d::vec3 apply(const q3d::mat4& m, q3d::vec3 p) {
  return q3d::transformPoint(m, p);
}

TEST(Engine3dMeshObjects, DispatchTakesModelsAndTubesOnly) {
  MeshBuilders b;
  auto ctx = b.context();
  struct Case {
    core::SceneKind kind;
    bool taken;
  };
  const std::vector<Case> cases = {
      {core::SceneKind::Solid, false},     {core::SceneKind::Primitive, false},
      {core::SceneKind::Particles, false}, {core::SceneKind::Footage, false},
      {core::SceneKind::Model, true},      {core::SceneKind::Polyline3D, true},
  };
  for (const Case& c : cases) {
    // The same layer is used for all kinds and just its kind changes, so the result depends on the
    // dispatch alone. As a model it has no file set, and it is still taken and still adds one
    // object.
    core::SceneLayer layer = tubeLayer();
    layer.kind = int(c.kind);
    std::vector<q3d::Object> objects;
    std::string key;
    EXPECT_EQ(appendMeshObjects(layer, ctx, objects, key), c.taken) << int(c.kind);
    EXPECT_EQ(objects.size(), c.taken ? 1u : 0u) << int(c.kind);
    if (!c.taken) {
      EXPECT_TRUE(key.empty()) << int(c.kind);
    }
  }
}

TEST(Engine3dMeshObjects, TubesAreClosedMeshesCachedAcrossFrames) {
  MeshBuilders b;
  const core::SceneLayer layer = tubeLayer();
  std::vector<q3d::Object> first, second;
  std::string key1, key2;
  auto ctx = b.context();
  ASSERT_TRUE(appendMeshObjects(layer, ctx, first, key1));
  ASSERT_TRUE(appendMeshObjects(layer, ctx, second, key2));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  const q3d::Object& o = first[0];
  EXPECT_EQ(o.type, 3);
  EXPECT_TRUE(o.useMatrix);
  ASSERT_TRUE(o.mesh);
  EXPECT_FALSE(o.mesh->indices.empty());
  // The second frame takes the cached mesh and says the same.
  EXPECT_EQ(second[0].mesh, o.mesh);
  EXPECT_EQ(b.meshes.size(), 1u);
  EXPECT_EQ(key1, key2);

  // Closed: every edge of the round-capped tube is shared by exactly two
  // triangles.
  EXPECT_EQ(openEdgeCount(*o.mesh), 0);

  // The mesh is in layer pixels: the path's start lands on the scene's
  // origin, its end 2 units right, 1.5 down and 0.8 towards the viewer.
  const q3d::vec3 start = apply(o.matrix, {0, 0, 0});
  const q3d::vec3 end = apply(o.matrix, {200, 150, -80});
  EXPECT_NEAR(start.x, 0, 1e-5);
  EXPECT_NEAR(start.y, 0, 1e-5);
  EXPECT_NEAR(end.x, 2, 1e-5);
  EXPECT_NEAR(end.y, -1.5, 1e-5);
  EXPECT_NEAR(end.z, 0.8, 1e-5);

  ASSERT_EQ(o.slots.size(), 1u);
  const q3d::Material& mat = o.slots[0].custom;
  EXPECT_EQ(mat.name, "Shape");
  // Layer colours are sRGB and material colours linear: 0.5 becomes 0.21404114, while 1 stays 1.
  EXPECT_FLOAT_EQ(mat.baseColor.x, 0.21404114f);
  EXPECT_FLOAT_EQ(mat.baseColor.z, 1);
  EXPECT_TRUE(mat.baseColorTex.empty());
  EXPECT_EQ(mat.alphaMode, 0);

  // Another path is another mesh and another key.
  core::SceneLayer moved = layer;
  // Moving one point by 10 px in depth is enough; a cache lookup that left z out would hand back
  // the old mesh.
  moved.polylinePath.vertices[2].z = -90;
  std::vector<q3d::Object> third;
  std::string key3;
  ASSERT_TRUE(appendMeshObjects(moved, ctx, third, key3));
  EXPECT_NE(third[0].mesh, o.mesh);
  EXPECT_NE(key3, key1);
}

// Without a gradient the layer's colour is converted to linear and its alpha fades the tube. With
// a gradient the base colour is white, so the texture shows untinted, and the colour's alpha is
// ignored. The layer's opacity fades the tube in the gradient case too: 0.4 gives opacity 0.4 and
// alphaMode 2.
TEST(Engine3dMeshObjects, TubeColours) {
  const std::vector<core::GradientStop> stops = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}};
  struct Case {
    std::string name;
    std::vector<core::GradientStop> gradient;
    double alpha;
    double opacity;
    q3d::vec3 colour;
    bool textured;
    float shownOpacity;
    int alphaMode;
  };
  const std::vector<Case> cases = {
      {"plain", {}, 1, 1, {0.21404114f, 0.05087609f, 1}, false, 1, 0},
      {"gradient is white with its texture", stops, 1, 1, {1, 1, 1}, true, 1, 0},
      {"faded by the colour's alpha", {}, 0.5, 1, {0.21404114f, 0.05087609f, 1}, false, 0.5f, 2},
      {"a gradient leaves the colour's alpha", stops, 0.5, 1, {1, 1, 1}, true, 1, 0},
      {"faded by the layer", stops, 1, 0.4, {1, 1, 1}, true, 0.4f, 2},
  };
  for (const Case& c : cases) {
    MeshBuilders b;
    auto ctx = b.context();
    core::SceneLayer layer = tubeLayer();
    layer.material.gradient = c.gradient;
    layer.material.color.a = c.alpha;
    layer.opacity = c.opacity;
    q3d::Object o;
    std::string key;
    ASSERT_TRUE(buildTubeObject(layer, ctx, o, key)) << c.name;
    ASSERT_EQ(o.slots.size(), 1u);
    const q3d::Material& m = o.slots[0].custom;
    EXPECT_NEAR(m.baseColor.x, c.colour.x, 1e-6) << c.name;
    EXPECT_NEAR(m.baseColor.y, c.colour.y, 1e-6) << c.name;
    EXPECT_NEAR(m.baseColor.z, c.colour.z, 1e-6) << c.name;
    EXPECT_EQ(m.alphaMode, c.alphaMode) << c.name;
    EXPECT_NEAR(m.opacity, c.shownOpacity, 1e-6) << c.name;
    if (c.textured) {
      // Asking for the same stops again must give the same texture name, which is what lets the
      // test compute the expected value after the build. The name is also part of the object's
      // key, so other stops lead to another key.
      EXPECT_EQ(m.baseColorTex, tubeGradientTexture(stops)) << c.name;
      EXPECT_TRUE(q3d::findTexture(m.baseColorTex)) << c.name;
      EXPECT_NE(key.find(m.baseColorTex + "|"), std::string::npos) << c.name;
    } else {
      EXPECT_TRUE(m.baseColorTex.empty()) << c.name;
    }
  }
}

// A tube that can't be built still returns true: the layer's kind was handled, there is just
// nothing to add. Two points 0.004 px apart count as one, which leaves no length to sweep the tube
// along.
TEST(Engine3dMeshObjects, TubesWithoutGeometryAddNothing) {
  MeshBuilders b;
  auto ctx = b.context();
  struct Case {
    std::string name;
    double thickness;
    std::vector<core::PathVertex> points;
  };
  core::PathVertex near;
  near.x = 0.004;
  const std::vector<Case> cases = {
      {"no thickness", 0, tubeLayer().polylinePath.vertices},
      {"negative thickness", -5, tubeLayer().polylinePath.vertices},
      {"points closer than a hundredth", 40, {core::PathVertex{}, near}},
      {"no points", 40, {}},
  };
  for (const Case& c : cases) {
    core::SceneLayer layer = tubeLayer();
    layer.thickness = c.thickness;
    layer.polylinePath.vertices = c.points;
    std::vector<q3d::Object> objects;
    std::string key;
    EXPECT_TRUE(appendMeshObjects(layer, ctx, objects, key)) << c.name;
    EXPECT_TRUE(objects.empty()) << c.name;
  }
}

// A model layer 100 px right of the composition's centre, 300 px across.
core::SceneLayer modelLayer(const std::string& file) {
  core::SceneLayer l;
  l.id = 41;
  l.kind = int(core::SceneKind::Model);
  l.modelFile = file;
  l.modelSize = 300;
  // The whole matrix is assigned first and the translation written into it afterwards; the other
  // way round the rotation would wipe out the position. 1060 is 100 px right of the centre at 960.
  l.world = core::rotationY(90);
  l.world.m[3] = 1060;
  l.world.m[7] = 540;
  return l;
}

// Writes a sphere of radius 1 as a glTF file with the given number of materials. The count is part
// of the file name, so balls with 2 and 3 materials can sit in one folder without one overwriting
// the other.
std::string writeBall(const tarn::testing::TempDir& tmp, int materials) {
  PrimitiveGeometry sphere;
  sphere.shape = 1;
  sphere.radius = 1;
  sphere.segments = 12;
  const std::string path = tmp.file("ball" + std::to_string(materials) + ".gltf");
  const float colour[3] = {0.8f, 0.4f, 0.2f};
  writeModelFile(*buildPrimitiveMesh(sphere), path, materials, colour);
  return path;
}

TEST(Engine3dMeshObjects, ModelsArePlacedByTheirLayer) {
  tarn::testing::TempDir tmp;
  MeshBuilders b;
  auto ctx = b.context();
  const core::SceneLayer layer = modelLayer(writeBall(tmp, 2));
  std::vector<q3d::Object> objects;
  std::string key;
  ASSERT_TRUE(appendMeshObjects(layer, ctx, objects, key));
  ASSERT_EQ(objects.size(), 1u);
  const q3d::Object& o = objects[0];
  EXPECT_EQ(o.type, 1);
  EXPECT_EQ(o.modelPath, layer.modelFile);
  // 300 px at 100 px to a scene unit.
  EXPECT_FLOAT_EQ(o.modelNormalize, 3);
  // Opaque, lit, original and without slots: the file's own materials.
  EXPECT_TRUE(o.slots.empty());
  EXPECT_NE(key.find(layer.modelFile + "|"), std::string::npos);
  // Model units keep y up and z towards the viewer: the model's origin
  // sits on the layer's, its x axis (turned a quarter about the layer's y)
  // points away from the viewer, its y axis up.
  const q3d::vec3 origin = apply(o.matrix, {0, 0, 0});
  EXPECT_NEAR(origin.x, 1, 1e-5);
  EXPECT_NEAR(origin.y, 0, 1e-5);
  EXPECT_NEAR(origin.z, 0, 1e-5);
  // Subtracting the transformed origin removes the layer's position and leaves the direction of
  // the axis.
  const q3d::vec3 up = apply(o.matrix, {0, 1, 0}) - origin;
  EXPECT_NEAR(up.y, 1, 1e-5);
  const q3d::vec3 x = apply(o.matrix, {1, 0, 0}) - origin;
  EXPECT_NEAR(std::fabs(x.z), 1, 1e-5);
  EXPECT_NEAR(x.x, 0, 1e-5);
}

// Slots are filled in when something has to differ from the file: a fade, an unlit scene, a
// material that isn't the original, or slot settings of the layer. Otherwise the list stays empty
// and the model keeps its own materials. The slot count follows the file's materials and stops at
// 32.
TEST(Engine3dMeshObjects, ModelMaterialOverrides) {
  tarn::testing::TempDir tmp;
  const std::string ball = writeBall(tmp, 3);
  const std::string many = writeBall(tmp, 40);
  core::SceneMaterial colourSlot;
  colourSlot.source = 1;
  colourSlot.color = {0.5, 0.5, 0.5, 1};
  colourSlot.roughness = 0.9;
  core::SceneMaterial ownSlot; // kind 0 leaves the model's material
  ownSlot.source = 0;
  auto source = std::make_shared<core::SceneLayer>();
  source->id = 77;
  source->kind = 2;
  source->size = {64, 32};
  core::SceneMaterial pictureSlot;
  pictureSlot.source = 2;
  pictureSlot.layer = source;
  pictureSlot.layerSize = 50;

  struct Case {
    std::string name;
    std::string file;
    double opacity = 1;
    bool sceneLit = true;
    bool original = true;
    std::vector<core::SceneMaterial> slots;
    std::size_t slotCount;
  };
  const std::vector<Case> cases = {
      {"own materials kept", ball, 1, true, true, {}, 0},
      {"faded", ball, 0.5, true, true, {}, 3},
      {"40 materials give 32 slots", many, 0.5, true, true, {}, 32},
      {"unlit scene", ball, 1, false, true, {}, 3},
      {"not original", ball, 1, true, false, {}, 3},
      {"slots", ball, 1, true, true, {colourSlot, ownSlot, pictureSlot}, 3},
      {"a file that does not load", tmp.file("missing.gltf"), 0.5, true, true, {}, 0},
  };
  for (const Case& c : cases) {
    // New builders for each case, so a picture stored for one case can't satisfy the card check of
    // another.
    MeshBuilders b;
    auto ctx = b.context(c.sceneLit);
    core::SceneLayer layer = modelLayer(c.file);
    layer.opacity = c.opacity;
    layer.material.original = c.original;
    layer.slotMaterials = c.slots;
    q3d::Object o;
    std::string key;
    // A file that can't be loaded is no failure here: the object is still a model, but without
    // known materials there are no slots to fade.
    ASSERT_TRUE(buildModelObject(layer, ctx, o, key)) << c.name;
    EXPECT_EQ(o.type, 1) << c.name;
    ASSERT_EQ(o.slots.size(), c.slotCount) << c.name;
    for (std::size_t i = 0; i < o.slots.size(); ++i) {
      const q3d::Material& m = o.slots[i].custom;
      EXPECT_EQ(o.slots[i].mode, 3) << c.name;
      EXPECT_EQ(m.name, "M" + std::to_string(i)) << c.name;
      EXPECT_NEAR(m.opacity, c.opacity, 1e-6) << c.name << " slot " << i;
      // Anything from 0.999 upwards counts as opaque. A faded model needs alphaMode 2 in all its
      // slots, or parts of it would stay solid.
      EXPECT_EQ(m.alphaMode, c.opacity < 0.999 ? 2 : 0) << c.name << " slot " << i;
      if (c.opacity < 0.999) {
        EXPECT_TRUE(m.fade) << c.name;
      }
      if (!c.sceneLit) {
        // Unlit: the colour shows through the emission alone.
        EXPECT_EQ(m.baseColor.x, 0) << c.name;
        EXPECT_GT(m.emissive.x, 0.5f) << c.name;
      }
    }
    // Found by its name, so renaming that case would silently skip these checks.
    if (c.name == "slots") {
      const q3d::Material& coloured = o.slots[0].custom;
      // The slot's sRGB 0.5 is converted to linear 0.21404. The ball's own colour is already
      // linear in a glTF file and is used as written.
      EXPECT_NEAR(coloured.baseColor.x, 0.21404f, 1e-5);
      EXPECT_NEAR(coloured.roughness, 0.9f, 1e-6);
      // The slot of source 0 keeps the file's colour. The second of three materials is a step
      // darker than the 0.8 given to writeBall: 0.8 * (1 - 0.5 / 3) is about 0.667.
      EXPECT_NEAR(o.slots[1].custom.baseColor.x, 0.8f * (1 - 0.5f / 3), 1e-5);
      const q3d::Material& pictured = o.slots[2].custom;
      ASSERT_EQ(b.cards.cards().count(77 | kTextureCardTag), 1u);
      EXPECT_EQ(pictured.baseColorTex, b.cards.cards().at(77 | kTextureCardTag).texKey);
      EXPECT_EQ(pictured.baseColor.x, 1);
      // A layerSize of 50 is a percentage here, so the picture takes half the size.
      EXPECT_FLOAT_EQ(pictured.baseSize, 0.5f);
      EXPECT_TRUE(pictured.screen);
      EXPECT_NE(key.find(pictured.baseColorTex + "|"), std::string::npos);
    }
  }
}

TEST(Engine3dMeshObjects, ModelKeysFollowWhatTheyDraw) {
  tarn::testing::TempDir tmp;
  const std::string ball = writeBall(tmp, 2);
  MeshBuilders b;
  auto ctx = b.context();
  // Collects just the key and drops the objects. All calls share one context, so a key that
  // differs comes from the layer and not from a new cache.
  auto keyOf = [&](const core::SceneLayer& layer) {
    std::vector<q3d::Object> objects;
    std::string key;
    appendMeshObjects(layer, ctx, objects, key);
    return key;
  };
  const core::SceneLayer base = modelLayer(ball);
  const std::string k = keyOf(base);
  EXPECT_EQ(keyOf(base), k);
  core::SceneLayer bigger = base;
  bigger.modelSize = 400;
  core::SceneLayer moved = base;
  moved.world.m[11] = 50;
  core::SceneLayer rougher = base;
  rougher.material.roughness = 0.8;
  core::SceneLayer slotted = base;
  // One slot with default settings is enough to change the key.
  slotted.slotMaterials.resize(1);
  core::SceneLayer other = base;
  other.modelFile = writeBall(tmp, 3);
  for (const core::SceneLayer* changed : {&bigger, &moved, &rougher, &slotted, &other})
    EXPECT_NE(keyOf(*changed), k);
}

// A camera 1000 px in front of the composition's centre, zoom 1000: the
// composition plane maps one to one onto the picture.
core::SceneFrame frontFrame() {
  core::SceneFrame frame;
  frame.width = 1920;
  frame.height = 1080;
  frame.camera.zoom = 1000;
  frame.camera.centerX = 960;
  frame.camera.centerY = 540;
  // matrix places the camera and view is its inverse: the translation 960, 540, -1000 turns into
  // -960, -540, 1000. Whoever moves this camera has to change both.
  frame.camera.matrix.m = {1, 0, 0, 960, 0, 1, 0, 540, 0, 0, 1, -1000, 0, 0, 0, 1};
  frame.camera.view.m = {1, 0, 0, -960, 0, 1, 0, -540, 0, 0, 1, 1000, 0, 0, 0, 1};
  return frame;
}

TEST(Engine3dMeshObjects, TheSceneEngineDrawsTubesAndModels) {
  tarn::testing::TempDir tmp;
  const core::SceneFrame frame = frontFrame();
  core::SceneLayer tube;
  tube.id = 1;
  tube.kind = int(core::SceneKind::Polyline3D);
  core::PathVertex a, b;
  a.x = -600;
  b.x = -100;
  tube.polylinePath.vertices = {a, b};
  tube.thickness = 100;
  tube.world.m[3] = 960;
  tube.world.m[7] = 540;
  core::SceneLayer model = modelLayer(writeBall(tmp, 1));
  // Replaces the quarter turn that modelLayer sets, so the position has to be written again
  // afterwards.
  model.world = core::Mat4{};
  model.world.m[3] = 1360; // 400 px right of the centre
  model.world.m[7] = 540;
  Engine3D::Callbacks callbacks;
  SceneEngine engine;
  // The picture is a tenth of the composition in both directions. The tube runs from 360 to 860 px
  // and is 100 px thick, so it covers about x 36 to 86 and y 49 to 59. The ball, 300 px across
  // around 1360, covers about x 121 to 151 and y 39 to 69. The pixels read below are chosen well
  // inside or outside these ranges.
  const auto picture = engine.render({&tube, &model}, frame, 192, 108, false, callbacks, 0, 0);
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(engine.lastScene().objects.size(), 2u);
  EXPECT_EQ(engine.lastScene().objects[0].type, 3);
  EXPECT_EQ(engine.lastScene().objects[1].type, 1);
  EXPECT_GT(picture->readPixel(60, 54).a, 0.99f);  // the tube, left of the centre
  EXPECT_LT(picture->readPixel(60, 40).a, 0.01f);  // above it
  EXPECT_GT(picture->readPixel(136, 54).a, 0.99f); // the ball, 300 px across
  EXPECT_LT(picture->readPixel(136, 30).a, 0.01f); // above it
  EXPECT_LT(picture->readPixel(100, 54).a, 0.01f); // between the two
  const auto ball = picture->readPixel(136, 54);
  // The file's red is four times its blue, 0.8 against 0.2. Asking for a factor of two leaves room
  // for the lighting.
  EXPECT_GT(ball.r, ball.b * 2) << "the model's own orange";
}

// The expected colour is whatever presetMaterial returns for the same name, so the test doesn't
// depend on its numbers. The layer's green must not show through, the tiling of 3 arrives as
// uvScale, and the material is still called Shape.
TEST(Engine3dMeshObjects, PrimitivesAndTubesTakeTheirPreset) {
  const q3d::Material preset = q3d::presetMaterial("No Such Preset", 1, 1);
  for (const core::SceneKind kind : {core::SceneKind::Primitive, core::SceneKind::Polyline3D}) {
    MeshBuilders b;
    auto ctx = b.context();
    core::SceneLayer layer = tubeLayer();
    layer.kind = int(kind);
    layer.material.color = {0, 1, 0, 1};
    layer.material.preset = "No Such Preset";
    layer.material.presetTiling = 3;
    q3d::Object o;
    std::string key;
    ASSERT_TRUE(kind == core::SceneKind::Primitive ? buildPrimitiveObject(layer, ctx, o, key)
                                                   : buildTubeObject(layer, ctx, o, key));
    ASSERT_EQ(o.slots.size(), 1u);
    const q3d::Material& m = o.slots[0].custom;
    EXPECT_EQ(m.baseColor.x, preset.baseColor.x) << int(kind);
    EXPECT_EQ(m.baseColor.y, preset.baseColor.y) << int(kind);
    EXPECT_EQ(m.baseColor.z, preset.baseColor.z) << int(kind);
    EXPECT_FLOAT_EQ(m.uvScale, 3) << int(kind);
    EXPECT_EQ(m.name, "Shape") << int(kind);
  }
}

TEST(Engine3dMeshObjects, CardsAndPrimitivesCarryTheirDeformers) {
  const core::SceneFrame frame = frontFrame();
  core::SceneLayer card;
  card.id = 1;
  card.kind = 2;
  card.threeD = true;
  card.size = {400, 400};
  // Half of the 400 px size is taken off the centre, 960 - 200 and 540 - 200, so the card sits in
  // the middle of the picture.
  card.world.m[3] = 760;
  card.world.m[7] = 340;
  core::SceneDeformer bend;
  bend.mode = 0;
  bend.amount = 30;
  card.deformers = {bend};
  // Copied after the deformer was set, so both layers carry the bend.
  core::SceneLayer box = card;
  box.id = 2;
  box.kind = int(core::SceneKind::Primitive);
  Engine3D::Callbacks callbacks;
  callbacks.card = [](const core::SceneLayer& l, double scale) {
    return Engine3D::Card{solidPicture(int(l.size.x * scale), int(l.size.y * scale), 1, 0, 0), 0};
  };
  SceneEngine engine;
  const auto first = engine.render({&card, &box}, frame, 192, 108, false, callbacks, 0, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(engine.lastScene().objects.size(), 2u);
  for (const q3d::Object& o : engine.lastScene().objects) {
    ASSERT_EQ(o.deformers.size(), 1u);
    // Layer pixels run y down and z away: the bend turns the other way.
    EXPECT_FLOAT_EQ(o.deformers[0].amount, -30);
  }
  // Just the card changes while the box keeps its 30. The engine must notice one altered layer and
  // return a new picture instead of the first.
  card.deformers[0].amount = 45;
  const auto second = engine.render({&card, &box}, frame, 192, 108, false, callbacks, 0, 0);
  EXPECT_NE(second, first) << "a changed deformer renders again";
}

} // namespace
} // namespace tarn::render
