#pragma once
// Texts and tables the viewer shows: the resolution levels, frame rates,
// timecodes and the playback status chip.
#include <array>
#include <cstdint>
#include <string>

namespace tarn::app {

// Indexed by resolution level 0..3.
inline constexpr std::array<const char*, 4> resolutionNames = {"Full", "Half", "Third", "Quarter"};
inline constexpr std::array<double, 4> resolutionScale = {1.0, 1.0 / 2, 1.0 / 3, 1.0 / 4};

// 30/1 → "30", 30000/1001 → "29.97", 24000/1001 → "23.976". A zero
// denominator reads as 30 fps.
std::string frameRateText(std::int32_t num, std::int32_t den);
// "hh:mm:ss:ff" at the rate rounded to whole frames (at least 1).
std::string timecodeText(std::int64_t frame, std::int32_t num, std::int32_t den);

// The status chip's text and dot colour for a playback status kind.
struct StatusChip {
  std::string text;
  std::uint32_t dot = 0; // ARGB
};
// `tertiary` is the theme colour of the quiet dot.
StatusChip statusChip(std::int32_t kind, double fps, float progress, const std::string& rateText,
                      std::uint32_t tertiary);

} // namespace tarn::app
