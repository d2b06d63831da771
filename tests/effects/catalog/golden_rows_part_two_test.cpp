// Compares the generator, light, glitch, distort, repeat, mask, tracking,
// time, text, sound, elements, 3D and physics rows with a listing written
// from their tables (tests/data/catalog/built_in_rows_two.tsv): one "row"
// line per effect, then one "param" line per own parameter with its key,
// label, kind word, default, range and settings. Also checks the catalogue as
// a whole and what the project model relies on (point kinds, joint keys).
#include "core/analysis_options.h"
#include "core/effect_def.h"
#include "core/numeric.h"
#include "core/project.h"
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

void checkDefault(const std::string& kind, const std::string& def, const ParamDef& p,
                  const char* effectMatch) {
  // A failed ASSERT below leaves only this function, so checkParam still compares the remaining
  // fields. The kind is asserted before std::get because that throws when the variant holds
  // another type.
  const ValueKind vk = core::valueKind(p.defaultValue);
  if (kind == "slider" || kind == "angle" || kind == "float value") {
    ASSERT_EQ(vk, ValueKind::Float);
    EXPECT_EQ(std::get<double>(p.defaultValue), number(def));
  } else if (kind == "checkbox") {
    ASSERT_EQ(vk, ValueKind::Bool);
    // The word is checked by itself because the next comparison reads anything but "on" as false,
    // so a misspelling would pass for a cleared checkbox.
    EXPECT_TRUE(def == "on" || def == "off") << def;
    EXPECT_EQ(std::get<bool>(p.defaultValue), def == "on");
  } else if (kind == "menu" || kind == "mask mode") {
    ASSERT_EQ(vk, ValueKind::Enum);
    // A menu default is written as index, space, quoted entry: `3 "Resize Layer"` splits into 3
    // and that wording, and both have to match.
    const std::size_t space = def.find(' ');
    const auto index = static_cast<std::int64_t>(number(def.substr(0, space)));
    EXPECT_EQ(std::get<std::int64_t>(p.defaultValue), index);
    // A negative index turns into a huge value in the unsigned cast, so it fails here as well,
    // before the menu is indexed.
    ASSERT_LT(static_cast<std::size_t>(index), p.menu.size());
    EXPECT_EQ(p.menu[index], unquote(def.substr(space)));
    if (kind == "mask mode") {
      // The expected key is built from the effect's own match name, which is why effectMatch is
      // handed down through checkParam.
      EXPECT_EQ(p.match, core::maskParamName(effectMatch, "mode"));
    }
  } else if (kind == "colour") {
    ASSERT_EQ(vk, ValueKind::Color);
    const auto c = tuple(def);
    // tuple returns an empty list for malformed text, so the count is asserted before the elements
    // are read.
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(std::get<core::Color>(p.defaultValue), (core::Color{c[0], c[1], c[2], c[3]}));
  } else if (kind == "point" || kind == "point value" || kind == "comp point" ||
             kind == "point (scaled)" || kind == "size") {
    ASSERT_EQ(vk, ValueKind::Vec2);
    const auto v = tuple(def);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(std::get<core::Vec2>(p.defaultValue), (core::Vec2{v[0], v[1]}));
  } else if (kind == "layer") {
    ASSERT_EQ(vk, ValueKind::Enum);
    // Either wording stands for a stored index of 0.
    EXPECT_TRUE(def == "no layer" || def == "none") << def;
    EXPECT_EQ(std::get<std::int64_t>(p.defaultValue), 0);
  } else if (kind == "text" || kind == "gradient" || kind == "font" || kind == "font style") {
    ASSERT_EQ(vk, ValueKind::String);
    // The bare word empty means an empty string; other text has to be in quotes.
    EXPECT_EQ(std::get<std::string>(p.defaultValue), def == "empty" ? "" : unquote(def));
  } else if (kind == "path") {
    ASSERT_EQ(vk, ValueKind::Path);
    EXPECT_EQ(def, "no points, open");
    EXPECT_EQ(std::get<core::Path>(p.defaultValue), core::Path{});
  } else {
    ADD_FAILURE() << "unknown kind word " << kind;
  }
}

