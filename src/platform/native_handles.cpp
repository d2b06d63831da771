// Kept apart: the window system's headers define short macro names that
// collide with ordinary identifiers elsewhere.
#include "platform/window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdint>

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

} // namespace tarn::platform
