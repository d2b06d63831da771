// Checks the catalogue as a whole and what the project model relies on of the
// generator, light, glitch, distort, repeat, mask, tracking, time, text,
// sound, elements, 3D and physics rows (point kinds, pinning, joint keys).
// Their listing is compared field by field with the others in
// golden_rows_test.cpp.
#include "core/base/numeric.h"
#include "core/editing/analysis_options.h"
#include "core/model/effect_def.h"
#include "core/model/project.h"
#include "effects/catalog/catalogue.h"
#include "effects/catalog/golden_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarn::effects {
namespace {

using core::ParamDef;
using core::ValueKind;
using namespace golden;

// The order is significant: endsWithCommonMask() compares these one by one with the end of a
// parameter list.
const char* const kCommonMaskKeys[] = {"effect.mask", "effect.maskChannel", "effect.maskInvert",
                                       "effect.opacity"};

// Tells whether the last four parameters are the common mask keys in their fixed order. With six
// parameters it compares indexes 2 to 5; the same keys elsewhere in the row don't count.
bool endsWithCommonMask(const core::EffectDef& def) {
  const std::size_t n = def.params.size();
  // The size is unsigned, so without this check n - 4 would wrap to a huge index for a shorter
  // list.
  if (n < 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (def.params[n - 4 + i].match != kCommonMaskKeys[i]) return false;
  return true;
}

TEST(GoldenCatalogue, WholeCatalogueOrderCategoriesKindsAndMasks) {
  installCatalogue();
  const auto rows = builtInRows();
  // Asserted, not just expected, because the loops below index rows up to 114.
  ASSERT_EQ(rows.size(), 115u);
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i]->position, static_cast<int>(i) + 1) << rows[i]->match;

  const auto defs = core::effectDefs();
  // More than 115 is accepted, as the core table can also take definitions from elsewhere. Only
  // the first 115 are examined, and they must be the built-in rows in order.
  ASSERT_GE(defs.size(), 115u);
  // Categories in order of first use, with their sizes.
  const std::vector<std::pair<std::string, int>> expected = {
      {"Blur & Sharpen", 8}, {"Mask", 5},         {"Stylize", 9},  {"Color Correction", 6},
      {"Time", 3},           {"Channel", 2},      {"Depth", 2},    {"Generator", 3},
      {"Light", 5},          {"Layer Styles", 9}, {"Repeat", 2},   {"Glitch", 6},
      {"Distort", 14},       {"Text", 11},        {"Tracking", 1}, {"Sound", 8},
      {"Elements", 2},       {"3D", 7},           {"Physics", 7},  {"Expression Controls", 5},
  };
  std::vector<std::pair<std::string, int>> seen;
  int withMask = 0;
  // Ids of the rows that don't render although others in their category do. Both sets feed the
  // expected renders flag below.
  const std::set<std::string> silentSound = {"tarn.aiCaptions", "tarn.autoMarker"};
  const std::set<std::string> silentTime = {"tarn.retime", "tarn.autoCut"};
  for (std::size_t i = 0; i < 115; ++i) {
    const core::EffectDef& d = defs[i];
    SCOPED_TRACE(d.match);
    // Ties entry i of the installed table to row i, so installing must keep the position order.
    EXPECT_EQ(d.match, rows[i]->match);
    auto it = std::find_if(seen.begin(), seen.end(),
                           [&](const auto& c) { return c.first == d.category; });
    if (it == seen.end())
      seen.emplace_back(d.category, 1);
    else
      ++it->second;
    if (endsWithCommonMask(d)) ++withMask;

    // The defaults describe a rendering picture effect. Each branch changes just what differs:
    // layer styles and 3D effects still render, while text and physics effects don't.
    core::EffectKind kind = core::EffectKind::picture;
    bool renders = true;
    if (d.category == "Text") {
      kind = core::EffectKind::text;
      renders = false;
    } else if (d.category == "Layer Styles") {
      kind = core::EffectKind::layerStyle;
    } else if (d.category == "3D") {
      kind = core::EffectKind::threeD;
    } else if (d.category == "Sound") {
      kind = core::EffectKind::sound;
      renders = silentSound.count(d.match) == 0;
    } else if (d.category == "Physics") {
      kind = core::EffectKind::physics;
      renders = false;
    } else if (d.category == "Expression Controls" || silentTime.count(d.match) != 0) {
      // The kind stays picture here: expression controls, Retime and Auto Cut differ only in not
      // rendering.
      renders = false;
    }
    EXPECT_EQ(d.kind, kind);
    EXPECT_EQ(d.renders, renders);
  }
  // Compares order and sizes together, so a category that first appears too early fails even when
  // the counts are right.
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(withMask, 70);
}

