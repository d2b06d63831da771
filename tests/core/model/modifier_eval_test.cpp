/*
 * Checks what a property's modifier list does to a value: evaluateModifiers takes the value,
 * passes it through the enabled modifiers in list order and clamps the outcome to the property's
 * range. The tests build a Property, attach modifiers, fill a ModifierTime with the clock and,
 * where layers matter, a small Project, then compare the result with numbers worked out by hand.
 * Evaluators are found by type in a registry shared by the whole process, so the tests that
 * register their own use keys no built-in has. The sound level hook is shared in the same way and
 * has to be cleared after use.
 */
#include "core/model/modifier_eval.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "core/model/layer.h"
#include "core/model/modifier_math.h"
#include "core/model/modifier_table.h"
#include "core/model/project.h"
#include "core/model/tracker_data.h"

namespace tarn::core {
namespace {

// The match string doubles as the display name, since the tests look at the match alone.
Property prop(std::string match, Value v) { return makeProperty(match, match, std::move(v)); }

// Holds just the settings passed in, unlike makeModifier, which fills in a type's parameters with
// their defaults. That suits types whose test evaluators read no settings.
Modifier modifierOf(std::string type, std::vector<Property> settings, bool enabled = true) {
  Modifier m;
  m.type = std::move(type);
  m.enabled = enabled;
  m.settings = std::move(settings);
  return m;
}

// Sets ticks and seconds from the same number so that the two clocks agree. The defaults, 10 s at
// 10 frames per second, give 100 frames of 0.1 s each. Project, composition and layer are left for
// the tests that need them, and the fixed seed makes noise repeatable.
ModifierTime timeAt(double seconds, double duration = 10, double fps = 10) {
  ModifierTime t;
  t.t = secondsToTime(seconds);
  t.seconds = seconds;
  t.duration = duration;
  t.fps = fps;
  t.seed = 1234;
  return t;
}

// std::get throws when the variant holds another type, so a modifier that changes the kind of
// value fails the test instead of being converted.
double num(const Value& v) { return std::get<double>(v); }
Vec2 pt(const Value& v) { return std::get<Vec2>(v); }

TEST(ModifierEvaluation, RunsInOrderAndClamps) {
  registerModifierEvaluator("test.add", [](const Modifier&, const Property&, Value v, const ModifierTime&) {
    return Value(std::get<double>(v) + 1);
  });
  registerModifierEvaluator("test.double", [](const Modifier&, const Property&, Value v, const ModifierTime&) {
    return Value(std::get<double>(v) * 2);
  });
  Property p = prop("blur.amount", 0.0);
  p.max = 100;
  p.modifiers = {modifierOf("test.add", {}), modifierOf("test.double", {})};
  // (5 + 1) × 2 = 12, while the reverse order would give 11. For 60 the chain gives 122, and the
  // clamp brings it down to 100.
  EXPECT_EQ(num(evaluateModifiers(p, 5.0, timeAt(0))), 12);
  EXPECT_EQ(num(evaluateModifiers(p, 60.0, timeAt(0))), 100);
  p.modifiers[0].enabled = false;
  // With the first modifier disabled just the doubling is left: 5 × 2 = 10.
  EXPECT_EQ(num(evaluateModifiers(p, 5.0, timeAt(0))), 10);
  // A type without an evaluator passes the value on; the clamp still applies.
  p.modifiers = {modifierOf("test.unknown", {})};
  EXPECT_EQ(num(evaluateModifiers(p, 150.0, timeAt(0))), 100);
}

TEST(ModifierEvaluation, PrefixLookup) {
  // The key ends in a dot and stands for the types that begin with it. The 150 it returns lies
  // above the maximum set below, so a result of 100 shows both that the evaluator ran and that its
  // answer was clamped.
  registerModifierEvaluator("qlx.", [](const Modifier&, const Property&, Value, const ModifierTime&) { return Value(150.0); });
  Property p = prop("blur.amount", 0.0);
  p.min = 0;
  p.max = 100;
  p.modifiers = {modifierOf("qlx.plugin.wave", {})};
  EXPECT_EQ(num(evaluateModifiers(p, 5.0, timeAt(0))), 100);
  p.modifiers = {modifierOf("qlx", {})};
  // "qlx" is shorter than the key "qlx.", so the key does not begin it and the 5 comes back
  // unchanged.
  EXPECT_EQ(num(evaluateModifiers(p, 5.0, timeAt(0))), 5);
  // Never reached for a colour; nor clamped.
  Property colour = prop("fill.color", Color{2, 0, 0, 1});
  // The red of 2 exceeds this maximum on purpose: were colours clamped, the comparison below would
  // fail.
  colour.max = 1;
  colour.modifiers = {modifierOf("qlx.plugin.wave", {})};
  EXPECT_EQ(evaluateModifiers(colour, Color{2, 0, 0, 1}, timeAt(0)), Value(Color{2, 0, 0, 1}));
  // An empty entry is passed over.
  registerModifierEvaluator("qlx.", ModifierEvaluator{});
  p.modifiers = {modifierOf("qlx.plugin.wave", {})};
  EXPECT_EQ(num(evaluateModifiers(p, 5.0, timeAt(0))), 5);
}

TEST(ModifierEvaluation, PrefixLookupAmongKeysOfOneLetter) {
  // Keys of one first letter ("linear" among them): the shortest non-empty
  // key that begins the type answers.
  const auto answer = [](double v) {
    // Captures the number by value because the registry keeps the evaluator after this call has
    // returned.
    return [v](const Modifier&, const Property&, Value, const ModifierTime&) { return Value(v); };
  };
  registerModifierEvaluator("lookup.", answer(1));
  registerModifierEvaluator("lookup.deep.", answer(2));
  registerModifierEvaluator("lookupX", answer(3));
  // This empty entry is shorter than the other keys and also begins "lookup.deep.wave". The search
  // has to step over it and go on to "lookup." rather than stop here.
  registerModifierEvaluator("lo", ModifierEvaluator{});
  struct Case {
    const char* type;
    double expected;
  };
  // The input is 5 and no evaluator here returns 5, so an expected 5 means that no evaluator
  // answered for the type.
  const auto check = [](std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      Property p = prop("blur.amount", 0.0);
      p.modifiers = {modifierOf(c.type, {})};
      EXPECT_EQ(num(evaluateModifiers(p, 5.0, timeAt(0))), c.expected) << '"' << c.type << '"';
    }
  };
  // Both "lookup." and "lookup.deep." begin the first type; the shorter one wins, hence 1 and not
  // 2.
  check({{"lookup.deep.wave", 1},
         {"lookup.", 1},
         {"lookupXYZ", 3},
         {"lookup", 5},  // shorter than the keys it begins
         {"lo.wave", 5}, // an empty entry
         {"look.up", 5},
         {"l", 5},
         {"", 5}});
  registerModifierEvaluator("lookup.", ModifierEvaluator{});
  // Once "lookup." is emptied, the longer "lookup.deep." gets its turn and answers 2.
  // "lookup.wave" has no other key that begins it, so its value passes through.
  check({{"lookup.deep.wave", 2}, {"lookup.wave", 5}, {"lookupXYZ", 3}});
}

// A position is a Vec2, so the Z part of its modifiers is handed over as a separate property with
// modifiers of its own. A disabled modifier contributes nothing, and with no other in the list no
// property is made.
TEST(ModifierEvaluation, ZShareOfAPosition) {
  Property position = prop("transform.position", Vec2{});
  const Property z = prop("transform.positionZ", 0.0);
  Modifier motion = makeModifier("motion", position);
  motion.enabled = false;
  position.modifiers = {motion};
  EXPECT_FALSE(zModifierProperty(position, z, 1));

  motion.enabled = true;
  motion.setting("motion.startValue")->value = Vec2{10, 20};
  motion.setting("motion.startValue.z")->value = 30.0;
  Modifier shake = makeModifier("shake", position);
  Property& amplitude = *shake.setting("shake.amplitude");
  // Adds a key besides the plain value, so that the checks below cover the scaling of both. It
  // must come before the shake is copied into the position's list, as the copy does not see later
  // edits.
  amplitude.setKeyAt(0, 0.02);
  Modifier track = makeModifier("track", position);
  position.modifiers = {motion, shake, track};
  // The negative scale counts by its size: an amplitude of 0.02 becomes 0.02 × 1920 = 38.4, not
  // -38.4.
  const auto made = zModifierProperty(position, z, -1920);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->match, "transform.positionZ");
  ASSERT_EQ(made->modifiers.size(), 2u); // track is not carried over
  const Modifier& zm = made->modifiers[0];
  EXPECT_EQ(zm.setting("motion.startValue")->value, Value(30.0));
  EXPECT_EQ(zm.setting("motion.scaleValue")->value, Value(0.0));
  // The Z start value has moved into the plain "motion.startValue", so the separate setting must
  // be gone from the made modifier.
  EXPECT_EQ(zm.setting("motion.startValue.z"), nullptr);
  const Property& za = *made->modifiers[1].setting("shake.amplitude");
  EXPECT_NEAR(num(za.value), 0.02 * 1920, 1e-9);
  EXPECT_NEAR(num(za.keys[0].v), 0.02 * 1920, 1e-9);
  // The motion offset reaches Z through the made property: 30 + 0 × curve,
  // plus whatever the carried-over shake adds.
  Property shakeOnly = *made;
  // Runs the shake alone under the same time and seed, which gives the exact amount it adds and
  // leaves the motion's 30 as the whole difference.
  shakeOnly.modifiers = {made->modifiers[1]};
  EXPECT_DOUBLE_EQ(num(evaluateModifiers(*made, 0.0, timeAt(0.3))), 30 + num(evaluateModifiers(shakeOnly, 0.0, timeAt(0.3))));
}

