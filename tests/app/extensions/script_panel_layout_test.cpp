// Extension panel layout: heights per width, columns, groups and rows,
// scrolling, the text fields over their nodes, and hit testing, on trees
// that test extensions render.
#include "app/extensions/panel_fixture.h"
#include "ui/text_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::app::testing {
namespace script_panel_layout_test {
namespace {

using Node = ScriptPanel::Node;

// 300 wide and 380 high inside the 10-pixel margin.
const gfx::Rect kBounds{0, 0, 320, 400};

// Adds nothing to its base; it gives these tests a suite name of their own.
class PanelLayoutTest : public ExtensionPanelTest {};

TEST_F(PanelLayoutTest, HeightsOfNodes) {
  struct Case {
    const char* name;
    const char* tree;
    float height; // at width 300
  };
  // Each sum is written in the order the parts stack. The open group with a button is 3 + 3 of
  // padding, a header of 26, a button of 26 and 4 of slack, 62 in all; without children the slack
  // goes too. A list is 22 for each row plus 4. A font that is not a string, such as 7, gives the
  // same 18 as "mono", and an unknown type is 26 high.
  const Case cases[] = {
      {"an empty column is its padding", R"({"type":"column","props":{"padding":7}})", 14},
      {"a column adds its gaps", R"({"type":"column","props":{"gap":5},"children":[
          {"type":"separator"},{"type":"spacer","props":{"size":20}},{"type":"progress"}]})",
       9 + 20 + 10 + 2 * 5},
      {"an open group without children has no slack", R"({"type":"group","props":{"padding":3}})",
       6 + 26},
      {"an open group with children has slack",
       R"({"type":"group","props":{"padding":3},"children":[{"type":"button"}]})", 6 + 26 + 26 + 4},
      {"a closed group is its header whatever its padding",
       R"({"type":"group","props":{"open":false,"padding":40},"children":[{"type":"button"}]})",
       26},
      {"a row is its tallest child", R"({"type":"row","children":[
          {"type":"label"},{"type":"list","props":{"rows":2}},{"type":"canvas","props":{"height":30}}]})",
       2 * 22 + 4},
      {"an empty row", R"({"type":"row"})", 0},
      {"labels by their style", R"({"type":"column","props":{"gap":0},"children":[
          {"type":"label","props":{"font":"title"}},{"type":"label","props":{"font":"caption"}},
          {"type":"label","props":{"font":"mono"}},{"type":"label","props":{"font":7}}]})",
       24 + 16 + 18 + 18},
      {"defaults of the sized nodes", R"({"type":"column","props":{"gap":0},"children":[
          {"type":"list"},{"type":"canvas"},{"type":"curve"},{"type":"spacer"},{"type":"whatever"}]})",
       6 * 22 + 4 + 160 + 200 + 8 + 26},
      {"an image with a height", R"({"type":"image","props":{"height":44,"src":"none.png"}})", 44},
      {"an image that does not load", R"({"type":"image","props":{"src":"none.png"}})", 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto panel = treePanel(c.tree, kBounds);
    ASSERT_TRUE(panel->hasTree());
    // Measuring the root directly gives the height its content needs. Its rect would not do here,
    // because layout stretches the root to the viewport's 380.
    EXPECT_FLOAT_EQ(panel->measureNode(panel->root(), 300), c.height);
  }
}

TEST_F(PanelLayoutTest, RowsShareTheirWidthByGrowAndWidth) {
  // "grow" of any value makes a child flexible with weight max(grow, 1); a
  // numeric "width" wins over "grow".
  auto panel = treePanel(R"({"type":"row","children":[
      {"type":"spacer","props":{"grow":0,"size":4}},
      {"type":"button","props":{"width":50,"grow":3}},
      {"type":"spacer","props":{"grow":false}},
      {"type":"spacer","props":{"grow":2}}]})",
                         kBounds);
  // Free width 300 - 3 gaps of 6 - 50 = 232, over weights 1 + 1 + 2.
  const std::vector<Node>& kids = panel->root().children;
  ASSERT_EQ(kids.size(), 4u);
  // The row starts at the margin of 10. A weight of 1 is worth 232 / 4 = 58, so the second child
  // starts at 10 + 58 + 6 = 74, and the last one, of weight 2, is 116 wide.
  EXPECT_FLOAT_EQ(kids[0].rect.left, 10);
  EXPECT_FLOAT_EQ(kids[0].rect.width(), 58);
  EXPECT_FLOAT_EQ(kids[1].rect.left, 74);
  EXPECT_FLOAT_EQ(kids[1].rect.width(), 50);
  EXPECT_FLOAT_EQ(kids[2].rect.width(), 58);
  EXPECT_FLOAT_EQ(kids[3].rect.left, 10 + 58 + 6 + 50 + 6 + 58 + 6);
  EXPECT_FLOAT_EQ(kids[3].rect.width(), 116);
  // Children are centred on the row, which fills the viewport as the root.
  EXPECT_FLOAT_EQ(kids[1].rect.top, 10 + (380 - 26) / 2.0f);
  // A row does not stretch its children to its own height; the spacer keeps the 4 it asked for.
  EXPECT_FLOAT_EQ(kids[0].rect.height(), 4);
}

