// Reading and writing the curve animator's presets file.
#include "app/timeline/curve_presets.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tarn::app {
namespace {

// Reads in binary, so the comparison sees the bytes as written, without line end conversion. A
// file that cannot be opened reads as empty text.
std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file. The stream is a temporary, so the text is flushed and the file closed
// when the statement ends.
void writeAll(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Only an array v of the wrong length is skipped by itself; an entry with a wrong type or a
// missing member makes the whole text count as damaged. A null list is accepted as empty, but a
// missing one is not.
TEST(CurvePresetsFile, ReadsWhatItCanAndRefusesTheRest) {
  struct Case {
    const char* name;
    const char* text;
    bool damaged;
    std::vector<CurvePreset> presets;
  };
  const Case cases[] = {
      {"a three-entry v is skipped",
       R"({"presets":[{"name":"A","v":[1,2,3]},{"name":"B","v":[0.1,0.2,0.3,0.4]}]})",
       false,
       {{"B", 0.1, 0.2, 0.3, 0.4}}},
      {"integers read as doubles",
       R"({"presets":[{"name":"I","v":[0,1,0,1]}]})",
       false,
       {{"I", 0.0, 1.0, 0.0, 1.0}}},
      {"values as stored, duplicates kept",
       R"({"presets":[{"name":"D","v":[-3.5,9,0.123456,2]},{"name":"D","v":[0,0,1,1]}]})",
       false,
       {{"D", -3.5, 9, 0.123456, 2}, {"D", 0, 0, 1, 1}}},
      {"null presets", R"({"presets":null})", false, {}},
      {"empty list", R"({"presets":[]})", false, {}},
      {"a missing name drops the whole list",
       R"({"presets":[{"name":"A","v":[0,0,1,1]},{"v":[0,0,1,1]}]})",
       true,
       {}},
      {"a string among four", R"({"presets":[{"name":"A","v":[0,"x",1,1]}]})", true, {}},
      {"a name that is no string", R"({"presets":[{"name":3,"v":[0,0,1,1]}]})", true, {}},
      {"four members that are no array",
       R"({"presets":[{"name":"A","v":{"a":0,"b":0,"c":1,"d":1}}]})",
       true,
       {}},
      {"an element that is no object", R"({"presets":[5]})", true, {}},
      {"no v", R"({"presets":[{"name":"A"}]})", true, {}},
      {"presets a string", R"({"presets":"x"})", true, {}},
      {"no presets", R"({"other":[]})", true, {}},
      {"root an array", R"([{"name":"A","v":[0,0,1,1]}])", true, {}},
      {"comments", "{\"presets\":[] /* c */}", true, {}},
      {"text after the value", R"({"presets":[]} x)", true, {}},
      {"not JSON", "presets", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::vector<CurvePreset>> parsed = parseCurvePresets(c.text);
    // An empty optional means damage, while an empty list is a valid result, so the two are
    // checked apart.
    EXPECT_EQ(!parsed.has_value(), c.damaged);
    if (parsed) {
      EXPECT_EQ(*parsed, c.presets);
    }
  }
}

// 0.123456 is written as 0.123 and 0.9996 rounds up to 1.0. Whole numbers keep one decimal, so 0
// becomes 0.0.
TEST(CurvePresetsFile, WritesCompactTextRoundedToThreeDecimals) {
  EXPECT_EQ(curvePresetsText({}), R"({"presets":[]})");
  const std::string text =
      curvePresetsText({{"Snap", 0.123456, 0, 1, 0.42}, {"B", 0.9996, -0.13, 1.13, 0.5}});
  EXPECT_EQ(text, R"({"presets":[{"name":"Snap","v":[0.123,0.0,1.0,0.42]},)"
                  R"({"name":"B","v":[1.0,-0.13,1.13,0.5]}]})");
  const std::optional<std::vector<CurvePreset>> back = parseCurvePresets(text);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_DOUBLE_EQ((*back)[0].x1, 0.123);
}

// The damaged flag links reading to writing: a read sets or clears it, and a write that finds it
// set first keeps the old file aside and then clears it. It starts as true here to show that
// reading a missing file clears it.
TEST(CurvePresetsFile, AMissingFileIsEmptyAndADamagedOneIsKeptAside) {
  tarn::testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "Tarns Curve Animator" / "user_presets.json";
  bool damaged = true;
  EXPECT_TRUE(readCurvePresets(file, damaged).empty());
  EXPECT_FALSE(damaged);
  // The first save makes the folder.
  ASSERT_TRUE(writeCurvePresets(file, {{"A", 0, 0, 1, 1}}, damaged));
  EXPECT_EQ(readCurvePresets(file, damaged), (std::vector<CurvePreset>{{"A", 0, 0, 1, 1}}));

  // The comma after the only entry makes this text invalid, though a user could still recover the
  // preset from it by hand.
  const std::string broken = R"({"presets":[{"name":"Mine","v":[0.2,0,0.8,1]},])";
  writeAll(file, broken);
  EXPECT_TRUE(readCurvePresets(file, damaged).empty());
  EXPECT_TRUE(damaged);
  std::filesystem::path backup = file;
  // Appending keeps the full name, giving user_presets.json.bak.
  backup += ".bak";
  ASSERT_TRUE(writeCurvePresets(file, {{"New", 0.1, 0.1, 0.9, 0.9}}, damaged));
  EXPECT_FALSE(damaged);
  EXPECT_EQ(readAll(backup), broken);
  EXPECT_EQ(readCurvePresets(file, damaged).size(), 1u);
  // Later saves leave the kept copy alone.
  ASSERT_TRUE(writeCurvePresets(file, {}, damaged));
  EXPECT_EQ(readAll(backup), broken);
  EXPECT_EQ(readAll(file), R"({"presets":[]})");
}

} // namespace
} // namespace tarn::app