// Unqualified calls in this unnamed namespace find this function and not golden::checkParam,
// because the using directive makes golden's names visible only further out. A change to the
// shared function therefore does not alter what the tests below check.
void checkParam(const std::vector<std::string>& f, const ParamDef& p, const char* effectMatch) {
  const std::string &key = f[1], &label = f[2], &kind = f[3], &def = f[4], &range = f[5];
  SCOPED_TRACE(key);
  EXPECT_EQ(p.match, key);
  EXPECT_EQ(p.label, label);
  // Settings left out of the listing keep their initial values and are compared too, so a setting
  // present only in the definition also fails.
  const Settings s = parseSettings(f[6]);
  checkDefault(kind, def, p, effectMatch);

  // What marks each kind apart.
  EXPECT_EQ(p.angle, kind == "angle");
  // The flags are compared in both directions: set for their own kind and clear for the others. A
  // "point value" or a "size" therefore needs both point flags clear.
  EXPECT_EQ(p.layerPoint, kind == "point");
  EXPECT_EQ(p.compPoint, kind == "comp point");
  EXPECT_EQ(p.layerPicker, kind == "layer");
  EXPECT_EQ(p.gradient, kind == "gradient");
  EXPECT_EQ(p.fontRole, kind == "font" ? 1 : kind == "font style" ? 2 : 0);
  if (kind == "point (scaled)" || kind == "size") {
    // Without this check, a line that omits the point mode would read as 0 and agree with a
    // definition that omits it as well.
    EXPECT_NE(s.pointMode, 0) << "a scaled point names its point mode";
  }
  EXPECT_EQ(p.pointMode, s.pointMode);

  if (range == "-") {
    EXPECT_FALSE(p.min.has_value());
    EXPECT_FALSE(p.max.has_value());
  } else if (range.rfind("at least ", 0) == 0) {
    // An empty optional compares unequal to a number, so a missing bound fails without being
    // dereferenced. "at least 8" needs min 8 and no max.
    EXPECT_EQ(p.min, number(range.substr(9)));
    EXPECT_FALSE(p.max.has_value());
  } else {
    const auto ends = splitOn(range, " to ");
    // Text in none of the three range forms ends the check of this parameter here, before its
    // settings are compared.
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(p.min, number(ends[0]));
    EXPECT_EQ(p.max, number(ends[1]));
  }
  // Entries must be listed for the two menu kinds and for no other. A layer picker also stores an
  // enum but lists no entries, so its menu has to be empty.
  EXPECT_EQ(s.hasEntries, kind == "menu" || kind == "mask mode");
  EXPECT_EQ(p.menu, s.entries);
  EXPECT_EQ(p.precision, s.precision);
  EXPECT_EQ(p.step, s.step);
  EXPECT_EQ(str(p.suffix), s.suffix);
  EXPECT_EQ(str(p.group), s.group);
  EXPECT_EQ(str(p.visibleIf), s.visibleIf);
  EXPECT_EQ(str(p.pairWith), s.pairWith);
  EXPECT_EQ(str(p.pairLabel), s.pairLabel);
  EXPECT_EQ(p.pairEnd, s.pairEnd);
  EXPECT_EQ(str(p.fontParam), s.styleOf);
  EXPECT_EQ(str(p.noneLabel), s.noneLabel);
  EXPECT_EQ(p.physicsLayersOnly, s.physicsLayersOnly);
  EXPECT_EQ(p.logScale, s.logScale);
  EXPECT_EQ(p.altDefault, s.altDefault);
  // The index was compared just above; this ties it to the entry's wording, so reordering the menu
  // without moving the index fails.
  if (s.altDefault >= 0) {
    ASSERT_LT(static_cast<std::size_t>(s.altDefault), p.menu.size());
    EXPECT_EQ(p.menu[s.altDefault], s.altDefaultEntry);
  }
  // Plug-in fields: no built-in row sets them.
  EXPECT_FALSE(p.onForGenerated);
  EXPECT_FALSE(p.button);
  EXPECT_FALSE(p.isCompanion);
  EXPECT_EQ(p.companion, nullptr);
  EXPECT_TRUE(p.menuKeys.empty());
  EXPECT_TRUE(p.menuValues.empty());
}

