/*
 * Turns timed words into captions in two passes. buildCaptions first drops annotations and gathers
 * the remaining words into groups, using the wrapping function itself to test whether another word
 * fits; then it wraps each group and settles its times in order, because a caption's start depends
 * on the end of the one before. Gaps are compared in seconds, while caption starts and ends are
 * snapped to frames.
 */
#include "core/scene/caption_layout.h"

#include "core/base/numeric.h"
#include "core/model/project.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarn::core {

double captionFontSize(std::int32_t /*width*/, std::int32_t height) {
  return std::max(1.0, std::round(static_cast<double>(height) * 0.09));
}

double captionFontSize(const CompData& comp) {
  return captionFontSize(comp.width, comp.height);
}

// For 1920 × 1080 the font size is 97, and 1632 / 50.44 = 32.36 gives 32 characters. A very narrow
// composition still gets 12.
std::int32_t captionMaxChars(std::int32_t width, std::int32_t height) {
  const double chars = static_cast<double>(width) * 0.85 / (captionFontSize(width, height) * 0.52);
  return std::max<std::int32_t>(12, saturateToInt32(chars));
}

// The loop variable must be unsigned: as a signed char, no byte could exceed 0xBF and multi-byte
// characters would not be counted.
std::int64_t utf8Length(const std::string& text) {
  std::int64_t n = 0;
  for (unsigned char c : text)
    if (c < 0x80 || c > 0xBF) ++n;
  return n;
}

// Closing quotes and brackets are skipped first, so a word like done.") still ends a sentence. A
// word made only of such marks does not.
bool endsSentence(const std::string& word) {
  std::size_t end = word.size();
  while (end > 0 && (word[end - 1] == '"' || word[end - 1] == '\'' || word[end - 1] == ')' ||
                     word[end - 1] == ']'))
    --end;
  if (end == 0) return false;
  const char last = word[end - 1];
  if (last == '.' || last == '!' || last == '?') return true;
  // The ellipsis character takes three bytes in UTF-8, so it can't be matched by the single last
  // byte.
  return end >= 3 && word.compare(end - 3, 3, "\xE2\x80\xA6") == 0;
}

// With maxChars 12, "hello there" takes 11, and adding "world" would make 17, so the result is
// "hello there\nworld". A word longer than the limit gets a line to itself and overruns it.
std::string wrapCaptionLines(const std::vector<std::string>& words, std::int32_t maxChars) {
  std::string result;
  std::string line;
  std::int64_t lineLength = 0;
  auto flush = [&] {
    if (!result.empty()) result += '\n';
    result += line;
    line.clear();
    lineLength = 0;
  };
  for (const std::string& word : words) {
    const std::int64_t length = utf8Length(word);
    if (!line.empty() && lineLength + 1 + length > maxChars) flush();
    if (!line.empty()) {
      line += ' ';
      ++lineLength;
    }
    line += word;
    lineLength += length;
  }
  if (!line.empty()) flush();
  return result;
}

namespace {

// frames × den × ticks / num, truncated, saturated to 64 bits.
Time framesToTime(std::int64_t frames, Rational rate) {
  if (rate.num == 0) return 0;
  // Widened to 128 bits before multiplying, so that large frame counts reach the limits below
  // instead of overflowing.
  const __int128 t = static_cast<__int128>(frames) * rate.den * kTicksPerSecond / rate.num;
  if (t > std::numeric_limits<Time>::max()) return std::numeric_limits<Time>::max();
  if (t < std::numeric_limits<Time>::min()) return std::numeric_limits<Time>::min();
  return static_cast<Time>(t);
}

// Matches transcript marks such as [Music] or *sighs*. Empty text counts too, which keeps empty
// words out of the groups and guards front() and back().
bool isAnnotation(const std::string& t) {
  if (t.empty()) return true;
  const char a = t.front(), b = t.back();
  return (a == '[' && b == ']') || (a == '(' && b == ')') || (a == '*' && b == '*');
}

// starts[i] belongs to words[i], so both must grow together. end is the end of the last word
// added.
struct Group {
  std::vector<std::string> words;
  std::vector<Time> starts;
  Time start = 0;
  Time end = 0;
};

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

} // namespace

Time snapToFrame(double seconds, Rational rate) {
  if (rate.num == 0 || rate.den == 0) return 0;
  const double frames = std::round(seconds * rate.num / rate.den);
  return framesToTime(saturateToInt64(frames), rate);
}

std::vector<Caption> buildCaptions(const std::vector<SpokenWord>& words, std::int32_t sentenceMode,
                                   Rational rate, std::int32_t maxChars) {
  std::vector<Group> groups;
  for (const SpokenWord& w : words) {
    if (isAnnotation(w.text)) continue;
    if (sentenceMode != 0 && !groups.empty()) {
      Group& g = groups.back();
      // A word joins the group only if the last word didn't end a sentence, the pause is at most
      // one second and the text still wraps to two lines. The trial runs on a copy, so a refusal
      // leaves the group as it was.
      if (!endsSentence(g.words.back()) && toSeconds(w.start) - toSeconds(g.end) <= 1.0) {
        std::vector<std::string> candidate = g.words;
        candidate.push_back(w.text);
        if (lineCount(wrapCaptionLines(candidate, maxChars)) <= 2) {
          g.words = std::move(candidate);
          g.starts.push_back(w.start);
          g.end = w.end;
          continue;
        }
      }
    }
    groups.push_back({{w.text}, {w.start}, w.start, w.end});
  }

  // Seconds a caption stays up after its last word, before the next caption is taken into account.
  const double pad = sentenceMode != 0 ? 0.3 : 0.15;
  const Time twoFrames = framesToTime(2, rate);
  std::vector<Caption> captions;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const Group& g = groups[i];
    Caption c;
    c.text = wrapCaptionLines(g.words, maxChars);
    c.start = snapToFrame(toSeconds(g.start), rate);
    c.wordStarts = g.starts;
    c.end = snapToFrame(toSeconds(g.end) + pad, rate);
    if (i + 1 < groups.size()) {
      const Group& next = groups[i + 1];
      const Time s = snapToFrame(toSeconds(next.start), rate);
      // Pauses under 0.6 s are closed to avoid a flicker. In a sentence mode, speech ending at 2.0
      // s gives a padded end of 2.3 s; a next start at 2.4 s stretches it to 2.4 s, one at 3.0 s
      // leaves it alone.
      if (toSeconds(next.start) - toSeconds(g.end) < 0.6 || c.end > s) c.end = s;
    }
    // The two-frame minimum below can push a caption past the next one's start; moving that start
    // keeps captions from overlapping. wordStarts keep the unsnapped times.
    if (!captions.empty() && captions.back().end > c.start) c.start = captions.back().end;
    // Saturating, so times from a transcript near the ends of the range cannot wrap.
    const Time minEnd = c.start > std::numeric_limits<Time>::max() - twoFrames
                            ? std::numeric_limits<Time>::max()
                            : c.start + twoFrames;
    c.end = std::max(c.end, minEnd);
    captions.push_back(std::move(c));
  }
  return captions;
}

} // namespace tarn::core
