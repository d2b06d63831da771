#pragma once
// The dialog opener the main window's showPanel runs:
// a name beginning with "@" opens a dialog, any other name shows a panel of
// the dock area.
#include "app/shell/menu_model.h"
#include "gfx/types.h"

#include <string>

namespace tarn::ui {
class DockArea;
class Host;
class Panel;
} // namespace tarn::ui

namespace tarn::app {

class AppState;
class CommandTable;

struct DialogOpener {
  ui::DockArea* dock = nullptr;
  // The viewer's panel, that an extension panel docks beside.
  ui::Panel* viewer = nullptr;
  // Where modal dialogs go; without it none opens.
  ui::Host* host = nullptr;
  // The main window's bounds, that dialogs are centred in.
  gfx::Rect window;
  // Shows the plug-in console ("@pluginconsole") and opens the render dialog
  // ("@render"); without them those names do nothing.
  MenuServices* services = nullptr;
  // The state the composition settings edit; without it they do not open.
  AppState* state = nullptr;
  // The commands the shortcuts editor edits; without them it does not open.
  CommandTable* commandTable = nullptr;
};

// "@pluginconsole", "@render", "@shortcuts", "@expressions" (the expression
// reference), "@licenses" (the licence notices) and "@compsettings" (only
// while the active composition exists) open what they name; the plug-in
// lists open nothing until their dialogs exist. An undocked extension panel
// ("ext:…") is docked right of the viewer's group first; a docked panel
// becomes its group's active tab. Unknown names do nothing.
void openDialog(const DialogOpener& opener, const std::string& name);

} // namespace tarn::app
