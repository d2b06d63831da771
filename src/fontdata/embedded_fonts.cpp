/*
 * Finds a face by scanning the embedded fonts for an exact key match.
 */
#include "fontdata/embedded_fonts.h"

namespace tarn::render {

const EmbeddedFont* embeddedFontByKey(std::string_view key) {
  for (const EmbeddedFont& f : embeddedFonts())
    if (key == f.key) return &f;
  return nullptr;
}

} // namespace tarn::render
