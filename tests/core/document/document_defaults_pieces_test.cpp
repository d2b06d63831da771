// Property defaults and reset, pasted pieces and applied curves.
#include "core/document/document.h"
#include "core/model/modifier_table.h"
#include "core/model/rig_pin.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::core {
namespace {

// These tests cover the defaults a Document works out for a property, resetting to them, pasting
// copied pieces onto a layer and applying a curve to selected keys. Each starts from its own
// PiecesFixture, adds layers and then names properties by composition, layer, effect and key.
// Edits report how many things they changed, and the tests compare that count with the number of
// history steps. Defaults and reset belong together: what propertyDefault gives for a position is
// what a reset puts back.
Time piecesSec(double s) {
  return secondsToTime(s);
}

// A 20 s composition and a 300 × 200 still picture. Building them leaves steps in the history, so
// the tests compare its size before and after an edit.
struct PiecesFixture {
  Document doc;
  ObjectId comp = 0;
  ObjectId footage = 0;
  PiecesFixture() {
    comp = doc.createComp("Main", 1920, 1080, {25, 1}, piecesSec(20), Color{0, 0, 0, 1}, 0, false);
    FootageData f;
    f.path = "/media/pic.png";
    f.width = 300;
    f.height = 200;
    footage = doc.importFootage("pic", f);
  }
};

// A missing default becomes NaN, which equals nothing, so the comparison fails instead of the test
// reading an empty optional.
Vec2 point(const std::optional<Value>& v) {
  return v ? std::get<Vec2>(*v) : Vec2{NAN, NAN};
}
double number(const std::optional<Value>& v) {
  return v ? std::get<double>(*v) : NAN;
}

TEST(PropertyDefaults, FittedToTheLayerAndItsComposition) {
  PiecesFixture f;
  Document& doc = f.doc;
  const ObjectId text = doc.addTextLayer(f.comp, "T", "Hi", 50, 0);
  const ObjectId pic = doc.addLayer(f.comp, f.footage, 0);
  const ObjectId camera = doc.addCamera(f.comp, "Cam", 0);
  const ObjectId light = doc.addLight(f.comp, "Light", 0, 0);
  const ObjectId solid = doc.addSolid(f.comp, "S", Color{1, 0, 0, 1}, {100, 100}, 0);
  ASSERT_TRUE(text && pic && camera && light && solid);
  const auto def = [&](ObjectId layer, const char* key) {
    return doc.propertyDefault({f.comp, layer, 0, key});
  };

  EXPECT_EQ(point(def(text, "transform.position")), (Vec2{960, 540}));
  EXPECT_EQ(point(def(text, "transform.anchorPoint")), (Vec2{0, 0}));
  // The anchor is the centre of the 300 × 200 picture. The text layer's anchor above stays at its
  // origin.
  EXPECT_EQ(point(def(pic, "transform.anchorPoint")), (Vec2{150, 100}));
  EXPECT_EQ(point(def(camera, "transform.position")), (Vec2{960, 540}));
  // 960 is half the composition's width, which gives a distance of about 2666.7. The tolerance
  // allows for rounding in the tangent.
  EXPECT_NEAR(number(def(camera, "transform.positionZ")), -960 / std::tan(0.34555599327310527),
              1e-9);
  EXPECT_EQ(number(def(camera, "transform.pointOfInterestZ")), 0);
  // A light doesn't start at the centre (960, 540): its x is 192 more and its y 162 less.
  EXPECT_EQ(point(def(light, "transform.position")), (Vec2{1152, 378}));
  EXPECT_EQ(number(def(light, "transform.positionZ")), -486);
  // Some properties have no default. An empty optional says so, as it does for a layer that
  // doesn't exist.
  EXPECT_FALSE(def(solid, "solid.color"));
  EXPECT_FALSE(def(text, "text.source"));
  EXPECT_FALSE(doc.propertyDefault({f.comp, 0, 0, "renderer.engine"}));
  EXPECT_FALSE(doc.propertyDefault({f.comp, 999, 0, "transform.position"}));
}

TEST(PropertyDefaults, ModifierSettingsDefaultToAFreshModifier) {
  PiecesFixture f;
  Document& doc = f.doc;
  const ObjectId n = doc.addNull(f.comp, "N", 0);
  const PropertyRef pos{f.comp, n, 0, "transform.position"};
  ASSERT_TRUE(doc.addModifier(pos, "shake"));
  // The expected value comes from a modifier built for the same property, so the test needs no
  // settings of its own written down.
  const Modifier fresh = makeModifier("shake", *doc.project.findProperty(pos));
  ASSERT_FALSE(fresh.settings.empty());
  const Property& first = fresh.settings.front();
  const auto d = doc.propertyDefault({f.comp, n, 0, modifierParamKey(pos.match, 0, first.match)});
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, first.value);
  // The position has one modifier, at index 0, so index 1 leads nowhere.
  EXPECT_FALSE(doc.propertyDefault({f.comp, n, 0, modifierParamKey(pos.match, 1, first.match)}));
}

