#include "ui/segmented.h"

#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <utility>

namespace tarn::ui {
namespace {

constexpr float kInset = 3;        // track edge to segments
constexpr float kGap = 2;          // between segments
constexpr float kTextPadding = 20; // around an option's text

// Selected options are drawn medium but always measured regular, so a
// selection never moves the segments.
float optionWidth(const std::string& text) {
  return textWidth(text, font_role::Regular);
}

} // namespace

Segmented::Segmented(std::vector<std::string> options, int selected,
                     std::function<void(int)> onChange)
    : options(std::move(options)), selected(selected), onChange(std::move(onChange)) {}

float Segmented::preferredWidth() const {
  float w = 2 * kInset;
  for (const std::string& o : options)
    w += optionWidth(o) + kTextPadding + kGap;
  return w;
}

gfx::Rect Segmented::segmentRect(int i) const {
  const auto n = static_cast<int>(options.size());
  if (i < 0 || i >= n) return {};
  const float preferred = preferredWidth();
  const float spare = bounds.width() - preferred;
  // Spare width is shared equally; a shortfall is taken from each segment in
  // proportion to its width, so no segment shrinks below nothing while
  // another keeps room.
  const float room = std::max(0.0f, bounds.width() - 2 * kInset - static_cast<float>(n) * kGap);
  const float wanted = preferred - 2 * kInset - static_cast<float>(n) * kGap;
  const auto widthOf = [&](int j) {
    const float own = optionWidth(options[static_cast<std::size_t>(j)]) + kTextPadding;
    if (spare >= 0) return own + spare / static_cast<float>(n);
    return wanted > 0 ? own * room / wanted : 0.0f;
  };
  float left = bounds.left + kInset;
  for (int j = 0; j < i; ++j)
    left += widthOf(j) + kGap;
  return {left, bounds.top + kInset, left + widthOf(i), bounds.bottom - kInset};
}

int Segmented::segmentAt(float x) const {
  for (int i = 0; i < static_cast<int>(options.size()); ++i) {
    const gfx::Rect r = segmentRect(i);
    if (r.left <= x && x < r.right + kGap) return i;
  }
  return -1;
}

void Segmented::paint(Painter& painter) {
  const Theme& t = theme();
  painter.fillRoundRect(bounds, 10, t.raised);
  for (int i = 0; i < static_cast<int>(options.size()); ++i) {
    const gfx::Rect r = segmentRect(i);
    // Too narrow a segment shortens its label rather than spill into the next.
    const float room = std::max(0.0f, r.width() - 6);
    const std::string& option = options[static_cast<std::size_t>(i)];
    const FontRole role = i == selected ? font_role::Medium : font_role::Regular;
    if (i == selected) painter.fillRoundRect(r, 8, t.control);
    // Not even an ellipsis fits a segment squeezed to a sliver.
    const std::string label = elideText(option, role, room);
    if (textWidth(label, role) <= room)
      painter.drawText(label, r, role, i == selected ? t.text : t.text2, Align::Center);
  }
  Widget::paint(painter);
}

bool Segmented::onMouseDown(const MouseEvent& m) {
  const int i = segmentAt(m.x);
  if (i < 0) return false;
  selected = i;
  if (onChange) {
    // A copy: the callback may remove this control.
    const std::function<void(int)> report = onChange;
    report(i);
  }
  return true;
}

} // namespace tarn::ui
