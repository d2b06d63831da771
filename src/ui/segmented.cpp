#include "ui/segmented.h"

#include "ui/painter.h"
#include "ui/theme.h"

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
  const float extra = (bounds.width() - preferredWidth()) / static_cast<float>(n);
  float left = bounds.left + kInset;
  for (int j = 0; j < i; ++j)
    left += optionWidth(options[static_cast<std::size_t>(j)]) + kTextPadding + extra + kGap;
  const float w = optionWidth(options[static_cast<std::size_t>(i)]) + kTextPadding + extra;
  return {left, bounds.top + kInset, left + w, bounds.bottom - kInset};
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
    const std::string& text = options[static_cast<std::size_t>(i)];
    if (i == selected) {
      painter.fillRoundRect(r, 8, t.control);
      painter.drawText(text, r, font_role::Medium, t.text, Align::Center);
    } else {
      painter.drawText(text, r, font_role::Regular, t.text2, Align::Center);
    }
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
