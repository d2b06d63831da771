// Interface text: clean-up, runs and fallback, measuring and shortening.
#include "ui/fonts.h"
#include "ui/text_paint.h"
#include "ui/ui_fonts_dir.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarn::ui {
namespace {

class UiText : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(loadUiFonts(tarn::testing::uiFontsDir())); }
};

TEST(UiFonts, LoadingAnswersFalseWhenAFileIsMissing) {
  EXPECT_FALSE(loadUiFonts("/nonexistent-folder/"));
  EXPECT_EQ(uiFont(font_role::Regular).typeface, nullptr);
  // The folder without its separator names other files: still missing.
  std::string dir = tarn::testing::uiFontsDir();
  dir.pop_back();
  EXPECT_FALSE(loadUiFonts(dir));
  EXPECT_TRUE(loadUiFonts(tarn::testing::uiFontsDir()));
}

TEST_F(UiText, RolesTakeTheirFacesSizesAndWeights) {
  struct Case {
    FontRole role;
    const char* file;
    float size;
    int weight;
  };
  const Case cases[] = {
      {font_role::Regular, "Geist.ttf", 13, 400},
      {font_role::Medium, "Geist.ttf", 13, 500},
      {font_role::Semibold, "Geist.ttf", 14, 600},
      {font_role::Heading, "Geist.ttf", 15, 600},
      {font_role::Small, "Geist.ttf", 11, 400},
      {font_role::Mono, "GeistMono.ttf", 12, 400},
      {font_role::MonoSmall, "GeistMono.ttf", 10, 400},
      {font_role::MonoLarge, "GeistMono-Medium.ttf", 17, 500},
      {8, "Geist.ttf", 12, 400},
      {-1, "Geist.ttf", 12, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    const Font f = uiFont(c.role);
    ASSERT_TRUE(f.typeface);
    EXPECT_EQ(f.typeface->origin(), std::string(tarn::testing::uiFontsDir()) + c.file);
    EXPECT_EQ(f.size, c.size);
    EXPECT_EQ(f.typeface->style().weight, c.weight);
  }
  // The weight axis changes the drawing, not just the label: a heavier
  // face sets the same text wider.
  EXPECT_GT(textWidth("Wide weights", font_role::Semibold) / 14,
            textWidth("Wide weights", font_role::Regular) / 13);
}

TEST_F(UiText, WeightsAndGlyphCoverage) {
  const std::string dir = tarn::testing::uiFontsDir();
  // The variable face takes the weight asked for, clamped to its axis.
  struct Case {
    float asked;
    int reported;
  };
  for (const Case c : {Case{400, 400}, Case{650, 650}, Case{5000, 900}}) {
    const render::TypefaceRef face = loadTypeface(dir + "Geist.ttf", c.asked);
    ASSERT_TRUE(face);
    EXPECT_TRUE(face->hasWeightAxis());
    EXPECT_EQ(face->style().weight, c.reported) << c.asked;
  }
  // Static faces: the nearest sibling, ties to the lighter, the file itself
  // when nothing nearer exists.
  const render::TypefaceRef mono = loadTypeface(dir + "GeistMono.ttf", 440);
  ASSERT_TRUE(mono);
  EXPECT_FALSE(mono->hasWeightAxis());
  EXPECT_EQ(mono->origin(), dir + "GeistMono.ttf");
  EXPECT_EQ(loadTypeface(dir + "GeistMono.ttf", 700)->origin(), dir + "GeistMono-Medium.ttf");
  EXPECT_EQ(loadTypeface(dir + "GeistMono.ttf", 450)->origin(), dir + "GeistMono.ttf");
  EXPECT_EQ(loadTypeface(dir + "missing.ttf", 400), nullptr);

  // Coverage: grey levels, a glyph whose shift moves its ink, no ink for a
  // size out of range.
  const render::TypefaceRef regular = uiFont(font_role::Regular).typeface;
  const std::uint32_t h = regular->glyphFor(U'H');
  render::GlyphBitmap at0, atHalf, none;
  ASSERT_TRUE(regular->rasterize(h, 13, 0, at0));
  ASSERT_TRUE(regular->rasterize(h, 13, 0.5f, atHalf));
  EXPECT_FALSE(regular->rasterize(h, 0, 0, none));
  EXPECT_TRUE(none.coverage.empty());
  EXPECT_EQ(at0.height, atHalf.height);
  EXPECT_NE(at0.coverage, atHalf.coverage);
  // Light hinting snaps the flat top and foot of 'H' to whole rows.
  EXPECT_EQ(-at0.top, at0.height);
  bool grey = false;
  for (const std::uint8_t v : atHalf.coverage)
    grey = grey || (v > 0 && v < 255);
  EXPECT_TRUE(grey);
}

TEST(UiTextClean, Utf8IsCleanedOneReplacementPerBadByte) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string in, out;
  };
  const Case cases[] = {
      {"lone 0xFF",
       "a\xFF"
       "b",
       "a" + r + "b"},
      {"encoded surrogate", "\xED\xA0\x80", r + r + r},
      {"overlong NUL", "\xC0\x80", r + r},
      {"cut at the end", "ok\xE2\x82", "ok" + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"stray continuation",
       "\x80"
       "x",
       r + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string storage;
    EXPECT_EQ(sanitizeUtf8(c.in, storage), c.out);
  }
  // Valid text, including four-byte characters, comes back without a copy.
  const std::string valid = "Grüße 世界 \xF0\x9F\x8E\xAC";
  std::string storage;
  const std::string_view clean = sanitizeUtf8(valid, storage);
  EXPECT_EQ(clean.data(), valid.data());
  EXPECT_EQ(clean.size(), valid.size());
  EXPECT_TRUE(storage.empty());
}