TEST(BuiltInModifiers, LinearMotionCurvesAndFrames) {
  Property opacity = prop("transform.opacity", 0.0);
  Modifier linear = makeModifier("linear", opacity);
  linear.setting("linear.rate")->value = 10.0;
  opacity.modifiers = {linear};
  // Rate times seconds is added to the value: 5 + 10 × 2 = 25. The point below does the same on
  // each axis: (1 + 1 × 2, 1 + 2 × 2) = (3, 5).
  EXPECT_DOUBLE_EQ(num(evaluateModifiers(opacity, 5.0, timeAt(2))), 25);

  Property anchor = prop("transform.anchorPoint", Vec2{});
  Modifier pointRate = makeModifier("linear", anchor);
  pointRate.setting("linear.rate")->value = Vec2{1, 2};
  anchor.modifiers = {pointRate};
  EXPECT_EQ(pt(evaluateModifiers(anchor, Vec2{1, 1}, timeAt(2))), (Vec2{3, 5}));

  Property rotation = prop("transform.rotation", 0.0);
  Modifier motion = makeModifier("motion", rotation);
  motion.setting("motion.startValue")->value = 5.0;
  motion.setting("motion.scaleValue")->value = 100.0;
  motion.setting("motion.duration")->value = 10.0;
  rotation.modifiers = {motion};
  // Linear curve over 10 frames at 10 frames per second: half way at 0.5 s.
  EXPECT_NEAR(num(evaluateModifiers(rotation, 1.0, timeAt(0.5))), 1 + 5 + 50, 1e-9);
  // The 10 frames are over after 1 s; from then on the curve stays at its end value, so the full
  // 100 still applies at 3 s.
  EXPECT_NEAR(num(evaluateModifiers(rotation, 1.0, timeAt(3))), 1 + 5 + 100, 1e-9);

  Property curves = prop("transform.rotation", 0.0);
  Modifier anim = makeModifier("animCurves", curves);
  // The curve spans the 10 s duration and its output is multiplied by this scale: 2.5 s is 0.25 of
  // the way, which gives 0.25 × 10 = 2.5.
  anim.setting("animCurves.scale")->value = 10.0;
  curves.modifiers = {anim};
  EXPECT_NEAR(num(evaluateModifiers(curves, 0.0, timeAt(2.5))), 2.5, 1e-6); // linear handles: y = x
  curves.modifiers[0].setting("animCurves.mirror")->value = true;
  // Mirrored, the curve climbs during the first half and returns during the second. It peaks at 10
  // at 5 s, and at 7.5 s it is half way back, at 5.
  EXPECT_NEAR(num(evaluateModifiers(curves, 0.0, timeAt(5))), 10, 1e-6);
  EXPECT_NEAR(num(evaluateModifiers(curves, 0.0, timeAt(7.5))), 5, 1e-6);

  // One frame: entry 3 from the start is frame index 2; entry 1 from the end the last frame.
  Property one = prop("transform.opacity", 0.0);
  Modifier entries = makeModifier("oneFrame", one);
  entries.setting("oneFrame.1.frame")->value = 3.0;
  entries.setting("oneFrame.1.value")->value = 7.0;
  // makeModifier supplies entry 1 alone; the parameters of entry 2 have to be appended before its
  // settings can be looked up and dereferenced below.
  for (Property& p : oneFrameParams(2, one)) entries.settings.push_back(p);
  entries.setting("oneFrame.2.from")->value = std::int64_t(1);
  entries.setting("oneFrame.2.value")->value = -1.0;
  one.modifiers = {entries};
  EXPECT_EQ(num(evaluateModifiers(one, 0.0, timeAt(0.1))), 0);
  EXPECT_EQ(num(evaluateModifiers(one, 0.0, timeAt(0.2))), 7);
  // Frame index 2 lasts from 0.2 s up to 0.3 s, so a time inside the frame gets the same value as
  // its start.
  EXPECT_EQ(num(evaluateModifiers(one, 0.0, timeAt(0.25))), 7);
  EXPECT_EQ(num(evaluateModifiers(one, 0.0, timeAt(0.3))), 0);
  EXPECT_EQ(num(evaluateModifiers(one, 0.0, timeAt(9.9))), -1); // frame 99 of 100
}

