/*
 * Checks how a font request becomes a face. Free-form style names are reduced to weight, width and
 * slant, a FontLibrary matches them against embedded and system fonts with a default face as the
 * last resort, and openTypeface turns raw bytes into a face or null. Tests that need a library
 * build their own, so cached answers do not pass from one test to another. Tables hold the
 * expected values, and the last tests cover the lifetime of a face and damaged input.
 */
#include "fontdata/embedded_fonts.h"
#include "text/font_library.h"
#include "text/system_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>

namespace tarn::render {
namespace {

// Case, spaces, hyphens and underscores do not count, and synonyms fold into one spelling.
// "regular" drops out beside another word, so "Regular Italic" gives "italic", yet it is also the
// answer for an empty name.
TEST(StyleNames, Normalise) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"Semi Bold", "semibold"}, {"semi-bold", "semibold"},
      {"SemiBold", "semibold"},  {"Demi_Bold", "semibold"},
      {"Book", "regular"},       {"Normal", "regular"},
      {"Roman", "regular"},      {"Plain", "regular"},
      {"", "regular"},           {"Regular Italic", "italic"},
      {"Heavy", "black"},        {"Ultra Light", "extralight"},
      {"Hairline", "thin"},      {"Ultra Black", "extrablack"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalizeStyleName(c.name), c.expected) << c.name;
}

// The three numbers are weight, width and slant, with 400, 5 and 0 for plain text. A part the name
// leaves out keeps that default: "Ultra Bold Condensed" gives weight 800 and width 3, and the
// slant stays 0.
TEST(StyleNames, ParseAndName) {
  const struct {
    const char* name;
    FontStyle style;
  } parsed[] = {
      {"Ultra Bold Condensed", {800, 3, 0}},
      {"", {400, 5, 0}},
      {"Bold Italic", {700, 5, 1}},
      {"Semi Light", {350, 5, 0}},
      {"Oblique", {400, 5, 2}},
      {"ExtraBlack", {950, 5, 0}},
      {"Semi Condensed Thin", {100, 4, 0}},
      {"Heavy", {900, 5, 0}},
      {"Medium Expanded", {500, 7, 0}},
  };
  for (const auto& c : parsed)
    EXPECT_EQ(parseStyleName(c.name), c.style) << c.name;

  // A weight halfway between two names takes the lighter: 450 is Regular, not Medium, and 250 is
  // ExtraLight, not Light. "Regular" is left out beside a slant but kept after a width alone,
  // hence "Condensed Italic" against "Condensed Regular".
  const struct {
    FontStyle style;
    const char* expected;
  } named[] = {
      {{400, 5, 1}, "Italic"},
      {{700, 5, 1}, "Bold Italic"},
      {{400, 3, 0}, "Condensed Regular"},
      {{450, 5, 0}, "Regular"},
      {{250, 5, 0}, "ExtraLight"},
      {{400, 3, 1}, "Condensed Italic"},
      {{600, 5, 2}, "SemiBold Oblique"},
      {{1000, 9, 0}, "UltraExpanded ExtraBlack"},
  };
  for (const auto& c : named)
    EXPECT_EQ(styleName(c.style), c.expected) << c.expected;
}

TEST(FontLibrary, EmbeddedMatching) {
  FontLibrary lib;
  const std::vector<std::string> order = lib.styles("Open Sans");
  // The order is by rising weight, each upright style directly before its italic.
  EXPECT_EQ(order,
            (std::vector<std::string>{"Light", "Light Italic", "Regular", "Italic", "SemiBold",
                                      "SemiBold Italic", "Bold", "Bold Italic"}));
  // The heaviest embedded weight is 700, so "Heavy" and "Black Italic" settle for the bold faces,
  // and an oblique request takes the italic one.
  const struct {
    const char* style;
    FontStyle expected;
  } cases[] = {
      {"Bold Italic", {700, 5, 1}}, {"Heavy", {700, 5, 0}},         {"Semi Bold", {600, 5, 0}},
      {"semi-bold", {600, 5, 0}},   {"SemiBold", {600, 5, 0}},      {"Book", {400, 5, 0}},
      {"Plain", {400, 5, 0}},       {"Light Oblique", {300, 5, 0}}, {"Black Italic", {700, 5, 1}},
  };
  for (const auto& c : cases) {
    TypefaceRef face = lib.typeface("Open Sans", c.style);
    ASSERT_NE(face, nullptr) << c.style;
    EXPECT_TRUE(face->origin().starts_with("embedded:")) << c.style;
    EXPECT_EQ(face->style(), c.expected) << c.style;
  }
  // The family is compared exactly: another spelling goes to the system.
  TypefaceRef other = lib.typeface("open sans", "Regular");
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->origin().starts_with("embedded:"));
}

TEST(FontLibrary, FontsComeFromTheServicesRecordElseTheProcesssOwn) {
  FontLibrary mine;
  services::Services record;
  record.fonts = &mine;
  EXPECT_EQ(&fontsOf(record), &mine);
  // A record naming none shares one library, whoever asks.
  FontLibrary& own = fontsOf(services::Services{});
  EXPECT_NE(&own, &mine);
  // This record is a different temporary from the one above, so equal addresses show that the
  // shared library does not belong to a record.
  EXPECT_EQ(&fontsOf(services::Services{}), &own);
}

// Faces are compared by pointer: two missing families asked for in different styles must give the
// very same object, not merely similar ones.
TEST(FontLibrary, UnknownFamilyGivesTheDefaultFaceOnce) {
  FontLibrary lib;
  TypefaceRef a = lib.typeface("No Such Family Anywhere", "Bold");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(lib.typeface("No Such Family Anywhere", "Bold"), a); // answered from the cache
  EXPECT_EQ(lib.typeface("Another Missing Family", "Regular"), a);
  EXPECT_EQ(lib.styles("No Such Family Anywhere"), std::vector<std::string>{"Regular"});
}

