/*
 * Checks how text becomes units, how the in and out animation and the text effects turn those
 * units into per-unit states, and how points are found along a path. The animator tests split a
 * string and pass the units to `evaluate` with a layer built here. The effect tests instead put a
 * text layer in a one-composition project and build the scene layer from it, which needs the
 * effect catalogue installed first. Expected numbers mostly follow from 30 frames a second, or
 * from fallback boxes 60 wide for text of size 100.
 */
#include "core/model/qta_setup.h"
#include "core/model/text_style.h"
#include "core/scene/scene_frame.h"
#include "core/scene/text_animator.h"
#include "core/scene/text_effects.h"
#include "effects/catalog/catalogue.h"
#include "scene_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

#include <algorithm>

namespace tarn::core {
namespace {

using namespace test;

TEST(TextUnits, SplitsIntoLettersWordsAndLines) {
  const qta::TextUnits u = qta::splitUnits("Hi you\nall");
  ASSERT_EQ(u.units.size(), 9u);
  EXPECT_EQ(u.wordCount, 3);
  EXPECT_EQ(u.lineCount, 2);
  // Word and line starts count letters without blanks. The y of "you" is unit 3, but only H and i
  // come before it as letters, so its word starts at 2; "all" follows five letters, so its word
  // and its line both start at 5.
  EXPECT_EQ(u.wordStarts, (std::vector<std::int32_t>{0, 2, 5}));
  EXPECT_EQ(u.lineStarts, (std::vector<std::int32_t>{0, 5}));
  EXPECT_EQ(u.units[2], (qta::Unit{2, 1, -1, 0}));
  EXPECT_EQ(u.units[6], (qta::Unit{7, 0, 2, 1}));

  // The carriage return still ends a word: if it did not, "ab" and "c" would join and the count
  // would be 2.
  const qta::TextUnits cr = qta::splitUnits("ab\rc\td");
  ASSERT_EQ(cr.units.size(), 5u); // the carriage return is no unit, the tab is a blank
  EXPECT_EQ(cr.wordCount, 3);
  EXPECT_EQ(cr.units[3].blank, 1);

  // Offsets count bytes while units count characters. The first é takes two bytes, so t is unit 1
  // at offset 2.
  const qta::TextUnits accent = qta::splitUnits("\xC3\xA9t\xC3\xA9");
  ASSERT_EQ(accent.units.size(), 3u);
  EXPECT_EQ(accent.units[0].offset, 0u);
  EXPECT_EQ(accent.units[1].offset, 2u);

  const qta::TextUnits empty = qta::splitUnits("");
  EXPECT_TRUE(empty.units.empty());
  EXPECT_EQ(empty.lineCount, 1);
}

TEST(TextUnits, ShuffledOrderIsAStablePermutation) {
  for (std::int32_t seed : {1, 2, -5, 1 << 30}) {
    std::vector<std::int32_t> p = qta::shuffledOrder(20, seed);
    EXPECT_EQ(p, qta::shuffledOrder(20, seed));
    // Once sorted, a permutation of 20 must read 0 to 19, so a repeated or missing index shows up
    // at its place.
    std::sort(p.begin(), p.end());
    for (std::int32_t i = 0; i < 20; ++i)
      EXPECT_EQ(p[std::size_t(i)], i);
  }
  EXPECT_TRUE(qta::shuffledOrder(0, 3).empty());
}

Layer animated(qta::Side in, qta::Side out, double seconds) {
  Layer l = makeLayer(2, LayerKind::Text, seconds);
  qta::Setup s;
  s.in = in;
  s.out = out;
  l.textAnimator = s;
  return l;
}

// Switches on the opacity channel alone, with 0 as the value a unit has while fully affected.
// Delay and duration are in frames, and a unit waits its rank times the delay.
qta::Side opacitySide(std::int32_t follower, double delay, double duration) {
  qta::Side side;
  side.follower = follower;
  side.delay = delay;
  side.delayPer = 0;
  side.params = {};
  side.params[0].on = true;
  side.params[0].value = 0;
  side.params[0].curve = 1;
  side.params[0].duration = duration;
  return side;
}

qta::Side offSide() {
  qta::Side side;
  side.follower = qta::kFollowerNone;
  side.params = {};
  return side;
}

// Unit i starts at frame 2i and takes 10 frames. At frame 5 the first unit is halfway; the last
// one runs from 8 to 18, so it is done by 30.
TEST(TextAnimator, InSideRevealsUnitsInTurn) {
  const Layer l = animated(opacitySide(0, 2, 10), offSide(), 10);
  const qta::TextUnits u = qta::splitUnits("abcde");
  const Rational fps{30, 1};
  auto at = [&](double frame) {
    return qta::evaluate(l, u, secondsToTime(frame / 30), fps, 1, {1, 1, 1, 1}, {1920, 1080},
                         nullptr);
  };
  EXPECT_NEAR(at(0)[0].opacity, 0, 1e-9);
  EXPECT_NEAR(at(5)[0].opacity, 0.5, 1e-9);
  EXPECT_NEAR(at(5)[3].opacity, 0, 1e-9); // starts at frame 6
  EXPECT_NEAR(at(30)[4].opacity, 1, 1e-9);
}

TEST(TextAnimator, OrdersAndTheOutSideStart) {
  const qta::TextUnits u = qta::splitUnits("ab cd");
  const Rational fps{30, 1};
  // Word order: the space keeps its state.
  const Layer word = animated(opacitySide(1, 2, 10), offSide(), 10);
  // A blank belongs to no word, so it has no rank to wait for and stays visible at frame 0, when
  // the first word is still hidden.
  const auto w = qta::evaluate(word, u, 0, fps, 1, {1, 1, 1, 1}, {1920, 1080}, nullptr);
  EXPECT_EQ(w[2].opacity, 1);
  EXPECT_EQ(w[0].opacity, 0);

  // In and Out Letter over 5 units: ranks 2, 1, 0, 1, 2 → delays 2, 1, 0, 1, 2 frames.
  const Layer middle = animated(opacitySide(5, 1, 1), offSide(), 10);
  // At frame 1 the middle unit, with no delay, has finished its one-frame channel. Unit 1 is only
  // starting and unit 0 waits one frame more, so both are still hidden.
  const auto m = qta::evaluate(middle, u, secondsToTime(1.0 / 30), fps, 1, {1, 1, 1, 1},
                               {1920, 1080}, nullptr);
  EXPECT_EQ(m[2].opacity, 1);
  EXPECT_EQ(m[1].opacity, 0);
  EXPECT_EQ(m[0].opacity, 0);

  // Out side on a 100-frame layer: 60-frame channel, maxE 8 → starts at frame 31.
  const Layer leaving = animated(offSide(), opacitySide(0, 2, 60), 100.0 / 30);
  auto out = [&](double frame) {
    return qta::evaluate(leaving, u, secondsToTime(frame / 30), fps, 1, {1, 1, 1, 1}, {1920, 1080},
                         nullptr)[0]
        .opacity;
  };
  EXPECT_NEAR(out(31), 1, 1e-9);
  EXPECT_NEAR(out(61), 0.5, 1e-9);
}

// In and out points at the ends of the time range (a damaged file): the time
// since the in point must not wrap, so long after it every unit is revealed.
TEST(TextAnimator, InAndOutAtTheEndsOfTheTimeRange) {
  Layer l = animated(opacitySide(0, 2, 10), offSide(), 10);
  // Time 0 minus the lowest value is one more than Time can hold, so a plain subtraction would
  // overflow.
  l.in = std::numeric_limits<Time>::min();
  l.out = std::numeric_limits<Time>::max();
  const qta::TextUnits u = qta::splitUnits("abc");
  const auto states =
      qta::evaluate(l, u, 0, Rational{30, 1}, 1, {1, 1, 1, 1}, {1920, 1080}, nullptr);
  ASSERT_EQ(states.size(), 3u);
  for (const auto& s : states)
    EXPECT_NEAR(s.opacity, 1, 1e-9);
  // Nor the layer's length: the out side is still far off.
  Layer leaving = animated(offSide(), opacitySide(0, 2, 10), 10);
  // Here the in point can be subtracted from time 0, but out minus in passes the highest Time by
  // 2^62.
  leaving.in = -(Time{1} << 62);
  leaving.out = l.out;
  for (const auto& s :
       qta::evaluate(leaving, u, 0, Rational{30, 1}, 1, {1, 1, 1, 1}, {1920, 1080}, nullptr))
    EXPECT_NEAR(s.opacity, 1, 1e-9);
}

// An amount of 1 is the full effect and 0 is none. A quarter of the way through, the in side has
// 0.75 left and the out side has reached 0.25. With the last argument false the curve is
// exponential, so the in side is not yet 0 at its duration.
TEST(TextAnimator, AmountCurves) {
  EXPECT_EQ(qta::inAmount(-1, 2, 6, 10, true), 1);
  EXPECT_EQ(qta::inAmount(2, 2, 6, 10, true), 0);
  EXPECT_NEAR(qta::inAmount(0.25, 1, 6, 10, true), 0.75, 1e-12);
  EXPECT_NEAR(qta::outAmount(0.25, 1, 6, 10, true), 0.25, 1e-12);
  EXPECT_NEAR(qta::inAmount(2, 2, 1, 10, false), std::exp(-2.0), 1e-12); // keeps decaying
  EXPECT_NEAR(qta::outAmount(-1, 2, 1, 10, false), std::exp(-2.0), 1e-12);
  EXPECT_EQ(qta::outAmount(-1, 1, 1, 10, false), 0);
}

class TextEffects : public ::testing::Test {
protected:
  static void SetUpTestSuite() { effects::installCatalogue(); }
};

EffectInstance textEffect(ObjectId id, std::string match, std::vector<Property> params) {
  EffectInstance e;
  e.id = id;
  e.effect = std::move(match);
  e.params = std::move(params);
  return e;
}

// The project must hold composition 1 with layer 2, since both lookups are dereferenced at once;
// `textLayer` gives its layer that id.
SceneLayer buildText(const Project& p, Time t = 0) {
  const CurrentProjectScope scope(&p);
  const CompData& comp = *p.findComp(1);
  return sceneLayer(p, comp, *p.findLayer(1, 2), t, 0, sceneCamera(p, comp, t));
}

Layer textLayer(std::string text) {
  Layer l = makeLayer(2, LayerKind::Text);
  setContent(l, "text.source", std::move(text));
  setContent(l, "text.size", 100.0);
  return l;
}

TEST_F(TextEffects, WaveMovesUnitsAlongTheFallbackBoxes) {
  Layer l = textLayer("abcd");
  l.effects = {textEffect(10, "tarn.textWave",
                          {prop("textWave.amplitude", 30.0), prop("textWave.wavelength", 120.0)})};
  const SceneLayer sl = buildText(oneComp({l}));
  ASSERT_TRUE(sl.text.textUnits);
  ASSERT_EQ(sl.text.unitStates.size(), 4u);
  // Without glyph boxes each unit is 60 wide: the first centre is a quarter
  // wavelength right of the left edge.
  EXPECT_NEAR(sl.text.unitStates[0].y, -30, 1e-9);
  // The second centre is at 90, three quarters of the wavelength, so it sits on the opposite peak.
  EXPECT_NEAR(sl.text.unitStates[1].y, 30, 1e-9);
  EXPECT_GE(sl.text.overhang, 30);

  // Physics on the layer turns the unit states off, even with the wave still in place.
  l.physics = true;
  EXPECT_TRUE(buildText(oneComp({l})).text.unitStates.empty());
}

TEST_F(TextEffects, RandomLetterDependsOnTheEffectId) {
  Layer l = textLayer("abc");
  l.effects = {textEffect(10, "tarn.textRandomLetter", {prop("randomLetter.rotationZ", 90.0)})};
  const SceneLayer a = buildText(oneComp({l}));
  EXPECT_EQ(a.text.unitStates, buildText(oneComp({l})).text.unitStates);
  // Only the id changes, so a different angle can come from nothing else.
  l.effects[0].id = 11;
  const SceneLayer b = buildText(oneComp({l}));
  EXPECT_NE(a.text.unitStates[0].rotZ, b.text.unitStates[0].rotZ);
  EXPECT_LE(std::fabs(a.text.unitStates[0].rotZ), 90);
}

TEST_F(TextEffects, ArcFlickerAndColour) {
  Layer l = textLayer("abcd");
  // Zero bend and zero amount must leave position and opacity untouched, even with the colour
  // effect after them in the same list.
  l.effects = {textEffect(10, "tarn.textArc", {prop("textArc.bend", 0.0)}),
               textEffect(11, "tarn.textFlicker", {prop("textFlicker.amount", 0.0)}),
               textEffect(12, "tarn.textRandomColor",
                          {prop("textColor.mode", std::int64_t(1)), prop("textColor.amount", 100.0),
                           prop("textColor.colors", std::string("0 1 0 0 1;1 0 0 1 1"))})};
  const SceneLayer sl = buildText(oneComp({l}));
  ASSERT_EQ(sl.text.unitStates.size(), 4u);
  for (const qta::UnitState& s : sl.text.unitStates) {
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.opacity, 1);
  }
  // Across: the leftmost centre is at 30 of 240, the rightmost at 210.
  EXPECT_NEAR(sl.text.unitStates[0].color.r, 1 - 30.0 / 240, 1e-6);
  EXPECT_NEAR(sl.text.unitStates[3].color.b, 210.0 / 240, 1e-6);
}

TEST_F(TextEffects, ScrambleReplacesOnlyHiddenAsciiLetters) {
  Layer l = textLayer("");
  l.effects = {textEffect(
      10, "tarn.textScramble",
      {prop("textScramble.progress", 0.0), prop("textScramble.characters", std::int64_t(0))})};
  std::string text = "ab \xC3\xA9\nZ";
  const std::string before = text;
  scrambleText(l, 0, text);
  // Letters are replaced in place, byte for byte, so the length must not change. Only the case is
  // checked, because a random letter may equal the one it replaces.
  ASSERT_EQ(text.size(), before.size());
  EXPECT_TRUE(std::islower(static_cast<unsigned char>(text[0])));
  EXPECT_TRUE(std::islower(static_cast<unsigned char>(text[1])));
  EXPECT_EQ(text.substr(2, 4), before.substr(2, 4)); // space, é, line feed
  EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text[6])));
  std::string again = before;
  scrambleText(l, sec(3), again); // speed 0 reads as no change over time
  EXPECT_EQ(again, text);

  // A layer whose only text effect is the scramble gets no unit states.
  setContent(l, "text.source", std::string("hello"));
  EXPECT_TRUE(buildText(oneComp({l})).text.unitStates.empty());
}

