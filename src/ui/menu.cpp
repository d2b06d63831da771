/*
 * Lays out, paints and runs a popup menu whose rows may open further menus. The show methods
 * measure the rows, place the menu and remember the window, which openSubmenu() needs to keep
 * child menus within the same edges. Pointer and keys set hovered, and a mouse release or Enter
 * passes a row to activate(), which opens a submenu, changes a switch or radio row in place, or
 * closes the whole chain and then runs the action. An open submenu is a child widget, so it goes
 * when its parent menu does.
 */
#include "ui/menu.h"

#include "ui/host.h"
#include "ui/icons.h"
#include "ui/painter.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace tarn::ui {
namespace {

constexpr float kPad = 5; // above the first row and below the last
constexpr float kRowHeight = 26;
constexpr float kSeparatorHeight = 9;
constexpr float kRowInset = 5; // rows from the menu's left and right
constexpr float kCornerRadius = 12;
constexpr float kMinWidth = 200;
constexpr float kLabelStart = 24; // room for a check mark
constexpr float kAnchorGap = 4;
constexpr float kMargin = 6; // kept to the window's edges
constexpr float kSubmenuOverlap = 2;

float rowHeight(const MenuItem& item) {
  return item.separator ? kSeparatorHeight : kRowHeight;
}

// Rows the arrow keys may stop on; a row that opens a submenu counts.
bool selectable(const MenuItem& item) {
  return !item.separator && item.enabled;
}

std::uint8_t channelByte(float c) {
  if (!(c > 0)) return 0; // NaN too
  // Clamping comes before rounding, so the result fits a byte: 0.5 becomes 127.5 and rounds to
  // 128.
  if (c >= 1) return 255;
  return static_cast<std::uint8_t>(std::lround(c * 255));
}

std::uint32_t toArgb(const gfx::Color4f& c) {
  return (std::uint32_t{channelByte(c.a)} << 24) | (std::uint32_t{channelByte(c.r)} << 16) |
         (std::uint32_t{channelByte(c.g)} << 8) | channelByte(c.b);
}

} // namespace

MenuItem MenuItem::makeSeparator() {
  MenuItem item;
  item.separator = true;
  return item;
}

Menu::Menu(std::vector<MenuItem> items) : items(std::move(items)) {}

Menu::~Menu() = default;

Menu::Size Menu::measure() const {
  float height = 2 * kPad, label = 0, right = 0;
  for (const MenuItem& item : items) {
    height += rowHeight(item);
    label = std::max(label, textWidth(item.label, font_role::Regular));
    // The width needed right of the label. A submenu row reserves 12 for its arrow and leaves its
    // shortcut unmeasured, because paint() draws the arrow instead. The 34 for a switch is its 24
    // points plus a 10-point gap.
    float column = 12;
    if (item.submenu.empty())
      column = textWidth(item.shortcut, font_role::Regular) + (item.toggle ? 34.0f : 0.0f);
    if (item.on) column = std::max(column, 34.0f);
    right = std::max(right, column);
  }
  if (right > 0) right += 32;
  // A 100-point label with a 40-point shortcut gives 100 + 28 + 72 + 16 = 216, the 72 including
  // the 32-point gap. With a 60-point label the sum is 176 and the minimum of 200 applies.
  return {std::max(label + 28 + right + 16, kMinWidth), height};
}

gfx::Rect Menu::itemRect(int i) const {
  // Row heights differ, so the top is a running sum: after an ordinary row and a separator, the
  // third row starts at 5 + 26 + 9 = 40. An index past the end gives an ordinary row's rectangle
  // below the last one.
  float top = bounds.top + kPad;
  for (int j = 0; j < i && j < static_cast<int>(items.size()); ++j)
    top += rowHeight(items[static_cast<std::size_t>(j)]);
  const float h = i >= 0 && i < static_cast<int>(items.size())
                      ? rowHeight(items[static_cast<std::size_t>(i)])
                      : kRowHeight;
  return {bounds.left + kRowInset, top, bounds.right - kRowInset, top + h};
}

int Menu::itemAt(gfx::Point p) const {
  float top = bounds.top + kPad;
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const MenuItem& item = items[static_cast<std::size_t>(i)];
    const float h = rowHeight(item);
    const gfx::Rect r{bounds.left + kRowInset, top, bounds.right - kRowInset, top + h};
    // Disabled rows are returned too; activate() refuses them. Separators and the padding give -1.
    // The rectangles must match those of itemRect(), or clicks would miss the painted rows.
    if (!item.separator && r.contains(p)) return i;
    top += h;
  }
  return -1;
}

void Menu::showAt(gfx::Point p, const gfx::Rect& window) {
  windowRect = window;
  hovered = -1;
  const Size s = measure();
  float x = p.x, y = p.y;
  // Too far right, the menu flips to the left of the point: 200 wide at x 900 in a window ending
  // at 1000, it moves to 700. Too low, it only slides up.
  if (x + s.width > window.right - kMargin) x = std::max(p.x - s.width, kMargin);
  if (y + s.height > window.bottom - kMargin)
    y = std::max(window.bottom - kMargin - s.height, kMargin);
  setBounds({x, y, x + s.width, y + s.height});
}

