#pragma once
// The popup list behind every menu: plain commands, check marks, switches,
// radio rows, colour swatches, On/Off values and separators, with submenus
// opening to the side. Owners build fresh items each time, place the menu
// with one of the show operations inside the root's bounds and push it as a
// non-modal overlay.
#include "gfx/types.h"
#include "ui/widget.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn::ui {

struct MenuItem {
  std::string label;
  // Shown right-aligned only; the menu never reads keys for it.
  std::string shortcut;
  std::function<void()> action;
  // A disabled row is drawn dimmed, never highlighted and never chosen.
  bool enabled = true;
  // A check mark; a toggle row's switch; a radio row's selection.
  bool checked = false;
  // Choosing flips `checked` and leaves the menu open.
  bool toggle = false;
  // A thin divider, never hit, highlighted or chosen.
  bool separator = false;
  // Non-empty: the row opens these rows to its side.
  std::vector<MenuItem> submenu;
  // A colour dot at the row's right end.
  std::optional<gfx::Color4f> swatch;
  // "On" or "Off" at the row's right end.
  std::optional<bool> on;
  // Choosing checks this row and clears every other radio row of the menu,
  // leaving the menu open.
  bool radio = false;

  static MenuItem makeSeparator();
};

class Menu : public Widget {
public:
  struct Size {
    float width = 0, height = 0;
  };

  explicit Menu(std::vector<MenuItem> items);
  ~Menu() override;

  // Each stores the window, measures and sets the bounds so the menu stays
  // inside the window where it can: at a point (opening to the left of it
  // near the right edge), below an anchor (above it when there is no room)
  // or above an anchor (below it when there is no room). Nothing is
  // highlighted afterwards.
  void showAt(gfx::Point p, const gfx::Rect& window);
  void showBelow(const gfx::Rect& anchor, const gfx::Rect& window);
  void showAbove(const gfx::Rect& anchor, const gfx::Rect& window);

  Size measure() const;
  // Row i in window points.
  gfx::Rect itemRect(int i) const;
  // The first non-separator row under p, or -1.
  int itemAt(gfx::Point p) const;
  // Chooses row i, as a release or Enter does. A plain row closes the whole
  // chain through the host and runs its action after that.
  void activate(int i);
  // Opens row i's submenu beside the row, closing any other; -1 only closes.
  void openSubmenu(int i);

  void paint(Painter& painter) override;
  // The open submenu first, although it lies outside this menu's bounds.
  Widget* hitTest(gfx::Point p) override;
  bool acceptsMouse() const override { return true; }
  bool onMouseDown(const MouseEvent& m) override;
  void onMouseMove(const MouseEvent& m) override;
  void onMouseUp(const MouseEvent& m) override;
  void onHover(bool entered) override;
  void onMouseMoveOutside(gfx::Point p) override;
  bool onKeyDown(const KeyEvent& key) override;

  // Called with the pointer while it moves over none of the chain and no
  // press is held (a menu bar switches menus with it).
  std::function<void(gfx::Point)> onMoveOutside;
  std::vector<MenuItem> items;
  // The highlighted row, -1 for none.
  int hovered = -1;
  // Where the menu and its submenus must stay; set by the show operations.
  gfx::Rect windowRect;
  // The open submenu, owned through `children`.
  Menu* submenu = nullptr;
  int submenuIndex = -1;

private:
  // Steps the highlight by +1 or -1 to the next selectable row, wrapping.
  void moveHighlight(int step);
};

} // namespace tarn::ui