// The order counts, because endsWithCommonMask compares position by position.
const char* const kCommonMaskKeys[] = {"effect.mask", "effect.maskChannel", "effect.maskInvert",
                                       "effect.opacity"};

bool endsWithCommonMask(const core::EffectDef& def) {
  const std::size_t n = def.params.size();
  // Keeps the unsigned n - 4 from wrapping. With ten parameters the loop compares indices 6 to 9.
  if (n < 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (def.params[n - 4 + i].match != kCommonMaskKeys[i]) return false;
  return true;
}

// Walks the listing row by row, looks each effect up by its match name and compares parameters by
// index, so their order is checked along with their content. Positions are collected on the way
// and checked once all rows are read.
TEST(GoldenRowsPartTwo, CatalogueMatchesTheTables) {
  installCatalogue();
  const auto golden = readGolden("built_in_rows_two.tsv");
  // Also stops the test when the file could not be read, since readGolden then returns no rows.
  ASSERT_EQ(golden.size(), 74u);
  std::map<std::string, int> positionOf;
  std::size_t paramCount = 0;
  for (const GoldenRow& g : golden) {
    const auto& f = g.fields;
    SCOPED_TRACE(f[1]);
    const core::EffectDef* def = core::findEffectDef(f[1]);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->name, f[2]);
    EXPECT_EQ(def->category, f[3]);
    EXPECT_STREQ(kindName(def->kind), f[4].c_str());
    EXPECT_TRUE(f[5] == "renders yes" || f[5] == "renders no") << f[5];
    EXPECT_EQ(def->renders, f[5] == "renders yes");
    // The position number follows a nine-character lead-in. emplace reports false for a match name
    // already seen, so a duplicated row fails.
    EXPECT_TRUE(positionOf.emplace(f[1], static_cast<int>(number(f[6].substr(9)))).second);

    const bool mask = f[7] == "mask appended";
    EXPECT_TRUE(mask || f[7] == "mask not appended") << f[7];
    // The listing holds only an effect's own parameters, so the appended mask adds four: ten
    // listed parameters need fourteen in the definition. The assertion also keeps the indexing
    // below in range.
    ASSERT_EQ(def->params.size(), g.params.size() + (mask ? 4 : 0));
    for (std::size_t i = 0; i < g.params.size(); ++i)
      checkParam(g.params[i], def->params[i], def->match.c_str());
    // Works both ways: a row listed without the mask must not end in the four mask keys.
    EXPECT_EQ(endsWithCommonMask(*def), mask);
    paramCount += g.params.size();
  }
  // Catches a parameter removed from both the listing and the definition, which the row-by-row
  // comparison would accept.
  EXPECT_EQ(paramCount, 657u);

  // The rows stand at their places among the built-in rows.
  const auto rows = builtInRows();
  // Positions count from 1, so position 1 is element 0. The same index has to hold the effect in
  // both the built-in rows and the installed definitions.
  for (const auto& [match, position] : positionOf) {
    ASSERT_GE(position, 1);
    ASSERT_LE(static_cast<std::size_t>(position), rows.size()) << match;
    EXPECT_EQ(rows[position - 1]->match, match);
    EXPECT_EQ(core::effectDefs()[position - 1].match, match);
  }
}