// Menu defaults are stored as indexes, so the same names in another order would change what an
// index selects. Whole lists are therefore compared, order included.
TEST(GoldenCatalogue, OptionListMenusHoldTheListsInOrder) {
  installCatalogue();
  const std::pair<const char*, const std::vector<std::string>&> menus[] = {
      {"captions.model", core::transcriptionModels()},
      {"captions.split", core::captionSplitModes()},
      {"captions.language", core::captionLanguageNames()},
      {"voice.model", core::voiceIsolationModels()},
      {"voiceover.voice", core::voiceoverVoiceNames()},
  };
  for (const auto& [key, list] : menus) {
    const ParamDef* p = core::findParamDef(key);
    ASSERT_NE(p, nullptr) << key;
    // Without this, an empty list and an empty menu would compare equal and pass.
    EXPECT_FALSE(list.empty()) << key;
    EXPECT_EQ(p->menu, list) << key;
  }
}

// Each point kind keeps its own flags, so adding an effect turns each default
// into pixels its own way.
TEST(GoldenCatalogue, PointKindsKeepTheirOwnDefaults) {
  installCatalogue();
  const core::Vec2 layer{1920, 1080};
  struct Case {
    const char* key;
    bool layerPoint;
    // 0 means no scaling, 1 scales each axis by its own side, and 2 scales both by the shorter
    // side. On this layer a fraction of 0.5 gives 960 x 540 in mode 1 but 540 x 540 in mode 2.
    int pointMode;
    bool compPoint;
    core::Vec2 pixels; // the default on a 1920 x 1080 layer
  } cases[] = {
      // Layer points: fractions of the content box, placed when the effect is added.
      {"mp.regionCenter", true, 0, false, {960, 540}},
      {"fire.position", true, 0, false, {960, 918}},
      {"joint.pin.point", true, 0, false, {960, 0}},
      // Scaled points and sizes: fractions of the width and height, or of the
      // shorter side.
      {"duplicate.position", false, 1, false, {2304, 0}},
      {"duplicate.spacing", false, 1, false, {2304, 1296}},
      {"rectMask.size", false, 1, false, {960, 540}},
      {"circleMask.size", false, 2, false, {540, 540}},
      // Comp points: placed in comp space relative to the layer.
      {"joint.spring.target", false, 0, true, {0, 0}},
      {"joint.rope.target", false, 0, true, {0, 0}},
      // Point values: used as they are.
      {"grid.size", false, 0, false, {100, 100}},
      {"tracker.size", false, 0, false, {140, 140}},
      {"duplicate.randomPosition", false, 0, false, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const ParamDef* p = core::findParamDef(c.key);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->layerPoint, c.layerPoint);
    EXPECT_EQ(p->pointMode, c.pointMode);
    EXPECT_EQ(p->compPoint, c.compPoint);
    // std::get throws if the default isn't a point, which fails the test.
    const core::Vec2 stored = std::get<core::Vec2>(p->defaultValue);
    if (c.pointMode != 0) {
      // The conversion is done by the code under test here. For duplicate.spacing, 1.2 of each
      // side gives 2304 x 1296, so results may exceed the layer.
      EXPECT_EQ(core::defaultPointValue(p, layer), c.pixels);
    } else if (c.layerPoint || c.compPoint) {
      // Kept in fractions (layer points) or at the origin (comp points) until
      // an effect is added.
      EXPECT_EQ((core::Vec2{stored.x * layer.x, stored.y * layer.y}), c.pixels);
    } else {
      // Nothing marks a point value for scaling: it is used as stored.
      EXPECT_EQ(stored, c.pixels);
    }
  }
  // Point values keep their bounds: grid cells 1 to 10000, track boxes at least 8.
  EXPECT_EQ(core::findParamDef("grid.size")->min, 1);
  EXPECT_EQ(core::findParamDef("grid.size")->max, 10000);
  EXPECT_EQ(core::findParamDef("tracker.size")->min, 8);
  // The upper bound has to be absent, not merely large.
  EXPECT_FALSE(core::findParamDef("tracker.size")->max.has_value());
}

