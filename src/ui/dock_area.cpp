/*
 * Arranges panels in a tree whose inner nodes split their area in a row or a column by `ratios`,
 * and whose leaves are cards holding one or more tabs. The panels themselves are owned as child
 * widgets; the tree only points at them, so a panel can be hidden and docked again later. Each
 * operation changes the tree and then calls layout(), which sets the rectangles of the nodes,
 * shows each leaf's active panel and rebuilds the list of splitters. Painting and hit testing read
 * these results, so the tree must not change without a layout. Pointers into the tree held in
 * drag_ are cleared when nodes go away.
 */
#include "ui/dock_area.h"

#include "gfx/canvas.h"
#include "ui/painter.h"
#include "ui/text_paint.h"
#include "ui/theme.h"

#include <algorithm>
#include <cmath>

namespace tarn::ui {

namespace {

constexpr float kGap = 6;          // between the children of a split
constexpr float kHeader = 40;      // the header band of a tab group
constexpr float kCardRadius = 14;  // the card's corners
constexpr float kTabLeft = 13;     // the first tab's inset
constexpr float kTabTop = 10;      // tabs and grip below the card's top
constexpr float kTabHeight = 24;   // tabs and grip
constexpr float kTabPadding = 20;  // added to a title's width
constexpr float kGripWidth = 22;   // the grip's box
constexpr float kGripRight = 10;   // the grip's inset from the card's right edge
constexpr float kGripReserve = 30; // kept for the grip right of the tabs

// Depth first, a node before its children.
template <class F> void forEachNode(DockArea::Node* node, F&& f) {
  // Null stands for an empty tree, so callers pass root.get() unchecked. f must not add or remove
  // nodes, as the children are walked in place. The walk has no early stop, hence the `!found`
  // tests in the searches.
  if (!node) return;
  f(*node);
  for (auto& child : node->children)
    forEachNode(child.get(), f);
}

gfx::Rect headerBand(const gfx::Rect& r) {
  return {r.left, r.top, r.right, r.top + kHeader};
}

bool inBand(const gfx::Rect& r, gfx::Point p) {
  return headerBand(r).contains(p);
}

} // namespace

struct DockArea::TabStrip {
  float width = 0; // the titles' widths with their padding, unscaled
  float scale = 1;
  bool showsGrip = true;
};

DockArea::DockArea() = default;

DockArea::~DockArea() {
  // The tree points at panels that die with the children.
  splitters.clear();
  root.reset();
  panels.clear();
}

// The area takes ownership, but the panel stays hidden until a node of the tree holds it and a
// layout makes it the active tab.
Panel* DockArea::addPanel(std::unique_ptr<Panel> panel) {
  if (!panel) return nullptr;
  panel->visible = false;
  auto* added = static_cast<Panel*>(addChild(std::move(panel)));
  panels.push_back(added);
  return added;
}

// With duplicate ids the panel added first is found.
Panel* DockArea::findPanel(const std::string& id) const {
  for (Panel* p : panels)
    if (p->id == id) return p;
  return nullptr;
}

// Null for a panel that is owned but not docked.
DockArea::Node* DockArea::nodeOf(const Panel* panel) const {
  if (!panel) return nullptr;
  Node* found = nullptr;
  forEachNode(root.get(), [&](Node& n) {
    if (!found && !n.isSplit && std::find(n.tabs.begin(), n.tabs.end(), panel) != n.tabs.end())
      found = &n;
  });
  return found;
}

void DockArea::activate(Panel* panel) {
  Node* node = nodeOf(panel);
  if (!node) return;
  node->active =
      static_cast<int>(std::find(node->tabs.begin(), node->tabs.end(), panel) - node->tabs.begin());
  layout();
}

// Refuses a panel that is docked already, so it cannot end up in two nodes. The new tab becomes
// the active one.
bool DockArea::addTab(Panel* panel, Panel* beside) {
  Node* node = nodeOf(beside);
  if (!node || !panel || nodeOf(panel)) return false;
  node->tabs.push_back(panel);
  node->active = static_cast<int>(node->tabs.size()) - 1;
  layout();
  return true;
}

void DockArea::dock(const std::vector<std::string>& ids, int active, Panel* beside, int side) {
  // Unknown ids are dropped here; when none is left, or when one of the panels is docked already,
  // the call changes nothing.
  std::unique_ptr<Node> node = makeTabs(ids, active);
  if (node->tabs.empty()) return;
  for (Panel* p : node->tabs)
    if (nodeOf(p)) return;
  // The new group always gets a card of its own, so the centre has no meaning here. When `beside`
  // is not docked the group goes to the edge of the whole layout, or becomes the root of an empty
  // one.
  if (side == Centre) side = Bottom;
  if (Node* target = nodeOf(beside))
    insertAt(std::move(node), target, side);
  else if (root)
    insertAt(std::move(node), root.get(), side);
  else
    root = std::move(node);
  layout();
}

// The panel is hidden and leaves the tree but remains owned. The last tab of a root leaf is
// refused with false, so closing cannot empty the area.
bool DockArea::closePanel(Panel* panel) {
  Node* node = nodeOf(panel);
  if (!node) return false;
  if (node->tabs.size() >= 2) {
    const auto index = static_cast<int>(std::find(node->tabs.begin(), node->tabs.end(), panel) -
                                        node->tabs.begin());
    node->tabs.erase(node->tabs.begin() + index);
    panel->visible = false;
    // Closing the active tab selects its left neighbour: with A, B, C and B active, index 1
    // becomes 0, which is A. closeTab goes to C in the same case.
    if (node->active >= index && node->active > 0) --node->active;
    layout();
    return true;
  }
  if (node == root.get()) return false;
  closeNode(panel);
  return true;
}

// Takes the panel out of the tree and out of the children and returns its ownership, or null for
// one that is not in this area.
std::unique_ptr<Panel> DockArea::removePanel(Panel* panel) {
  const auto at = std::find(panels.begin(), panels.end(), panel);
  if (!panel || at == panels.end()) return nullptr;
  // Repeats until no node names the panel, as a tree given to setRoot may hold it more than once.
  for (Node* node = nodeOf(panel); node; node = nodeOf(panel)) {
    // closeNode destroys this node, so the loop looks the panel up again and does not go on with
    // `node`. A root leaf is not closed: it may lose its last tab and stay as an empty card with
    // active 0.
    if (node->tabs.size() == 1 && node != root.get()) {
      closeNode(panel);
      continue;
    }
    const auto index = static_cast<int>(std::find(node->tabs.begin(), node->tabs.end(), panel) -
                                        node->tabs.begin());
    node->tabs.erase(node->tabs.begin() + index);
    if (index < node->active) --node->active;
    node->active =
        std::clamp(node->active, 0, std::max(0, static_cast<int>(node->tabs.size()) - 1));
  }
  panels.erase(at);
  // Nothing of the pointer's state may name it once it is gone.
  if (drag_.pressedPanel == panel) {
    drag_.pressedPanel = nullptr;
    drag_.dragStarted = false;
  }
  if (drag_.movingPanel == panel) drag_.movingPanel = nullptr;
  drag_.dropTarget = {};
  drag_.draggedSplitter.reset();
  std::unique_ptr<Widget> owned = removeChild(panel);
  layout();
  return std::unique_ptr<Panel>(static_cast<Panel*>(owned.release()));
}

// Closes the whole group that holds the panel, with all its tabs, and gives its room to a
// neighbour. The root is left alone.
void DockArea::closeNode(Panel* panel) {
  Node* node = nodeOf(panel);
  if (!node || node == root.get()) return;
  // The detached node lives to the end of the function, so its tabs can still be hidden. layout()
  // no longer reaches them and would leave the last active one visible.
  std::unique_ptr<Node> gone = detach(node);
  for (Panel* p : gone->tabs)
    p->visible = false;
  drag_.dropTarget = {};
  drag_.draggedSplitter.reset();
  layout();
}

void DockArea::closeTab(Node* node, int index) {
  if (!node || index < 0 || index >= static_cast<int>(node->tabs.size())) return;
  if (node->tabs.size() == 1) {
    // A single tab takes the way through closeNode, which keeps the root.
    closeNode(node->tabs[0]);
    return;
  }
  node->tabs[static_cast<std::size_t>(index)]->visible = false;
  node->tabs.erase(node->tabs.begin() + index);
  // A tab removed before the active one shifts it by one. When the active tab itself goes, the
  // index stays and names the tab that slid into its place, or is clamped to the last.
  if (index < node->active) --node->active;
  node->active = std::clamp(node->active, 0, static_cast<int>(node->tabs.size()) - 1);
  layout();
}

void DockArea::setRoot(std::unique_ptr<Node> newRoot) {
  // layout() sets visibility only for panels in the new tree, so those left out must be hidden
  // first.
  for (Panel* p : panels)
    p->visible = false;
  // Nothing may point into the old tree once it is gone.
  drag_.dropTarget = {};
  drag_.draggedSplitter.reset();
  splitters.clear();
  root = std::move(newRoot);
  if (root) root->parent = nullptr;
  layout();
}

std::unique_ptr<DockArea::Node> DockArea::makeSplit(bool horizontal,
                                                    std::vector<Weighted> children) {
  auto split = std::make_unique<Node>();
  split->isSplit = true;
  split->horizontal = horizontal;
  double sum = 0;
  for (const Weighted& c : children)
    sum += c.weight;
  // Ratios always come out as shares of 1: weights 3 and 1 give 0.75 and 0.25. Written as !(sum >
  // 0) the test also catches NaN; such sums, zero and infinity give equal shares.
  const bool even = !(sum > 0) || !std::isfinite(sum);
  for (Weighted& c : children) {
    c.node->parent = split.get();
    split->ratios.push_back(even ? 1.0f / static_cast<float>(children.size())
                                 : static_cast<float>(c.weight / sum));
    split->children.push_back(std::move(c.node));
  }
  return split;
}

std::unique_ptr<DockArea::Node> DockArea::makeTabs(const std::vector<std::string>& ids,
                                                   int active) const {
  auto node = std::make_unique<Node>();
  for (const std::string& id : ids)
    if (Panel* p = findPanel(id)) node->tabs.push_back(p);
  node->active = std::clamp(active, 0, std::max(static_cast<int>(node->tabs.size()) - 1, 0));
  return node;
}

// Returns the owning pointer itself, so a caller can put another node in its place. The reference
// lasts until the parent's list of children changes.
std::unique_ptr<DockArea::Node>& DockArea::slotOf(Node* node) {
  if (!node->parent) return root;
  for (auto& child : node->parent->children)
    if (child.get() == node) return child;
  return root; // not reached: a node is among its parent's children
}

// Takes a node out of the tree and hands it to the caller; detaching the root leaves the area
// empty. The node's former parent may be destroyed on the way, so no pointer to it may be used
// afterwards.
std::unique_ptr<DockArea::Node> DockArea::detach(Node* node) {
  Node* parent = node->parent;
  if (!parent) {
    std::unique_ptr<Node> out = std::move(root);
    return out;
  }
  const auto index = static_cast<std::size_t>(
      std::find_if(parent->children.begin(), parent->children.end(),
                   [node](const std::unique_ptr<Node>& c) { return c.get() == node; }) -
      parent->children.begin());
  std::unique_ptr<Node> out = std::move(parent->children[index]);
  const float share = parent->ratios[index];
  parent->children.erase(parent->children.begin() + static_cast<std::ptrdiff_t>(index));
  parent->ratios.erase(parent->ratios.begin() + static_cast<std::ptrdiff_t>(index));
  // The freed share goes to the node that slid into the gap, or to the last one. From 0.2, 0.3,
  // 0.5, removing the first gives 0.5, 0.5 and removing the last gives 0.2, 0.8, so the sum stays
  // 1.
  if (!parent->ratios.empty()) parent->ratios[std::min(index, parent->ratios.size() - 1)] += share;
  if (parent->children.size() == 1) {
    // A split of one is no split: its child takes its place.
    std::unique_ptr<Node> only = std::move(parent->children[0]);
    // Must be read before the assignment below destroys the parent. The grandparent's ratios stay
    // untouched, so the child inherits the parent's share.
    only->parent = parent->parent;
    slotOf(parent) = std::move(only); // destroys the parent
  }
  out->parent = nullptr;
  return out;
}

void DockArea::insertAt(std::unique_ptr<Node> node, Node* target, int side) {
  // A side outside the range, such as Centre, counts as Bottom.
  if (side < Left || side > Bottom) side = Bottom;
  const bool horizontal = side == Left || side == Right;
  const bool before = side == Left || side == Top;
  Node* parent = target->parent;
  // When the parent already runs in the wanted direction, the node joins it and takes half the
  // target's share: to the right of the first in 0.6, 0.4 the ratios become 0.3, 0.3, 0.4.
  // Otherwise the target is wrapped in a new split.
  if (parent && parent->horizontal == horizontal) {
    const auto index = static_cast<std::size_t>(
        std::find_if(parent->children.begin(), parent->children.end(),
                     [target](const std::unique_ptr<Node>& c) { return c.get() == target; }) -
        parent->children.begin());
    const float half = parent->ratios[index] / 2;
    parent->ratios[index] = half;
    const std::size_t at = before ? index : index + 1;
    node->parent = parent;
    parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(at),
                            std::move(node));
    parent->ratios.insert(parent->ratios.begin() + static_cast<std::ptrdiff_t>(at), half);
    return;
  }
  // A group dropped at the edge of the whole layout takes a narrow strip.
  const float w = parent ? 0.5f : 0.28f;
  // The slot is emptied and refilled without touching the parent's list, so the reference stays
  // valid and the new split keeps the target's share. makeSplit points both children at itself;
  // the split's own parent is set afterwards.
  std::unique_ptr<Node>& slot = slotOf(target);
  std::unique_ptr<Node> taken = std::move(slot);
  std::vector<Weighted> pair;
  if (before) {
    pair.push_back({std::move(node), w});
    pair.push_back({std::move(taken), 1 - w});
  } else {
    pair.push_back({std::move(taken), 1 - w});
    pair.push_back({std::move(node), w});
  }
  std::unique_ptr<Node> split = makeSplit(horizontal, std::move(pair));
  split->parent = parent;
  slot = std::move(split);
}