TEST_F(UiText, RunsSplitAtFallbackAndAddUp) {
  const auto hello = shapeText("Hello", font_role::Regular);
  ASSERT_EQ(hello->runs.size(), 1u);
  EXPECT_EQ(hello->runs[0].face, uiFont(font_role::Regular).typeface);
  EXPECT_EQ(hello->font.size, 13);
  EXPECT_GT(hello->width, 20);

  const std::string mixed = "Hello 世界 again";
  const auto shaped = shapeText(mixed, font_role::Regular);
  ASSERT_EQ(shaped->runs.size(), 3u);
  EXPECT_EQ(shaped->runs[0].face, uiFont(font_role::Regular).typeface);
  EXPECT_NE(shaped->runs[1].face, uiFont(font_role::Regular).typeface);
  EXPECT_NE(shaped->runs[1].face->glyphFor(U'世'), 0u);
  // The space after the CJK word stays in its run.
  EXPECT_EQ(mixed.substr(shaped->runs[1].begin, shaped->runs[1].end - shaped->runs[1].begin),
            "世界 ");
  float sum = 0;
  for (const TextRun& run : shaped->runs)
    sum += run.advance;
  EXPECT_FLOAT_EQ(textWidth(mixed, font_role::Regular), sum);
  // Each run measures as the same text alone would.
  EXPECT_NEAR(sum,
              textWidth("Hello ", font_role::Regular) + textWidth("世界 ", font_role::Regular) +
                  textWidth("again", font_role::Regular),
              0.01);
  // The fallback answer is remembered per face and character.
  const render::TypefaceRef face = uiFont(font_role::Regular).typeface;
  EXPECT_EQ(fallbackFace(face, U'世'), fallbackFace(face, U'世'));
}

TEST_F(UiText, RightToLeftPhrasesAreOneRunInVisualOrder) {
  const std::string arabic = "مرحبا بالعالم";
  const auto shaped = shapeText(arabic, font_role::Regular);
  ASSERT_EQ(shaped->runs.size(), 1u);
  const TextRun& run = shaped->runs[0];
  EXPECT_NE(run.face, uiFont(font_role::Regular).typeface);
  ASSERT_GE(run.glyphs.size(), 2u);
  // Left to right on screen, the text's end comes first.
  EXPECT_GT(run.glyphs.front().cluster, run.glyphs.back().cluster);
  for (const render::ShapedGlyph& g : run.glyphs)
    EXPECT_NE(g.glyph, 0u) << "no missing-glyph boxes";
}

TEST_F(UiText, InvalidBytesMeasureAsReplacementCharacters) {
  EXPECT_FLOAT_EQ(textWidth("a\xFF"
                            "b",
                            font_role::Regular),
                  textWidth("a\xEF\xBF\xBD"
                            "b",
                            font_role::Regular));
  EXPECT_EQ(textWidth("", font_role::Regular), 0);
}