TEST(BuiltInModifiers, ShakeIsSeededAndScaled) {
  Property position = prop("transform.position", Vec2{});
  position.modifiers = {makeModifier("shake", position)}; // 0.02 of the frame size
  ModifierTime t = timeAt(0.37);
  // The amplitude is a share of this scale: 0.02 × 1000 = 20 px across and 0.02 × 500 = 10 px
  // down, which are the bounds checked below.
  t.pointScale = {1000, -500};
  const Vec2 a = pt(evaluateModifiers(position, Vec2{100, 100}, t));
  EXPECT_EQ(a, pt(evaluateModifiers(position, Vec2{100, 100}, t)));
  EXPECT_LE(std::abs(a.x - 100), 20);
  EXPECT_LE(std::abs(a.y - 100), 10);
  // Pins the exact noise: it is sampled at seconds times 2 shakes per second, here 0.74, and
  // multiplied by the 20 px amplitude.
  EXPECT_NEAR(a.x - 100, 20 * valueNoise(t.seed, 0.37 * 2), 1e-9);
  EXPECT_NE(a.x - 100, 0);
  t.seed = 99;
  EXPECT_NE(pt(evaluateModifiers(position, Vec2{100, 100}, t)), a);

  // Consecutive frames hold the same shake for the hold count.
  Property rotation = prop("transform.rotation", 0.0);
  Modifier held = makeModifier("shake", rotation);
  held.setting("shake.consecutive")->value = true;
  held.setting("shake.holdFrames")->value = 4.0;
  rotation.modifiers = {held};
  // At 10 frames per second these times are frames 4, 7 and 8. In blocks of four, frames 4 to 7
  // share one shake and frame 8 starts the next.
  const double f0 = num(evaluateModifiers(rotation, 0.0, timeAt(0.4)));
  EXPECT_EQ(num(evaluateModifiers(rotation, 0.0, timeAt(0.7))), f0);
  EXPECT_NE(num(evaluateModifiers(rotation, 0.0, timeAt(0.8))), f0);
}

