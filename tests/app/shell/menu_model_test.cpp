// The File and Edit menus built from prepared application states.
#include "app/recording_window.h"
#include "app/shell/menu_model.h"
#include "app/state/commands.h"
#include "app/state/project_library.h"
#include "app/state/state_fixture.h"
#include "platform/events.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace tarn::app {
namespace menu_model_test {
namespace {

using ui::MenuItem;

// The first row with the label wins, and null means there is none. The result points into `rows`
// and must not outlive it.
const MenuItem* find(const std::vector<MenuItem>& rows, std::string_view label) {
  for (const MenuItem& row : rows)
    if (row.label == label) return &row;
  return nullptr;
}

// For rows that have to exist: a missing one throws with its label, which gtest reports as a
// failure of that test alone.
const MenuItem& at(const std::vector<MenuItem>& rows, std::string_view label) {
  const MenuItem* row = find(rows, label);
  if (!row) throw std::runtime_error("no row " + std::string(label));
  return *row;
}

// Separators become "-", so a single comparison checks the texts, their order and the grouping.
std::vector<std::string> labels(const std::vector<MenuItem>& rows) {
  std::vector<std::string> out;
  for (const MenuItem& row : rows)
    out.push_back(row.separator ? "-" : row.label);
  return out;
}

class Menus : public testing::StateTest {
protected:
  // Provides the active composition that the Edit menu test adds its marker to. The project still
  // has no file, which the File menu test relies on.
  Menus() { state->resetToMainComp(); }

  // Later changes to the state or to `services` show only in a newly built menu.
  std::vector<MenuItem> menu(const char* name) { return menuItems(*state, services, name); }