TEST_F(UiText, ElisionKeepsWholeCharactersAndTheEllipsis) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const float fits = textWidth("Timeline  ", font_role::Regular);
  struct Case {
    const char* what;
    std::string text;
    float maxWidth;
    std::string want;
  };
  const Case cases[] = {
      {"fits with trailing spaces", "Timeline  ", fits, "Timeline  "},
      {"no room at all", "Timeline", 0, ellipsis},
      {"negative room", "Timeline", -5, ellipsis},
      {"empty text", "", 0, ""},
      {"exact room for a prefix", "Timeline", textWidth("Time" + ellipsis, font_role::Regular),
       "Time" + ellipsis},
      {"spaces stay before the ellipsis", "ab   cd",
       textWidth("ab   " + ellipsis, font_role::Regular), "ab   " + ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(elideText(c.text, font_role::Regular, c.maxWidth), c.want);
  }
  // A two-byte and a three-byte character at the cut go whole.
  for (const std::string tail : {"é", "世"}) {
    const std::string text = "ab" + tail + tail + tail;
    const float room = textWidth("ab" + tail + ellipsis, font_role::Regular) + 0.01f;
    const std::string got = elideText(text, font_role::Regular, room);
    EXPECT_EQ(got, "ab" + tail + ellipsis);
    std::string storage;
    EXPECT_EQ(sanitizeUtf8(got, storage).data(), got.data()) << "still valid UTF-8";
    EXPECT_LE(textWidth(got, font_role::Regular), room);
  }
}

// Shortening as the rule states it, one character at a time from the end,
// measuring every candidate: the reference the search must agree with.
std::string elideOneByOne(std::string_view text, FontRole role, float maxWidth) {
  const std::string ellipsis = "\xE2\x80\xA6";
  if (maxWidth >= textWidth(text, role)) return std::string(text);
  std::string storage;
  std::string kept(sanitizeUtf8(text, storage));
  while (!kept.empty()) {
    if (textWidth(kept + ellipsis, role) <= maxWidth) return kept + ellipsis;
    std::size_t cut = kept.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80)
      --cut;
    kept.resize(cut);
  }
  return ellipsis;
}

TEST_F(UiText, ElisionEqualsShorteningOneCharacterAtATime) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"kerned capitals", "AVATAR WAVE Type To Yvonne LTA"},
      {"ligatures", "office affine fluffy traffic"},
      {"two-byte letters", "Grüße aus Köln, Straße über Ærø"},
      {"CJK in a fallback face", "Shot 12 世界の映像 合成テスト final"},
      {"combining accents", "Cafe\u0301 Ame\u0301lie Z\u0351\u0344a\u0358l\u0308g\u0307o"},
      {"Devanagari clusters", "नमस्ते दुनिया परत"},
      {"Arabic", "مرحبا بالعالم طبقة"},
      {"Hebrew beside Latin", "Layer שלום עולם 2"},
      {"emoji", "\xF0\x9F\x8E\xAC Scene \xF0\x9F\x8E\xA5 take 3"},
      {"invalid bytes", "clip\xFF"
                        "name\xC0\x80"
                        "end"},
      {"runs of spaces", "ab    cd    ef    gh"},
  };
  for (const FontRole role : {font_role::Regular, font_role::Medium, font_role::MonoSmall}) {
    for (const Case& c : cases) {
      const float full = textWidth(c.text, role);
      // Every half pixel from nothing to the whole width, so each cut and
      // the widths either side of it are tried.
      for (float room = 0; room <= full + 1; room += 0.5f) {
        SCOPED_TRACE(::testing::Message() << c.what << ", role " << role << ", room " << room);
        ASSERT_EQ(elideText(c.text, role, room), elideOneByOne(c.text, role, room));
      }
    }
  }
  // A text long enough to be cut from its first part only, joined Arabic
  // letters included, with rooms up to a wide name column.
  std::string longText;
  while (longText.size() < 2300)
    longText += "Layer شبكة 12 Grüße ";
  for (float room = 0; room <= 700; room += 9.7f) {
    SCOPED_TRACE(room);
    ASSERT_EQ(elideText(longText, font_role::Medium, room),
              elideOneByOne(longText, font_role::Medium, room));
  }
}

