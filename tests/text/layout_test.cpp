#include "text/font_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tarn::render {
namespace {

core::TextStyle openSans(std::string text, double size = 50) {
  core::TextStyle s;
  s.text = std::move(text);
  s.font = "Open Sans";
  s.size = size;
  s.align = 0;
  return s;
}

// The library shared by these tests; each test uses texts of its own.
FontLibrary& lib() {
  static FontLibrary library;
  return library;
}

TEST(Layout, EmptyTextHasOneLineAndOneCaret) {
  const auto s = lib().shaped(openSans(""));
  ASSERT_EQ(s->lines.size(), 1u);
  EXPECT_EQ(s->lineCount, 1u);
  EXPECT_TRUE(s->glyphs.empty());
  EXPECT_TRUE(s->path.isEmpty());
  EXPECT_EQ(s->width, 0);
  ASSERT_EQ(s->lines[0].carets.size(), 1u);
  EXPECT_EQ(s->lines[0].carets[0].index, 0u);
  EXPECT_EQ(s->lines[0].carets[0].x, 0);
  const FontMetrics m = lib().typeface("Open Sans", "Regular")->metrics(50);
  EXPECT_FLOAT_EQ(static_cast<float>(s->ascent), m.ascent);
  EXPECT_FLOAT_EQ(static_cast<float>(s->descent), m.descent);
  EXPECT_GT(s->ascent, 0);
}

TEST(Layout, LinesAndCarets) {
  const struct {
    const char* text;
    std::vector<std::pair<std::size_t, std::size_t>> lines;
  } cases[] = {
      {"A\r\nB", {{0, 1}, {3, 4}}},
      {"A\n", {{0, 1}, {2, 2}}},
      {"\n\n", {{0, 0}, {1, 1}, {2, 2}}},
      {"AB\rC", {{0, 4}}}, // only a "\r" before "\n" is removed
  };
  for (const auto& c : cases) {
    const auto s = lib().shaped(openSans(c.text));
    ASSERT_EQ(s->lines.size(), c.lines.size()) << c.text;
    EXPECT_EQ(s->lineCount, c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(s->lines[i].start, c.lines[i].first) << c.text << " line " << i;
      EXPECT_EQ(s->lines[i].end, c.lines[i].second) << c.text << " line " << i;
      const auto& carets = s->lines[i].carets;
      ASSERT_FALSE(carets.empty());
      EXPECT_EQ(carets.back().index, c.lines[i].second);
      for (std::size_t k = 1; k < carets.size(); ++k)
        EXPECT_LT(carets[k - 1].index, carets[k].index);
    }
  }
  // "A\r\nB": the first line's glyph is A at byte 0, the second's B at byte 3.
  const auto s = lib().shaped(openSans("A\r\nB"));
  ASSERT_EQ(s->glyphs.size(), 2u);
  EXPECT_EQ(s->glyphs[1].index, 3u);
  EXPECT_EQ(s->glyphs[1].line, 1);
}

TEST(Layout, TabularDigitsTakeEqualCells) {
  core::TextStyle one = openSans("1"), eight = openSans("8");
  one.tabular = eight.tabular = true;
  const auto a = lib().shaped(one), b = lib().shaped(eight);
  EXPECT_NEAR(a->width, b->width, 1e-4);
  // Each digit is centred in its cell.
  for (const auto& s : {a, b}) {
    ASSERT_EQ(s->glyphs.size(), 1u);
    const auto& g = s->glyphs[0];
    EXPECT_NEAR(g.x + g.advance / 2, s->width / 2, 1e-3);
  }
  // Without tabular "1" in Open Sans is no wider than "8" in any case;
  // the tabular width is the widest digit's advance.
  const TypefaceRef face = lib().typeface("Open Sans", "Regular");
  float widest = 0;
  for (char32_t c = '0'; c <= '9'; ++c)
    widest = std::max(widest, face->advance(face->glyphFor(c), 50));
  EXPECT_NEAR(a->width, widest, 1e-3);
  // Several digits: cells add up.
  core::TextStyle many = openSans("1111");
  many.tabular = true;
  EXPECT_NEAR(lib().shaped(many)->width, 4 * widest, 1e-2);
}

TEST(Layout, TrackingAddsSpaceBetweenGlyphsOnly) {
  core::TextStyle plain = openSans("HHH"), tracked = openSans("HHH");
  tracked.tracking = 100; // 100/1000 × 50 = 5 px
  const auto a = lib().shaped(plain), b = lib().shaped(tracked);
  ASSERT_EQ(a->glyphs.size(), 3u);
  ASSERT_EQ(b->glyphs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(b->glyphs[i].x - a->glyphs[i].x, 5.0 * static_cast<double>(i), 1e-3);
  EXPECT_NEAR(b->width - a->width, 10, 1e-3); // two gaps, none after the last
}

TEST(Layout, AlignmentOffsetsLines) {
  const auto widths = lib().shaped(openSans("WWWW\nWW"));
  const double w0 = widths->lines[0].carets.back().x, w1 = widths->lines[1].carets.back().x;
  ASSERT_GT(w0, w1);
  const struct {
    std::int64_t align;
    double factor;
  } cases[] = {{0, 0}, {1, 0.5}, {2, 1}, {7, 0.5}};
  for (const auto& c : cases) {
    core::TextStyle s = openSans("WWWW\nWW");
    s.align = c.align;
    const auto shaped = lib().shaped(s);
    EXPECT_NEAR(shaped->width, w0, 1e-3);
    EXPECT_NEAR(shaped->lines[1].carets.front().x, (w0 - w1) * c.factor, 1e-3) << c.align;
    EXPECT_NEAR(shaped->lines[0].carets.front().x, 0, 1e-3) << c.align;
  }
  // A width template wider than every line right-aligns each against it.
  core::TextStyle timer = openSans("WW");
  timer.align = 0;
  timer.tabularTemplate = "WWWWWW";
  const auto t = lib().shaped(timer);
  const double wide = lib().shaped(openSans("WWWWWW"))->width;
  EXPECT_NEAR(t->width, wide, 1e-3);
  EXPECT_NEAR(t->lines[0].carets.back().x, wide, 1e-3);
}

TEST(Layout, LineSpacingScalesBaselineDistance) {
  core::TextStyle normal = openSans("Ag\nAg"), doubled = openSans("Ag\nAg");
  doubled.lineSpacing = 200;
  const auto a = lib().shaped(normal), b = lib().shaped(doubled);
  EXPECT_GT(a->lines[1].y, 0);
  EXPECT_NEAR(b->lines[1].y, 2 * a->lines[1].y, 1e-6);
  EXPECT_NEAR(b->lineHeight, b->lines[1].y, 1e-9);
  EXPECT_NEAR(b->glyphs[2].y, b->lines[1].y, 1e-3);
}

TEST(Layout, BaselineShiftMovesOnlyGlyphs) {
  core::TextStyle plain = openSans("abc"), shifted = openSans("abc");
  core::CharStyle up;
  up.baselineShift = 10;
  shifted.runs = {core::StyleRun{1, 2, up}};
  const auto a = lib().shaped(plain), b = lib().shaped(shifted);
  ASSERT_EQ(b->glyphs.size(), 3u);
  EXPECT_NEAR(b->glyphs[1].y, a->glyphs[1].y - 10, 1e-4);
  EXPECT_NEAR(b->glyphs[0].y, a->glyphs[0].y, 1e-4);
  EXPECT_NEAR(b->glyphs[2].y, a->glyphs[2].y, 1e-4);
  EXPECT_EQ(b->ascent, a->ascent);
  EXPECT_EQ(b->descent, a->descent);
  EXPECT_EQ(b->lineHeight, a->lineHeight);
}

TEST(Layout, RunsChangeFontAndSize) {
  core::TextStyle s = openSans("aaaa");
  core::CharStyle big;
  big.size = 100;
  s.runs = {core::StyleRun{2, 4, big}};
  const auto shaped = lib().shaped(s);
  ASSERT_EQ(shaped->glyphs.size(), 4u);
  EXPECT_NEAR(shaped->glyphs[2].advance, 2 * shaped->glyphs[0].advance, 1e-3);
  // The line takes the larger size's metrics.
  EXPECT_NEAR(shaped->ascent, lib().typeface("Open Sans", "Regular")->metrics(100).ascent, 1e-3);
}

TEST(LayoutKey, FieldsCannotPassForEachOther) {
  core::TextStyle a = openSans("x\x1f"
                               "Arial"),
                  b = openSans("x");
  b.font = "Arial\x1f"
           "Open Sans";
  EXPECT_NE(layoutKey(a), layoutKey(b));
  core::TextStyle c = openSans("ab"), d = openSans("ab");
  c.style = "Bold";
  d.style = "Bo";
  d.text = "abld"; // same bytes overall, different fields
  EXPECT_NE(layoutKey(c), layoutKey(d));
  // A colour-only run changes nothing; a size run does.
  core::TextStyle coloured = openSans("abc");
  core::CharStyle red;
  red.color = core::Color{1, 0, 0, 1};
  coloured.runs = {core::StyleRun{0, 2, red}};
  EXPECT_EQ(layoutKey(coloured), layoutKey(openSans("abc")));
  core::CharStyle sized;
  sized.size = 10;
  coloured.runs.push_back(core::StyleRun{2, 3, sized});
  EXPECT_NE(layoutKey(coloured), layoutKey(openSans("abc")));
  core::TextStyle tab = openSans("1");
  tab.tabular = true;
  EXPECT_NE(layoutKey(tab), layoutKey(openSans("1")));
}

// Sizes and tracking come from expressions and files unbounded: numbers too
// long for a short fixed rendering must still tell styles apart.
TEST(LayoutKey, HugeNumbersKeepTheirOwnKeys) {
  struct Case {
    double first, second;
  };
  for (const Case& c : {Case{1e70, 1e80}, Case{1e300, -1e300}, Case{3e57, 4e57}}) {
    SCOPED_TRACE(::testing::Message() << c.first << " / " << c.second);
    core::TextStyle a = openSans("x"), b = openSans("x");
    a.size = c.first;
    b.size = c.second;
    EXPECT_NE(layoutKey(a), layoutKey(b));
    a = openSans("x");
    b = openSans("x");
    a.tracking = c.first;
    b.tracking = c.second;
    EXPECT_NE(layoutKey(a), layoutKey(b));
  }
}

TEST(Layout, CacheEmptiesPast512Entries) {
  FontLibrary own;
  const auto first = own.shaped(openSans("entry 0"));
  EXPECT_EQ(own.shaped(openSans("entry 0")), first); // shared, not made again
  for (int i = 1; i < 513; ++i)
    own.shaped(openSans("entry " + std::to_string(i)));
  EXPECT_EQ(own.shapedCacheSize(), 513u);
  own.shaped(openSans("one more"));
  EXPECT_EQ(own.shapedCacheSize(), 1u);
  EXPECT_FALSE(first->glyphs.empty()); // a dropped entry lives on with its holder
}

TEST(Layout, MixedScriptsShapeWithFallbackAndRightToLeftRuns) {
  // Latin, Arabic (مرحبا) and CJK (中文) in a face that has only Latin.
  const std::string text = "Hi \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 \xe4\xb8\xad\xe6\x96\x87";
  const auto s = lib().shaped(openSans(text));
  const std::size_t arabicBegin = 3, arabicEnd = 13, cjkBegin = 14;
  std::vector<const FontLibrary::Glyph*> arabic, cjk;
  for (const auto& g : s->glyphs) {
    if (g.index >= arabicBegin && g.index < arabicEnd) arabic.push_back(&g);
    if (g.index >= cjkBegin) cjk.push_back(&g);
  }
  ASSERT_GE(arabic.size(), 2u);
  // Right to left: within the run, later characters sit further left.
  for (std::size_t i = 1; i < arabic.size(); ++i) {
    EXPECT_GT(arabic[i]->x, arabic[i - 1]->x);
    EXPECT_LT(arabic[i]->index, arabic[i - 1]->index);
  }
  // The run stays in logical order among its neighbours.
  EXPECT_GT(arabic.front()->x, s->glyphs[1].x);
  EXPECT_LT(arabic.back()->x, cjk.front()->x);
  // Fallback faces draw the characters Open Sans lacks.
  TypefaceRef open = lib().typeface("Open Sans", "Regular");
  ASSERT_EQ(open->glyphFor(U'\u4E2D'), 0u);
  ASSERT_EQ(cjk.size(), 2u);
  for (const auto* g : cjk) {
    EXPECT_FALSE(g->outline.isEmpty());
    EXPECT_GT(g->advance, 25);
  }
  for (const auto* g : arabic)
    EXPECT_FALSE(g->outline.isEmpty());
  // The line's metrics are those of the style's own face.
  EXPECT_FLOAT_EQ(static_cast<float>(s->ascent), open->metrics(50).ascent);
}

TEST(Layout, MalformedTextShapesWithoutHarm) {
  const std::string cases[] = {std::string("\xff\xfe", 2), std::string("a\0b", 3), "\xe4\xb8",
                               "\xcc\x81x"};
  for (const std::string& text : cases) {
    const auto s = lib().shaped(openSans(text));
    EXPECT_EQ(s->lines.size(), 1u);
    for (const auto& g : s->glyphs)
      EXPECT_LE(g.index, text.size());
  }
}

} // namespace
} // namespace tarn::render