void DockArea::layout() {
  // Splitters hold node pointers, so the list is rebuilt in full each time; a pointer from
  // splitterAt is good until the next layout.
  splitters.clear();
  if (root) layoutNode(*root, bounds);
}

// A leaf needs the width of its widest tab, hidden ones included, so switching tabs does not
// resize the card. A row adds its children and the gaps (200 and 150 give 356), while a column
// takes the widest.
float DockArea::minimumWidth(const Node& node) const {
  float width = 0;
  if (!node.isSplit) {
    for (const Panel* panel : node.tabs) {
      const float own = panel ? panel->minimumWidth() : 0;
      if (std::isfinite(own)) width = std::max(width, own);
    }
    return width;
  }
  for (const auto& child : node.children) {
    const float own = minimumWidth(*child);
    width = node.horizontal ? width + own : std::max(width, own);
  }
  if (node.horizontal && !node.children.empty())
    width += static_cast<float>(node.children.size() - 1) * kGap;
  return width;
}

namespace {

// The children's widths from their shares, raised to their minimums with
// the difference taken from the others in proportion to what they have
// above theirs. When even the minimums do not fit, they share the room in
// their proportion.
std::vector<float> rowWidths(const std::vector<float>& ratios, const std::vector<float>& minimums,
                             float usable) {
  const std::size_t n = ratios.size();
  std::vector<float> widths(n);
  for (std::size_t i = 0; i < n; ++i)
    widths[i] = usable * ratios[i];
  float needed = 0;
  for (float m : minimums)
    needed += m;
  // Without any minimum the shares stand as they are.
  if (needed <= 0) return widths;
  // Minimums of 300 and 100 in a room of 200 give 150 and 50.
  if (needed >= usable) {
    for (std::size_t i = 0; i < n; ++i)
      widths[i] = usable * minimums[i] / needed;
    return widths;
  }
  std::vector<bool> held(n, false);
  for (std::size_t pass = 0; pass < n; ++pass) {
    // Shares 0.2 and 0.8 of 600 with minimums 200 and 100 start at 120 and 480. The first lacks 80
    // and is held at 200; the second has 380 above its minimum, keeps 300 of it and ends at 400,
    // so the sum is still 600.
    float shortfall = 0, slack = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (held[i]) continue;
      if (widths[i] < minimums[i]) {
        shortfall += minimums[i] - widths[i];
        widths[i] = minimums[i];
        held[i] = true;
      }
    }
    if (shortfall <= 0) break;
    for (std::size_t i = 0; i < n; ++i)
      if (!held[i]) slack += widths[i] - minimums[i];
    if (slack <= 0) break;
    // The others shrink towards their minimums but not below, so the next pass finds no shortfall
    // and ends the loop.
    const float keep = std::max(0.0f, 1 - shortfall / slack);
    for (std::size_t i = 0; i < n; ++i)
      if (!held[i]) widths[i] = minimums[i] + (widths[i] - minimums[i]) * keep;
  }
  return widths;
}

} // namespace