TEST(BuiltInModifiers, BounceAfterTheLastKey) {
  Property opacity = prop("transform.opacity", 0.0);
  opacity.setKeyAt(0, 0.0);
  opacity.setKeyAt(kTicksPerSecond, 100.0); // arrives at 100 per second
  Modifier bounce = makeModifier("bounce", opacity);
  opacity.modifiers = {bounce};
  // Up to and including the last key, the incoming value passes unchanged; the bounce starts after
  // it.
  EXPECT_EQ(num(evaluateModifiers(opacity, 50.0, timeAt(0.5))), 50);
  EXPECT_EQ(num(evaluateModifiers(opacity, 100.0, timeAt(1))), 100);
  // Elastic: overshoots with the arrival speed, then dies away.
  const double early = num(evaluateModifiers(opacity, 100.0, timeAt(1.05)));
  EXPECT_GT(early, 100);
  // A sine of 2 swings per second, scaled so that it leaves the key at the arrival speed, with a
  // decay of exp(-4t). At 0.05 s past the key that is about 4.68 × 0.82 = 3.83 above 100. Three
  // seconds past the key the decay factor is near 6e-6, hence the tight bound below.
  EXPECT_NEAR(early - 100, 100 * std::sin(2 * M_PI * 2 * 0.05) / (2 * M_PI * 2) * std::exp(-4 * 0.05), 1e-6);
  EXPECT_LT(std::abs(num(evaluateModifiers(opacity, 100.0, timeAt(4))) - 100), 1e-3);
  // Floor: rebounds against the arrival direction only.
  opacity.modifiers[0].setting("bounce.style")->value = std::int64_t(1);
  for (double s : {1.05, 1.2, 1.3, 1.45}) EXPECT_LE(num(evaluateModifiers(opacity, 100.0, timeAt(s))), 100);
}

// Composition 1 is 1000 × 500 px and holds layers 2 and 3, 50 px apart on the same height. The
// distances and radii in the tests that use it rest on these numbers.
Project proximityProject() {
  Project project;
  Item item;
  item.id = 1;
  CompData comp;
  comp.width = 1000;
  comp.height = 500;
  for (ObjectId id : {2, 3}) {
    Layer l;
    l.id = id;
    l.transform.push_back(prop("transform.position", id == 2 ? Vec2{150, 100} : Vec2{100, 100}));
    comp.layers.push_back(l);
  }
  item.data = comp;
  project.items.push_back(item);
  return project;
}

