#pragma once
// Names for the chords that tests type into the window and the shortcuts
// editor, and a key press sent through a host.
#include "platform/events.h"
#include "ui/host.h"

namespace tarn::app::testing::keys {

namespace Key = platform::Key;
constexpr int kShift = platform::Mod::Shift;
constexpr int kCtrl = platform::Mod::Ctrl;

// The key code of the capital letter `c`.
constexpr int letter(char c) {
  return Key::A + (c - 'A');
}

// Presses `code` with `mods` held; true when a widget took it.
inline bool pressKey(ui::Host& host, int code, int mods = 0) {
  ui::InputEvent e;
  e.kind = ui::EventKind::KeyDown;
  e.key = code;
  e.mods = mods;
  return host.dispatch(e);
}

} // namespace tarn::app::testing::keys
