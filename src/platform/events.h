#pragma once
// The application's own input record, key codes, modifier bits and cursor
// kinds, and the queue from which the window hands them out. Nothing here
// sees SDL: the window translates SDL's events into these records.
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace tarn::platform {

enum EventKind : int {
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

// Key codes; their names are the shortcut file's key names.
namespace Key {
inline constexpr int None = 0, Escape = 1, Space = 2, Enter = 3, Delete = 4, Backspace = 5,
                     Left = 6, Right = 7, Up = 8, Down = 9, Home = 10, End = 11, PageUp = 12,
                     PageDown = 13, Digit0 = 14, A = 24, F9 = 50, Slash = 51, F1 = 52, F10 = 60,
                     F11 = 61, F12 = 62, Tab = 63, Minus = 64, Equals = 65, Comma = 66, Period = 67,
                     Semicolon = 68, Apostrophe = 69, LeftBracket = 70, RightBracket = 71,
                     Backslash = 72, Grave = 73, Insert = 74;
} // namespace Key

namespace Mod {
inline constexpr int Shift = 1, Ctrl = 2, Alt = 4, Gui = 8;
} // namespace Mod

enum CursorKind : int {
  Arrow = 0,
  ResizeHorizontal = 1,
  ResizeVertical = 2,
  Hand = 3,
  Move = 4,
  Text = 5,
  Crosshair = 6,
  ResizeDiagonalDown = 7,
  ResizeDiagonalUp = 8,
};
inline constexpr int kCursorKinds = 9;

struct Event {
  int kind = 0;
  int key = 0;
  int mods = 0;
  bool repeat = false;
  float x = 0, y = 0; // window coordinates (logical units)
  int button = 0;     // 1 left, 2 middle, 3 right, 4 and 5 the side buttons
  int clicks = 1;
  float wheelX = 0, wheelY = 0;
  float scale = 0;
  std::string path;
  std::string text;
  int dialogKind = 0;
  // The number of the dialog request this answers (FileDialog events).
  int dialogRequest = 0;
};

struct FileFilter {
  std::string name;
  std::string pattern; // extensions without dots, separated by ";"
};

struct FileDialogResult {
  int kind = 0;
  std::string path;
  int request = 0;
};

// The process-wide queue of file-dialog answers, filled from the dialog's
// thread and drained by the window on the UI thread.
void pushDialogResult(FileDialogResult result);
bool takeDialogResult(FileDialogResult& out);

// Ends a window's waitEvent early from any thread (a finished picture, a
// dialog's answer); nothing before the window system has started. Lives with
// the window system, declared here so the event sources need not see it.
void wakeEventWait();

// The window's own queue of synthetic events ahead of the dialog answers.
class EventQueue {
public:
  void push(const Event& event) { pending_.push_back(event); }
  // The next synthetic event, else the oldest dialog answer as a FileDialog
  // event; false (with `out` fresh) when neither waits.
  bool pollQueued(Event& out);
  // Whether pollQueued would answer an event.
  bool hasQueued() const;

private:
  std::deque<Event> pending_;
};

// Which cursor kind is shown; `apply` is asked only when the kind changes.
class CursorSelector {
public:
  explicit CursorSelector(std::function<void(int kind)> apply) : apply_(std::move(apply)) {}
  void set(int kind);
  int current() const { return current_; }

private:
  std::function<void(int)> apply_;
  int current_ = -1; // none yet, so the first request always applies
};

// The virtual pointer of a relative drag: the drag goes on while the visible
// cursor is stuck at the window's edge.
struct RelativeDrag {
  bool active = false;
  float x = 0, y = 0; // virtual position, window coordinates
  float lastGlobalX = 0, lastGlobalY = 0;

  struct Rect {
    float left = 0, top = 0, width = 0, height = 0;
  };
  // One motion: the global cursor position now, the window's rectangle on
  // screen and SDL's relative motion. Moves the virtual position.
  void move(float globalX, float globalY, const Rect& window, float relX, float relY);
};

// A display's rate as pacing uses it: 60 when unknown or 1 Hz or less.
float displayRate(float reported);

// Pacing of the main loop while presentation does not wait for the display.
// The clock is the application clock (seconds).
class FramePacer {
public:
  explicit FramePacer(std::function<double()> now) : now_(std::move(now)) {}
  // At the loop's start: the deadline is now.
  void start() { deadline_ = now_(); }
  // At the top of a frame: the time the frame's update receives.
  double frameTime() const;
  // After presenting at `rate` hertz: seconds to sleep (0 when under half a
  // millisecond).
  double afterPresent(float rate);
  double deadline() const { return deadline_; }

private:
  std::function<double()> now_;
  double deadline_ = 0;
};

} // namespace tarn::platform
