/*
 * Checks how transcribed words become timed captions, from the text helpers up to buildCaptions,
 * which takes the words, a split mode, a frame rate and a line length. Most tests are tables of
 * inputs and exact results, so rounding, fallbacks and limits are fixed as well as the plain
 * cases. The expected times are in ticks and lie on frame edges of a 30 fps composition. A last
 * group checks the option lists that menus index into, and that extreme times still give ordered
 * captions.
 */
#include "core/scene/caption_layout.h"

#include "core/editing/analysis_options.h"

#include <gtest/gtest.h>

namespace tarn::core {
namespace {

constexpr Rational k30{30, 1};

Time sec(double s) {
  return secondsToTime(s);
}
// Multiplies before dividing, so at most one fraction of a tick is lost in the whole result and
// not one for each frame.
Time frame(std::int64_t n) {
  return n * kTicksPerSecond / 30;
}

// The rows fit a font of 9% of the height, rounded, and a line of 85% of the width at 0.52 font
// sizes a character: for 100x5, 85 / 0.52 = 163.46 gives 163. Zero and negative sizes end at the
// lower limits.
TEST(CaptionSizes, FontAndCharacterCount) {
  struct Case {
    int w, h;
    double font;
    int chars;
  } cases[] = {
      {1920, 1080, 97, 32},                    // 1632 / 50.44 = 32.35
      {200, 1080, 97, 12},                     // floor of 12
      {3840, 2160, 194, 32}, {100, 5, 1, 163}, // 0.45 rounds to 0: kept at 1, no division by zero
      {100, 0, 1, 163},      {0, 0, 1, 12},    {-50, 100, 9, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(captionFontSize(c.w, c.h), c.font) << c.w << "x" << c.h;
    EXPECT_EQ(captionMaxChars(c.w, c.h), c.chars) << c.w << "x" << c.h;
  }
}

// Closing quotes and brackets after the last mark are looked through, so done.") still ends a
// sentence, while a word made of closers alone does not.
TEST(CaptionText, SentenceEndsAndLengths) {
  struct Case {
    const char* word;
    bool ends;
  } cases[] = {
      {"done.", true}, {"done.\")", true},       {"what?'", true},
      {"wow!]", true}, {"so\xE2\x80\xA6", true}, {"done,", false},
      {"", false},     {"\"')", false},          {"x", false},
      {"...\"", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(endsSentence(c.word), c.ends) << c.word;
  // Counts code points, not bytes: the accented letter takes two bytes, so these 7 bytes count as
  // 6.
  EXPECT_EQ(utf8Length("caf\xC3\xA9s!"), 6);
  EXPECT_EQ(utf8Length("日本語"), 3);
  EXPECT_EQ(utf8Length(""), 0);
}

// The joining space counts towards the limit: 4 + 1 + 5 = 10 fits in 10, but 5 + 1 + 5 = 11
// breaks. The accented row has the same 10 characters in 19 bytes, so a byte count would break it.
// A word longer than the limit gets its own line and is not split.
TEST(CaptionText, Wrapping) {
  struct Case {
    std::vector<std::string> words;
    int maxChars;
    const char* expected;
  } cases[] = {
      {{"aaaaa", "bbbbb", "ccccc"}, 10, "aaaaa\nbbbbb\nccccc"},
      {{"ab", "cde"}, 10, "ab cde"},
      {{"ab", "cdefghijklmnop", "q"}, 10, "ab\ncdefghijklmnop\nq"},
      {{"aaaa", "bbbbb"}, 10, "aaaa bbbbb"},
      {{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
       10,
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {{}, 10, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wrapCaptionLines(c.words, c.maxChars), c.expected);
}

// At 30000/1001 fps, 1 s is frame 29.97, which rounds to 30 and lands at 1.001 s. A zero rate
// gives 0, and a time too large for the tick type stops at its maximum.
TEST(CaptionTiming, SnapToFrame) {
  struct Case {
    double seconds;
    Rational rate;
    Time expected;
  } cases[] = {
      {0.5, k30, sec(0.5)},
      {0.51, k30, sec(0.5)},
      {1.0 / 60, k30, sec(1.0 / 30)}, // half a frame rounds away from zero
      {-1.0 / 60, k30, -sec(1.0 / 30)},
      {1.0, {30000, 1001}, 30 * 1001 * kTicksPerSecond / 30000},
      {1.0, {0, 1}, 0},
      {1e300, k30, std::numeric_limits<Time>::max()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(snapToFrame(c.seconds, c.rate), c.expected) << c.seconds;
}

TEST(CaptionBuild, WordModeAndAnnotations) {
  const std::vector<SpokenWord> words = {
      {"Hello", sec(0), sec(0.4)},    {"[music]", sec(0.5), sec(1)}, {"(laughs)", sec(1), sec(1.2)},
      {"*sigh*", sec(1.2), sec(1.3)}, {"", sec(1.3), sec(1.4)},      {"world.", sec(3), sec(3.5)},
  };
  // Mode 0 gives each word its own caption. The bracketed, parenthesised, starred and empty
  // entries leave none, so two of six remain.
  const auto captions = buildCaptions(words, 0, k30, 32);
  ASSERT_EQ(captions.size(), 2u);
  EXPECT_EQ(captions[0].text, "Hello");
  EXPECT_EQ(captions[0].start, 0);
  EXPECT_EQ(captions[0].end, frame(17)); // 0.4 + 0.15 s is frame 16.5, rounded up
  EXPECT_EQ(captions[1].text, "world.");
  EXPECT_EQ(captions[1].start, sec(3));
  EXPECT_EQ(captions[1].end, frame(110)); // 3.65 s is frame 109.5
  EXPECT_EQ(captions[1].wordStarts, (std::vector<Time>{sec(3)}));
}

TEST(CaptionBuild, SentenceModeGroupsAndTiming) {
  // Two sentences 0.5 s apart: the first caption ends where the second starts.
  const std::vector<SpokenWord> close = {
      {"One", sec(0), sec(0.3)}, {"two.", sec(0.4), sec(0.7)}, {"Three", sec(1.2), sec(1.5)}};
  auto captions = buildCaptions(close, 1, k30, 32);
  ASSERT_EQ(captions.size(), 2u);
  EXPECT_EQ(captions[0].text, "One two.");
  EXPECT_EQ(captions[0].wordStarts, (std::vector<Time>{sec(0), sec(0.4)}));
  // The last word ends at 0.7 and its 0.3 s tail would stop at 1.0; the short gap is closed up to
  // the next start instead.
  EXPECT_EQ(captions[0].end, sec(1.2));
  EXPECT_EQ(captions[1].end, sec(1.8));

  // Two seconds apart: the first ends 0.3 s after its last word.
  const std::vector<SpokenWord> apart = {{"One.", sec(0), sec(0.5)}, {"Two", sec(2.5), sec(3)}};
  captions = buildCaptions(apart, 1, k30, 32);
  ASSERT_EQ(captions.size(), 2u);
  EXPECT_EQ(captions[0].end, sec(0.8));

  // A pause over one second starts a new caption, as does a third line.
  const std::vector<SpokenWord> pause = {{"a", sec(0), sec(0.1)}, {"b", sec(1.2), sec(1.3)}};
  // The silence runs from 0.1 to 1.2, which is 1.1 s.
  EXPECT_EQ(buildCaptions(pause, 1, k30, 32).size(), 2u);
  const std::vector<SpokenWord> lines = {{"aaaaaaaaaa", sec(0), sec(0.1)},
                                         {"bbbbbbbbbb", sec(0.2), sec(0.3)},
                                         {"cccccccccc", sec(0.4), sec(0.5)}};
  // Two of these words need 10 + 1 + 10 = 21 characters, more than 12, so each takes a line and
  // the third word would need a third line.
  captions = buildCaptions(lines, 1, k30, 12);
  ASSERT_EQ(captions.size(), 2u);
  EXPECT_EQ(captions[0].text, "aaaaaaaaaa\nbbbbbbbbbb");
  // The second caption starts where the first (cut to its start) ends, and
  // lasts at least two frames.
  EXPECT_EQ(captions[0].end, sec(0.4));
  EXPECT_EQ(captions[1].start, sec(0.4));

  // Overlapping words: a start is moved to the previous end; two frames at least.
  const std::vector<SpokenWord> tiny = {{"a.", sec(0), sec(0)}, {"b.", sec(0), sec(0)}};
  // Both words sit at time 0, so cutting the first caption to the second's start would leave it
  // empty; the two-frame minimum wins and pushes the second start along.
  captions = buildCaptions(tiny, 1, k30, 32);
  ASSERT_EQ(captions.size(), 2u);
  EXPECT_EQ(captions[0].end, sec(2.0 / 30));
  EXPECT_EQ(captions[1].start, sec(2.0 / 30));
  EXPECT_EQ(captions[1].end, sec(0.3));
}

TEST(AnalysisOptions, Lists) {
  EXPECT_EQ(transcriptionModels().size(), 2u);
  EXPECT_EQ(captionSplitModes(), (std::vector<std::string>{"Word", "Sentence"}));
  ASSERT_EQ(captionLanguages().size(), 17u);
  ASSERT_EQ(captionLanguageNames().size(), 17u);
  EXPECT_EQ(captionLanguageNames()[2], "English");
  // 16 is the last valid index of 17. Indices outside the list fall back to the same code as index
  // 0.
  EXPECT_STREQ(captionLanguageCode(16), "hi");
  EXPECT_STREQ(captionLanguageCode(0), "auto");
  EXPECT_STREQ(captionLanguageCode(-1), "auto");
  EXPECT_STREQ(captionLanguageCode(17), "auto");
  EXPECT_EQ(voiceIsolationModels().size(), 2u);
  ASSERT_EQ(voiceoverVoices().size(), 13u);
  EXPECT_STREQ(voiceoverVoices()[12].id, "bm_lewis");
  EXPECT_EQ(voiceoverVoiceNames()[0], "Heart (US, female)");
}

// The distance between these words does not fit in 64 bits, so a plain subtraction for the pause
// or the tail would overflow. Only the order of start and end is checked, not exact times.
TEST(CaptionBuild, ExtremeTimesDoNotWrap) {
  constexpr Time big = std::numeric_limits<Time>::max();
  const std::vector<SpokenWord> words = {{"a", -big, -big + 1}, {"b", big - 1, big}};
  const auto captions = buildCaptions(words, 1, k30, 32);
  ASSERT_EQ(captions.size(), 2u);
  for (const Caption& c : captions)
    EXPECT_LE(c.start, c.end);
}

} // namespace
} // namespace tarn::core
