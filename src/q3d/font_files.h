#pragma once
// The font store of the 3D text: an index of the faces found in the font
// folders plus the compiled-in Open Sans faces, matched by display name with
// fallbacks that always end at a usable face, and process-wide caches of
// loaded faces and glyph outlines. Font files are read through FreeType,
// which is built to survive damaged files; it is separate from the 2D font
// library and keeps its own list.
#include "q3d/curves.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarn::q3d {

struct FontEntry {
  std::string name;   // display name, unique after folding A–Z to lower case
  std::string source; // the file's path, or the key of a compiled-in face
  std::int32_t face = 0;
};

struct FontFace;

// A loaded face, never freed while the process runs: its fields never change
// after the load, so callers read them without a lock.
struct Font {
  std::int32_t ascent = 0;
  std::int32_t descent = 0; // negative below the baseline
  std::int32_t lineGap = 0;
  double unitsPerEm = 1000;
  bool ok = false;
  std::unique_ptr<FontFace> impl; // FreeType's face and this face's glyph cache

  Font();
  ~Font();
};

struct Glyph {
  std::vector<GlyphVertex> vertices; // font units, y up
  std::int32_t advance = 0;          // font units
  bool missing = false;              // the face has no glyph for the code point
};

// Build the index on first use. A name that matches nothing gives the
// default face (Open Sans Regular); a face that fails to load gives the
// compiled-in regular one.
const Font* fontByName(const std::string& name);
const Font* fontByIndex(std::int32_t position);
// A position in the list, or -1.
std::int32_t findFont(const std::string& name);
std::int32_t defaultFontIndex();
// Sorted by folded name; never changes once built.
const std::vector<FontEntry>& fontList();

// A copy of the cached glyph of a code point.
Glyph glyphShape(const Font& font, std::int32_t codepoint);
// Kerning between two code points in font units: the GPOS pair adjustment
// that covers the pair, else the kern table's, else 0.
std::int32_t kernAdvance(const Font& font, std::int32_t first, std::int32_t second);

// The folders searched, earlier ones winning on equal names: the system's
// font folders, then the user's ($XDG_DATA_HOME/fonts, ~/.fonts).
std::vector<std::string> defaultFontFolders();

// Searches `folders` from now on: the index and the face cache are
// forgotten and rebuilt on next use; faces already handed out stay valid.
void useFontFolders(std::vector<std::string> folders);

// Internals shared with their tests.
bool isFontFile(const std::string& fileName);
// A name table string: platform 1 bytes as they are, others big-endian
// UTF-16 keeping each unit's low byte; zero bytes dropped, blanks trimmed.
std::string decodeNameString(const std::uint8_t* bytes, std::size_t length, int platformId);

} // namespace tarn::q3d
