/*
 * Checks how layers with depth become closed 3D solids. The fixture stands in for the renderer:
 * its callbacks give outlines, glyphs and picture parts, and its context passes these on with the
 * card and mesh caches. The append functions read a layer through that context and add objects and
 * key text, which the tests inspect for closed edges, material slots, size and position. Lengths
 * go from pixels to scene units at 100 to 1, with y turned from down to up.
 */
#include "mesh_checks.h"
#include "render/engine3d/layer_extrusions.h"
#include "solid_picture.h"

#include "render/engine3d/layer_meshes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

gfx::Path boxPath(float x, float y, float w, float h) {
  gfx::Path p;
  p.addRect(gfx::Rect::makeXYWH(x, y, w, h));
  return p;
}

// The inner circle has half the radius and runs counterclockwise, so that it can cut a hole out of
// the outer one.
gfx::Path ringPath(float cx, float cy, float r) {
  gfx::Path p;
  p.addCircle({cx, cy}, r);
  p.addCircle({cx, cy}, r * 0.5f, gfx::PathDirection::CCW);
  return p;
}

Engine3D::Glyph glyph(gfx::Path outline, double x, double y, std::array<double, 4> colour,
                      double opacity = 1) {
  Engine3D::Glyph g;
  g.outline = std::move(outline);
  // Every fifth entry of the 4 × 4 matrix is on the diagonal, which gives the identity. Rows lie
  // one after another, so entries 3 and 7 are the x and y shifts.
  for (int i = 0; i < 16; ++i)
    g.matrix[i] = i % 5 == 0 ? 1 : 0;
  g.matrix[3] = x;
  g.matrix[7] = y;
  g.opacity = opacity;
  std::copy(colour.begin(), colour.end(), g.colour);
  return g;
}

// The callbacks capture this object's address, so it must stay where it was made and outlive the
// contexts taken from it. Tests may change glyphs, parts or callbacks after calling context(), and
// the next append sees the change.
struct Extrusions {
  CardStore cards{[] { return 1.0; }};
  MeshCache meshes;
  Engine3D::Callbacks callbacks;
  core::SceneFrame frame;
  std::vector<Engine3D::Glyph> glyphs;
  std::vector<Engine3D::Part> parts;
  int outlineCalls = 0;
  Extrusions() {
    frame.width = 1920;
    frame.height = 1080;
    callbacks.card = [](const core::SceneLayer& l, double scale) {
      // The added pixel keeps the picture at least one pixel wide and high, even for a layer of
      // size 0.
      return Engine3D::Card{
          solidPicture(int(l.size.x * scale) + 1, int(l.size.y * scale) + 1, 0, 0, 1), 0};
    };
    callbacks.outline = [this](const core::SceneLayer& l) {
      ++outlineCalls;
      return boxPath(0, 0, float(l.size.x), float(l.size.y));
    };
    // Returns a copy of the current list, so an edited glyph takes effect on the next call.
    callbacks.glyphs = [this](const core::SceneLayer&) { return glyphs; };
    callbacks.parts = [this](const core::SceneLayer&) { return parts; };
    const std::array<double, 4> red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    // The glyph boxes stand on y = 0 and reach up to -60 before they are placed. The red ones then
    // cover x 0 to 40 and 110 to 150, with the blue ring between them.
    glyphs = {glyph(boxPath(0, -60, 40, 60), 0, 100, red),
              glyph(ringPath(20, -30, 30), 50, 100, blue),
              glyph(boxPath(0, -60, 40, 60), 110, 100, red)};
    Engine3D::Part a, b;
    a.outline = boxPath(0, 0, 100, 50);
    std::copy_n(red.begin(), 4, a.colour);
    // The ring reaches from 20 to 80 across and from -5 to 55 down. Together with the 100 by 50
    // rectangle, the parts fill a box of 100 by 60, on which the aspect check further down relies.
    b.outline = ringPath(50, 25, 30);
    std::copy_n(blue.begin(), 4, b.colour);
    parts = {a, b};
  }
  ObjectContext context() {
    return ObjectContext{cards, meshes, callbacks, frame, 1920, 1080, true};
  }
};

// The layer's origin is placed at (960, 540), the centre of the 1920 × 1080 frame, so it falls on
// the scene's origin. A depth of 40 px becomes 0.4 units.
core::SceneLayer solidLayer(core::SceneKind kind) {
  core::SceneLayer l;
  l.id = 51;
  l.kind = int(kind);
  l.size = {200, 100};
  l.depth = 40;
  l.bevelWidth = 4;
  l.bevelDepth = 4;
  l.bevelSegments = 3;
  l.paint.fillColor = {0, 1, 0, 1};
  l.footagePath = "/media/logo.svg";
  l.world.m[3] = 960;
  l.world.m[7] = 540;
  return l;
}