void Menu::showBelow(const gfx::Rect& anchor, const gfx::Rect& window) {
  windowRect = window;
  hovered = -1;
  const Size s = measure();
  // No lower clamp on x: a menu wider than the window keeps its right margin.
  const float x = std::min(anchor.left, window.right - s.width - kMargin);
  float y = anchor.bottom + kAnchorGap;
  // Flips above the anchor when the space below is too short, but never higher than the margin.
  if (y + s.height > window.bottom - kMargin)
    y = std::max(anchor.top - s.height - kAnchorGap, kMargin);
  setBounds({x, y, x + s.width, y + s.height});
}

void Menu::showAbove(const gfx::Rect& anchor, const gfx::Rect& window) {
  windowRect = window;
  hovered = -1;
  const Size s = measure();
  const float x =
      std::max(std::min(anchor.left, window.right - s.width - kMargin), window.left + kMargin);
  float y = anchor.top - s.height - kAnchorGap;
  // The reverse of showBelow(): a 150-high menu over an anchor at 100 would start at -54, so it
  // goes below the anchor, or higher if the window's bottom requires it.
  if (y < window.top + kMargin)
    y = std::min(window.bottom - s.height - kMargin, anchor.bottom + kAnchorGap);
  setBounds({x, y, x + s.width, y + s.height});
}

void Menu::openSubmenu(int i) {
  // Called for each pointer move over a row, so the same index must return early; otherwise the
  // submenu would be rebuilt and lose its highlight. Any other index, -1 included, first closes
  // the open submenu, even when the new row has none to open.
  if (i == submenuIndex) return;
  if (submenu) {
    // Dropped at once: removing it has the host forget its pointers.
    std::unique_ptr<Widget> old = removeChild(submenu);
    submenu = nullptr;
    submenuIndex = -1;
  }
  if (i < 0 || i >= static_cast<int>(items.size())) return;
  const MenuItem& row = items[static_cast<std::size_t>(i)];
  if (row.submenu.empty() || !row.enabled) return;
  // The submenu gets its own copy of the rows, so changes to this menu's items do not reach it
  // while it is open.
  auto owned = std::make_unique<Menu>(row.submenu);
  Menu* sub = owned.get();
  addChild(std::move(owned));
  submenu = sub;
  submenuIndex = i;

  const bool valid = windowRect.right > windowRect.left && windowRect.bottom > windowRect.top;
  const gfx::Rect window = valid ? windowRect : gfx::Rect{0, 0, 100000, 100000};
  // Handed on so that a submenu of the submenu meets the same edges.
  sub->windowRect = window;
  const Size s = sub->measure();
  float x = bounds.right - kSubmenuOverlap;
  // Without room on the right it opens on the left, again overlapping this menu by 2 points.
  if (x + s.width > window.right - kMargin) x = bounds.left - s.width + kSubmenuOverlap;
  // The submenu's first row lines up with row i.
  const float y =
      std::max(std::min(window.bottom - kMargin - s.height, itemRect(i).top - kPad), kMargin);
  sub->setBounds({x, y, x + s.width, y + s.height});
}

void Menu::activate(int i) {
  if (i < 0 || i >= static_cast<int>(items.size())) return;
  MenuItem& row = items[static_cast<std::size_t>(i)];
  if (!row.enabled || row.separator) return;
  if (!row.submenu.empty()) {
    openSubmenu(i);
    return;
  }
  // Switch and radio actions run with the menu open and may rewrite its
  // rows, so the action is a copy and the row is looked up again after it.
  const std::function<void()> action = row.action;
  const auto at = static_cast<std::size_t>(i);
  if (row.toggle) {
    if (action) action();
    // The flip follows the action and applies to the row now at this index, so an action that has
    // already set checked itself would see it turned back. The size test covers an action that
    // shortened the list.
    if (at < items.size()) items[at].checked = !items[at].checked;
    return;
  }
  if (row.radio) {
    if (action) action();
    // All radio rows of one menu form a single group, whatever separators lie between them.
    for (std::size_t j = 0; j < items.size(); ++j)
      if (items[j].radio) items[j].checked = j == at;
    return;
  }
  // Closing releases the chain and with it the items: the copy runs once
  // every menu of the chain is gone.
  Menu* top = this;
  // Climbs from a submenu to the outermost menu, the one the host holds as an overlay. The cast
  // gives null at a parent that is not a menu, which ends the climb.
  while (auto* up = dynamic_cast<Menu*>(top->parent))
    top = up;
  if (Host* h = top->host()) h->closeOverlay(top);
  // This menu may no longer exist here, so only the local copy may be used.
  if (action) action();
}

Widget* Menu::hitTest(gfx::Point p) {
  // The submenu is asked first: it overlaps this menu's edge and otherwise lies outside these
  // bounds.
  if (submenu)
    if (Widget* hit = submenu->hitTest(p)) return hit;
  return visible && bounds.contains(p) ? this : nullptr;
}

