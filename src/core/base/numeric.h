#pragma once
// Number conversions shared by every part of the program: saturating casts
// from double and text forms that never depend on the C locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::core {

// Double to integer with saturation at the type's limits; NaN gives 0.
std::int64_t saturateToInt64(double v);
std::int32_t saturateToInt32(double v);

// Shortest text that reads back to the same double ("0.5", "1e+30", "-3").
// NaN prints as "nan", infinities as "inf" and "-inf".
std::string formatNumber(double v);
// Decimal integer text.
std::string formatInt(std::int64_t v);

// Whole text must be a number (no surrounding spaces, no locale); empty otherwise.
std::optional<double> parseNumber(std::string_view text);
std::optional<std::int64_t> parseInt(std::string_view text);

} // namespace tarn::core