// The colour values are sRGB and come out linear in the material: 0.5 as 0.21404 and 0.25 as
// 0.05088.
void giveEdge(core::SceneLayer& l) {
  l.separateEdge = true;
  l.edgeMaterial.color = {0.5, 0.25, 0, 1};
  l.edgeMaterial.roughness = 0.2;
  l.edgeMaterial.metallic = 1;
}

TEST(Engine3dExtrusions, WhichLayersAreExtruded) {
  auto picture = std::make_shared<core::SceneLayer>();
  struct Case {
    std::string name;
    double depth;
    std::string preset;
    int source;
    bool withLayer;
    bool emission;
    bool extruded;
  };
  // Depth alone is enough, with or without emission. A layer of depth 0 becomes a thin slab only
  // if its material has a preset or a layer picture and does not emit. Source 2 without its layer
  // has nothing to show and stays flat.
  const std::vector<Case> cases = {
      {"depth", 10, "", 1, false, false, true},
      {"depth and emission", 10, "", 1, false, true, true},
      {"flat", 0, "", 1, false, false, false},
      {"thin with a preset", 0, "Oak", 3, false, false, true},
      {"thin with a layer picture", 0, "", 2, true, false, true},
      {"a picture kind without its layer", 0, "", 2, false, false, false},
      {"thin and emitting", 0, "Oak", 3, false, true, false},
  };
  for (const Case& c : cases) {
    core::SceneLayer l = solidLayer(core::SceneKind::Rectangle);
    l.depth = c.depth;
    l.material.preset = c.preset;
    l.material.source = c.source;
    if (c.withLayer) l.material.layer = picture;
    l.material.emission = c.emission;
    EXPECT_EQ(extrudedLayer(l), c.extruded) << c.name;
  }

  core::SceneLayer deep = solidLayer(core::SceneKind::Rectangle);
  const q3d::TextParams p = extrusionSettings(deep);
  EXPECT_FLOAT_EQ(p.depth, 0.4f);
  EXPECT_FLOAT_EQ(p.bevelWidth, 0.04f);
  EXPECT_FLOAT_EQ(p.bevelDepth, 0.04f);
  EXPECT_EQ(p.bevelSegments, 3);
  core::SceneLayer thin = deep;
  thin.depth = 0;
  thin.material.preset = "Oak";
  const q3d::TextParams t = extrusionSettings(thin);
  // A layer without depth gets a hundredth of a pixel, 0.0001 units, so it still has a front and a
  // back. The bevel is dropped, because it would be far deeper than the slab.
  EXPECT_FLOAT_EQ(t.depth, 0.0001f);
  EXPECT_EQ(t.bevelWidth, 0);
  EXPECT_EQ(t.bevelDepth, 0);
}