void DockArea::layoutNode(Node& node, const gfx::Rect& r) {
  node.rect = r;
  if (node.isSplit) {
    const std::size_t n = node.children.size();
    const bool h = node.horizontal;
    const float start = h ? r.left : r.top;
    const float far = h ? r.right : r.bottom;
    // The gaps come off first, so the ratios share out only what the children can use.
    const float usable = (far - start) - static_cast<float>(n - 1) * kGap;
    std::vector<float> sizes(n);
    for (std::size_t i = 0; i < n; ++i)
      sizes[i] = usable * node.ratios[i];
    // Minimums apply to widths alone; the heights in a column follow the ratios.
    if (h) {
      std::vector<float> minimums(n);
      for (std::size_t i = 0; i < n; ++i)
        minimums[i] = minimumWidth(*node.children[i]);
      sizes = rowWidths(node.ratios, minimums, usable);
    }
    float p = start;
    for (std::size_t i = 0; i < n; ++i) {
      // Ends are rounded to whole points and the last child takes the rest. Three equal shares of
      // 1000 come to 329.33 each, so the children get 329, 329 and 330 and the row ends exactly at
      // the edge.
      const float end = i + 1 == n ? far : p + std::round(sizes[i]);
      layoutNode(*node.children[i],
                 h ? gfx::Rect{p, r.top, end, r.bottom} : gfx::Rect{r.left, p, r.right, end});
      if (i + 1 < n) {
        // The zone covers the gap and one point of the card on either side. Splitter i lies
        // between children i and i + 1.
        const gfx::Rect zone = h ? gfx::Rect{end - 1, r.top, end + kGap + 1, r.bottom}
                                 : gfx::Rect{r.left, end - 1, r.right, end + kGap + 1};
        splitters.push_back({&node, static_cast<int>(i), zone});
      }
      p = end + kGap;
    }
    return;
  }
  const gfx::Rect content{r.left, r.top + kHeader + 1, r.right, r.bottom};
  for (std::size_t i = 0; i < node.tabs.size(); ++i) {
    Panel* panel = node.tabs[i];
    // Hidden tabs keep their old bounds until they become active. A panel that fills its node also
    // gets the area under the header.
    panel->visible = static_cast<int>(i) == node.active;
    if (panel->visible) panel->setBounds(panel->fillsNode() ? r : content);
  }
}