TEST(PropertyReset, AnimatedValuesGetAKeyAndOnlyChangesCount) {
  PiecesFixture f;
  Document& doc = f.doc;
  const ObjectId n = doc.addNull(f.comp, "N", 0);
  const PropertyRef opacity{f.comp, n, 0, "transform.opacity"};
  const PropertyRef position{f.comp, n, 0, "transform.position"};
  const PropertyRef rotation{f.comp, n, 0, "transform.rotation"};
  doc.setKeyframe(opacity, 0, 20.0);
  doc.setKeyframe(opacity, piecesSec(4), 40.0);
  doc.setValue(position, Vec2{5, 5}, 0);
  const std::size_t steps = doc.history().size();

  // Opacity and position change, while rotation already has its default and isn't counted. That
  // gives 2, in a single step.
  EXPECT_EQ(doc.resetProperty({opacity, position, rotation}, piecesSec(2)), 2);
  ASSERT_EQ(doc.history().size(), steps + 1);
  EXPECT_EQ(doc.history().back().name, "Reset");
  const Property& o = *doc.project.findProperty(opacity);
  // Opacity is animated, so the reset adds a key with 100 at 2 s between those at 0 s and 4 s and
  // leaves these alone.
  ASSERT_EQ(o.keys.size(), 3u);
  EXPECT_EQ(o.keys[1].t, piecesSec(2));
  EXPECT_EQ(o.keys[1].v, Value{100.0});
  EXPECT_EQ(doc.project.findProperty(position)->value, Value{(Vec2{960, 540})});
  // Everything here is back at its default, so nothing is counted and no step is added.
  EXPECT_EQ(doc.resetProperty({position, rotation}, 0), 0);
  EXPECT_EQ(doc.history().size(), steps + 1);
}

TEST(PropertyReset, ARiggingParameterDeletesAllPinsHighestFirst) {
  PiecesFixture f;
  Document& doc = f.doc;
  const ObjectId n = doc.addNull(f.comp, "N", 0);
  EffectInstance rig{
      555, "tarn.rigging", "", true, {makeProperty("rig.stiffness", "Stiffness", 9.0)}, ""};
  doc.mutateLayer(f.comp, n, [&rig](Layer& l) {
    l.effects.push_back(rig);
    return true;
  });
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(doc.addRigPin(f.comp, n, 555, {}, {}, 0, 0), i);
  const std::size_t steps = doc.history().size();
  // Resetting one parameter of the rigging effect also removes its three pins, all within one
  // step, so a single undo brings them back.
  const int count = doc.resetProperty({PropertyRef{f.comp, n, 555, "rig.stiffness"}}, 0);
  EXPECT_GE(count, 3);
  ASSERT_EQ(doc.history().size(), steps + 1);
  const EffectInstance& e = *doc.project.findLayer(f.comp, n)->findEffect(555);
  EXPECT_EQ(rigPinCount(e), 0);
  ASSERT_TRUE(doc.undo());
  EXPECT_EQ(rigPinCount(*doc.project.findLayer(f.comp, n)->findEffect(555)), 3);
}

// ---- pasted pieces ----

