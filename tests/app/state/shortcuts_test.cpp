// The shortcuts file: reading it, writing it, and the changes that keep a
// chord with one command only.
#include "app/state/shortcuts.h"
#include "platform/events.h"
#include "temp_folder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A namespace of its own: the folder's tests share one unit, and helpers
// here share names with other files' helpers.
namespace tarn::app::shortcuts {
namespace {

namespace Key = platform::Key;
constexpr int kShift = platform::Mod::Shift;
constexpr int kCtrl = platform::Mod::Ctrl;
constexpr int kAlt = platform::Mod::Alt;

constexpr int letter(char c) {
  return Key::A + (c - 'A');
}
// F1 … F8 follow each other; F9 sits apart.
constexpr int fkey(int n) {
  return Key::F1 + (n - 1);
}

using Overrides = std::map<std::string, std::vector<Chord>, std::less<>>;

class Shortcuts : public ::testing::Test {
protected:
  void SetUp() override {
    path_ = dir_.file("prefs/shortcuts.json");
    ::setenv("TARN_SHORTCUTS_FILE", path_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TARN_SHORTCUTS_FILE"); }
  void write(const std::string& text, const std::string& path = {}) {
    const std::string target = path.empty() ? path_ : path;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::ofstream(target, std::ios::binary) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  tarn::testing::TempDir dir_;
  std::string path_;
  CommandTable table;
};

TEST_F(Shortcuts, LoadingKeepsWhatItUnderstands) {
  struct Case {
    const char* what;
    const char* text; // null: no file
    Overrides expected;
  } cases[] = {
      {"no file", nullptr, {}},
      {"Save without a chord", R"({"file.save": []})", {{"file.save", {}}}},
      {"an unknown id is dropped, an extension's kept",
       R"({"no.such.cmd": ["Mod+B"], "ext.clock.reset": ["F2"]})",
       {{"ext.clock.reset", {{fkey(2), 0}}}}},
      {"invalid JSON", R"({"file.save": [})", {}},
      {"comments are not JSON", "{/* mine */ \"file.save\": []}", {}},
      {"not an object", R"([["file.save"]])", {}},
      {"members of the wrong type and bad chord texts",
       R"({"file.save": "Mod+S", "file.open": ["Mod+P", 3, "mod+p", null, "Alt+F5"]})",
       {{"file.open", {{letter('P'), kCtrl}, {56, kAlt}}}}},
      {"a repeated member: the last one",
       R"({"file.open": ["F2"], "file.open": ["F3"]})",
       {{"file.open", {{fkey(3), 0}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path_);
    if (c.text) write(c.text);
    table.overrides()["edit.undo"] = {}; // whatever was there goes
    loadShortcuts(table);
    EXPECT_EQ(table.overrides(), c.expected);
  }
}

TEST_F(Shortcuts, TheFileHoldsWhatMemoryHolds) {
  write(R"({"no.such.cmd": ["Mod+B"], "ext.clock.reset": ["F2"]})");
  loadShortcuts(table);
  assignShortcut(table, "time.play", {{Key::Space, kCtrl}, {0, 0}});
  const nlohmann::json saved = nlohmann::json::parse(read(path_));
  EXPECT_EQ(saved, nlohmann::json::parse(R"({"ext.clock.reset": ["F2"],
                                             "time.play": ["Mod+Space"]})"));
  // Members in byte order, indented, with no newline at the end.
  const std::string text = read(path_);
  EXPECT_LT(text.find("\"ext.clock.reset\""), text.find("\"time.play\""));
  EXPECT_NE(text.find("\n  \"ext.clock.reset\""), std::string::npos);
  EXPECT_EQ(text.back(), '}');

  // Read back, the same overrides.
  const Overrides before = table.overrides();
  loadShortcuts(table);
  EXPECT_EQ(table.overrides(),
            (Overrides{{"ext.clock.reset", {{fkey(2), 0}}}, {"time.play", {{Key::Space, kCtrl}}}}));
  EXPECT_EQ(before.at("time.play").size(), 2u); // the unnamed key stays in memory

  resetAllShortcuts(table);
  EXPECT_TRUE(table.overrides().empty());
  EXPECT_EQ(read(path_), "{}");

  // Non-ASCII ids are written as they are.
  table.overrides()["ext.caf\u00e9.go"] = {{letter('G'), kAlt}};
  saveShortcuts(table);
  EXPECT_NE(read(path_).find("ext.caf\u00e9.go"), std::string::npos);
  loadShortcuts(table);
  EXPECT_TRUE(hasShortcutOverride(table, "ext.caf\u00e9.go"));
}

TEST_F(Shortcuts, AChordBelongsToOneCommandOnly) {
  // Ctrl+S given to Open Project is taken from Save.
  const std::vector<std::string> losers =
      assignShortcut(table, "file.open", {{letter('O'), kCtrl}, {letter('S'), kCtrl}});
  EXPECT_EQ(losers, std::vector<std::string>{"Save"});
  EXPECT_TRUE(hasShortcutOverride(table, "file.save"));
  EXPECT_TRUE(table.effectiveChords("file.save").empty());
  EXPECT_EQ(table.commandForKey(letter('S'), kCtrl), "file.open");
  loadShortcuts(table);
  EXPECT_EQ(table.commandForKey(letter('S'), kCtrl), "file.open");
  EXPECT_EQ(table.shortcutText("file.save"), "");

  // Resetting Open Project leaves Ctrl+S to nobody: Save keeps its empty
  // override until it is reset too.
  resetShortcut(table, "file.open");
  EXPECT_FALSE(hasShortcutOverride(table, "file.open"));
  EXPECT_EQ(table.effectiveChords("file.open"), (std::vector<Chord>{{letter('O'), kCtrl}}));
  EXPECT_EQ(table.commandForKey(letter('S'), kCtrl), std::nullopt);
  resetShortcut(table, "file.save");
  EXPECT_FALSE(hasShortcutOverride(table, "file.save"));
  EXPECT_EQ(table.commandForKey(letter('S'), kCtrl), "file.save");
  EXPECT_TRUE(table.overrides().empty());

  // One chord taken from each of several commands, all named in order.
  EXPECT_EQ(assignShortcut(table, "ext.x.y", {{Key::Left, 0}, {letter('V'), kCtrl}}),
            (std::vector<std::string>{"Paste", "Previous Frame"}));
  EXPECT_EQ(table.effectiveChords("time.prevFrame"),
            (std::vector<Chord>{{Key::PageUp, 0}, {Key::Left, kCtrl}}));
  // Resetting an id outside the table does nothing.
  resetShortcut(table, "ext.x.y");
  EXPECT_TRUE(hasShortcutOverride(table, "ext.x.y"));
}

TEST_F(Shortcuts, OverridesThatRepeatTheDefaultsAreNotKept) {
  assignShortcut(table, "tool.select", {{fkey(2), 0}});
  EXPECT_TRUE(hasShortcutOverride(table, "tool.select"));
  // Its own default again: the override goes.
  assignShortcut(table, "tool.select", {{letter('V'), 0}});
  EXPECT_FALSE(hasShortcutOverride(table, "tool.select"));

  // A command left with exactly its defaults after losing a chord loses its
  // override as well.
  assignShortcut(table, "comp.marker", {{letter('M'), 0}, {fkey(3), 0}});
  ASSERT_TRUE(hasShortcutOverride(table, "comp.marker"));
  EXPECT_EQ(assignShortcut(table, "tool.pen", {{fkey(3), 0}}),
            std::vector<std::string>{"Add Marker"});
  EXPECT_FALSE(hasShortcutOverride(table, "comp.marker"));
  EXPECT_EQ(nlohmann::json::parse(read(path_)), nlohmann::json::parse(R"({"tool.pen": ["F3"]})"));

  // Order matters: the defaults in another order are an override.
  assignShortcut(table, "layer.split", {{letter('D'), kCtrl | kShift}, {letter('C'), 0}});
  EXPECT_TRUE(hasShortcutOverride(table, "layer.split"));
}

TEST_F(Shortcuts, ADamagedFileIsKeptAsideBeforeTheFirstSave) {
  const std::string damaged = "{\"file.save\": [\"Mod+F2\"], oops";
  write(damaged);
  loadShortcuts(table);
  EXPECT_TRUE(table.overrides().empty());
  EXPECT_EQ(read(path_), damaged); // reading changes nothing

  assignShortcut(table, "file.open", {{fkey(4), 0}});
  EXPECT_EQ(read(path_ + ".bak"), damaged);
  EXPECT_EQ(nlohmann::json::parse(read(path_)), nlohmann::json::parse(R"({"file.open": ["F4"]})"));

  // Only the damaged text is kept aside, once.
  assignShortcut(table, "file.open", {{fkey(5), 0}});
  EXPECT_EQ(read(path_ + ".bak"), damaged);

  // A file that parses is never kept aside.
  std::filesystem::remove(path_ + ".bak");
  write(R"({"file.save": "not a list"})");
  loadShortcuts(table);
  assignShortcut(table, "file.open", {{fkey(6), 0}});
  EXPECT_FALSE(std::filesystem::exists(path_ + ".bak"));
}

TEST_F(Shortcuts, AnUnwritableFileKeepsTheChangeForThisRun) {
  // The file's folder is a file, so nothing can be written.
  write("x", dir_.file("blocked"));
  const std::string path = dir_.file("blocked/shortcuts.json");
  ::setenv("TARN_SHORTCUTS_FILE", path.c_str(), 1);
  EXPECT_EQ(shortcutsFilePath(), path);
  assignShortcut(table, "file.open", {{fkey(4), 0}});
  EXPECT_EQ(table.commandForKey(fkey(4), 0), "file.open");
  EXPECT_EQ(read(dir_.file("blocked")), "x");
}

} // namespace
} // namespace tarn::app::shortcuts
