#pragma once

#include <string_view>

namespace tarn::core {

// The deepest nesting any of the program's own JSON files needs, with room to
// spare; deeper text is damaged or hostile, never written by the program.
inline constexpr int kMaxOwnJsonDepth = 256;

// Whether JSON text nests arrays and objects no deeper than `limit`, read
// without parsing (strings skipped), so text too deep for a recursive parser
// or a recursive copy is refused before it reaches one.
bool jsonNestingWithin(std::string_view text, int limit = kMaxOwnJsonDepth);

} // namespace tarn::core
