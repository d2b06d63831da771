// The Window, Tools and Developer menus with the main window's side given
// as fakes: panel groups, workspaces, scripts and extensions.
#include "app/shell/menu_model.h"
#include "app/state/commands.h"
#include "app/state/state_fixture.h"
#include "platform/events.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace tarn::app {
namespace menu_window_test {
namespace {

using ui::MenuItem;

// There is no null-returning lookup here: a missing row throws, and tests that expect a row to be
// absent compare the whole list from `labels` instead. The reference lives as long as `rows`.
const MenuItem& at(const std::vector<MenuItem>& rows, std::string_view label) {
  for (const MenuItem& row : rows)
    if (row.label == label) return row;
  throw std::runtime_error("no row " + std::string(label));
}

// Writes separators as "-", so one comparison covers order and grouping as well as the texts.
std::vector<std::string> labels(const std::vector<MenuItem>& rows) {
  std::vector<std::string> out;
  for (const MenuItem& row : rows)
    out.push_back(row.separator ? "-" : row.label);
  return out;
}

class WindowMenus : public testing::StateTest {
protected:
  // Asks the fakes again on every call, so a changed field in `services` takes effect with the
  // next menu.
  std::vector<MenuItem> menu(const char* name) { return menuItems(*state, services, name); }

  // The window's side as the tests set it; what the rows ask of it is
  // recorded in `calls`.
  struct Services final : NoMenuServices {
    // Read by `isPanelShown` but not changed by `setPanelShown`, which only records the request.
    // The state a test prepares therefore stays put while it runs several rows.
    std::set<std::string> shown;
    std::vector<std::string> calls;
    // An index in the order of the Window menu's rows: 2 is Cut and 3 is Custom.
    int workspaceShown = 0;
    bool developer = false;
    std::string developerPath;
    std::vector<std::string> scripts;
    std::vector<ExtensionMenuEntry> extensionRows;
    void saveSettings() override { calls.push_back("save"); }
    bool isPanelShown(const std::string& id) override { return shown.contains(id); }
    void setPanelShown(const std::string& id, bool on) override {
      // Turning off the colour panel, for example, is recorded as "colorGrade off".
      calls.push_back(id + (on ? " on" : " off"));
    }
    int workspace() override { return workspaceShown; }
    // Records the request and leaves `workspaceShown` alone; a test that needs another workspace
    // sets the field itself.
    void setWorkspace(int w) override { calls.push_back("workspace " + std::to_string(w)); }
    void openFile(const std::string& path) override { calls.push_back("open " + path); }
    void openFolder(const std::string& path) override { calls.push_back("folder " + path); }
    bool developerMode() override { return developer; }
    void setDeveloperMode(bool on) override {
      calls.push_back(on ? "developer on" : "developer off");
    }
    std::string developerFolder() override { return developerPath; }
    std::vector<std::string> scriptFiles() override { return scripts; }
    void runScriptFile(const std::string& path) override { calls.push_back("run " + path); }
    std::vector<ExtensionMenuEntry> extensions() override { return extensionRows; }
  };
  Services services;
  // This alias and the next refer to members of `services` and so must be declared after it.
  std::set<std::string>& shown = services.shown;
  std::vector<std::string>& calls = services.calls;
};

TEST_F(WindowMenus, PanelGroupsAndWorkspaces) {
  shown = {"colorGrade"};
  services.workspaceShown = 2;
  std::vector<MenuItem> rows = menu("Window");
  // A group's row joins the titles of its panels with " / ", so four rows stand for more than four
  // panels.
  EXPECT_EQ(labels(rows),
            (std::vector<std::string>{"Project / Effect Controls", "Color Corrector",
                                      "Curve Animator / Text Animator", "Effects", "-",
                                      "Workspace: Standard", "Workspace: 3D Space",
                                      "Workspace: Cut", "Workspace: Custom", "Reset Workspace"}));
  EXPECT_TRUE(rows[0].toggle);
  // A group is checked when its panel is shown, and `colorGrade` is the only id in the set.
  EXPECT_FALSE(rows[0].checked);
  EXPECT_TRUE(rows[1].checked);
  EXPECT_TRUE(at(rows, "Workspace: Cut").checked);
  EXPECT_FALSE(at(rows, "Workspace: Custom").checked);
  // Row 1 is shown, so it asks for off. Row 2 is hidden and asks for on, but only for `curves`,
  // the first panel of its group, not for the text animator too.
  rows[1].action();
  rows[2].action();
  at(rows, "Workspace: Custom").action();
  // Only the workspace row is followed by a save; the two panel rows ask for none.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"colorGrade off", "curves on", "workspace 3", "save"}));

  services.developer = true;
  // Developer mode adds the console to the effects group instead of giving it a row of its own.
  EXPECT_EQ(menu("Window")[3].label, "Effects / Console");
}

TEST_F(WindowMenus, ScriptsAndExtensionCommands) {
  std::vector<MenuItem> tools = menu("Tools");
  EXPECT_EQ(labels(tools), (std::vector<std::string>{
                               "Scripts", "Extension Commands", "-", "Expression Reference\u2026",
                               "Check for Updates\u2026", "Third-Party Licenses\u2026"}));
  // Without script files the separator is left out too, so the submenu does not open with a line.
  EXPECT_EQ(labels(at(tools, "Scripts").submenu),
            (std::vector<std::string>{"Run Script File\u2026", "Open Scripts Folder"}));
  // Refers into `tools` and must not be used once `tools` is assigned again below.
  const std::vector<MenuItem>& none = at(tools, "Extension Commands").submenu;
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].label, "No extension commands");
  EXPECT_FALSE(none[0].enabled);

