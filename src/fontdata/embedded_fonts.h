#pragma once
// Font files compiled into the program as read-only data, used in place. One
// copy serves both the 2D font library and the 3D text's font store.
#include <cstddef>
#include <span>
#include <string_view>

namespace tarn::render {

struct EmbeddedFont {
  const char* family; // the key the face is filed under, whatever its own name table says
  const char* file;   // the file it was made from, for log lines
  const char* key;    // the 3D font store's source key, e.g. "embedded:opensans-bold"
  const char* style;  // the 3D font store's style name, e.g. "Bold Italic"
  bool inLibrary;     // offered by the 2D font library too
  const unsigned char* data;
  std::size_t size;
};

// In load order: lightest first, each upright face before its italic.
std::span<const EmbeddedFont> embeddedFonts();

// The face whose 3D store key is `key`, or null.
const EmbeddedFont* embeddedFontByKey(std::string_view key);

} // namespace tarn::render
