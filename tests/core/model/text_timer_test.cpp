/*
 * Checks the text timer on two levels: formatTimerValue and roundTicks with plain numbers, and
 * textTimer with whole layers carrying timer effects. In the layer cases the parameters become
 * properties of an effect, the effect goes into a 20-second text layer, and textTimer reads values
 * through a callback that the caller supplies. That callback decides at which time keyframes are
 * evaluated. Clock values are cut to whole ticks in the direction the timer runs, while counter
 * values are rounded to the nearest.
 */
#include "core/model/text_timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/model/layer.h"

namespace tarn::core {
namespace {

using Params = std::vector<std::pair<std::string, Value>>;

// Only the given parameters are put on the effect, so whatever a case leaves out exercises the
// fallback values of textTimer. The id is the same for every instance and cannot tell two effects
// apart.
EffectInstance timerEffect(const Params& params, bool enabled = true) {
  EffectInstance e;
  e.id = 5;
  e.effect = "tarn.textTimer";
  e.enabled = enabled;
  for (const auto& [key, value] : params) e.params.push_back(makeProperty(key, key, value));
  return e;
}

// The span from 0 to 20 s matters beyond visibility: elapsed time counts from the in point, and
// the out point influences the width of the template.
Layer timerLayer(std::vector<EffectInstance> effects) {
  Layer layer;
  layer.kind = LayerKind::Text;
  layer.in = 0;
  layer.out = 20 * kTicksPerSecond;
  layer.effects = std::move(effects);
  return layer;
}

std::string textAt(const Layer& layer, double seconds, double fps = 30) {
  const Time t = secondsToTime(seconds);
  const auto result = textTimer(layer, t, fps, [t](const Property& p) { return p.keyframeValueAt(t); });
  return result ? result->text : "<none>";
}

TEST(TextTimer, CountdownRoundsTowardTravel) {
  const Layer down = timerLayer({timerEffect({{"textTimer.direction", std::int64_t(1)}, {"textTimer.start", 10.0}})});
  struct Case {
    double t;
    const char* text;
  };
  // A countdown rounds up, so a second stays on screen until it has fully passed: at 0.5 s there
  // are 9.5 s left and "00:10" shows. At 10.5 s the value is -0.5, which rounds up to 0 without a
  // minus sign. Before the in point the elapsed time stays at 0.
  for (const Case& c : std::vector<Case>{{-3, "00:10"}, {0, "00:10"}, {0.5, "00:10"}, {1.0, "00:09"},
                                         {9.5, "00:01"}, {10.5, "00:00"}, {11, "-00:01"}, {12, "-00:02"}}) {
    EXPECT_EQ(textAt(down, c.t), c.text) << c.t;
  }
  const Layer stopped = timerLayer({timerEffect({{"textTimer.direction", std::int64_t(1)},
                                                 {"textTimer.start", 10.0},
                                                 {"textTimer.stop", true},
                                                 {"textTimer.stopAt", 0.0}})});
  // The stop value is reached at 10 s and held; without it, 15 s would show "-00:05".
  EXPECT_EQ(textAt(stopped, 10), "00:00");
  EXPECT_EQ(textAt(stopped, 15), "00:00");
  // Up: 30 frames per second exactly on whole ticks despite the tolerance.
  const Layer up = timerLayer({timerEffect({{"textTimer.format", std::int64_t(3)}})});
  EXPECT_EQ(textAt(up, 2.0), "00:02:00");
  // One frame after 2 s is tick 61 at 30 frames per second. The sum is inexact in floating point,
  // and a bare cut could land on 60 and repeat the previous frame.
  EXPECT_EQ(textAt(up, 2.0 + 1.0 / 30), "00:02:01");
}

TEST(TextTimer, ClockFormats) {
  struct Case {
    std::int32_t format;
    bool leading;
    std::int32_t decimals;
    double seconds, fps;
    const char* text;
  };
  // The largest unit does not wrap: 3725 s is 62:05 in format 0. Decimals are cut, so 65.257 shows
  // .25. Frame fields use the nominal rate, 30 for 29.97, and grow to three digits at 120. At 25
  // frames, half a second is 12.5 frames and shows 12. Leading zeros affect the first field only,
  // and the days of format 5 stay unpadded. The unknown format 9 falls back to the layout of
  // format 0.
  const std::vector<Case> cases = {
      {0, false, 0, 65, 30, "1:05"},
      {0, false, 0, 3725, 30, "62:05"},
      {0, true, 0, 3725, 30, "62:05"},
      {0, true, 2, 65.257, 30, "01:05.25"},
      {1, true, 0, 3725, 30, "01:02:05"},
      {1, false, 3, 3725.5, 30, "1:02:05.500"},
      {2, true, 0, 5, 30, "05"},
      {2, true, 0, 3725, 30, "3725"},
      {3, true, 0, 1.5, 25, "00:01:12"},
      {4, true, 0, 1.5, 29.97, "00:00:01:15"},
      {4, true, 0, 1.5, 120, "00:00:01:060"},
      {5, true, 1, 90061.25, 30, "1:01:01:01.2"},
      {5, true, 0, 59, 30, "0:00:00:59"},
      {9, true, 0, 61, 30, "01:01"},
  };
  for (const Case& c : cases) {
    TextTimerFormat f;
    f.format = c.format;
    f.leadingZeros = c.leading;
    f.decimals = c.decimals;
    EXPECT_EQ(formatTimerValue(f, c.seconds, c.fps), c.text) << c.format << " " << c.seconds;
  }
}

TEST(TextTimer, CounterFormats) {
  struct Case {
    std::int32_t numberFormat, decimals, minDigits;
    bool plus;
    double value;
    const char* text;
  };
  // The sign is chosen after rounding: 0.004 with two decimals becomes 0.00 and gets no plus,
  // -0.004 loses its minus, and 0.006 becomes +0.01. Padding zeros take part in grouping, so 1
  // with four digits reads "0,001".
  const std::vector<Case> cases = {
      {2, 2, 0, false, 1234567.891, "1.234.567,89"},
      {1, 0, 4, false, 1, "0,001"},
      {0, 1, 0, false, 1000.5, "1000.5"},
      {3, 1, 0, false, 1000.5, "1 000,5"},
      {4, 1, 0, false, -1000.5, "-1'000.5"},
      {5, 1, 0, false, 1000.5, "1000,5"},
      {1, 2, 0, true, 0.004, "0.00"},
      {1, 2, 0, true, 0.006, "+0.01"},
      {1, 2, 0, true, -0.004, "0.00"},
      {1, 0, 0, false, 123, "123"},
      {1, 0, 0, false, 999999, "999,999"},
      {1, 0, 0, false, 1e300, "9,000,000,000,000,000"}, // capped
      {1, 0, 400, false, 7, "000,000,000,000,007"},        // padding stays within the offered range
      {9, 9, 0, false, 1.5, "1,500000"},                   // formats and decimals clamped
  };
  for (const Case& c : cases) {
    TextTimerFormat f;
    // Type 1 selects the counter; the clock cases leave the type at its default.
    f.type = 1;
    f.numberFormat = c.numberFormat;
    f.decimals = c.decimals;
    f.minDigits = c.minDigits;
    f.plus = c.plus;
    EXPECT_EQ(formatTimerValue(f, c.value, 30), c.text) << c.value;
  }
  TextTimerFormat f;
  f.prefix = "T-";
  f.suffix = " s";
  // NaN and infinity show as zero, with prefix and suffix still attached.
  EXPECT_EQ(formatTimerValue(f, std::numeric_limits<double>::quiet_NaN(), 30), "T-00:00 s");
  EXPECT_EQ(formatTimerValue(f, -std::numeric_limits<double>::infinity(), 30), "T-00:00 s");
}

TEST(TextTimer, TickArithmeticSaturates) {
  EXPECT_EQ(roundTicks(2.0, 30, false), 60);
  EXPECT_EQ(roundTicks(2.0, 30, true), 60);
  // 1.01 s at 10 ticks per second is 10.1 ticks, which rounds up to 11. The exact 2.0 s above must
  // stay at 60 in both directions.
  EXPECT_EQ(roundTicks(1.01, 10, true), 11);
  // 8.64e16 × 1000 is 8.64e19, beyond the 64-bit maximum of about 9.22e18. Converting such a
  // double to an integer is undefined in C++, so the limit has to be applied before the cast.
  EXPECT_EQ(roundTicks(8.64e16, 1000, false), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(roundTicks(std::nan(""), 1000, false), 0);
  // The catalogue's extremes: 1e12 days, with three decimals, and 1e12 hours exactly.
  TextTimerFormat f;
  f.format = 5;
  f.decimals = 3;
  EXPECT_FALSE(formatTimerValue(f, 1e12 * 86400, 30).empty());
  f.format = 4;
  EXPECT_FALSE(formatTimerValue(f, -1e12 * 86400, 1e9).empty());
  f.format = 1;
  f.decimals = 0;
  // 1e12 hours are 3.6e15 s, still below 2^53, so a double holds the value exactly and no digit
  // may be lost.
  EXPECT_EQ(formatTimerValue(f, 1e12 * 3600, 30), "1000000000000:00:00");
  // Extreme in and out points do not overflow the elapsed time.
  Layer layer = timerLayer({timerEffect({{"textTimer.speed", 1e6}, {"textTimer.unit", std::int64_t(4)}})});
  layer.in = std::numeric_limits<Time>::min();
  layer.out = std::numeric_limits<Time>::max();
  // Only the presence of a result is checked here, not its value.
  EXPECT_NE(textAt(layer, 0), "<none>");
}

TEST(TextTimer, EffectSelectionAndModes) {
  EXPECT_EQ(textAt(timerLayer({}), 1), "<none>");
  const Layer two = timerLayer({timerEffect({{"textTimer.start", 5.0}}, false), timerEffect({{"textTimer.start", 7.0}}),
                                timerEffect({{"textTimer.start", 9.0}})});
  // The first enabled effect wins: the disabled 5 is skipped and the later 9 is ignored.
  EXPECT_EQ(textAt(two, 0), "00:07");

  // Start to End: progress of the span, not clamped.
  const Layer span = timerLayer({timerEffect({{"textTimer.animation", std::int64_t(1)},
                                              {"textTimer.end", 6000.0},
                                              {"textTimer.progress", 50.0}})});
  // Half of the way from 0 to 6000 s is 3000 s, which is 50 minutes.
  EXPECT_EQ(textAt(span, 0), "50:00");
  // Minutes as unit; the end runs toward a smaller value, so it rounds up.
  const Layer minutes = timerLayer({timerEffect({{"textTimer.animation", std::int64_t(1)},
                                                 {"textTimer.unit", std::int64_t(2)},
                                                 {"textTimer.start", 2.0},
                                                 {"textTimer.end", 1.0},
                                                 {"textTimer.progress", 99.0}})});
  // 99 % of the way from 2 to 1 minutes is 1.01 minutes or 60.6 s, rounded up to 61.
  EXPECT_EQ(textAt(minutes, 0), "01:01");
  // Counter runs at its per-second speed.
  const Layer counter = timerLayer({timerEffect({{"textTimer.type", std::int64_t(1)}})});
  // The speed left at its default is 10 per second: 2.54 s gives 25.4 and 2.57 s gives 25.7.
  EXPECT_EQ(textAt(counter, 2.54), "25");
  EXPECT_EQ(textAt(counter, 2.57), "26"); // nearest, not truncated
  // Menus truncate, decimals round.
  const Layer rounded = timerLayer({timerEffect({{"textTimer.type", 1.9},
                                                 {"textTimer.animation", std::int64_t(2)},
                                                 {"textTimer.countValue", 3.14159},
                                                 {"textTimer.decimals", 1.5}})});
  // Type 1.9 is cut to 1, the counter, while 1.5 decimals round to 2. Animation 2 shows countValue
  // directly, independent of elapsed time.
  EXPECT_EQ(textAt(rounded, 0), "3.14");
}

TEST(TextTimer, TemplateCoversTheWholeCourse) {
  EffectInstance e = timerEffect({{"textTimer.type", std::int64_t(1)},
                                  {"textTimer.animation", std::int64_t(2)},
                                  {"textTimer.numberFormat", std::int64_t(0)},
                                  {"textTimer.prefix", std::string("n=")}});
  Property value = makeProperty("textTimer.countValue", "Value", 0.0);
  // The keys have to be set before the property is pushed, since push_back stores a copy.
  value.setKeyAt(0, 0.0);
  value.setKeyAt(10 * kTicksPerSecond, 1000.0);
  e.params.push_back(value);
  const Layer layer = timerLayer({e});
  // The callback answers for time 0 only, so the width of 1000 can come only from the keys of the
  // property itself.
  const auto r = textTimer(layer, 0, 30, [](const Property& p) { return p.keyframeValueAt(0); });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "n=0");
  // Digits turn into zeros while the prefix stays. The widest key, 1000, sets four digits although
  // the current text has one.
  EXPECT_EQ(r->tabularTemplate, "n=0000");
  EXPECT_TRUE(r->tabular);

  // Run mode: the out point's value widens the template; tabular switched off.
  const Layer run = timerLayer({timerEffect({{"textTimer.tabular", false}, {"textTimer.speed", 1000.0}})});
  const auto rr = textTimer(run, 0, 30, [](const Property& p) { return p.value; });
  ASSERT_TRUE(rr);
  EXPECT_EQ(rr->text, "00:00");
  // 20 s at speed 1000 make 20,000 s, or 333:20, so the minutes need three digits. The template is
  // filled even with tabular off; only the flag changes.
  EXPECT_EQ(rr->tabularTemplate, "000:00"); // 20,000 s at the out point
  EXPECT_FALSE(rr->tabular);
}

} // namespace
} // namespace tarn::core