// Columns read "grow" more strictly than rows do: true and -1 leave a spacer at its size here,
// while in a row even false makes a child flexible.
TEST_F(PanelLayoutTest, ColumnsGrowOnlyByPositiveNumbersAndNeverShrink) {
  auto panel = treePanel(R"({"type":"column","children":[
      {"type":"label"},
      {"type":"spacer","props":{"grow":1,"size":8}},
      {"type":"spacer","props":{"grow":2,"size":300}},
      {"type":"spacer","props":{"grow":true,"size":10}},
      {"type":"spacer","props":{"grow":-1,"size":6}}]})",
                         kBounds);
  const std::vector<Node>& kids = panel->root().children;
  ASSERT_EQ(kids.size(), 5u);
  // The root fills the 380-pixel viewport; fixed 18 + 10 + 6 + 4 gaps of 8.
  EXPECT_FLOAT_EQ(panel->root().rect.height(), 380);
  // This is 314, shared over weights 1 + 2. The second child gets 314 / 3, about 104.7. The third
  // would get about 209.3 but keeps its 300, and what it takes beyond its share is not taken back
  // from the second, so the content ends up higher than the viewport.
  const float free = 380 - (18 + 10 + 6 + 32);
  EXPECT_FLOAT_EQ(kids[1].rect.height(), free / 3);
  EXPECT_FLOAT_EQ(kids[2].rect.height(), 300); // its share is less than it needs
  EXPECT_FLOAT_EQ(kids[3].rect.height(), 10);
  EXPECT_FLOAT_EQ(kids[4].rect.height(), 6);
  EXPECT_FLOAT_EQ(kids[1].rect.top, 10 + 18 + 8);
}

TEST_F(PanelLayoutTest, ClosedGroupsHideTheirChildrenAndTheUserChoiceWins) {
  auto panel = treePanel(R"({"type":"column","children":[
      {"type":"group","props":{"key":"g","title":"G","open":false,"padding":5},"children":[
        {"type":"button","props":{"key":"b"}},
        {"type":"column","children":[{"type":"button"}]}]}]})",
                         kBounds);
  // This reference is read again after the group opens, so it relies on setGroupOpen() and
  // layout() changing the nodes in place and not building a new tree.
  const Node& group = panel->root().children[0];
  EXPECT_FLOAT_EQ(group.rect.height(), 26);
  for (const Node& child : group.children)
    EXPECT_TRUE(child.rect.isEmpty());
  // The closed group ends at 10 + 26 = 36. The point at 45 is where its button lies once the group
  // is open, so a rect left over in a hidden child would show up here.
  EXPECT_EQ(panel->nodeAt({50, 45}), nullptr);

  // The tree still says "open": false; the choice stored under the node's key overrides it at the
  // next layout.
  panel->setGroupOpen(group.key, true);
  panel->layout();
  // Header, padding, the button, the gap, the inner column, slack.
  EXPECT_FLOAT_EQ(group.rect.height(), 26 + 5 + 26 + 8 + 26 + 5 + 4);
  const Node& button = group.children[0];
  // Children are indented by 8 on the left on top of the padding, but on the right only the
  // padding is taken off: 23 to 305 across, 41 to 67 down.
  EXPECT_EQ(button.rect, (gfx::Rect{10 + 5 + 8, 10 + 26 + 5, 310 - 5, 10 + 26 + 5 + 26}));
  EXPECT_EQ(panel->nodeAt({30, 50}), &button);
}

