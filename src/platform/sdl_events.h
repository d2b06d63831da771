#pragma once
// SDL's events as the application's records: a pure translation, so it is
// checked without a window. Only the platform's sources and tests include it.
#include "platform/events.h"

#include <SDL.h>

namespace tarn::platform {

// What the translation reads from SDL at the time of polling.
struct PollState {
  float mouseX = 0, mouseY = 0; // the mouse in window coordinates
  int mods = 0;                 // SDL's current modifiers as Mod bits
};

int keyFromSdl(SDL_Keycode key);
int modsFromSdl(int sdlMods);
// False for an SDL event that produces nothing.
bool translateEvent(const SDL_Event& event, const PollState& at, Event& out);

} // namespace tarn::platform
