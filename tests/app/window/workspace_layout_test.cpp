// The workspaces' default dock arrangements: which side panels each shows,
// the columns around the viewer with their widths, and the timeline's share.
#include "app/window/workspace_layout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

// Every panel the main window docks.
std::unique_ptr<ui::DockArea> mainDock() {
  auto dock = std::make_unique<ui::DockArea>();
  // Each id doubles as the panel's second argument, as only ids are compared here. The console is
  // docked in every case, so the tests can tell when a layout leaves it out.
  for (const char* id : {"project", "effectControls", "viewer", "colorGrade", "curves",
                         "textAnimator", "effects", "timeline", "pluginConsole"})
    dock->addPanel(std::make_unique<ui::Panel>(id, id));
  dock->setBounds({0, 0, 1440, 848});
  return dock;
}

// What one leaf of the dock tree should hold: its tab ids in order, the id of the tab in front,
// and its share of the parent split, from 0 to 1.
struct Column {
  std::vector<std::string> tabs;
  std::string active;
  float weight = 0;
};

// Keeps the tab order, so comparing the result also catches tabs that are swapped.
std::vector<std::string> tabIds(const ui::DockArea::Node& node) {
  std::vector<std::string> ids;
  for (const ui::Panel* panel : node.tabs)
    ids.push_back(panel->id);
  return ids;
}

// The ratio comes in separately because the parent split stores it, not the leaf. A failed ASSERT
// here leaves only this helper; the calling test goes on to its next check.
void expectColumn(const ui::DockArea::Node& node, float ratio, const Column& want,
                  const std::string& where) {
  ASSERT_FALSE(node.isSplit) << where;
  EXPECT_EQ(tabIds(node), want.tabs) << where;
  // Guards the index on the next line, which an empty leaf would overrun.
  ASSERT_LT(node.active, static_cast<int>(node.tabs.size())) << where;
  EXPECT_EQ(node.tabs[static_cast<std::size_t>(node.active)]->id, want.active) << where;
  EXPECT_NEAR(ratio, want.weight, 1e-5) << where;
}

