/*
 * Exercises the built-in effect catalogue from its rows to the definitions the rest of the program
 * looks up. Rows are ordered by position, turned into parameter definitions by toParamDef(), and
 * registered in a table that core shares across the process. Tests that look definitions up
 * through core call installCatalogue() first; repeating that call leaves the table as it was, so
 * these tests don't depend on which one runs first. The checks on rows and on builtInEffectDefs()
 * work without installing anything.
 */
#include "effects/catalog/catalogue.h"

#include "core/model/effect_def.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

namespace tarn::effects {
namespace {

using namespace rows;

// Uses rows of its own, so the rules of sortByPosition() are tested apart from the real catalogue.
TEST(Catalogue, RowsSortByPositionAndClashesAreRefused) {
  constexpr ParamRow none[] = {floatValue("x", "X", 0)};
  const EffectRow a{"tarn.a", "A", "C", picture, true, 3, none};
  const EffectRow b{"tarn.b", "B", "C", picture, true, 1, none};
  const EffectRow c{"tarn.c", "C", "C", picture, true, 3, none};
  const EffectRow zero{"tarn.z", "Z", "C", picture, true, 0, none};
  const EffectRow high{"tarn.h", "H", "C", picture, true, 116, none};
  // The result holds the same pointers, reordered: positions 3 and 1 come back as 1 and 3.
  EXPECT_EQ(sortByPosition({&a, &b}), (std::vector<const EffectRow*>{&b, &a}));
  // Rows a and c both claim position 3, and a clash throws instead of leaving their order to
  // chance.
  EXPECT_THROW(sortByPosition({&a, &b, &c}), std::logic_error);
  // The bounds are 1 and 115, so 0 and 116 each miss by one. Each row is passed alone, which rules
  // out a clash as the cause of the throw.
  EXPECT_THROW(sortByPosition({&zero}), std::logic_error);
  EXPECT_THROW(sortByPosition({&high}), std::logic_error);
}

TEST(Catalogue, BuiltInRowsAreOrderedAndComplete) {
  const auto rows = builtInRows();
  std::set<std::string> matches;
  for (const EffectRow* r : rows) {
    // insert() reports false in second when the id is already in the set, so a duplicate match
    // fails here under its own name.
    EXPECT_TRUE(matches.insert(r->match).second) << r->match;
    // rfind() with position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(std::string(r->match).rfind("tarn.", 0), 0u) << r->match;
  }
  // Positions 1..115 are all taken.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kBuiltInRowCount));
  // The size was asserted first, so the index stays in range. Row i must hold position i + 1,
  // which leaves no room for gaps.
  for (int i = 0; i < kBuiltInRowCount; ++i)
    EXPECT_EQ(rows[i]->position, i + 1);
}

TEST(Catalogue, InstallRegistersOnceAndKeepsRowsInPlace) {
  installCatalogue();
  // Taken after the first install, so the second one must add nothing to the count.
  const auto count = core::effectDefs().size();
  const core::EffectDef* blur = core::findEffectDef("tarn.gaussianBlur");
  ASSERT_NE(blur, nullptr);
  installCatalogue();
  EXPECT_EQ(core::effectDefs().size(), count);
  // Same address, not just an equal definition: a pointer obtained before a repeated install has
  // to stay usable.
  EXPECT_EQ(core::findEffectDef("tarn.gaussianBlur"), blur);

  // A plug-in row with a built-in match is dropped.
  std::vector<core::EffectDef> plugin(1);
  plugin[0].match = "tarn.gaussianBlur";
  plugin[0].name = "Impostor";
  core::addEffectDefs(std::move(plugin));
  // The pointer and the name are both checked, since a clash could otherwise go unnoticed as a
  // second entry that wins the lookup or as an overwrite in place.
  EXPECT_EQ(core::findEffectDef("tarn.gaussianBlur"), blur);
  EXPECT_EQ(blur->name, "Gaussian Blur");
}

TEST(Catalogue, SharedKeysAndExpressionControls) {
  installCatalogue();
  // "effect.opacity" is on many rows; the lookup gives the first row's.
  const core::ParamDef* opacity = core::findParamDef("effect.opacity");
  ASSERT_NE(opacity, nullptr);
  // Comparing addresses shows which row the definition came from: the first one, where opacity is
  // the last parameter.
  EXPECT_EQ(opacity, &core::effectDefs()[0].params.back());
  EXPECT_EQ(core::findParamDef("Amount"), nullptr);

  const core::EffectDef* slider = core::findEffectDef("tarn.sliderControl");
  ASSERT_NE(slider, nullptr);
  EXPECT_FALSE(slider->renders);
  ASSERT_EQ(slider->params.size(), 1u);
  // A step of 0 means that the row gives none, and an absent minimum leaves the value unbounded
  // below.
  EXPECT_EQ(slider->params[0].step, 0);
  EXPECT_FALSE(slider->params[0].min.has_value());
  const core::ParamDef* point = core::findParamDef("point");
  ASSERT_NE(point, nullptr);
  // This default stays at the origin whatever the layer size, while spin.center below scales to
  // the middle: half of 1920 x 1080 is 960 x 540.
  EXPECT_EQ(core::defaultPointValue(point, {1920, 1080}), (core::Vec2{0, 0}));
  const core::ParamDef* spin = core::findParamDef("spin.center");
  EXPECT_EQ(core::defaultPointValue(spin, {1920, 1080}), (core::Vec2{960, 540}));
}

} // namespace
} // namespace tarn::effects