// Every extruded kind, with and without an edge material: closed solids
// with front, bevel, side and back triangles, the edge on the bevel and
// side slots, and the same meshes and key on the second frame.
TEST(Engine3dExtrusions, KindsGiveClosedSolidsWithTheirEdges) {
  struct Case {
    std::string name;
    core::SceneKind kind;
    bool edge;
    // Text gives one solid per glyph colour, here red and blue, and footage gives one per part.
    std::size_t objects;
  };
  const std::vector<Case> cases = {
      {"rectangle", core::SceneKind::Rectangle, false, 1},
      {"shape with edge", core::SceneKind::Path, true, 1},
      {"text of two colours", core::SceneKind::Text, false, 2},
      {"text with edge", core::SceneKind::Text, true, 2},
      {"footage parts", core::SceneKind::Footage, false, 2},
      {"footage parts with edge", core::SceneKind::Footage, true, 2},
  };
  for (const Case& c : cases) {
    Extrusions x;
    auto ctx = x.context();
    core::SceneLayer layer = solidLayer(c.kind);
    if (c.edge) giveEdge(layer);
    std::vector<q3d::Object> objects, again;
    std::string key, keyAgain;
    ASSERT_TRUE(appendMeshObjects(layer, ctx, objects, key)) << c.name;
    ASSERT_EQ(objects.size(), c.objects) << c.name;
    for (const q3d::Object& o : objects) {
      EXPECT_EQ(o.type, 3) << c.name;
      ASSERT_TRUE(o.mesh) << c.name;
      // These assertions stop the test before the checks below follow a null mesh or take the last
      // element of an empty slot set.
      ASSERT_FALSE(o.mesh->indices.empty()) << c.name;
      EXPECT_EQ(openEdgeCount(*o.mesh), 0) << c.name;
      // Front and back take the face slots; the bevel and the sides,
      // which the mesh builder files under the side group, the edge.
      const std::set<int> used = slotsUsed(*o.mesh);
      for (const int s : {0, 2, 3})
        EXPECT_EQ(used.count(s), 1u) << c.name << ": slot " << s;
      // Slot 1 may be missing, since the bevel triangles are filed under slot 2, but nothing may
      // lie beyond the four slots.
      EXPECT_LE(*used.rbegin(), 3) << c.name;
      // Without an edge material one slot serves the whole solid. With one there are four: face,
      // edge, edge, face.
      ASSERT_EQ(o.slots.size(), c.edge ? 4u : 1u) << c.name;
      EXPECT_EQ(o.slots[0].custom.name, "Extrusion") << c.name;
      if (c.edge) {
        for (std::size_t s : {1u, 2u}) {
          const q3d::Material& e = o.slots[s].custom;
          EXPECT_EQ(e.name, "Edge") << c.name;
          EXPECT_NEAR(e.baseColor.x, 0.21404f, 1e-5) << c.name;
          EXPECT_NEAR(e.baseColor.y, 0.05088f, 1e-5) << c.name;
          EXPECT_FLOAT_EQ(e.roughness, 0.2f) << c.name;
          EXPECT_FLOAT_EQ(e.metallic, 1) << c.name;
        }
        // The back repeats the face material, so the edge colour must not leak into slot 3.
        EXPECT_EQ(o.slots[3].custom.name, "Extrusion") << c.name;
        EXPECT_EQ(o.slots[3].custom.baseColor.x, o.slots[0].custom.baseColor.x) << c.name;
      }
      // Deformers bend every solid of a text or parts layer in one box.
      if (c.objects > 1) {
        // The solids share one deform box, and it must enclose each mesh. Separate boxes would
        // bend neighbouring letters by different amounts.
        EXPECT_EQ(o.deformMin.x, objects[0].deformMin.x) << c.name;
        EXPECT_LE(o.deformMin.x, o.mesh->boundsMin.x) << c.name;
        EXPECT_GE(o.deformMax.x, o.mesh->boundsMax.x) << c.name;
      }
    }
    const std::size_t edgeAt = key.find("edge:");
    if (c.edge) {
      ASSERT_NE(edgeAt, std::string::npos) << c.name;
      // The 38 characters are exactly the length of the text compared, which ends inside the
      // fourth number; whatever follows in the key is left open.
      EXPECT_EQ(key.compare(edgeAt, 38, "edge:0.500000,0.250000,0.000000,1.0000"), 0) << key;
    } else {
      EXPECT_EQ(edgeAt, std::string::npos) << c.name;
    }

    // The second call uses the same context and thus the same mesh cache. Equal mesh pointers show
    // that nothing was built again, and an equal key shows that the text depends only on the
    // layer's content.
    ASSERT_TRUE(appendMeshObjects(layer, ctx, again, keyAgain)) << c.name;
    ASSERT_EQ(again.size(), objects.size()) << c.name;
    for (std::size_t i = 0; i < again.size(); ++i)
      EXPECT_EQ(again[i].mesh, objects[i].mesh) << c.name << ": built again";
    EXPECT_EQ(keyAgain, key) << c.name;
  }
}

// Small rings put bevel rings closer together than the checks' welding
// grid; the solid must still close, and a missing triangle must show.
TEST(Engine3dExtrusions, SmallBevelledRingsAreClosed) {
  for (const float radius : {20.0f, 30.0f})
    for (const int segments : {3, 8}) {
      SCOPED_TRACE(std::to_string(radius) + " px, " + std::to_string(segments) + " segments");
      Extrusions x;
      // The outline is replaced before the first request, so no mesh of the default box gets into
      // the cache.
      x.callbacks.outline = [radius](const core::SceneLayer&) { return ringPath(50, 25, radius); };
      auto ctx = x.context();
      core::SceneLayer layer = solidLayer(core::SceneKind::Ellipse);
      layer.bevelSegments = segments;
      std::vector<q3d::Object> objects;
      std::string key;
      ASSERT_TRUE(appendMeshObjects(layer, ctx, objects, key));
      ASSERT_EQ(objects.size(), 1u);
      const q3d::Mesh& m = *objects[0].mesh;
      ASSERT_GE(m.indices.size(), 3u);
      EXPECT_EQ(openEdgeCount(m), 0);
      // A copy is torn, because the cache may still share the original mesh. Without its last
      // triangle, that triangle's three edges have one neighbour each, so the count must be 3;
      // this proves that the check can fail.
      q3d::Mesh torn = m;
      torn.indices.resize(torn.indices.size() - 3);
      EXPECT_EQ(openEdgeCount(torn), 3);
    }
}

