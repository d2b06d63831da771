/*
 * Guards the double to integer casts by testing NaN and both limits first, and turns numbers into
 * text and back with to_chars and from_chars. The two parsers share one sign helper and one rule:
 * the conversion must succeed and stop exactly at the end of the text.
 */
#include "core/base/numeric.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tarn::core {

std::int64_t saturateToInt64(double v) {
  // NaN fails both range comparisons below, so without this test it would reach the cast, whose
  // result is undefined for it.
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::int32_t saturateToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::string formatNumber(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string formatInt(std::int64_t v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

namespace {

// from_chars takes no leading '+'; accept one as every user expects. False
// when a second sign follows it ("+-5"), which from_chars would take.
bool skipPlus(std::string_view& text) {
  if (text.empty() || text.front() != '+') return true;
  // "+5" goes on as "5". A lone "+" becomes empty text and passes here; from_chars then finds no
  // number and the parser gives nullopt.
  text.remove_prefix(1);
  return text.empty() || text.front() != '-';
}

} // namespace

std::optional<double> parseNumber(std::string_view text) {
  if (text.empty() || !skipPlus(text)) return std::nullopt;
  double v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  // "12px" stops at the p and "1e999" reports out of range, so both are refused.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parseInt(std::string_view text) {
  if (text.empty() || !skipPlus(text)) return std::nullopt;
  std::int64_t v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

} // namespace tarn::core
