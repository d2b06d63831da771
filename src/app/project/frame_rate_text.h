#pragma once
// Frame rates as the composition settings read and show them.
#include "core/base/time.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarn::app {

// The leading decimal number of the text (trailing characters allowed), in
// (0, 1000]; values within 0.006 of an NTSC rate become that rate, whole
// numbers n/1, anything else thousandths. None when that leaves no frames
// (below 0.0005).
std::optional<core::Rational> parseFrameRate(std::string_view text);
// "30", "29.97", "23.976", "12.5": three decimals at most, no trailing zeros.
std::string formatFrameRate(core::Rational rate);

} // namespace tarn::app
