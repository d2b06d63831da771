/*
 * Checks how plug-in records turn into catalogue rows: ids, parameter keys, defaults, limits and
 * visibility conditions. The first two tests read what the shared good bundle put into the core
 * catalogue, and assert its error text is empty before looking anything up. The others fill a
 * Bundle, Entry or ParamDesc by hand and call the conversion functions directly, so they depend on
 * no library being loaded.
 */
#include "core/model/effect_def.h"
#include "effects/descriptions/descriptions.h"
#include "plugins/qlx/entries.h"
#include "test_plugins.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::qlx {
namespace {

using testing::goodBundle;

// Throws on an unknown id instead of returning null, so a missing row fails the calling test at
// the lookup and the reference is always usable.
const core::ParamDef& invertParam(const std::string& id) {
  const core::ParamDef* def =
      core::findParamDef("qlx.com.tarn.test.invert", "qlx.com.tarn.test.invert/" + id);
  if (!def) throw std::runtime_error("no parameter " + id);
  return *def;
}

TEST(QlxEntries, TheEffectRowCarriesFullIdsAndKeys) {
  ASSERT_EQ(goodBundle().error, "");
  EXPECT_EQ(goodBundle().effects, std::vector<std::string>{"qlx.com.tarn.test.invert"});
  EXPECT_EQ(goodBundle().modifiers,
            (std::vector<std::string>{"qlx.com.tarn.test.offset", "qlx.com.tarn.test.nan"}));
  const core::EffectDef* def = core::findEffectDef("qlx.com.tarn.test.invert");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->name, "Invert");
  EXPECT_EQ(def->category, "Plugins/Color-Grade");
  EXPECT_TRUE(def->renders);
  EXPECT_EQ(def->kind, core::EffectKind::picture);
  EXPECT_EQ(def->params.at(0).match, "qlx.com.tarn.test.invert/amount");
  EXPECT_STREQ(effects::effectDescription("qlx.com.tarn.test.invert"),
               "Turns every colour into its opposite.");
}

TEST(QlxEntries, ParameterRowsByKind) {
  ASSERT_EQ(goodBundle().error, "");
  const core::ParamDef& amount = invertParam("amount");
  EXPECT_EQ(amount.min, 0.0);
  EXPECT_EQ(amount.max, 1.0);
  EXPECT_STREQ(amount.group, "Look/Fine");
  // Both parameter names carry the effect's full id, and the ! stays in front of the prefix. The
  // values 1|2 are left alone.
  EXPECT_STREQ(amount.visibleIf,
               "qlx.com.tarn.test.invert/mode=1|2&!qlx.com.tarn.test.invert/flip");
  EXPECT_FALSE(invertParam("count").min.has_value()) << "min and max 0/0 set no limits";
  EXPECT_EQ(invertParam("count").precision, 0);
  EXPECT_TRUE(invertParam("turn").angle);

  struct Unit {
    const char* id;
    const char* suffix;
  } units[] = {{"mix", " %"}, {"spread", "px"}, {"bare", ""}};
  for (const Unit& u : units) {
    SCOPED_TRACE(u.id);
    ASSERT_NE(invertParam(u.id).suffix, nullptr);
    EXPECT_STREQ(invertParam(u.id).suffix, u.suffix);
  }
  // A null suffix differs from the empty one of "bare": here no suffix was set at all.
  EXPECT_EQ(invertParam("amount").suffix, nullptr);

  EXPECT_EQ(invertParam("flip").defaultValue, core::Value(true))
      << "a checkbox default of 0.5 is on";
  EXPECT_EQ(invertParam("mode").defaultValue, core::Value(std::int64_t{3}))
      << "2.5 rounds away from zero";
  // Four items make 3 the last valid index, so the default of 2.5 above is only rounded, not
  // clamped.
  EXPECT_EQ(invertParam("mode").menu, (std::vector<std::string>{"Soft", "Hard", "Twice", ""}));
  EXPECT_EQ(invertParam("tint").defaultValue, core::Value(core::Color{1, 0.5, 0.25, 1}));
  EXPECT_EQ(invertParam("centre").defaultValue, core::Value(core::Vec2{0.5, 0.25}));
  EXPECT_TRUE(invertParam("centre").layerPoint);
  EXPECT_EQ(invertParam("matte").defaultValue, core::Value(std::int64_t{0}));
  EXPECT_TRUE(invertParam("matte").layerPicker);
}

