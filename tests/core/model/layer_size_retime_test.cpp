/*
 * Checks the values worked out from a layer at a given time: its size and origin, colour, fades,
 * sound gain, the mapping between comp time and source time, and whether it needs a grading pass.
 * Comp times are whole ticks, made from seconds by sec(), while source times are seconds in
 * floating point, so a retime test crosses between the two units. Text is measured through a hook
 * shared by the whole program, which a test sets and has to clear again. Several cases use damaged
 * or extreme values, where the result must stay within range and must not wrap.
 */
#include "core/model/evaluate.h"
#include "core/model/grade_select.h"
#include "core/model/layer_size.h"
#include "core/model/property_sets.h"
#include "core/model/retime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarn::core {
namespace {

// A bare number passed as a Time counts ticks, so apart from 0 the tests go through this.
Time sec(double s) {
  return secondsToTime(s);
}

// Fills the contents only. Material and transform stay empty, which is enough for the size, origin
// and colour rules tested here.
Layer retimeLayerOf(LayerKind kind) {
  Layer l;
  l.kind = kind;
  l.contents = defaultContentProperties(kind);
  return l;
}

TEST(LayerSize, PerKindAndOrigin) {
  Project p;
  Layer null = retimeLayerOf(LayerKind::Null);
  EXPECT_EQ(layerSize(p, null, 0), (Vec2{100, 100}));
  // The origin is the content's top left corner as seen from the layer's own zero point. For a
  // null it is minus half the size, which puts the zero point in the middle.
  EXPECT_EQ(contentOrigin(p, null, 0), (Vec2{-50, -50}));
  Layer camera = retimeLayerOf(LayerKind::Camera);
  EXPECT_EQ(layerSize(p, camera, 0), (Vec2{0, 0}));
  EXPECT_EQ(contentOrigin(p, camera, 0), (Vec2{0, 0}));

  Layer model = retimeLayerOf(LayerKind::Model);
  // A size below zero is not used: the result is 600, the same as when the property is missing
  // altogether.
  model.contentProperty("model.size")->value = -5.0;
  EXPECT_EQ(layerSize(p, model, 0), (Vec2{600, 600}));
  model.contents.clear();
  EXPECT_EQ(layerSize(p, model, 0), (Vec2{600, 600}));

  Layer capsule = retimeLayerOf(LayerKind::Primitive);
  // The width is twice the radius, 400. The height can never be less than that, since the round
  // ends alone need it: 300 gives 400, and 500 stays 500.
  capsule.contentProperty("geometry.shape")->value = std::int64_t{5};
  capsule.contentProperty("geometry.radius")->value = 200.0;
  capsule.contentProperty("geometry.height")->value = 300.0;
  EXPECT_EQ(layerSize(p, capsule, 0), (Vec2{400, 400}));
  capsule.contentProperty("geometry.height")->value = 500.0;
  EXPECT_EQ(layerSize(p, capsule, 0), (Vec2{400, 500}));
  // Shape 4 comes out square at 540, which is 140 more than twice the radius.
  capsule.contentProperty("geometry.shape")->value = std::int64_t{4};
  EXPECT_EQ(layerSize(p, capsule, 0), (Vec2{540, 540}));

  Layer shape = retimeLayerOf(LayerKind::Shape);
  // Size and origin come from the bounds of the points: x runs from 10 to 110 and y from -20 to
  // 30, so the size is 100 by 50 and the origin (10, -20). An empty path has no bounds and gives
  // zero for both.
  shape.contentProperty("shape.path")->value =
      Path{{PathVertex{10, -20}, PathVertex{110, 30}}, false};
  EXPECT_EQ(layerSize(p, shape, 0), (Vec2{100, 50}));
  EXPECT_EQ(contentOrigin(p, shape, 0), (Vec2{10, -20}));
  shape.contentProperty("shape.path")->value = Path{};
  EXPECT_EQ(layerSize(p, shape, 0), (Vec2{0, 0}));
  EXPECT_EQ(contentOrigin(p, shape, 0), (Vec2{0, 0}));

  Layer particles = retimeLayerOf(LayerKind::Particles);
  // A negative width becomes 0, and the height keeps its default of 1080.
  particles.contentProperty("particles.space.width")->value = -4.0;
  EXPECT_EQ(layerSize(p, particles, 0), (Vec2{0, 1080}));

  Item footage{7, "f", 0, FootageData{}};
  footage.footage()->width = 640;
  footage.footage()->height = 480;
  // The project gets a copy, so width and height have to be set before this line.
  p.items.push_back(footage);
  Layer f = retimeLayerOf(LayerKind::Footage);
  f.source = 7;
  EXPECT_EQ(layerSize(p, f, 0), (Vec2{640, 480}));
  // Footage counts from its top left corner, unlike the null above, so its origin is zero.
  EXPECT_EQ(contentOrigin(p, f, 0), (Vec2{0, 0}));
}

TEST(LayerSize, TextFollowsTheMeasurerAndAlignment) {
  // Fixed measurements make the result independent of installed fonts. The height of 220 is 80 +
  // 20 for one line plus 120 for the step to the second.
  setTextMetricsHook([](const TextStyle&) { return TextMetrics{240, 80, 20, 120, 2}; });
  Project p;
  Layer text = retimeLayerOf(LayerKind::Text);
  EXPECT_EQ(layerSize(p, text, 0), (Vec2{240, 220}));
  struct Case {
    std::int64_t align;
    double x;
  } cases[] = {{0, 0}, {1, -120}, {2, -240}};
  // Alignment moves the text sideways only. With a width of 240, x goes from 0 over -120 to -240,
  // while y stays at minus half the height.
  for (const Case& c : cases) {
    text.contentProperty("text.align")->value = c.align;
    EXPECT_EQ(contentOrigin(p, text, 0), (Vec2{c.x, -110})) << c.align;
  }
  // The hook outlives the test, so later tests would be measured with these numbers if it stayed
  // set.
  setTextMetricsHook({});
}

TEST(LayerSize, TextFeaturesJoinTheMeasuredStyle) {
  std::vector<TextStyle> measured;
  // Keeps a copy of each style it is asked to measure. It holds a reference to a local list, so it
  // must be cleared before the test returns.
  setTextMetricsHook([&](const TextStyle& s) {
    measured.push_back(s);
    return TextMetrics{100, 80, 20, 120, 1};
  });
  Layer text = retimeLayerOf(LayerKind::Text);
  EffectInstance morph;
  morph.effect = "tarn.textFontMorph";
  morph.params = {makeProperty("textFontMorph.font", "Font", std::string("Serif")),
                  makeProperty("textFontMorph.style", "Style", std::string("Bold")),
                  makeProperty("textFontMorph.progress", "Progress", 50.0)};
  text.effects.push_back(morph);
  // Called for its side effect: finding the size of a text layer makes it ask the hook. The size
  // itself does not matter here.
  layerSize(Project{}, text, 0);
  setTextMetricsHook({});
  // Stops before measured[0] is read from an empty list. It also fixes that one size question
  // costs one measurement.
  ASSERT_EQ(measured.size(), 1u);
  // The progress is stored in percent and reaches the style as a fraction, 50 as 0.5.
  EXPECT_EQ(measured[0].fontMorphs, (std::vector<FontMorph>{{"Serif", "Bold", 0.5}}));
  EXPECT_FALSE(measured[0].tabular);
}

TEST(LayerColor, TextFillAndStroke) {
  Layer text = retimeLayerOf(LayerKind::Text);
  text.contentProperty("text.color")->value = Color{1, 0, 0, 1};
  EXPECT_EQ(colorAt(text, 0), (Color{1, 0, 0, 1}));
  Layer rect = retimeLayerOf(LayerKind::Rectangle);
  rect.contentProperty("shape.fillColor")->value = Color{0, 1, 0, 1};
  rect.contentProperty("shape.strokeColor")->value = Color{0, 0, 1, 1};
  EXPECT_EQ(colorAt(rect, 0), (Color{0, 1, 0, 1}));
  // With the fill off, the stroke's colour stands for the layer. A kind without any colour gives
  // white.
  rect.contentProperty("shape.fill")->value = false;
  EXPECT_EQ(colorAt(rect, 0), (Color{0, 0, 1, 1}));
  EXPECT_EQ(colorAt(retimeLayerOf(LayerKind::Null), 0), (Color{1, 1, 1, 1}));
  // A rectangle takes a third of each side, 640 by 360. A star has to be as wide as high, so both
  // sides take the third of the shorter one, 360.
  EXPECT_EQ(defaultShapeSize(LayerKind::Rectangle, {1920, 1080}), (Vec2{640, 360}));
  EXPECT_EQ(defaultShapeSize(LayerKind::Star, {1920, 1080}), (Vec2{360, 360}));
}

TEST(FadeFactor, RampsOverlapAndSquares) {
  // Fades of 2 s and 3 s do not fit into 4 s, so the second is cut to the 2 s that are left. At 3
  // s that gives 1 s of 2 s, or 0.5; the full 3 s ramp would give a third.
  const LayerFade fade{2, 3, 0, 0};
  EXPECT_DOUBLE_EQ(fadeFactor(fade, 0, sec(4), sec(2), false),
                   1); // 2 s and 2 s: both ramps end here
  EXPECT_DOUBLE_EQ(fadeFactor(fade, 0, sec(4), sec(1), false), 0.5);
  // The last argument squares the ramp: 0.5 becomes 0.25.
  EXPECT_DOUBLE_EQ(fadeFactor(fade, 0, sec(4), sec(1), true), 0.25);
  EXPECT_DOUBLE_EQ(fadeFactor(fade, 0, sec(4), sec(3), false), 0.5);
  EXPECT_DOUBLE_EQ(fadeFactor(LayerFade{}, sec(1), sec(4), 0, false), 1);
  // Half a second into a 2 s fade is 0.25 on a straight ramp, the limit that the eased value has
  // to stay under.
  const double eased = fadeFactor(LayerFade{2, 0, 1, 0}, 0, sec(4), sec(0.5), false);
  EXPECT_LT(eased, 0.25); // a positive curve starts slowly
}

// A damaged file can put a layer's in and out points at the ends of the time
// range: the fades still count from them, with no wrap in 64 bits.
TEST(FadeFactor, InAndOutAtTheEndsOfTheTimeRange) {
  // The distance from in to out does not fit into a Time here. Subtracting them as whole numbers
  // would overflow, which C++ leaves undefined for signed values.
  const Time in = std::numeric_limits<Time>::min(), out = std::numeric_limits<Time>::max();
  const LayerFade fade{1, 1, 0, 0};
  EXPECT_DOUBLE_EQ(fadeFactor(fade, in, out, 0, false), 1);
  EXPECT_NEAR(fadeFactor(fade, in, out, out - sec(0.5), false), 0.5, 1e-3);
  EXPECT_NEAR(fadeFactor(fade, in, out, in + sec(0.25), false), 0.25, 1e-3);
}

TEST(KeyPairsAndWorkArea, Table) {
  EXPECT_STREQ(pairedMatch("transform.position"), "transform.positionZ");
  EXPECT_STREQ(pairedMatch("transform.positionZ"), "transform.position");
  EXPECT_STREQ(pairedMatch("transform.pointOfInterestZ"), "transform.pointOfInterest");
  EXPECT_EQ(pairedMatch("transform.anchorPoint"), nullptr);
  // The start is raised to 0 and the end cut to the duration, as 12 becomes 10. If nothing is left
  // between them, as with -2 to 0 or 4 to 3, the whole comp is used.
  struct Case {
    double duration, start, end, from, to;
  } cases[] = {{10, -2, 0, 0, 10}, {10, 4, 3, 0, 10}, {10, 4, 12, 4, 10}, {10, 1, 2, 1, 2}};
  for (const Case& c : cases) {
    CompData comp;
    comp.duration = sec(c.duration);
    comp.workAreaStart = sec(c.start);
    comp.workAreaEnd = sec(c.end);
    EXPECT_EQ(workAreaRange(comp), std::make_pair(sec(c.from), sec(c.to)));
  }
  CompData empty;
  empty.duration = 0;
  // Even a comp of no length gives one tick, so code that walks or divides by the range never
  // meets an empty one.
  EXPECT_EQ(workAreaRange(empty), std::make_pair(Time{0}, Time{1}));
  EXPECT_EQ(pointSpace(makeProperty("transform.position", "Position", Vec2{})), 1);
  EXPECT_EQ(pointSpace(makeProperty("transform.anchorPoint", "Anchor", Vec2{})), 2);
  // Scale is a Vec2 like the other two, but gets 0: the key decides, not the type of the value.
  EXPECT_EQ(pointSpace(makeProperty("transform.scale", "Scale", Vec2{})), 0);
}

TEST(SoundGain, LevelsAndFade) {
  Layer l;
  l.out = sec(4);
  // At -96 the gain is exactly 0, true silence and not merely a very small factor.
  l.contents = {makeProperty("audio.levels", "Levels", -96.0)};
  EXPECT_EQ(soundGainAt(l, sec(1)), 0);
  l.contentProperty("audio.levels")->value = 0.0;
  EXPECT_DOUBLE_EQ(soundGainAt(l, sec(1)), 1);
  // Sound uses the squared ramp: 1 s into a 2 s fade is 0.5, squared 0.25.
  l.soundFade = LayerFade{2, 0, 0, 0};
  EXPECT_DOUBLE_EQ(soundGainAt(l, sec(1)), 0.25);
  l.contentProperty("audio.levels")->value = 6.0;
  // Decibels turn into a factor as 10^(6/20), about 1.995, which is then multiplied by the fade.
  EXPECT_NEAR(soundGainAt(l, sec(1)), 0.25 * 1.99526, 1e-4);
  l.contentProperty("audio.levels")->expression = "-200"; // expressions do not apply
  // At 3 s the fade is over, so the level of 6 counts in full. Had the expression applied, the
  // result would be silence.
  EXPECT_NEAR(soundGainAt(l, sec(3)), 1.99526, 1e-4);
}

// A 24 fps, 10 s video item 7 and a retimed footage layer from 0 s to 4 s
// playing source 0 s … 8 s.
struct RetimeFixture {
  Project project;
  Layer layer;
  RetimeFixture() {
    FootageData f;
    f.video = true;
    f.rate = {24, 1};
    f.duration = sec(10);
    project.items.push_back(Item{7, "clip", 0, f});
    layer.kind = LayerKind::Footage;
    layer.source = 7;
    layer.out = sec(4);
    // Eight seconds of source in four seconds of comp fit the speed of 200 set below. The tests
    // rely on the two agreeing.
    layer.sourceOut = sec(8);
    EffectInstance retime{30,
                          std::string(kRetimeEffect),
                          "",
                          true,
                          {makeProperty("time.speed", "Speed", 200.0),
                           makeProperty("time.reverse", "Reverse", false),
                           makeProperty("time.freeze", "Freeze", false),
                           makeProperty("time.freezeFrame", "Frame", 48.0)},
                          ""};
    layer.effects.push_back(retime);
  }
  // Works only for keys among the parameters above; the pointer is used unchecked.
  void set(const char* key, Value v) { layer.retimeParam(key)->value = std::move(v); }
};

TEST(Retime, SettingsAndMappings) {
  RetimeFixture f;
  // At 200 percent, comp second 2 shows source second 4. The way back takes source second 3 to
  // 1.5, and 9 has no comp time because the source span ends at 8.
  EXPECT_NEAR(sourceTime(f.project, f.layer, sec(2)), 4, 1e-9);
  EXPECT_NEAR(toSeconds(*compTimeOfSource(f.project, f.layer, 3)), 1.5, 1e-8);
  EXPECT_EQ(compTimeOfSource(f.project, f.layer, 9), std::nullopt);
  EXPECT_NEAR(retimeRate(f.project, f.layer, sec(1)), 2, 1e-9);
  EXPECT_EQ(retimedLength(f.project, f.layer), sec(4));

  f.set("time.reverse", true);
  // Reverse starts a hundred-thousandth of a second before 8. The end of the span is not part of
  // it, so starting at exactly 8 would ask for a picture past the last one.
  EXPECT_NEAR(sourceTime(f.project, f.layer, 0), 7.99999, 1e-9);
  EXPECT_NEAR(sourceTime(f.project, f.layer, sec(2)), 3.99999, 1e-9);
  EXPECT_NEAR(toSeconds(*compTimeOfSource(f.project, f.layer, 3.99999)), 2, 1e-8);
  EXPECT_LT(retimeRate(f.project, f.layer, sec(1)), 0);
  // The speed stays the positive setting of 200, while the rate carries the direction and turns
  // negative.
  EXPECT_DOUBLE_EQ(retimeSpeedAt(f.project, f.layer, sec(1)), 200);

  f.set("time.reverse", false);
  f.set("time.freeze", true);
  // Frame 48 at 24 frames per second is source second 2, whatever the comp time. That is why the
  // way back has no answer and the rate is 0.
  EXPECT_NEAR(sourceTime(f.project, f.layer, sec(3)), 2, 1e-12);
  EXPECT_EQ(compTimeOfSource(f.project, f.layer, 2), std::nullopt);
  EXPECT_EQ(retimeRate(f.project, f.layer, sec(1)), 0);

  // Settings are brought into range when they are read, not when stored: the speed is at least 1
  // and the frame at least 0.
  f.set("time.speed", 0.5);
  f.set("time.freezeFrame", -3.0);
  const RetimeSettings s = retimeSettings(f.layer);
  EXPECT_EQ(s.speed, 1);
  EXPECT_EQ(s.freezeFrame, 0);
}

TEST(Retime, WhoIsRetimable) {
  RetimeFixture f;
  // A disabled effect counts as no effect, so the speed reads as 100. A video can still be
  // retimed, but a sound only once the effect is enabled.
  f.layer.effects[0].enabled = false;
  EXPECT_TRUE(isRetimable(f.project, f.layer));
  EXPECT_EQ(retimeSettings(f.layer).speed, 100);
  f.project.findItem(7)->footage()->video = false;
  f.project.findItem(7)->footage()->audioOnly = true;
  EXPECT_FALSE(isRetimable(f.project, f.layer));
  f.layer.effects[0].enabled = true;
  EXPECT_TRUE(isRetimable(f.project, f.layer));

  Layer plain;
  plain.kind = LayerKind::Footage;
  // No item has this id. The mapping then simply counts from the layer's start: 3 s - 2 s = 1 s.
  plain.source = 99;
  plain.start = sec(2);
  EXPECT_NEAR(sourceTime(f.project, plain, sec(3)), 1, 1e-12);
  Layer solid;
  solid.kind = LayerKind::Solid;
  // -1 stands for no known duration, both for a kind without a source and for a comp that cannot
  // be found.
  EXPECT_EQ(sourceDuration(f.project, solid), -1);
  Layer comp;
  comp.kind = LayerKind::Comp;
  comp.source = 1234;
  EXPECT_EQ(sourceDuration(f.project, comp), -1);
  EXPECT_TRUE(isTimeProperty("time.speed"));
  // The prefix alone is not a property; a name has to follow it.
  EXPECT_FALSE(isTimeProperty("time."));
}

// In and out points at the ends of the time range (a damaged file) still map
// the layer's span onto the source, with no wrap in 64 bits.
TEST(Retime, InAndOutAtTheEndsOfTheTimeRange) {
  RetimeFixture f;
  f.layer.in = std::numeric_limits<Time>::min();
  f.layer.out = std::numeric_limits<Time>::max();
  // Time 0 lies halfway between the two ends, so it has to land halfway through the 8 s of source.
  EXPECT_NEAR(sourceTime(f.project, f.layer, 0), 4, 1e-6);
  EXPECT_NEAR(sourceTime(f.project, f.layer, f.layer.in), 0, 1e-6);
  EXPECT_GT(retimeRate(f.project, f.layer, 0), 0);
  // Its length: a frozen layer lasts as long as it can, a playing one as
  // its source span at its speed, however far apart the source's ends lie.
  f.set("time.freeze", true);
  // The true span is about twice what a Time can hold, so the length stops at the largest value.
  EXPECT_EQ(retimedLength(f.project, f.layer), std::numeric_limits<Time>::max());
  f.set("time.freeze", false);
  f.layer.sourceIn = std::numeric_limits<Time>::min();
  f.layer.sourceOut = std::numeric_limits<Time>::max();
  // A difference that wrapped would come out negative or zero.
  EXPECT_GT(retimedLength(f.project, f.layer), 0);
  // A layer without retiming counts from its start, which may be as far off.
  Layer plain;
  plain.kind = LayerKind::Comp;
  plain.start = std::numeric_limits<Time>::min();
  // Worked out in floating point because the smallest Time has no positive counterpart in 64 bits.
  // The tolerance grows with the value for the same reason: it is far too large for a fixed one.
  const double since =
      (0.0 - static_cast<double>(plain.start)) / static_cast<double>(kTicksPerSecond);
  EXPECT_NEAR(sourceTime(f.project, plain, 0), since, since * 1e-9);
}

TEST(Retime, CustomCurve) {
  RetimeFixture f;
  f.layer.effects[0].params.push_back(makeProperty("time.curve", "Curve", std::int64_t{1}));
  EXPECT_NEAR(sourceTime(f.project, f.layer, sec(1)), 2, 1e-9); // default handles: linear
  // Pulls the handles flat at both ends. The curve then meets the straight line in the middle,
  // runs below it before that, and starts with a speed of 0.
  f.layer.retimeCurve[0] = {0.42, 0};
  f.layer.retimeCurve[1] = {0.58, 1};
  EXPECT_NEAR(sourceTime(f.project, f.layer, sec(2)), 4, 1e-6); // symmetric ease
  EXPECT_LT(sourceTime(f.project, f.layer, sec(1)), 2);
  EXPECT_NEAR(retimeSpeedAt(f.project, f.layer, 0), 0, 1e-9);
  Layer zero = f.layer;
  // In and out now coincide, and a position within the span would be a division by zero. A fixed
  // pair comes back instead.
  zero.out = 0;
  EXPECT_EQ(retimeCurvePosition(zero, retimeSettings(zero), sec(1)), std::make_pair(0.0, 1.0));
}

TEST(GradeSelection, GradableLayersAndPasses) {
  Project p;
  FootageData log;
  log.video = true;
  // The profile alone makes this item need a pass later on, even without a grade on its layer,
  // because its colours have to be converted.
  log.colorProfile = "slog3-sgamut3cine";
  FootageData plain;
  plain.video = true;
  FootageData sound;
  sound.audioOnly = true;
  p.items = {Item{1, "log", 0, log}, Item{2, "plain", 0, plain}, Item{3, "sound", 0, sound}};
  auto footage = [](ObjectId source) {
    Layer l;
    l.kind = LayerKind::Footage;
    l.source = source;
    return l;
  };
  Layer adjustmentSolid;
  adjustmentSolid.kind = LayerKind::Solid;
  adjustmentSolid.adjustment = true;
  // Being an adjustment layer is not enough: the solid can be graded, the comp cannot.
  Layer adjustmentComp = adjustmentSolid;
  adjustmentComp.kind = LayerKind::Comp;
  Layer soundStreams = footage(2);
  // The source is a video, but the layer plays only its sound, so there is no picture to grade.
  soundStreams.streams = LayerStreams::Sound;
  EXPECT_TRUE(isGradable(p, adjustmentSolid));
  EXPECT_FALSE(isGradable(p, adjustmentComp));
  EXPECT_FALSE(isGradable(p, retimeLayerOf(LayerKind::Text)));
  EXPECT_FALSE(isGradable(p, footage(3)));
  EXPECT_FALSE(isGradable(p, soundStreams));

  EXPECT_TRUE(needsGradePass(p, footage(1)));
  EXPECT_FALSE(needsGradePass(p, footage(2)));
  Layer logAdjusted = adjustmentSolid;
  logAdjusted.grade = grade::Grade{};
  logAdjusted.grade->input = "slog3";
  // An adjustment layer works on the picture below it, not on a file of its own, so the log input
  // set in its grade is passed over.
  EXPECT_EQ(gradeInputFor(p, logAdjusted, "slog3"), "rec709");

  Layer warped = footage(2);
  warped.grade = grade::Grade{};
  // One moved mesh point is enough to make a grade count, even with all other settings untouched.
  warped.grade->mesh.points[5].scale = 1.2;
  EXPECT_FALSE(grade::isNeutral(*warped.grade));
  EXPECT_TRUE(needsGradePass(p, warped));

  Layer strong = footage(1);
  strong.grade = grade::Grade{};
  strong.grade->exposure = 2;
  // True swaps the layer's grade for a neutral one. A pass is then needed only if the input has to
  // be converted.
  EXPECT_TRUE(grade::isNeutral(effectiveGrade(strong, true)));
  EXPECT_FALSE(grade::isNeutral(effectiveGrade(strong, false)));
  EXPECT_TRUE(needsGradePass(p, strong, true));  // the log input still needs converting
  EXPECT_FALSE(needsGradePass(p, warped, true)); // drawn neutral, plain input
  EXPECT_TRUE(needsGradePass(p, warped, false));
}

} // namespace
} // namespace tarn::core
