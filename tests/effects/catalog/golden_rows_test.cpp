// Compares the built catalogue with a listing written from the effect tables
// (tests/data/catalog): one "row" line per effect, then one "param" line per
// own parameter with its key, label, kind word, default, range and settings.
#include "core/base/numeric.h"
#include "core/model/effect_def.h"
#include "effects/catalog/catalogue.h"
#include "effects/catalog/golden_listing.h"
#include "test_data.h"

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

// Every listing under tests/data/catalog named built_in_rows_*.tsv.
std::vector<std::string> goldenFiles() {
  std::vector<std::string> files;
  // The iterator's constructor throws when the folder is missing, so that case fails by exception
  // and not as an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(
           std::string(tarn::testing::testDataDir()) + "/catalog")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("built_in_rows_", 0) == 0 && entry.path().extension() == ".tsv")
      files.push_back(name);
  }
  // Directory order is unspecified; sorting keeps the order of failures the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(GoldenRows, CatalogueMatchesTheTables) {
  installCatalogue();
  const auto files = goldenFiles();
  // With no listing the later checks would pass over nothing.
  ASSERT_FALSE(files.empty());
  // Filled from all listings together, then compared with the catalogue after the loop.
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
      // Any other wording would read as "no" in the next check.
      EXPECT_TRUE(f[5] == "renders yes" || f[5] == "renders no") << f[5];
      EXPECT_EQ(def->renders, f[5] == "renders yes");
      // The number follows nine leading characters. emplace returns false for a name already
      // present, so an effect listed twice fails, even across two files.
      EXPECT_TRUE(positionOf.emplace(f[1], static_cast<int>(number(f[6].substr(9)))).second);

      const bool mask = f[7] == "mask appended";
      EXPECT_TRUE(mask || f[7] == "mask not appended") << f[7];
      // A row with 10 own parameters and the mask must hold 14. This has to stop the test, since
      // the loops below index def->params by these counts.
      ASSERT_EQ(def->params.size(), g.params.size() + (mask ? 4 : 0));
      for (std::size_t i = 0; i < g.params.size(); ++i)
        checkParam(g.params[i], def->params[i], def->match.c_str());
      if (mask) {
        const char* keys[] = {"effect.mask", "effect.maskChannel", "effect.maskInvert",
                              "effect.opacity"};
        // The mask parameters follow the row's own ones, in this order.
        for (int i = 0; i < 4; ++i)
          EXPECT_EQ(def->params[g.params.size() + i].match, keys[i]);
      }
      paramCount += g.params.size();
    }
    // Fixed totals catch rows lost from a listing, which the row comparison cannot notice.
    if (file == "built_in_rows_blur_to_controls.tsv") {
      EXPECT_EQ(golden.size(), 41u);
      EXPECT_EQ(paramCount, 441u);
    } else if (file == "built_in_rows_generator_to_physics.tsv") {
      EXPECT_EQ(golden.size(), 74u);
      EXPECT_EQ(paramCount, 657u);
    }
  }

  // Catalogue order is position order.
  int last = 0;
  std::size_t seen = 0;
  for (const core::EffectDef& d : core::effectDefs()) {
    auto it = positionOf.find(d.match);
    // Rows without a listing are passed over, so this loop checks relative order only.
    if (it == positionOf.end()) continue;
    EXPECT_GT(it->second, last) << d.match;
    last = it->second;
    ++seen;
  }
  // A listed effect that the catalogue walk never met leaves seen too small.
  EXPECT_EQ(seen, positionOf.size());
  // And every row stands at its own place.
  for (const auto& [match, position] : positionOf) {
    // Positions count from 1, so position 1 is index 0. Both bounds must hold before the indexing
    // below.
    ASSERT_GE(position, 1);
    ASSERT_LE(static_cast<std::size_t>(position), core::effectDefs().size()) << match;
    EXPECT_EQ(core::effectDefs()[position - 1].match, match);
  }
}

} // namespace
} // namespace tarn::effects
