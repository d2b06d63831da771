#pragma once
// The user's shortcut overrides in "shortcuts.json": read once at start-up,
// rewritten whole after every change. Each call works on the table given.
#include "app/state/commands.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarn::app {

// TARN_SHORTCUTS_FILE when set, else "shortcuts.json" in the data folder.
std::string shortcutsFilePath();
// Replaces the overrides with the file's. A missing or damaged file gives
// none; a damaged one is kept as "shortcuts.json.bak" before the next save
// replaces it.
void loadShortcuts(CommandTable& table);
// Writes every override; a failure leaves the change in memory only.
void saveShortcuts(CommandTable& table);
// Gives `chords` to the command and takes each of them from every other
// command, then saves. Returns the labels of the commands that lost one.
std::vector<std::string> assignShortcut(CommandTable& table, std::string_view id,
                                        const std::vector<Chord>& chords);
void resetShortcut(CommandTable& table, std::string_view id);
void resetAllShortcuts(CommandTable& table);
bool hasShortcutOverride(const CommandTable& table, std::string_view id);

} // namespace tarn::app
