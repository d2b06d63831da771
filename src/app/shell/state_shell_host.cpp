#include "app/shell/state_shell_host.h"

#include "app/shell/key_commands.h"
#include "app/state/shortcuts.h"
#include "app/window/overlays.h"

#include "audio/library.h"
#include "preview/preview.h"
#include "preview/render_thread.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

namespace tarn::app {

StateShellHost::StateShellHost(AppState& state) : state_(state) {}

void StateShellHost::importFiles(const std::vector<std::string>& paths) {
  const std::uint64_t steps = state_.doc().doneCount();
  state_.footage().importFiles(paths);
  // Files that reach the start page (from the command line, another
  // instance or a drop) land in the fresh project behind it: show that
  // project, or they would sit in one no one can see.
  if (state_.dialogs().projectClosed() && state_.doc().doneCount() != steps) {
    state_.dialogs().setProjectClosed(false);
    state_.updateWindowTitle();
  }
}

void StateShellHost::quitFromOutside() {
  // Work the autosave does not hold yet goes there now, as the timer would
  // have put it; the user's choice to keep no autosaves stands.
  const ProjectFile& file = state_.file();
  if (state_.preferences().autosaveOn() && !state_.dialogs().projectClosed() &&
      !file.path().empty() && state_.hasUnsavedChanges() &&
      state_.doc().revision() != file.autosavedRevision())
    state_.autosave();
  // Granted even past an open prompt or a running render: the render is
  // left behind as at any quit.
  state_.dialogs().setQuitRequested(true);
}

std::uint64_t StateShellHost::shownPictures() const {
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, state_.paintCounters().framesShown()));
}

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  return (h ^ v) * 0x100000001b3ull;
}

std::uint64_t mixText(std::uint64_t h, const std::string& text) {
  return mix(h, std::hash<std::string>{}(text));
}

std::uint64_t bitsOf(double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

} // namespace

ShellHost::Activity StateShellHost::activity(double now) {
  Activity a;
  const AppState& s = state_;
  // The playhead and the cached-frame map move every frame of playback; only
  // the panels that show time follow them, so they count apart.
  a.playhead = mix(0xcbf29ce484222325ull, std::uint64_t(s.playback().frame()));
  std::uint64_t h = 0xcbf29ce484222325ull;
  h = mix(h, std::uint64_t(s.doc().revision()));
  h = mix(h, s.doc().doneCount());
  h = mix(h, s.doc().undoneCount());
  h = mix(h, std::uint64_t(s.doc().groupDepth()));
  h = mix(h, std::uint64_t(s.playback().playing()));
  h = mix(h, std::uint64_t(s.navigation().activeComp()));
  h = mix(h, std::uint64_t(s.dialogs().projectClosed()));
  h = mixText(h, s.file().path());
  h = mix(h, std::uint64_t(s.selection().selectedLayer()));
  h = mix(h, s.selection().layerSelection().size());
  h = mix(h, s.footage().footageCheck().known());
  const bool rendering = state_.exports().isRendering();
  // The status message and the export's card show in one place at the
  // bottom of the window, above all else.
  a.message = mixText(0xcbf29ce484222325ull, s.statusLine().text());
  a.message = mix(a.message, bitsOf(s.statusLine().shownAt()));
  a.message = mix(a.message, std::uint64_t(rendering));
  // The render card comes and goes with the export, and its progress moves
  // every exported frame: only the card shows them.
  if (rendering) a.progress = mixText(0xcbf29ce484222325ull, state_.exports().renderProgressText());
  if (s.engines().soundLibrary() && !s.engines().soundLibrary()->isolationJobs().empty())
    a.animating = true;
  if (const Preview* preview = s.engines().preview()) {
    a.playhead = mix(a.playhead, preview->cacheMapStamp());
    a.picture = preview->pictureStamp();
    a.pictureWaiting = preview->pictureWaiting();
    if (const render::RenderThread* thread = const_cast<Preview*>(preview)->renderThread())
      a.busy = thread->busy() || thread->pendingCount() > 0;
  }
  a.busy = a.busy || s.playback().playing() || rendering;
  // A status message shows still, then fades out frame by frame.
  if (const StatusLine& status = s.statusLine(); !status.text().empty()) {
    const double age = now - status.shownAt();
    if (age < StatusLine::kStill)
      a.wakeAt = status.shownAt() + StatusLine::kStill;
    else if (age < StatusLine::kEnd + 0.05)
      a.animating = true;
  }
  a.stamp = h;
  return a;
}

gfx::Rect StateShellHost::progressArea(const gfx::Rect& window) const {
  if (!state_.exports().isRendering()) return {};
  // A status message the card replaced may still be on screen, wider than
  // the card: the whole window then.
  if (state_.statusLine().fade(state_.clock().now()) > 0) return {};
  // The card came with the export, in the message's place; its progress
  // changes its text and bar alone. In whole points, so that the paint's
  // clip and the presented pixels meet on pixel edges.
  const gfx::Rect inside = renderCardProgressRect(window);
  return {std::ceil(inside.left), std::ceil(inside.top), std::floor(inside.right),
          std::floor(inside.bottom)};
}

bool StateShellHost::progressHidesUnder() const {
  return renderCardOpaque();
}

gfx::Rect StateShellHost::messageArea(const gfx::Rect& window) const {
  // The widest message chip (0.6 of the window's width and its padding) and
  // the card, each with its shadow (a blur of sigma 14 or 16, reaching four
  // sigmas, moved at most 8 down), in whole points.
  constexpr float kShadowReach = 4 * 16, kCardHalf = 190, kCardReach = 86;
  const float middle = (window.left + window.right) / 2;
  const float half = std::max(0.3f * window.width() + 16, kCardHalf) + kShadowReach;
  return gfx::Rect{std::floor(middle - half), std::floor(window.bottom - kCardReach - kShadowReach),
                   std::ceil(middle + half), window.bottom}
      .intersect(window);
}

void StateShellHost::selectLayers(const std::vector<core::ObjectId>& layers) {
  state_.selection().setLayerSelection(layers.empty() ? 0 : layers.front(), layers);
}

void StateShellHost::loadShortcuts() {
  app::loadShortcuts(state_.commandTable());
}

std::optional<std::string> StateShellHost::commandForKey(int key, int mods, bool* extended) const {
  return state_.commandTable().commandForKey(key, mods, extended);
}

} // namespace tarn::app