  // The labels drop the folder and the .js ending, while the actions keep the full path. The menu
  // takes the list as given, so the files need not exist.
  services.scripts = {dir.file("scripts/Align Layers.js"), dir.file("scripts/Renamer.js")};
  // The id is made of "ext.", the extension's id and the command's id, and must match the entry
  // below for the row to find its chord. The key is A plus 7, which is H.
  ASSERT_TRUE(
      state->commandTable().addCommand("ext.clock.reset", "Reset", "Clock",
                                       Chord{platform::Key::A + ('H' - 'A'), platform::Mod::Ctrl}));
  // Quiet offers no commands and so gets no submenu; only Clock is expected in the list.
  services.extensionRows = {{"ext:clock", "clock", "Clock", "", {{"reset", "Reset Clock"}}, true},
                            {"ext:quiet", "quiet", "Quiet", "", {}, true}};
  tools = menu("Tools");
  const std::vector<MenuItem>& scripts = at(tools, "Scripts").submenu;
  EXPECT_EQ(labels(scripts),
            (std::vector<std::string>{"Align Layers", "Renamer", "-", "Run Script File\u2026",
                                      "Open Scripts Folder"}));
  scripts[1].action();
  const std::vector<MenuItem>& commands = at(tools, "Extension Commands").submenu;
  ASSERT_EQ(labels(commands), std::vector<std::string>{"Clock"});
  const MenuItem& reset = at(commands[0].submenu, "Reset Clock");
  EXPECT_EQ(reset.shortcut, "Ctrl+H");
  // An extension's command runs through the window, by its full id.
  struct Window final : WindowServices {
    // The same list that `services` writes to, so the order of calls across both sides can be
    // checked.
    std::vector<std::string>& calls;
    explicit Window(std::vector<std::string>& c) : calls(c) {}
    void runExtensionCommand(const std::string& id) override { calls.push_back("ext " + id); }
  } window{calls};
  // Declared after `window` and so destroyed before it; it must still be alive when
  // `reset.action()` reaches for the window.
  const Lend<WindowServices> lent = state->lend(window);
  reset.action();
  EXPECT_EQ(calls, (std::vector<std::string>{"run " + dir.file("scripts/Renamer.js"),
                                             "ext ext.clock.reset"}));
}

