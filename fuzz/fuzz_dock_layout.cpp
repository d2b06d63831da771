// Dock layout texts from outside: a refused text leaves the tree as it was;
// an accepted one gives a sound tree (each panel once, shares that add up,
// groups showing their front tab) that is written back and reads as itself.
#include "fuzz_check.h"
#include "ui/dock_area.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace tarn;

namespace {

const char* const kPanels[] = {"project", "viewer", "timeline", "effects", "curves", "grade"};

std::unique_ptr<ui::DockArea> makeArea() {
  auto area = std::make_unique<ui::DockArea>();
  for (const char* id : kPanels)
    area->addPanel(std::make_unique<ui::Panel>(id, id));
  area->bounds = {0, 0, 1000, 600};
  return area;
}

void checkNode(const ui::DockArea::Node& node, const ui::DockArea::Node* parent,
               std::set<const ui::Panel*>& seen) {
  fuzz::check(node.parent == parent, "a node whose parent is not the node above it");
  fuzz::check(std::isfinite(node.rect.left) && std::isfinite(node.rect.top) &&
                  std::isfinite(node.rect.right) && std::isfinite(node.rect.bottom),
              "a node laid out off any finite place");
  if (!node.isSplit) {
    fuzz::check(!node.tabs.empty(), "a tab group without tabs");
    fuzz::check(node.children.empty(), "a tab group with children");
    fuzz::check(node.active >= 0 && node.active < static_cast<int>(node.tabs.size()),
                "the front tab outside the group");
    for (std::size_t i = 0; i < node.tabs.size(); ++i) {
      fuzz::check(seen.insert(node.tabs[i]).second, "a panel in two places");
      fuzz::check(node.tabs[i]->visible == (static_cast<int>(i) == node.active),
                  "a tab shown other than the group's front one");
    }
    return;
  }
  fuzz::check(node.children.size() >= 2, "a split of fewer than two");
  fuzz::check(node.ratios.size() == node.children.size(), "a split without a share per child");
  double sum = 0;
  for (float share : node.ratios) {
    fuzz::check(std::isfinite(share) && share > 0, "a share that is no room");
    sum += share;
  }
  fuzz::check(std::abs(sum - 1) < 1e-3, "shares that do not add up to the whole");
  for (const auto& child : node.children) {
    fuzz::check(child != nullptr, "a split with an empty child");
    checkNode(*child, &node, seen);
  }
}

// The tree's shape, tabs and front tabs as text; its shares beside it.
void describe(const ui::DockArea::Node& node, std::string& shape, std::vector<float>& shares) {
  if (!node.isSplit) {
    shape += "[";
    for (const ui::Panel* panel : node.tabs)
      shape += panel->id + " ";
    shape += std::to_string(node.active) + "]";
    return;
  }
  shape += node.horizontal ? "h(" : "v(";
  for (const auto& child : node.children)
    describe(*child, shape, shares);
  shape += ")";
  shares.insert(shares.end(), node.ratios.begin(), node.ratios.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::text(data, size));
  auto area = makeArea();
  area->setRoot(area->makeTabs({"viewer", "timeline"}, 1));
  const ui::DockArea::Node* before = area->root.get();
  const std::string saved = area->saveLayout();
  if (!area->loadLayout(text)) {
    fuzz::check(area->root.get() == before, "a refused text replaced the tree");
    fuzz::check(area->saveLayout() == saved, "a refused text changed the tree");
    return 0;
  }
  fuzz::check(area->root != nullptr, "an accepted text without a tree");
  std::set<const ui::Panel*> seen;
  checkNode(*area->root, nullptr, seen);
  for (const ui::Panel* panel : area->panels)
    fuzz::check(!panel->visible || seen.count(panel) == 1, "a panel shown without its place");
  fuzz::check(seen.count(area->findPanel("viewer")) && seen.count(area->findPanel("timeline")),
              "a tree without the viewer or the timeline");
  // What is written reads back as the same tree. Shares below the least a
  // pane is given are raised again as they are read (before the shares are
  // normalised), so only a tree whose shares are all above it keeps them.
  const std::string written = area->saveLayout();
  auto again = makeArea();
  fuzz::check(again->loadLayout(written), "a written layout that does not read back");
  std::string shape, shapeAgain;
  std::vector<float> shares, sharesAgain;
  describe(*area->root, shape, shares);
  describe(*again->root, shapeAgain, sharesAgain);
  fuzz::check(shape == shapeAgain, "a written layout that reads back as another tree");
  if (std::all_of(shares.begin(), shares.end(), [](float s) { return s >= 0.0201f; }))
    for (std::size_t i = 0; i < shares.size(); ++i)
      fuzz::check(std::abs(shares[i] - sharesAgain[i]) < 1e-6f,
                  "a written layout that reads back with other shares");
  return 0;
}