DockArea::TabStrip DockArea::tabStrip(const Node& node) const {
  TabStrip strip;
  // Measured in the Medium role even for inactive tabs, which are drawn in Regular, so tabs do not
  // shift when another one becomes active.
  for (const Panel* p : node.tabs)
    strip.width += textWidth(p->title, font_role::Medium) + kTabPadding;
  const float width = node.rect.width();
  // Among several tabs the grip gives way first. Titles of 60 and 80 make a strip of 180, which
  // needs a card 236 wide to keep the grip; at 200 it is dropped, and the tabs are scaled by
  // 174/180.
  strip.showsGrip = node.tabs.size() <= 1 || width >= strip.width + 2 * kTabLeft + kGripReserve;
  const float reserve = editable && strip.showsGrip ? kGripReserve : 0;
  // At least 1, so that the scale stays positive in a very narrow card.
  const float avail = std::max(width - 2 * kTabLeft - reserve, 1.0f);
  if (strip.width > avail) strip.scale = avail / strip.width;
  return strip;
}

// An empty rectangle means there is no grip. The active panel can push it to the left by the room
// it reserves in the header.
gfx::Rect DockArea::gripRect(const Node& node) const {
  if (node.isSplit || !editable || !tabStrip(node).showsGrip) return {};
  const Panel* active =
      node.tabs.empty() ? nullptr : node.tabs[static_cast<std::size_t>(node.active)];
  const float right = node.rect.right - kGripRight - (active ? active->headerReserve() : 0);
  return {right - kGripWidth, node.rect.top + kTabTop, right, node.rect.top + kTabTop + kTabHeight};
}

