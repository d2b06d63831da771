#pragma once
// Base64 with the standard alphabet and "=" padding: the one copy used by the
// extension packages, the update replies and the point-track text.
#include <string>
#include <string_view>

namespace tarn::core {

inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of one digit, or -1 for a character outside the alphabet.
constexpr int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string base64Encode(std::string_view bytes);
// Tolerant: characters outside the alphabet (padding, line breaks, spaces)
// are skipped and leftover bits at the end are dropped. Callers check the
// length of what they get.
std::string base64Decode(std::string_view text);

} // namespace tarn::core