// Checks all built-in rows, including those outside this test's listing, by deriving the expected
// kind and render flag from the category.
TEST(GoldenRowsPartTwo, WholeCatalogueOrderCategoriesKindsAndMasks) {
  installCatalogue();
  const auto rows = builtInRows();
  ASSERT_EQ(rows.size(), 115u);
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i]->position, static_cast<int>(i) + 1) << rows[i]->match;

  const auto defs = core::effectDefs();
  // More definitions than built-in rows are allowed, so the loop below stops at 115 and looks only
  // at the built-in ones. The category sizes add up to the same 115.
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
  const std::set<std::string> silentSound = {"tarn.aiCaptions", "tarn.autoMarker"};
  const std::set<std::string> silentTime = {"tarn.retime", "tarn.autoCut"};
  for (std::size_t i = 0; i < 115; ++i) {
    const core::EffectDef& d = defs[i];
    SCOPED_TRACE(d.match);
    EXPECT_EQ(d.match, rows[i]->match);
    // A category is appended when first met and counted afterwards, which gives seen the order of
    // first use. Rows of one category need not be adjacent for this to match.
    auto it = std::find_if(seen.begin(), seen.end(),
                           [&](const auto& c) { return c.first == d.category; });
    if (it == seen.end())
      seen.emplace_back(d.category, 1);
    else
      ++it->second;
    if (endsWithCommonMask(d)) ++withMask;

    // Picture and rendering are the starting point, and the branches change only what differs. The
    // two silent Time effects and the Expression Controls stay pictures but do not render.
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
      // Sound effects render except for the two named in silentSound.
      renders = silentSound.count(d.match) == 0;
    } else if (d.category == "Physics") {
      kind = core::EffectKind::physics;
      renders = false;
    } else if (d.category == "Expression Controls" || silentTime.count(d.match) != 0) {
      renders = false;
    }
    EXPECT_EQ(d.kind, kind);
    EXPECT_EQ(d.renders, renders);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(withMask, 70);
}

// Each menu must equal the core list element by element, so an index stored in a project picks the
// same option in both.
TEST(GoldenRowsPartTwo, OptionListMenusHoldTheListsInOrder) {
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
    // Two empty lists would compare equal, so emptiness is ruled out separately.
    EXPECT_FALSE(list.empty()) << key;
    EXPECT_EQ(p->menu, list) << key;
  }
}