gfx::Rect DockArea::tabRect(const Node& node, int index) const {
  if (node.isSplit || index < 0 || index >= static_cast<int>(node.tabs.size())) return {};
  const TabStrip strip = tabStrip(node);
  // Tabs follow each other without a gap: with widths 80 and 100 at scale 1, the second runs from
  // 93 to 193 past the card's left edge.
  float x = node.rect.left + kTabLeft;
  for (int j = 0; j < index; ++j)
    x += (textWidth(node.tabs[static_cast<std::size_t>(j)]->title, font_role::Medium) +
          kTabPadding) *
         strip.scale;
  const float w = (textWidth(node.tabs[static_cast<std::size_t>(index)]->title, font_role::Medium) +
                   kTabPadding) *
                  strip.scale;
  return {x, node.rect.top + kTabTop, x + w, node.rect.top + kTabTop + kTabHeight};
}

std::vector<gfx::Rect> DockArea::playheadCards() const {
  std::vector<gfx::Rect> cards;
  if (!root || !visible) return cards;
  forEachNode(root.get(), [&](Node& n) {
    if (n.isSplit || n.tabs.empty()) return;
    const Panel* active = n.tabs[static_cast<std::size_t>(n.active)];
    if (!active || !active->visible || !active->followsPlayhead() || n.rect.isEmpty()) return;
    // A panel that names no parts stands for its whole card. Named parts are cut to the card, and
    // one that lies outside it adds nothing.
    const std::vector<gfx::Rect> parts = active->playheadParts();
    if (parts.empty()) cards.push_back(n.rect);
    for (const gfx::Rect& part : parts)
      if (const gfx::Rect r = part.intersect(n.rect); !r.isEmpty()) cards.push_back(r);
  });
  return cards;
}

