/*
 * Routes a key-down in a fixed order: an active pick takes Escape, then the chord is looked up as
 * a command id, which goes to the start page's short list or to the full command table.
 */
#include "app/shell/key_commands.h"

#include "app/shell/command_actions.h"
#include "app/shell/shell_host.h"
#include "app/state/commands.h"
#include "platform/events.h"

#include <optional>
#include <string>

namespace tarn::app {
namespace {

namespace Key = platform::Key;

// The start page acts on opening and quitting only; every other chord
// passes on.
bool startPageCommand(ShellHost& host, std::string_view id) {
  if (id == "file.open") {
    host.project().showOpenDialog();
  } else if (id == "file.newProject" || id == "comp.new") {
    host.status().windowServices().showNewProjectDialog();
  } else if (id == "file.quit") {
    host.shell().requestQuit();
  } else {
    return false;
  }
  return true;
}

} // namespace

bool dispatchKeyCommand(ShellHost& host, const ui::KeyEvent& event) {
  // Comes before the lookup, so Escape ends the pick even if a command is bound to it; other keys
  // still run their commands while picking.
  if (host.picking() && event.key == Key::Escape) {
    host.viewerToolCommands().dropPickCallbacks();
    host.status().setStatus("");
    return true;
  }
  if (host.aiMaskPicking() && event.key == Key::Escape) {
    host.viewerToolCommands().endAiMaskPick();
    host.status().setStatus("");
    return true;
  }
  bool extended = false;
  const std::optional<std::string> id = host.commandForKey(event.key, event.mods, &extended);
  if (!id) return false;
  // Must precede runCommand, or the whole table would be reachable from the start page.
  if (host.startPageShown()) return startPageCommand(host, *id);
  return runCommand(host, *id, extended);
}

} // namespace tarn::app