TEST_F(TextEffects, GlyphsWithoutUnitsAreSkipped) {
  // The hook returns two glyph boxes for a text of two line feeds, which has no units. Boxes
  // beyond the units must be passed over, not used as indices into the empty states.
  setGlyphBoxesHook([](const TextStyle&) {
    GlyphBox g;
    g.advance = 10;
    return std::vector<GlyphBox>{g, g};
  });
  Layer l = textLayer("\n\n");
  l.effects = {textEffect(10, "tarn.textWave", {prop("textWave.amplitude", 30.0)})};
  const SceneLayer sl = buildText(oneComp({l}));
  EXPECT_TRUE(sl.text.unitStates.empty());
  ASSERT_TRUE(sl.text.textUnits);
  // The hook outlives the test, so it is cleared to give later tests the fallback boxes again.
  setGlyphBoxesHook({});
}

TEST(TextPath, PointsAlongAPath) {
  Path line;
  line.vertices = {{0, 0}, {100, 0}};
  const PathPoint mid = pathPointAt(line, 50);
  EXPECT_NEAR(mid.x, 50, 1e-9);
  EXPECT_NEAR(mid.degrees, 0, 1e-9);
  EXPECT_NEAR(pathPointAt(line, 150).x, 100, 1e-9); // open paths clamp
  line.closed = true;
  // Positions are percentages of the length. Closed, the path is 200 long, there and back, and 125
  // wraps to 25, which is 50 along.
  EXPECT_NEAR(pathPointAt(line, 125).x, pathPointAt(line, 25).x, 1e-9); // closed ones wrap
  Path one;
  one.vertices = {{5, 6}};
  EXPECT_EQ(pathPointAt(one, 50).x, 5);
}

} // namespace
} // namespace tarn::core
