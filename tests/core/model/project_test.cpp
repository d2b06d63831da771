/*
 * Builds small projects in memory and checks the queries on them: finding items, layers and
 * properties, walking nested compositions and parent chains, working out durations and footage
 * frames, and rewriting layer references. Many cases aim at the limits, such as cycles, missing
 * ids, zero frame rates and depth bounds, where a query has to end with a plain answer. Several
 * helpers return pointers into the project, so tests compare addresses and must finish using them
 * before a list changes.
 */
#include "core/model/project.h"
#include "core/model/transform_sets.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarn::core {
namespace {

Time projectSec(double s) {
  return secondsToTime(s);
}

Item compItem(ObjectId id, CompData data = {}) {
  return Item{id, "Comp", 0, std::move(data)};
}

// Sets only identity, kind and source; everything else keeps the defaults of Layer, and tests
// change the fields they need on the returned copy.
Layer layer(ObjectId id, LayerKind kind, ObjectId source = 0) {
  Layer l;
  l.id = id;
  l.kind = kind;
  l.source = source;
  return l;
}

// A composition 1 with one layer 10 whose position carries a modifier.
Project propertyFixture() {
  Project p;
  CompData c;
  Layer l = layer(10, LayerKind::Solid);
  l.transform = defaultTransformProperties({100, 100}, {1920, 1080});
  // Has the same match as a transform property, so a search that looked here first would return
  // "Shadowed" instead of "Position".
  l.contents = {makeProperty("transform.position", "Shadowed", Vec2{1, 1})};
  Modifier shake{"shake", true, {makeProperty("shake.amplitude", "Amplitude", 50.0)}};
  // The transform list must be filled before this, as the result is used unchecked. The layer is
  // copied into the composition further down, so the modifier has to be attached first.
  l.transformProperty("transform.position")->modifiers.push_back(shake);
  EffectInstance blur{
      20, "tarn.gaussianBlur", "", true, {makeProperty("blur.radius", "Radius", 5.0)}, ""};
  l.effects.push_back(blur);
  c.layers.push_back(l);
  p.items.push_back(compItem(1, c));
  p.items.push_back(Item{2, "Footage", 0, FootageData{}});
  return p;
}

TEST(ProjectQueries, FindProperty) {
  const Project p = propertyFixture();
  // A reference names composition, layer, effect and match. Layer 0 means the composition's own
  // renderer settings, and adding an effect id to that finds nothing. A match with
  // "#index/setting" goes on into the property's modifiers; a malformed or overflowing index gives
  // null instead of falling back to the property itself.
  struct Case {
    PropertyRef ref;
    const char* expectedName; // null: not found
  } cases[] = {
      {{1, 10, 0, "transform.position"}, "Position"}, // transform wins over contents
      {{1, 0, 0, "renderer.samples"}, "Samples"},
      {{1, 0, 20, "renderer.samples"}, nullptr},
      {{1, 10, 20, "blur.radius"}, "Radius"},
      {{1, 10, 21, "blur.radius"}, nullptr},
      {{1, 11, 0, "transform.position"}, nullptr},
      {{2, 10, 0, "transform.position"}, nullptr}, // footage item is no composition
      {{1, 10, 0, "transform.position#0/shake.amplitude"}, "Amplitude"},
      {{1, 10, 0, "transform.position#1/shake.amplitude"}, nullptr},
      {{1, 10, 0, "transform.position#/shake.amplitude"}, nullptr},
      {{1, 10, 0, "transform.position#a/shake.amplitude"}, nullptr},
      {{1, 10, 0, "transform.position#0"}, nullptr},
      {{1, 10, 0, "transform.position#0x/shake.amplitude"}, nullptr},
      {{1, 10, 0, "transform.position#99999999999999999999999/shake.amplitude"}, nullptr},
      {{1, 10, 0, "transform.position#0/missing"}, nullptr},
  };
  for (const auto& c : cases) {
    const Property* found = p.findProperty(c.ref);
    if (c.expectedName) {
      ASSERT_NE(found, nullptr) << c.ref.key();
      EXPECT_EQ(found->name, c.expectedName) << c.ref.key();
    } else {
      EXPECT_EQ(found, nullptr) << c.ref.key();
    }
  }
  EXPECT_EQ((PropertyRef{1, 10, 0, "a.b"}).key(), "1:10:0:a.b");
}

// Lookups in lists long enough to be indexed stay right however the lists
// change between them: removal, insertion at the front, reordering, renamed
// keys and a whole new project at the same address.
TEST(ProjectQueries, LookupsFollowEveryEdit) {
  // Forty entries at each level make the lists long. Every composition uses the same layer ids,
  // base + 1000 up to base + 1039, so a lookup that forgot which composition it was in would
  // return a layer with the right id at the wrong address.
  auto build = [](ObjectId base) {
    Project p;
    for (ObjectId i = 0; i < 40; ++i) {
      CompData c;
      for (ObjectId j = 0; j < 40; ++j) {
        Layer l = layer(base + 1000 + j, LayerKind::Solid);
        for (int k = 0; k < 40; ++k)
          l.contents.push_back(makeProperty("p." + std::to_string(k), "P", double(k)));
        c.layers.push_back(std::move(l));
      }
      p.items.push_back(compItem(base + i, std::move(c)));
    }
    return p;
  };
  // Compares addresses rather than contents, so an entry remembered from before an edit fails even
  // if it looks equal. Ids and matches have to be unique within their lists for this to hold. The
  // lookups also leave any index filled, ready to be outdated by the next edit.
  auto check = [](const Project& p) {
    for (const Item& item : p.items) {
      ASSERT_EQ(p.findItem(item.id), &item);
      const CompData* c = item.comp();
      for (std::size_t j = 0; j < c->layers.size(); ++j) {
        const Layer& l = c->layers[j];
        ASSERT_EQ(p.findLayer(item.id, l.id), &l);
        ASSERT_EQ(p.layerIndex(item.id, l.id), int(j));
        for (const Property& q : l.contents)
          ASSERT_EQ(p.findProperty({item.id, l.id, 0, q.match}), &q);
      }
      EXPECT_EQ(p.findLayer(item.id, 999999), nullptr);
      EXPECT_EQ(p.findProperty({item.id, c->layers[0].id, 0, "p.none"}), nullptr);
    }
    EXPECT_EQ(p.findItem(999999), nullptr);
  };
  Project p = build(1);
  check(p);
  p.items.erase(p.items.begin() + 3);
  p.items.insert(p.items.begin(),
                 compItem(500, p.items[5].comp() ? *p.items[5].comp() : CompData{}));
  // After the erase and the insertion at the front, index 10 holds item 11. The reference stays
  // valid until the whole project is replaced, as p.items is not resized in between.
  CompData& c = *p.items[10].comp();
  std::reverse(c.layers.begin(), c.layers.end());
  c.layers.erase(c.layers.begin() + 7);
  Layer& l = c.layers[2];
  std::reverse(l.contents.begin(), l.contents.end());
  // Changes a key in place: neither the address nor the length of the list changes, so only the
  // text itself reveals the edit. In the reversed list index 4 was "p.35".
  l.contents[4].match = "p.renamed";
  check(p);
  // Has to run before the insertion into c.layers below, which invalidates the reference l.
  EXPECT_EQ(p.findProperty({p.items[10].id, l.id, 0, "p.renamed"}), &l.contents[4]);
  // A repeated id finds its first layer, by scanning and then from the table.
  c.layers.insert(c.layers.begin() + 20, c.layers[30]);
  // The copy of layer 30 now sits at 20 and pushes the original to 31, so two layers share this
  // id.
  const ObjectId twice = c.layers[20].id;
  EXPECT_EQ(p.findLayer(p.items[10].id, twice), &c.layers[20]);
  EXPECT_EQ(p.findLayer(p.items[10].id, twice), &c.layers[20]);
  // A layer behind the insertion must be found at its shifted position.
  EXPECT_EQ(p.findLayer(p.items[10].id, c.layers[35].id), &c.layers[35]);
  // Item ids now run from 2 to 41. Most of them existed before at other positions, and item 1 is
  // gone.
  p = build(2);
  check(p);
  EXPECT_EQ(p.findItem(1), nullptr);
}

TEST(ProjectQueries, LookupsByKind) {
  Project p = propertyFixture();
  // Item 2 exists but is footage, so looking for a composition or its layers there gives null
  // rather than misreading its data.
  EXPECT_EQ(p.findComp(2), nullptr);
  EXPECT_EQ(p.findLayer(2, 10), nullptr);
  EXPECT_NE(p.findLayer(1, 10), nullptr);
  EXPECT_EQ(p.layerIndex(1, 10), 0);
  // A missing layer is -1, as 0 is a valid index.
  EXPECT_EQ(p.layerIndex(1, 11), -1);
}

// A chain of compositions 1 → 2 → … → n, the last holding a sound footage layer.
Project nestedSound(int n) {
  Project p;
  const ObjectId footage = 1000;
  FootageData f;
  f.audio = true;
  p.items.push_back(Item{footage, "Sound", 0, f});
  // Compositions take ids 1 to n and footage 1000, so a layer's source cannot be mistaken for the
  // wrong item. Sound is reachable only through the last composition, which makes the depth of the
  // search visible.
  for (int i = 1; i <= n; ++i) {
    CompData c;
    c.layers.push_back(i < n ? layer(100 + i, LayerKind::Comp, i + 1)
                             : layer(100 + i, LayerKind::Footage, footage));
    p.items.push_back(compItem(i, c));
  }
  return p;
}

TEST(ProjectQueries, CompHasAudioDepthLimit) {
  const Project p = nestedSound(3);
  EXPECT_TRUE(p.compHasAudio(3, 16)); // depth 16 still looks
  EXPECT_FALSE(p.compHasAudio(3, 17));
  // Composition 1 is examined at depth 14, 2 at 15 and 3 at 16, the last depth that is still
  // searched.
  EXPECT_TRUE(p.compHasAudio(1, 14));  // reaches comp 3 at depth 16
  EXPECT_FALSE(p.compHasAudio(1, 15)); // would need depth 17
  EXPECT_TRUE(p.compHasAudio(1, -5));
}

TEST(ProjectQueries, SelfContainingCompositionsTerminate) {
  // Composition 1 holds 2, while 2 holds both 1 and itself, so a walk without a bound would not
  // end.
  Project p;
  CompData a;
  a.layers.push_back(layer(10, LayerKind::Comp, 2));
  CompData b;
  b.layers.push_back(layer(11, LayerKind::Comp, 1));
  b.layers.push_back(layer(12, LayerKind::Comp, 2));
  p.items.push_back(compItem(1, a));
  p.items.push_back(compItem(2, b));
  p.items.push_back(compItem(3, {}));
  EXPECT_FALSE(p.compUsesComp(1, 3));
  EXPECT_TRUE(p.compUsesComp(1, 2));
  EXPECT_TRUE(p.compUsesComp(2, 1));
  // A composition counts as using itself even when it has no layers, which lets the same query
  // refuse placing it inside itself.
  EXPECT_TRUE(p.compUsesComp(3, 3));
  // The layers here only point at each other, so the search must come back with no sound and no
  // picture.
  EXPECT_FALSE(p.compHasAudio(1, 0));
  EXPECT_FALSE(p.compHasPicture(1, 0));
}

TEST(ProjectQueries, AutoDuration) {
  struct Case {
    double out;
    Rational rate;
    Time expected;
  } cases[] = {
      {4, {30, 1}, projectSec(5)},      {7.01, {30, 1}, frameTime(211, {30, 1})},
      {7, {30, 1}, projectSec(7)}, // exactly on a boundary stays
      {7.01, {0, 1}, projectSec(7.01)}, {7.01, {30, 0}, projectSec(7.01)},
  };
  for (const auto& c : cases) {
    CompData comp;
    comp.frameRate = c.rate;
    Layer l = layer(1, LayerKind::Solid);
    l.out = projectSec(c.out);
    comp.layers.push_back(l);
    Layer cam = layer(2, LayerKind::Camera);
    cam.out = projectSec(100); // cameras do not lengthen the composition
    comp.layers.push_back(cam);
    EXPECT_EQ(autoDuration(comp), c.expected) << c.out;
  }
}

TEST(ProjectQueries, ParentChainIsBounded) {
  Project p;
  CompData c;
  for (int i = 1; i <= 70; ++i) {
    Layer l = layer(i, LayerKind::Null);
    // Each layer's parent is the next one, and 70 ends the chain with 0, meaning no parent.
    l.parent = i + 1 <= 70 ? i + 1 : 0;
    c.layers.push_back(l);
  }
  Layer loopA = layer(100, LayerKind::Null);
  loopA.parent = 101;
  Layer loopB = layer(101, LayerKind::Null);
  loopB.parent = 100;
  c.layers.push_back(loopA);
  c.layers.push_back(loopB);
  p.items.push_back(compItem(1, c));
  // The third argument is the layer looked for and the fourth is where the walk starts. The start
  // itself counts, so 5 is in its own chain.
  EXPECT_TRUE(isInParentChain(p, 1, 5, 5));
  // From 1 to 64 takes 63 steps upward, making 64 the last layer visited.
  EXPECT_TRUE(isInParentChain(p, 1, 64, 1));
  EXPECT_FALSE(isInParentChain(p, 1, 65, 1));  // beyond 64 steps
  EXPECT_FALSE(isInParentChain(p, 1, 7, 100)); // a loop ends
  // Without the composition the answer is false, even though both ids are equal.
  EXPECT_FALSE(isInParentChain(p, 9, 1, 1));
}

TEST(ProjectQueries, FootageFrames) {
  // Footage that is not video counts as one frame, shown at every time.
  FootageData still;
  EXPECT_EQ(still.frameCount(), 1);
  EXPECT_EQ(still.frameAt(projectSec(3)), 0);
  FootageData video;
  video.video = true;
  video.duration = projectSec(10);
  // Ten seconds give 300 frames, so the rate used when none is set is 30. Times outside the
  // footage are held to the first or last frame, 0 or 299.
  EXPECT_EQ(video.frameCount(), 300);
  EXPECT_EQ(video.frameAt(projectSec(20)), 299);
  EXPECT_EQ(video.frameAt(projectSec(-1)), 0);
  // A rate that cannot be divided out makes the video behave like a still instead of dividing by
  // zero.
  video.rate = {30, 0};
  EXPECT_EQ(video.frameCount(), 1);
  EXPECT_EQ(video.frameAt(projectSec(2)), 0);
}

TEST(ProjectQueries, FindFootageByPath) {
  Project p;
  FootageData f;
  f.path = "C:\\Media\\Clip.MOV";
  p.items.push_back(Item{7, "Clip", 0, f});
  p.items.push_back(Item{8, "Empty", 0, FootageData{}});
  struct Case {
    const char* path;
    ObjectId found;
  };
  // Paths are case-sensitive here; "\\" and "/" still name the same folder.
  const Case cases[] = {
      {"C:\\Media\\Clip.MOV", 7},
      {"C:/Media/Clip.MOV", 7},
      {"C:\\Media/Clip.MOV", 7},
      {"c:/media/clip.mov", 0},
      {"C:/Media/Clip.mov", 0},
      {"C:/Media/other.mov", 0},
      {"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(p.findFootageByPath(c.path), c.found) << c.path;
}

TEST(ProjectQueries, EnumerationNames) {
  EXPECT_EQ(blendModeFromName("Normal"), BlendMode::Normal);
  EXPECT_FALSE(blendModeFromName("normal").has_value());
  // A value outside the enumeration is named like the normal mode, so the name cannot be used to
  // detect it.
  EXPECT_EQ(blendModeName(static_cast<BlendMode>(99)), "Normal");
  EXPECT_EQ(blendModeName(BlendMode::ColorDodge), "Color Dodge");
  EXPECT_EQ(layerKindName(LayerKind::Polyline3D), "polyline3d");
  EXPECT_EQ(layerKindFromName("text"), LayerKind::Text);
  EXPECT_EQ(matteModeName(MatteMode::LumaInverted), "Luma Inverted");
}

TEST(ProjectQueries, PictureAndSound) {
  Project p;
  FootageData sound;
  sound.audio = true;
  sound.audioOnly = true;
  p.items.push_back(Item{5, "Sound", 0, sound});
  const Layer footage = layer(1, LayerKind::Footage, 5);
  EXPECT_TRUE(p.isSoundOnly(footage));
  EXPECT_FALSE(p.hasPicture(footage));
  EXPECT_TRUE(p.hasAudio(footage));
  Layer pictureOnly = footage;
  // The file has sound, but the layer's choice of streams overrides it.
  pictureOnly.streams = LayerStreams::Picture;
  EXPECT_FALSE(p.hasAudio(pictureOnly));
  EXPECT_FALSE(p.hasPicture(layer(2, LayerKind::Camera)));
}

TEST(ProjectQueries, RemapLayerRefs) {
  Layer l = layer(1, LayerKind::Particles, 77);
  l.parent = 5;
  l.matte = 0;
  l.link = 6;
  l.lineOf = 5;
  // The static value and the keys are remapped separately. The keys hold 0, -2 and 6, of which
  // only 6 names a layer; the other two must come through unchanged.
  Property target = makeProperty("particles.layer", "Emitter", std::int64_t{5});
  target.keys = {Keyframe{0, std::int64_t{0}}, Keyframe{10, std::int64_t{-2}},
                 Keyframe{20, std::int64_t{6}}};
  l.contents.push_back(target);
  // Holds the same 5 as the emitter, which proves that the match and not the value decides what is
  // a reference.
  l.contents.push_back(
      makeProperty("particles.count", "Count", std::int64_t{5})); // not a reference
  Property opacity = makeProperty("transform.opacity", "Opacity", 100.0);
  opacity.modifiers.push_back(
      Modifier{"proximity", true, {makeProperty("proximity.target", "Target", std::int64_t{6})}});
  l.transform.push_back(opacity);
  int calls = 0;
  // Multiplying by 100 makes a remapped id easy to tell from an untouched one and would expose a
  // reference mapped twice, 5 becoming 50000.
  remapLayerRefs(l, [&calls](ObjectId id) {
    ++calls;
    return id * 100;
  });
  EXPECT_EQ(l.parent, 500);
  EXPECT_EQ(l.matte, 0);
  EXPECT_EQ(l.link, 600);
  // Neither lineOf nor source is rewritten here, so a caller that needs them changed must do it
  // separately.
  EXPECT_EQ(l.lineOf, 5);
  EXPECT_EQ(l.source, 77);
  const Property& t = l.contents[0];
  EXPECT_EQ(t.value, Value(std::int64_t{500}));
  EXPECT_EQ(t.keys[0].v, Value(std::int64_t{0}));
  EXPECT_EQ(t.keys[1].v, Value(std::int64_t{-2}));
  EXPECT_EQ(t.keys[2].v, Value(std::int64_t{600}));
  EXPECT_EQ(l.contents[1].value, Value(std::int64_t{5}));
  EXPECT_EQ(l.transform[0].modifiers[0].settings[0].value, Value(std::int64_t{600}));
  // The five are parent, link, the emitter's value, its key holding 6, and the proximity target
  // inside the modifier.
  EXPECT_EQ(calls, 5); // once per non-zero reference
}

TEST(DefaultSets, TransformAndRenderer) {
  auto t = defaultTransformProperties({300, 200}, {1920, 1080});
  ASSERT_EQ(t.size(), 8u);
  // The anchor is the middle of the layer's 300 by 200, and the position is the middle of the 1920
  // by 1080 frame.
  EXPECT_EQ(findIn(t, "transform.anchorPoint")->value, Value(Vec2{150, 100}));
  EXPECT_EQ(findIn(t, "transform.position")->value, Value(Vec2{960, 540}));
  // Distinct numbers reveal swapped arguments; the sixth is the depth of the point of interest.
  auto cam = pointOfInterestProperties(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(findIn(cam, "transform.anchorPoint"), nullptr);
  EXPECT_EQ(findIn(cam, "transform.rotation")->name, "Z Rotation");
  EXPECT_EQ(findIn(cam, "transform.pointOfInterestZ")->value, Value(6.0));
  auto r = defaultRendererProperties();
  ASSERT_EQ(r.size(), 20u);
  // Clamping returns the nearest limit: 5000 samples become 1024, and a time scale of 0 becomes
  // 0.05, so the physics clock cannot be stopped this way.
  EXPECT_EQ(findIn(r, "renderer.samples")->clampToRange(5000.0), Value(1024.0));
  EXPECT_EQ(findIn(r, "physics.world.timeScale")->clampToRange(0.0), Value(0.05));
  EXPECT_EQ(findIn(r, "renderer.engine")->value, Value(std::int64_t{0}));
}

TEST(ProjectQueries, RendererNotices) {
  CompData c;
  Layer l = layer(1, LayerKind::Solid);
  l.threeD = true;
  EXPECT_TRUE(blendModeWarning(l, &c).has_value());
  // The two notices depend on the engine in turn. The 3D layer is warned about under the default
  // engine and no longer under engine 2, where it is the light added below that brings up the
  // composition's own warning.
  c.rendererProperty("renderer.engine")->value = std::int64_t{2};
  EXPECT_FALSE(blendModeWarning(l, &c).has_value());
  EXPECT_FALSE(c.rendererWarning().has_value());
  c.layers.push_back(layer(2, LayerKind::Light));
  EXPECT_TRUE(c.rendererWarning().has_value());
}

} // namespace
} // namespace tarn::core
