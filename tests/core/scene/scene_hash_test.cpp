/*
 * Pins down which values of an evaluated scene frame enter its 64-bit hash and which are left out.
 * Most tests build a frame or layer by hand, change one thing and compare the hashes, while two
 * fixed numbers hold the function itself still. FramesBuiltTwiceHashAlike takes the longer way,
 * from a project through sceneFrame to the hash. ReferencedFiles stands apart: it checks the list
 * of files a project names.
 */
#include "core/scene/scene_frame.h"
#include "core/scene/scene_hash.h"
#include "scene_fixtures.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

using namespace test;

// The edit cases index layers[0] and effects[0], so both must stay. The layer is left 2D, on which
// the world matrix and material cases rely. The hash of this frame is pinned in StableAcrossRuns,
// so changing a hashed value here moves that constant.
SceneFrame smallFrame() {
  SceneFrame f;
  f.width = 640;
  f.height = 360;
  SceneLayer a;
  a.id = 2;
  a.kind = 2;
  a.size = {100, 50};
  a.opacity = 0.5;
  SceneEffect fx;
  fx.id = 7;
  fx.match = "tarn.gaussianBlur";
  fx.params = {{"blur.radius", 12.0}, {"blur.map", std::int64_t(0)}};
  a.effects.push_back(fx);
  f.layers.push_back(a);
  return f;
}

TEST(SceneHash, FollowsContentOnly) {
  const SceneFrame base = smallFrame();
  const std::uint64_t h = sceneFrameHash(base);
  EXPECT_EQ(h, sceneFrameHash(smallFrame()));

  struct Case {
    const char* what;
    // A plain function pointer works because the lambdas capture nothing; a capturing one would
    // not convert.
    void (*edit)(SceneFrame&);
    bool changes;
  };
  // The rows marked false are values that leave the hash alone; for the world matrix and the
  // material this is checked on a 2D layer. The opacity row moves 0.5 by only 1e-10, so rounding
  // numbers before hashing would fail it.
  const Case cases[] = {
      {"time", [](SceneFrame& f) { f.time = 12345; }, false},
      {"opacity", [](SceneFrame& f) { f.layers[0].opacity = 0.5000000001; }, true},
      {"2D world", [](SceneFrame& f) { f.layers[0].world.m[3] = 9; }, false},
      {"2D material", [](SceneFrame& f) { f.layers[0].material.roughness = 0.9; }, false},
      {"flat matrix", [](SceneFrame& f) { f.layers[0].flatMatrix.m[2] = 4; }, false},
      {"frame range", [](SceneFrame& f) { f.layers[0].lastFrame = 40; }, false},
      {"3D switch", [](SceneFrame& f) { f.layers[0].threeD = true; }, true},
      {"effect id", [](SceneFrame& f) { f.layers[0].effects[0].id = 8; }, true},
      {"since in", [](SceneFrame& f) { f.layers[0].effects[0].sinceIn = 3; }, false},
      {"plug-in since in",
       [](SceneFrame& f) {
         f.layers[0].effects[0].match = "qlx.glow";
         f.layers[0].effects[0].sinceIn = 3;
       },
       true},
      {"mask run", [](SceneFrame& f) { f.layers[0].effects[0].maskRun.resize(1); }, false},
      {"empty text in a list",
       [](SceneFrame& f) { f.layers[0].effects[0].params.emplace_back("", std::string()); }, true},
      {"camera", [](SceneFrame& f) { f.camera.zoom = 2; }, true},
      {"quick preview", [](SceneFrame& f) { f.quickPreview = true; }, true},
      {"custom view", [](SceneFrame& f) { f.customView = true; }, true},
      {"matte", [](SceneFrame& f) { f.layers[0].matte = std::make_shared<const SceneLayer>(); },
       true},
  };
  for (const Case& c : cases) {
    // A fresh frame for each row keeps one edit from leaking into the next.
    SceneFrame f = smallFrame();
    c.edit(f);
    EXPECT_EQ(sceneFrameHash(f) != h, c.changes) << c.what;
  }

  // The viewer's two flags key apart from each other and from both together.
  SceneFrame quick = smallFrame(), custom = smallFrame(), both = smallFrame();
  quick.quickPreview = both.quickPreview = true;
  custom.customView = both.customView = true;
  EXPECT_NE(sceneFrameHash(quick), sceneFrameHash(custom));
  EXPECT_NE(sceneFrameHash(quick), sceneFrameHash(both));
  EXPECT_NE(sceneFrameHash(custom), sceneFrameHash(both));
}

