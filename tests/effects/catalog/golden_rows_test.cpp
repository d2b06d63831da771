// Compares the built catalogue with a listing written from the effect tables
// (tests/data/catalog): one "row" line per effect, then one "param" line per
// own parameter with its key, label, kind word, default, range and settings.
#include "core/effect_def.h"
#include "core/numeric.h"
#include "effects/catalog/catalogue.h"
#include "effects/catalog/golden_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarn::effects {
namespace {

using core::ParamDef;
using core::ValueKind;
using namespace golden;

void checkParam(const std::vector<std::string>& f, const ParamDef& p) {
  const std::string &key = f[1], &label = f[2], &kind = f[3], &def = f[4], &range = f[5];
  SCOPED_TRACE(key);
  EXPECT_EQ(p.match, key);
  EXPECT_EQ(p.label, label);
  const Settings s = parseSettings(f[6]);
  const ValueKind vk = core::valueKind(p.defaultValue);

  if (kind == "slider" || kind == "angle" || kind == "float value") {
    ASSERT_EQ(vk, ValueKind::Float);
    EXPECT_EQ(std::get<double>(p.defaultValue), number(def));
  } else if (kind == "checkbox") {
    ASSERT_EQ(vk, ValueKind::Bool);
    EXPECT_TRUE(def == "on" || def == "off");
    EXPECT_EQ(std::get<bool>(p.defaultValue), def == "on");
  } else if (kind == "menu" || kind == "mask mode") {
    ASSERT_EQ(vk, ValueKind::Enum);
    const std::size_t space = def.find(' ');
    const auto index = static_cast<std::int64_t>(number(def.substr(0, space)));
    EXPECT_EQ(std::get<std::int64_t>(p.defaultValue), index);
    ASSERT_LT(static_cast<std::size_t>(index), p.menu.size());
    EXPECT_EQ(p.menu[index], unquote(def.substr(space)));
  } else if (kind == "colour") {
    ASSERT_EQ(vk, ValueKind::Color);
    const auto c = tuple(def);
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
    EXPECT_TRUE(def == "no layer" || def == "none") << def;
    EXPECT_EQ(std::get<std::int64_t>(p.defaultValue), 0);
  } else if (kind == "gradient" || kind == "text" || kind == "font" || kind == "font style") {
    ASSERT_EQ(vk, ValueKind::String);
    EXPECT_EQ(std::get<std::string>(p.defaultValue), def == "empty" ? "" : unquote(def));
  } else if (kind == "path") {
    ASSERT_EQ(vk, ValueKind::Path);
    EXPECT_EQ(def, "no points, open");
    EXPECT_EQ(std::get<core::Path>(p.defaultValue), core::Path{});
  } else {
    ADD_FAILURE() << "unknown kind word " << kind;
  }

  // What marks each kind apart.
  EXPECT_EQ(p.angle, kind == "angle");
  EXPECT_EQ(p.layerPoint, kind == "point");
  EXPECT_EQ(p.compPoint, kind == "comp point");
  EXPECT_EQ(p.layerPicker, kind == "layer");
  EXPECT_EQ(p.gradient, kind == "gradient");
  EXPECT_EQ(p.fontRole, kind == "font" ? 1 : kind == "font style" ? 2 : 0);
  EXPECT_EQ(p.pointMode, s.pointMode);

  if (range == "-") {
    EXPECT_FALSE(p.min.has_value());
    EXPECT_FALSE(p.max.has_value());
  } else if (range.rfind("at least ", 0) == 0) {
    EXPECT_EQ(p.min, number(range.substr(9)));
    EXPECT_FALSE(p.max.has_value());
  } else {
    const auto ends = splitOn(range, " to ");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(p.min, number(ends[0]));
    EXPECT_EQ(p.max, number(ends[1]));
  }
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
  EXPECT_EQ(p.logScale, s.logScale);
  EXPECT_EQ(p.physicsLayersOnly, s.physicsLayersOnly);
  EXPECT_EQ(p.altDefault, s.altDefault);
  EXPECT_EQ(str(p.noneLabel), s.noneLabel);
  // Only plug-ins set these.
  EXPECT_FALSE(p.button);
  EXPECT_FALSE(p.onForGenerated);
  EXPECT_TRUE(p.menuKeys.empty());
  EXPECT_TRUE(p.menuValues.empty());
}

// Every listing under tests/data/catalog named built_in_rows_*.tsv.
std::vector<std::string> goldenFiles() {
  std::vector<std::string> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(TARN_TEST_DATA_DIR) + "/catalog")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("built_in_rows_", 0) == 0 && entry.path().extension() == ".tsv")
      files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(GoldenRows, CatalogueMatchesTheTables) {
  installCatalogue();
  const auto files = goldenFiles();
  ASSERT_FALSE(files.empty());
  std::map<std::string, int> positionOf;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const auto golden = readGolden(file);
    std::size_t paramCount = 0;
    for (const GoldenRow& g : golden) {
      const auto& f = g.fields;
      SCOPED_TRACE(f[1]);
      ASSERT_EQ(f.size(), 8u);
      const core::EffectDef* def = core::findEffectDef(f[1]);
      ASSERT_NE(def, nullptr);
      EXPECT_EQ(def->name, f[2]);
      EXPECT_EQ(def->category, f[3]);
      EXPECT_STREQ(kindName(def->kind), f[4].c_str());
      EXPECT_EQ(def->renders, f[5] == "renders yes");
      EXPECT_TRUE(positionOf.emplace(f[1], static_cast<int>(number(f[6].substr(9)))).second);

      const bool mask = f[7] == "mask appended";
      ASSERT_EQ(def->params.size(), g.params.size() + (mask ? 4 : 0));
      for (std::size_t i = 0; i < g.params.size(); ++i)
        checkParam(g.params[i], def->params[i]);
      if (mask) {
        const char* keys[] = {"effect.mask", "effect.maskChannel", "effect.maskInvert",
                              "effect.opacity"};
        for (int i = 0; i < 4; ++i)
          EXPECT_EQ(def->params[g.params.size() + i].match, keys[i]);
      }
      paramCount += g.params.size();
    }
    if (file == "built_in_rows_one.tsv") {
      EXPECT_EQ(golden.size(), 41u);
      EXPECT_EQ(paramCount, 441u);
    }
  }

  // Catalogue order is position order.
  int last = 0;
  std::size_t seen = 0;
  for (const core::EffectDef& d : core::effectDefs()) {
    auto it = positionOf.find(d.match);
    if (it == positionOf.end()) continue;
    EXPECT_GT(it->second, last) << d.match;
    last = it->second;
    ++seen;
  }
  EXPECT_EQ(seen, positionOf.size());
}

} // namespace
} // namespace tarn::effects
