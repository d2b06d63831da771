#pragma once
// Pair kerning from a face's GPOS table, read with every offset checked
// against the table's bytes so that a damaged font gives 0, never a crash.
#include <cstdint>
#include <optional>
#include <span>

namespace tarn::q3d {

// The x advance adjustment of the first glyph before the second from the
// first pair-adjustment subtable that covers the pair; nothing when none
// does.
std::optional<std::int32_t> gposPairAdvance(std::span<const std::uint8_t> gpos, std::uint16_t first,
                                            std::uint16_t second);

} // namespace tarn::q3d
