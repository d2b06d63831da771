#pragma once
// The prompts of an AI mask: points that add to or take away from the
// subject and one box around it, per footage frame, kept as the text of the
// effect's "aiMask.prompts" parameter ("frame:x y kind x y kind|frame:…").
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::app {

// x and y are fractions of the footage picture; kind 0 takes away, 1 adds,
// 2 and 3 are the box's smaller and larger corners.
struct AiPrompt {
  double x = 0, y = 0;
  int kind = 1;
  bool operator==(const AiPrompt&) const = default;
};

using AiPromptFrames = std::map<std::int64_t, std::vector<AiPrompt>>;

// Damaged records and prompts are left out; a later record for the same
// frame replaces an earlier one.
AiPromptFrames parseAiPrompts(std::string_view text);
std::string formatAiPrompts(const AiPromptFrames& frames);

} // namespace tarn::app