TEST(SceneHash, EqualFeedsHashAlike) {
  SceneLayer a, b;
  // 0.0 and -0.0 compare equal but differ in their sign bit, so hashing the raw bytes would tell
  // them apart.
  a.opacity = 0.0;
  b.opacity = -0.0;
  EXPECT_EQ(sceneLayerHash(a), sceneLayerHash(b));

  // A flag true and an integer 1 feed the same bytes.
  a.effects.resize(1);
  b.effects.resize(1);
  a.effects[0].params = {{"k", true}};
  b.effects[0].params = {{"k", std::int64_t(1)}};
  EXPECT_NE(sceneLayerHash(a), sceneLayerHash(b)); // the value's kind is fed first

  StyleRun unset, marked;
  // A font holding just the character 0x1F hashes like a run left at its defaults.
  marked.style.font = std::string("\x1F");
  a.text.runs = {unset};
  // Copying a over b drops the differing parameters from above, which leaves the runs as the only
  // difference.
  b = a;
  b.text.runs = {marked};
  EXPECT_EQ(sceneLayerHash(a), sceneLayerHash(b));
}

TEST(SceneHash, StableAcrossRuns) {
  // The disk frame cache keys on these across runs and machines: a change
  // here makes every cached frame stale.
  EXPECT_EQ(sceneFrameHash(SceneFrame{}), 0xa455e6b97a1a2ae0ull);
  // Reaches a layer, an effect and its parameters, none of which the empty frame has.
  EXPECT_EQ(sceneFrameHash(smallFrame()), 0xf0d71ac3254fd694ull);
}

// A frame hashed from its layers' known hashes is the frame's hash; hashes
// that do not fit its layers are not used.
TEST(SceneHash, AFrameHashesAlikeFromItsLayersHashes) {
  SceneFrame f = smallFrame();
  SceneLayer b = f.layers[0];
  b.id = 3;
  // The opacity gives the two layers different hashes; with equal ones the swapped order below
  // could not be told apart.
  b.opacity = 0.25;
  f.layers.push_back(b);
  const std::uint64_t whole = sceneFrameHash(f);
  EXPECT_EQ(sceneFrameHash(f, {sceneLayerHash(f.layers[0]), sceneLayerHash(f.layers[1])}), whole);
  // One hash for two layers does not fit, so the result must still be that of the whole frame.
  EXPECT_EQ(sceneFrameHash(f, {sceneLayerHash(f.layers[0])}), whole);
  // The layers' order is the frame's.
  EXPECT_NE(sceneFrameHash(f, {sceneLayerHash(f.layers[1]), sceneLayerHash(f.layers[0])}), whole);
}

TEST(SceneHash, FramesBuiltTwiceHashAlike) {
  Layer l = solidLayer(2);
  setTransform(l, "transform.position", Vec2{10, 20});
  const Project p = oneComp({l, solidLayer(3)});
  EXPECT_EQ(sceneFrameHash(sceneFrame(p, 1, sec(1))), sceneFrameHash(sceneFrame(p, 1, sec(1))));
  // Nothing in the project is animated and the time is not hashed, so a second later gives the
  // same hash.
  EXPECT_EQ(sceneFrameHash(sceneFrame(p, 1, sec(1))), sceneFrameHash(sceneFrame(p, 1, sec(2))));
}

TEST(ReferencedFiles, NamedFilesSortedOnce) {
  Project p = oneComp({});
  // Both items name one path, which the result must hold once.
  for (ObjectId id : {50, 51}) {
    Item item;
    item.id = id;
    FootageData f;
    f.path = "C:/clips/a.mov";
    item.data = f;
    p.items.push_back(item);
  }
  Layer text = makeLayer(2, LayerKind::Text);
  setContent(text, "text.font", std::string("/fonts/x.ttf"));
  setContent(text, "text.source", std::string("/etc/passwd")); // a text, not a file
  Layer model = makeLayer(3, LayerKind::Model);
  // A relative path is left out, and so is the network share below.
  setContent(model, "model.file", std::string("fonts/y.ttf"));
  Layer share = makeLayer(4, LayerKind::Model);
  setContent(share, "model.file", std::string("//server/share/m.glb"));
  compOf(p).layers = {text, model, share};
  // The font comes first because '/' sorts before 'C'.
  EXPECT_EQ(referencedFiles(p), (std::vector<std::string>{"/fonts/x.ttf", "C:/clips/a.mov"}));

  EXPECT_TRUE(isAbsoluteFilePath("c:\\a"));
  EXPECT_FALSE(isAbsoluteFilePath("/a\nb"));
  EXPECT_FALSE(isAbsoluteFilePath("/a"));
  EXPECT_FALSE(isAbsoluteFilePath("\\\\srv\\x"));
}

} // namespace
} // namespace tarn::core
