/*
 * Draws a clickable button and runs its action. paint gets the colours for the current state from
 * lookOf, then draws the background, the icon and label, and lastly whatever Widget::paint adds. A
 * left press sets pressed, and the release clears it and runs the action if the pointer is still
 * over the button.
 */
#include "ui/button.h"

#include "ui/painter.h"
#include "ui/theme.h"

#include <utility>

namespace tarn::ui {
namespace {

struct Look {
  std::uint32_t fill = 0; // 0: no fill
  std::uint32_t text = 0;
};

// Chooses colours from the style and state. Primary reacts to a press but not to hover, and in
// Contrast a press wins over hover. A zero fill makes paint skip the background.
Look lookOf(const Button& b, bool hovered) {
  const Theme& t = theme();
  switch (b.style) {
  case ButtonStyle::Primary:
    return {b.pressed ? darkenArgb(t.accent, 0.85f) : t.accent, t.onAccent};
  case ButtonStyle::Contrast: {
    std::uint32_t fill = t.contrast;
    if (b.pressed)
      fill = darkenArgb(fill, 0.8f);
    else if (hovered)
      fill = darkenArgb(fill, 0.92f);
    return {fill, t.onContrast};
  }
  case ButtonStyle::Secondary:
    return {hovered ? t.controlHover : t.control, t.text};
  case ButtonStyle::Ghost:
    return {hovered ? t.hover : 0u, t.text2};
  case ButtonStyle::Toggle:
    if (b.checked) return {t.control, t.text};
    return {hovered ? t.hover : 0u, t.text2};
  }
  return {0, t.text};
}

} // namespace

// Scales the colour channels and keeps alpha. Fractions are cut off, so 255 at 0.5 becomes 127;
// factors must stay within 0 to 1, or a channel could spill into its neighbour.
std::uint32_t darkenArgb(std::uint32_t argb, float factor) {
  const auto channel = [&](int shift) {
    const auto c = static_cast<float>((argb >> shift) & 0xFFu);
    return static_cast<std::uint32_t>(c * factor) << shift;
  };
  return (argb & 0xFF000000u) | channel(16) | channel(8) | channel(0);
}

Button::Button(std::string label, std::function<void()> action, ButtonStyle style)
    : label(std::move(label)), action(std::move(action)), style(style) {}

Button::Button(Icon icon, std::string tooltip, std::function<void()> action, ButtonStyle style)
    : icon(icon), hasIcon(true), tooltip(std::move(tooltip)), action(std::move(action)),
      style(style) {}

float Button::preferredWidth() const {
  if (label.empty()) return 30;
  // The extra width covers the insets used by paint: with an icon, 30 on the left and 12 on the
  // right, plus 4 to spare. A label 50 wide needs 96 with an icon and 78 without.
  return textWidth(label, font_role::Medium) + (hasIcon ? 46.0f : 28.0f);
}

void Button::paint(Painter& painter) {
  // A disabled button never counts as hovered, and its text colour is replaced whatever the style.
  const bool hovered = enabled && isHovered();
  Look look = lookOf(*this, hovered);
  if (!enabled) look.text = theme().textDisabled;
  if (look.fill != 0) {
    const bool round = style == ButtonStyle::Primary || style == ButtonStyle::Contrast;
    painter.fillRoundRect(bounds, round ? 9.0f : 8.0f, look.fill);
  }
  const gfx::Rect& b = bounds;
  if (!label.empty() && hasIcon) {
    drawIcon(painter, icon, {b.left + 10, b.top, b.left + 26, b.bottom}, look.text, 14);
    painter.drawText(label, {b.left + 30, b.top, b.right - 12, b.bottom}, font_role::Medium,
                     look.text, Align::Left);
  } else if (!label.empty()) {
    painter.drawText(label, b, font_role::Medium, look.text, Align::Center);
  } else if (hasIcon) {
    drawIcon(painter, icon, b, look.text, 16);
  }
  Widget::paint(painter);
}

bool Button::onMouseDown(const MouseEvent& m) {
  if (!enabled || m.button != 1) return false;
  pressed = true;
  return true;
}

void Button::onMouseUp(const MouseEvent& m) {
  // Cleared first, so a release outside the bounds also ends the pressed look, and no member is
  // touched after the action has run.
  pressed = false;
  if (!bounds.contains({m.x, m.y}) || !action) return;
  // A copy: the action may remove this button, and with it `action`.
  const std::function<void()> run = action;
  run();
}

} // namespace tarn::ui