bool Menu::onMouseDown(const MouseEvent& m) {
  // A press only highlights; the release activates. A press on one row dragged to another
  // therefore runs the row under the release.
  hovered = itemAt({m.x, m.y});
  return true;
}

void Menu::onMouseMove(const MouseEvent& m) {
  hovered = itemAt({m.x, m.y});
  // Over a separator or the padding the open submenu stays.
  if (hovered >= 0) openSubmenu(hovered);
}

void Menu::onMouseUp(const MouseEvent& m) {
  const int i = itemAt({m.x, m.y});
  if (i >= 0) activate(i);
}

void Menu::onHover(bool entered) {
  // The row whose submenu is open stays lit while the pointer is in it.
  if (!entered) hovered = submenuIndex;
}

void Menu::onMouseMoveOutside(gfx::Point p) {
  if (onMoveOutside) onMoveOutside(p);
}

void Menu::moveHighlight(int step) {
  const auto n = static_cast<int>(items.size());
  // Tries each row once, ending with the highlighted one, so with nothing selectable the highlight
  // stays. An empty menu skips the loop and with it the division by n.
  for (int k = 0; k < n; ++k) {
    int i = 0;
    if (hovered < 0)
      i = step > 0 ? k : n - 1 - k;
    else
      i = ((hovered + step * (k + 1)) % n + n) % n;
    if (selectable(items[static_cast<std::size_t>(i)])) {
      hovered = i;
      return;
    }
  }
}

bool Menu::onKeyDown(const KeyEvent& key) {
  switch (key.key) {
  case kKeyDown:
    moveHighlight(1);
    return true;
  case kKeyUp:
    moveHighlight(-1);
    return true;
  case kKeyEnter:
    // With no highlighted row the key is passed on as unhandled.
    if (hovered < 0 || hovered >= static_cast<int>(items.size())) return false;
    activate(hovered);
    return true;
  default:
    // Escape goes on to the host, which closes the menu.
    return false;
  }
}

void Menu::paint(Painter& painter) {
  const Theme& t = theme();
  painter.fillPopup(bounds, kCornerRadius);
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const MenuItem& item = items[static_cast<std::size_t>(i)];
    const gfx::Rect r = itemRect(i);
    const float cy = (r.top + r.bottom) / 2;
    if (item.separator) {
      painter.fillRect({r.left + 6, cy, r.right - 6, cy + 1}, t.hairline);
      continue;
    }
    const bool lit = i == hovered && item.enabled;
    if (lit) painter.fillRoundRect(r, 7, t.control);
    const std::uint32_t ink = item.enabled ? t.text : t.textDisabled;
    // The right limit for the shortcut text; a switch moves it left, to 44 points from the row's
    // edge.
    float edge = r.right - 10;
    if (item.toggle) {
      const gfx::Rect sw{edge - 24, cy - 6.5f, edge, cy + 6.5f};
      if (item.checked) {
        painter.fillRoundRect(sw, 6.5f, item.enabled ? t.accent : t.textDisabled);
        painter.fillCircle(sw.right - 6.5f, cy, 4.5f, t.onAccent);
      } else {
        painter.fillRoundRect(sw, 6.5f, t.control);
        painter.strokeRoundRect(sw, 6.5f, t.hairline, 1);
        painter.fillCircle(sw.left + 6.5f, cy, 4.5f, item.enabled ? t.text2 : t.textDisabled);
      }
      edge = sw.left - 10;
    } else if (item.checked) {
      painter.drawLine(r.left + 8, cy, r.left + 11, cy + 3, ink, 1.6f);
      painter.drawLine(r.left + 11, cy + 3, r.left + 17, cy - 4, ink, 1.6f);
    }
    painter.drawText(item.label, {r.left + kLabelStart, r.top, r.right - 8, r.bottom},
                     font_role::Regular, ink, Align::Left);
    if (item.swatch) {
      const float cx = r.right - 16, radius = 5.5f;
      painter.fillCircle(cx, cy, radius, toArgb(*item.swatch));
      painter.strokeRoundRect({cx - radius, cy - radius, cx + radius, cy + radius}, radius,
                              t.hairline, 1);
    }
    // Three states: no value draws nothing, false draws Off, and true draws On with a dot.
    if (item.on) {
      const gfx::Rect box{r.right - 44, r.top, r.right - 10, r.bottom};
      const bool on = *item.on;
      if (on)
        painter.fillCircle(box.right - textWidth("On", font_role::Small) - 7, cy, 3,
                           item.enabled ? t.accent : t.textDisabled);
      painter.drawText(on ? "On" : "Off", box, font_role::Small,
                       on && item.enabled ? t.text : t.textDisabled, Align::Right);
    }
    if (!item.submenu.empty()) {
      drawIcon(painter, Icon::StepForward, {r.right - 22, r.top, r.right - 6, r.bottom},
               lit ? t.text : t.text3, 10);
    } else if (!item.shortcut.empty()) {
      painter.drawText(item.shortcut, {r.left, r.top, edge, r.bottom}, font_role::Regular, t.text3,
                       Align::Right);
    }
  }
  // The open submenu over this menu.
  Widget::paint(painter);
}

} // namespace tarn::ui