  // Settings saves, missing files, proxy storage and memory as the tests set them.
  struct Services final : NoMenuServices {
    int saves = 0;
    // Drives only the count in the relink label. The search that the row starts looks at the state
    // itself, so the two can disagree in a test.
    int missing = 0;
    std::uint64_t proxyBytes = 0;
    std::uint64_t memory = 0;
    void saveSettings() override { ++saves; }
    int missingFootageCount() override { return missing; }
    std::uint64_t proxyStorageBytes() override { return proxyBytes; }
    std::uint64_t installedMemory() override { return memory; }
  };
  Services services;
  int& saves = services.saves;
};

TEST_F(Menus, FileMenuOfAnUnsavedProject) {
  // Kept in a variable because `restore` and `proxies` below are references into it.
  const std::vector<MenuItem> file = menu("File");
  EXPECT_EQ(labels(file),
            (std::vector<std::string>{
                "New Project\u2026", "Open Project\u2026", "Projects (Start Page)", "-", "Save",
                "Save As\u2026", "Autosave", "Restore Autosave", "-", "Import File\u2026",
                "Replace Footage\u2026", "Relink Missing Footage\u2026", "Proxies", "AI Voiceover",
                "-", "Render\u2026", "-", "Exit"}));
  // An empty text means the row shows no shortcut.
  struct Shortcut {
    const char* label;
    const char* text;
  } shortcuts[] = {
      {"New Project\u2026", "Ctrl+Alt+N"}, {"Save", "Ctrl+S"}, {"Save As\u2026", "Ctrl+Shift+S"},
      {"Render\u2026", "Ctrl+M"},          {"Exit", "Ctrl+Q"}, {"Projects (Start Page)", ""}};
  for (const Shortcut& s : shortcuts)
    EXPECT_EQ(at(file, s.label).shortcut, s.text) << s.label;

  EXPECT_FALSE(at(file, "Relink Missing Footage\u2026").enabled);
  EXPECT_FALSE(at(file, "Replace Footage\u2026").enabled);
  // An unsaved project has no autosave folder to show.
  EXPECT_FALSE(at(at(file, "Autosave").submenu, "Show Autosave Folder").enabled);
  const std::vector<MenuItem>& restore = at(file, "Restore Autosave").submenu;
  // Stops the test before `restore[0]` is read from an empty list.
  ASSERT_EQ(restore.size(), 1u);
  EXPECT_EQ(restore[0].label, "No autosaves yet");
  EXPECT_FALSE(restore[0].enabled);
  const std::vector<MenuItem>& proxies = at(file, "Proxies").submenu;
  EXPECT_FALSE(at(proxies, "Create Proxies Now (Videos over 1080p)").enabled);
  EXPECT_FALSE(at(proxies, "Show Proxies Folder").enabled);
  EXPECT_TRUE(at(proxies, "Create Proxies for Heavy Clips on Import").toggle);
  for (const MenuItem& row : at(file, "AI Voiceover").submenu)
    EXPECT_FALSE(row.enabled);

  // The user's chords show; a silenced command shows none.
  state->commandTable().overrides()["file.save"] = {};
  // F1 + 3 is F4, as the function keys follow one another. The outer braces are the command's list
  // of chords; the empty list given to `file.save` leaves it with none.
  state->commandTable().overrides()["file.quit"] = {{platform::Key::F1 + 3, platform::Mod::Alt}};
  const std::vector<MenuItem> again = menu("File");
  EXPECT_EQ(at(again, "Save").shortcut, "");
  EXPECT_EQ(at(again, "Exit").shortcut, "Alt+F4");

  // Three missing files name their count.
  services.missing = 3;
  // The rows are kept: a reference into a temporary menu would dangle.
  const std::vector<MenuItem> counted = menu("File");
  const MenuItem& relink = at(counted, "Relink Missing Footage (3)\u2026");
  EXPECT_TRUE(relink.enabled);
  // The row runs the state's own search, which finds nothing missing here.
  relink.action();
  EXPECT_EQ(state->statusLine().text(), "No footage is missing");

  // An unknown menu name gives no rows and no error.
  EXPECT_TRUE(menu("Nothing").empty());
}

// The cases sit on both sides of the change of unit at 1 GiB, 1073741824 bytes. One byte less is
// cut down to 1023 MB, not rounded up to 1024. From there on the line counts in GB with one
// decimal: 3 << 29 is 1610612736 bytes, or 1.5.
TEST_F(Menus, SizesAndStampsInLabels) {
  struct Usage {
    std::uint64_t bytes;
    const char* line;
  } usages[] = {
      {0, "Proxies use 0 MB of 50 GB (all projects)"},
      {1073741823, "Proxies use 1023 MB of 50 GB (all projects)"},
      {1073741824, "Proxies use 1.0 of 50 GB (all projects)"},
      {3u << 29, "Proxies use 1.5 of 50 GB (all projects)"},
  };
  for (const Usage& u : usages)
    EXPECT_EQ(proxyUsageLine(u.bytes, 50), u.line);
  EXPECT_EQ(gbText(3ull << 29), "1.5 GB");
  EXPECT_EQ(gbText(0), "0.0 GB");

  // The project name before the stamp is dropped, the dashes in the time become colons and the gap
  // widens to two spaces. Text without a stamp comes back unchanged, as does an empty one.
  EXPECT_EQ(autosaveLabel("Film 2024-05-01 09-30-05"), "2024-05-01  09:30:05");
  EXPECT_EQ(autosaveLabel("2024-05-01 09-30-05"), "2024-05-01  09:30:05");
  EXPECT_EQ(autosaveLabel("Film short"), "Film short");
  EXPECT_EQ(autosaveLabel(""), "");

  // The usage line reads the service and the limit.
  services.proxyBytes = 1073741823;
  state->preferences().setProxyLimitGB(100);
  // Row 12 is Proxies, counting from 0 with the separators included. A row added above it in the
  // File menu shifts this index.
  EXPECT_EQ(menu("File")[12].submenu[0].label, "Proxies use 1023 MB of 100 GB (all projects)");
}

TEST_F(Menus, AutosaveRows) {
  // Off, yet with five minutes stored: no interval may be checked while autosave is off, not even
  // the stored one.
  state->preferences().setAutosaveOn(false);
  state->preferences().setAutosaveMinutes(5);
  std::vector<MenuItem> rows = at(menu("File"), "Autosave").submenu;
  EXPECT_EQ(labels(rows),
            (std::vector<std::string>{"Autosave On", "-", "Every 1 Minute", "Every 2 Minutes",
                                      "Every 5 Minutes", "Every 10 Minutes", "Every 15 Minutes",
                                      "Every 30 Minutes", "-", "Show Autosave Folder"}));
  for (const MenuItem& row : rows)
    EXPECT_FALSE(row.checked) << row.label;
  // Choosing an interval also switches autosave on, and both changes go out in one save.
  at(rows, "Every 5 Minutes").action();
  EXPECT_TRUE(state->preferences().autosaveOn());
  EXPECT_EQ(saves, 1);
  rows = at(menu("File"), "Autosave").submenu;
  EXPECT_TRUE(at(rows, "Autosave On").checked);
  EXPECT_TRUE(at(rows, "Every 5 Minutes").checked);
  EXPECT_FALSE(at(rows, "Every 10 Minutes").checked);
  at(rows, "Autosave On").action();
  EXPECT_FALSE(state->preferences().autosaveOn());
  EXPECT_EQ(saves, 2);
}

TEST_F(Menus, RestoreRowsOfASavedProject) {
  const std::string project = dir.file("Film/Film.tarn");
  state->createProject("Film", project);
  // The autosave folder and names below are derived from this path, so nothing after it makes
  // sense if the project was not created there.
  ASSERT_EQ(state->file().path(), project);
  std::filesystem::create_directories(autosaveDir(project));
  // Two times an hour apart, so the files get different names and a definite order.
  for (const std::time_t when : {std::time_t{1700000000}, std::time_t{1700003600}})
    std::ofstream(autosavePath(project, when)) << "{}";
  const std::vector<MenuItem> file = menu("File");
  const std::vector<MenuItem>& restore = at(file, "Restore Autosave").submenu;
  ASSERT_EQ(restore.size(), 2u);
  // Checks only the form of the label, so the result does not depend on the machine's time zone.
  const std::regex stamp(R"(\d{4}-\d\d-\d\d  \d\d:\d\d:\d\d)");
  for (const MenuItem& row : restore) {
    EXPECT_TRUE(std::regex_match(row.label, stamp)) << row.label;
    EXPECT_TRUE(row.enabled);
  }
  // The stamps have a fixed width and run from year to second, so comparing them as text compares
  // their times.
  EXPECT_GT(restore[0].label, restore[1].label); // newest first
  EXPECT_TRUE(at(at(file, "Autosave").submenu, "Show Autosave Folder").enabled);
}

TEST_F(Menus, EditMenuAndPreferences) {
  std::vector<MenuItem> edit = menu("Edit");
  EXPECT_EQ(labels(edit), (std::vector<std::string>{"Undo", "Redo", "-", "Purge", "-",
                                                    "Keyboard Shortcuts\u2026", "Preferences"}));
  EXPECT_FALSE(edit[0].enabled);
  EXPECT_FALSE(edit[1].enabled);
  EXPECT_EQ(edit[0].shortcut, "Ctrl+Z");

  // Any undoable edit would do; the marker gives Undo something to name and take back.
  ASSERT_TRUE(state->doc().addMarker(state->navigation().activeComp(), 0, {1, 1, 1, 1}));
  edit = menu("Edit");
  EXPECT_EQ(edit[0].label, "Undo " + state->undoLabel());
  EXPECT_NE(state->undoLabel(), "");
  EXPECT_TRUE(edit[0].enabled);
  edit[0].action();
  edit = menu("Edit");
  EXPECT_TRUE(edit[1].enabled);
  EXPECT_EQ(edit[1].label, "Redo " + state->redoLabel());

  // Has to exist before the shortcuts row runs, since it records the panels that the state asks
  // its window to show.
  testing::RecordingWindow window(*state);
  at(edit, "Keyboard Shortcuts\u2026").action();
  EXPECT_EQ(window.panelsShown, std::vector<std::string>{"@shortcuts"});

  // Without a disk cache the disk rows are disabled.
  const std::vector<MenuItem>& purge = at(edit, "Purge").submenu;
  EXPECT_EQ(purge[0].shortcut, "Ctrl+Alt+/");
  EXPECT_FALSE(purge[2].enabled);
  purge[0].action();
  EXPECT_EQ(state->statusLine().text(), "Purged all memory");

  // Reserve rows on 16 GiB: up to 12 fit, 16 and 24 do not.
  services.memory = std::uint64_t{16} << 30;
  const std::vector<MenuItem> memory =
      at(at(menu("Edit"), "Preferences").submenu, "Memory (Preview Cache)").submenu;
  struct Reserve {
    const char* label;
    bool enabled;
  } reserves[] = {
      {"RAM Reserved for Other Apps: Automatic", true},
      {"RAM Reserved for Other Apps: 12 GB", true},
      {"RAM Reserved for Other Apps: 16 GB", false},
      {"RAM Reserved for Other Apps: 24 GB", false},
  };
  for (const Reserve& r : reserves)
    EXPECT_EQ(at(memory, r.label).enabled, r.enabled) << r.label;
  EXPECT_TRUE(at(memory, "RAM Reserved for Other Apps: Automatic").checked);
  // The lookup is the real check, as `at` throws unless this exact label exists. 16.0 GB comes
  // from the memory set above.
  EXPECT_TRUE(at(memory, "Installed RAM: 16.0 GB \u00b7 Cache may use 0.0 GB").label.size() > 0);
  for (const MenuItem& row : at(memory, "Disk Cache Size").submenu)
    EXPECT_FALSE(row.enabled);

  // Appearance rows are radio rows: the menu stays open and the check moves.
  std::vector<MenuItem> appearance =
      at(at(menu("Edit"), "Preferences").submenu, "Appearance").submenu;
  ASSERT_EQ(labels(appearance), (std::vector<std::string>{"Dark", "Light"}));
  EXPECT_TRUE(appearance[0].checked);
  EXPECT_TRUE(appearance[1].radio);
  ui::Menu shown(appearance);
  // Applies the light theme at once and moves the check within the open menu, without building the
  // rows again.
  shown.activate(1);
  EXPECT_TRUE(ui::isLight());
  EXPECT_TRUE(shown.items[1].checked);
  EXPECT_FALSE(shown.items[0].checked);
  EXPECT_EQ(saves, 1);
  // The appearance belongs to the ui library and not to this test's state, so it would carry over
  // into later tests in the same process. This test itself expects to start with Dark checked.
  ui::setAppearance("Dark");
  ui::applyTheme();
}

} // namespace
} // namespace menu_model_test
} // namespace tarn::app