TEST(BuiltInModifiers, ProximityAddAndPush) {
  const Project project = proximityProject();
  ModifierTime t = timeAt(0);
  t.project = &project;
  t.comp = 1;
  t.layer = 2;

  Property opacity = prop("transform.opacity", 0.0);
  Modifier near = makeModifier("proximity", opacity);
  near.setting("proximity.target")->value = std::int64_t(3);
  near.setting("proximity.amount")->value = 40.0;
  // With no falloff the effect is all or nothing: the full amount inside the radius, none outside
  // it.
  near.setting("proximity.falloff")->value = 0.0;
  opacity.modifiers = {near};
  EXPECT_EQ(num(evaluateModifiers(opacity, 10.0, t)), 50); // 50 px apart, radius 250 px
  opacity.modifiers[0].setting("proximity.radius")->value = 0.04; // 40 px
  EXPECT_EQ(num(evaluateModifiers(opacity, 10.0, t)), 10);
  // No layer has the id 9; a target that cannot be found leaves the value as it is.
  opacity.modifiers[0].setting("proximity.target")->value = std::int64_t(9);
  EXPECT_EQ(num(evaluateModifiers(opacity, 10.0, t)), 10);

  Property position = prop("transform.position", Vec2{150, 100});
  Modifier push = makeModifier("proximity", position);
  push.setting("proximity.target")->value = std::int64_t(3);
  push.setting("proximity.mode")->value = std::int64_t(1);
  push.setting("proximity.falloff")->value = 0.0;
  position.modifiers = {push};
  const Vec2 pushed = pt(evaluateModifiers(position, Vec2{150, 100}, t));
  // In push mode the layer moves straight away from the target until it stands at the radius: 100
  // + 250 = 350. Both layers have the same y, so that stays at 100.
  EXPECT_NEAR(pushed.x, 350, 1e-9);
  EXPECT_NEAR(pushed.y, 100, 1e-9);
}

TEST(BuiltInModifiers, TrackFollowsTrackerData) {
  Project project;
  Item footage;
  footage.id = 5;
  FootageData f;
  f.rate = {10, 1};
  footage.data = f;
  Item item;
  item.id = 1;
  CompData comp;
  Layer tracked;
  tracked.id = 2;
  // Links the layer to the footage above, whose 10 frames per second turn 0.5 s into sample 5.
  tracked.source = 5;
  TrackData data;
  data.referenceFrame = 0;
  for (int i = 0; i < 20; ++i) {
    TrackSample s;
    s.x = 100 + 3 * i;
    s.y = 50 - i;
    s.rotation = i;
    s.scale = 1 + 0.1 * i;
    s.tracked = true;
    data.samples.push_back(s);
  }
  EffectInstance tracker;
  tracker.id = 7;
  tracker.effect = "tarn.tracker";
  tracker.params.push_back(prop("tracker.data", encodeTrackData(data)));
  tracked.effects.push_back(tracker);
  comp.layers.push_back(tracked);
  Layer own;
  own.id = 3;
  comp.layers.push_back(own);
  item.data = comp;
  project.items = {item, footage};

  ModifierTime t = timeAt(0.5); // source frame 5
  t.project = &project;
  t.comp = 1;
  t.layer = 3;
  Property position = prop("transform.position", Vec2{});
  Modifier follow = makeModifier("track", position);
  follow.setting("track.layer")->value = std::int64_t(2);
  position.modifiers = {follow};
  const Vec2 moved = pt(evaluateModifiers(position, Vec2{10, 10}, t));
  // Motion counts from the reference frame: sample 5 is at (115, 45) and sample 0 at (100, 50), so
  // the position moves by (15, -5).
  EXPECT_NEAR(moved.x, 10 + 15, 1e-4);
  EXPECT_NEAR(moved.y, 10 - 5, 1e-4);
  Property rotation = prop("transform.rotation", 0.0);
  // The same modifier serves rotation and scale too; the property it sits on decides which part of
  // the track applies. Sample 5 adds 5 degrees to 1, and its scale of 1.5 turns 50 into 75.
  rotation.modifiers = {follow};
  EXPECT_NEAR(num(evaluateModifiers(rotation, 1.0, t)), 6, 1e-4);
  Property scale = prop("transform.scale", Vec2{100, 100});
  scale.modifiers = {follow};
  EXPECT_NEAR(pt(evaluateModifiers(scale, Vec2{100, 50}, t)).y, 75, 1e-4);
  // Its own layer or a layer without a tracker leaves the value.
  position.modifiers[0].setting("track.layer")->value = std::int64_t(3);
  EXPECT_EQ(pt(evaluateModifiers(position, Vec2{10, 10}, t)), (Vec2{10, 10}));
}

