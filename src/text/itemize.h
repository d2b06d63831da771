#pragma once
// Splits a piece of text into runs of one face, one script and one
// bidirectional level, so each run can be shaped on its own.
#include "text/typeface.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::render {

struct TextItem {
  std::size_t begin = 0; // bytes of the text
  std::size_t end = 0;
  TypefaceRef face;
  bool rightToLeft = false;
  std::string script; // ISO 15924 ("Latn", "Arab"), empty when only common characters
};

// Characters the primary face lacks go to the face `fallback` gives (or stay
// with the primary face when it gives none); marks and joiners stay with the
// character before them. Bidirectional levels from a left-to-right paragraph.
std::vector<TextItem> itemize(std::string_view text, const TypefaceRef& primary,
                              const std::function<TypefaceRef(char32_t)>& fallback);

} // namespace tarn::render