TEST(Engine3dExtrusions, ObjectsAreBuiltInSceneUnitsAndPlacedByTheLayer) {
  Extrusions x;
  auto ctx = x.context();
  core::SceneLayer layer = solidLayer(core::SceneKind::Rectangle); // 200 × 100 px
  layer.bevelWidth = 0;                                            // a bevel would grow the outline
  std::vector<q3d::Object> objects;
  std::string key;
  ASSERT_TRUE(appendMeshObjects(layer, ctx, objects, key));
  ASSERT_EQ(objects.size(), 1u);
  const q3d::Object& o = objects[0];
  // The mesh spans 2 × 1 units with y up, 0.4 deep.
  const q3d::Mesh& m = *o.mesh;
  EXPECT_NEAR(m.boundsMax.x - m.boundsMin.x, 2, 1e-3);
  EXPECT_NEAR(m.boundsMax.y - m.boundsMin.y, 1, 1e-3);
  EXPECT_NEAR(m.boundsMax.z - m.boundsMin.z, 0.4, 1e-3);
  // The layer's top-left corner sits on the composition's centre, the
  // rectangle runs right and down from it.
  const q3d::vec3 corner = q3d::transformPoint(o.matrix, {m.boundsMin.x, m.boundsMax.y, 0});
  // The bottom right corner is 200 px right of and 100 px below the origin, which is (2, -1) once
  // y points up.
  const q3d::vec3 far = q3d::transformPoint(o.matrix, {m.boundsMax.x, m.boundsMin.y, 0});
  EXPECT_NEAR(corner.x, 0, 1e-4);
  EXPECT_NEAR(corner.y, 0, 1e-4);
  EXPECT_NEAR(far.x, 2, 1e-4);
  EXPECT_NEAR(far.y, -1, 1e-4);
  // The outline is asked for once per append, although the mesh, the key and the material all
  // depend on the layer.
  EXPECT_EQ(x.outlineCalls, 1);
  const q3d::Material& face = o.slots[0].custom;
  EXPECT_FLOAT_EQ(face.baseColor.y, 1);
  EXPECT_EQ(face.baseColor.x, 0);
}

TEST(Engine3dExtrusions, OutlineColoursAndThinSlabs) {
  struct Case {
    std::string name;
    bool fill, stroke;
    double depth;
    std::string preset;
    float green;
    float depthUnits;
  };
  // The fill's green is 1 and the stroke's is 0.5, or 0.21404 when linear, so the green value
  // tells which of the two coloured the solid. A green of -1 leaves out the colour check, as the
  // preset decides the colour there.
  const std::vector<Case> cases = {
      {"fill", true, false, 40, "", 1, 0.4f},
      {"fill over stroke", true, true, 40, "", 1, 0.4f},
      {"stroke alone", false, true, 40, "", 0.21404f, 0.4f},
      {"neither takes the fill", false, false, 40, "", 1, 0.4f},
      {"thin slab of a preset", true, false, 0, "No Such Preset", -1, 0.0001f},
  };
  for (const Case& c : cases) {
    Extrusions x;
    auto ctx = x.context();
    core::SceneLayer layer = solidLayer(core::SceneKind::Ellipse);
    layer.paint.fill = c.fill;
    layer.paint.stroke = c.stroke;
    layer.paint.strokeColor = {1, 0.5, 0, 1};
    layer.depth = c.depth;
    layer.material.preset = c.preset;
    std::vector<q3d::Object> objects;
    std::string key;
    ASSERT_TRUE(appendMeshObjects(layer, ctx, objects, key)) << c.name;
    ASSERT_EQ(objects.size(), 1u) << c.name;
    const q3d::Mesh& m = *objects[0].mesh;
    // The tolerance must stay well below the slab's thickness of 0.0001, or a mesh with no depth
    // would pass too.
    EXPECT_NEAR(m.boundsMax.z - m.boundsMin.z, c.depthUnits, 1e-5) << c.name;
    if (c.depthUnits < 0.001f) {
      EXPECT_EQ(slotsUsed(m).count(1), 0u) << c.name << ": no bevel";
    }
    if (c.green >= 0) {
      EXPECT_NEAR(objects[0].slots[0].custom.baseColor.y, c.green, 1e-5) << c.name;
    }
  }
}

