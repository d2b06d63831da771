#pragma once
// The few painting and text calls the dock area makes, in one place: tab
// titles need widths, elision and drawing, cards and popups their shapes.
#include "gfx/types.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::ui {

class Painter;

namespace dock {

// Font roles the dock area uses.
inline constexpr int kRegular = 0;
inline constexpr int kMedium = 1;
inline constexpr int kSmall = 4;

float textWidth(std::string_view text, int role);
std::string elideText(std::string_view text, int role, float maxWidth);
// align: 0 left, 1 centre, 2 right.
void drawText(Painter& painter, std::string_view text, const gfx::Rect& box, int role,
              std::uint32_t argb, int align);

void fillRoundRect(Painter& painter, const gfx::Rect& r, float radius, std::uint32_t argb);
// The outline's outer edge is r.
void strokeRoundRect(Painter& painter, const gfx::Rect& r, float radius, std::uint32_t argb,
                     float width);
void fillCircle(Painter& painter, float cx, float cy, float radius, std::uint32_t argb);
void clipRoundRect(Painter& painter, const gfx::Rect& r, float radius);
void fillCard(Painter& painter, const gfx::Rect& r, float radius, std::uint32_t fill, bool outline);
void fillPopup(Painter& painter, const gfx::Rect& r, float radius);

} // namespace dock
} // namespace tarn::ui