namespace tarn::effects {
namespace {

// Kinds and the renders flag by category, as the catalogue's rows use them.
TEST(Catalogue, KindsAndCategories) {
  // A vector of pairs, because the order counts as well as the sizes. The sizes add up to 115, the
  // number of built-in rows.
  const std::vector<std::pair<std::string, int>> categories = {
      {"Blur & Sharpen", 8}, {"Mask", 5},         {"Stylize", 9},  {"Color Correction", 6},
      {"Time", 3},           {"Channel", 2},      {"Depth", 2},    {"Generator", 3},
      {"Light", 5},          {"Layer Styles", 9}, {"Repeat", 2},   {"Glitch", 6},
      {"Distort", 14},       {"Text", 11},        {"Tracking", 1}, {"Sound", 8},
      {"Elements", 2},       {"3D", 7},           {"Physics", 7},  {"Expression Controls", 5},
  };
  const auto defs = builtInEffectDefs();
  std::vector<std::pair<std::string, int>> seen;
  int masked = 0;
  for (const core::EffectDef& d : defs) {
    SCOPED_TRACE(d.match);
    auto it = std::find_if(categories.begin(), categories.end(),
                           [&](const auto& c) { return c.first == d.category; });
    // An unknown category ends the test here, under the effect's id from the trace.
    ASSERT_NE(it, categories.end());
    // Searching a vector keeps the categories in order of first use; a map would sort them by name
    // and lose it.
    auto s = std::find_if(seen.begin(), seen.end(),
                          [&](const auto& c) { return c.first == d.category; });
    if (s == seen.end())
      seen.push_back({d.category, 1});
    else
      ++s->second;

    // Expectations start as a rendering picture effect, and the category or name then overrides
    // one or both. The comma expressions keep both assignments under their if.
    core::EffectKind kind = core::EffectKind::picture;
    bool renders = true;
    if (d.category == "Text") kind = core::EffectKind::text, renders = false;
    if (d.category == "Layer Styles") kind = core::EffectKind::layerStyle;
    if (d.category == "3D") kind = core::EffectKind::threeD;
    if (d.category == "Sound")
      kind = core::EffectKind::sound, renders = d.name != "AI Captions" && d.name != "Auto Marker";
    if (d.category == "Physics") kind = core::EffectKind::physics, renders = false;
    if (d.category == "Expression Controls" || d.name == "Retime" || d.name == "Auto Cut")
      renders = false;
    EXPECT_EQ(d.kind, kind);
    EXPECT_EQ(d.renders, renders);
    // Accepts the mask key anywhere in the row, without regard to its position.
    const bool hasMask = std::any_of(d.params.begin(), d.params.end(), [](const core::ParamDef& p) {
      return p.match == "effect.mask";
    });
    masked += hasMask ? 1 : 0;
  }
  ASSERT_EQ(defs.size(), static_cast<std::size_t>(kBuiltInRowCount));
  // In order of first use, with their row counts.
  EXPECT_EQ(seen, categories);
  EXPECT_EQ(masked, 70);
}

} // namespace
} // namespace tarn::effects

