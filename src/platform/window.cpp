/*
 * Wraps SDL 2 for one desktop window: starting video, turning SDL events into the program's own,
 * copying finished frames to the screen, and small helpers for cursor, clipboard, clock and sleep.
 * Nothing may be shown until initVideo has succeeded, which displayAvailable sees to before create
 * makes a window. A loop sleeps in waitEvent and then drains pollEvent, which serves the window's
 * own queue before SDL's; wakeEventWait ends that sleep from another thread. The drag state, the
 * cursor selector and the wake signal belong to the process, not to a Window.
 */
#include "platform/window.h"

#include "platform/sdl_events.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <time.h>

namespace tarn::platform {

NativeHandles nativeHandlesOf(SDL_Window* window); // native_handles.cpp
void guardDisplayLoss();                           // native_handles.cpp

namespace {

// The single drag of the process, as SDL's relative mode is global too. `window` is borrowed, so
// ~Window has to clear it before the window goes away.
struct DragState {
  RelativeDrag drag;
  SDL_Window* window = nullptr;
};
DragState& dragState() {
  static DragState state;
  return state;
}

SDL_SystemCursor systemCursor(int kind) {
  switch (kind) {
  case ResizeHorizontal:
    return SDL_SYSTEM_CURSOR_SIZEWE;
  case ResizeVertical:
    return SDL_SYSTEM_CURSOR_SIZENS;
  case Hand:
    return SDL_SYSTEM_CURSOR_HAND;
  case Move:
    return SDL_SYSTEM_CURSOR_SIZEALL;
  case Text:
    return SDL_SYSTEM_CURSOR_IBEAM;
  case Crosshair:
    return SDL_SYSTEM_CURSOR_CROSSHAIR;
  case ResizeDiagonalDown:
    return SDL_SYSTEM_CURSOR_SIZENWSE;
  case ResizeDiagonalUp:
    return SDL_SYSTEM_CURSOR_SIZENESW;
  default:
    return SDL_SYSTEM_CURSOR_ARROW;
  }
}

CursorSelector& cursorSelector() {
  // Cursors are made once per kind and kept for the life of the process.
  static std::array<SDL_Cursor*, kCursorKinds> cache{};
  // The range check guards the array index. A cursor SDL failed to create leaves its slot null, so
  // the next call for that kind tries again and the old cursor stays meanwhile.
  static CursorSelector selector([](int kind) {
    if (kind < 0 || kind >= kCursorKinds) return;
    if (!cache[kind]) cache[kind] = SDL_CreateSystemCursor(systemCursor(kind));
    if (cache[kind]) SDL_SetCursor(cache[kind]);
  });
  return selector;
}

PollState pollState() {
  int mx = 0, my = 0;
  SDL_GetMouseState(&mx, &my);
  PollState at;
  at.mouseX = float(mx);
  at.mouseY = float(my);
  at.mods = modsFromSdl(SDL_GetModState());
  return at;
}

// Frees what SDL allocated for a drop event once it has been translated.
void releaseDrop(const SDL_Event& event) {
  // SDL 2 hands the dropped text to whoever takes the event, so it leaks unless freed here. Call
  // this once per event and only after translating, which may still read the text.
  if ((event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT) && event.drop.file)
    SDL_free(event.drop.file);
}

} // namespace

bool initVideo() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    // The window's pixels go to the display as plain images, not through
    // an OpenGL surface: we draw every pixel ourselves, and the GL driver
    // crashed on a lost display before the connection's own handler could
    // end the run cleanly.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A failure is kept as well: call_once does not run again, so a display that appears later is
    // not noticed by this process. The hint above has to be set before a window surface is made.
    ready = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (ready) guardDisplayLoss();
  });
  return ready;
}

bool displayAvailable() {
  if (!initVideo()) return false;
  // Without a window system SDL falls back to drivers that draw nowhere:
  // only these two give the window a surface to present to.
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
}

std::string noDisplayText() {
  // As the user typed it, so the suggested command runs from where they are.
  const char* program = program_invocation_name && *program_invocation_name
                            ? program_invocation_name
                            : "TarnOrreryLite";
  return std::string("No display was found. Run Tarn Orrery Lite from a desktop session, or on a "
                     "virtual display: xvfb-run -a ") +
         program;
}

std::unique_ptr<Window> Window::create(const std::string& title, int width, int height,
                                       std::string* error) {
  if (!displayAvailable()) {
    if (error) *error = noDisplayText();
    return nullptr;
  }
  // With high DPI allowed, the width and height asked for are logical units and the surface may
  // have more pixels; pixelDensity gives the ratio.
  SDL_Window* window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                       height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) {
    if (error) *error = SDL_GetError();
    return nullptr;
  }
  // No window icon: there is no brand image to show yet.
  return std::unique_ptr<Window>(new Window(window));
}

