#pragma once
// Font files compiled into the program as read-only data, used in place.
#include <cstddef>
#include <span>

namespace tarn::render {

struct EmbeddedFont {
  const char* family; // the key the face is filed under, whatever its own name table says
  const char* file;   // the file it was made from, for log lines
  const unsigned char* data;
  std::size_t size;
};

// In load order: lightest first, each upright face before its italic.
std::span<const EmbeddedFont> embeddedFonts();

} // namespace tarn::render