namespace tarn::effects {
namespace {

TEST(RowFormat, EveryKindAndSetting) {
  // Static because the menu function returns a reference to it, and because lambdas used as plain
  // function pointers can't capture a local.
  static const std::vector<std::string> list = {"One", "Two"};
  struct Case {
    ParamRow row;
    void (*check)(const core::ParamDef&);
  } cases[] = {
      {path("t.path", "Path"),
       [](const core::ParamDef& p) {
         EXPECT_EQ(std::get<core::Path>(p.defaultValue), core::Path{});
       }},
      {listMenu(
           "t.list", "List", []() -> const std::vector<std::string>& { return list; }, 1),
       [](const core::ParamDef& p) {
         EXPECT_EQ(p.menu, list);
         // Menu defaults are indexes, so 1 selects "Two".
         EXPECT_EQ(std::get<std::int64_t>(p.defaultValue), 1);
       }},
      {menu("t.menu", "Menu", "A|B||C", 0),
       [](const core::ParamDef& p) {
         // The empty entry between two bars is kept; dropping it would move "C" from index 3 to 2.
         EXPECT_EQ(p.menu, (std::vector<std::string>{"A", "B", "", "C"}));
       }},
      {maskMode(), [](const core::ParamDef& p) { EXPECT_EQ(p.match, "rectMask.mode"); }},
      {size("t.size", 2, 0.5, 0.5),
       [](const core::ParamDef& p) {
         EXPECT_EQ(p.pointMode, 2);
         // Neither the lower bound nor the label is passed to size(), which supplies both.
         EXPECT_EQ(p.min, 0.0);
         EXPECT_EQ(p.label, "Size");
       }},
      {scaledPoint("t.sp", "SP", 1.2, 0),
       [](const core::ParamDef& p) { EXPECT_EQ(p.pointMode, 1); }},
      {flareOccluder().visibleIf("flare.occlusion"),
       [](const core::ParamDef& p) {
         EXPECT_STREQ(p.group, "Occlusion");
         EXPECT_STREQ(p.noneLabel, "Image Brightness");
         EXPECT_STREQ(p.visibleIf, "flare.occlusion");
       }},
      {displacePinning(), [](const core::ParamDef& p) { EXPECT_EQ(p.altDefault, 3); }},
      {connectTo("joint.pin.to"),
       [](const core::ParamDef& p) {
         // connectTo() sets the physics restriction and the "Comp" entry by itself; the next case
         // sets the same two fields through modifiers.
         EXPECT_TRUE(p.physicsLayersOnly);
         EXPECT_STREQ(p.noneLabel, "Comp");
       }},
      {layer("t.layer", "L").noneEntry("Nobody").physicsLayersOnly(),
       [](const core::ParamDef& p) {
         EXPECT_STREQ(p.noneLabel, "Nobody");
         EXPECT_TRUE(p.physicsLayersOnly);
       }},
      {menu("t.alt", "Alt", "A|B", 0).altDefault(1),
       [](const core::ParamDef& p) { EXPECT_EQ(p.altDefault, 1); }},
      {slider("t.freq", "F", 440, 20, 20000, 0).logScale().suffix(" Hz"),
       [](const core::ParamDef& p) {
         EXPECT_TRUE(p.logScale);
         EXPECT_STREQ(p.suffix, " Hz");
         EXPECT_EQ(p.step, 0); // no step unless the table gives one
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.key);
    // The effect id matters to the maskMode() case, which passes no key and expects one that
    // starts with rectMask.
    c.check(toParamDef(c.row, "tarn.rectMask"));
  }
}

} // namespace
} // namespace tarn::effects
