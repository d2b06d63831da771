// Popup menus: measuring, placement, keys, choosing with the pointer through
// the host, submenus and the rows' pictures.
#include "ui/menu.h"

#include "control_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::ui {
namespace {

using testing::ControlFixture;
using testing::near;
using testing::pixelAt;

MenuItem row(std::string label, std::function<void()> action = nullptr) {
  MenuItem item;
  item.label = std::move(label);
  item.action = std::move(action);
  return item;
}

// One row per letter: 'a' a plain row, 'd' a disabled one, '-' a separator.
std::vector<MenuItem> rowsOf(const std::string& pattern) {
  // Any letter but 'd' makes an enabled row with that letter as its label, so 'b' and 'x' serve as
  // well as 'a'. Labels this short leave the menu at its least width of 200.
  std::vector<MenuItem> items;
  for (char c : pattern) {
    if (c == '-') {
      items.push_back(MenuItem::makeSeparator());
      continue;
    }
    items.push_back(row(std::string(1, c)));
    items.back().enabled = c != 'd';
  }
  return items;
}

std::string show(const gfx::Rect& r) {
  return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + "}";
}

class MenuTest : public ::testing::Test {
protected:
  // The theme is shared state outside the fixture, so each test sets appearance and accent itself
  // rather than take what the last one left. If an ASSERT fails here, GoogleTest skips the test's
  // body.
  void SetUp() override {
    ASSERT_TRUE(setAppearance("Dark"));
    ASSERT_TRUE(setAccent("Blue"));
  }
  ControlFixture f{800, 600};
};

// The width is label + 28 + 16, but at least 200. Anything in the right column adds a gap of 32
// and its own width: the shortcut's text, 34 for a switch or an On/Off value, 12 for a submenu. A
// shortcut beside a switch adds both widths but one gap. For On/Off it counts that a value is set,
// even false. The height is 10 for padding, 26 a row and 9 a separator, so "a-b-" gives 10 + 52 +
// 18 = 80.
TEST_F(MenuTest, MeasureFitsTheWidestLabelAndRightColumn) {
  const std::string longLabel = "Precompose the selected layers into a new composition";
  const float label = textWidth(longLabel, font_role::Regular);
  ASSERT_GT(label + 44, 200); // so the label decides the width
  struct Case {
    const char* what;
    std::vector<MenuItem> items;
    float width, height;
  };
  auto with = [&](auto change) {
    MenuItem item = row(longLabel);
    change(item);
    return std::vector<MenuItem>{item};
  };
  const float shortcut = textWidth("Ctrl+Shift+K", font_role::Regular);
  const Case cases[] = {
      {"empty", {}, 200, 10},
      {"short rows and separators", rowsOf("a-b-"), 200, 10 + 2 * 26 + 2 * 9},
      {"a long label alone", with([](MenuItem&) {}), label + 44, 36},
      {"a shortcut", with([](MenuItem& m) { m.shortcut = "Ctrl+Shift+K"; }),
       label + 28 + shortcut + 32 + 16, 36},
      {"a shortcut beside a switch", with([](MenuItem& m) {
         m.shortcut = "Ctrl+Shift+K";
         m.toggle = true;
       }),
       label + 28 + shortcut + 34 + 32 + 16, 36},
      {"a switch alone", with([](MenuItem& m) { m.toggle = true; }), label + 28 + 34 + 32 + 16, 36},
      {"a submenu ignores its shortcut", with([](MenuItem& m) {
         m.submenu = rowsOf("x");
         m.shortcut = "Ctrl+Shift+K";
       }),
       label + 28 + 12 + 32 + 16, 36},
      {"an On/Off value", with([](MenuItem& m) { m.on = false; }), label + 28 + 34 + 32 + 16, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Menu menu(c.items);
    const Menu::Size s = menu.measure();
    EXPECT_NEAR(s.width, c.width, 1e-3);
    EXPECT_EQ(s.height, c.height);
  }
}

// Rows start 5 inside the menu's edge and lie without gaps: 105 + 26 = 131, then 9 for the
// separator, then 26 again. A rect holds its left and top edges but not its right and bottom ones,
// so (105, 105) hits row 0 while x = 295 and y = 166 miss. The disabled row 2 is still found, so
// refusing to choose it must come after the hit test.
TEST_F(MenuTest, RowsStackAndOnlyNonSeparatorsHit) {
  Menu menu(rowsOf("a-d"));
  menu.showAt({100, 100}, {0, 0, 800, 600});
  EXPECT_EQ(menu.itemRect(0), (gfx::Rect{105, 105, 295, 131}));
  EXPECT_EQ(menu.itemRect(1), (gfx::Rect{105, 131, 295, 140}));
  EXPECT_EQ(menu.itemRect(2), (gfx::Rect{105, 140, 295, 166}));
  struct Case {
    gfx::Point p;
    int row;
  };
  const Case cases[] = {
      {{105, 105}, 0},  {{294.9f, 130.9f}, 0}, {{295, 110}, -1}, {{104.9f, 110}, -1},
      {{150, 104}, -1}, {{150, 135}, -1},      {{150, 140}, 2},  {{150, 166}, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(menu.itemAt(c.p), c.row) << c.p.x << "," << c.p.y;
}

// Up and Down step over separators and disabled rows, wrap at the ends and are answered true even
// with nowhere to go; Enter is answered false when nothing is highlighted. In "d-ab-d" the
// selectable rows are 2 and 3, so three Downs give 2, 3, 2.
TEST_F(MenuTest, KeysMoveTheHighlightOverSelectableRowsOnly) {
  struct Case {
    const char* what;
    std::string rows;
    int start;
    std::vector<int> keys;
    std::vector<int> hoveredAfter;
    std::vector<bool> answers;
  };
  const Case cases[] = {
      {"an empty menu", "", -1, {kKeyDown, kKeyUp, kKeyEnter}, {-1, -1, -1}, {true, true, false}},
      {"only separators and disabled rows",
       "-d-d",
       -1,
       {kKeyDown, kKeyUp, kKeyEnter},
       {-1, -1, -1},
       {true, true, false}},
      {"Down starts at the first selectable row and wraps",
       "d-ab-d",
       -1,
       {kKeyDown, kKeyDown, kKeyDown},
       {2, 3, 2},
       {true, true, true}},
      {"Up with nothing highlighted takes the last selectable row",
       "a-bd",
       -1,
       {kKeyUp, kKeyUp, kKeyUp},
       {2, 0, 2},
       {true, true, true}},
      {"a lone selectable row stays", "d-a-", 2, {kKeyDown, kKeyUp}, {2, 2}, {true, true}},
      {"Left, Right and Escape are not taken",
       "ab",
       1,
       {kKeyLeft, kKeyRight, kKeyEscape},
       {1, 1, 1},
       {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Menu menu(rowsOf(c.rows));
    menu.showAt({10, 10}, {0, 0, 800, 600});
    // Set after showAt, which puts the highlight back to -1.
    menu.hovered = c.start;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_EQ(menu.onKeyDown({c.keys[i], 0, false}), c.answers[i]) << "key " << i;
      EXPECT_EQ(menu.hovered, c.hoveredAfter[i]) << "key " << i;
    }
  }
}

// Three rows make 200 x 88, thirty make 200 x 790. showAt flips left when the right is short: 700
// + 200 passes 794, so the menu spans 500 to 700. showBelow and showAbove keep 4 from the anchor
// and change sides: 560 + 4 + 88 passes 594, so the bottom goes to 540 - 4 = 536. When neither
// side has room, showBelow puts the top at 6, while showAbove puts the bottom at 594 and lets the
// top run out to 594 - 790 = -196.
TEST_F(MenuTest, PlacementKeepsInsideTheWindow) {
  enum Show { At, Below, Above };
  struct Case {
    const char* what;
    int rows; // of short labels: 200 wide, 10 + 26 x rows high
    Show show;
    gfx::Rect anchor; // a point uses left and top
    gfx::Rect window;
    gfx::Rect expected;
  };
  const gfx::Rect w{0, 0, 800, 600};
  const Case cases[] = {
      {"at a point", 3, At, {100, 100}, w, {100, 100, 300, 188}},
      {"at a point near the right opens to its left", 3, At, {700, 100}, w, {500, 100, 700, 188}},
      {"at a point near the bottom moves up", 3, At, {100, 550}, w, {100, 506, 300, 594}},
      {"to the left of the point, never left of 6",
       3,
       At,
       {150, 100},
       {0, 0, 300, 600},
       {6, 100, 206, 188}},
      {"the floor of 6 is absolute", 3, At, {150, 300}, {100, 100, 300, 400}, {6, 300, 206, 388}},
      {"taller than the window: top at 6", 30, At, {100, 100}, w, {100, 6, 300, 796}},
      {"below an anchor", 3, Below, {50, 40, 150, 60}, w, {50, 64, 250, 152}},
      {"below with no room opens above", 3, Below, {50, 540, 150, 560}, w, {50, 448, 250, 536}},
      {"below at the right edge", 3, Below, {700, 40, 780, 60}, w, {594, 64, 794, 152}},
      {"below, taller than the window", 30, Below, {50, 40, 150, 60}, w, {50, 6, 250, 796}},
      {"below, wider than the window",
       3,
       Below,
       {50, 40, 150, 60},
       {0, 0, 150, 600},
       {-56, 64, 144, 152}},
      {"above an anchor", 3, Above, {50, 500, 150, 520}, w, {50, 408, 250, 496}},
      {"above with no room opens below", 3, Above, {50, 20, 150, 40}, w, {50, 44, 250, 132}},
      {"above keeps 6 from the window's left",
       3,
       Above,
       {20, 500, 60, 520},
       {100, 0, 800, 600},
       {106, 408, 306, 496}},
      {"above, taller than the window: bottom 6 above the window's",
       30,
       Above,
       {50, 300, 150, 320},
       w,
       {50, -196, 250, 594}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Menu menu(rowsOf(std::string(static_cast<std::size_t>(c.rows), 'a')));
    // A stale highlight, so that the -1 expected below proves that showing the menu clears it.
    menu.hovered = 0;
    if (c.show == At) menu.showAt({c.anchor.left, c.anchor.top}, c.window);
    if (c.show == Below) menu.showBelow(c.anchor, c.window);
    if (c.show == Above) menu.showAbove(c.anchor, c.window);
    EXPECT_EQ(menu.bounds, c.expected) << show(menu.bounds);
    EXPECT_EQ(menu.windowRect, c.window);
    EXPECT_EQ(menu.hovered, -1);
  }
}

// The submenu overlaps its parent by 2, so its left is 300 - 2 = 298. Its top is 5 above the row,
// which levels the first rows after the padding: row 1 starts at 100 + 5 + 26 = 131, the submenu
// at 126. With the parent ending at 600, 598 + 200 passes 794, so it goes left to 400 + 2 - 200 =
// 202. An empty window counts as 100000 square with the same margin of 6.
TEST_F(MenuTest, SubmenusOpenBesideTheirRow) {
  struct Case {
    const char* what;
    gfx::Rect parent; // set directly, so the window may stay unset
    gfx::Rect window; // all 0: never set
    int subRows;
    gfx::Rect expected;
  };
  const gfx::Rect w{0, 0, 800, 600};
  const Case cases[] = {
      {"to the right, first rows aligned", {100, 100, 300, 162}, w, 2, {298, 126, 498, 188}},
      {"no room on the right: on the left, overlapping by 2",
       {400, 100, 600, 162},
       w,
       2,
       {202, 126, 402, 188}},
      {"near the bottom it moves up", {100, 532, 300, 594}, w, 2, {298, 532, 498, 594}},
      {"taller than the window: top at 6", {100, 100, 300, 162}, w, 30, {298, 6, 498, 796}},
      {"an unset window is 100000 square", {99700, 50, 99900, 112}, {}, 2, {99502, 76, 99702, 138}},
      {"an unset window still has a bottom",
       {100, 99950, 300, 100012},
       {},
       2,
       {298, 99932, 498, 99994}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<MenuItem> items = rowsOf("a");
    items.push_back(row("More"));
    items.back().submenu = rowsOf(std::string(static_cast<std::size_t>(c.subRows), 'b'));
    Menu menu(items);
    menu.windowRect = c.window;
    menu.setBounds(c.parent);
    menu.openSubmenu(1);
    ASSERT_NE(menu.submenu, nullptr);
    EXPECT_EQ(menu.submenuIndex, 1);
    EXPECT_EQ(menu.submenu->bounds, c.expected) << show(menu.submenu->bounds);
    const gfx::Rect unset{0, 0, 100000, 100000};
    EXPECT_EQ(menu.submenu->windowRect, c.window.isEmpty() ? unset : c.window);
    EXPECT_EQ(menu.submenu->parent, &menu);
  }
}

// A menu of every kind of row, shown at (100, 100) through the host:
//   0 Cut (checked)   1 ---   2 Copy   3 Paste (disabled)   4 Wrap (switch)
//   5 Red  6 Green  7 Blue (radio, Red checked)
//   8 More > [Inner, Deeper > [Deepest]]   9 Locked > (disabled)
struct MenuFixture {
  ControlFixture& f;
  std::vector<std::string> log;
  Menu* menu = nullptr;

  explicit MenuFixture(ControlFixture& fixture) : f(fixture) {
    // Makes an action that logs its name and whether an overlay was still open when it ran, which
    // tells if the menu closed before or after the action. The lambdas capture this, so the
    // fixture must stay where it was built.
    auto note = [this](std::string what) {
      return
          [this, what] { log.push_back(what + (f.host.overlays().empty() ? " closed" : " open")); };
    };
    std::vector<MenuItem> items;
    items.push_back(row("Cut", note("cut")));
    items.back().checked = true;
    items.push_back(MenuItem::makeSeparator());
    items.push_back(row("Copy", note("copy")));
    items.push_back(row("Paste", note("paste")));
    items.back().enabled = false;
    items.push_back(row("Wrap", note("wrap")));
    items.back().toggle = true;
    for (const char* colour : {"Red", "Green", "Blue"}) {
      items.push_back(row(colour, note(colour)));
      items.back().radio = true;
    }
    // Rows are addressed by position here and in the tests, so a row put in between would shift
    // these numbers.
    items[5].checked = true;
    MenuItem deeper = row("Deeper");
    deeper.submenu.push_back(row("Deepest", note("deepest")));
    items.push_back(row("More"));
    items.back().submenu = {row("Inner", note("inner")), deeper};
    items.push_back(row("Locked"));
    items.back().submenu = {row("Hidden", note("hidden"))};
    items.back().enabled = false;
    auto owned = std::make_unique<Menu>(std::move(items));
    menu = owned.get();
    menu->showAt({100, 100}, f.root->bounds);
    f.host.pushOverlay(std::move(owned), false);
  }

  // 20 in from the row's left, at half its height. Separators and disabled rows work too, as
  // itemRect gives their place as well.
  gfx::Point at(int i) const {
    const gfx::Rect r = menu->itemRect(i);
    return {r.left + 20, (r.top + r.bottom) / 2};
  }
  bool open() const { return !f.host.overlays().empty(); }
};

// The choice falls on release, by the row under the pointer then, not by the row pressed. A plain
// row closes the whole chain first and runs its action afterwards, so the log says "closed". A
// release on a separator, the padding or a disabled row runs nothing and leaves the menu open.
TEST_F(MenuTest, ChoosingWithThePointer) {
  struct Case {
    const char* what;
    std::function<void(MenuFixture&)> act;
    std::vector<std::string> log; // each action notes whether the chain had closed
    bool openAfter;
  };
  // Returns a function because the rows' places are known only once the case's own menu exists.
  const auto click = [](int i) {
    return [i](MenuFixture& m) {
      m.f.press(m.at(i).x, m.at(i).y);
      m.f.release(m.at(i).x, m.at(i).y);
    };
  };
  const Case cases[] = {
      {"a plain row closes, then runs", click(2), {"copy closed"}, false},
      {"press on one row, release on another chooses the second",
       [](MenuFixture& m) {
         m.f.press(m.at(0).x, m.at(0).y);
         m.f.move(m.at(2).x, m.at(2).y);
         m.f.release(m.at(2).x, m.at(2).y);
       },
       {"copy closed"},
       false},
      {"a release without moves between chooses the row under it",
       [](MenuFixture& m) {
         m.f.press(m.at(0).x, m.at(0).y);
         m.f.release(m.at(2).x, m.at(2).y);
       },
       {"copy closed"},
       false},
      {"release on a separator chooses nothing", click(1), {}, true},
      {"release on the padding chooses nothing",
       [](MenuFixture& m) {
         m.f.press(m.at(0).x, m.menu->bounds.top + 2);
         m.f.release(m.at(0).x, m.menu->bounds.top + 2);
       },
       {},
       true},
      {"a disabled row ignores choosing", click(3), {}, true},
      {"a press outside closes the menu and is swallowed",
       [](MenuFixture& m) { m.f.press(700, 500); },
       {},
       false},
      {"Escape closes it", [](MenuFixture& m) { m.f.key(kKeyEscape); }, {}, false},
      {"Enter chooses the highlighted row",
       [](MenuFixture& m) {
         m.f.key(kKeyDown);
         m.f.key(kKeyEnter);
       },
       {"cut closed"},
       false},
      {"a submenu row runs after the whole chain has closed",
       [](MenuFixture& m) {
         // Moving onto the row is enough to open its submenu. A failed ASSERT leaves only this
         // lambda; the checks after act still run.
         m.f.move(m.at(8).x, m.at(8).y);
         ASSERT_NE(m.menu->submenu, nullptr);
         const gfx::Rect r = m.menu->submenu->itemRect(0);
         m.f.press(r.left + 20, r.top + 10);
         m.f.release(r.left + 20, r.top + 10);
       },
       {"inner closed"},
       false},
      {"two levels deep",
       [](MenuFixture& m) {
         m.f.move(m.at(8).x, m.at(8).y);
         ASSERT_NE(m.menu->submenu, nullptr);
         Menu* sub = m.menu->submenu;
         const gfx::Rect r1 = sub->itemRect(1);
         // The same move opens the second level, and only then can the place of its row be read.
         m.f.move(r1.left + 20, r1.top + 10);
         ASSERT_NE(sub->submenu, nullptr);
         const gfx::Rect r = sub->submenu->itemRect(0);
         m.f.press(r.left + 20, r.top + 10);
         m.f.release(r.left + 20, r.top + 10);
       },
       {"deepest closed"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlFixture fresh(800, 600);
    MenuFixture m(fresh);
    c.act(m);
    EXPECT_EQ(m.log, c.log);
    EXPECT_EQ(m.open(), c.openAfter);
    // The root below the menu must see no press, neither from a choice nor from the press outside
    // that closes the menu.
    EXPECT_EQ(fresh.root->presses, 0);
    fresh.paint(); // frees what closed
  }
}

// For a switch or radio row the action runs first, with the menu open and the mark unchanged, and
// only then does the mark change. Row 4 goes on and then off again. A radio row takes the mark
// from the others in its group, and choosing Green a second time leaves it on.
TEST_F(MenuTest, SwitchAndRadioRowsFlipAndStayOpen) {
  MenuFixture m(f);
  const auto click = [&](int i) {
    f.press(m.at(i).x, m.at(i).y);
    f.release(m.at(i).x, m.at(i).y);
  };
  struct Step {
    int row;
    std::string logged; // the action sees the menu open and the row unchanged
    bool wrap;
    std::vector<bool> radios; // Red, Green, Blue
  };
  const Step steps[] = {
      {4, "wrap open", true, {true, false, false}},
      {4, "wrap open", false, {true, false, false}},
      {6, "Green open", false, {false, true, false}},
      {6, "Green open", false, {false, true, false}},
      {7, "Blue open", false, {false, false, true}},
  };
  // Starts as true while the first step expects false, so an action that never ran would be
  // noticed.
  bool wrapSeenInAction = true;
  m.menu->items[4].action = [&] {
    wrapSeenInAction = m.menu->items[4].checked;
    m.log.push_back(std::string("wrap ") + (m.open() ? "open" : "closed"));
  };
  bool before = false;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.row);
    m.log.clear();
    click(s.row);
    EXPECT_EQ(m.log, std::vector<std::string>{s.logged});
    ASSERT_TRUE(m.open());
    if (s.row == 4) {
      EXPECT_EQ(wrapSeenInAction, before);
      before = s.wrap;
    }
    EXPECT_EQ(m.menu->items[4].checked, s.wrap);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(m.menu->items[static_cast<std::size_t>(5 + i)].checked, s.radios[i]) << i;
    // A checked plain row keeps its mark.
    EXPECT_TRUE(m.menu->items[0].checked);
  }
}

// The steps build on each other. The separator and the padding count as no row, so the highlight
// goes to -1 there while submenu 8 stays open; a plain row closes it. A disabled submenu row does
// become hovered, yet opens nothing.
TEST_F(MenuTest, MovesOpenAndCloseSubmenus) {
  MenuFixture m(f);
  struct Step {
    const char* what;
    std::function<gfx::Point()> where;
    int hovered;
    int submenuIndex;
  };
  const Step steps[] = {
      {"onto the submenu row", [&] { return m.at(8); }, 8, 8},
      {"onto the separator: it stays", [&] { return m.at(1); }, -1, 8},
      {"onto the padding: it stays",
       [&] {
         return gfx::Point{m.at(0).x, m.menu->bounds.top + 2};
       },
       -1, 8},
      {"back onto the submenu row", [&] { return m.at(8); }, 8, 8},
      {"into the submenu: its row stays lit",
       [&] {
         // Relies on the step before having opened the submenu, which is why each place is worked
         // out just before its move.
         const gfx::Rect r = m.menu->submenu->itemRect(0);
         return gfx::Point{r.left + 20, r.top + 10};
       },
       8, 8},
      {"onto a plain row closes it", [&] { return m.at(2); }, 2, -1},
      {"a disabled submenu row never opens", [&] { return m.at(9); }, 9, -1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const gfx::Point p = s.where();
    f.move(p.x, p.y);
    EXPECT_EQ(m.menu->hovered, s.hovered);
    EXPECT_EQ(m.menu->submenuIndex, s.submenuIndex);
    EXPECT_EQ(m.menu->submenu != nullptr, s.submenuIndex >= 0);
  }
  // A click on the disabled submenu row opens nothing either.
  f.press(m.at(9).x, m.at(9).y);
  f.release(m.at(9).x, m.at(9).y);
  EXPECT_EQ(m.menu->submenu, nullptr);
  EXPECT_TRUE(m.open());
}

// Of the four moves only (600, 50) is reported: the others are over the menu or its open submenu,
// and both count as inside.
TEST_F(MenuTest, MovesOutsideReachTheOwner) {
  MenuFixture m(f);
  std::vector<gfx::Point> outside;
  m.menu->onMoveOutside = [&](gfx::Point p) { outside.push_back(p); };
  f.move(m.at(2).x, m.at(2).y);
  f.move(600, 50);
  // Over the open submenu is still over the chain.
  f.move(m.at(8).x, m.at(8).y);
  const gfx::Rect r = m.menu->submenu->itemRect(0);
  f.move(r.left + 20, r.top + 10);
  EXPECT_EQ(outside, (std::vector<gfx::Point>{{600, 50}}));
}

TEST_F(MenuTest, RowPictures) {
  std::vector<MenuItem> items;
  items.push_back(row("Snapping"));
  items.back().toggle = true;
  items.back().checked = true;
  items.back().shortcut = "Ctrl+Shift+;";
  items.push_back(row("Guides"));
  items.back().toggle = true;
  items.push_back(MenuItem::makeSeparator());
  items.push_back(row("Tint"));
  items.back().swatch = gfx::Color4f{1, 0, 0, 1};
  items.push_back(row("Locked"));
  items.back().enabled = false;
  auto owned = std::make_unique<Menu>(std::move(items));
  Menu* menu = owned.get();
  menu->showAt({50, 50}, f.root->bounds);
  f.host.pushOverlay(std::move(owned), false);
  const Theme& t = theme();
  const auto centreY = [&](int i) {
    const gfx::Rect r = menu->itemRect(i);
    return static_cast<int>((r.top + r.bottom) / 2);
  };

  struct Case {
    const char* what;
    int hovered;
  };
  for (const Case& c : {Case{"nothing lit", -1}, Case{"a disabled row is never lit", 4},
                        Case{"the switch row lit", 0}}) {
    SCOPED_TRACE(c.what);
    menu->hovered = c.hovered;
    auto s = f.paint();
    const gfx::Rect r0 = menu->itemRect(0);
    // The switch is 24 wide and ends 10 before the row's right edge; together these are the 34
    // that measure adds for it.
    const float switchLeft = r0.right - 10 - 24;
    const int y0 = centreY(0);
    // A lit row is filled with control. The disabled row 4 changes nothing when hovered, so its
    // case expects popup here.
    const std::uint32_t rowFill = c.hovered == 0 ? t.control : t.popup;
    // The checked switch is accent with its knob on the right; the unchecked
    // one control with its knob on the left.
    const int sl = static_cast<int>(switchLeft);
    // When on, sl + 3 lies in the track and sl + 17 in the knob; when off, the knob covers sl + 6
    // and sl + 17 shows the track.
    EXPECT_EQ(pixelAt(*s, sl + 3, y0), t.accent);
    EXPECT_EQ(pixelAt(*s, sl + 17, y0), t.onAccent);
    EXPECT_EQ(pixelAt(*s, sl + 17, centreY(1)), t.control);
    EXPECT_EQ(pixelAt(*s, sl + 6, centreY(1)), t.text2);
    // The shortcut ends 10 left of the switch and is drawn just before that.
    bool shortcutInk = false;
    // The 9 columns before the switch must be bare fill, and somewhere in the columns 16 to 11
    // before it the last glyph must show. Column 10 is in neither loop, so a soft glyph edge there
    // fails nothing. The tolerance of 16 keeps faint differences from counting as ink.
    for (int y = y0 - 6; y <= y0 + 6; ++y) {
      for (int x = static_cast<int>(switchLeft) - 9; x < static_cast<int>(switchLeft); ++x)
        EXPECT_EQ(pixelAt(*s, x, y), rowFill) << x << "," << y;
      for (int x = static_cast<int>(switchLeft) - 16; x < static_cast<int>(switchLeft) - 10; ++x)
        shortcutInk = shortcutInk || !near(pixelAt(*s, x, y), rowFill, 16);
    }
    EXPECT_TRUE(shortcutInk);
    // Row highlight left of the label.
    EXPECT_EQ(pixelAt(*s, static_cast<int>(r0.left) + 3, y0), rowFill);
    const gfx::Rect r4 = menu->itemRect(4);
    EXPECT_EQ(pixelAt(*s, static_cast<int>(r4.left) + 3, centreY(4)), t.popup);
    // The swatch's middle.
    EXPECT_EQ(pixelAt(*s, static_cast<int>(menu->itemRect(3).right) - 16, centreY(3)), 0xFFFF0000u);
    // The separator's hairline lies over the popup.
    const gfx::Rect r2 = menu->itemRect(2);
    // The separator runs from 107 to 116, so its middle rounds down to 111. Two pixels higher, at
    // 109, the popup must be bare again, which keeps the line thin.
    const int ys = static_cast<int>((r2.top + r2.bottom) / 2);
    EXPECT_NE(pixelAt(*s, static_cast<int>(r2.left) + 20, ys), t.popup);
    EXPECT_EQ(pixelAt(*s, static_cast<int>(r2.left) + 20, ys - 2), t.popup);
  }
}

// Once the action has replaced the rows, a reference to the old row is dead, so the menu has to
// find the row again by its index before it flips the mark. The copy is taken while Wrap is still
// off, so a checked row 4 afterwards shows that the flip reached the new rows.
TEST_F(MenuTest, ASwitchWhoseActionRewritesTheRowsFlipsTheNewRow) {
  MenuFixture m(f);
  // The owner refreshes the rows from the switch's action, moving them in memory.
  m.menu->items[4].action = [&] {
    // The assignment that ends this action destroys the old rows together with the action stored
    // in them, so it comes last and nothing captured is used after it.
    std::vector<MenuItem> fresh = m.menu->items;
    for (int k = 0; k < 64; ++k)
      fresh.push_back(row("Extra"));
    m.menu->items = std::move(fresh);
  };
  f.press(m.at(4).x, m.at(4).y);
  f.release(m.at(4).x, m.at(4).y);
  ASSERT_EQ(m.menu->items.size(), 10u + 64u);
  EXPECT_TRUE(m.menu->items[4].checked);
  EXPECT_TRUE(m.open());
}

} // namespace
} // namespace tarn::ui
