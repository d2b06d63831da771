// The fonts, palette places and colour words the property rows paint with,
// shared by the files that paint them.
#pragma once

#include "core/base/value.h"
#include "ui/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarn::app::row_style {

inline constexpr ui::FontRole kFontRegular = 0, kFontStrong = 1, kFontSmall = 4, kFontMono = 5;

// Palette entries by their place, as the rows name them.
enum : int {
  cPanel = 1,
  cBox = 3,
  cBoxHover = 4,
  cButtonHover = 5,
  cOutline = 7,
  cText = 18,
  cText2 = 19,
  cDim = 20,
  cFaint = 21,
  cAccent = 22,
  cValue = 25,
  cKeyHere = 26,
  cKeyElsewhere = 27,
  cRed = 28,
  cExpression = 29,
};

inline std::uint32_t withAlpha(std::uint32_t argb, std::uint32_t alpha) {
  return (argb & 0x00FFFFFFu) | (alpha << 24);
}

// The ARGB word of a colour; `opaque` drops its alpha for swatches that show
// the hue alone.
inline std::uint32_t colourWord(const core::Color& c, bool opaque = false) {
  const auto byte = [](double v) {
    return static_cast<std::uint32_t>(
        std::lround(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0) * 255));
  };
  return ((opaque ? 255u : byte(c.a)) << 24) | (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
}

} // namespace tarn::app::row_style
