/*
 * Drives a dock area through its host with presses, moves, releases and keys, and checks where the
 * groups end up, what is reported and which cursor shows. The tables of gestures build a fresh
 * DockFixture for each row, so no drag state or report count carries over from one row to the
 * next. A press picks a splitter, tab or grip, the moves update what area->drag() tells, and the
 * release carries out a drop. Move mode differs: nothing is held down, and a press does the
 * placing. Resulting trees are compared in the text form that describe gives.
 */
#include "dock_fixture.h"

#include "gfx/surface.h"
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarn::ui {
namespace {

using testing::describe;
using testing::DockFixture;
using Node = DockArea::Node;

// Two groups side by side in an 800-point area.
void installPair(DockFixture& f) {
  // Filled by push_back because each entry owns its node, and an initializer list could only copy
  // its elements. The equal weights of 1 give both groups the same width.
  std::vector<DockArea::Weighted> two;
  two.push_back({f.tabs({"viewer"}), 1});
  two.push_back({f.tabs({"timeline"}), 1});
  f.area->setRoot(DockArea::makeSplit(true, std::move(two)));
}

// The gap centres itself on the pointer: at 503 the left group ends at 503 - 3 = 500 and the right
// one keeps 794 - 500 = 294. At 10 the left group would be 7 wide, so it is held at 120 and the
// right one gets 674. The press at 398 lies two points short of the gap's middle, yet moving to
// 400 leaves both at 397, so the offset of the press within the gap plays no part.
TEST(DockInteraction, ASplitterDragKeepsRoomOnBothSides) {
  struct Case {
    float to;
    float leftWidth, rightWidth;
  };
  // 800 points less one gap: 794; the gap starts at 397.
  const Case cases[] = {
      {400, 397, 397}, // the gap's middle, where it was
      {10, 120, 674},  {-500, 120, 674}, {790, 674, 120}, {2000, 674, 120}, {503, 500, 294},
  };
  for (const Case& c : cases) {
    DockFixture f(800, 400);
    installPair(f);
    ASSERT_EQ(f.area->splitters.size(), 1u);
    EXPECT_TRUE(f.press(398, 200));
    f.move(c.to, 200);
    EXPECT_EQ(f.node("viewer")->rect.width(), c.leftWidth) << c.to;
    EXPECT_EQ(f.node("timeline")->rect.width(), c.rightWidth) << c.to;
    const auto& ratios = f.area->root->ratios;
    // The drag rewrites both shares, and they must still add up to 1 even where a minimum stopped
    // the gap.
    EXPECT_NEAR(ratios[0] + ratios[1], 1, 1e-6);
    EXPECT_EQ(f.window.cursors.back(), 1); // left-right while dragging
    f.release(c.to, 200);
    // One report for the whole drag, counted after the release.
    EXPECT_EQ(f.changes, 1) << c.to;
  }
  // A release without a move still reports.
  DockFixture f(800, 400);
  installPair(f);
  f.press(398, 200);
  f.release(398, 200);
  EXPECT_EQ(f.changes, 1);
}

// A panel's own minimumWidth takes the place of the 120 when it is larger. With 500 asked for on
// the right, a drag to 790 stops with 794 - 500 = 294 on the left, while a drag to 200 is free to
// give 200 - 3 = 197 and 597.
TEST(DockInteraction, ASplitterDragStopsAtEachSidesMinimumWidth) {
  struct Case {
    float viewerMinimum, timelineMinimum;
    float to;
    float leftWidth, rightWidth;
  };
  // 794 points to share, as above; a minimum wider than the fixed 120 holds.
  const Case cases[] = {
      {300, 0, 10, 300, 494},
      {0, 500, 790, 294, 500},
      {0, 500, 200, 197, 597},
  };
  for (const Case& c : cases) {
    DockFixture f(800, 400);
    f.panel("viewer")->minimum = c.viewerMinimum;
    f.panel("timeline")->minimum = c.timelineMinimum;
    installPair(f);
    ASSERT_EQ(f.area->splitters.size(), 1u);
    // The gap's place is read back from the layout, since the minimums are set before the tree is
    // built and the press must hit the gap wherever it lies.
    const gfx::Rect gap = f.area->splitters[0].rect;
    EXPECT_TRUE(f.press((gap.left + gap.right) / 2, 200));
    f.move(c.to, 200);
    EXPECT_EQ(f.node("viewer")->rect.width(), c.leftWidth) << c.to;
    EXPECT_EQ(f.node("timeline")->rect.width(), c.rightWidth) << c.to;
    f.release(c.to, 200);
  }
}

// The distance counts from the press at (20, 20), not from the last move: (26, 20) and (20, 26)
// are each exactly 6 away and start nothing, though they lie more than 8 apart. At (27, 20) it is
// 7 and the drag starts.
TEST(DockInteraction, APressOnATabDragsOnlyPastSixPoints) {
  struct Case {
    bool editable;
    std::vector<gfx::Point> moves;
    bool started;
    int lockedNotices;
  };
  const Case cases[] = {
      {true, {{26, 20}, {20, 26}}, false, 0},
      {true, {{26, 20}, {27, 20}}, true, 0},
      {false, {{27, 20}, {150, 20}, {600, 300}}, false, 1},
  };
  for (const Case& c : cases) {
    DockFixture f(1000, 600);
    f.area->editable = c.editable;
    f.installFirstLayout();
    const gfx::Rect tab = f.area->tabRect(*f.node("project"), 0);
    // Tab widths depend on the measured title, so this stops the row early if the fixed press
    // point no longer hits the tab.
    ASSERT_TRUE(tab.contains({20, 20}));
    EXPECT_TRUE(f.press(20, 20));
    EXPECT_EQ(f.area->drag().pressedPanel, f.panel("project"));
    EXPECT_TRUE(f.area->drag().pressedOnTab);
    for (gfx::Point p : c.moves)
      f.move(p.x, p.y);
    EXPECT_EQ(f.area->drag().dragStarted, c.started);
    // A locked area tells of the attempt once per press: the three moves of the last row all lie
    // past the threshold and still give a single notice.
    EXPECT_EQ(f.lockedDrags, c.lockedNotices);
    if (!c.editable) {
      EXPECT_EQ(f.area->drag().dropTarget.node, nullptr);
    }
    f.release(c.moves.back().x, c.moves.back().y);
    EXPECT_EQ(f.area->drag().pressedPanel, nullptr);
    EXPECT_EQ(f.changes, 0); // over its own group: nowhere to drop
  }
}

TEST(DockInteraction, DropTargetsFollowThePointer) {
  // Groups share the length left after the gap, with edges on whole points: 0.28 of 994 is 278.32,
  // laid at 278, and 0.6 of 594 is 356.4, laid at 356. A drop on an outer edge takes 0.28 of the
  // area, so 280 of 1000 across and 168 of 600 down. A drop on a group's side takes half of it:
  // 284 + 716 / 2 = 642.
  struct Case {
    const char* name;
    gfx::Point at;
    const char* dragged;
    bool groupable;
    const char* targetTabs; // the first tab of the target group, or "root", or "none"
    // Meaningless when the target is "none", as is the rectangle; the loop skips both for such
    // rows.
    int side;
    gfx::Rect rect;
  };
  // The first layout in 1000 × 600: project [0, 278) × [0, 356), viewer
  // [284, 1000) × [0, 356), timeline [0, 1000) × [362, 600).
  const Case cases[] = {
      {"the left edge of the whole area",
       {17, 500},
       "timeline",
       false,
       "root",
       DockArea::Left,
       {0, 0, 280, 600}},
      {"the right edge",
       {990, 100},
       "project",
       false,
       "root",
       DockArea::Right,
       {720, 0, 1000, 600}},
      {"the bottom edge",
       {500, 590},
       "project",
       false,
       "root",
       DockArea::Bottom,
       {0, 432, 1000, 600}},
      {"no edge zone at the top",
       {640, 5},
       "project",
       false,
       "viewer",
       DockArea::Top,
       {284, 0, 1000, 178}},
      {"a centre that cannot group takes the nearest side",
       {550, 178},
       "project",
       false,
       "viewer",
       DockArea::Left,
       {284, 0, 642, 356}},
      {"a groupable centre joins",
       {550, 178},
       "project",
       true,
       "viewer",
       DockArea::Centre,
       {290, 6, 994, 350}},
      {"near a group's side even when groupable",
       {300, 150},
       "project",
       true,
       "viewer",
       DockArea::Left,
       {284, 0, 642, 356}},
      {"its own group is no target", {100, 200}, "project", true, "none", 0, {}},
      {"the gap is no target", {281, 200}, "timeline", true, "none", 0, {}},
  };
  for (const Case& c : cases) {
    DockFixture f(1000, 600);
    f.installFirstLayout();
    // With canGroup left unset no centre accepts a join. At (550, 178) the left side then wins
    // over the top, although it is 266 points away against 178, because distances count as shares
    // of the group: 266 / 716 is about 0.37, 178 / 356 is 0.5.
    if (c.groupable) f.area->canGroup = [](const Panel*) { return true; };
    const DockArea::DropTarget t = f.area->dropTargetAt(c.at, f.panel(c.dragged));
    // The order of the tests matters: a null node cannot be read, and the root is a split here, so
    // it must be recognised before tabs[0] is looked up.
    const std::string target = !t.node                        ? "none"
                               : t.node == f.area->root.get() ? "root"
                                                              : t.node->tabs[0]->id;
    EXPECT_EQ(target, c.targetTabs) << c.name;
    if (!t.node) continue;
    EXPECT_EQ(t.side, c.side) << c.name;
    EXPECT_EQ(t.rect, c.rect) << c.name;
  }
}

// Taking a group out can leave a split with one child, which then gives way to that child and its
// share. Dropping the project on the viewer's top first leaves the viewer alone with 0.60; as the
// parent already stacks, the two halve that into 0.30 and 0.30 beside the timeline's 0.40 instead
// of nesting another split.
TEST(DockInteraction, DropsRearrangeTheTree) {
  struct Case {
    const char* name;
    std::function<void(DockFixture&)> setUp;
    const char* pressed;
    bool onTab; // the tab, else the grip
    gfx::Point to;
    const char* tree;
  };
  const auto groupAll = [](DockFixture& f) {
    f.area->canGroup = [](const Panel*) { return true; };
  };
  const Case cases[] = {
      {"a group dropped on the left edge takes 0.28 of the width",
       [](DockFixture&) {},
       "timeline",
       true,
       {10, 500},
       "h(0.28 [timeline*] 0.72 h(0.28 [project*] 0.72 [viewer*]))"},
      {"a group dropped on another's top splits that one",
       [](DockFixture&) {},
       "project",
       false,
       {640, 50},
       "v(0.30 [project*] 0.30 [viewer*] 0.40 [timeline*])"},
      {"a group joining another in its centre",
       groupAll,
       "project",
       true,
       {640, 180},
       "v(0.60 [viewer project*] 0.40 [timeline*])"},
      {"one tab torn out of a group of two",
       [](DockFixture& f) {
         f.area->canGroup = [](const Panel*) { return true; };
         // Adds effects to the project's group and makes it the active tab, which is why effects
         // is starred in the trees expected of such rows.
         f.area->addTab(f.panel("effects"), f.panel("project"));
       },
       "effects",
       true,
       {500, 590},
       "v(0.72 v(0.60 h(0.28 [project*] 0.72 [viewer*]) 0.40 [timeline*]) 0.28 [effects*])"},
      {"a group's grip takes all its tabs along",
       [](DockFixture& f) {
         f.area->canGroup = [](const Panel*) { return true; };
         f.area->addTab(f.panel("effects"), f.panel("project"));
       },
       "effects",
       false,
       {640, 590},
       "v(0.72 v(0.60 [viewer*] 0.40 [timeline*]) 0.28 [project effects*])"},
      {"a fourth tab is refused: the nearest side instead",
       [](DockFixture& f) {
         f.area->canGroup = [](const Panel*) { return true; };
         f.area->addTab(f.panel("effects"), f.panel("viewer"));
         // Brings the viewer's group to three tabs, which is as many as it takes. The drop at
         // (640, 150) then falls to the top, since 150 / 356 is about 0.42 and the left side is
         // about 0.50 away.
         f.area->addTab(f.panel("curves"), f.panel("viewer"));
       },
       "project",
       true,
       {640, 150},
       "v(0.30 [project*] 0.30 [viewer effects curves*] 0.40 [timeline*])"},
  };
  for (const Case& c : cases) {
    DockFixture f(1000, 600);
    f.installFirstLayout();
    c.setUp(f);
    const Node* from = f.node(c.pressed);
    // The tab's place within its group, needed because tabRect goes by index: effects is at 1 once
    // it has joined the project.
    const auto index = static_cast<int>(
        std::find(from->tabs.begin(), from->tabs.end(), f.panel(c.pressed)) - from->tabs.begin());
    const gfx::Point at =
        c.onTab ? gfx::Point{f.area->tabRect(*from, index).left + 4, from->rect.top + 20}
                : gfx::Point{f.area->gripRect(*from).left + 4, from->rect.top + 20};
    ASSERT_TRUE(f.press(at.x, at.y)) << c.name;
    EXPECT_EQ(f.area->drag().pressedPanel, f.panel(c.pressed)) << c.name;
    // Ten points are past the six that hold a drag back, so the drag is under way before the
    // pointer heads for its target.
    f.move(at.x + 10, at.y);
    f.move(c.to.x, c.to.y);
    EXPECT_TRUE(f.area->drag().dragStarted) << c.name;
    f.release(c.to.x, c.to.y);
    EXPECT_EQ(describe(f.area->root.get()), c.tree) << c.name;
    // The addTab calls in setUp add nothing to the count; the drop alone reports.
    EXPECT_EQ(f.changes, 1) << c.name;
    // Whatever node has become the root must have been laid out again over the whole area.
    EXPECT_EQ(f.area->root->rect, (gfx::Rect{0, 0, 1000, 600})) << c.name;
  }
}

// The group is the root itself, so even the outer edges, which take drops in a larger tree, would
// only put it back where it is. The points try the left, right, bottom, centre and top.
TEST(DockInteraction, TheOnlyGroupHasNowhereToGo) {
  DockFixture f(1000, 600);
  f.area->setRoot(f.tabs({"viewer"}));
  const gfx::Point points[] = {{5, 300}, {995, 300}, {500, 595}, {500, 300}, {500, 5}};
  for (gfx::Point p : points)
    EXPECT_EQ(f.area->dropTargetAt(p, f.panel("viewer")).node, nullptr) << p.x << "," << p.y;
  f.press(20, 20);
  f.move(5, 300);
  f.release(5, 300);
  EXPECT_EQ(describe(f.area->root.get()), "[viewer*]");
  EXPECT_EQ(f.changes, 0);
}

// canClose decides for a group with a single tab. A group of two gets the menu even where canClose
// says no, and its row closes the active tab, effects, leaving the project in place. Closing the
// root's only group is offered but neither alters the tree nor reports.
TEST(DockInteraction, TheGripMenuClosesOnlyWhatMayClose) {
  struct Case {
    const char* name;
    bool rootOnly;
    bool mayClose;
    bool grouped;
    bool opens;
    const char* tree;
    int changes;
  };
  const Case cases[] = {
      {"the root's only group: offered, but changes nothing", true, true, false, true, "[viewer*]",
       0},
      {"a group that may close", false, true, false, true, "v(0.60 [viewer*] 0.40 [timeline*])", 1},
      {"a group whose panels may not close: no menu", false, false, false, false,
       "v(0.60 h(0.28 [project*] 0.72 [viewer*]) 0.40 [timeline*])", 0},
      {"a group of two closes its active tab", false, false, true, true,
       "v(0.60 h(0.28 [project*] 0.72 [viewer*]) 0.40 [timeline*])", 1},
  };
  for (const Case& c : cases) {
    DockFixture f(1000, 600);
    if (c.rootOnly)
      f.area->setRoot(f.tabs({"viewer"}));
    else
      f.installFirstLayout();
    f.area->canClose = [&c](const Panel*) { return c.mayClose; };
    if (c.grouped) {
      f.area->canGroup = [](const Panel*) { return true; };
      f.area->addTab(f.panel("effects"), f.panel("project"));
    }
    const Node* node = f.node(c.rootOnly ? "viewer" : "project");
    const gfx::Rect grip = f.area->gripRect(*node);
    // An empty grip would send the press somewhere else, and the row that expects no menu would
    // pass for the wrong reason.
    ASSERT_FALSE(grip.isEmpty()) << c.name;
    EXPECT_TRUE(f.press(grip.left + 3, grip.top + 3, 3)) << c.name;
    f.release(grip.left + 3, grip.top + 3, 3);
    // Counted after the right button is up again, so the menu has to outlive the release of the
    // press that opened it.
    ASSERT_EQ(f.host.overlays().size(), c.opens ? 1u : 0u) << c.name;
    if (c.opens) {
      // A menu of the one row, at the pointer, kept inside the window.
      const auto* popup = dynamic_cast<const Menu*>(f.host.overlays().back().widget.get());
      ASSERT_NE(popup, nullptr) << c.name;
      ASSERT_EQ(popup->items.size(), 1u) << c.name;
      // rfind with position 0 tests for a prefix; the rest of the label is left open.
      EXPECT_EQ(popup->items[0].label.rfind("Close ", 0), 0u) << c.name;
      // A copy, because the click below removes the overlay that holds the menu.
      const gfx::Rect menu = popup->bounds;
      EXPECT_EQ(menu.top, grip.top + 3) << c.name;
      // The left edge may lie left of the pointer, as a menu opened near the window's right edge
      // has to shift to fit.
      EXPECT_TRUE(menu.left <= grip.left + 3 && menu.right <= 1000) << c.name;
      f.press(menu.left + 10, menu.top + 10);
      f.release(menu.left + 10, menu.top + 10);
      EXPECT_TRUE(f.host.overlays().empty()) << c.name;
    }
    EXPECT_EQ(describe(f.area->root.get()), c.tree) << c.name;
    EXPECT_EQ(f.changes, c.changes) << c.name;
  }
}

TEST(DockInteraction, MoveModePlacesAClosedPanel) {
  DockFixture f(1000, 600);
  f.installFirstLayout();
  int escapesPassed = 0;
  // Counts the keys that the focused widget lets through. It returns false so that the result of
  // key() tells whether anything took the key.
  f.host.keyHook = [&](const KeyEvent&) {
    ++escapesPassed;
    return false;
  };
  // Escape outside move mode is not the dock area's.
  f.host.setFocus(f.area);
  EXPECT_FALSE(f.key(kKeyEscape));
  EXPECT_EQ(escapesPassed, 1);

  // Escape cancels.
  f.area->startMove(f.panel("effects"), {500, 300});
  EXPECT_EQ(f.area->drag().movingPanel, f.panel("effects"));
  EXPECT_EQ(f.host.focused(), f.area);
  EXPECT_TRUE(f.key(kKeyEscape));
  EXPECT_EQ(f.area->drag().movingPanel, nullptr);
  // Still 1: in move mode the area takes Escape itself, so the hook does not see it.
  EXPECT_EQ(escapesPassed, 1);

  // A right press cancels.
  f.area->startMove(f.panel("effects"), {500, 300});
  EXPECT_TRUE(f.press(500, 300, 3));
  f.release(500, 300, 3);
  EXPECT_EQ(f.area->drag().movingPanel, nullptr);

  // A docked panel cannot be moved this way.
  f.area->startMove(f.panel("viewer"), {500, 300});
  // Only a panel that is in no group can be placed by a move; for a docked one the call leaves
  // move mode off.
  EXPECT_EQ(f.area->drag().movingPanel, nullptr);

  // The guide follows the pointer; a click with a target places it there.
  f.area->startMove(f.panel("effects"), {500, 300});
  // No button is down here: in move mode plain pointer moves choose the target.
  f.move(640, 50);
  EXPECT_EQ(f.area->drag().dropTarget.node, f.node("viewer"));
  EXPECT_EQ(f.area->drag().dropTarget.side, DockArea::Top);
  // The target's tint lies over the viewer, not over the project.
  auto plain = gfx::Surface::make(1000, 600);
  // Painted while the move is on but before the hook is set, so this picture lacks the guide,
  // which paintMoveGuide draws separately. At scale 1 a pixel is a point.
  f.host.paint(plain->canvas(), 1);
  auto guided = gfx::Surface::make(1000, 600);
  f.host.paintHook = [&](Painter& painter) { f.area->paintMoveGuide(painter); };
  f.host.paint(guided->canvas(), 1);
  // (640, 100) lies in the viewer's upper half, from 0 to 178 down, where the panel would go;
  // (100, 100) lies in the project.
  EXPECT_NE(guided->readPixel(640, 100), plain->readPixel(640, 100));
  EXPECT_EQ(guided->readPixel(100, 100), plain->readPixel(100, 100));
  EXPECT_TRUE(f.press(640, 50));
  f.release(640, 50);
  // The viewer's parent runs side by side, so a drop on its top needs a new stacked split, which
  // takes over the viewer's 0.72 and halves it.
  EXPECT_EQ(describe(f.area->root.get()),
            "v(0.60 h(0.28 [project*] 0.72 v(0.50 [effects*] 0.50 [viewer*])) 0.40 [timeline*])");
  EXPECT_TRUE(f.panel("effects")->visible);
  // The moves that were cancelled or refused before have reported nothing.
  EXPECT_EQ(f.changes, 1);
}

TEST(DockInteraction, PressesElsewhereTellWhichPanelWasPressed) {
  DockFixture f(1000, 600);
  f.installFirstLayout();
  const Node* project = f.node("project");
  const float past = f.area->tabRect(*project, 0).right + 5;
  EXPECT_TRUE(f.press(past, 20)); // the header, beside the tab
  f.release(past, 20);
  // False comes from TestPanel::onMouseDown, which counts the press without taking it; the area
  // names the panel in onPanelClick all the same.
  EXPECT_FALSE(f.press(500, 500)); // timeline's content: the panel keeps the press
  EXPECT_EQ(f.panel("timeline")->contentPresses, 1);
  // The "-" stands for the null panel passed for the press on the bare header.
  EXPECT_EQ(f.clicks, (std::vector<std::string>{"-", "timeline"}));
}

TEST(DockInteraction, CursorsShowWhatAPressWouldDo) {
  DockFixture f(1000, 600);
  f.installFirstLayout();
  const gfx::Rect grip = f.area->gripRect(*f.node("viewer"));
  struct Case {
    gfx::Point p;
    int cursor;
  };
  const Case cases[] = {
      {{280, 100}, 1},
      {{500, 358}, 2},
      {{grip.left + 2, grip.top + 2}, 4},
      {{500, 20}, 0},
  };
  // The first two points lie in gaps: 280 between 278 and 284 across, 358 between 356 and 362
  // down. The third is on the viewer's grip, and the last, in its header, asks for nothing
  // special.
  for (const Case& c : cases)
    EXPECT_EQ(f.area->cursorAt(c.p), c.cursor) << c.p.x << "," << c.p.y;
}

} // namespace
} // namespace tarn::ui
