// The command table, the key names, the two text forms of a chord and the
// lookups over the defaults and the user's overrides.
#include "app/state/commands.h"
#include "platform/events.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

namespace Key = platform::Key;
constexpr int kShift = platform::Mod::Shift;
constexpr int kCtrl = platform::Mod::Ctrl;
constexpr int kAlt = platform::Mod::Alt;
constexpr int kGui = platform::Mod::Gui;

constexpr int letter(char c) {
  return Key::A + (c - 'A');
}
// F1 … F8 follow each other; F9 sits apart.
constexpr int fkey(int n) {
  return Key::F1 + (n - 1);
}

// Each test edits a table of its own.
class Commands : public ::testing::Test {
protected:
  CommandTable table;
};

TEST_F(Commands, KeyNamesCoverEveryCodeOnceAndReadBack) {
  const auto names = keyNames();
  ASSERT_EQ(names.size(), 74u);
  std::set<int> codes;
  std::set<std::string> texts;
  for (const KeyName& k : names) {
    codes.insert(k.key);
    texts.insert(k.name);
    EXPECT_EQ(keyName(k.key), k.name);
    EXPECT_EQ(keyLabel(k.key), k.label);
  }
  EXPECT_EQ(codes.size(), 74u);
  EXPECT_EQ(texts.size(), 74u);
  // The codes in use are exactly 1 … 74.
  EXPECT_EQ(*codes.begin(), 1);
  EXPECT_EQ(*codes.rbegin(), 74);

  struct Case {
    int key;
    const char* name;
    const char* label;
  } cases[] = {
      {1, "Escape", "Esc"},  {4, "Delete", "Del"},    {6, "Left", "\u2190"},
      {9, "Down", "\u2193"}, {12, "PageUp", "PgUp"},  {13, "PageDown", "PgDn"},
      {14, "0", "0"},        {23, "9", "9"},          {24, "A", "A"},
      {49, "Z", "Z"},        {50, "F9", "F9"},        {51, "Slash", "/"},
      {52, "F1", "F1"},      {59, "F8", "F8"},        {60, "F10", "F10"},
      {62, "F12", "F12"},    {69, "Apostrophe", "'"}, {72, "Backslash", "\\"},
      {73, "Grave", "`"},    {74, "Insert", "Ins"},   {0, "", "?"},
      {75, "", "?"},         {-1, "", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(keyName(c.key), c.name);
    EXPECT_EQ(keyLabel(c.key), c.label);
  }
}

TEST_F(Commands, ChordTextsHaveAFixedModifierOrder) {
  struct Case {
    Chord chord;
    const char* display;
    const char* file;
  } cases[] = {
      {{Key::Left, kCtrl | kShift}, "Ctrl+Shift+\u2190", "Mod+Shift+Left"},
      {{Key::Slash, kCtrl | kAlt | kShift}, "Ctrl+Alt+Shift+/", "Mod+Alt+Shift+Slash"},
      {{letter('N'), kAlt | kShift}, "Alt+Shift+N", "Alt+Shift+N"},
      {{Key::PageUp, 0}, "PgUp", "PageUp"},
      // Gui has no word in either form.
      {{letter('A'), kCtrl | kGui}, "Ctrl+A", "Mod+A"},
      // A key outside the table shows "?" and cannot be written.
      {{0, kCtrl}, "Ctrl+?", ""},
      {{99, 0}, "?", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(chordText(c.chord), c.display);
    EXPECT_EQ(chordName(c.chord), c.file);
  }
  // Every key with every modifier set survives its file form.
  for (const KeyName& k : keyNames())
    for (int mods = 0; mods < 8; ++mods) {
      const Chord chord{k.key, mods};
      EXPECT_EQ(parseChord(chordName(chord)), chord) << chordName(chord);
    }
}

TEST_F(Commands, ParseAcceptsNamesAndModifierWordsOnly) {
  struct Case {
    const char* text;
    std::optional<Chord> chord;
  } cases[] = {
      {"Alt+F5", Chord{56, kAlt}},
      {"F9", Chord{50, 0}},
      {"Shift+Shift+A", Chord{24, kShift}},
      {"Mod+Shift+K", Chord{letter('K'), kCtrl | kShift}},
      {"Ctrl+Shift+K", Chord{letter('K'), kCtrl | kShift}},
      {"Shift+Mod+K", Chord{letter('K'), kCtrl | kShift}},
      {"Mod+Alt+Slash", Chord{Key::Slash, kCtrl | kAlt}},
      {"ctrl+a", std::nullopt},
      {"Mod+a", std::nullopt},
      {"Mod+", std::nullopt},
      {"Mod++A", std::nullopt},
      {"+A", std::nullopt},
      {"Esc", std::nullopt},
      {"PgUp", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"Gui+A", std::nullopt},
      {"A+B", std::nullopt},
      {"Mod+Shift+", std::nullopt},
      {"Mod+A ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseChord(c.text), c.chord);
  }
}

TEST_F(Commands, TheBuiltInTableHasNoSharedChord) {
  const auto& commands = table.commands();
  ASSERT_EQ(commands.size(), 51u);
  std::set<std::string> ids;
  std::vector<Chord> seen;
  for (const CommandDef& command : commands) {
    SCOPED_TRACE(command.id);
    EXPECT_TRUE(ids.insert(command.id).second);
    EXPECT_EQ(command.shiftAdds, std::string_view(command.id).starts_with("props."));
    for (const Chord& chord : command.defaultChords) {
      EXPECT_EQ(std::find(seen.begin(), seen.end(), chord), seen.end()) << chordText(chord);
      seen.push_back(chord);
    }
  }
  EXPECT_STREQ(commands.front().id, "file.newProject");
  EXPECT_STREQ(commands.back().id, "tool.rippleCut");
  EXPECT_TRUE(commands.back().defaultChords.empty());
  const CommandDef* remove = table.findCommand("edit.delete");
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->defaultChords,
            (std::vector<Chord>{{Key::Delete, 0}, {Key::Backspace, 0}, {letter('X'), 0}}));
  EXPECT_EQ(table.findCommand("edit.delet"), nullptr);
  EXPECT_EQ(table.findCommand("EDIT.DELETE"), nullptr);
}

TEST_F(Commands, KeysFindTheirCommandExactChordsFirst) {
  struct Case {
    int key, mods;
    const char* id; // null: none
    bool viaShiftAdd;
  } cases[] = {
      {letter('N'), kCtrl, "comp.new", false},
      {letter('N'), 0, "comp.workEnd", false},
      {letter('N'), kCtrl | kAlt, "file.newProject", false},
      {letter('E'), kShift, "props.effects", true},
      {letter('E'), kCtrl | kShift, "effect.removeAll", false},
      {letter('E'), kGui, nullptr, false},
      {letter('S'), kShift, "props.scale", true},
      {letter('S'), kCtrl | kShift, "file.saveAs", false},
      {Key::Left, kShift, "time.prev10", false},
      {Key::PageUp, 0, "time.prevFrame", false},
      // Only the shift-adding commands take Shift as an extra.
      {letter('M'), kShift, nullptr, false},
      {letter('P'), kCtrl | kShift, nullptr, false},
      {letter('J'), 0, nullptr, false},
      {0, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " " + std::to_string(c.mods));
    bool via = !c.viaShiftAdd; // written either way
    const std::optional<std::string> id = table.commandForKey(c.key, c.mods, &via);
    EXPECT_EQ(id, c.id ? std::optional<std::string>(c.id) : std::nullopt);
    EXPECT_EQ(via, c.viaShiftAdd);
  }
  EXPECT_EQ(table.commandForKey(letter('E'), kShift), "props.effects");
}

TEST_F(Commands, OverridesReplaceTheDefaults) {
  // An empty list silences Save; its chord is then nobody's.
  table.overrides()["file.save"] = {};
  EXPECT_EQ(table.shortcutText("file.save"), "");
  EXPECT_EQ(table.commandForKey(letter('S'), kCtrl), std::nullopt);
  EXPECT_FALSE(table.shortcutMatches("file.save", letter('S'), kCtrl));

  // A list replaces the defaults whole, in its order.
  table.overrides()["file.open"] = {{fkey(2), kAlt}, {letter('O'), kCtrl}};
  EXPECT_EQ(table.shortcutText("file.open"), "Alt+F2");
  EXPECT_TRUE(table.shortcutMatches("file.open", letter('O'), kCtrl));
  // Bits above Ctrl, Alt and Shift are masked, Gui is not.
  EXPECT_TRUE(table.shortcutMatches("file.open", fkey(2), kAlt | 16));
  EXPECT_FALSE(table.shortcutMatches("file.open", fkey(2), kAlt | kGui));
  EXPECT_EQ(table.commandForKey(fkey(2), kAlt), "file.open");

  // An override of a shift-adding command keeps the extra.
  table.overrides()["props.scale"] = {{letter('J'), 0}};
  bool via = false;
  EXPECT_EQ(table.commandForKey(letter('J'), kShift, &via), "props.scale");
  EXPECT_TRUE(via);
  EXPECT_EQ(table.commandForKey(letter('S'), kShift), std::nullopt);

  // Unknown ids have no chords until an override names them.
  EXPECT_EQ(table.shortcutText("no.such"), "");
  EXPECT_TRUE(table.effectiveChords("no.such").empty());
  table.overrides()["ext.tool.go"] = {{fkey(4), 0}};
  EXPECT_EQ(table.commandForKey(fkey(4), 0), std::nullopt);
  ASSERT_TRUE(table.addCommand("ext.tool.go", "Go", "Tool", Chord{fkey(5), 0}));
  EXPECT_EQ(table.commandForKey(fkey(4), 0), "ext.tool.go");
  EXPECT_EQ(table.commandForKey(fkey(5), 0), std::nullopt);
}

TEST_F(Commands, AddingRefusesATakenChordButRegisters) {
  const std::size_t builtIn = table.commands().size();
  std::string taken;
  EXPECT_FALSE(table.addCommand("ext.clock.reset", "Reset Clock", "Clock",
                                Chord{letter('S'), kCtrl}, &taken));
  EXPECT_EQ(taken, "Save");
  const CommandDef* added = table.findCommand("ext.clock.reset");
  ASSERT_NE(added, nullptr);
  EXPECT_TRUE(added->defaultChords.empty());
  EXPECT_FALSE(added->shiftAdds);
  EXPECT_EQ(table.commandForKey(letter('S'), kCtrl), "file.save");

  // A second call updates the same entry.
  EXPECT_TRUE(
      table.addCommand("ext.clock.reset", "Reset the Clock", "Clocks", Chord{fkey(6), kCtrl}));
  EXPECT_EQ(table.commands().size(), builtIn + 1);
  added = table.findCommand("ext.clock.reset");
  EXPECT_STREQ(added->label, "Reset the Clock");
  EXPECT_STREQ(added->group, "Clocks");
  EXPECT_EQ(table.commandForKey(fkey(6), kCtrl), "ext.clock.reset");
  // Its own chord is no obstacle to registering it again.
  EXPECT_TRUE(
      table.addCommand("ext.clock.reset", "Reset the Clock", "Clocks", Chord{fkey(6), kCtrl}));

  // With several holders the last one in table order is named.
  table.overrides()["edit.undo"] = {{fkey(7), 0}};
  table.overrides()["comp.new"] = {{fkey(7), 0}};
  EXPECT_FALSE(table.addCommand("ext.other.x", "X", "Other", Chord{fkey(7), 0}, &taken));
  EXPECT_EQ(taken, "New Composition");

  // Texts given by the caller are copied.
  std::string label = "Temporary";
  table.addCommand("ext.other.y", label, "Other");
  label.assign("overwritten");
  EXPECT_STREQ(table.findCommand("ext.other.y")->label, "Temporary");
}

TEST_F(Commands, RemovingByIdOrPrefix) {
  for (const char* id : {"ext.a.one", "ext.a.two", "ext.ab.x", "ext.a"})
    table.addCommand(id, id, "Ext");
  table.overrides()["ext.a.one"] = {{fkey(3), 0}};
  EXPECT_EQ(table.removeCommands("ext.a"), 1);  // the exact id only
  EXPECT_EQ(table.removeCommands("ext.a."), 2); // the extension's commands
  EXPECT_EQ(table.findCommand("ext.a.one"), nullptr);
  EXPECT_NE(table.findCommand("ext.ab.x"), nullptr);
  EXPECT_EQ(table.removeCommands("ext.a."), 0);
  EXPECT_EQ(table.removeCommands(""), 0);
  // Overrides stay for when the extension comes back.
  EXPECT_TRUE(table.overrides().contains("ext.a.one"));
  // The rest keep their order.
  EXPECT_STREQ(table.commands().back().id, "ext.ab.x");
  EXPECT_STREQ(table.commands()[table.commands().size() - 2].id, "tool.rippleCut");
}

} // namespace
} // namespace tarn::app