Window::~Window() {
  DragState& state = dragState();
  // A drag still running on this window ends first. Otherwise the pointer would stay in relative
  // mode, and the next pollEvent of another window would ask SDL about a destroyed one.
  if (state.window == window_) {
    SDL_SetRelativeMouseMode(SDL_FALSE);
    state = DragState{};
  }
  SDL_DestroyWindow(window_);
}

NativeHandles Window::hwnd() const {
  return nativeHandlesOf(window_);
}

namespace {

// The wake-up's own event type, registered once; SDL's queue is safe to push
// to from any thread, and an event of an unknown type translates to nothing.
std::uint32_t wakeEventType() {
  // SDL answers with the largest 32-bit value when it has no event numbers left, which
  // wakeEventWait tests for before pushing.
  static const std::uint32_t type = SDL_RegisterEvents(1);
  return type;
}

} // namespace

// Drivers that draw nowhere (the dummy one of headless runs) cannot block on
// the window system: SDL would poll every millisecond. A wait there sleeps
// on this instead, which wakeEventWait signals.
struct WakeSignal {
  std::mutex mutex;
  std::condition_variable changed;
  // Remembers a wake-up that comes before the wait starts, so it is not lost; several before one
  // wait count as one.
  bool pending = false;
};
WakeSignal& wakeSignal() {
  static WakeSignal signal;
  return signal;
}

// Signals both kinds of sleeper: the condition variable for drivers that draw nowhere, then an SDL
// event for a wait on the window system. The lock is released before notifying, so the woken
// thread need not wait for it.
void wakeEventWait() {
  if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
  {
    WakeSignal& w = wakeSignal();
    std::lock_guard lock(w.mutex);
    w.pending = true;
  }
  wakeSignal().changed.notify_all();
  const std::uint32_t type = wakeEventType();
  if (type == std::uint32_t(-1)) return;
  SDL_Event event{};
  event.type = type;
  SDL_PushEvent(&event);
}

bool waitForEvent(double seconds) {
  if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return false;
  // Rounded up so that a short wait does not become a busy loop: 0.0004 s gives 1 ms, not 0. One
  // call waits a minute at most, which also keeps the value within an int.
  const int ms = seconds <= 0 ? 0 : int(std::min(std::ceil(seconds * 1000), 60000.0));
  if (ms > 0 && displayAvailable()) {
    // With a null event SDL only reports that one is there and leaves it in the queue for
    // pollEvent.
    SDL_WaitEventTimeout(nullptr, ms);
  } else if (ms > 0 && SDL_PollEvent(nullptr) != 1) {
    WakeSignal& w = wakeSignal();
    std::unique_lock lock(w.mutex);
    w.changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return w.pending; });
  }
  {
    WakeSignal& w = wakeSignal();
    std::lock_guard lock(w.mutex);
    // Cleared after either kind of wait, or an old wake-up would cut the next one short.
    w.pending = false;
  }
  // Neither the flush nor the peek below gathers new input, so it is pumped into the queue first.
  SDL_PumpEvents();
  // Wake-ups have done their work by ending the wait.
  SDL_FlushEvent(wakeEventType());
  return SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
}

bool Window::waitEvent(double seconds) {
  // SDL knows nothing of events put in by pushEvent; without this check the loop could sleep while
  // one is ready.
  if (queue_.hasQueued()) return true;
  return waitForEvent(seconds);
}

bool Window::pollEvent(Event& out) {
  if (queue_.pollQueued(out)) return true;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    // The window system dropped what it showed (uncovered, restored): the
    // surface still holds the last frame, shown again without a repaint.
    if (presented_ && event.type == SDL_WINDOWEVENT &&
        event.window.event == SDL_WINDOWEVENT_EXPOSED &&
        SDL_GetWindowFromID(event.window.windowID) == window_ && SDL_GetWindowSurface(window_))
      SDL_UpdateWindowSurface(window_);
    const bool translated = translateEvent(event, pollState(), out);
    // Comes before the `continue`, so a drop that translates to nothing is freed too.
    releaseDrop(event);
    if (!translated) continue;
    DragState& state = dragState();
    if (state.drag.active && state.window) {
      if (out.kind == MouseMove) {
        int gx = 0, gy = 0, left = 0, top = 0, w = 0, h = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(state.window, &left, &top);
        SDL_GetWindowSize(state.window, &w, &h);
        // Reads event.motion, so a translated MouseMove has to stem from an SDL motion event. The
        // event then carries the drag's running position in place of the pointer's.
        state.drag.move(float(gx), float(gy), {float(left), float(top), float(w), float(h)},
                        float(event.motion.xrel), float(event.motion.yrel));
        out.x = state.drag.x;
        out.y = state.drag.y;
      } else if (out.kind == MouseUp) {
        out.x = state.drag.x;
        out.y = state.drag.y;
        int gx = 0, gy = 0;
        // Leaving relative mode can move the pointer, so its place is read before and restored
        // after. The release takes its position from the drag above, before the state is reset.
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_SetRelativeMouseMode(SDL_FALSE);
        SDL_WarpMouseGlobal(gx, gy);
        state = DragState{};
      }
    }
    return true;
  }
  out = Event{};
  return false;
}