TEST(BuiltInModifiers, PolylineFollowsThePath) {
  Project project;
  Item item;
  item.id = 1;
  CompData comp;
  Layer path;
  path.id = 2;
  path.kind = LayerKind::Shape;
  Path line;
  line.vertices = {PathVertex{0, 0, 0, 0, 0, 0, 0}, PathVertex{100, 0, 0, 0, 0, 0, 0}, PathVertex{100, 100, 0, 0, 0, 0, 0}};
  path.contents.push_back(prop("shape.path", line));
  path.transform.push_back(prop("transform.position", Vec2{10, 20}));
  comp.layers.push_back(path);
  item.data = comp;
  project.items.push_back(item);
  ModifierTime t = timeAt(0);
  t.project = &project;
  t.comp = 1;
  t.layer = 3;

  Property position = prop("transform.position", Vec2{});
  Modifier along = makeModifier("polyline", position);
  along.setting("polyline.layer")->value = std::int64_t(2);
  along.setting("polyline.progress")->value = 25.0;
  position.modifiers = {along};
  Vec2 p = pt(evaluateModifiers(position, Vec2{}, t));
  // The path is 200 px long, so 25 percent is 50 px along the first edge, at (50, 0), plus the
  // layer's position of (10, 20). At 75 percent it is 150 px along, at (100, 50), which lands on
  // (110, 70).
  EXPECT_NEAR(p.x, 60, 1e-6);
  EXPECT_NEAR(p.y, 20, 1e-6);
  position.modifiers[0].setting("polyline.progress")->value = 75.0;
  p = pt(evaluateModifiers(position, Vec2{}, t));
  EXPECT_NEAR(p.x, 110, 1e-6);
  EXPECT_NEAR(p.y, 70, 1e-6);
  Property rotation = prop("transform.rotation", 0.0);
  rotation.modifiers = {position.modifiers[0]};
  // At 75 percent the path runs along positive y, which is a heading of 90 degrees.
  EXPECT_NEAR(num(evaluateModifiers(rotation, 0.0, t)), 90, 1e-6);
}

// A null layer 4 at (200, 0), scaled by `scale` percent, that other layers
// of the project's composition can be parented to.
void addParent(Project& project, double scale) {
  Layer null;
  null.id = 4;
  null.kind = LayerKind::Null;
  null.transform.push_back(prop("transform.position", Vec2{200, 0}));
  null.transform.push_back(prop("transform.scale", Vec2{scale, scale}));
  std::get<CompData>(project.items.front().data).layers.push_back(null);
}

// The layer must exist, since the result of the lookup is dereferenced unchecked. The reference
// points into the composition's layer list, so fetch it again after adding a layer, which may move
// the list's storage.
Layer& layerOf(Project& project, ObjectId id) { return *project.findLayer(1, id); }

TEST(BuiltInModifiers, PlacementCountsParents) {
  Project project = proximityProject();
  addParent(project, 100);
  layerOf(project, 3).parent = 4; // the target moves from (100, 100) to (300, 100)
  ModifierTime t = timeAt(0);
  t.project = &project;
  t.comp = 1;
  t.layer = 2;
  Property opacity = prop("transform.opacity", 0.0);
  Modifier near = makeModifier("proximity", opacity);
  near.setting("proximity.target")->value = std::int64_t(3);
  near.setting("proximity.amount")->value = 40.0;
  near.setting("proximity.falloff")->value = 0.0;
  near.setting("proximity.radius")->value = 0.1; // 100 px: 50 px apart unparented, 150 px parented
  opacity.modifiers = {near};
  EXPECT_EQ(num(evaluateModifiers(opacity, 10.0, t)), 10);
  // Zero means no parent. The ModifierTime points at this same project, so the edit takes effect
  // at the next evaluation.
  layerOf(project, 3).parent = 0;
  EXPECT_EQ(num(evaluateModifiers(opacity, 10.0, t)), 50);

  // The followed path's layer sits at (10, 20) inside the null; the point a
  // quarter along is (50, 0) of the path.
  Layer path;
  path.id = 5;
  path.kind = LayerKind::Shape;
  Path line;
  line.vertices = {PathVertex{0, 0, 0, 0, 0, 0, 0}, PathVertex{100, 0, 0, 0, 0, 0, 0},
                   PathVertex{100, 100, 0, 0, 0, 0, 0}};
  path.contents.push_back(prop("shape.path", line));
  path.transform.push_back(prop("transform.position", Vec2{10, 20}));
  path.parent = 4;
  std::get<CompData>(project.items.front().data).layers.push_back(path);
  Property position = prop("transform.position", Vec2{});
  Modifier along = makeModifier("polyline", position);
  along.setting("polyline.layer")->value = std::int64_t(5);
  along.setting("polyline.progress")->value = 25.0;
  position.modifiers = {along};
  Vec2 p = pt(evaluateModifiers(position, Vec2{}, t));
  // The parent's offset joins the sum: 50 + 10 + 200 = 260. For a follower inside the null, the
  // 200 is taken off again and 60 is left.
  EXPECT_NEAR(p.x, 260, 1e-6);
  EXPECT_NEAR(p.y, 20, 1e-6);
  // A follower inside the same null gets the point in the null's space.
  layerOf(project, 2).parent = 4;
  p = pt(evaluateModifiers(position, Vec2{}, t));
  EXPECT_NEAR(p.x, 60, 1e-6);
  EXPECT_NEAR(p.y, 20, 1e-6);
}

