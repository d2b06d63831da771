/*
 * Builds and cuts the outer frame of a package. The layout is the bytes of kMagic, a 4-byte
 * little-endian header length, the header and the data. frame and split undo each other, so a test
 * can change one part and frame it again.
 */
#pragma once
// Helpers of the package tests: hex text, and taking a package apart and
// putting it together again around an edited header.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "script/package/format.h"

namespace tarn::pkg::testing {

inline std::string unhex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not hex");
  };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  return out;
}

inline std::string tohex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes above 0x7F from giving a negative index.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string frame(std::string_view header, std::string_view data) {
  std::string out(kMagic);
  auto n = static_cast<std::uint32_t>(header.size());
  // The lowest byte goes first: a header of 300 bytes gives 2c 01 00 00.
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out += header;
  out += data;
  return out;
}

struct Parts {
  std::string header;
  std::string data;
};

// package must hold the whole frame and the header it announces.
inline Parts split(std::string_view package) {
  std::uint32_t n = 0;
  for (int i = 3; i >= 0; --i)
    n = (n << 8) | static_cast<unsigned char>(package[8 + i]);
  return {std::string(package.substr(kFrameBytes, n)),
          std::string(package.substr(kFrameBytes + n))};
}

} // namespace tarn::pkg::testing