TEST(PastePieces, KeysFollowTheInPointAndEffectsGetNewIds) {
  PiecesFixture f;
  Document& doc = f.doc;
  const ObjectId a = doc.addSolid(f.comp, "A", Color{1, 1, 1, 1}, {100, 100}, 0);
  const ObjectId b = doc.addSolid(f.comp, "B", Color{1, 1, 1, 1}, {100, 100}, 1);
  doc.setLayerInOut(f.comp, b, piecesSec(10), piecesSec(20));
  // New ids start far above 7 and 8, the ids in the pieces, so a copied effect that kept its old
  // id would show.
  doc.project.nextId = 1000;

  LayerPieces pieces;
  // Key times are meant relative to this in point: 3 s and 5 s lie 1 s and 3 s after it. On layer
  // B, which starts at 10 s, they become 11 s and 13 s.
  pieces.sourceIn = piecesSec(2);
  Property opacity = makeProperty("transform.opacity", "Opacity", 100.0);
  opacity.keys = {Keyframe{piecesSec(3), 10.0}, Keyframe{piecesSec(5), 90.0}};
  pieces.properties.push_back({"", opacity});
  pieces.properties.push_back(
      {"", makeProperty("transform.rotation", "Rotation", Color{1, 0, 0, 1})});
  pieces.effects.push_back(EffectInstance{7, "ofx.test.blur", "", true, {}, ""});
  pieces.effects.push_back(
      EffectInstance{8, "tarn.retime", "", true, {}, "Retime"}); // needs timed footage
  pieces.modifiers.push_back({"", "no.such", Modifier{"shake", true, {}}});
  pieces.modifiers.push_back({"", "no.other", Modifier{"shake", true, {}}});
  // Both target layers are solids, so this can't be applied to either.
  pieces.textAnimator = qta::defaultSetup();

  std::vector<std::string> notes;
  doc.beginUndoGroup("Paste");
  const int first = doc.pastePieces(f.comp, b, pieces, &notes);
  const int second = doc.pastePieces(f.comp, b, pieces, &notes);
  doc.pastePieces(f.comp, a, pieces, &notes);
  doc.endUndoGroup();
  EXPECT_EQ(first, 2);
  // The second paste counts the opacity and the blur again. The keys fall on the same times and
  // stay two, but the effect is added once more.
  EXPECT_EQ(second, 2);
  EXPECT_EQ(doc.history().back().name, "Paste");
  const Layer& l = *doc.project.findLayer(f.comp, b);
  const Property& o = *l.transformProperty("transform.opacity");
  ASSERT_EQ(o.keys.size(), 2u);
  EXPECT_EQ(o.keys[0].t, piecesSec(11));
  EXPECT_EQ(o.keys[1].t, piecesSec(13));
  ASSERT_EQ(l.effects.size(), 2u);
  EXPECT_NE(l.effects[0].id, l.effects[1].id);
  EXPECT_NE(l.effects[0].id, 7);
  // Equal notes appear once: B was pasted to twice and two modifiers failed on it. The animator
  // note names no layer, so A adds no second one.
  EXPECT_EQ(notes, (std::vector<std::string>{"Retime doesn't fit on B", "Rotation isn't on B",
                                             "The modifier's property isn't on B",
                                             "A Text Animator goes on text layers",
                                             "Retime doesn't fit on A", "Rotation isn't on A",
                                             "The modifier's property isn't on A"}));
  EXPECT_EQ(doc.pastePieces(f.comp, 999, pieces, &notes), 0);
}

TEST(ApplyCurve, OnlySegmentsBetweenSelectedNeighbours) {
  PiecesFixture f;
  Document& doc = f.doc;
  const ObjectId n = doc.addNull(f.comp, "N", 0);
  const PropertyRef opacity{f.comp, n, 0, "transform.opacity"};
  for (int s = 0; s < 3; ++s)
    doc.setKeyframe(opacity, piecesSec(s), 10.0 * s);
  const std::size_t steps = doc.history().size();
  const EaseHandle out{0.5, 0}, in{0.5, 1};
  // The key at 1 s lies between the two selected keys, so they are not neighbours and there is no
  // segment to change.
  EXPECT_EQ(doc.applyCurve({{opacity, {0, piecesSec(2)}}}, out, in, 0), 0);
  EXPECT_EQ(doc.history().size(), steps);
  EXPECT_EQ(doc.applyCurve({{opacity, {0, piecesSec(1), piecesSec(2)}}}, out, in, 0), 2);
  ASSERT_EQ(doc.history().size(), steps + 1);
  EXPECT_EQ(doc.history().back().name, "Apply Curve");
  const auto& keys = doc.project.findProperty(opacity)->keys;
  EXPECT_EQ(keys[0].out, Interpolation::Bezier);
  EXPECT_EQ(keys[0].easeOut, out);
  // A segment's curve is shared between its ends: the out handle goes to the left key, the in
  // handle to the right one. The middle key therefore gets both.
  EXPECT_EQ(keys[1].easeIn, in);
  EXPECT_EQ(keys[2].easeIn, in);
  // No selected segment starts at the last key, so its outgoing side stays linear.
  EXPECT_EQ(keys[2].out, Interpolation::Linear);
}

} // namespace
} // namespace tarn::core