TEST_F(PanelLayoutTest, HitsFollowEdgesAndInteractiveNodes) {
  auto panel = treePanel(R"({"type":"column","props":{"gap":0},"children":[
      {"type":"label","props":{"text":"L"}},
      {"type":"image","props":{"height":20}},
      {"type":"row","children":[{"type":"spacer","props":{"size":30}}]},
      {"type":"progress"},
      {"type":"group","props":{"title":"G"},"children":[{"type":"slider"}]},
      {"type":"button","props":{"width":100}}]})",
                         kBounds);
  const std::vector<Node>& kids = panel->root().children;
  const Node& group = kids[4];
  const Node& slider = group.children[0];
  const Node& button = kids[5];
  struct Case {
    const char* name;
    gfx::Point at;
    const Node* hit;
  };
  const gfx::Rect b = button.rect;
  // Hits are compared by address, so the expected pointers must come from the tree the panel
  // holds. Header + 25 is still inside the 26-pixel header, while a point just under the slider
  // lies in the group's padding and hits nothing. Left and top edges belong to a node, right and
  // bottom edges do not, so nodes that touch never share a point.
  const Case cases[] = {
      {"a label", {20, 15}, nullptr},
      {"an image", {20, 35}, nullptr},
      {"a row of spacers", {20, 50}, nullptr},
      {"a progress bar", {20, 70}, nullptr},
      {"a group's header", {200, group.rect.top + 25}, &group},
      {"a control in a group", {200, slider.rect.top + 1}, &slider},
      {"a group below its header", {200, slider.rect.bottom + 1}, nullptr},
      {"the left and top edges", {b.left, b.top}, &button},
      {"the right edge", {b.right, b.top + 1}, nullptr},
      {"the bottom edge", {b.left + 1, b.bottom}, nullptr},
      {"the margin", {5, 5}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(panel->nodeAt(c.at), c.hit);
  }
}

TEST_F(PanelLayoutTest, ScrollComesBackWhenTheTreeShrinks) {
  // The command only changes the script's variable; the tree follows at the next render(), and the
  // scroll position is checked after the layout() that comes after it.
  auto panel = folderPanel(
      "var size = 500; tarn.ui.panel(function () {"
      "  return tarn.ui.column([tarn.ui.spacer(size), tarn.ui.button('end')]); });"
      "tarn.addCommand('less', 'Less', function () { size = size > 200 ? 200 : 10; });");
  panel->render();
  panel->setBounds({0, 0, 320, 200});
  EXPECT_FLOAT_EQ(panel->contentHeight(), 500 + 8 + 26);
  panel->scrollTo(1000);
  panel->layout();
  // The viewport is 200 - 2 * 10 = 180 high, so the furthest scroll is 354 and the request for
  // 1000 ends there.
  EXPECT_FLOAT_EQ(panel->scrollY(), 534 - 180); // the end at the viewport's bottom
  EXPECT_FLOAT_EQ(panel->root().children[1].rect.bottom, 190);

  panel->runCommand("less"); // 200
  panel->render();
  panel->layout();
  // The content is now 200 + 8 + 26 = 234, so the old 354 is pulled back to 54.
  EXPECT_FLOAT_EQ(panel->scrollY(), 234 - 180);
  panel->runCommand("less"); // 10
  panel->render();
  panel->layout();
  // With 44 of content in a viewport of 180 the difference is negative, and the limit is 0
  // instead.
  EXPECT_FLOAT_EQ(panel->scrollY(), 0);
  panel->scrollTo(-40);
  panel->layout();
  EXPECT_FLOAT_EQ(panel->scrollY(), 0);
}

TEST_F(PanelLayoutTest, LabelColumnIsAShareOfTheRowUpToAMost) {
  struct Case {
    float width;
    float labelRight, controlLeft;
  };
  // 38 % of 200 is 76; 38 % of 400 would be 152, so the limit of 110 applies. The control starts 6
  // after the label.
  const Case cases[] = {
      {200, 10 + 76, 10 + 76 + 6},   // 38 %
      {400, 10 + 110, 10 + 110 + 6}, // at most 110
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const gfx::Rect row{10, 20, 10 + c.width, 46};
    EXPECT_EQ(labelRect(row, true), (gfx::Rect{10, 20, c.labelRight, 46}));
    EXPECT_EQ(controlRect(row, true), (gfx::Rect{c.controlLeft, 20, row.right, 46}));
    EXPECT_TRUE(labelRect(row, false).isEmpty());
    // Without a label the control takes the whole row, with no gap kept free.
    EXPECT_EQ(controlRect(row, false), row);
  }
}

