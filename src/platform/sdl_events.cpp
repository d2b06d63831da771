/*
 * Turns one SDL event into the application's own Event, keeping no state between calls.
 * translateEvent picks the kind and fills the fields which that kind uses; key events get their
 * codes from keyFromSdl and modsFromSdl. Pointer modifiers, and the position of a wheel step or a
 * drop, come from the PollState the caller passes, so it must be read when the event is polled. A
 * false result tells the caller to ignore the event.
 */
#include "platform/sdl_events.h"

namespace tarn::platform {

// Letters, digits and F1 to F8 map by offset, so those Key values must stay consecutive: SDLK_c
// lies two past SDLK_a and gives Key::A + 2. F9 to F12 are named one by one below and need not
// follow F8. A key without a match gives Key::None.
int keyFromSdl(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return Key::A + int(key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return Key::Digit0 + int(key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F8) return Key::F1 + int(key - SDLK_F1);
  switch (key) {
  case SDLK_ESCAPE:
    return Key::Escape;
  case SDLK_SPACE:
    return Key::Space;
  case SDLK_RETURN:
    return Key::Enter;
  case SDLK_DELETE:
    return Key::Delete;
  case SDLK_BACKSPACE:
    return Key::Backspace;
  case SDLK_LEFT:
    return Key::Left;
  case SDLK_RIGHT:
    return Key::Right;
  case SDLK_UP:
    return Key::Up;
  case SDLK_DOWN:
    return Key::Down;
  case SDLK_HOME:
    return Key::Home;
  case SDLK_END:
    return Key::End;
  case SDLK_PAGEUP:
    return Key::PageUp;
  case SDLK_PAGEDOWN:
    return Key::PageDown;
  case SDLK_F9:
    return Key::F9;
  case SDLK_SLASH:
  case SDLK_KP_DIVIDE:
    return Key::Slash;
  case SDLK_F10:
    return Key::F10;
  case SDLK_F11:
    return Key::F11;
  case SDLK_F12:
    return Key::F12;
  case SDLK_TAB:
    return Key::Tab;
  case SDLK_MINUS:
  case SDLK_KP_MINUS:
    return Key::Minus;
  case SDLK_EQUALS:
  // Keypad plus shares the code of the equals key, which carries the plus sign on a US keyboard.
  case SDLK_KP_PLUS:
    return Key::Equals;
  case SDLK_COMMA:
    return Key::Comma;
  case SDLK_PERIOD:
    return Key::Period;
  case SDLK_SEMICOLON:
    return Key::Semicolon;
  case SDLK_QUOTE:
    return Key::Apostrophe;
  case SDLK_LEFTBRACKET:
    return Key::LeftBracket;
  case SDLK_RIGHTBRACKET:
    return Key::RightBracket;
  case SDLK_BACKSLASH:
    return Key::Backslash;
  case SDLK_BACKQUOTE:
    return Key::Grave;
  case SDLK_INSERT:
    return Key::Insert;
  default:
    return Key::None;
  }
}

// Each SDL mask covers the left and the right key, so the side is lost, and lock states are
// dropped: left Shift with Num Lock on gives Mod::Shift alone.
int modsFromSdl(int sdlMods) {
  int mods = 0;
  if (sdlMods & KMOD_SHIFT) mods |= Mod::Shift;
  if (sdlMods & KMOD_CTRL) mods |= Mod::Ctrl;
  if (sdlMods & KMOD_ALT) mods |= Mod::Alt;
  if (sdlMods & KMOD_GUI) mods |= Mod::Gui;
  return mods;
}

bool translateEvent(const SDL_Event& event, const PollState& at, Event& out) {
  // Cleared before anything else, so a reused record carries nothing over from the event before
  // it, even when the result is false.
  out = Event{};
  switch (event.type) {
  case SDL_QUIT:
    out.kind = Quit;
    return true;
  case SDL_WINDOWEVENT:
    // SDL 2 reports one size change for the window, in points and pixels alike.
    if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
      out.kind = Resized;
      return true;
    }
    if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
      out.kind = FocusGained;
      return true;
    }
    return false;
  case SDL_KEYDOWN:
  case SDL_KEYUP:
    out.kind = event.type == SDL_KEYDOWN ? KeyDown : KeyUp;
    out.key = keyFromSdl(event.key.keysym.sym);
    out.mods = modsFromSdl(event.key.keysym.mod);
    // Auto-repeat of a held key arrives as further KeyDown events; this flag is what tells them
    // from the first press.
    out.repeat = event.key.repeat != 0;
    return true;
  case SDL_TEXTINPUT:
    out.kind = TextInput;
    out.text = event.text.text;
    return true;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
    out.kind = event.type == SDL_MOUSEBUTTONDOWN ? MouseDown : MouseUp;
    out.x = float(event.button.x);
    out.y = float(event.button.y);
    out.button = event.button.button;
    out.clicks = event.button.clicks;
    out.mods = at.mods;
    return true;
  case SDL_MOUSEMOTION:
    out.kind = MouseMove;
    out.x = float(event.motion.x);
    out.y = float(event.motion.y);
    out.mods = at.mods;
    return true;
  case SDL_MOUSEWHEEL:
    out.kind = Wheel;
    // The precise fields keep the fractional steps of smooth wheels.
    out.wheelX = event.wheel.preciseX;
    out.wheelY = event.wheel.preciseY;
    out.x = at.mouseX;
    out.y = at.mouseY;
    out.mods = at.mods;
    return true;
  case SDL_DROPFILE:
    out.kind = FileDrop;
    // The name SDL allocated is not freed here; that stays with the code that polled the event.
    if (event.drop.file) out.path = event.drop.file;
    // SDL 2 gives no drop position; the mouse is where the drop happened.
    out.x = at.mouseX;
    out.y = at.mouseY;
    return true;
  default:
    return false;
  }
}

} // namespace tarn::platform
