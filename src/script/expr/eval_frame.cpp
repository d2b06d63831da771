/*
 * Turns property references into text and back, and supplies the integer hashing behind the random
 * natives. refText and parseRef are the two directions of one "comp:layer:effect:key" form.
 * hashText reduces such a text to 64 bits and mix64 scatters them.
 */
#include "script/expr/eval_frame.h"

#include <cstdint>

namespace tarn::expr {

// The text is built once and kept, so ref must not change after the first call.
const std::string& EvalFrame::refText() {
  if (!refText_) refText_ = expr::refText(ref);
  return *refText_;
}

std::string refText(const core::PropertyRef& ref) {
  return ref.key();
}

namespace {

// Leading decimal digits with an optional sign; no digits read as 0.
core::ObjectId leadingId(std::string_view piece) {
  std::size_t i = 0;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '-' || piece[i] == '+')) negative = piece[i++] == '-';
  std::uint64_t n = 0;
  for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
    std::uint64_t next = n * 10 + static_cast<std::uint64_t>(piece[i] - '0');
    if (next > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) {
      n = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
      break;
    }
    n = next;
  }
  // Negating in unsigned arithmetic lets a magnitude of 2^63 through without signed overflow.
  return negative ? static_cast<core::ObjectId>(0 - n) : static_cast<core::ObjectId>(n);
}

} // namespace

// Splits at the first three colons only, so the key may contain more: "1:2:0:a:b" gives comp 1,
// layer 2, effect 0 and match "a:b". Ids without digits read as 0 and are not refused.
std::optional<core::PropertyRef> parseRef(std::string_view text) {
  std::size_t c1 = text.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  std::size_t c2 = text.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return std::nullopt;
  std::size_t c3 = text.find(':', c2 + 1);
  if (c3 == std::string_view::npos) return std::nullopt;
  core::PropertyRef ref;
  ref.comp = leadingId(text.substr(0, c1));
  ref.layer = leadingId(text.substr(c1 + 1, c2 - c1 - 1));
  ref.effect = leadingId(text.substr(c2 + 1, c3 - c2 - 1));
  ref.match = std::string(text.substr(c3 + 1));
  return ref;
}

// Each step can be undone, so different inputs give different outputs; 0 stays 0.
std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

std::uint64_t hashText(std::string_view text, std::uint64_t start) {
  std::uint64_t h = start;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

} // namespace tarn::expr
