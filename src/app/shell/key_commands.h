#pragma once
// The key-command dispatcher: turns a key-down no widget took into a command
// of the command table and runs it on the application state. It is the UI
// host's key hook, asked last.
#include "app/state/commands.h"
#include "ui/input.h"

namespace tarn::app {

class ShellHost;

// Acts on one key-down; true when the chord was consumed. Only key and mods
// are read, so an auto-repeated key repeats its command.
bool dispatchKeyCommand(ShellHost& host, const ui::KeyEvent& event);

} // namespace tarn::app
