#pragma once
// The command table: every keyboard command with its id, label, group and
// default chords; the key-name table; the two text forms of a chord; and the
// lookups the dispatcher, the panels and the menus use. The user's overrides
// (kept by the shortcuts file) take the place of a command's defaults.
// UI thread only.
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::app {

// A key code of the UI toolkit with modifier bits (1 Shift, 2 Ctrl, 4 Alt;
// bit 8, Gui, never comes from a text form).
struct Chord {
  int key = 0;
  int mods = 0;
  friend bool operator==(const Chord&, const Chord&) = default;
};

struct KeyName {
  int key;
  const char* name;  // in the shortcuts file and extension scripts
  const char* label; // in menus, chips and the shortcuts editor
};

struct CommandDef {
  const char* id;
  const char* label;
  const char* group;
  std::vector<Chord> defaultChords;
  // Each chord also answers with Shift added, and the caller is told so.
  bool shiftAdds = false;
};

std::span<const KeyName> keyNames();
// "?" / empty for a code outside the table.
std::string keyLabel(int key);
std::string keyName(int key);
// "Ctrl+Alt+Shift+" and the key's label.
std::string chordText(const Chord& chord);
// "Mod+Alt+Shift+" and the key's name; empty when the key has no name.
std::string chordName(const Chord& chord);
std::optional<Chord> parseChord(std::string_view text);

// The commands of one application: the built-in ones, those extensions add,
// and the user's overrides of their chords. Whoever runs the program owns
// one; each test makes its own.
class CommandTable {
public:
  // Command id to its chords; an empty list means no chord at all.
  using Overrides = std::map<std::string, std::vector<Chord>, std::less<>>;

  // The built-in commands, no overrides.
  CommandTable();

  // Commands added later go at the end. Lookups walk the table in order, so
  // order decides ties and is the shortcuts editor's order.
  std::deque<CommandDef>& commands() { return commands_; }
  const std::deque<CommandDef>& commands() const { return commands_; }
  Overrides& overrides() { return overrides_; }
  const Overrides& overrides() const { return overrides_; }
  // Set when the shortcuts file read at start-up did not parse: its text is
  // moved aside before the next save, so what the user can still recover
  // is not overwritten by what memory holds.
  bool damagedFileAside() const { return damagedFileAside_; }
  void setDamagedFileAside(bool damaged) { damagedFileAside_ = damaged; }

  const CommandDef* findCommand(std::string_view id) const;
  // The override when there is one, else the defaults, else nothing. Valid
  // until the table or the overrides next change.
  const std::vector<Chord>& effectiveChords(std::string_view id) const;
  // The first command with the chord (mods masked to 15); else, with Shift
  // held, the first shift-adding command with the chord minus Shift, and
  // then *viaShiftAdd is true.
  std::optional<std::string> commandForKey(int key, int mods, bool* viaShiftAdd = nullptr) const;
  bool shortcutMatches(std::string_view id, int key, int mods) const;
  // The first effective chord's display text; empty when there is none.
  std::string shortcutText(std::string_view id) const;

  // Registers or updates a command. A chord another command already answers
  // is refused: false, the command stays registered without it, and
  // *takenBy names the holder.
  bool addCommand(std::string_view id, std::string_view label, std::string_view group,
                  std::optional<Chord> chord = std::nullopt, std::string* takenBy = nullptr);
  // An argument ending in '.' removes every id with that prefix; otherwise
  // the exact id. Returns how many went.
  int removeCommands(std::string_view idOrPrefix);
  // The exact id, even one ending in '.'.
  void removeCommandExactly(std::string_view id);

private:
  // A copy that lives as long as the table.
  const char* intern(std::string_view text);

  std::deque<CommandDef> commands_;
  Overrides overrides_;
  bool damagedFileAside_ = false;
  // The added commands' texts; a deque never moves what it already holds,
  // so the pointers stay valid.
  std::deque<std::string> texts_;
};

} // namespace tarn::app
