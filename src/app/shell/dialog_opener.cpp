/*
 * Turns a name into a service call, a modal dialog or an activated dock panel, in that order. Each
 * route needs its own pointer from the opener, and a missing one makes the request end quietly.
 * Dialogs are built first and handed to the host in one place; names that built none go on to the
 * panel lookup.
 */
#include "app/shell/dialog_opener.h"

#include "app/plugins/ofx_plugins_dialog.h"
#include "app/plugins/plugins_dialog.h"
#include "app/project/comp_settings_dialog.h"
#include "app/shell/shortcuts_dialog.h"
#include "app/state/app_state.h"
#include "app/window/expression_reference.h"
#include "app/window/licenses_dialog.h"
#include "ui/dock_area.h"
#include "ui/host.h"
#include "ui/panel.h"

#include <memory>

namespace tarn::app {

void openDialog(const DialogOpener& opener, const std::string& name) {
  if (name == "@pluginconsole") {
    if (opener.services) opener.services->showPluginConsole();
    return;
  }
  if (name == "@render") {
    if (opener.services) opener.services->openRenderDialog();
    return;
  }
  std::unique_ptr<ui::Dialog> dialog;
  if (name == "@shortcuts" && opener.commandTable)
    dialog = std::make_unique<ShortcutsDialog>(*opener.commandTable);
  else if (name == "@expressions")
    dialog = std::make_unique<ExpressionReferenceDialog>();
  else if (name == "@licenses")
    dialog = std::make_unique<LicensesDialog>();
  else if (name == "@ofxplugins")
    dialog = std::make_unique<OfxPluginsDialog>();
  else if (name == "@plugins" && opener.state)
    dialog = std::make_unique<PluginsDialog>(*opener.state);
  else if (name == "@compsettings" && opener.state && opener.state->time().activeCompData())
    dialog = std::make_unique<CompSettingsDialog>(*opener.state);
  if (dialog) {
    if (!opener.host) return;
    // Centred first, because the push gives the dialog's ownership to the host.
    dialog->centerIn(opener.window);
    opener.host->pushOverlay(std::move(dialog), true);
    return;
  }
  // Reached when the state or active composition a dialog needs is absent; these names are not
  // looked up as panels.
  if (name == "@plugins" || name == "@ofxplugins" || name == "@compsettings") return;
  ui::DockArea* dock = opener.dock;
  if (!dock) return;
  ui::Panel* panel = dock->findPanel(name);
  if (!panel) return;
  if (name.starts_with("ext:") && !dock->nodeOf(panel))
    dock->dock({name}, 0, opener.viewer, ui::DockArea::Right);
  // Checked after the docking step, so a panel other than an extension's that is undocked stays
  // hidden.
  if (!dock->nodeOf(panel)) return;
  dock->activate(panel);
  dock->setBounds(dock->bounds);
}

} // namespace tarn::app
