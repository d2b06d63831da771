/*
 * Converts AI mask prompts between the effect's parameter text and a map from footage frame to
 * prompts. Parsing is lenient and drops what it can't read; formatting writes frames in the map's
 * ascending order.
 */
#include "app/state/ai_prompts.h"

#include <charconv>

namespace tarn::app {

namespace {

void skipBlanks(std::string_view text, std::size_t& i) {
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
    ++i;
}

// Moves i past the number on success, so successive calls walk through a list. Text after the
// number is left for the caller to judge.
template <class T> bool readNumber(std::string_view text, std::size_t& i, T& out) {
  skipBlanks(text, i);
  if (i < text.size() && text[i] == '+') ++i; // from_chars takes no plus sign
  const char* first = text.data() + i;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), out);
  if (error != std::errc{}) return false;
  i += static_cast<std::size_t>(end - first);
  return true;
}

// to_chars writes the shortest form that reads back to the same double, whatever the locale.
template <class T> void appendNumber(std::string& out, T value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error == std::errc{}) out.append(buffer, end);
}

} // namespace

AiPromptFrames parseAiPrompts(std::string_view text) {
  AiPromptFrames frames;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t bar = text.find('|', start);
    const std::string_view record =
        text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    // One past the end stops the loop, while a trailing bar leaves start at the end and gives one
    // empty record, skipped for lacking a colon.
    start = bar == std::string_view::npos ? text.size() + 1 : bar + 1;
    const std::size_t colon = record.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view head = record.substr(0, colon);
    std::size_t i = 0;
    std::int64_t frame = 0;
    if (!readNumber(head, i, frame)) continue;
    skipBlanks(head, i);
    // Anything but blanks after the frame number, as in "5x:", drops the whole record.
    if (i != head.size()) continue;
    const std::string_view body = record.substr(colon + 1);
    std::vector<AiPrompt> prompts;
    std::size_t j = 0;
    for (;;) {
      AiPrompt p;
      long long kind = 0;
      if (!readNumber(body, j, p.x) || !readNumber(body, j, p.y) || !readNumber(body, j, kind))
        break;
      // All three numbers are already consumed, so only this prompt is lost: "5:0.1 0.2 7 0.3 0.4
      // 1" keeps the second one.
      if (kind < 0 || kind > 3) continue;
      p.kind = static_cast<int>(kind);
      prompts.push_back(p);
    }
    // Leaving here keeps an earlier good record for the same frame from being replaced by an empty
    // one.
    if (prompts.empty()) continue;
    frames[frame] = std::move(prompts);
  }
  return frames;
}

// Two prompts on frame 5 come out as "5:0.25 0.5 1 0.75 0.5 0".
std::string formatAiPrompts(const AiPromptFrames& frames) {
  std::string out;
  for (const auto& [frame, prompts] : frames) {
    if (prompts.empty()) continue;
    if (!out.empty()) out += '|';
    appendNumber(out, frame);
    out += ':';
    for (std::size_t i = 0; i < prompts.size(); ++i) {
      if (i > 0) out += ' ';
      appendNumber(out, prompts[i].x);
      out += ' ';
      appendNumber(out, prompts[i].y);
      out += ' ';
      appendNumber(out, prompts[i].kind);
    }
  }
  return out;
}

} // namespace tarn::app
