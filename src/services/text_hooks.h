#pragma once
// The text services effects draw labels with (text width and a coverage mask
// of laid-out text). Effects only read them; the font library installs them
// at start-up, so effects never call it directly.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarn::services {

// An empty family means "Arial", an empty style "Regular".
struct TextFont {
  std::string family;
  std::string style;
};

struct TextMask {
  std::int32_t x = 0; // top-left of the coverage rectangle, from the text's origin
  std::int32_t y = 0; // (the first line's top is at 0)
  std::int32_t width = 0;
  std::int32_t height = 0;
  float advance = 0;           // the laid-out text width
  std::vector<float> coverage; // width × height, row by row, 0 to 1
};

struct TextHooks {
  std::function<float(const TextFont&, float pixelHeight, const std::string& text)> width;
  std::function<bool(const TextFont&, float pixelHeight, const std::string& text, TextMask& mask)>
      mask;
};

// Replaces both services at once; safe from any thread.
void setTextHooks(TextHooks hooks);
// The services installed now (either may be empty); never null.
std::shared_ptr<const TextHooks> textHooks();

} // namespace tarn::services
