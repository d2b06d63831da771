#pragma once
// Turns transcribed words with times into caption texts: line wrapping,
// grouping of words into captions and their timing.
#include "core/base/time.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::core {

struct CompData;

struct SpokenWord {
  std::string text; // UTF-8
  Time start = 0;
  Time end = 0;
};

struct Caption {
  std::string text; // lines joined by "\n"
  Time start = 0;
  Time end = 0;
  std::vector<Time> wordStarts;
  bool operator==(const Caption&) const = default;
};

// Height × 0.09, rounded half away from zero, and at least 1 so that the
// character count below never divides by zero on tiny compositions.
double captionFontSize(std::int32_t width, std::int32_t height);
double captionFontSize(const CompData& comp);
// Width × 0.85 / (font size × 0.52), truncated, at least 12.
std::int32_t captionMaxChars(std::int32_t width, std::int32_t height);

// Code points: bytes that are not continuation bytes.
std::int64_t utf8Length(const std::string& text);
bool endsSentence(const std::string& word);
// Greedy wrapping by code points; words are never split.
std::string wrapCaptionLines(const std::vector<std::string>& words, std::int32_t maxChars);
// Rounded to the nearest frame (halves away from zero); 0 for a rate without frames.
Time snapToFrame(double seconds, Rational rate);
// sentenceMode 0: one word per caption; otherwise words grouped into captions
// of at most two lines.
std::vector<Caption> buildCaptions(const std::vector<SpokenWord>& words, std::int32_t sentenceMode,
                                   Rational rate, std::int32_t maxChars);

} // namespace tarn::core
