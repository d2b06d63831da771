/*
 * Builds the built-in key and command tables and works out which command a key press belongs to.
 * Text and key codes meet in one key table: parseChord and chordName use its names, chordText its
 * labels. Key lookups, shortcut texts and the collision check in addCommand all go through
 * effectiveChords, so an override counts the same way in each. Commands hold bare character
 * pointers, to literals for the built-in ones and to strings kept by intern for added ones. Table
 * order matters, since commandForKey answers with the first match.
 */
#include "app/state/commands.h"

#include "platform/events.h"

#include <algorithm>
#include <array>

namespace tarn::app {
namespace {

namespace Key = platform::Key;
constexpr int kShift = platform::Mod::Shift;
constexpr int kCtrl = platform::Mod::Ctrl;
constexpr int kAlt = platform::Mod::Alt;

// Takes a capital letter and relies on the letter codes running without gaps from Key::A: 'C'
// gives Key::A + 2.
constexpr int letter(char c) {
  return Key::A + (c - 'A');
}

// parseChord compares against the names, so after renaming one here, texts written with the old
// name no longer parse. Labels play no part in parsing.
std::vector<KeyName> buildKeyNames() {
  std::vector<KeyName> names = {
      {Key::Escape, "Escape", "Esc"},
      {Key::Space, "Space", "Space"},
      {Key::Enter, "Enter", "Enter"},
      {Key::Delete, "Delete", "Del"},
      {Key::Backspace, "Backspace", "Backspace"},
      {Key::Left, "Left", "\u2190"},
      {Key::Right, "Right", "\u2192"},
      {Key::Up, "Up", "\u2191"},
      {Key::Down, "Down", "\u2193"},
      {Key::Home, "Home", "Home"},
      {Key::End, "End", "End"},
      {Key::PageUp, "PageUp", "PgUp"},
      {Key::PageDown, "PageDown", "PgDn"},
  };
  static constexpr const char* kF1to8[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8"};
  // Counts on F1 to F8 having consecutive codes: i = 7 stores Key::F1 + 7 as "F8".
  for (int i = 0; i < 8; ++i)
    names.push_back({Key::F1 + i, kF1to8[i], kF1to8[i]});
  const KeyName rest[] = {
      {Key::F9, "F9", "F9"},
      {Key::F10, "F10", "F10"},
      {Key::F11, "F11", "F11"},
      {Key::F12, "F12", "F12"},
      {Key::Slash, "Slash", "/"},
      {Key::Tab, "Tab", "Tab"},
      {Key::Minus, "Minus", "-"},
      {Key::Equals, "Equals", "="},
      {Key::Comma, "Comma", ","},
      {Key::Period, "Period", "."},
      {Key::Semicolon, "Semicolon", ";"},
      {Key::Apostrophe, "Apostrophe", "'"},
      {Key::LeftBracket, "LeftBracket", "["},
      {Key::RightBracket, "RightBracket", "]"},
      {Key::Backslash, "Backslash", "\\"},
      {Key::Grave, "Grave", "`"},
      {Key::Insert, "Insert", "Ins"},
  };
  names.insert(names.end(), std::begin(rest), std::end(rest));
  static constexpr const char* kLetters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                             "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                             "S", "T", "U", "V", "W", "X", "Y", "Z"};
  for (int i = 0; i < 26; ++i)
    names.push_back({Key::A + i, kLetters[i], kLetters[i]});
  static constexpr const char* kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  for (int i = 0; i < 10; ++i)
    names.push_back({Key::Digit0 + i, kDigits[i], kDigits[i]});
  return names;
}

// The first chord of an entry is the one shortcutText shows, so edit.delete reads "Del" although
// Backspace and X trigger it too. Modifiers are part of a chord's identity: N, Ctrl+N and
// Ctrl+Alt+N belong to three different commands. The trailing true on the "props." entries sets
// shiftAdds.
std::deque<CommandDef> buildCommands() {
  const auto c = [](char l, int mods = 0) { return Chord{letter(l), mods}; };
  return {
      {"file.newProject", "New Project", "File", {c('N', kCtrl | kAlt)}},
      {"file.open", "Open Project", "File", {c('O', kCtrl)}},
      {"file.save", "Save", "File", {c('S', kCtrl)}},
      {"file.saveAs", "Save As", "File", {c('S', kCtrl | kShift)}},
      {"file.import", "Import File", "File", {c('I', kCtrl)}},
      {"file.render", "Render", "File", {c('M', kCtrl)}},
      {"file.quit", "Exit", "File", {c('Q', kCtrl)}},
      {"edit.undo", "Undo", "Edit", {c('Z', kCtrl)}},
      {"edit.redo", "Redo", "Edit", {c('Z', kCtrl | kShift)}},
      {"edit.cut", "Cut", "Edit", {c('X', kCtrl)}},
      {"edit.copy", "Copy", "Edit", {c('C', kCtrl)}},
      {"edit.paste", "Paste", "Edit", {c('V', kCtrl)}},
      {"edit.duplicate", "Duplicate", "Edit", {c('D', kCtrl)}},
      {"edit.selectAll", "Select All Layers", "Edit", {c('A', kCtrl)}},
      {"edit.delete", "Delete", "Edit", {{Key::Delete, 0}, {Key::Backspace, 0}, c('X')}},
      {"edit.purge", "Purge All Memory", "Edit", {{Key::Slash, kCtrl | kAlt}}},
      {"comp.new", "New Composition", "Composition", {c('N', kCtrl)}},
      {"comp.settings", "Composition Settings", "Composition", {c('K', kCtrl)}},
      {"comp.marker", "Add Marker", "Composition", {c('M')}},
      {"comp.workStart", "Work Area Start", "Composition", {c('B')}},
      {"comp.workEnd", "Work Area End", "Composition", {c('N')}},
      {"layer.newText", "New Text", "Layer", {c('T', kCtrl)}},
      {"layer.newSolid", "New Solid", "Layer", {c('Y', kCtrl)}},
      {"layer.newAdjustment", "New Adjustment Layer", "Layer", {c('Y', kCtrl | kAlt)}},
      {"layer.newCamera", "New Camera", "Layer", {c('C', kCtrl | kAlt | kShift)}},
      {"layer.newLight", "New Light", "Layer", {c('L', kCtrl | kAlt | kShift)}},
      {"layer.precompose", "Pre-compose", "Layer", {c('C', kCtrl | kShift)}},
      {"layer.split", "Split Layer", "Layer", {c('C'), c('D', kCtrl | kShift)}},
      {"layer.reverse", "Reverse", "Layer", {c('R', kCtrl | kAlt)}},
      {"effect.removeAll", "Remove All Effects", "Effect", {c('E', kCtrl | kShift)}},
      {"anim.easyEase", "Easy Ease", "Animation", {{Key::F9, 0}}},
      {"anim.hold", "Toggle Hold Keyframe", "Animation", {c('H', kCtrl | kAlt)}},
      {"time.play", "Play / Stop", "Playback", {{Key::Space, 0}}},
      {"time.prevFrame",
       "Previous Frame",
       "Playback",
       {{Key::Left, 0}, {Key::PageUp, 0}, {Key::Left, kCtrl}}},
      {"time.nextFrame",
       "Next Frame",
       "Playback",
       {{Key::Right, 0}, {Key::PageDown, 0}, {Key::Right, kCtrl}}},
      {"time.prev10",
       "10 Frames Back",
       "Playback",
       {{Key::Left, kShift}, {Key::PageUp, kShift}, {Key::Left, kCtrl | kShift}}},
      {"time.next10",
       "10 Frames Forward",
       "Playback",
       {{Key::Right, kShift}, {Key::PageDown, kShift}, {Key::Right, kCtrl | kShift}}},
      {"time.start", "Go to Start", "Playback", {{Key::Home, 0}}},
      {"time.end", "Go to End", "Playback", {{Key::End, 0}}},
      {"render.cancel", "Stop Rendering", "Playback", {{Key::Escape, 0}}},
      {"props.position", "Show Position", "Timeline", {c('P')}, true},
      {"props.anchor", "Show Anchor Point", "Timeline", {c('A')}, true},
      {"props.scale", "Show Scale", "Timeline", {c('S')}, true},
      {"props.rotation", "Show Rotation", "Timeline", {c('R')}, true},
      {"props.opacity", "Show Opacity", "Timeline", {c('T')}, true},
      {"props.animated", "Show Animated Properties", "Timeline", {c('U')}, true},
      {"props.effects", "Show Effects", "Timeline", {c('E')}, true},
      {"tool.select", "Selection Tool", "Tools", {c('V')}},
      {"tool.pen", "Pen Tool", "Tools", {c('G')}},
      {"view.fit", "Fit Composition in Viewer", "View", {c('F')}},
      {"tool.rippleCut", "Ripple Cut", "Tools", {}},
  };
}

// Null means the code has no entry; keyLabel, keyName and chordName each turn that into their own
// fallback.
const KeyName* findKey(int key) {
  for (const KeyName& k : keyNames())
    if (k.key == key) return &k;
  return nullptr;
}

bool contains(const std::vector<Chord>& chords, const Chord& chord) {
  return std::find(chords.begin(), chords.end(), chord) != chords.end();
}

} // namespace

CommandTable::CommandTable() : commands_(buildCommands()) {}

// The table is built on the first call and not changed afterwards, so the span and pointers to its
// entries stay valid while the program runs.
std::span<const KeyName> keyNames() {
  static const std::vector<KeyName> table = buildKeyNames();
  return table;
}

// Short strings may keep their characters inside the string object, so the container must not
// relocate its elements; a vector would break earlier pointers when it grows. Nothing is taken out
// of texts_ here, not even when a command is removed.
const char* CommandTable::intern(std::string_view text) {
  return texts_.emplace_back(text).c_str();
}

// Compares the characters, not the pointers. The result points into commands_, so removing
// commands can invalidate it.
const CommandDef* CommandTable::findCommand(std::string_view id) const {
  for (const CommandDef& command : commands_)
    if (id == command.id) return &command;
  return nullptr;
}

std::string keyLabel(int key) {
  const KeyName* k = findKey(key);
  return k ? k->label : "?";
}

std::string keyName(int key) {
  const KeyName* k = findKey(key);
  return k ? k->name : "";
}

// The modifier order is fixed, whatever order the user typed: Z with Ctrl and Shift gives
// "Ctrl+Shift+Z". A key outside the table still yields text, such as "Ctrl+?".
std::string chordText(const Chord& chord) {
  std::string text;
  if (chord.mods & kCtrl) text += "Ctrl+";
  if (chord.mods & kAlt) text += "Alt+";
  if (chord.mods & kShift) text += "Shift+";
  return text + keyLabel(chord.key);
}

// Writes the form parseChord reads back, hence the key's name and not its label: Ctrl+Alt+/
// becomes "Mod+Alt+Slash". An unknown key gives an empty text, as no name could be parsed again.
std::string chordName(const Chord& chord) {
  const KeyName* k = findKey(chord.key);
  if (!k) return {};
  std::string text;
  if (chord.mods & kCtrl) text += "Mod+";
  if (chord.mods & kAlt) text += "Alt+";
  if (chord.mods & kShift) text += "Shift+";
  return text + k->name;
}

// Peels modifiers off the front until no separating '+' is left, then looks up the remainder.
// "Mod+Shift+Z" sets Ctrl, then Shift, and leaves "Z". Modifiers may come in any order and repeat
// harmlessly, but the spelling is case-sensitive and one unknown token rejects the whole text.
std::optional<Chord> parseChord(std::string_view text) {
  int mods = 0;
  std::string_view rest = text;
  for (;;) {
    const std::size_t plus = rest.find('+');
    // A '+' that ends the text belongs to the key name (and makes it unknown).
    if (plus == std::string_view::npos || plus + 1 >= rest.size()) break;
    const std::string_view token = rest.substr(0, plus);
    if (token == "Mod" || token == "Ctrl")
      mods |= kCtrl;
    else if (token == "Alt")
      mods |= kAlt;
    else if (token == "Shift")
      mods |= kShift;
    else
      return std::nullopt;
    rest = rest.substr(plus + 1);
  }
  // Only names match: "Delete" parses, its label "Del" does not.
  for (const KeyName& k : keyNames())
    if (rest == k.name) return Chord{k.key, mods};
  return std::nullopt;
}

// An override wins even when its list is empty, which is how a command ends up with no chord. The
// shared empty list is static so that the returned reference outlives the call for an unknown id.
const std::vector<Chord>& CommandTable::effectiveChords(std::string_view id) const {
  static const std::vector<Chord> none;
  if (const auto it = overrides_.find(id); it != overrides_.end()) return it->second;
  if (const CommandDef* command = findCommand(id)) return command->defaultChords;
  return none;
}

std::optional<std::string> CommandTable::commandForKey(int key, int mods, bool* viaShiftAdd) const {
  if (viaShiftAdd) *viaShiftAdd = false;
  // Chords are compared for equality, so any higher bit left in mods would stop every match.
  mods &= 15;
  const Chord exact{key, mods};
  for (const CommandDef& command : commands_)
    if (contains(effectiveChords(command.id), exact)) return std::string(command.id);
  if (!(mods & kShift)) return std::nullopt;
  // Reached only after the whole table had no exact match, so a command bound to Shift+P beats the
  // shift-adding one wherever it stands. By default Shift+P has no exact holder: mods 1 becomes 0,
  // P matches props.position, and the flag is set.
  const Chord unshifted{key, mods & ~kShift};
  for (const CommandDef& command : commands_)
    if (command.shiftAdds && contains(effectiveChords(command.id), unshifted)) {
      if (viaShiftAdd) *viaShiftAdd = true;
      return std::string(command.id);
    }
  return std::nullopt;
}

// Asks about one command alone: table order and the Shift fallback of commandForKey play no part.
bool CommandTable::shortcutMatches(std::string_view id, int key, int mods) const {
  return contains(effectiveChords(id), Chord{key, mods & 15});
}

std::string CommandTable::shortcutText(std::string_view id) const {
  const std::vector<Chord>& chords = effectiveChords(id);
  return chords.empty() ? std::string() : chordText(chords.front());
}

bool CommandTable::addCommand(std::string_view id, std::string_view label, std::string_view group,
                              std::optional<Chord> chord, std::string* takenBy) {
  bool accepted = true;
  std::vector<Chord> chords;
  if (chord) {
    // The command's own id is skipped, so registering it again doesn't collide with itself.
    // Effective chords are compared, so a default the user has overridden is free to take. Only
    // exact chords collide: Shift+P is accepted beside a shift-adding P.
    for (const CommandDef& other : commands_)
      if (id != other.id && contains(effectiveChords(other.id), *chord)) {
        accepted = false;
        if (takenBy) *takenBy = other.label;
      }
    if (accepted) chords.push_back(*chord);
  }
  // Updating in place keeps the command's position and its shiftAdds flag. The new chord list
  // replaces the old defaults even when it is empty, after a refusal or when no chord was given.
  for (CommandDef& command : commands_)
    if (id == command.id) {
      // Unchanged text is not interned again, since each copy stays until the table goes.
      if (label != command.label) command.label = intern(label);
      if (group != command.group) command.group = intern(group);
      command.defaultChords = std::move(chords);
      return accepted;
    }
  commands_.push_back({intern(id), intern(label), intern(group), std::move(chords), false});
  return accepted;
}

int CommandTable::removeCommands(std::string_view idOrPrefix) {
  // "tool." removes tool.select, tool.pen and tool.rippleCut from the built-in table and returns
  // 3, while "tool" matches only that exact id. The empty check must come first because back()
  // needs a character.
  const bool prefix = !idOrPrefix.empty() && idOrPrefix.back() == '.';
  auto& table = commands_;
  // remove_if keeps the survivors in their order, which the lookups depend on. Overrides are left
  // alone, so a command registered again under the same id gets the user's chords back.
  const auto gone = std::remove_if(table.begin(), table.end(), [&](const CommandDef& command) {
    const std::string_view id = command.id;
    return prefix ? id.starts_with(idOrPrefix) : id == idOrPrefix;
  });
  // Counted before the erase, which invalidates gone.
  const int count = static_cast<int>(table.end() - gone);
  table.erase(gone, table.end());
  return count;
}

// Needed for an id ending in '.', which removeCommands would take as a prefix.
void CommandTable::removeCommandExactly(std::string_view id) {
  std::erase_if(commands_, [&](const CommandDef& command) { return id == command.id; });
}

} // namespace tarn::app