TEST_F(WindowMenus, DeveloperGuidesAndExtensions) {
  // Ends in a slash, because the expected paths below are formed by plain joining.
  const std::string developer = dir.str() + "/developer/";
  std::filesystem::create_directories(developer + "Guides");
  // This guide exists as PDF and as HTML, and the PDF is the one that must open. The other two
  // guides have no file at all here, and their rows still ask for the HTML name.
  std::ofstream(developer + "Guides/OFX Plug-in Guide.pdf") << "%PDF";
  std::ofstream(developer + "Guides/OFX Plug-in Guide.html") << "<html>";
  services.developerPath = developer;
  std::vector<MenuItem> rows = menu("Developer");
  EXPECT_EQ(labels(rows), (std::vector<std::string>{
                              "Developer Mode", "Developer Resources", "-", "Plug-in Console", "-",
                              "Plug-ins\u2026", "OFX Plug-ins\u2026", "Install Plug-in\u2026",
                              "Extensions", "Plug-in Folders", "Extension Folders",
                              "Open Scripts Folder", "-", "Show Log Files"}));
  for (const MenuItem& row : at(rows, "Developer Resources").submenu)
    if (row.action) row.action();
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "open " + developer + "Guides/Native Plug-in Guide.html",
                       "open " + developer + "Guides/OFX Plug-in Guide.pdf",
                       "open " + developer + "Guides/Scripts and Extensions Guide.html",
                       "folder " + developer}));

  // Extensions: outside the Custom workspace they are listed but disabled.
  services.extensionRows = {{"ext:clock", "clock", "Clock", "/pkg/clock.tarnx", {}, true},
                            {"ext:dev", "dev", "Dev Tool", "", {}, false}};
  std::vector<MenuItem> extensions = at(menu("Developer"), "Extensions").submenu;
  EXPECT_EQ(extensions[0].label, "Extensions live in the Custom workspace");
  EXPECT_FALSE(at(extensions, "Clock").enabled);
  // Its flag is set, but outside the Custom workspace the row stays unchecked as well as disabled.
  EXPECT_FALSE(at(extensions, "Clock").checked);
  // Dev Tool has no package path, so there is nothing to offer for removal.
  EXPECT_EQ(labels(at(extensions, "Uninstall").submenu), std::vector<std::string>{"Clock"});
  services.workspaceShown = 3;
  extensions = at(menu("Developer"), "Extensions").submenu;
  // In the Custom workspace the explaining row at the top goes away and the extensions come first.
  EXPECT_EQ(labels(extensions), (std::vector<std::string>{"Clock", "Dev Tool", "-",
                                                          "Install Extension\u2026", "Uninstall"}));
  EXPECT_TRUE(at(extensions, "Clock").checked);
  EXPECT_FALSE(at(extensions, "Dev Tool").checked);
  // Hidden but enabled, so it can be switched on from here.
  EXPECT_TRUE(at(extensions, "Dev Tool").enabled);

  services.extensionRows.clear();
  extensions = at(menu("Developer"), "Extensions").submenu;
  EXPECT_EQ(extensions[0].label, "No extensions installed");
  // The submenu keeps one explaining row when it has nothing to list.
  EXPECT_EQ(at(extensions, "Uninstall").submenu[0].label, "No installed extensions");

  // Drops the guide calls recorded above, so the last comparison sees only what the Developer Mode
  // row does.
  calls.clear();
  at(menu("Developer"), "Developer Mode").action();
  // `developer` is false, so the row asks for the opposite. The fake only records this and the
  // mode itself stays off.
  EXPECT_EQ(calls, std::vector<std::string>{"developer on"});
}

} // namespace
} // namespace menu_window_test
} // namespace tarn::app
