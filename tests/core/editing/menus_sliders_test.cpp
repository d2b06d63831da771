/*
 * Compares the menu entries, slider ranges and drag results computed for parameter keys and
 * properties with tables of expected values. Menu lookups are made from a key alone, with a plugin
 * provider able to answer for keys outside the fixed patterns. Slider ranges are worked out from a
 * property's key, name and bounds, and from effect definitions once these have been added to the
 * catalogue. The provider and the catalogue outlive a single test, so the provider is removed at
 * the end of its test and the added rows use keys of their own.
 */
#include "core/editing/menus.h"
#include "core/editing/slider_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/editing/param_menu.h"

namespace tarn::core {
namespace {

using List = std::vector<std::string>;

TEST(MenuOptions, FixedPatternsAndFallThrough) {
  // Slots 3 and 12 share this list: the slot number may have several digits, while a letter in its
  // place ("x") gives no entries.
  const List slotBase{"Original", "Color", "Layer", "Preset"};
  struct Case {
    const char* key;
    List entries;
  } cases[] = {
      {"material.slot.3.base", slotBase},
      {"material.slot.12.base", slotBase},
      {"material.slot.3.surface", {}},
      {"material.slot.x.base", {}},
      {"material.edge.surface", {"Color", "Layer", "Preset"}},
      {"material.surface", {"Color", "Layer", "Preset"}},
      {"oneFrame.2.from", {"Start", "End"}},
      {"oneFrame.2.to", {}},
      {"geometry.shape", {"Cube", "Sphere", "Cylinder", "Cone", "Torus", "Capsule", "Pyramid"}},
      {"light.type", {"Directional", "Spot", "Point", "Environment"}},
      {"renderer.engine", {"Tarn's Rasterizer", "Tarn's Raytracer", "Tarn's 2.5D"}},
      {"physics.ropeEnd", {"Free", "Pinned to Comp", "Attached to Layer"}},
      {"Light.type", {}},
      {"", {}},
  };
  // An empty list stands for a key without a menu. Matching is case-sensitive, so "Light.type"
  // finds nothing although "light.type" has four entries.
  for (const Case& c : cases)
    EXPECT_EQ(menuOptions(c.key), c.entries) << c.key;
  EXPECT_EQ(menuOptions("material.slot.3.base"), menuOptions("material.slot.7.base"));
  ASSERT_EQ(allBlendModes().size(), 17u);
  EXPECT_EQ(allBlendModes().front(), BlendMode::Normal);
  EXPECT_EQ(allBlendModes().back(), BlendMode::Luminosity);
}

TEST(MenuOptions, PluginAnswersBelongToTheCaller) {
  setParamMenuProvider([](std::uint64_t, std::string_view match) -> std::optional<ParamMenu> {
    if (match != "ofx.mode") return std::nullopt;
    ParamMenu m;
    // The second label depends on the calling thread, so a list that leaked from one thread to the
    // other would show up as a wrong label.
    m.labels = {"A", std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()))};
    return m;
  });
  const List mine = menuOptions("ofx.mode");
  const List copy = mine;
  List theirs;
  // While both loops run, this thread writes theirs and the main thread leaves it alone, so the
  // test itself has no data race on it.
  std::thread other([&] {
    for (int i = 0; i < 100; ++i)
      theirs = menuOptions("ofx.mode");
  });
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(menuOptions("ofx.mode"), copy);
  // The join must come before theirs is read below; until then the other thread may still be
  // assigning it.
  other.join();
  EXPECT_EQ(mine, copy); // the other thread's requests did not touch this one's list
  EXPECT_NE(copy, theirs);
  EXPECT_EQ(theirs.size(), 2u);
  EXPECT_TRUE(menuOptions("ofx.unknown").empty());
  // An empty function removes the provider. Left in place, it would go on answering "ofx.mode" for
  // later tests in the same process.
  setParamMenuProvider({});
}