void DockArea::paint(Painter& painter) {
  if (!root) return;
  // A card's shadow falls this far outside it (a blur of sigma 12 moved
  // down by 6); all else a node draws stays within its card.
  constexpr float kShadowReach = 48;
  forEachNode(root.get(), [&](Node& n) {
    if (n.isSplit) return;
    if (painter.reaches(n.rect)) {
      paintNode(painter, n);
      return;
    }
    // A node apart from what this paint renews adds at most its shadow.
    if (!painter.reaches(n.rect.outset(kShadowReach))) return;
    // Fill, radius and outline must match the first step of paintNode, so that the shadow renewed
    // here is the same as the one drawn with the whole card.
    const Panel* active = n.tabs.empty() ? nullptr : n.tabs[static_cast<std::size_t>(n.active)];
    painter.fillCard(n.rect, kCardRadius, active ? active->background() : theme().panel,
                     !active || active->wantsOutline());
  });
}

void DockArea::paintNode(Painter& painter, const Node& node) {
  const Theme& t = theme();
  const gfx::Rect& r = node.rect;
  Panel* active = node.tabs.empty() ? nullptr : node.tabs[static_cast<std::size_t>(node.active)];
  const bool outline = !active || active->wantsOutline();
  painter.fillCard(r, kCardRadius, active ? active->background() : t.panel, outline);

  // Clipped to the card's rounded corners and to the panel's own bounds. Must be called only with
  // an active panel, as both calls below make sure.
  const auto paintPanel = [&] {
    gfx::Canvas& canvas = painter.canvas();
    canvas.save();
    painter.clipRoundRect(r, kCardRadius);
    canvas.clipRect(active->bounds, true);
    active->paint(painter);
    canvas.restore();
  };
  const bool fills = active && active->fillsNode();
  // A filling panel is painted before the tabs so that they lie on top of it. It also covers the
  // card's edge, so the outline is stroked after it, unless its alpha is 0.
  if (fills) {
    paintPanel();
    if (active->wantsOutline() && (t.outline >> 24) != 0)
      painter.strokeRoundRect(r, kCardRadius, t.outline, 1);
  }

  // True just for the card that holds the pressed panel, once the drag has begun; its titles are
  // dimmed and its grip stays lit.
  const bool dragged =
      drag_.dragStarted && drag_.pressedPanel && nodeOf(drag_.pressedPanel) == &node;
  const std::size_t n = node.tabs.size();
  if (n > 1) {
    const gfx::Rect first = tabRect(node, 0);
    const gfx::Rect last = tabRect(node, static_cast<int>(n) - 1);
    painter.fillRoundRect({first.left - 3, first.top - 3, last.right + 3, first.bottom + 3}, 10,
                          t.raised);
    for (std::size_t i = 0; i < n; ++i) {
      const gfx::Rect tab = tabRect(node, static_cast<int>(i));
      const bool isActive = static_cast<int>(i) == node.active;
      if (isActive) painter.fillRoundRect(tab, 8, t.control);
      const int role = isActive ? font_role::Medium : font_role::Regular;
      const std::uint32_t colour = dragged ? t.textDisabled : isActive ? t.text : t.text2;
      Panel& panel = *node.tabs[i];
      // The 8 taken off leaves 4 free on either side of the centred title.
      painter.drawText(panel.tabLabel.shortened(panel.title, role, tab.width() - 8), tab, role,
                       colour, Align::Center);
    }
  } else if (n == 1) {
    // The panel may draw the header itself. Its answer is kept in ownHeader, where ownHeaderAt
    // reads it, so that test reflects the last paint.
    active->ownHeader = active->paintHeader(painter, headerBand(r));
    if (!active->ownHeader)
      painter.drawText(active->title, {r.left + 16, r.top, r.right - 12, r.top + kHeader},
                       font_role::Medium, dragged ? t.textDisabled : t.text);
  }

  if (active && !fills) paintPanel();

  const gfx::Rect grip = gripRect(node);
  const bool hovered = inBand(r, drag_.hoverPoint);
  // The grip appears while the pointer is in the header band or the card is being dragged.
  if (grip.isEmpty() || !(dragged || hovered)) return;
  const bool lit = dragged || grip.contains(drag_.hoverPoint);
  if (lit) painter.fillRoundRect(grip, 8, t.control);
  // Two columns of three dots, 5 apart and centred: x at cx - 2.5 and cx + 2.5, y at cy - 5, cy
  // and cy + 5.
  const float cx = (grip.left + grip.right) / 2, cy = (grip.top + grip.bottom) / 2;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      painter.fillCircle(cx - 2.5f + 5.0f * static_cast<float>(i),
                         cy - 5 + 5.0f * static_cast<float>(j), 1.3f, lit ? t.text : t.text3);
}