TEST(Engine3dExtrusions, TextGroupsAndPerCharacterSolids) {
  Extrusions x;
  auto ctx = x.context();
  core::SceneLayer text = solidLayer(core::SceneKind::Text);
  text.opacity = 0.8;
  // A bevel would widen the outlines and upset the width measured below.
  text.bevelWidth = 0;
  std::vector<q3d::Object> grouped;
  std::string key;
  ASSERT_TRUE(appendExtrudedText(text, ctx, grouped, key));
  // Red, blue: the two red glyphs share a solid, in the order first seen.
  ASSERT_EQ(grouped.size(), 2u);
  EXPECT_EQ(grouped[0].slots[0].custom.baseColor.x, 1);
  EXPECT_EQ(grouped[1].slots[0].custom.baseColor.z, 1);
  // The layer's opacity of 0.8 reaches the material, as the glyphs themselves have opacity 1.
  EXPECT_NEAR(grouped[0].slots[0].custom.opacity, 0.8, 1e-6);
  EXPECT_EQ(grouped[0].objectKey, -1);
  // The glyph placements moved the outlines: the red solid spans both red
  // glyphs, 1.5 units across.
  const q3d::Mesh& red = *grouped[0].mesh;
  // From 0 to 150 px, the left edge of the first red glyph to the right edge of the last.
  EXPECT_NEAR(red.boundsMax.x - red.boundsMin.x, 1.5, 1e-3);

  // A layer picture on the faces leaves only alpha: one group for all.
  auto picture = std::make_shared<core::SceneLayer>();
  picture->id = 90;
  picture->kind = 2;
  picture->size = {32, 32};
  core::SceneLayer pictured = text;
  // Source 2 takes the faces' picture from another layer, so the glyph colours no longer matter
  // and red and blue fall into one group.
  pictured.material.source = 2;
  pictured.material.layer = picture;
  std::vector<q3d::Object> one;
  std::string pictureKey;
  ASSERT_TRUE(appendExtrudedText(pictured, ctx, one, pictureKey));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FALSE(one[0].slots[0].custom.baseColorTex.empty());
  // Changes the glyph behind the callback. The alpha goes back to 1 afterwards, so the animated
  // case starts from the original glyphs.
  x.glyphs[1].colour[3] = 0.5; // a glyph at another alpha is another group
  std::vector<q3d::Object> two;
  std::string twoKey;
  ASSERT_TRUE(appendExtrudedText(pictured, ctx, two, twoKey));
  EXPECT_EQ(two.size(), 2u);
  x.glyphs[1].colour[3] = 1;

  // Animated characters: one solid per visible glyph, one key for all.
  core::SceneLayer animated = text;
  // An id wider than 32 bits: the object key checked below keeps only its lowest 24 bits,
  // 0x456789.
  animated.id = 0x7123456789;
  // States for the single characters switch the text from colour groups to one solid per glyph.
  animated.text.unitStates.resize(3);
  // An opacity this low counts as invisible, so two solids remain of three glyphs.
  x.glyphs[2].opacity = 0.001; // gone
  std::vector<q3d::Object> each;
  std::string eachKey;
  ASSERT_TRUE(appendExtrudedText(animated, ctx, each, eachKey));
  ASSERT_EQ(each.size(), 2u);
  for (const q3d::Object& o : each) {
    EXPECT_EQ(o.objectKey, 0x456789);
    EXPECT_TRUE(o.deformers.empty());
  }
  // Each glyph is placed by its own matrix: the second 50 px right.
  const q3d::vec3 a = q3d::transformPoint(each[0].matrix, {0, 0, 0});
  const q3d::vec3 b = q3d::transformPoint(each[1].matrix, {0, 0, 0});
  // The first two glyphs are placed at x 0 and 50, which is 0.5 units apart.
  EXPECT_NEAR(b.x - a.x, 0.5, 1e-5);
  EXPECT_NE(eachKey, key);
}

