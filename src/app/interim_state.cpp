/*
 * Runs the shell and the preview on one in-memory document. A new or opened project replaces the
 * whole document and resets the active composition, path, playhead and marker with it. Frame
 * counts, times and the play range are worked out on demand from the active composition, with
 * fallbacks when there is none. Outcomes the user should see go through setStatus, which logs and
 * stamps them.
 */
#include "app/interim_state.h"

#include "app/key_commands.h"
#include "app/state/shortcuts.h"
#include "core/io/project_file.h"
#include "core/model/layer_size.h"
#include "platform/log.h"
#include "preview/preview.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace tarn::app {
namespace {

constexpr std::int32_t kMainWidth = 1920, kMainHeight = 1080;

// Floor division, for frames of negative times.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  // C++ division cuts towards zero: -1 / 30 gives 0, though that time lies in frame -1.
  // Subtracting 1 when a remainder is left and the signs differ gives the floor.
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

// The document exists from the start, because document() and project() dereference it unchecked.
// No composition is active until resetToMainComp or openPath picks one.
InterimAppState::InterimAppState() : document_(std::make_unique<core::Document>()) {}

InterimAppState::~InterimAppState() {
  // The preview's render thread reads the project: it stops first.
  preview_.reset();
}

void InterimAppState::setPreview(std::unique_ptr<Preview> preview) {
  preview_ = std::move(preview);
}

void InterimAppState::resetToMainComp() {
  document_ = std::make_unique<core::Document>();
  comp_ = document_->createComp("Main Comp", kMainWidth, kMainHeight, {30, 1},
                                core::kDefaultCompDuration, {0, 0, 0, 1}, 0, false);
  // Comes after the composition is made, so undo cannot step back to a project without it.
  document_->clearHistory();
  projectPath_.clear();
  playhead_ = 0;
  selectedMarker_ = -1;
}

void InterimAppState::openPath(const std::string& path, const std::string& displayName) {
  // Loads into a local project first: a failed load reports its reason and leaves the open
  // document, path and playhead untouched.
  core::Project project;
  std::string error;
  const std::string name =
      displayName.empty() ? std::filesystem::path(path).filename().string() : displayName;
  if (!core::loadProject(path, project, &error)) {
    setStatus("Couldn't open " + name + ": " + (error.empty() ? "it could not be read" : error));
    return;
  }
  document_ = std::make_unique<core::Document>(std::move(project));
  // The first composition among the items becomes the active one; a project without any keeps 0,
  // and the frame methods then use their fallbacks.
  comp_ = 0;
  for (const core::Item& item : document_->project.items)
    if (item.comp()) {
      comp_ = item.id;
      break;
    }
  projectPath_ = path;
  playhead_ = 0;
  selectedMarker_ = -1;
  // Reads projectPath_, so it has to follow the assignment above.
  updateWindowTitle();
  setStatus("Opened " + name);
}

void InterimAppState::importFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::string names;
  for (const std::string& path : paths)
    names += (names.empty() ? "" : ", ") + std::filesystem::path(path).filename().string();
  setStatus("Importing is not available yet: " + names);
}

void InterimAppState::updateWindowTitle() {
  if (!setWindowTitle) return;
  // The stem drops folder and extension: a path ending in "Film.x" shows as "Film".
  const std::string name =
      projectPath_.empty() ? "Untitled" : std::filesystem::path(projectPath_).stem().string();
  setWindowTitle(name + " - Tarn Orrery Lite");
}

std::string InterimAppState::undoLabel() const {
  const auto& history = document_->history();
  return history.empty() ? std::string() : history.back().name;
}

std::string InterimAppState::redoLabel() const {
  const auto& redo = document_->redoStack();
  return redo.empty() ? std::string() : redo.back().name;
}

void InterimAppState::setStatus(const std::string& text) {
  platform::log("status: " + text);
  status_ = text;
  // Without a clock the stamp is 0.
  statusTime_ = clock ? clock() : 0;
}

void InterimAppState::requestQuit() {
  // Nothing is unsaved yet: the project cannot be saved from here.
  quit_ = true;
}

void InterimAppState::onDialogResult(int, const std::string& path) {
  // An empty path means no file was chosen, and the current project stays.
  if (path.empty()) return;
  openPath(path, {});
}

void InterimAppState::tick(double now) {
  if (preview_) preview_->tick(now);
}

void InterimAppState::setFrame(std::int64_t frame) {
  // frameCount() is at least 1, so the upper bound cannot fall below 0, which std::clamp requires.
  playhead_ = std::clamp<std::int64_t>(frame, 0, frameCount() - 1);
}

std::int64_t InterimAppState::frameCount() const {
  const core::CompData* c = comp();
  if (!c || c->frameRate.num <= 0 || c->frameRate.den <= 0) return 1;
  // Counts whole frames, dropping a started one: 10 seconds at 30/1 are 300 frames. Even a shorter
  // composition counts as 1 so that callers always have a frame to show.
  return std::max<std::int64_t>(
      1, floorDiv(c->duration * c->frameRate.num, c->frameRate.den * core::kTicksPerSecond));
}

std::pair<std::int32_t, std::int32_t> InterimAppState::frameRate() const {
  const core::CompData* c = comp();
  // The same test as in frameCount(); the 30/1 fallback also keeps frameToTime() from dividing by
  // zero.
  if (!c || c->frameRate.num <= 0 || c->frameRate.den <= 0) return {30, 1};
  return {static_cast<std::int32_t>(c->frameRate.num), static_cast<std::int32_t>(c->frameRate.den)};
}

core::Time InterimAppState::frameToTime(std::int64_t frame) const {
  const auto [num, den] = frameRate();
  // Multiplies before dividing to keep precision: frame 45 at 30/1 is one and a half seconds of
  // ticks. A rest is cut off.
  return frame * den * core::kTicksPerSecond / num;
}

// The range is half-open: first is played, last is not. first stops at n - 1, so first + 1 never
// exceeds n and the second clamp has valid bounds; an empty work area still yields one frame.
std::pair<std::int64_t, std::int64_t> InterimAppState::playRange() const {
  const core::CompData* c = comp();
  if (!c) return {0, 1};
  const auto [start, end] = core::workAreaRange(*c);
  const auto [num, den] = frameRate();
  const std::int64_t n = frameCount();
  const std::int64_t first = std::clamp<std::int64_t>(
      floorDiv(start * num, std::int64_t(den) * core::kTicksPerSecond), 0, n - 1);
  const std::int64_t last = std::clamp<std::int64_t>(
      floorDiv(end * num, std::int64_t(den) * core::kTicksPerSecond), first + 1, n);
  return {first, last};
}

void InterimAppState::undo() {
  if (!document_->undo()) setStatus("Nothing to undo");
}

void InterimAppState::redo() {
  if (!document_->redo()) setStatus("Nothing to redo");
}

void InterimAppState::togglePlayback() {
  // In cache mode the preview starts and stops playback itself, so the flag is not flipped here;
  // the preview has setPlaying() to change it.
  if (preview_ && preview_->cacheMode) {
    playing_ ? preview_->stop() : preview_->play();
    return;
  }
  playing_ = !playing_;
}

void InterimAppState::loadShortcuts() {
  // The app:: prefix picks the free function; without it the method would call itself.
  app::loadShortcuts();
}

std::optional<std::string> InterimAppState::commandForKey(int key, int mods, bool* extended) const {
  // The default bindings until the shortcut table exists.
  return app::commandForKey(key, mods, extended);
}

void InterimAppState::notYet(const std::string& what) {
  setStatus(what + " is not available yet");
}

} // namespace tarn::app