TEST(SliderRanges, RangesOfKnownAndUnknownRows) {
  struct Case {
    const char* what;
    Property p;
    int mode;
    // A step of -1 means that the step is not compared. In the mode 1 rows the knee is the width
    // over 30: text size runs from 1 to 400, so 399 / 30 = 13.3.
    double lo, hi, step, knee;
  } cases[] = {
      {"opacity", makeProperty("transform.opacity", "Opacity", 100.0, 0, 100), 0, 0, 100, 0.25, 1},
      {"text size", makeProperty("text.size", "Size", 96.0, 1), 1, 1, 400, -1, 13.3},
      {"position z", makeProperty("transform.positionZ", "Z Position", 0.0), 0, -2000, 2000, 10, 1},
      {"unknown", makeProperty("x.unknown", "Thing", 0.0), 0, -200, 200, 1, 1},
      {"unknown min 0", makeProperty("x.unknown", "Thing", 0.0, 0), 1, 0, 500, -1, 500.0 / 30},
      {"big bounds", makeProperty("x.unknown", "Thing", 0.0, 0, 10000), 1, 0, 1000, -1,
       1000.0 / 30},
      {"offset is linear", makeProperty("x.unknown", "Offset X", 0.0, 0), 0, 0, 500, 2, 1},
      {"rotation words", makeProperty("x.turn", "Rotation", 0.0), 0, -180, 180, 0.5, 1},
      {"material edge", makeProperty("material.edge.roughness", "Roughness", 0.4, 0, 1), 0, 0, 1,
       0.0025, 1},
  };
  // With an unknown key the name and bounds decide: no bounds give -200 to 200, a minimum of 0
  // gives 0 to 500 in mode 1, and the same minimum under the name "Offset X" stays in mode 0. A
  // declared maximum of 10000 is cut to 1000.
  for (const Case& c : cases) {
    const SliderRange r = propertySliderRange(c.p);
    EXPECT_EQ(r.mode, c.mode) << c.what;
    EXPECT_DOUBLE_EQ(r.minimum, c.lo) << c.what;
    EXPECT_DOUBLE_EQ(r.maximum, c.hi) << c.what;
    if (c.step > 0) {
      EXPECT_DOUBLE_EQ(r.step, c.step) << c.what;
    }
    EXPECT_NEAR(r.knee, c.knee, 1e-9) << c.what;
    if (r.mode == 1) {
      // The knee keeps the whole range 400 drag units long in mode 1, whether the maximum is 400,
      // 500 or 1000.
      EXPECT_NEAR(r.span(), 400, 1e-9) << c.what;
    }
  }
  // A mode 0 range can have the same length: opacity covers 100 in steps of 0.25, and 100 / 0.25 =
  // 400.
  EXPECT_NEAR(
      propertySliderRange(makeProperty("transform.opacity", "Opacity", 100.0, 0, 100)).span(), 400,
      1e-9);
}

TEST(SliderRanges, CatalogueParameters) {
  std::vector<EffectDef> defs(1);
  defs[0].match = "test.sliderRows";
  defs[0].name = "Slider Rows";
  defs[0].params = {sliderParam("test.seedRow", "Random Seed", 1, 1, 1000, 0),
                    sliderParam("test.twelve", "Amount", 12, 0, 10000, 2),
                    withLogScale(sliderParam("test.freq", "Frequency", 440, 1, 20000, 1))};
  defs[0].params[1].step = 0; // no slider step of its own
  // The definitions have to be in the catalogue before the ranges are asked for, since the
  // properties made below carry only key, name, value and bounds, not the logarithmic scale of
  // "test.freq".
  addBuiltInEffectDefs(std::move(defs));
  const SliderRange seed =
      propertySliderRange(makeProperty("test.seedRow", "Random Seed", 1.0, 1, 1000));
  EXPECT_EQ(seed.mode, 0);
  EXPECT_DOUBLE_EQ(seed.minimum, 1);
  // The slider stops far below the declared 1000: 400 units of 0.2 cover 80, and 1 + 80 = 81.
  EXPECT_DOUBLE_EQ(seed.maximum, 81);
  EXPECT_DOUBLE_EQ(seed.step, 0.2);
  EXPECT_TRUE(seed.integer);
  const SliderRange twelve =
      propertySliderRange(makeProperty("test.twelve", "Amount", 12.0, 0, 10000));
  EXPECT_EQ(twelve.mode, 1);
  // The range follows the small value 12 rather than the declared maximum of 10000.
  EXPECT_DOUBLE_EQ(twelve.maximum, 50);
  const SliderRange freq =
      propertySliderRange(makeProperty("test.freq", "Frequency", 440.0, 1, 20000));
  EXPECT_EQ(freq.mode, 2);
  // Sixty units double the value here, 440 to 880. Doubling could never leave zero, so a drag from
  // 0 moves by plain amounts instead, 60 units giving 0.6.
  EXPECT_DOUBLE_EQ(freq.drag(440, 60), 880);
  EXPECT_DOUBLE_EQ(freq.drag(0, 60), 0.6);
}