float Window::pixelDensity() const {
  int pw = 0, ph = 0, w = 0, h = 0;
  SDL_GetWindowSizeInPixels(window_, &pw, &ph);
  SDL_GetWindowSize(window_, &w, &h);
  // For example, 1600 pixels across 800 logical units give 2.0. A size SDL reports as zero falls
  // back to 1.0, so callers can divide by the result.
  return w > 0 && pw > 0 ? float(pw) / float(w) : 1.0f;
}

bool Window::sizeInPixels(int& width, int& height) const {
  width = height = 0;
  SDL_GetWindowSizeInPixels(window_, &width, &height);
  return width > 0 && height > 0;
}

void Window::setTitle(const std::string& text) {
  SDL_SetWindowTitle(window_, text.c_str());
}

void Window::raise() {
  SDL_RestoreWindow(window_);
  SDL_RaiseWindow(window_);
}

float Window::refreshRate() const {
  SDL_DisplayMode mode{};
  const int display = SDL_GetWindowDisplayIndex(window_);
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 60.0f;
  return displayRate(float(mode.refresh_rate));
}

bool Window::startTextInput() {
  SDL_StartTextInput();
  // SDL 2's start and stop calls return nothing, so success is read back from the state.
  return SDL_IsTextInputActive() == SDL_TRUE;
}

bool Window::stopTextInput() {
  SDL_StopTextInput();
  return SDL_IsTextInputActive() == SDL_FALSE;
}

void Window::setCursor(int kind) {
  cursorSelector().set(kind);
}

int currentCursor() {
  return cursorSelector().current();
}

int Window::showOpenDialog(int kind, bool allowMany, const std::vector<FileFilter>& filters) {
  return dialogs_.open(kind, allowMany, filters);
}

int Window::showSaveDialog(int kind, const std::string& defaultName,
                           const std::vector<FileFilter>& filters) {
  return dialogs_.save(kind, defaultName, filters);
}

void Window::showFolderDialog(int kind) {
  dialogs_.folder(kind);
}

bool Window::present(const std::uint8_t* bgra, int width, int height, std::size_t bytesPerRow) {
  // Fetched for each frame and not kept: a resize invalidates the old surface.
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface || !bgra || width <= 0 || height <= 0) return false;
  // A 1000x700 frame on an 800x800 surface copies 800x700; the rows below keep what they held.
  const int w = std::min(width, surface->w);
  const int h = std::min(height, surface->h);
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
  const int converted = SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_BGRA32, bgra, int(bytesPerRow),
                                          surface->format->format, surface->pixels, surface->pitch);
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (converted != 0 || SDL_UpdateWindowSurface(window_) != 0) return false;
  // Recorded only once the whole frame is shown, as the partial present builds on these values.
  presented_ = true;
  presentedSurface_ = surface;
  presentedWidth_ = surface->w;
  presentedHeight_ = surface->h;
  return true;
}