TEST_F(UiText, VeryLongNamesAreShortenedToTheLongestFit) {
  const std::string ellipsis = "\xE2\x80\xA6";
  std::string name;
  while (name.size() < 10'000)
    name += "Shot 0042 plate Grüße 世界 ";
  for (const float room : {0.0f, 37.5f, 560.0f, 1400.0f}) {
    SCOPED_TRACE(room);
    // Only a guard against a hang: one code point at a time, this takes minutes.
    const auto start = std::chrono::steady_clock::now();
    const std::string got = elideText(name, font_role::Medium, room);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_GE(got.size(), ellipsis.size());
    const std::string kept = got.substr(0, got.size() - ellipsis.size());
    EXPECT_EQ(got.substr(kept.size()), ellipsis);
    EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << "a prefix of the name";
    if (kept.empty()) continue;
    EXPECT_LE(textWidth(got, font_role::Medium), room);
    // One character more no longer fits.
    std::size_t next = kept.size() + 1;
    while ((static_cast<unsigned char>(name[next]) & 0xC0) == 0x80)
      ++next;
    EXPECT_GT(textWidth(name.substr(0, next) + ellipsis, font_role::Medium), room);
  }
}

// A kept label is shortened again exactly when its text, role, width or the
// role's face changes, and always reads as elideText would answer now.
TEST_F(UiText, KeptLabelIsMadeAgainOnlyWhenItsInputsChange) {
  std::string name;
  while (name.size() < 200)
    name += "Shot 0042 plate comp ";
  struct Step {
    const char* what;
    std::string text;
    FontRole role;
    float width;
    bool fontsReloaded;
    bool madeAgain;
  };
  const Step steps[] = {
      {"first paint", name, font_role::Regular, 120, false, true},
      {"the same again", name, font_role::Regular, 120, false, false},
      {"one more character", name + "2", font_role::Regular, 120, false, true},
      {"a narrower box", name + "2", font_role::Regular, 90, false, true},
      {"another role", name + "2", font_role::Medium, 90, false, true},
      {"the fonts loaded again", name + "2", font_role::Medium, 90, true, true},
      {"a text that fits", "Comp", font_role::Medium, 90, false, true},
      {"the fitting text again", "Comp", font_role::Medium, 90, false, false},
  };
  ElidedLabel label;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.fontsReloaded) {
      ASSERT_TRUE(loadUiFonts(tarn::testing::uiFontsDir()));
    }
    const std::uint64_t before = elideCount();
    const std::string got = label.shortened(s.text, s.role, s.width);
    EXPECT_EQ(elideCount() != before, s.madeAgain);
    EXPECT_EQ(got, elideText(s.text, s.role, s.width));
  }
}

// A text shortened once is shortened again when the role's face changes:
// with the mono face in the regular role's place, the same room holds
// fewer characters.
TEST_F(UiText, ShortenedTextsFollowTheFacesLoaded) {
  const std::string name = "Shot 0042 plate comp final grade";
  constexpr float kRoom = 120;
  const std::string proportional = elideText(name, font_role::Regular, kRoom);
  ASSERT_NE(proportional, name);

  namespace fs = std::filesystem;
  const tarn::testing::TempDir swapped;
  for (const fs::directory_entry& e : fs::directory_iterator(tarn::testing::uiFontsDir()))
    if (e.is_regular_file()) fs::copy_file(e.path(), swapped.path() / e.path().filename());
  fs::copy_file(swapped.path() / "GeistMono.ttf", swapped.path() / "Geist.ttf",
                fs::copy_options::overwrite_existing);
  ASSERT_TRUE(loadUiFonts(swapped.str() + "/"));
  const std::string mono = elideText(name, font_role::Regular, kRoom);
  const float monoWidth = textWidth(mono, font_role::Regular);
  ASSERT_TRUE(loadUiFonts(tarn::testing::uiFontsDir()));

  EXPECT_NE(mono, proportional);
  EXPECT_LE(monoWidth, kRoom);
  EXPECT_EQ(elideText(name, font_role::Regular, kRoom), proportional);
}

} // namespace
} // namespace tarn::ui