TEST(SliderRanges, OneFrameDepthTakesThePartnerRange) {
  const Property host = makeProperty("transform.position", "Position", Vec2{0, 0});
  // The ".z" row has an unknown key of its own and gets the range of the host's depth partner, the
  // same -2000 to 2000 in steps of 10 that "transform.positionZ" has in the table above.
  const SliderRange z = sliderRange(makeProperty("oneFrame.0.value.z", "Value Z", 0.0), host);
  EXPECT_EQ(z.mode, 0);
  EXPECT_DOUBLE_EQ(z.minimum, -2000);
  EXPECT_DOUBLE_EQ(z.maximum, 2000);
  EXPECT_DOUBLE_EQ(z.step, 10);
  const SliderRange frame = sliderRange(makeProperty("oneFrame.0.frame", "Frame", 1.0), host);
  EXPECT_TRUE(frame.integer);
  EXPECT_DOUBLE_EQ(frame.maximum, 100);
}

TEST(SliderRanges, LogarithmicDragRoundTripsAndLadders) {
  const SliderRange r = makeLogRange(0, 400, false);
  // Dragging 37 units out and 37 back must return to the start, or a slider would drift as the
  // pointer moves to and fro.
  EXPECT_NEAR(r.drag(r.drag(96, 37), -37), 96, 1e-9);
  EXPECT_NEAR(r.drag(-96, -37), -r.drag(96, 37), 1e-9); // symmetric around zero
  // Steps go up to the next value of the 1, 2, 5 ladder, so 0.003 becomes 0.005, but no further
  // than 10, which is what 100 gives. Maxima climb the same ladder without that limit: 120 becomes
  // 200.
  EXPECT_DOUBLE_EQ(niceStep(0.003), 0.005);
  EXPECT_DOUBLE_EQ(niceStep(100), 10);
  EXPECT_DOUBLE_EQ(niceRoundUp(48), 50);
  EXPECT_DOUBLE_EQ(niceRoundUp(0), 1);
  EXPECT_DOUBLE_EQ(niceRoundUp(120), 200);
}

TEST(ScaleFromDrag, PerAxisAndUniform) {
  // The arguments are the fixed point, the start and current pointer positions, the old scale and
  // whether the axes are separate. Here x goes from 10 to 20 and doubles, y from 10 to 5 and
  // halves.
  EXPECT_EQ(scaleFromDrag({0, 0}, {10, 10}, {20, 5}, {100, 100}, true), (Vec2{200, 50}));
  // The drag starts level with the fixed point in x, which would make the x ratio a division by
  // zero, so x keeps its 100 and only y changes.
  EXPECT_EQ(scaleFromDrag({0, 0}, {0, 10}, {20, 20}, {100, 100}, true), (Vec2{100, 200}));
  // One factor serves both axes: 15 / 10 = 1.5 turns 100 and 50 into 150 and 75. The 40 units at
  // right angles to the starting direction add nothing; a ratio of distances would have given
  // about 4.27.
  EXPECT_EQ(scaleFromDrag({0, 0}, {10, 0}, {15, 40}, {100, 50}, false), (Vec2{150, 75}));
  // Starting on the fixed point itself leaves no direction to measure along, so the scale is
  // returned unchanged.
  EXPECT_EQ(scaleFromDrag({3, 3}, {3, 3}, {15, 40}, {100, 50}, false), (Vec2{100, 50}));
}

} // namespace
} // namespace tarn::core
