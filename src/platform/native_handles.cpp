// Kept apart: the window system's headers define short macro names that
// collide with ordinary identifiers elsewhere.
#include "platform/log.h"
#include "platform/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#endif

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tarn::platform {

NativeHandles nativeHandlesOf(SDL_Window* window) {
  NativeHandles handles;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return handles;
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11)
    handles.window = reinterpret_cast<void*>(static_cast<std::uintptr_t>(info.info.x11.window));
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
  if (info.subsystem == SDL_SYSWM_WAYLAND) handles.window = info.info.wl.surface;
#endif
  return handles;
}

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

// Xlib's own answer to a lost display is exit(), which runs the static
// destructors while the render and worker threads still run: that aborted
// on a joinable thread and corrupted the heap. The display is gone, so the
// run ends at once, saying why, without tearing down under live threads.
int displayLost(Display*) {
  std::fputs("The display connection was lost; Tarn Orrery Lite is closing.\n", stderr);
  log("Display connection lost; the run ends.");
  std::_Exit(kDisplayLostExitCode);
}

} // namespace
#endif

void guardDisplayLoss() {
#if defined(SDL_VIDEO_DRIVER_X11)
  // A write to the display's socket after the server went away raises
  // SIGPIPE, whose default action ends the run before Xlib sees the error
  // and calls the handler; ignored, the write fails and the handler runs.
  std::signal(SIGPIPE, SIG_IGN);
  XSetIOErrorHandler(displayLost);
#endif
}

} // namespace tarn::platform