// Each point kind keeps its own flags, so adding an effect turns each default
// into pixels its own way.
TEST(GoldenRowsPartTwo, PointKindsKeepTheirOwnDefaults) {
  installCatalogue();
  // Unequal sides tell the scaling modes apart: one half becomes 960 x 540 by width and height,
  // but 540 x 540 by the shorter side.
  const core::Vec2 layer{1920, 1080};
  struct Case {
    const char* key;
    bool layerPoint;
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
    // std::get throws if the default is not a Vec2, so only point parameters belong in the cases.
    const core::Vec2 stored = std::get<core::Vec2>(p->defaultValue);
    // Scaled points go through the core conversion. The others are worked out here: a layer point
    // stored as 0.5, 0.85 gives 960, 918.
    if (c.pointMode != 0) {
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
  // These lookups are dereferenced without a null check because both keys are among the cases
  // above, where a missing one ends the test.
  EXPECT_EQ(core::findParamDef("grid.size")->max, 10000);
  EXPECT_EQ(core::findParamDef("tracker.size")->min, 8);
  EXPECT_FALSE(core::findParamDef("tracker.size")->max.has_value());
}

// Several effects carry the same pinning parameter, while a lookup by key alone yields a single
// definition. The test pins down which one that is and that the other copies agree with it.
TEST(GoldenRowsPartTwo, PinningIsOneDefinitionWithAnAlternativeDefault) {
  installCatalogue();
  const ParamDef* pinning = core::findParamDef("displace.pinning");
  const core::EffectDef* turbulence = core::findEffectDef("tarn.displaceTurbulence");
  ASSERT_NE(pinning, nullptr);
  ASSERT_NE(turbulence, nullptr);
  // The lookup finds the first row that holds the key.
  EXPECT_GE(pinning, turbulence->params.data());
  // Together with the lower bound this proves the pointer is an element of the turbulence effect's
  // own parameter array, not an equal parameter held by another effect.
  EXPECT_LT(pinning, turbulence->params.data() + turbulence->params.size());
  EXPECT_EQ(std::get<std::int64_t>(pinning->defaultValue), 1);
  EXPECT_EQ(pinning->altDefault, 3);
  // at throws on a menu with fewer than four entries, where operator[] would read past the end.
  EXPECT_EQ(pinning->menu.at(3), "Resize Layer");

  const char* withPinning[] = {
      "tarn.displaceTurbulence", "tarn.displaceRipple", "tarn.displaceGlitch", "tarn.displaceWave",
      "tarn.displaceShatter",    "tarn.displaceSmear",  "tarn.displaceWobble"};
  const char* without[] = {"tarn.displaceFisheye", "tarn.displaceSwipe", "tarn.displaceSqueeze"};
  // Searches one effect only, since findParamDef would return the same shared answer for each of
  // them. The return type is spelled out because &p and nullptr would deduce to different types.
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
    // The edges parameter must have no alternative default, and its visibility text has to name
    // the pinning key.
    EXPECT_EQ(edges->altDefault, -1);
    EXPECT_STREQ(edges->visibleIf, "displace.pinning=0");
  }
  for (const char* m : without) {
    const core::EffectDef* d = core::findEffectDef(m);
    ASSERT_NE(d, nullptr) << m;
    // Effects without pinning must lack the edges parameter too, as its condition would refer to a
    // missing key.
    EXPECT_EQ(find(d, "displace.pinning"), nullptr) << m;
    EXPECT_EQ(find(d, "displace.edges"), nullptr) << m;
  }
}

// Checks the joint table against the physics definitions in both directions: first that the keys
// the table names exist with the right type and flags, then that matching definition keys are
// named by the table. The first pass fills named, which the second one reads.
TEST(GoldenRowsPartTwo, JointKeysAgreeWithTheProjectModel) {
  installCatalogue();
  ASSERT_EQ(core::jointTable().size(), 5u);
  std::set<std::string> named;
  for (const core::JointParams& j : core::jointTable()) {
    const std::string effect(j.effect);
    SCOPED_TRACE(effect);
    const core::EffectDef* def = core::findEffectDef(effect);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->kind, core::EffectKind::physics);
    EXPECT_EQ(def->category, "Physics");
    // Records a failure and returns null for a missing key, so each caller tests the pointer and
    // skips its checks instead of dereferencing it.
    auto param = [&](std::string_view key) -> const ParamDef* {
      for (const ParamDef& p : def->params)
        if (p.match == key) return &p;
      ADD_FAILURE() << "no parameter " << key;
      return nullptr;
    };
    // The connection, break and break frame keys are required of each joint; point, target and
    // line may be empty and are then skipped.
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
        // The target's condition is the connection key with a leading "!": a connection key of
        // "joint.rope.to" would need "!joint.rope.to".
        EXPECT_EQ(str(p->visibleIf), "!" + std::string(j.to));
      }
    if (const ParamDef* p = param(j.breakKey)) {
      EXPECT_EQ(core::valueKind(p->defaultValue), ValueKind::Bool);
    }
    if (const ParamDef* p = param(j.breakFrame)) {
      EXPECT_EQ(core::valueKind(p->defaultValue), ValueKind::Float);
      EXPECT_EQ(str(p->visibleIf), std::string(j.breakKey));
    }
    if (!j.line.empty())
      if (const ParamDef* p = param(j.line)) {
        EXPECT_EQ(core::valueKind(p->defaultValue), ValueKind::Enum);
        EXPECT_FALSE(p->menu.empty());
      }
    // Optional keys left empty stay out of the set. emplace builds the string directly, as
    // std::string has no implicit conversion from string_view.
    for (std::string_view k : {j.to, j.point, j.target, j.breakKey, j.breakFrame, j.line})
      if (!k.empty()) named.emplace(k);
  }
  // And the other way round: every connection, point, target, break and line
  // parameter of a joint row is one the table names.
  const char* tails[] = {".to", ".point", ".target", ".break", ".breakFrame", ".line"};
  for (const core::EffectDef& d : core::effectDefs()) {
    // Only physics effects with "physics" in their match name take part; other effects of that
    // kind are passed over.
    if (d.kind != core::EffectKind::physics || d.match.find("physics") == std::string::npos)
      continue;
    for (const ParamDef& p : d.params) {
      if (p.match.rfind("joint.", 0) != 0) continue;
      for (const char* tail : tails) {
        const std::string t(tail);
        // The length test keeps the subtraction from wrapping. For "joint.pin.point" and ".point"
        // the comparison starts at 15 - 6 = 9. Since it is anchored at the end, ".break" does not
        // match a key ending in ".breakFrame".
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