TEST(Engine3dExtrusions, CardsWhenTheRendererGivesNoOutlines) {
  Extrusions x;
  auto ctx = x.context();
  // Footage now has no parts and text has no glyph callback. Both appends must return false and
  // leave objects and key untouched, so that the caller can fall back to a card without cleaning
  // up.
  x.parts.clear();
  x.callbacks.glyphs = nullptr;
  for (const core::SceneKind kind : {core::SceneKind::Footage, core::SceneKind::Text}) {
    std::vector<q3d::Object> objects;
    std::string key;
    EXPECT_FALSE(appendMeshObjects(solidLayer(kind), ctx, objects, key)) << int(kind);
    EXPECT_TRUE(objects.empty());
    EXPECT_TRUE(key.empty());
  }
  // Without an outline callback the empty path still makes an object.
  x.callbacks.outline = nullptr;
  std::vector<q3d::Object> objects;
  std::string key;
  ASSERT_TRUE(appendMeshObjects(solidLayer(core::SceneKind::Rectangle), ctx, objects, key));
  ASSERT_EQ(objects.size(), 1u);
  // The append still succeeds, so code that uses the result must cope with a mesh that has no
  // triangles.
  EXPECT_TRUE(objects[0].mesh->indices.empty());
}

TEST(Engine3dExtrusions, FootagePartsStackTowardsTheCamera) {
  Extrusions x;
  auto ctx = x.context();
  // A half-transparent copy of the first part, added last so that it ends up in front.
  Engine3D::Part third = x.parts[0];
  third.colour[3] = 0.5;
  x.parts.push_back(third);
  core::SceneLayer layer = solidLayer(core::SceneKind::Footage);
  std::vector<q3d::Object> objects;
  std::string key;
  ASSERT_TRUE(appendMeshObjects(layer, ctx, objects, key));
  ASSERT_EQ(objects.size(), 3u);
  // 0.1 px apart: 0.001 scene units each, the last nearest the viewer.
  const float z0 = q3d::transformPoint(objects[0].matrix, {0, 0, 0}).z;
  const float z1 = q3d::transformPoint(objects[1].matrix, {0, 0, 0}).z;
  const float z2 = q3d::transformPoint(objects[2].matrix, {0, 0, 0}).z;
  // The gap keeps coplanar parts from competing for the same depth, and its sign shows the order:
  // later parts have the larger z.
  EXPECT_NEAR(z1 - z0, 0.001, 1e-6);
  EXPECT_NEAR(z2 - z1, 0.001, 1e-6);
  const q3d::Material& faded = objects[2].slots[0].custom;
  EXPECT_NEAR(faded.opacity, 0.5, 1e-6);
  // An opacity below 1 has to switch the alpha mode as well; the edge material below shows the
  // same pairing.
  EXPECT_EQ(faded.alphaMode, 2);
  // The parts share one picture box: the rectangle's 100 px across, the
  // ring's 60 px down.
  for (const q3d::Object& o : objects)
    EXPECT_NEAR(o.slots[0].custom.screenAspect, 100.0 / 60.0, 1e-4);
}

TEST(Engine3dExtrusions, EdgeSlotsNeedTheirHook) {
  core::SceneLayer layer = solidLayer(core::SceneKind::Rectangle);
  q3d::Object o;
  // The empty braces make an empty hook. It is never called here, because the layer has no
  // separate edge.
  addEdgeSlots(o, q3d::MatSlot{}, layer, true, 1, {});
  EXPECT_EQ(o.slots.size(), 1u) << "no edge, no hook needed";
  giveEdge(layer);
  q3d::Object edged;
  // With an edge the hook is called without a check, and calling an empty std::function throws.
  EXPECT_THROW(addEdgeSlots(edged, q3d::MatSlot{}, layer, true, 1, {}), std::bad_function_call);
  int calls = 0;
  q3d::Object hooked;
  addEdgeSlots(hooked, q3d::MatSlot{}, layer, true, 0.5,
               [&](q3d::Material&, const core::SceneMaterial& sm) {
                 ++calls;
                 EXPECT_EQ(sm.roughness, 0.2);
               });
  // The edge material is made once and then put into both the bevel and the side slot, so the hook
  // must not run twice.
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(hooked.slots.size(), 4u);
  // The opacity of 0.5 passed in carries over to the edge, whose own alpha is 1.
  EXPECT_NEAR(hooked.slots[1].custom.opacity, 0.5, 1e-6);
  EXPECT_EQ(hooked.slots[1].custom.alphaMode, 2);
}

} // namespace
} // namespace tarn::render