TEST(BuiltInModifiers, TrackMotionScalesWithTheTrackedLayersParent) {
  Project project = proximityProject();
  addParent(project, 200);
  TrackData data;
  data.referenceFrame = 0;
  for (int i = 0; i < 20; ++i) {
    TrackSample s;
    s.x = 100 + 3 * i;
    s.y = 50 - i;
    s.scale = 1;
    s.tracked = true;
    data.samples.push_back(s);
  }
  EffectInstance tracker;
  tracker.id = 7;
  tracker.effect = "tarn.tracker";
  tracker.params.push_back(prop("tracker.data", encodeTrackData(data)));
  layerOf(project, 3).effects.push_back(tracker);
  layerOf(project, 3).transform.clear(); // at the origin of its parent
  layerOf(project, 3).parent = 4;
  ModifierTime t = timeAt(0.5); // frame 5 at the composition's 30 fps
  t.project = &project;
  t.comp = 1;
  t.layer = 2;
  // At 10 frames per second, 0.5 s is sample 5, which has moved (15, -5) from the reference
  // sample.
  std::get<CompData>(project.items.front().data).frameRate = {10, 1};
  Property position = prop("transform.position", Vec2{});
  Modifier follow = makeModifier("track", position);
  follow.setting("track.layer")->value = std::int64_t(3);
  position.modifiers = {follow};
  Vec2 moved = pt(evaluateModifiers(position, Vec2{10, 10}, t));
  EXPECT_NEAR(moved.x, 10 + 30, 1e-4); // 15 px of footage, doubled by the parent
  EXPECT_NEAR(moved.y, 10 - 10, 1e-4);
}

TEST(BuiltInModifiers, LayersThatFollowEachOtherEndTheCircle) {
  Project project = proximityProject();
  for (ObjectId id : {2, 3}) {
    // Taken by reference so that the modifiers end up in the project itself. On a copy, neither
    // layer's stored position would depend on the other and there would be no circle to end.
    Property& position = layerOf(project, id).transform.front();
    Modifier near = makeModifier("proximity", position);
    near.setting("proximity.target")->value = std::int64_t(id == 2 ? 3 : 2);
    near.setting("proximity.mode")->value = std::int64_t(1);
    near.setting("proximity.falloff")->value = 0.0;
    position.modifiers = {near};
  }
  ModifierTime t = timeAt(0);
  t.project = &project;
  t.comp = 1;
  t.layer = 2;
  const Property& position = layerOf(project, 2).transform.front();
  const Vec2 pushed = pt(evaluateModifiers(position, Vec2{150, 100}, t));
  // Evaluation ends, and gives the same answer each time.
  EXPECT_TRUE(std::isfinite(pushed.x) && std::isfinite(pushed.y));
  EXPECT_EQ(pt(evaluateModifiers(position, Vec2{150, 100}, t)), pushed);
}

TEST(BuiltInModifiers, AudioReadsLevelsThroughTheHook) {
  Project project = proximityProject();
  ModifierTime t = timeAt(1);
  t.project = &project;
  t.comp = 1;
  t.layer = 2;
  Property opacity = prop("transform.opacity", 0.0);
  Modifier audio = makeModifier("audioReactivity", opacity);
  audio.setting("audio.layer")->value = std::int64_t(3);
  audio.setting("audio.max")->value = 80.0;
  opacity.modifiers = {audio};
  // Without a hook the level is an empty optional, which is different from a level of zero.
  EXPECT_FALSE(soundLevel(project, 1, 3, 0, 0));
  EXPECT_EQ(num(evaluateModifiers(opacity, 10.0, t)), 10); // no sound level hook: no reaction

  setSoundLevelHook([](const Project&, ObjectId, ObjectId layer, std::int32_t, Time at) -> std::optional<double> {
    if (layer != 3) return std::nullopt;
    return at >= kTicksPerSecond ? 0.5 : 1.0; // loud before 1 s
  });
  // Right after the loud part the release still carries some of it.
  const double withRelease = num(evaluateModifiers(opacity, 10.0, t));
  // The level of 0.5 at 1 s alone adds 0.5 × 80 = 40, and the full level before it would add 80. A
  // release that carries over part of the loud stretch must land between the two.
  EXPECT_GT(withRelease, 10 + 40);
  EXPECT_LT(withRelease, 10 + 80);
  opacity.modifiers[0].setting("audio.release")->value = 0.0;
  EXPECT_NEAR(num(evaluateModifiers(opacity, 10.0, t)), 10 + 40, 1e-9);
  // Scripted NaN settings read as none rather than as undefined counts.
  opacity.modifiers[0].setting("audio.release")->value = std::nan("");
  opacity.modifiers[0].setting("audio.smoothing")->value = std::nan("");
  EXPECT_NEAR(num(evaluateModifiers(opacity, 10.0, t)), 10 + 40, 1e-9);
  // Clears the process-wide hook so that later tests start without one; the check below also shows
  // that the reaction stops with it.
  setSoundLevelHook({});
  EXPECT_EQ(num(evaluateModifiers(opacity, 10.0, t)), 10);
}

} // namespace
} // namespace tarn::core

