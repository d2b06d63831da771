/*
 * Pins the names, presets and saved text of a text animator, and when a layer counts as having
 * one. A Setup holds an in side and an out side; applyPresetName rewrites one of them in place,
 * and formatSide and parseSide turn a side into a comma-separated line and back. Both calls need
 * the same in/out flag, because the two layouts place their fields differently. Parsing does not
 * reject a bad field but puts a fallback in its place.
 */
#include "core/io/qta_presets.h"

#include <gtest/gtest.h>

#include "core/model/layer.h"

namespace tarn::core::qta {
namespace {

// Empty fields are kept, so the result has one entry more than the line has commas: "a,,b" gives
// three and an empty line gives one. The field counts checked below rely on this.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    out.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

TEST(TextAnimatorPresets, NameLists) {
  EXPECT_EQ(orderNames().size(), 8u);
  EXPECT_EQ(orderNames()[7], "None");
  // These are channel numbers, not positions: 9 stands fourth, between 2 and 3. The same numbers
  // index params, so the order of the list can change but the numbers cannot.
  EXPECT_EQ(channelOrder(), (std::vector<int>{0, 1, 2, 9, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(channelKey(9), "z");
  EXPECT_EQ(channelLabel(4), "X Rotation");
  EXPECT_TRUE(isDepthChannel(9));
  EXPECT_FALSE(isDepthChannel(2));
  EXPECT_EQ(presetNames(true)[7], "Elastic Out Words Down");
  // The choice of curves depends on the side and the channel. Channel 0 has two names here, which
  // is why curve 3 is turned down for it in the parsing test.
  EXPECT_EQ(curveNames(false, 0), (std::vector<std::string>{"Linear", "Ease Out"}));
  EXPECT_EQ(curveNames(true, 3), (std::vector<std::string>{"Linear", "Ease In", "Ease In Elastic"}));
}

TEST(TextAnimatorPresets, PresetNames) {
  struct Case {
    const char* name;
    bool isOut;
    std::int32_t follower;
    bool yOn;
    double y;
    std::int32_t curve;
  };
  const std::vector<Case> cases = {
      {"Fade In Letter", false, 0, false, 0, 3},
      {"Fade In Words", false, 1, false, 0, 3},
      {"Fade In Words Up", false, 1, true, -0.14, 2},
      {"Fade In Words Down", false, 1, true, 0.14, 2},
      {"Elastic In Words Up", false, 1, true, -0.14, 3},
      {"Fade Out Words Up", true, 1, true, 0.14, 2},
      {"Elastic Out Words Up", true, 1, true, 0.14, 3},
      {"Elastic Out Words Down", true, 1, true, -0.14, 3},
      {"Something Else", true, 0, false, 0, 2},
  };
  for (const Case& c : cases) {
    qta::Setup setup = defaultSetup();
    Side& side = c.isOut ? setup.out : setup.in;
    // Both fields are set away from their defaults first. The preset must put delay back to 2 but
    // leave spoken as it was.
    side.spoken = true;
    side.delay = 9;
    applyPresetName(setup, c.isOut, c.name);
    EXPECT_EQ(side.follower, c.follower) << c.name;
    EXPECT_TRUE(side.params[0].on) << c.name;
    EXPECT_EQ(side.params[0].value, 0) << c.name;
    EXPECT_EQ(side.params[2].on, c.yOn) << c.name;
    EXPECT_EQ(side.params[2].value, c.y) << c.name;
    EXPECT_EQ(side.params[2].curve, c.curve) << c.name;
    EXPECT_EQ(side.delay, 2) << c.name;
    EXPECT_TRUE(side.spoken) << c.name;
    // The side that was not named must still equal its defaults.
    EXPECT_EQ(c.isOut ? setup.in : setup.out, c.isOut ? defaultSide(false) : defaultSide(true)) << c.name;
  }
  qta::Setup custom = defaultSetup();
  custom.in.delay = 7;
  custom.in.params[5].on = true;
  qta::Setup copy = custom;
  // "Default" and an empty name change nothing, so custom settings survive them; "Reset" is the
  // name that clears the side.
  applyPresetName(copy, false, "Default");
  EXPECT_EQ(copy, custom);
  applyPresetName(copy, false, "");
  EXPECT_EQ(copy, custom);
  applyPresetName(copy, false, "Reset");
  EXPECT_EQ(copy.in, defaultSide(false));
}

TEST(TextAnimatorPresets, PresetLines) {
  const std::string in = formatSide(defaultSide(false), false);
  const auto f = fields(in);
  ASSERT_EQ(f.size(), 67u);
  EXPECT_EQ(in.substr(0, 19), "0,2,1,0,0,1,6,10,60");
  EXPECT_EQ(f[57], "0.0235");
  EXPECT_EQ(f[58], "0.4863");
  EXPECT_EQ(f[59], "0.9961");
  EXPECT_EQ(f[60], "0");
  // Both kinds of line have 67 fields, so the count cannot tell them apart and the caller has to
  // supply the flag.
  EXPECT_EQ(fields(formatSide(defaultSide(true), true)).size(), 67u);
  EXPECT_EQ(fields(formatSide(defaultSide(true), true))[3], "0");

  Side side = defaultSide(true);
  side.follower = 4;
  // Small enough to be written with an exponent, so the parser has to accept that form too.
  side.delay = 0.00001;
  side.delayPer = 0;
  side.params[1] = Channel{true, -0.25, {0, 0, 0, 0}, 3, 4.5, 12, 30};
  side.params[7].color = {0.1, 0.2, 0.3, 1};
  side.params[9].on = true;
  side.params[9].value = 1234567;
  const std::string line = formatSide(side, true);
  EXPECT_NE(line.find("1e-05"), std::string::npos);
  Side back = parseSide(line, true);
  EXPECT_EQ(back.params[9].value, 1.23457e6); // six significant digits
  // The two values that the text does not carry in full are put back by hand, so that the
  // comparison below covers every other field.
  back.params[9].value = side.params[9].value;
  back.params[1].color = side.params[1].color; // colours other than channel 7's are not written
  EXPECT_EQ(back, side);

  Side spoken = defaultSide(false);
  spoken.spoken = true;
  spoken.params[8].on = true;
  EXPECT_EQ(parseSide(formatSide(spoken, false), false), spoken);
}

TEST(TextAnimatorPresets, ParsingFallbacks) {
  const Side emptyOut = parseSide("", true);
  EXPECT_EQ(emptyOut.follower, 0);
  EXPECT_FALSE(emptyOut.isActive());
  Side expected = defaultSide(true);
  // An empty follower field reads as 0 and not as the out side's default; the remaining fields do
  // take their defaults.
  expected.follower = 0;
  EXPECT_EQ(emptyOut, expected);

  // Curve 3 on the opacity channel has no name: the default stays. A
  // duration below 1 reads as 60; "2x" reads as 2; junk follower reads 0.
  const Side s = parseSide("9,2x,0,1,50,3,6,10,0.5", false);
  EXPECT_EQ(s.follower, 0);
  EXPECT_EQ(s.delay, 2);
  EXPECT_EQ(s.delayPer, 0);
  EXPECT_TRUE(s.params[0].on);
  EXPECT_EQ(s.params[0].value, 50);
  EXPECT_EQ(s.params[0].curve, 1);
  EXPECT_EQ(s.params[0].duration, 60);
  // "nan" and "inf" are not used as numbers, so delay and delayPer keep their defaults of 2 and 1.
  EXPECT_EQ(parseSide("1,nan,inf,0.5", false).delay, 2);
  EXPECT_EQ(parseSide("1,nan,inf,0.5", false).delayPer, 1);
  // The fourth field of an in line switches channel 0: 1 turned it on above, 0.5 does not.
  EXPECT_FALSE(parseSide("1,2,1,0.5", false).params[0].on);
  // An out line read as an in side shifts every later field by one.
  Side out = defaultSide(true);
  // The fourth field of this out line is 0, and the in layout takes it for channel 0's switch, so
  // the channel reads as off although it was saved as on.
  out.params[0].on = true;
  EXPECT_FALSE(parseSide(formatSide(out, true), false).params[0].on);
}

TEST(TextAnimatorPresets, HasTextAnimator) {
  Layer layer;
  layer.kind = LayerKind::Text;
  EXPECT_FALSE(hasTextAnimator(layer));
  qta::Setup setup = defaultSetup();
  // 7 is "None" in orderNames().
  setup.in.follower = 7;
  layer.textAnimator = setup;
  EXPECT_FALSE(hasTextAnimator(layer));
  layer.textAnimator->in.follower = 0;
  // The side counts once it has an order other than "None" and a channel switched on.
  layer.textAnimator->in.params[3].on = true;
  EXPECT_TRUE(hasTextAnimator(layer));
  // The settings stay on the layer, but a layer that is not text does not count.
  layer.kind = LayerKind::Shape;
  EXPECT_FALSE(hasTextAnimator(layer));
}

} // namespace
} // namespace tarn::core::qta
