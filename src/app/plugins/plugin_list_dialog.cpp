/*
 * Supplies the common parts of a scrolled plug-in list: it derives the list area from the card,
 * places the bottom buttons, draws the frame and walks the rows, while a derived class supplies
 * the row count and draws each row. The derived class has to add all three buttons before
 * layoutButtons runs, which dereferences them. When painting, paintFrame goes before
 * forVisibleRows, because it clamps scroll_ and the row walk uses that offset as it stands.
 */
#include "app/plugins/plugin_list_dialog.h"

#include "gfx/canvas.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <memory>

namespace tarn::app {
namespace {

constexpr float kWheelStep = 40;
constexpr float kButtonHeight = 32;
constexpr float kDoneWidth = 96;
constexpr float kButtonGap = 6;

} // namespace

PluginListDialog::PluginListDialog(std::string title) : ui::Dialog(std::move(title), 560, 560) {}

PluginListDialog::~PluginListDialog() = default;

ui::Button* PluginListDialog::addButton(const std::string& label, std::function<void()> action,
                                        ui::ButtonStyle style) {
  auto button = std::make_unique<ui::Button>(label, std::move(action), style);
  // Taken before the move, since the unique_ptr is handed to addChild; the caller gets a pointer
  // that owns nothing.
  ui::Button* raw = button.get();
  addChild(std::move(button));
  return raw;
}

void PluginListDialog::addTurnAllButtons() {
  turnAllOn_ = addButton(
      "Turn All On", [this] { setAll(true); }, ui::ButtonStyle::Ghost);
  turnAllOff_ = addButton(
      "Turn All Off", [this] { setAll(false); }, ui::ButtonStyle::Ghost);
}

void PluginListDialog::addDoneButton() {
  done_ = addButton(
      "Done", [this] { close(); }, ui::ButtonStyle::Primary);
}

gfx::Rect PluginListDialog::listRect() const {
  const gfx::Rect c = contentRect();
  // The top inset of 44 clears the two 18-high text lines, and the bottom inset of 48 leaves 16
  // above the 32-high buttons.
  return {c.left - 8, c.top + 44, c.right + 8, c.bottom - 48};
}

float PluginListDialog::maxScroll() const {
  // 20 rows need 880, so a list 400 high can scroll by 480. Rows that all fit give 0, which keeps
  // the range passed to std::clamp valid.
  return std::max(0.0f, kRowHeight * static_cast<float>(rowCount()) - listRect().height());
}

void PluginListDialog::layoutButtons() {
  const gfx::Rect c = contentRect();
  const float top = c.bottom - kButtonHeight;
  done_->setBounds({c.right - kDoneWidth, top, c.right, c.bottom});
  turnAllOn_->setBounds({c.left, top, c.left + turnAllOn_->preferredWidth(), c.bottom});
  const float x = turnAllOn_->bounds.right + kButtonGap;
  turnAllOff_->setBounds({x, top, x + turnAllOff_->preferredWidth(), c.bottom});
}

void PluginListDialog::paintFrame(ui::Painter& painter, const char* firstLine) {
  ui::Dialog::paint(painter);
  const ui::Theme& t = ui::theme();
  const gfx::Rect c = contentRect();
  painter.drawText(firstLine, {c.left, c.top, c.right, c.top + 18}, ui::font_role::Small, t.text3);
  painter.drawText("at the next start; effects already in a project keep working until then.",
                   {c.left, c.top + 18, c.right, c.top + 36}, ui::font_role::Small, t.text3);
  const gfx::Rect list = listRect();
  painter.fillRect({list.left, list.top - 1, list.right, list.top}, t.hairline);
  painter.fillRect({list.left, list.bottom, list.right, list.bottom + 1}, t.hairline);
  // Fewer rows or a taller list lower the maximum, so an offset from an earlier wheel step may now
  // be too large.
  scroll_ = std::clamp(scroll_, 0.0f, maxScroll());
}

void PluginListDialog::forVisibleRows(ui::Painter& painter,
                                      const std::function<void(std::size_t, float)>& row) {
  const gfx::Rect list = listRect();
  gfx::Canvas& canvas = painter.canvas();
  canvas.save();
  canvas.clipRect(list, true);
  for (std::size_t i = 0; i < rowCount(); ++i) {
    const float y = list.top - scroll_ + kRowHeight * static_cast<float>(i);
    // With scroll_ at 100, row 1 spans -56 to -12 from the list's top and is skipped; row 2 starts
    // at -12, so it is drawn and the clip cuts it.
    if (y + kRowHeight < list.top || y > list.bottom) continue;
    row(i, y);
  }
  canvas.restore();
}

void PluginListDialog::paintEmpty(ui::Painter& painter, const char* text) {
  if (rowCount() != 0) return;
  const gfx::Rect list = listRect();
  painter.drawText(text, {list.left, list.top + 12, list.right, list.top + 32},
                   ui::font_role::Regular, ui::theme().text3, ui::Align::Center);
}

bool PluginListDialog::onWheel(const ui::MouseEvent& m) {
  // A positive delta moves towards the first row: from 100, a delta of 1 gives 60.
  scroll_ = std::clamp(scroll_ - kWheelStep * m.delta, 0.0f, maxScroll());
  return true;
}

bool PluginListDialog::onKeyDown(const ui::KeyEvent& key) {
  if (key.key != ui::kKeyEnter && key.key != ui::kKeyEscape) return false;
  close();
  return true;
}

} // namespace tarn::app