namespace tarn::core {
namespace {

// Lookups must stay sound while the registry grows. The workers just read the property and count
// into atomics, and the main thread does the checking once they have been joined. The linear
// modifier gives 1 + 1 × 2 = 3, which the late evaluator turns into 30; a different number would
// mean a broken lookup.
TEST(ModifierEvaluation, RegistrationWhileOtherThreadsEvaluate) {
  Property p = prop("transform.opacity", 0.0);
  Modifier linear = makeModifier("linear", p);
  linear.setting("linear.rate")->value = 1.0;
  p.modifiers = {linear, modifierOf("test.concurrent.late", {})};
  std::atomic<bool> stop{false};
  std::atomic<long> wrong{0}, runs{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] {
      while (!stop.load()) {
        const double v = std::get<double>(evaluateModifiers(p, 1.0, timeAt(2)));
        // 3 before the late evaluator exists, 30 after.
        if (v != 3 && v != 30) wrong.fetch_add(1);
        runs.fetch_add(1);
      }
    });
  }
  // Many insertions while the workers evaluate give lookups and registry changes plenty of chances
  // to overlap.
  for (int i = 0; i < 300; ++i)
    registerModifierEvaluator("test.concurrent.filler" + std::to_string(i),
                              [](const Modifier&, const Property&, const Value& v, const ModifierTime&) { return v; });
  registerModifierEvaluator("test.concurrent.late",
                            [](const Modifier&, const Property&, const Value& v, const ModifierTime&) {
                              return Value(std::get<double>(v) * 10);
                            });
  while (runs.load() < 1000) std::this_thread::yield();
  // The runs are counted from the start, so some may predate the late evaluator. That is why 30 is
  // checked once more below, after the workers have ended.
  stop = true;
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(std::get<double>(evaluateModifiers(p, 1.0, timeAt(2))), 30);
}

// Settings from scripts may be NaN or far out of range; a modifier that
// cannot make a number of them leaves the value as it came.
TEST(BuiltInModifiers, UnusableSettingsLeaveTheValueFinite) {
  struct Case {
    const char* type;
    const char* setting;
    Value value;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"shake", "shake.amplitude", nan},   {"bounce", "bounce.damping", nan},
      {"bounce", "bounce.amplitude", nan}, {"motion", "motion.damping", nan},
      {"motion", "motion.duration", nan},  {"motion", "motion.frequency", 1e308},
      {"linear", "linear.rate", nan},      {"animCurves", "animCurves.handle1", nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.setting);
    Property rotation = prop("transform.rotation", 0.0);
    // The last key is at 1 s and the evaluation at 1.5 s, because a bounce does nothing before the
    // last key and its rows would otherwise prove nothing.
    rotation.keys = {Keyframe{0, 0.0}, Keyframe{kTicksPerSecond, 100.0}};
    Modifier m = makeModifier(c.type, rotation);
    // Stops at a setting the type does not have, before the null pointer would be dereferenced
    // below.
    ASSERT_NE(m.setting(c.setting), nullptr);
    // Compares the text; two plain char pointers would be compared by address.
    if (c.type == std::string("motion")) m.setting("motion.curve")->value = std::int64_t(2);
    m.setting(c.setting)->value = c.value;
    rotation.modifiers = {m};
    const double got = num(evaluateModifiers(rotation, 40.0, timeAt(1.5)));
    // Asks for a finite number and not for an exact one. The 1e308 row is finite itself, but
    // doubling it already overflows a double to infinity.
    EXPECT_TRUE(std::isfinite(got)) << got;
  }
}

} // namespace
} // namespace tarn::core
