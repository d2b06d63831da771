#pragma once
// The one main window of the process: its events, cursor, text input,
// clipboard, message box, the application clock and presenting a frame.
// Everything runs on the UI thread but the file-dialog answers, which arrive
// from the dialog's own thread.
#include "platform/dialogs.h"
#include "platform/events.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;

namespace tarn::platform {

// The exit status of a run whose display connection went away under it.
inline constexpr int kDisplayLostExitCode = 3;

// What the GPU context needs of the window: the window system's handle of
// it (null when the system gave none). Linux has no module handle.
struct NativeHandles {
  void* instance = nullptr;
  void* window = nullptr;
  void* reserved = nullptr;
};

// Starts SDL's video once per process; later calls return the first result.
bool initVideo();
// Whether a window system answered, so a window can be shown on it.
bool displayAvailable();
// What a start without a display says: that none was found and how to run.
std::string noDisplayText();

class Window {
public:
  // Null on failure, with SDL's reason in `error` when given (noDisplayText
  // without a display). Sizes are in logical units.
  static std::unique_ptr<Window> create(const std::string& title, int width, int height,
                                        std::string* error = nullptr);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  NativeHandles hwnd() const;
  // One event per call, never blocking; false when none is left.
  bool pollEvent(Event& out);
  // Waits until an event is ready for pollEvent or `seconds` have passed,
  // taking none; true when one is ready. An idle loop sleeps here.
  bool waitEvent(double seconds);
  void pushEvent(const Event& event) { queue_.push(event); }
  float pixelDensity() const;
  bool sizeInPixels(int& width, int& height) const;
  void setTitle(const std::string& text);
  void raise();
  // Hertz; 60 when the display cannot tell.
  float refreshRate() const;
  bool startTextInput();
  bool stopTextInput();
  // Process-wide; the same kind again costs one comparison.
  static void setCursor(int kind);

  // Each answers later with one FileDialog event per chosen path.
  // The request's number, which its answers carry; 0 when none shows.
  int showOpenDialog(int kind, bool allowMany, const std::vector<FileFilter>& filters);
  int showSaveDialog(int kind, const std::string& defaultName,
                     const std::vector<FileFilter>& filters);
  void showFolderDialog(int kind);

  // Copies a BGRA8 frame into the window and shows it; a frame of another
  // size than the window fills what both cover. False when the window
  // system gives no surface.
  bool present(const std::uint8_t* bgra, int width, int height, std::size_t bytesPerRow);
  // The same for a frame of which only `regions` (pixel rectangles: left,
  // top, right, bottom) changed since the last one presented: only they are
  // copied and shown. The whole frame when the window's surface is not the
  // one the last present filled (a resize made it anew).
  bool present(const std::uint8_t* bgra, int width, int height, std::size_t bytesPerRow,
               const std::vector<std::array<int, 4>>& regions);
  // The window's surface as tight BGRA8 rows, as it was last presented.
  bool readSurface(std::vector<std::uint8_t>& bgra, int& width, int& height) const;

private:
  explicit Window(SDL_Window* window) : window_(window) {}
  SDL_Window* window_;
  // Whether a frame was shown: until then an uncovered window has nothing
  // to show again, and the first paint follows.
  bool presented_ = false;
  // The surface the last present filled, and its size.
  const void* presentedSurface_ = nullptr;
  int presentedWidth_ = 0, presentedHeight_ = 0;
  EventQueue queue_;
  FileDialogs dialogs_;
};

int currentCursor();
// A value-scrubbing drag with no bound on its distance, started in a button
// handler; ends at the next button release.
void beginRelativeMouse();
bool isRelativeMouse();

// Waits until the window system has an event or `seconds` have passed, for
// a loop over a window of its own; true when an event other than a wake-up
// waits. Wake-ups are dropped once they have ended the wait.
bool waitForEvent(double seconds);

// The application clock: seconds from an arbitrary origin.
double nowSeconds();
// Sleeps for whole microseconds of `seconds` (nothing for 0 or less).
void sleepSeconds(double seconds);

std::string clipboardText();
bool setClipboardText(const std::string& text);
// Shows nothing without a display.
void showErrorBox(const std::string& title, const std::string& message);

} // namespace tarn::platform
