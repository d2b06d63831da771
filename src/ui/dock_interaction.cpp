// The pointer and keys of the dock area: resizing splits, pressing and
// dragging tabs and grips, dropping groups elsewhere, move mode and the
// grip menu.
#include "ui/dock_area.h"

#include "ui/host.h"
#include "ui/menu.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>

namespace tarn::ui {

namespace {

constexpr float kDragSlop = 6;      // a press moves this far before it drags
constexpr float kEdgeZone = 18;     // the root's edges take drops this close
constexpr float kEdgeShare = 0.28f; // what a drop on the root's edge gets
constexpr float kMinPane = 120;     // a splitter keeps this much a side
constexpr float kGap = 6;
constexpr int kMaxTabs = 3; // a group never holds more
constexpr int kCursorResizeX = 1, kCursorResizeY = 2, kCursorMove = 4;
constexpr std::string_view kMoveHint = "Click where it goes \xC2\xB7 Esc cancels";

float distance(gfx::Point a, gfx::Point b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

std::uint32_t withAlpha(std::uint32_t argb, std::uint32_t alpha) {
  return (argb & 0x00FFFFFFu) | (alpha << 24);
}

std::string joinTitles(const std::vector<Panel*>& tabs) {
  std::string out;
  for (const Panel* p : tabs) {
    if (!out.empty()) out += " / ";
    out += p->title;
  }
  return out;
}

} // namespace

// With canGroup unset no group qualifies, which rules out centre drops and makes a press on a tab
// drag its whole group.
bool DockArea::groupable(const Node* node) const {
  if (!node || node->isSplit || node->tabs.empty() || !canGroup) return false;
  return std::all_of(node->tabs.begin(), node->tabs.end(),
                     [this](const Panel* p) { return canGroup(p); });
}

// The answer depends on drag_: move mode carries the moving panel whatever is passed in, a pressed
// tab of a groupable group with two or more tabs carries only itself, and anything else carries
// the whole group. An undocked panel gives an empty list.
std::vector<Panel*> DockArea::collectDragged(const Panel* panel) const {
  if (drag_.movingPanel) return {drag_.movingPanel};
  const Node* node = nodeOf(panel);
  if (!node) return {};
  if (drag_.pressedOnTab && node->tabs.size() >= 2 && groupable(node))
    return {*std::find(node->tabs.begin(), node->tabs.end(), panel)};
  return node->tabs;
}

// Tries the root's edges first, then the tab group under the pointer. A null node means there is
// nowhere to drop, as over the dragged panel's own group. The rect is only the preview; a drop
// uses the node and side.
DockArea::DropTarget DockArea::dropTargetAt(gfx::Point p, const Panel* dragged) const {
  const Node* source = nodeOf(dragged);
  const float l = bounds.left, t = bounds.top, r = bounds.right, b = bounds.bottom;
  // A group that is itself the root cannot be dropped beside itself. In a dock 1000 wide starting
  // at 0, a pointer at x = 10 previews a strip 280 wide on the left.
  if (root && root.get() != source) {
    if (p.x < l + kEdgeZone) return {root.get(), Left, {l, t, l + kEdgeShare * (r - l), b}};
    if (p.x > r - kEdgeZone) return {root.get(), Right, {r - kEdgeShare * (r - l), t, r, b}};
    if (p.y > b - kEdgeZone) return {root.get(), Bottom, {l, b - kEdgeShare * (b - t), r, b}};
  }
  Node* under = nullptr;
  std::vector<Node*> pending{root.get()};
  while (!pending.empty() && !under) {
    Node* n = pending.back();
    pending.pop_back();
    if (!n) continue;
    if (!n->isSplit && n->rect.contains(p)) under = n;
    // Children go onto the stack in reverse so that the first child is visited first. Splits are
    // only walked through; just tab groups can become `under`.
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
      pending.push_back(it->get());
  }
  if (!under || under == source) return {};
  const gfx::Rect& nr = under->rect;
  const float fx = (p.x - nr.left) / nr.width(), fy = (p.y - nr.top) / nr.height();
  // The order matches Side, so the index of the smallest entry is the side itself, and a tie goes
  // to the earlier one. At (100, 90) in a 400 by 200 group at the origin the entries are 0.25,
  // 0.75, 0.45 and 0.55: the side is Left, but 0.25 is above 0.22, so the centre is tried first.
  const float distances[4] = {fx, 1 - fx, fy, 1 - fy};
  const float m = *std::min_element(distances, distances + 4);
  const int side = static_cast<int>(std::find(distances, distances + 4, m) - distances);
  if (m > 0.22f && groupable(under)) {
    const std::vector<Panel*> moving = collectDragged(dragged);
    // Two tabs dragged onto a group of two would make four, over kMaxTabs, so the drop falls
    // through to the nearest half of the group.
    const bool fits =
        !moving.empty() &&
        std::all_of(moving.begin(), moving.end(), [this](const Panel* q) { return canGroup(q); }) &&
        under->tabs.size() + moving.size() <= kMaxTabs;
    if (fits) return {under, Centre, {nr.left + 6, nr.top + 6, nr.right - 6, nr.bottom - 6}};
  }
  const float cx = (nr.left + nr.right) / 2, cy = (nr.top + nr.bottom) / 2;
  const gfx::Rect halves[4] = {{nr.left, nr.top, cx, nr.bottom},
                               {cx, nr.top, nr.right, nr.bottom},
                               {nr.left, nr.top, nr.right, cy},
                               {nr.left, cy, nr.right, nr.bottom}};
  return {under, side, halves[side]};
}

// Answers true only when the tree has changed, which is what onMouseUp relies on before it reports
// a new layout. The checks for a centre drop all come before the first change, so a refusal leaves
// both groups as they were.
bool DockArea::performDrop(Panel* panel, const DropTarget& target) {
  Node* source = nodeOf(panel);
  Node* into = target.node;
  if (!source || !into || into == source) return false;
  if (target.side == Centre) {
    const std::vector<Panel*> moving = collectDragged(panel);
    if (!groupable(into) || into->tabs.size() + moving.size() > kMaxTabs) return false;
    if (!std::all_of(moving.begin(), moving.end(), [this](const Panel* q) { return canGroup(q); }))
      return false;
    // When every tab leaves, the group goes too, so no empty tab group stays in the tree. `moving`
    // is a separate list and outlives it.
    if (moving.size() == source->tabs.size()) {
      detach(source); // destroyed here; `into` is another node and survives
    } else {
      for (Panel* q : moving)
        source->tabs.erase(std::find(source->tabs.begin(), source->tabs.end(), q));
      // At least one tab is left on this path, so the upper bound is not below zero. Losing the
      // last of three tabs while it is active turns 2 into 1.
      source->active = std::clamp(source->active, 0, static_cast<int>(source->tabs.size()) - 1);
    }
    into->tabs.insert(into->tabs.end(), moving.begin(), moving.end());
    into->active = static_cast<int>(into->tabs.size()) - 1;
    layout();
    return true;
  }
  // This must be the same test as in collectDragged, so that side drops and centre drops carry the
  // same panels. The source keeps at least one tab and stays in the tree, so `into` remains valid.
  if (drag_.pressedOnTab && source->tabs.size() >= 2 && groupable(source)) {
    source->tabs.erase(std::find(source->tabs.begin(), source->tabs.end(), panel));
    source->active = std::clamp(source->active, 0, static_cast<int>(source->tabs.size()) - 1);
    insertAt(makeTabs({panel->id}, 0), into, target.side);
    layout();
    return true;
  }
  // Has to be noted before detach: with a root split of A and B, dragging A to the dock's edge
  // leaves B as the root and the old split gone, so `into` could no longer be compared or used.
  const bool intoWasRoot = into == root.get();
  std::unique_ptr<Node> moved = detach(source);
  // The root split may have collapsed into what was its other child.
  if (intoWasRoot) into = root.get();
  if (!into) {
    root = std::move(moved);
  } else {
    insertAt(std::move(moved), into, target.side);
  }
  layout();
  return true;
}

// Clears what an earlier press left behind, including pressedOwnHeader, so a caller that wants
// that flag must set it afterwards.
void DockArea::beginPress(Panel* panel, gfx::Point p, bool onTab) {
  drag_.pressedPanel = panel;
  drag_.pressPoint = drag_.pointer = p;
  drag_.pressedOnTab = onTab;
  drag_.dragStarted = false;
  drag_.lockNoticeShown = false;
  drag_.pressedOwnHeader = false;
}

// The order of the tests decides what wins where hit zones overlap: splitter, grip, a panel's own
// header, then the tab strip. Move mode comes before all of them and takes every press, including
// one with no drop target, which leaves the move running.
bool DockArea::onMouseDown(const MouseEvent& m) {
  const gfx::Point p{m.x, m.y};
  if (drag_.movingPanel) {
    if (m.button != 1) {
      cancelMove();
      return true;
    }
    if (!drag_.dropTarget.node) return true;
    Panel* panel = drag_.movingPanel;
    const DropTarget target = drag_.dropTarget;
    drag_.movingPanel = nullptr;
    // No limit is checked again here, because dropTargetAt offers the centre only when the moving
    // panel fits. The push leaves `active` alone; bringing the panel forward is left to activate
    // below.
    if (target.side == Centre)
      target.node->tabs.push_back(panel);
    else
      insertAt(makeTabs({panel->id}, 0), target.node, target.side);
    drag_.dropTarget = {};
    layout();
    activate(panel);
    if (onLayoutChanged) onLayoutChanged();
    return true;
  }
  if (m.button == 3) {
    if (Node* grip = gripAt(p)) {
      openGripMenu(grip, p);
      return true;
    }
    if (Node* own = ownHeaderAt(p)) return own->tabs[0]->headerMouseDown(m);
  }
  if (m.button != 1) return false;

  if (const Splitter* s = splitterAt(p)) {
    // Stored as a copy because each layout during the drag rebuilds `splitters`, which would leave
    // a pointer into it dangling.
    drag_.draggedSplitter = *s;
    return true;
  }
  if (Node* grip = gripAt(p); grip && !grip->tabs.empty()) {
    // onTab is false so that a grip drags the whole group, even one whose tabs could be dragged
    // singly.
    beginPress(grip->tabs[static_cast<std::size_t>(grip->active)], p, false);
    return true;
  }
  if (Node* own = ownHeaderAt(p)) {
    Panel* panel = own->tabs[0];
    // The panel gets the press first; if it takes it, no drag or click is tracked here.
    if (panel->headerMouseDown(m)) return true;
    activate(panel);
    beginPress(panel, p, false);
    drag_.pressedOwnHeader = true;
    return true;
  }
  if (Node* header = headerAt(p)) {
    for (std::size_t i = 0; i < header->tabs.size(); ++i) {
      if (!tabRect(*header, static_cast<int>(i)).contains(p)) continue;
      Panel* panel = header->tabs[i];
      activate(panel);
      beginPress(panel, p, true);
      return true;
    }
    if (onPanelClick) onPanelClick(nullptr);
    return true;
  }
  if (onPanelClick) {
    const Panel* under = nullptr;
    for (const Panel* panel : panels)
      if (panel->visible && panel->bounds.contains(p)) under = panel;
    // The press is reported but still answered with false, so it does not count as handled by the
    // dock.
    if (under) onPanelClick(under);
  }
  return false;
}

void DockArea::onMouseMove(const MouseEvent& m) {
  const gfx::Point p{m.x, m.y};
  drag_.hoverPoint = p;
  if (drag_.movingPanel) {
    drag_.pointer = p;
    drag_.dropTarget = dropTargetAt(p, nullptr);
    return;
  }
  if (!drag_.draggedSplitter && !drag_.pressedPanel)
    if (Node* own = ownHeaderAt(p)) own->tabs[0]->headerHover(p);

  if (drag_.draggedSplitter) {
    Node* split = drag_.draggedSplitter->split;
    const auto i = static_cast<std::size_t>(drag_.draggedSplitter->index);
    // The index was stored at the press, so it is checked against the children the split has now.
    if (!split || i + 1 >= split->children.size()) return;
    const bool h = split->horizontal;
    const gfx::Rect& a = split->children[i]->rect;
    const gfx::Rect& b = split->children[i + 1]->rect;
    const float extent = h ? split->rect.width() : split->rect.height();
    const float usable = extent - static_cast<float>(split->children.size() - 1) * kGap;
    const float lo = h ? a.left : a.top;
    const float hi = h ? b.right : b.bottom;
    // The pointer is taken as the middle of the gap, so half a gap less is the far edge of the
    // first child.
    const float q = (h ? p.x : p.y) - kGap / 2;
    // Side by side, neither panel goes below its own minimum width either.
    const float minA = h ? std::max(kMinPane, minimumWidth(*split->children[i])) : kMinPane;
    const float minB = h ? std::max(kMinPane, minimumWidth(*split->children[i + 1])) : kMinPane;
    const float v = q > hi - minB - kGap ? hi - minB - kGap : std::max(lo + minA, q);
    // With two children in a row 1006 wide from 0, usable is 1000. A pointer at x = 303 gives q =
    // 300 and shares of 0.3 and 0.7; at x = 40 the minimum of 120 holds and the first share is
    // 0.12.
    const float f = (v - lo) / usable;
    const float sum = split->ratios[i] + split->ratios[i + 1];
    // Only this pair trades space, so the split's shares keep their total. If the pair is too
    // narrow for the minimums, v can fall before lo; the clamp keeps either share from going
    // negative.
    split->ratios[i] = std::clamp(f, 0.0f, sum);
    split->ratios[i + 1] = sum - split->ratios[i];
    layout();
    return;
  }
  if (!drag_.pressedPanel) return;
  drag_.pointer = p;
  if (!drag_.dragStarted) {
    // A move of exactly 6 is still a click. Once dragStarted is set this test is skipped, so
    // coming back to the press point does not end the drag.
    if (distance(p, drag_.pressPoint) <= kDragSlop) return;
    if (!editable) {
      if (!drag_.lockNoticeShown && onLockedDrag) onLockedDrag();
      drag_.lockNoticeShown = true;
      return;
    }
    drag_.dragStarted = true;
  }
  drag_.dropTarget = dropTargetAt(p, drag_.pressedPanel);
}

// A splitter drag is reported here once, not during the moves, which only lay out again.
void DockArea::onMouseUp(const MouseEvent&) {
  if (drag_.draggedSplitter) {
    drag_.draggedSplitter.reset();
    if (onLayoutChanged) onLayoutChanged();
    return;
  }
  if (drag_.pressedPanel && drag_.dragStarted && drag_.dropTarget.node) {
    if (performDrop(drag_.pressedPanel, drag_.dropTarget) && onLayoutChanged) onLayoutChanged();
  } else if (drag_.pressedOwnHeader && distance(drag_.pointer, drag_.pressPoint) <= kDragSlop) {
    if (onPanelClick) onPanelClick(nullptr);
  }
  // The press state is cleared only now because performDrop gets drag_.dropTarget by reference and
  // reads pressedOnTab. The target must not stay, since its node may be gone after the next change
  // to the tree.
  drag_.pressedOwnHeader = false;
  drag_.pressedPanel = nullptr;
  drag_.dragStarted = false;
  drag_.dropTarget = {};
}

void DockArea::onHover(bool entered) {
  if (!entered) drag_.hoverPoint = {-1, -1};
}

bool DockArea::onKeyDown(const KeyEvent& k) {
  // Escape ends move mode only; a drag with the button held is not affected, and the key is passed
  // on.
  if (!drag_.movingPanel || k.key != kKeyEscape) return false;
  cancelMove();
  return true;
}

int DockArea::cursorAt(gfx::Point p) const {
  // The held splitter comes first so that the resize cursor stays when the pointer leaves its hit
  // zone.
  const Splitter* s = drag_.draggedSplitter ? &*drag_.draggedSplitter : splitterAt(p);
  if (s) return s->split && s->split->horizontal ? kCursorResizeX : kCursorResizeY;
  if ((drag_.dragStarted && drag_.pressedPanel) || drag_.movingPanel || gripAt(p))
    return kCursorMove;
  return kCursorArrow;
}

void DockArea::startMove(Panel* panel, gfx::Point at) {
  // A docked panel is refused, otherwise placing it would put it in two groups.
  if (!panel || nodeOf(panel)) return;
  drag_.movingPanel = panel;
  drag_.pointer = at;
  // movingPanel must be set by now: collectDragged reads it to decide whether a centre drop fits.
  drag_.dropTarget = dropTargetAt(at, nullptr);
  // Escape reaches onKeyDown only while the dock has the keyboard focus.
  focus();
}

// The panel simply stays undocked; the tree was not touched, so no layout change is reported.
void DockArea::cancelMove() {
  drag_.movingPanel = nullptr;
  drag_.dropTarget = {};
}

void DockArea::paintMoveGuide(Painter& painter) {
  const Theme& t = theme();
  const bool moving = drag_.movingPanel != nullptr;
  const bool dragging = drag_.dragStarted && drag_.pressedPanel;
  if (!moving && !dragging) return;
  if (drag_.dropTarget.node) {
    painter.fillRoundRect(drag_.dropTarget.rect, 14, withAlpha(t.accent, 0x33));
    painter.strokeRoundRect(drag_.dropTarget.rect, 14, withAlpha(t.accentBright, 0xCC), 2);
  }
  const float l = bounds.left, r = bounds.right;
  const auto placeX = [&](float x, float w) {
    // The upper bound is raised to l + 4 because std::clamp needs its bounds in order. A label 200
    // wide in a dock from 0 to 100 would have an upper bound of -104; it is placed at 4 and runs
    // over the right edge.
    return std::clamp(x, l + 4, std::max(r - 4 - w, l + 4));
  };
  const gfx::Point at = drag_.pointer;
  if (moving) {
    const std::string& title = drag_.movingPanel->title;
    const float w =
        std::max(textWidth(kMoveHint, font_role::Small), textWidth(title, font_role::Medium)) + 20;
    const float x = placeX(at.x + 14, w), y = at.y + 12;
    painter.fillPopup({x, y, x + w, y + 44}, 8);
    painter.drawText(title, {x, y + 4, x + w, y + 24}, font_role::Medium, t.text, Align::Center);
    painter.drawText(kMoveHint, {x, y + 22, x + w, y + 40}, font_role::Small, t.text3,
                     Align::Center);
    return;
  }
  const Node* node = nodeOf(drag_.pressedPanel);
  const std::string label = node ? joinTitles(node->tabs) : drag_.pressedPanel->title;
  const float w = textWidth(label, font_role::Medium) + 20;
  const float x = placeX(at.x - w / 2, w);
  const gfx::Rect box{x, at.y - 14, x + w, at.y + 14};
  painter.fillPopup(box, 8);
  painter.drawText(label, box, font_role::Medium, t.text, Align::Center);
}

// Offers a single item: closing the active tab of a groupable group with two or more tabs, or else
// closing the whole group if canClose agrees for every tab. Otherwise no menu opens.
void DockArea::openGripMenu(Node* node, gfx::Point at) {
  Host* h = host();
  if (!h || !node || node->isSplit || node->tabs.empty()) return;
  Panel* active = node->tabs[static_cast<std::size_t>(node->active)];
  std::string label;
  std::function<void()> action;
  if (groupable(node) && node->tabs.size() >= 2) {
    label = "Close " + active->title;
    // Captures the panel and not the node, since the tree may change while the menu is open; group
    // and index are looked up again when the item is chosen.
    action = [this, active] {
      Node* current = nodeOf(active);
      if (!current) return;
      const auto index = static_cast<int>(
          std::find(current->tabs.begin(), current->tabs.end(), active) - current->tabs.begin());
      closeTab(current, index);
      if (onLayoutChanged) onLayoutChanged();
    };
  } else if (canClose && std::all_of(node->tabs.begin(), node->tabs.end(),
                                     [this](const Panel* p) { return canClose(p); })) {
    label = "Close " + joinTitles(node->tabs);
    action = [this, active] {
      Node* current = nodeOf(active);
      // The group that is the whole root stays, so this item cannot empty the dock.
      if (!current || current == root.get()) return;
      closeNode(active);
      if (onLayoutChanged) onLayoutChanged();
    };
  } else {
    return;
  }
  MenuItem item;
  item.label = std::move(label);
  item.action = std::move(action);
  auto menu = std::make_unique<Menu>(std::vector<MenuItem>{std::move(item)});
  menu->showAt(at, h->root() ? h->root()->bounds : bounds);
  h->pushOverlay(std::move(menu), false);
}

} // namespace tarn::ui