// The default is rounded first, halves away from zero, and then held to 0..itemCount-1. With two
// items 2.5 becomes 3 and then 1, -4 becomes 0, 0.5 becomes 1, and NaN falls back to 0.
TEST(QlxEntries, AMenuDefaultPastItsItemsStartsOnTheLast) {
  Bundle bundle;
  bundle.info.id = "a";
  Entry entry;
  entry.id = "qlx.a.fx";
  const char* items[] = {"One", "Two"};
  ParamDesc menu{};
  menu.size = sizeof menu;
  menu.kind = TARN_PARAM_MENU;
  menu.id = "mode";
  menu.name = "Mode";
  menu.items = items;
  menu.itemCount = 2;
  std::vector<core::SliderHint> hints;
  struct Case {
    double value;
    std::int64_t index;
  } cases[] = {{2.5, 1}, {-4, 0}, {0.5, 1}, {NAN, 0}};
  for (const Case& c : cases) {
    menu.value[0] = c.value;
    EXPECT_EQ(makeParamDef(entry, menu, hints).defaultValue, core::Value(c.index)) << c.value;
  }
}

TEST(QlxEntries, SliderRangesAndLimitsGoToTheCatalogue) {
  Entry entry;
  entry.id = "qlx.a.fx";
  ParamDesc number{};
  number.size = sizeof number;
  number.kind = TARN_PARAM_NUMBER;
  number.id = "gain";
  number.name = "Gain";
  // sliderMin stays 0 from the initialiser; a slider range of 0 to 4 is enough to append one hint
  // under the full parameter key.
  number.sliderMax = 4;
  number.flags = TARN_PARAM_LOGARITHMIC | TARN_PARAM_SHORT_SIDE;
  std::vector<core::SliderHint> hints;
  const core::ParamDef def = makeParamDef(entry, number, hints);
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].match, "qlx.a.fx/gain");
  EXPECT_EQ(hints[0].high, 4);
  EXPECT_TRUE(def.logScale);
  EXPECT_EQ(def.pointMode, 2);
  EXPECT_EQ(def.precision, -1);
  number.min = NAN; // NaN counts as given
  // max is still 0 here, so a NaN min alone stops the pair from reading as the 0/0 that sets no
  // limits.
  EXPECT_TRUE(makeParamDef(entry, number, hints).min.has_value());
}

// Clauses are split at & and each gets the entry's id and a slash, placed after a leading !. Empty
// clauses are kept: "a&&b" has three, and the middle one becomes the bare prefix "qlx.a.fx/".
TEST(QlxEntries, QualifyConditionPrefixesEveryClause) {
  Entry entry;
  entry.id = "qlx.a.fx";
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"mode=1|2&!soft", "qlx.a.fx/mode=1|2&!qlx.a.fx/soft"},
      {"!a", "!qlx.a.fx/a"},
      {"a&&b", "qlx.a.fx/a&qlx.a.fx/&qlx.a.fx/b"},
      {"a&", "qlx.a.fx/a&qlx.a.fx/"},
      {"@text", "qlx.a.fx/@text"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qualifyCondition(entry, c.in), c.out) << c.in;
}

// A full id is "qlx.", the bundle's id, a dot and the entry's short id. A refused entry returns
// null, adds one problem text and leaves the bundle's entries as they were.
TEST(QlxEntries, AddEntryChecksIdsWithinOneBundle) {
  Bundle bundle;
  bundle.info.id = "com.vendor.tools";
  RegistrationContext context{&bundle, {}};
  Entry* glow = addEntry(&context, "glow", 0);
  ASSERT_NE(glow, nullptr);
  EXPECT_EQ(glow->id, "qlx.com.vendor.tools.glow");
  // The kind differs from the first "glow" and the id is still refused, so effects and modifiers
  // share one set of names within a bundle.
  EXPECT_EQ(addEntry(&context, "glow", 1), nullptr);
  EXPECT_EQ(addEntry(&context, "a.b", 0), nullptr);
  EXPECT_EQ(addEntry(&context, nullptr, 0), nullptr);
  EXPECT_EQ(context.problems, (std::vector<std::string>{"two entries named \"glow\"",
                                                        "an entry with an invalid id \"a.b\"",
                                                        "an entry with an invalid id \"\""}));
  EXPECT_EQ(bundle.entries.size(), 1u);
}

// The second argument says whether dots are allowed: a bundle id may have them, an entry's short
// id may not. A null id is refused like an empty one.
TEST(QlxEntries, ValidIds) {
  EXPECT_TRUE(isValidId("com.example.blur", true));
  EXPECT_FALSE(isValidId("com.example.blur", false));
  EXPECT_TRUE(isValidId("a_B-9", false));
  EXPECT_FALSE(isValidId("com example", true));
  EXPECT_FALSE(isValidId("", true));
  EXPECT_FALSE(isValidId(nullptr, true));
  EXPECT_EQ(paramKey("qlx.com.vendor.tools.glow", "radius"), "qlx.com.vendor.tools.glow/radius");
  EXPECT_EQ(paramKey("qlx.a.fx", nullptr), "qlx.a.fx/");
}

} // namespace
} // namespace tarn::qlx
