// The extension panel's context menu, opened in a panel that a host holds as
// its root: the script's items read from its reply, the panel's own items for
// developers and for stopped extensions, and picks as one undo step.
#include "app/extensions/panel_fixture.h"
#include "platform/shell.h"
#include "ui/control_fixture.h"
#include "ui/host.h"
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app::testing {
namespace script_panel_menu_test {
namespace {

namespace fs = std::filesystem;

// Drives the context menu the way a user does: a test writes a script, gives the panel to a
// fixture host, opens the menu and clicks rows with pointer events, then checks the document, its
// undo history and the panel's stop message. The host owns the panel once hold() has run, so the
// raw pointer a test keeps is good only until the next setRoot. The menu is a separate overlay of
// the host and can outlast the panel.
class ScriptPanelMenuTest : public ExtensionPanelTest {
protected:
  // The scripts rename tarn.project.items[0], so a composition has to exist before one of them
  // edits it.
  ScriptPanelMenuTest() { addComp("Main"); }
  // A test can leave a lambda here that captures its local by reference, so it is dropped before a
  // later test could call it.
  ~ScriptPanelMenuTest() override { platform::shellLauncher().reset(); }

  // Hands the panel to the host as its root.
  ScriptPanel* hold(std::unique_ptr<ScriptPanel> panel) {
    ScriptPanel* raw = panel.get();
    ui.host.setRoot(std::move(panel));
    ui.host.resize(400, 300);
    return raw;
  }

  ScriptPanel* folderPanelInHost(const std::string& text) { return hold(folderPanel(text)); }

  // Sets packagePath and leaves folder alone: a stopped package is offered the reload row but none
  // for showing a folder.
  ScriptPanel* packagePanelInHost(const std::string& text) {
    const fs::path package = fs::path(dir.str()) / "pkg.tarnx";
    writeText(package, signedPackage({{"manifest.json", R"({"id":"com.pkg","name":"Pkg"})"},
                                      {"main.js", text}}));
    ExtensionManifest m;
    m.id = "com.pkg";
    m.name = "Pkg";
    m.packagePath = package.generic_string();
    return hold(std::make_unique<ScriptPanel>(panelContext, m, limits));
  }

  // The open menu, or null.
  ui::Menu* menu() const {
    // back() on an empty list is undefined, so this case is answered first. Only the last overlay
    // is looked at, and one that is not a menu also gives null.
    if (ui.host.overlays().empty()) return nullptr;
    return dynamic_cast<ui::Menu*>(ui.host.overlays().back().widget.get());
  }

  // The rows as text: "-" a separator, "(off)" and "(on)" after a disabled
  // or a checked row.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    if (!menu()) return out;
    for (const ::tarn::ui::MenuItem& item : menu()->items) {
      std::string row = item.separator ? "-" : item.label;
      if (!item.separator && !item.enabled) row += " (off)";
      if (item.checked) row += " (on)";
      out.push_back(row);
    }
    return out;
  }

  // Takes the first row with this label. A failed assertion leaves only this function, so the
  // calling test goes on after it.
  void clickRow(const std::string& label) {
    ui::Menu* open = menu();
    ASSERT_NE(open, nullptr);
    for (std::size_t i = 0; i < open->items.size(); ++i)
      if (open->items[i].label == label) {
        const gfx::Rect r = open->itemRect(static_cast<int>(i));
        const float x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        ui.move(x, y);
        ui.press(x, y);
        ui.release(x, y);
        // A pick can close the menu and leave the pointer to it dangling, so the loop must not
        // look at another item.
        return;
      }
    FAIL() << "no row " << label;
  }

  ::tarn::ui::testing::ControlFixture ui;
};

// A menu function whose items rename the composition.
constexpr const char* kMenu = R"JS(
tarn.ui.menu(function () {
  return [
    {label: 'Twice', onClick: function () {
      var c = tarn.project.items[0]; c.name = 'A'; c.name = 'B'; }},
    '-',
    {label: 'Off', enabled: false, checked: true, onClick: function () {
      tarn.project.items[0].name = 'Off'; }},
    {label: 'Fails', onClick: function () {
      tarn.project.items[0].name = 'Half'; throw new Error('pick broke'); }}
  ];
});
)JS";

// Replaces the bridge's menu answer with a reply text of the test's own.
std::string replying(const std::string& reply) {
  // dump() turns the reply into a quoted, escaped JavaScript string, so the panel gets text it has
  // to parse, and a case can break that text on purpose, as "[{" does.
  return "globalThis.__tarn_ui_menu = function () { return " + nlohmann::json(reply).dump() +
         "; };";
}

TEST_F(ScriptPanelMenuTest, RowsComeFromTheReplyAndThePanelsOwnItems) {
  struct Case {
    const char* what;
    std::string script;
    bool developer;
    bool package;
    std::vector<std::string> rows;
  };
  // The panel's own rows follow the script's, with a separator added between them, so a lone
  // script separator shows as two. Items are read in order up to the first bad one: labels A, 5, C
  // give only A. A reply that fails as a whole gives no menu.
  const std::vector<Case> cases = {
      {"a running extension without a menu function", "", false, false, {}},
      {"a running extension for a developer",
       "",
       true,
       false,
       {"Reload Extension", "Show Extension Folder"}},
      {"a stopped package", "throw new Error('x');", false, true, {"Reload Extension"}},
      {"a stopped folder",
       "throw new Error('x');",
       false,
       false,
       {"Reload Extension", "Show Extension Folder"}},
      {"a lone separator for a developer",
       replying(R"([{"separator": true}])"),
       true,
       false,
       {"-", "-", "Reload Extension", "Show Extension Folder"}},
      {"the script's items", kMenu, false, false, {"Twice", "-", "Off (off) (on)", "Fails"}},
      {"an item without a label", replying(R"([{"id": 1}])"), false, false, {""}},
      {"a member of the wrong type drops the rest",
       replying(R"([{"label": "A"}, {"label": 5}, {"label": "C"}])"),
       false,
       false,
       {"A"}},
      {"an element that is no object drops the rest",
       replying(R"([{"label": "A"}, 3, {"label": "C"}])"),
       false,
       false,
       {"A"}},
      {"an id that is no integer drops the rest",
       replying(R"([{"label": "A"}, {"label": "B", "id": 1.5}])"),
       false,
       false,
       {"A"}},
      {"a reply that does not parse", replying("[{"), false, false, {}},
      {"a reply that is no list", replying(R"({"label": "A"})"), false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptPanel* panel = c.package ? packagePanelInHost(c.script) : folderPanelInHost(c.script);
    panel->setDeveloperMode(c.developer);
    panel->openMenu({20, 30});
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(menu() != nullptr, !c.rows.empty());
    if (menu()) {
      EXPECT_EQ(menu()->bounds.top, 30);
    }
    // Without this the next case could find this menu still open, and one that expects none would
    // fail.
    ui.host.closeOverlay();
    ui.paint();
  }
}

TEST_F(ScriptPanelMenuTest, AFailingMenuFunctionStopsTheExtensionAndOffersReload) {
  ScriptPanel* panel =
      folderPanelInHost("tarn.ui.menu(function () { throw new Error('menu broke'); });");
  // The script's function runs inside this call, so its error stops the panel here, and the same
  // call still opens a menu with the panel's own rows.
  panel->openMenu({10, 10});
  EXPECT_NE(panel->stopMessage().find("menu broke"), std::string::npos) << panel->stopMessage();
  EXPECT_EQ(rows(), (std::vector<std::string>{"Reload Extension", "Show Extension Folder"}));

  writeText(folder() / "main.js", "tarn.ui.menu(function () { return [{label: 'Fine'}]; });");
  clickRow("Reload Extension");
  EXPECT_EQ(panel->stopMessage(), "");
  EXPECT_EQ(menu(), nullptr);
  panel->openMenu({10, 10});
  EXPECT_EQ(rows(), (std::vector<std::string>{"Fine"}));
}

TEST_F(ScriptPanelMenuTest, APickIsOneStepAndADisabledRowIsNone) {
  ScriptPanel* panel = folderPanelInHost(kMenu);
  const std::size_t before = parts.doc.history().size();
  panel->openMenu({10, 10});
  clickRow("Off");
  // The row has a handler that would rename the composition to Off, so the unchanged name shows
  // that it did not run.
  EXPECT_EQ(itemName(), "Main");
  ASSERT_NE(menu(), nullptr); // the disabled row leaves the menu open

  clickRow("Twice");
  EXPECT_EQ(itemName(), "B");
  // Twice sets the name to A and then to B: two edits, one history entry.
  EXPECT_EQ(parts.doc.history().size(), before + 1);
  EXPECT_EQ(stepNames().back(), "Demo");
  EXPECT_EQ(parts.doc.groupDepth(), 0);
  EXPECT_TRUE(panel->needsRender());

  // Inside an open group the pick joins it.
  parts.doc.beginUndoGroup("Outer");
  panel->openMenu({10, 10});
  clickRow("Twice");
  // Depth 1 means that the pick neither closed the outer group nor left one of its own open.
  EXPECT_EQ(parts.doc.groupDepth(), 1);
  parts.doc.endUndoGroup();
  EXPECT_EQ(stepNames().back(), "Outer");
}

TEST_F(ScriptPanelMenuTest, AFailingPickKeepsItsChangesAsOneStepAndStops) {
  ScriptPanel* panel = folderPanelInHost(kMenu);
  const std::size_t before = parts.doc.history().size();
  panel->openMenu({10, 10});
  clickRow("Fails");
  EXPECT_NE(panel->stopMessage().find("pick broke"), std::string::npos) << panel->stopMessage();
  // The rename made before the throw is kept, not rolled back, and its group is closed despite the
  // error.
  EXPECT_EQ(itemName(), "Half");
  EXPECT_EQ(parts.doc.history().size(), before + 1);
  EXPECT_EQ(stepNames().back(), "Demo");
  EXPECT_EQ(parts.doc.groupDepth(), 0);
}

TEST_F(ScriptPanelMenuTest, ShowExtensionFolderOpensTheFolder) {
  std::vector<std::vector<std::string>> launched;
  platform::shellLauncher().set(platform::Launcher([&](const std::vector<std::string>& argv) {
    launched.push_back(argv);
    return true;
  }));
  ScriptPanel* panel = folderPanelInHost("");
  panel->setDeveloperMode(true);
  panel->openMenu({10, 10});
  clickRow("Show Extension Folder");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].back(), panel->manifest().folder);
}

TEST_F(ScriptPanelMenuTest, AMenuOutlivingItsPanelDoesNothing) {
  ScriptPanel* panel = folderPanelInHost(kMenu);
  panel->openMenu({10, 10});
  // The panel goes while its menu stays open.
  auto other = std::make_unique<::tarn::ui::testing::RecordingRoot>();
  // Replacing the root destroys the panel, so the raw pointer dangles from here on and must not be
  // used.
  ui.host.setRoot(std::move(other));
  ASSERT_NE(menu(), nullptr);
  const std::size_t before = parts.doc.history().size();
  clickRow("Twice");
  EXPECT_EQ(itemName(), "Main");
  EXPECT_EQ(parts.doc.history().size(), before);
}

} // namespace
} // namespace script_panel_menu_test
} // namespace tarn::app::testing
