// The dialog opener over a dock area of test panels and a window-sized host.
#include "app/plugins/ofx_plugins_dialog.h"
#include "app/shell/dialog_opener.h"
#include "app/shell/shortcuts_dialog.h"
#include "app/state/commands.h"
#include "app/window/expression_reference.h"
#include "app/window/licenses_dialog.h"
#include "temp_folder.h"
#include "ui/dock_area.h"
#include "ui/fonts.h"
#include "ui/host.h"
#include "ui/panel.h"
#include "ui/ui_fonts_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app {
namespace dialog_opener_test {
namespace {

struct TestPanel : ui::Panel {
  TestPanel(std::string id) : ui::Panel(id, id) {}
};

// The window's two operations the opener runs, noted in call order.
struct WindowCalls : NoMenuServices {
  // Both overrides write to one list, so a test can check the order across the two operations as
  // well as that each ran.
  void showPluginConsole() override { calls.push_back("console"); }
  void openRenderDialog() override { calls.push_back("render"); }
  std::vector<std::string> calls;
};

class Opener : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(ui::loadUiFonts(tarn::testing::uiFontsDir()));
    ::setenv("TARN_SHORTCUTS_FILE", dir.file("shortcuts.json").c_str(), 1);
    auto area = std::make_unique<ui::DockArea>();
    // The plain pointer is taken before the area is moved into the host, which owns it from then
    // on; dock stays usable as long as the host keeps that root.
    dock = area.get();
    for (const char* id : {"project", "viewer", "timeline", "effectControls", "ext:clock"})
      dock->addPanel(std::make_unique<TestPanel>(id));
    std::vector<ui::DockArea::Weighted> row;
    // The weights share out the space: project and effectControls get 0.3 of the row's width and
    // the viewer 0.7, and the row gets 0.6 of the height above the timeline's 0.4. No group names
    // ext:clock, so that panel starts without a node.
    row.push_back({dock->makeTabs({"project", "effectControls"}, 0), 0.3f});
    row.push_back({dock->makeTabs({"viewer"}, 0), 0.7f});
    std::vector<ui::DockArea::Weighted> whole;
    whole.push_back({ui::DockArea::makeSplit(true, std::move(row)), 0.6f});
    whole.push_back({dock->makeTabs({"timeline"}, 0), 0.4f});
    dock->setRoot(ui::DockArea::makeSplit(false, std::move(whole)));
    host.setRoot(std::move(area));
    // The docking test compares the rectangles of groups, so the area needs real bounds and not
    // just a tree.
    host.root()->setBounds({0, 0, 1440, 900});
    host.resize(1440, 900);
    opener.dock = dock;
    opener.viewer = dock->findPanel("viewer");
    opener.host = &host;
    opener.window = {0, 0, 1440, 900};
    opener.services = &window;
    opener.commandTable = &table;
  }
  // The variable belongs to the whole process; left set, it would point later tests at this test's
  // temporary folder.
  void TearDown() override { ::unsetenv("TARN_SHORTCUTS_FILE"); }

  ui::Panel* panel(const char* id) { return dock->findPanel(id); }

  tarn::testing::TempDir dir;
  // Before the host: the shortcuts editor it holds edits the table.
  CommandTable table;
  ui::Host host{nullptr};
  ui::DockArea* dock = nullptr;
  WindowCalls window;
  DialogOpener opener;
};

TEST_F(Opener, NamesOpenTheirDialogs) {
  openDialog(opener, "@render");
  openDialog(opener, "@pluginconsole");
  EXPECT_EQ(window.calls, (std::vector<std::string>{"render", "console"}));
  // None of these may open an overlay. The fixture gives the opener no state for @compsettings,
  // and @Shortcuts differs from the working name only by its capital letter.
  for (const char* name : {"@plugins", "@compsettings", "@Shortcuts", "nothing"})
    openDialog(opener, name);
  EXPECT_TRUE(host.overlays().empty());

  // The OpenFX plug-ins, modal and centred over the window.
  openDialog(opener, "@ofxplugins");
  ASSERT_EQ(host.overlays().size(), 1u);
  const auto* plugins = dynamic_cast<OfxPluginsDialog*>(host.overlays()[0].widget.get());
  ASSERT_NE(plugins, nullptr);
  EXPECT_TRUE(host.overlays()[0].modal);
  EXPECT_FLOAT_EQ((plugins->bounds.left + plugins->bounds.right) / 2, 720);
  // Each closeOverlay(nullptr) here takes away one overlay, so the counts that follow start again
  // from an empty list.
  host.closeOverlay(nullptr);

  // The two reference dialogs, each centred over the window.
  openDialog(opener, "@expressions");
  openDialog(opener, "@licenses");
  ASSERT_EQ(host.overlays().size(), 2u);
  const auto* reference = dynamic_cast<ExpressionReferenceDialog*>(host.overlays()[0].widget.get());
  ASSERT_NE(reference, nullptr);
  EXPECT_FLOAT_EQ((reference->bounds.top + reference->bounds.bottom) / 2, 450);
  const auto* notices = dynamic_cast<LicensesDialog*>(host.overlays()[1].widget.get());
  ASSERT_NE(notices, nullptr);
  EXPECT_TRUE(host.overlays()[1].modal);
  host.closeOverlay(nullptr);
  host.closeOverlay(nullptr);

  openDialog(opener, "@shortcuts");
  ASSERT_EQ(host.overlays().size(), 1u);
  const auto* shown = dynamic_cast<ShortcutsDialog*>(host.overlays().back().widget.get());
  ASSERT_NE(shown, nullptr);
  EXPECT_FLOAT_EQ((shown->bounds.left + shown->bounds.right) / 2, 720);

  // Without an overlay host no dialog opens.
  DialogOpener bare = opener;
  // Only the copy loses its host. The real host still shows the shortcuts dialog opened above, so
  // an unchanged count of 1 means that nothing was added.
  bare.host = nullptr;
  openDialog(bare, "@shortcuts");
  EXPECT_EQ(host.overlays().size(), 1u);
}

TEST_F(Opener, PanelsComeForwardAndExtensionPanelsDock) {
  openDialog(opener, "effectControls");
  // project and effectControls share a group, so the node is reached through project;
  // effectControls is its second tab, index 1.
  EXPECT_EQ(dock->nodeOf(panel("project"))->active, 1);

  ASSERT_EQ(dock->nodeOf(panel("ext:clock")), nullptr);
  openDialog(opener, "ext:clock");
  const ui::DockArea::Node* group = dock->nodeOf(panel("ext:clock"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->tabs, std::vector<ui::Panel*>{panel("ext:clock")});
  // Right of the viewer's group: beside it in a side-by-side split.
  const ui::DockArea::Node* viewer = dock->nodeOf(panel("viewer"));
  EXPECT_EQ(group->parent, viewer->parent);
  EXPECT_TRUE(group->parent->horizontal);
  // Sharing a horizontal parent would also hold with the panel on the left, so the edges settle
  // which side it took.
  EXPECT_GE(group->rect.left, viewer->rect.right);

  // Shown again, it is only brought forward: the layout stays.
  const std::string layout = dock->saveLayout();
  openDialog(opener, "ext:clock");
  EXPECT_EQ(dock->saveLayout(), layout);
}

} // namespace
} // namespace dialog_opener_test
} // namespace tarn::app