// The key is shared by several effects whose preferred choices differ. Each row carries the same
// definition with both defaults, instead of a variant of its own.
TEST(GoldenCatalogue, PinningIsOneDefinitionWithAnAlternativeDefault) {
  installCatalogue();
  const ParamDef* pinning = core::findParamDef("displace.pinning");
  const core::EffectDef* turbulence = core::findEffectDef("tarn.displaceTurbulence");
  ASSERT_NE(pinning, nullptr);
  ASSERT_NE(turbulence, nullptr);
  // The lookup finds the first row that holds the key.
  EXPECT_GE(pinning, turbulence->params.data());
  // Together with the line above, this shows that the pointer lies inside turbulence's own
  // parameter array and not in another row's copy.
  EXPECT_LT(pinning, turbulence->params.data() + turbulence->params.size());
  EXPECT_EQ(std::get<std::int64_t>(pinning->defaultValue), 1);
  // Like the ordinary default, this is a menu index: 1 is the usual choice and 3 is the "Resize
  // Layer" entry checked next.
  EXPECT_EQ(pinning->altDefault, 3);
  EXPECT_EQ(pinning->menu.at(3), "Resize Layer");

  const char* withPinning[] = {
      "tarn.displaceTurbulence", "tarn.displaceRipple", "tarn.displaceGlitch", "tarn.displaceWave",
      "tarn.displaceShatter",    "tarn.displaceSmear",  "tarn.displaceWobble"};
  const char* without[] = {"tarn.displaceFisheye", "tarn.displaceSwipe", "tarn.displaceSqueeze"};
  // Searches one effect's parameters. core::findParamDef() can't serve here, as it returns the
  // first row's definition for a shared key whichever effect is meant.
  auto find = [](const core::EffectDef* d, const char* key) -> const ParamDef* {
    for (const ParamDef& p : d->params)
      if (p.match == key) return &p;
    return nullptr;
  };
  for (const char* m : withPinning) {
    SCOPED_TRACE(m);
    const core::EffectDef* d = core::findEffectDef(m);
    ASSERT_NE(d, nullptr);
    const ParamDef* p = find(d, "displace.pinning");
    const ParamDef* edges = find(d, "displace.edges");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(edges, nullptr);
    EXPECT_EQ(p->altDefault, 3);
    EXPECT_EQ(p->defaultValue, pinning->defaultValue);
    EXPECT_EQ(p->menu, pinning->menu);
    // -1 stands for no alternative default, as 0 would be a valid menu index.
    EXPECT_EQ(edges->altDefault, -1);
    // The condition names menu index 0 of pinning. Both pinning defaults, 1 and 3, leave it unmet.
    EXPECT_STREQ(edges->visibleIf, "displace.pinning=0");
  }
  for (const char* m : without) {
    const core::EffectDef* d = core::findEffectDef(m);
    ASSERT_NE(d, nullptr) << m;
    EXPECT_EQ(find(d, "displace.pinning"), nullptr) << m;
    EXPECT_EQ(find(d, "displace.edges"), nullptr) << m;
  }
}

