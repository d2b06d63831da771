/*
 * Opens a dialog or dock panel by name. Names handled here run a callback or push an overlay; the
 * rest are looked up in the dock. A missing callback, host, dock or panel ends the call silently.
 */
#include "app/dialog_opener.h"

#include "app/shortcuts_dialog.h"
#include "ui/dock_area.h"
#include "ui/host.h"
#include "ui/panel.h"

#include <memory>

namespace tarn::app {

void openDialog(const DialogOpener& opener, const std::string& name) {
  if (name == "@pluginconsole") {
    if (opener.showPluginConsole) opener.showPluginConsole();
    return;
  }
  if (name == "@render") {
    if (opener.openRenderDialog) opener.openRenderDialog();
    return;
  }
  if (name == "@shortcuts") {
    if (!opener.host) return;
    auto dialog = std::make_unique<ShortcutsDialog>();
    // Centred before the push, because the move leaves this pointer null.
    dialog->centerIn(opener.window);
    opener.host->pushOverlay(std::move(dialog), true);
    return;
  }
  // Their dialogs come with the subsystems that own them.
  if (name == "@expressions" || name == "@licenses" || name == "@plugins" ||
      name == "@ofxplugins" || name == "@compsettings")
    return;
  ui::DockArea* dock = opener.dock;
  if (!dock) return;
  ui::Panel* panel = dock->findPanel(name);
  if (!panel) return;
  // An "ext:" panel outside the dock tree is first placed to the right of the viewer; another
  // panel without a node stops at the next check.
  if (name.starts_with("ext:") && !dock->nodeOf(panel))
    dock->dock({name}, 0, dock->findPanel("viewer"), ui::DockArea::Right);
  if (!dock->nodeOf(panel)) return;
  dock->activate(panel);
  dock->setBounds(dock->bounds);
}

} // namespace tarn::app
