#include "app/state_shell_host.h"

#include "app/key_commands.h"
#include "app/state/shortcuts.h"

#include <filesystem>

namespace tarn::app {

// The state's window hooks are the main window's alone; this host's own
// hooks are the dispatcher's way to the window.
StateShellHost::StateShellHost(AppState& state) : state_(state) {}

void StateShellHost::importFiles(const std::vector<std::string>& paths) {
  const std::uint64_t steps = state_.doneCount();
  state_.importFiles(paths);
  // Files that reach the start page (from the command line, another
  // instance or a drop) land in the fresh project behind it: show that
  // project, or they would sit in one no one can see.
  if (state_.projectClosed && state_.doneCount() != steps) {
    state_.projectClosed = false;
    state_.updateWindowTitle();
  }
}

std::uint64_t StateShellHost::shownPictures() const {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, state_.framesShown));
}

void StateShellHost::cancelPick() {
  const std::function<void()> cancel = state_.onPickCancel;
  state_.onPick = nullptr;
  state_.onPickHover = nullptr;
  state_.onPickCancel = nullptr;
  if (cancel) cancel();
}

void StateShellHost::selectLayers(const std::vector<core::ObjectId>& layers) {
  state_.layerSelection = layers;
  state_.selectedLayer = layers.empty() ? 0 : layers.front();
}

void StateShellHost::loadShortcuts() {
  app::loadShortcuts();
}

std::optional<std::string> StateShellHost::commandForKey(int key, int mods, bool* extended) const {
  return app::commandForKey(key, mods, extended);
}

} // namespace tarn::app