// Checks both directions: each key in the joint table must exist on its effect with the right type
// and flags, and each joint parameter with a known ending must be in the table. A key renamed on
// one side alone fails.
TEST(GoldenCatalogue, JointKeysAgreeWithTheProjectModel) {
  installCatalogue();
  ASSERT_EQ(core::jointTable().size(), 5u);
  // Collects the keys the table names during the first loop, for the reverse check at the end.
  std::set<std::string> named;
  for (const core::JointParams& j : core::jointTable()) {
    const std::string effect(j.effect);
    SCOPED_TRACE(effect);
    const core::EffectDef* def = core::findEffectDef(effect);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->kind, core::EffectKind::physics);
    EXPECT_EQ(def->category, "Physics");
    // Records a failure and returns null for a missing key. The callers test the pointer, so one
    // missing parameter doesn't stop the checks on the others.
    auto param = [&](std::string_view key) -> const ParamDef* {
      for (const ParamDef& p : def->params)
        if (p.match == key) return &p;
      ADD_FAILURE() << "no parameter " << key;
      return nullptr;
    };
    // Connection, break and break frame are required for every joint. Point, target and line may
    // be empty, and their checks are then skipped.
    ASSERT_FALSE(j.to.empty());
    ASSERT_FALSE(j.breakKey.empty());
    ASSERT_FALSE(j.breakFrame.empty());
    if (const ParamDef* p = param(j.to)) {
      EXPECT_TRUE(p->layerPicker);
      EXPECT_TRUE(p->physicsLayersOnly);
      EXPECT_STREQ(p->noneLabel, "Comp");
    }
    if (!j.point.empty())
      if (const ParamDef* p = param(j.point)) {
        EXPECT_TRUE(p->layerPoint);
        EXPECT_EQ(core::valueKind(p->defaultValue), ValueKind::Vec2);
      }
    if (!j.target.empty())
      if (const ParamDef* p = param(j.target)) {
        EXPECT_TRUE(p->compPoint);
        // The comp point applies only while no layer is connected, so its condition is the negated
        // connection key: joint.pin.to would give !joint.pin.to.
        EXPECT_EQ(str(p->visibleIf), "!" + std::string(j.to));
      }
    if (const ParamDef* p = param(j.breakKey)) {
      EXPECT_EQ(core::valueKind(p->defaultValue), ValueKind::Bool);
    }
    if (const ParamDef* p = param(j.breakFrame)) {
      EXPECT_EQ(core::valueKind(p->defaultValue), ValueKind::Float);
      // The break frame depends on the break switch, so its condition is that switch's key without
      // a negation.
      EXPECT_EQ(str(p->visibleIf), std::string(j.breakKey));
    }
    if (!j.line.empty())
      if (const ParamDef* p = param(j.line)) {
        EXPECT_EQ(core::valueKind(p->defaultValue), ValueKind::Enum);
        EXPECT_FALSE(p->menu.empty());
      }
    // Empty keys are left out, since they mean that the joint has no such parameter.
    for (std::string_view k : {j.to, j.point, j.target, j.breakKey, j.breakFrame, j.line})
      if (!k.empty()) named.emplace(k);
  }
  // And the other way round: every connection, point, target, break and line
  // parameter of a joint row is one the table names.
  const char* tails[] = {".to", ".point", ".target", ".break", ".breakFrame", ".line"};
  for (const core::EffectDef& d : core::effectDefs()) {
    // Not every physics effect has to be a joint, so the kind alone isn't enough: the id must
    // contain "physics" too.
    if (d.kind != core::EffectKind::physics || d.match.find("physics") == std::string::npos)
      continue;
    for (const ParamDef& p : d.params) {
      if (p.match.rfind("joint.", 0) != 0) continue;
      for (const char* tail : tails) {
        const std::string t(tail);
        // A suffix test. The size check comes first because the subtraction would wrap for a key
        // shorter than the tail. Tails can't be confused: joint.pin.breakFrame ends in "kFrame",
        // so it doesn't match ".break".
        if (p.match.size() > t.size() &&
            p.match.compare(p.match.size() - t.size(), t.size(), t) == 0) {
          EXPECT_EQ(named.count(p.match), 1u) << d.match << " " << p.match;
        }
      }
    }
  }
}

} // namespace
} // namespace tarn::effects