TEST(FontLibrary, ArialResolvesToAMetricCompatibleFace) {
  FontLibrary lib;
  TypefaceRef arial = lib.typeface("Arial", "Bold");
  ASSERT_NE(arial, nullptr);
  // The face reports its own family, not the name asked for, while styles() below still answers to
  // "Arial".
  EXPECT_EQ(arial->family(), "Liberation Sans");
  EXPECT_EQ(arial->style().weight, 700);
  const auto styles = lib.styles("Arial");
  EXPECT_NE(std::find(styles.begin(), styles.end(), "Bold Italic"), styles.end());
}

TEST(FontLibrary, Families) {
  FontLibrary lib;
  const std::vector<std::string>& names = lib.families();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(std::count(names.begin(), names.end(), "Open Sans"), 1);
  EXPECT_EQ(
      std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '@'; }),
      0);
  // The cast matters: tolower is undefined for negative values, which a plain char holding a UTF-8
  // byte may have.
  auto lower = [](std::string s) {
    for (char& c : s)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Names that differ only in case compare equal here, so either order of them passes.
  for (std::size_t i = 1; i < names.size(); ++i)
    EXPECT_LE(lower(names[i - 1]), lower(names[i]));
  EXPECT_EQ(&lib.families(), &names); // built once
}

// Fontconfig has scales of its own: weight 80 is regular and 200 bold, width is a percentage,
// slant 100 is italic and 110 oblique. So 50, 75, 110 becomes {300, 3, 2}, a light condensed
// oblique.
TEST(FontLibrary, WidthAndSlantTable) {
  const struct {
    double weight;
    int width, slant;
    FontStyle expected;
  } cases[] = {{80, 100, 0, {400, 5, 0}}, {200, 100, 100, {700, 5, 1}}, {50, 75, 110, {300, 3, 2}},
               {210, 50, 0, {900, 1, 0}}, {180, 87, 0, {600, 4, 0}},    {80, 200, 0, {400, 9, 0}}};
  for (const auto& c : cases)
    EXPECT_EQ(styleFromFontconfig(c.weight, c.width, c.slant), c.expected)
        << c.weight << " " << c.width;
}

// Made before main, so it is destroyed after every static the faces create:
// releasing its face at exit must not reach a FreeType library already gone.
TypefaceRef heldUntilExit;

// The body only fills the variable. The release under test happens after main returns, so a
// failure would show as a crash at exit and not as a failed expectation.
TEST(Typeface, AFaceHeldUntilExitIsReleasedSafely) {
  const EmbeddedFont& f = embeddedFonts()[2];
  heldUntilExit = openTypeface(nullptr, f.data, f.size, 0, "held until exit");
  ASSERT_NE(heldUntilExit, nullptr);
  std::vector<ShapedGlyph> glyphs;
  // The range 0 to 4 covers the four letters, and one glyph is expected for each.
  heldUntilExit->shape({"Exit", 0, 4, false, "Latn", 20, false}, glyphs);
  EXPECT_EQ(glyphs.size(), 4u);
}

TEST(Typeface, DamagedFilesGiveNoFaceAndNoCrash) {
  FontLibrary lib;
  TypefaceRef good = lib.typeface("Open Sans", "Regular");
  ASSERT_NE(good, nullptr);
  // Bytes of a real face, cut short or scrambled, and plain noise.
  std::vector<std::vector<unsigned char>> inputs;
  // The fixed seed makes the noise the same in every run, so a failure can be repeated.
  std::mt19937 random(7);
  inputs.push_back(std::vector<unsigned char>(1000, 0));
  std::vector<unsigned char> noise(4096);
  for (auto& b : noise)
    b = static_cast<unsigned char>(random());
  inputs.push_back(noise);
  const std::vector<unsigned char> header = {0, 1, 0, 0, 0, 9, 0, 0x80, 0, 3, 0, 0x10};
  inputs.push_back(header);
  for (const auto& bytes : inputs) {
    // The shared owner goes in beside the pointer into its buffer, so a face that did open could
    // keep the bytes alive past this loop step.
    auto owned = std::make_shared<std::vector<unsigned char>>(bytes);
    EXPECT_EQ(openTypeface(owned, owned->data(), owned->size(), 0, "test"), nullptr);
  }
  EXPECT_EQ(openTypeface(nullptr, nullptr, 0, 0, "nothing"), nullptr);
  // A real face cut short may open, but reading it never crashes.
  for (std::size_t keep : {64u, 2000u, 40000u}) {
    const EmbeddedFont& f = embeddedFonts()[2];
    // The copy needs the embedded font to hold at least 40000 bytes, the largest cut; a smaller
    // font would be read past its end.
    auto cut = std::make_shared<std::vector<unsigned char>>(f.data, f.data + keep);
    // Either outcome is accepted. When a face opens, its glyphs, outlines and metrics are read and
    // thrown away, since only surviving the reads counts.
    if (TypefaceRef face = openTypeface(cut, cut->data(), cut->size(), 0, "cut")) {
      std::vector<ShapedGlyph> glyphs;
      face->shape({"Hello", 0, 5, false, "Latn", 20, false}, glyphs);
      for (const ShapedGlyph& g : glyphs)
        (void)face->outline(g.glyph, 20);
      (void)face->metrics(20);
    }
  }
  // A missing file is reported by null as well, not by an exception.
  EXPECT_EQ(openFontFile({"/nonexistent/font.ttf", 0, {}}), nullptr);
}

} // namespace
} // namespace tarn::render