Widget* DockArea::hitTest(gfx::Point p) {
  if (!visible || !bounds.contains(p)) return nullptr;
  // The area claims splitters, grips and headers ahead of the panels, which may lie beneath them:
  // splitter zones reach into the cards, and a filling panel lies under its header. While a panel
  // is being moved, every point belongs to the area.
  if (drag_.movingPanel || splitterAt(p) || gripAt(p) || headerAt(p)) return this;
  for (Panel* panel : panels)
    if (panel->visible)
      if (Widget* hit = panel->hitTest(p)) return hit;
  // Points that no visible panel claims hit nothing, not the area.
  return nullptr;
}

const DockArea::Splitter* DockArea::splitterAt(gfx::Point p) const {
  for (const Splitter& s : splitters)
    if (s.rect.contains(p)) return &s;
  return nullptr;
}

DockArea::Node* DockArea::headerAt(gfx::Point p) const {
  Node* found = nullptr;
  forEachNode(root.get(), [&](Node& n) {
    if (!found && !n.isSplit && inBand(n.rect, p)) found = &n;
  });
  return found;
}

DockArea::Node* DockArea::gripAt(gfx::Point p) const {
  Node* found = nullptr;
  forEachNode(root.get(), [&](Node& n) {
    if (!found && !n.isSplit && gripRect(n).contains(p)) found = &n;
  });
  return found;
}

DockArea::Node* DockArea::ownHeaderAt(gfx::Point p) const {
  Node* found = nullptr;
  forEachNode(root.get(), [&](Node& n) {
    // With several tabs the strip takes the band, so a flag left from an earlier paint as a single
    // tab must not count.
    if (!found && !n.isSplit && n.tabs.size() == 1 && n.tabs[0]->ownHeader && inBand(n.rect, p))
      found = &n;
  });
  return found;
}

} // namespace tarn::ui
