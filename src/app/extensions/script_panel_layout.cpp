// The element tree turned into rectangles: heights measured per width,
// columns and groups stacked top to bottom, rows side by side, the whole tree
// scrolled inside the panel, the text fields kept over their nodes, and the
// node under a point.
#include "app/extensions/script_panel.h"

#include "ui/text_field.h"
#include "ui/text_paint.h"

#include <cmath>

namespace tarn::app {
namespace {

using json = nlohmann::json;
using Node = ScriptPanel::Node;

constexpr float kMargin = 10;
constexpr float kHeader = ScriptPanel::kGroupHeader;
constexpr float kGroupIndent = 8;
constexpr float kGroupSlack = 4;
constexpr float kControlHeight = 26;
constexpr float kListRow = ScriptPanel::kListRow;
constexpr float kListFrame = 4;
constexpr float kLabelShare = 0.38f;
constexpr float kLabelMost = 110;
constexpr float kLabelGap = 6;

const gfx::Rect kEmpty{0, 0, 0, 0};

float numberOf(const json& props, std::string_view name, double fallback) {
  return static_cast<float>(numberProp(props, name, fallback));
}

// The children share a column's height in proportion to their "grow".
float columnGrow(const Node& child) {
  // Without a "grow" the answer is 0, and arrangeNode then leaves the child at its measured
  // height.
  return numberOf(child.props, "grow", 0);
}

// A row child that takes a share of the free width, by its weight.
float rowWeight(const Node& child) {
  return std::max(numberOf(child.props, "grow", 1), 1.0f);
}

// The text fields of "text" nodes follow their nodes; those below a closed
// group hide with it rather than float where its children were.
void placeFields(const Node& node, bool shown, const gfx::Rect& bounds,
                 std::map<std::string, ui::SearchField*>& fields,
                 const std::function<bool(const Node&)>& isOpen) {
  if (node.type == "text")
    if (const auto found = fields.find(node.key); found != fields.end()) {
      const gfx::Rect place = shown && !node.rect.isEmpty()
                                  ? controlRect(node.rect, hasProp(node.props, "label"))
                                  : kEmpty;
      found->second->setBounds(place);
      // Being scrolled wholly above or below the panel hides a field as well, though its node
      // keeps a real rectangle.
      found->second->visible =
          !place.isEmpty() && place.bottom > bounds.top && place.top < bounds.bottom;
    }
  // The walk goes on below a closed group with shown false, because the fields down there still
  // have to be emptied and hidden.
  const bool open = shown && (node.type != "group" || isOpen(node));
  for (const Node& child : node.children)
    placeFields(child, open, bounds, fields, isOpen);
}

// Depth first: a node is searched only if the point lies in its own rectangle, and the first child
// that answers wins. A point on a label or in the gap of a row gives null.
const Node* hitIn(const Node& node, gfx::Point p) {
  if (node.rect.isEmpty() || !node.rect.contains(p)) return nullptr;
  // A group is not among the interactive types, so its header answers here, ahead of the children.
  if (node.type == "group" && p.y < node.rect.top + kHeader) return &node;
  for (const Node& child : node.children)
    if (const Node* found = hitIn(child, p)) return found;
  return isInteractive(node) ? &node : nullptr;
}

} // namespace

int fontRoleFor(const json& font, int fallback) {
  if (!font.is_string()) return fallback;
  // The index in this list is the font role, so the order must stay: lineHeightFor and the paint
  // code use the bare numbers, 3 for "title" and 4 for "caption".
  static constexpr std::string_view kStyles[] = {"body",  "medium",  "semibold",
                                                 "title", "caption", "mono"};
  const auto& name = font.get_ref<const std::string&>();
  for (int role = 0; role < 6; ++role)
    if (name == kStyles[role]) return role;
  return fallback;
}

float lineHeightFor(int role) {
  if (role == 3) return 24;
  if (role == 4) return 16;
  return 18;
}

// The width a row child claims for itself; 0 means it claims none and arrangeNode gives it a
// weighted share of what is left. A numeric "width" wins over "grow", and "grow" wins over the
// width of the text.
float naturalWidth(const Node& node) {
  const json& width = propValue(node.props, "width");
  if (width.is_number()) return width.get<float>();
  if (hasProp(node.props, "grow")) return 0;
  if (node.type == "label")
    return ui::textWidth(textProp(node.props, "text"),
                         fontRoleFor(propValue(node.props, "font"), 0)) +
           2;
  if (node.type == "button")
    return std::max(ui::textWidth(textProp(node.props, "label"), 1) + 24, kControlHeight);
  // paintNode starts a checkbox's text 22 units in (the box ends at 15, then 7 of space), so the
  // two must change together.
  if (node.type == "checkbox") return ui::textWidth(textProp(node.props, "label"), 0) + 22;
  if (node.type == "spacer") return numberOf(node.props, "size", 8);
  return 0;
}

// The label takes 38 percent of the width up to 110: a rectangle 200 wide gives it 76, and one 400
// wide gives 110 instead of 152.
gfx::Rect labelRect(const gfx::Rect& rect, bool hasLabel) {
  if (!hasLabel) return kEmpty;
  return {rect.left, rect.top, rect.left + std::min(rect.width() * kLabelShare, kLabelMost),
          rect.bottom};
}

gfx::Rect controlRect(const gfx::Rect& rect, bool hasLabel) {
  if (!hasLabel) return rect;
  return {labelRect(rect, true).right + kLabelGap, rect.top, rect.right, rect.bottom};
}

bool isInteractive(const Node& node) {
  static constexpr std::string_view kTypes[] = {"button",   "checkbox", "slider", "number",
                                                "dropdown", "text",     "color",  "tabs",
                                                "list",     "canvas",   "curve"};
  return std::find(std::begin(kTypes), std::end(kTypes), node.type) != std::end(kTypes);
}

bool ScriptPanel::groupIsOpen(const Node& node) const {
  // An entry in groupOpen_ outranks the script's "open" property, which only counts for a key that
  // has no entry.
  if (const auto found = groupOpen_.find(node.key); found != groupOpen_.end()) return found->second;
  return boolProp(node.props, "open", true);
}

void ScriptPanel::layout() {
  if (!hasTree_) return;
  const gfx::Rect b = bounds;
  const float width = b.width() - 2 * kMargin;
  const float viewport = b.height() - 2 * kMargin;
  try {
    // The cache is keyed by node address and its heights hold for one pass only, so it is emptied
    // before measuring and again after arranging, on the failure path too.
    measured_.clear();
    laying_ = true;
    contentHeight_ = measureNode(root_, width);
    // Needs the new content height: content 900 high in a viewport of 500 scrolls at most 400, and
    // content that fits pulls the offset back to 0.
    scrollY_ = clampBetween(scrollY_, 0.0f, std::max(contentHeight_ - viewport, 0.0f));
    const float top = b.top + kMargin - scrollY_;
    // The root gets at least the viewport's height, which gives children with "grow" room to fill
    // when the content is short.
    arrangeNode(root_, {b.left + kMargin, top, b.left + kMargin + width,
                        top + std::max(viewport, contentHeight_)});
    laying_ = false;
    measured_.clear();
    placeFields(root_, true, b, textFields_, [this](const Node& n) { return groupIsOpen(n); });
  } catch (const std::exception& e) {
    laying_ = false;
    measured_.clear();
    failElements(e);
  }
}

float ScriptPanel::measureNode(const Node& node, float width) {
  bool widthMatters = false;
  return measure(node, width, widthMatters);
}

// Answers the height of a node at width w. The flag widthMatters is raised but never cleared, so a
// container can pass one flag to all its children and learn whether any of them depends on the
// width.
float ScriptPanel::measure(const Node& node, float w, bool& widthMatters) {
  if (laying_)
    if (const auto found = measured_.find(&node); found != measured_.end())
      if (found->second.anyWidth || found->second.width == w) {
        // A cached height must report its dependence too; otherwise the parent would be stored as
        // good for any width and reused at the wrong height.
        widthMatters = widthMatters || !found->second.anyWidth;
        return found->second.height;
      }
  ++measureCount_;
  const json& props = node.props;
  const std::string& type = node.type;
  bool own = false; // whether this node's height depends on w
  // Types without a branch below, such as buttons, sliders and dropdowns, keep this height.
  float height = kControlHeight;
  if (type == "column" || type == "group") {
    const bool group = type == "group";
    if (group && !groupIsOpen(node)) {
      height = kHeader;
    } else {
      const float pad = numberOf(props, "padding", 0);
      const float gap = numberOf(props, "gap", 8);
      height = 2 * pad;
      for (const Node& child : node.children)
        height += measure(child, w - 2 * pad, own);
      // Raising the count to 1 before subtracting keeps the unsigned size of an empty container
      // from wrapping around.
      height += gap * static_cast<float>(std::max<std::size_t>(node.children.size(), 1) - 1);
      if (group) height += kHeader + (node.children.empty() ? 0 : kGroupSlack);
    }
  } else if (type == "row") {
    height = 0;
    const float share = w / static_cast<float>(std::max<std::size_t>(node.children.size(), 1));
    for (const Node& child : node.children)
      height = std::max(height, measure(child, share, own));
  } else if (type == "label") {
    height = lineHeightFor(fontRoleFor(propValue(props, "font"), 0));
  } else if (type == "separator") {
    height = 9;
  } else if (type == "spacer") {
    height = numberOf(props, "size", 8);
  } else if (type == "progress") {
    height = 10;
  } else if (type == "list") {
    height = numberOf(props, "rows", 6) * kListRow + kListFrame;
  } else if (type == "canvas") {
    height = numberOf(props, "height", 160);
  } else if (type == "curve") {
    height = numberOf(props, "height", 200);
  } else if (type == "image") {
    const json& given = propValue(props, "height");
    if (given.is_number()) {
      height = given.get<float>();
    } else {
      // With no height given the picture keeps its proportions: 400 by 200 drawn 100 wide is 50
      // high. The node counts as width dependent even when the picture does not load.
      own = true;
      height = kControlHeight;
      if (const gfx::ImageRef picture = loadImage(textProp(props, "src"))) {
        const json& wide = propValue(props, "width");
        const float used = wide.is_number() ? std::min(wide.get<float>(), w) : w;
        height = static_cast<float>(picture->height()) * used /
                 static_cast<float>(std::max(picture->width(), 1));
      }
    }
  }
  widthMatters = widthMatters || own;
  if (laying_) measured_[&node] = {w, height, !own};
  return height;
}

void ScriptPanel::arrangeNode(Node& node, const gfx::Rect& rect) {
  node.rect = rect;
  if (node.type == "column" || node.type == "group") {
    const bool group = node.type == "group";
    float y = rect.top + (group ? kHeader : 0);
    if (group && !groupIsOpen(node)) {
      // Only the direct children are emptied; deeper nodes may keep rectangles from an earlier
      // layout. hitIn stops at the empty child, while placeFields and paintNode go by whether the
      // group is open.
      for (Node& child : node.children)
        child.rect = kEmpty;
      return;
    }
    const float pad = numberOf(node.props, "padding", 0);
    const float gap = numberOf(node.props, "gap", 8);
    const float left = rect.left + pad + (group ? kGroupIndent : 0);
    const float right = rect.right - pad;
    const float bottom = rect.bottom - pad;
    y += pad;
    std::vector<float> heights;
    heights.reserve(node.children.size());
    float growTotal = 0, fixed = 0;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      const Node& child = node.children[i];
      heights.push_back(measureNode(child, right - left));
      const float grow = columnGrow(child);
      if (grow > 0)
        growTotal += grow;
      else
        fixed += heights.back();
      if (i > 0) fixed += gap;
    }
    // What is left for the growing children after the others and all the gaps. With 200 left,
    // children that grow by 1 and 3 get 50 and 150, unless their measured height is larger.
    const float free = std::max(bottom - y - fixed, 0.0f);
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      Node& child = node.children[i];
      const float grow = columnGrow(child);
      const float height = grow > 0 ? std::max(grow * free / growTotal, heights[i]) : heights[i];
      arrangeNode(child, {left, y, right, y + height});
      y += height + gap;
    }
  } else if (node.type == "row") {
    const float gap = numberOf(node.props, "gap", 6);
    std::vector<float> widths;
    widths.reserve(node.children.size());
    float fixed = 0, growTotal = 0;
    for (const Node& child : node.children) {
      widths.push_back(naturalWidth(child));
      if (widths.back() > 0)
        fixed += widths.back();
      else
        growTotal += rowWeight(child);
    }
    const float gaps = gap * static_cast<float>(std::max<std::size_t>(node.children.size(), 1) - 1);
    // In a row 300 wide with gaps of 6, a button of 60 and two children weighing 1 and 2 leave 300
    // - 12 - 60 = 228, shared as 76 and 152.
    const float free = std::max(rect.width() - (gaps + fixed), 0.0f);
    float x = rect.left;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
      Node& child = node.children[i];
      const float width =
          widths[i] > 0 ? widths[i] : rowWeight(child) * free / std::max(growTotal, 1.0f);
      // Measured at the final width and then centred: a child 26 high in a row 40 high starts 7
      // down.
      const float height = measureNode(child, width);
      const float top = rect.top + (rect.height() - height) * 0.5f;
      arrangeNode(child, {x, top, x + width, top + height});
      x += width + gap;
    }
  }
}

const Node* ScriptPanel::nodeAt(gfx::Point point) const {
  return hasTree_ ? hitIn(root_, point) : nullptr;
}

} // namespace tarn::app
