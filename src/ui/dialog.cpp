#include "ui/dialog.h"

#include "ui/host.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <cmath>
#include <utility>

namespace tarn::ui {

Dialog::Dialog(std::string title, float width, float height)
    : title(std::move(title)), width(width), height(height) {}

Dialog::~Dialog() = default;

void Dialog::centerIn(const gfx::Rect& r) {
  // The centre in double so that odd sizes far from the origin keep their
  // half point, then rounded half away from zero.
  const double cx = (static_cast<double>(r.left) + r.right) / 2;
  const double cy = (static_cast<double>(r.top) + r.bottom) / 2;
  const float x = std::round(static_cast<float>(cx) - width / 2);
  const float y = std::round(static_cast<float>(cy) - height / 2);
  setBounds({x, y, x + width, y + height});
}

void Dialog::close() {
  if (Host* h = host()) h->closeOverlay(this);
}

gfx::Rect Dialog::contentRect() const {
  return {bounds.left + 22, bounds.top + 56, bounds.right - 22, bounds.bottom - 20};
}

void Dialog::paint(Painter& painter) {
  painter.fillPopup(bounds, 16);
  painter.drawText(title, {bounds.left + 22, bounds.top + 14, bounds.right - 22, bounds.top + 44},
                   font_role::Heading, theme().text, Align::Left);
  Widget::paint(painter);
}

} // namespace tarn::ui
