/*
 * Turns bytes into base64 text and back, packing bits through a 32-bit word in both directions.
 */
#include "core/base/base64.h"

#include <cstdint>

namespace tarn::core {

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Going through unsigned char keeps a byte such as 0xFF from sign-extending over its neighbours'
  // bits.
  auto at = [&](std::size_t k) { return std::uint32_t(static_cast<unsigned char>(bytes[k])); };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6)
      out += kBase64Alphabet[(v >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // Missing bytes count as zero bits: the single byte 0x4D gives digits 19 and 16, so "TQ==".
  const std::uint32_t v = (at(i) << 16) | (rest == 2 ? at(i + 1) << 8 : 0);
  out += kBase64Alphabet[(v >> 18) & 63];
  out += kBase64Alphabet[(v >> 12) & 63];
  out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
  out += '=';
  return out;
}

std::string base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int v = base64Digit(c);
    if (v < 0) continue;
    bits = ((bits << 6) | std::uint32_t(v)) & 0xFFFFFF;
    count += 6;
    if (count >= 8) {
      // At most four bits stay behind, so one digit never completes more than one byte.
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

} // namespace tarn::core