TEST_F(PanelLayoutTest, TextFieldsLieOverTheirControlsAndHideWithTheirGroup) {
  auto panel = treePanel(R"({"type":"column","children":[
      {"type":"text","props":{"key":"name","label":"Name"}},
      {"type":"text","props":{"key":"bare"}},
      {"type":"group","props":{"key":"g"},"children":[
        {"type":"column","children":[{"type":"text","props":{"key":"deep"}}]}]},
      {"type":"spacer","props":{"size":600}},
      {"type":"text","props":{"key":"below"}}]})",
                         kBounds);
  ASSERT_EQ(panel->textFields().size(), 4u);
  // Fields are found by path: "r" for the root, then each node's key, or its index among its
  // siblings where it has none, as with the 0 of the inner column. These pointers are used again
  // after the group closes, so a hidden field has to stay in the map.
  const ui::SearchField* name = panel->textFields().at("r/name");
  const ui::SearchField* bare = panel->textFields().at("r/bare");
  const ui::SearchField* deep = panel->textFields().at("r/g/0/deep");
  const ui::SearchField* below = panel->textFields().at("r/below");
  EXPECT_EQ(name->bounds, controlRect(panel->root().children[0].rect, true));
  // The row is 300 wide, where 38 % is 114, so the label is already at its limit of 110.
  EXPECT_FLOAT_EQ(name->bounds.left, 10 + 110 + 6);
  EXPECT_TRUE(name->visible);
  EXPECT_EQ(bare->bounds, panel->root().children[1].rect);
  EXPECT_TRUE(deep->visible);
  EXPECT_FALSE(below->visible); // below the viewport

  panel->setGroupOpen("r/g", false);
  panel->layout();
  // The field sits in a column inside the group, so closing has to reach all descendants and not
  // just direct children.
  EXPECT_FALSE(deep->visible);
  EXPECT_TRUE(name->visible);
}

TEST_F(PanelLayoutTest, EachNodeIsMeasuredOnceAtAnyDepth) {
  // Arranging measures the children again at the width it gives them; the
  // layout keeps what it measured, so deep trees are not measured once per
  // level above them.
  std::string tree = R"({"type":"label"})";
  const int depth = 40;
  for (int i = 0; i < depth; ++i)
    tree = std::string(i % 2 ? R"({"type":"column","children":[)"
                             : R"({"type":"group","children":[)") +
           tree + R"(,{"type":"button"}]})";
  auto panel = treePanel(tree, kBounds);
  ASSERT_TRUE(panel->hasTree());
  // The difference leaves out the measuring done while the panel was set up. It also shows that
  // kept heights serve one layout only, since the next one measures every node again.
  const std::uint64_t before = panel->measureCount();
  panel->layout();
  // Each level adds a container and a button around the innermost label: 1 + 2 * 40 = 81 nodes.
  EXPECT_EQ(panel->measureCount() - before, std::uint64_t(1 + 2 * depth));
}

TEST_F(PanelLayoutTest, AReadOfTheWrongKindStopsThePanel) {
  struct Case {
    const char* name;
    const char* tree;
    const char* message;
  };
  // The texts are compared whole, and all but the prefix is the JSON library's own wording, so a
  // library that words its errors differently breaks these cases.
  const Case cases[] = {
      {"an open state that is no boolean", R"({"type":"group","props":{"open":"yes"}})",
       "the panel's elements: [json.exception.type_error.302] type must be boolean, but is "
       "string"},
      {"a group whose props are no object", R"({"type":"group","props":[1]})",
       "the panel's elements: [json.exception.type_error.304] cannot use at() with array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree as the script answers it, past the prelude, which would make
    // the props an object.
    auto panel = folderPanel(std::string("globalThis.__tarn_ui_render = function () { return '") +
                             c.tree + "'; };");
    // The tree is pasted into a single-quoted script string, so a case must not contain a single
    // quote, a backslash or a line break.
    panel->render();
    // Rendering accepts the tree, as the wrong kinds are only met when it is laid out. Stopping
    // then drops the tree, and hit testing must cope with having none.
    ASSERT_TRUE(panel->hasTree());
    panel->setBounds(kBounds);
    EXPECT_EQ(panel->stopMessage(), c.message);
    EXPECT_FALSE(panel->hasTree());
    EXPECT_EQ(panel->nodeAt({20, 20}), nullptr);
  }
}

} // namespace
} // namespace script_panel_layout_test
} // namespace tarn::app::testing
