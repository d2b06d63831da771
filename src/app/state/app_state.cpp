/*
 * Sets up the application's controller from the services handed in, filling the gaps with platform
 * defaults, and ends it in a fixed order. Undo, redo and a refused quit report through setStatus,
 * which writes the text to the log and then shows it on the status line. Whether the project is
 * modified comes from comparing the document's revision with the one file_ holds as saved, and the
 * quit command rests on that comparison. The panel context built at the end gathers the state's
 * parts and command groups for a panel.
 */
#include "app/state/app_state.h"

#include "app/state/action_journal.h"
#include "app/state/give_back_thread.h"
#include "app/state/journal_worker.h"
#include "app/state/thumbnail_writer.h"

#include "audio/library.h"
#include "core/base/log.h"
#include "core/base/memory_reuse.h"
#include "core/model/layer_size.h"
#include "export/export_runner.h"
#include "export/sequence_exporter.h"
#include "media/sound_library.h"
#include "media/video.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "render/frame/renderer.h"

#include <algorithm>
#include <filesystem>

namespace tarn::app {

// The reader lives only for the length of one probe and closes on return. The reason for a failed
// opening is dropped, so callers see just an empty result.
VideoProber defaultVideoProber() {
  return [](const std::string& path) -> std::optional<VideoProbe> {
    std::string error;
    std::unique_ptr<media::VideoReader> reader = media::openVideo(path, false, &error);
    if (!reader) return std::nullopt;
    return VideoProbe{reader->info.fullRange, reader->info.bitDepth, reader->info.colorProfile};
  };
}

// An empty wallClock_, logLine_, productDir_ or logDir_ is kept empty here and replaced by its
// default at each use, while the clock, the video probe and the memory functions are settled once.
AppState::AppState(AppStateServices services)
    : clock_(services.clock ? services.clock : &core::steadyClock()),
      wallClock_(std::move(services.wallClock)), logLine_(std::move(services.logLine)),
      probeVideo_(services.probeVideo ? std::move(services.probeVideo) : defaultVideoProber()),
      thumbnailVideo_(std::move(services.thumbnailVideo)),
      memoryUsage_(services.memoryUsage
                       ? std::move(services.memoryUsage)
                       : std::function<platform::MemoryUsage()>(platform::memoryUsage)),
      giveBackFreeMemory_(services.giveBackFreeMemory
                              ? std::move(services.giveBackFreeMemory)
                              : std::function<void()>(core::giveBackFreeMemory)),
      productDir_(std::move(services.productDir)), logDir_(std::move(services.logDir)) {
  // A lent store stays its owner's and ownStore_ stays null. The own store is built from
  // productDir_ because services.productDir has already been moved from.
  if (services.store) {
    store_ = services.store;
  } else {
    ownStore_ = std::make_unique<ProjectStore>(productDir_);
    store_ = ownStore_.get();
  }
  // A given sound output wins over noSound; the flag counts only when no output was handed in.
  if (services.soundOutput)
    engines_.openSound(services.soundOutput, *clock_);
  else if (!services.noSound)
    engines_.openSound();
  // Counts the untouched new document as saved, so hasUnsavedChanges starts out false.
  file_.saved(doc_.revision());
  // The journal gets functions instead of values, so it reads the log folder and project path
  // current at the time of each call. They capture this, which holds because the state can't be
  // copied or moved.
  journal_ = std::make_unique<ActionJournal>(
      doc_, ActionJournal::Services{[this] { return logFolder(); }, [this] { return file_.path(); },
                                    [this] { return wallNow(); },
                                    [this](std::string_view line) { log(line); }});
}

AppState::~AppState() {
  // The last save's picture is drawn with everything it may use still in
  // place, as it was when saves drew it themselves.
  thumbnails_.reset();
  // Comes before the engines drop their preview, since exports_ works on engines_ too.
  exports_.endRenderForQuit(kQuitRenderGraceSeconds);
  // Both keep their adapter over this state: they go before it does.
  engines_.dropPreviewAndProxies();
}

std::time_t AppState::wallNow() const {
  return wallClock_ ? wallClock_() : std::time(nullptr);
}

void AppState::log(std::string_view line) const {
  if (logLine_)
    logLine_(line);
  else
    core::logLine("", line);
}

std::string AppState::productDir() const {
  return productDir_.empty() ? platform::userProductDir() : productDir_;
}

std::string AppState::logFolder() const {
  return logDir_.empty() ? platform::logDir() : logDir_;
}

void AppState::setStatus(std::string text) {
  // Logged first, because the next line moves the text away.
  log("status: " + text);
  status_.show(std::move(text), clock_->now());
}

std::string AppState::undoLabel() const {
  return doc_.history().empty() ? std::string() : doc_.history().back().name;
}

std::string AppState::redoLabel() const {
  return doc_.redoStack().empty() ? std::string() : doc_.redoStack().back().name;
}

void AppState::undo() {
  // Read before the undo, which takes the step off the history; afterwards the label would name
  // the step before it.
  const std::string label = undoLabel();
  if (doc_.undo()) setStatus("Undo " + label);
  // Undoing can take away a layer that is still selected.
  selection_.dropMissingLayer(doc_.project, nav_.activeComp());
}

void AppState::redo() {
  const std::string label = redoLabel();
  if (doc_.redo()) setStatus("Redo " + label);
}

bool AppState::hasUnsavedChanges() const {
  return doc_.revision() != file_.savedRevision();
}

int AppState::assistantStatus() const {
  const int status = assistant_.get().activity();
  // Answers outside the known range, such as 3 or -1, count as no assistant.
  return status == 1 || status == 2 ? status : 0;
}

void AppState::stopAssistant() {
  assistant_.get().stop();
}

std::string AppState::windowTitle() const {
  if (dialogs_.projectClosed() || file_.path().empty()) return kProductTitle;
  // The stem drops the folder and the last extension: "/work/intro.v2.abc" gives "intro.v2 - Tarn
  // Orrery".
  return std::filesystem::path(file_.path()).stem().string() + " - " + kProductTitle;
}

void AppState::updateWindowTitle() {
  windowServices().setWindowTitle(windowTitle());
}

void AppState::requestQuit() {
  // A second request while the question is still open is ignored.
  if (dialogs_.saveChangesOpen()) return;
  const bool rendering = exports_.isRendering();
  if (!dialogs_.projectClosed() && hasUnsavedChanges() && !rendering) {
    // Set before asking, so a quit request that arrives during the question returns at the top.
    // When askSaveChanges returns true the request ends here, without quitting.
    dialogs_.setSaveChangesOpen(true);
    if (windowServices().askSaveChanges()) return;
    // Nobody to ask: the run ends as asked.
    dialogs_.setSaveChangesOpen(false);
  }
  // A cancelled render only ends: the quit waits for it a short while at
  // most (endRenderForQuit).
  if (!rendering || exports_.renderCancelled()) {
    // Only raises a flag; nothing is torn down here.
    dialogs_.setQuitRequested(true);
    return;
  }
  setStatus(kRenderRunningMessage);
}

void AppState::replaceProject(core::Project next) {
  doc_.restoreSnapshot(core::Document::Snapshot{std::move(next), {}, {}, 0, 0});
}

// Hands the path back unchanged; no separator is converted.
std::string toNativeSeparators(const std::string& path) {
  return path;
}

// The context a panel is made with: every part and command of the state.
PanelContext::PanelContext(AppState& state)
    : PanelContext(
          PanelParts{state.doc(), state.navigation(), state.selection(), state.playback(),
                     state.viewerTools(), state.preferences(), state.dialogs(),
                     state.renderSettings(), state.effectDrag(), state.startUp_,
                     state.viewOptions(), state.textMarking(), state.paintCounters(), state.clock(),
                     state.propertyRows(), state.marks(), state.itemDrag(), state.commandTable()},
          PanelCommands{state,              state.time(),      state.creation(),
                        state,              state.exports(),   state,
                        state.engines(),    state.analysis(),  state.targeting(),
                        state.fileDialogs(), state.copyPaste(), state.layerEdits(),
                        state,              state.engines(),   state.footage(),
                        state.footage(),    state.targeting(), state,
                        state.selecting(),  state.engines(),   state,
                        state.layerEdits()}) {}

} // namespace tarn::app
