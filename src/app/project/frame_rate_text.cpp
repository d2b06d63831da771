/*
 * Turns typed frame rates into exact rationals and rationals back into short text, so that 29.97
 * becomes 30000/1001 and prints as 29.97 again.
 */
#include "app/project/frame_rate_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tarn::app {

std::optional<core::Rational> parseFrameRate(std::string_view text) {
  std::size_t start = 0;
  // std::from_chars does not skip leading blanks itself.
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
    ++start;
  double value = 0;
  const char* first = text.data() + start;
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
  if (ec != std::errc() || end == first || !std::isfinite(value)) return std::nullopt;
  if (value <= 0 || value > 1000) return std::nullopt;
  // Tested before any rounding: 23.98 lies within 0.006 of 24000/1001 (23.976), so it becomes that
  // rate and not 23980/1000.
  for (int base : {24, 30, 48, 60, 120})
    if (std::fabs(value - base * 1000.0 / 1001.0) < 0.006) return core::Rational{base * 1000, 1001};
  const double whole = std::round(value);
  const core::Rational rate =
      std::fabs(value - whole) <= 1e-6
          ? core::Rational{static_cast<std::int32_t>(whole), 1}
          : core::Rational{static_cast<std::int32_t>(std::lround(value * 1000)), 1000};
  // A rate that rounds to no frames at all would be divided by later.
  if (rate.num < 1) return std::nullopt;
  return rate;
}

std::string formatFrameRate(core::Rational rate) {
  char buf[64];
  if (rate.den == 1) {
    std::snprintf(buf, sizeof buf, "%d", rate.num);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(rate.num) / rate.den);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    // 25/2 prints as 12.500 and ends as 12.5; a rate such as 24000/1000 loses its point as well.
    while (!s.empty() && s.back() == '0')
      s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

} // namespace tarn::app