bool Window::present(const std::uint8_t* bgra, int width, int height, std::size_t bytesPerRow,
                     const std::vector<std::array<int, 4>>& regions) {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface || !bgra || width <= 0 || height <= 0) return false;
  // A new surface lacks the previous frame, so copying only the changes would leave the rest
  // unpainted. The size is compared as well because a new surface may reuse the old address.
  if (regions.empty() || surface != presentedSurface_ || surface->w != presentedWidth_ ||
      surface->h != presentedHeight_)
    return present(bgra, width, height, bytesPerRow);
  const int w = std::min(width, surface->w);
  const int h = std::min(height, surface->h);
  std::vector<SDL_Rect> rects;
  for (const std::array<int, 4>& r : regions) {
    const int left = std::clamp(r[0], 0, w), top = std::clamp(r[1], 0, h);
    // Using `left` and `top` as lower bounds turns a reversed rectangle into an empty one. With w
    // = 800, -10..50 becomes 0..50, while 900..950 becomes 800..800 and is dropped.
    const int right = std::clamp(r[2], left, w), bottom = std::clamp(r[3], top, h);
    if (right > left && bottom > top) rects.push_back({left, top, right - left, bottom - top});
  }
  if (rects.empty()) return true;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
  // The source has 4 bytes per pixel but the surface has its own format, so the two offsets are
  // worked out separately.
  const int bytes = SDL_BYTESPERPIXEL(surface->format->format);
  // Collects the results: one failed region makes the call return false, though the others are
  // still converted.
  int converted = 0;
  for (const SDL_Rect& r : rects)
    converted |= SDL_ConvertPixels(
        r.w, r.h, SDL_PIXELFORMAT_BGRA32, bgra + std::size_t(r.y) * bytesPerRow + std::size_t(r.x) * 4,
        int(bytesPerRow), surface->format->format,
        static_cast<std::uint8_t*>(surface->pixels) + std::size_t(r.y) * std::size_t(surface->pitch) +
            std::size_t(r.x) * std::size_t(bytes),
        surface->pitch);
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (converted != 0 || SDL_UpdateWindowSurfaceRects(window_, rects.data(), int(rects.size())) != 0)
    return false;
  return true;
}

bool Window::readSurface(std::vector<std::uint8_t>& bgra, int& width, int& height) const {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return false;
  width = surface->w;
  height = surface->h;
  bgra.assign(std::size_t(width) * std::size_t(height) * 4, 0);
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
  const int converted =
      SDL_ConvertPixels(width, height, surface->format->format, surface->pixels, surface->pitch,
                        SDL_PIXELFORMAT_BGRA32, bgra.data(), width * 4);
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  return converted == 0;
}

void beginRelativeMouse() {
  DragState& state = dragState();
  if (state.drag.active) return;
  SDL_Window* window = SDL_GetMouseFocus();
  if (!window) window = SDL_GetKeyboardFocus();
  if (!window) return;
  int mx = 0, my = 0, gx = 0, gy = 0;
  // The drag ends at a button release, so one started with no button held might never end.
  if (SDL_GetMouseState(&mx, &my) == 0) return; // no button held
  SDL_GetGlobalMouseState(&gx, &gy);
  SDL_SetHint("SDL_MOUSE_RELATIVE_CURSOR_VISIBLE", "1");
  SDL_SetHint("SDL_MOUSE_RELATIVE_MODE_CENTER", "0");
  SDL_SetHint("SDL_MOUSE_RELATIVE_SYSTEM_SCALE", "1");
  // SDL 2's relative mode is global and hides the cursor under X11.
  if (SDL_SetRelativeMouseMode(SDL_TRUE) != 0) return;
  // Set only after SDL has accepted the mode, so isRelativeMouse does not report a drag that
  // failed to start.
  state.drag.active = true;
  state.drag.x = float(mx);
  state.drag.y = float(my);
  state.drag.lastGlobalX = float(gx);
  state.drag.lastGlobalY = float(gy);
  state.window = window;
}

bool isRelativeMouse() {
  return dragState().drag.active;
}

double nowSeconds() {
  return double(SDL_GetPerformanceCounter()) / double(SDL_GetPerformanceFrequency());
}

void sleepSeconds(double seconds) {
  // Written this way round so that NaN returns as well.
  if (!(seconds > 0)) return;
  const auto micros = static_cast<long long>(std::min(seconds, 3600.0) * 1e6);
  // For example, 1.25 s is 1250000 microseconds: 1 s and 250000000 ns. The cap above limits one
  // call to an hour.
  timespec wait{time_t(micros / 1000000), long(micros % 1000000) * 1000};
  // When a signal interrupts it, nanosleep writes the time left into `wait`, so the loop sleeps
  // the remainder and not the full span again.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

std::string clipboardText() {
  char* text = SDL_GetClipboardText();
  std::string copy = text ? text : "";
  // The text is SDL's allocation, released with SDL's own free once copied.
  if (text) SDL_free(text);
  return copy;
}

bool setClipboardText(const std::string& text) {
  return SDL_SetClipboardText(text.c_str()) == 0;
}

void showErrorBox(const std::string& title, const std::string& message) {
  // A box needs a display; without one it would only try helpers that
  // cannot open either. Callers also write the text to the error stream.
  if (!displayAvailable()) return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), nullptr);
}

} // namespace tarn::platform
