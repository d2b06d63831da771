#pragma once
// What the toolkit takes from the window: input records and the one window
// service the host needs. The toolkit sits below the platform layer, so the
// program copies each window event into an InputEvent (the kinds, key codes,
// modifier bits and cursor kinds use the platform's numbers, checked equal
// where the loop makes the copy) and hands the host a Window that forwards
// to the real one.
#include <string>

namespace tarn::ui {

enum class EventKind : int {
  Quit = 0,
  Resized = 1,
  KeyDown = 2,
  KeyUp = 3,
  TextInput = 4,
  MouseDown = 5,
  MouseUp = 6,
  MouseMove = 7,
  Wheel = 8,
  FileDrop = 9,
  FileDialog = 10,
  FocusGained = 11,
  Pinch = 12,
};

inline constexpr int kKeyEscape = 1;
inline constexpr int kKeyEnter = 3, kKeyDelete = 4, kKeyBackspace = 5, kKeyLeft = 6, kKeyRight = 7,
                     kKeyUp = 8, kKeyDown = 9, kKeyHome = 10, kKeyEnd = 11, kKeyPageUp = 12,
                     kKeyPageDown = 13, kKeyTab = 63;
// Letters run from A to Z without gaps.
inline constexpr int kKeyA = 24;
constexpr int letterKey(char upper) {
  return kKeyA + (upper - 'A');
}
inline constexpr int kModShift = 1, kModCtrl = 2, kModAlt = 4, kModGui = 8;
inline constexpr int kCursorArrow = 0;
inline constexpr int kCursorText = 5;

// One window event as the host reads it.
struct InputEvent {
  EventKind kind = EventKind::Quit;
  int key = 0;
  int mods = 0; // 1 Shift, 2 Ctrl, 4 Alt, 8 Gui
  bool repeat = false;
  float x = 0, y = 0; // window points
  int button = 0;     // 1 left, 2 middle, 3 right, 4 and 5 the side buttons
  int clicks = 1;
  float wheelX = 0, wheelY = 0;
  float scale = 0;
  std::string text; // UTF-8, for text input
};

// Given to the mouse operations of a widget.
struct MouseEvent {
  float x = 0, y = 0;
  int button = 0; // 0 for moves, wheel and pinch
  int clicks = 1;
  int mods = 0;
  // The step the receiving operation applies: wheelY for onWheel, minus
  // wheelX for onWheelX.
  float delta = 0;
  float scale = 0; // pinch factor
  float wheelX = 0, wheelY = 0;
};

// Given to the key operations of a widget.
struct KeyEvent {
  int key = 0;
  int mods = 0;
  bool repeat = false; // always false on key up
};

// The window the host serves.
class Window {
public:
  virtual ~Window() = default;
  virtual void setCursor(int kind) = 0;
  // Typed characters arrive as text-input events only between these two.
  virtual void startTextInput() = 0;
  virtual void stopTextInput() = 0;
  // The clipboard's text; empty when it holds none.
  virtual std::string clipboardText() = 0;
  virtual void setClipboardText(const std::string& text) = 0;
};

} // namespace tarn::ui