TEST(WorkspaceLayout, ColumnsAroundTheViewerAboveTheTimeline) {
  // The second tab is the one in front, so the active tab can't be taken to be the first.
  const Column projectGroup{{"project", "effectControls"}, "effectControls", 0.24f};
  const Column grade{{"colorGrade"}, "colorGrade", 0.118f};
  const Column curves{{"curves", "textAnimator"}, "curves", 0.135f};
  const Column effects{{"effects"}, "effects", 0.095f};
  struct Row {
    std::string name;
    int workspace;
    bool developerMode;
    std::set<std::string> shown;
    std::vector<Column> columns;
    float timeline;
  };
  const std::set<std::string> all = workspacePanels(builtInPanels(), Standard, false);
  // With the whole first group gone its column disappears, and the viewer takes over the width:
  // 0.412 + 0.24 = 0.652.
  std::set<std::string> noFirst = all;
  noFirst.erase("project");
  noFirst.erase("effectControls");
  // Side columns keep their fixed shares and the viewer gets what remains. In Cut that is 1 - 0.24
  // - 0.095 = 0.665. A group with one panel left keeps its full width, so textAnimator alone still
  // has 0.135 and becomes the active tab. The console joins the effects column as a second tab
  // without widening it.
  const std::vector<Row> rows = {
      {"Standard",
       Standard,
       false,
       all,
       {projectGroup, grade, {{"viewer"}, "viewer", 0.412f}, curves, effects},
       0.38f},
      {"3D Space",
       Space3D,
       false,
       workspacePanels(builtInPanels(), Space3D, false),
       {projectGroup, {{"viewer"}, "viewer", 0.76f}},
       0.25f},
      {"Cut",
       Cut,
       false,
       workspacePanels(builtInPanels(), Cut, false),
       {projectGroup, {{"viewer"}, "viewer", 0.665f}, effects},
       0.45f},
      {"Custom without a layout",
       Custom,
       false,
       workspacePanels(builtInPanels(), Custom, false),
       {projectGroup, grade, {{"viewer"}, "viewer", 0.412f}, curves, effects},
       0.38f},
      {"no side panel", Standard, false, {}, {{{"viewer"}, "viewer", 1.0f}}, 0.38f},
      {"first group hidden",
       Standard,
       false,
       noFirst,
       {grade, {{"viewer"}, "viewer", 0.652f}, curves, effects},
       0.38f},
      {"one panel of a group",
       Standard,
       false,
       {"textAnimator"},
       {{{"viewer"}, "viewer", 0.865f}, {{"textAnimator"}, "textAnimator", 0.135f}},
       0.38f},
      {"Developer Mode",
       Cut,
       true,
       workspacePanels(builtInPanels(), Cut, true),
       {projectGroup,
        {{"viewer"}, "viewer", 0.665f},
        {{"effects", "pluginConsole"}, "effects", 0.095f}},
       0.45f},
  };
  for (const Row& row : rows) {
    // A fresh dock for each row, so no arrangement carries over from the row before.
    auto dock = mainDock();
    buildWorkspaceLayout(*dock, builtInPanels(), row.shown, row.workspace, row.developerMode);
    ASSERT_NE(dock->root, nullptr) << row.name;
    const ui::DockArea::Node& root = *dock->root;
    ASSERT_TRUE(root.isSplit) << row.name;
    // Not horizontal means stacked: the row of columns is child 0 and the timeline child 1.
    EXPECT_FALSE(root.horizontal) << row.name;
    ASSERT_EQ(root.children.size(), 2u) << row.name;
    expectColumn(*root.children[1], root.ratios[1], {{"timeline"}, "timeline", row.timeline},
                 row.name + " timeline");
    EXPECT_NEAR(root.ratios[0], 1.0f - row.timeline, 1e-5) << row.name;

    const ui::DockArea::Node& top = *root.children[0];
    // A lone column has no split to read a ratio from, so its expected weight is passed in and
    // just its tabs are really compared. The row then skips the check of placed panels below.
    if (row.columns.size() == 1) {
      // A single column is the top row itself, not a split of one.
      expectColumn(top, row.columns[0].weight, row.columns[0], row.name);
      continue;
    }
    ASSERT_TRUE(top.isSplit) << row.name;
    EXPECT_TRUE(top.horizontal) << row.name;
    ASSERT_EQ(top.children.size(), row.columns.size()) << row.name;
    for (std::size_t i = 0; i < row.columns.size(); ++i)
      expectColumn(*top.children[i], top.ratios[i], row.columns[i],
                   row.name + " column " + std::to_string(i));
    // Only the panels placed are shown after the layout.
    for (const ui::Panel* panel : dock->panels) {
      // The viewer and the timeline are placed without being listed in the shown set. The console
      // needs both its entry there and Developer Mode.
      const bool placed =
          panel->id == "viewer" || panel->id == "timeline" ||
          (row.shown.count(panel->id) && (panel->id != "pluginConsole" || row.developerMode));
      // A panel left out stays in the dock's list but has no node.
      EXPECT_EQ(dock->nodeOf(panel) != nullptr, placed) << row.name << " " << panel->id;
    }
  }
}

TEST(WorkspaceLayout, EachWorkspaceShowsItsGroups) {
  using Set = std::set<std::string>;
  // The viewer and the timeline are not part of these sets.
  const Set everything = {"project", "effectControls", "colorGrade",
                          "curves",  "textAnimator",   "effects"};
  Set everythingWithConsole = everything;
  everythingWithConsole.insert("pluginConsole");
  struct Row {
    int workspace;
    bool developerMode;
    Set shown;
  };
  // Developer Mode adds the console where effects is shown, as in Standard and Cut. Space3D has no
  // effects panel and gives the same two panels in either mode.
  for (const Row& row : {
           Row{Standard, false, everything},
           Row{Custom, false, everything},
           Row{Standard, true, everythingWithConsole},
           Row{Space3D, false, {"project", "effectControls"}},
           Row{Space3D, true, {"project", "effectControls"}},
           Row{Cut, false, {"project", "effectControls", "effects"}},
           Row{Cut, true, {"project", "effectControls", "effects", "pluginConsole"}},
       })
    EXPECT_EQ(workspacePanels(builtInPanels(), row.workspace, row.developerMode), row.shown)
        << row.workspace << " " << row.developerMode;
}

} // namespace
} // namespace tarn::app
