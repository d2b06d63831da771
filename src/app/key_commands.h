#pragma once
// Key commands: the chords a fresh installation binds, the lookup from a
// chord to a command id, and the dispatcher that turns a command id into an
// action on the application state. The dispatcher is the UI host's key hook,
// asked last for a key-down no widget took.
#include "ui/input.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarn::app {

class ShellHost;

// A key code with the modifier bits (1 Shift, 2 Ctrl, 4 Alt, 8 Gui).
struct Chord {
  int key = 0; // 0 ends a command's list
  int mods = 0;
};

struct ChordCommand {
  std::string_view id;
  std::array<Chord, 3> chords{};
  // The chords also act with Shift added, which marks the command extended.
  bool shiftExtra = false;
};

// The default bindings, in the order the lookup tries them.
std::span<const ChordCommand> defaultChords();

// The first command of `table` with a chord equal to (key, mods & 0xF); else,
// with Shift held, the first command allowing the Shift extra whose chord
// equals the same without Shift, and then *extended is true.
std::optional<std::string> lookupChord(std::span<const ChordCommand> table, int key, int mods,
                                       bool* extended);
// The lookup over the default bindings, until the user's shortcut table
// takes their place.
std::optional<std::string> commandForKey(int key, int mods, bool* extended);

// Acts on one key-down; true when the chord was consumed. Only key and mods
// are read, so an auto-repeated key repeats its command.
bool dispatchKeyCommand(ShellHost& host, const ui::KeyEvent& event);

} // namespace tarn::app
