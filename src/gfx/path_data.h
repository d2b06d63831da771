#pragma once
// SVG path data ("M4 4l8 8M12 4l-8 8") read into a path: the commands M, L,
// H, V, C, S, Q, T, A and Z in absolute and relative forms. Numbers are read
// without the C locale.
#include "gfx/path.h"

#include <optional>
#include <string_view>

namespace tarn::gfx {

// Appends the contours of `data` to `out`, up to the first error, as SVG
// readers draw what came before a fault. Arcs become cubics. False when the
// text has an error (an unknown command, a missing or non-finite number, a
// number with no command before it); `out` then holds what came before.
bool parsePathData(std::string_view data, Path& out);

// Reads a number at the front of `s` after any blanks and commas, advancing
// past it: SVG's number form without the C locale. None for text that is no
// number, and for "inf", "nan" or values beyond a float, so what is drawn
// stays finite.
std::optional<float> takeSvgNumber(std::string_view& s);

} // namespace tarn::gfx
