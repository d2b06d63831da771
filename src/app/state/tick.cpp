// The state's work once per main-loop iteration: a valid playhead, scrub
// sound, the document's notice, autosave, tabs of deleted compositions and
// playback; and the answers of file dialogs.
#include "app/state/app_state.h"

#include "app/state/action_journal.h"
#include "app/state/give_back_thread.h"
#include "app/state/lifecycle_rules.h"

#include "audio/mix_plan.h"
#include "core/base/memory_reuse.h"
#include "core/io/project_file.h"
#include "gpu/context.h"
#include "render/frame/renderer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace tarn::app {

namespace {

double seconds(core::Time t) {
  return core::toSeconds(t);
}

} // namespace

std::string AppState::takeNotice() {
  std::string text = doc_.notice();
  doc_.clearNotice();
  return text;
}

std::shared_ptr<const audio::MixPlan> AppState::mixPlan() {
  return std::make_shared<const audio::MixPlan>(
      audio::collectSources(doc_.project, nav_.activeComp(), *engines_.soundLibrary()));
}

void AppState::tick(double now) {
  // A trim holds each heap's lock while it walks it and drops pages the
  // next allocations fault back in: run during an edit it stalled the
  // window. While the user is editing, freed memory waits for a pause.
  if (changeSeenRevision_ != doc_.revision()) {
    if (changeSeenRevision_ >= 0) changedAt_ = clock_->now();
    changeSeenRevision_ = doc_.revision();
  }
  core::holdGiveBacks(!quietForGiveBack());
  doc_.playhead = time_.currentTime();
  if (playback_.frame() >= time_.frameCount()) time_.setFrame(playback_.frame());
  scrubAudioStep();
  if (ProxyManager* proxies = engines_.proxies()) proxies->tickProxies();
  footage_.pollMissingFootage();
  analysis_.pollAutoMarker();
  // What the journal's and the thumbnail's threads could not write.
  journal_->logFailures();
  logThumbnailFailures();

  if (std::string notice = takeNotice(); !notice.empty()) setStatus(std::move(notice));

  file_.startAutosave(now);
  if (prefs_.autosaveOn() && !dialogs_.projectClosed() && !file_.path().empty() &&
      !exports_.isRendering() && doc_.groupDepth() <= 0 &&
      file_.autosaveDue(now, doc_.revision(), prefs_.autosaveMinutes() * 60.0))
    autosave();

  // Compositions go away only through document changes.
  if (tabsCheckedRevision_ != doc_.revision()) {
    tabsCheckedRevision_ = doc_.revision();
    const std::vector<core::ObjectId> tabs = nav_.openedComps();
    for (core::ObjectId id : tabs)
      if (!doc_.project.findComp(id)) layerEdits_.closeComp(id);
  }

  Preview* preview = engines_.preview();
  audio::Player* player = engines_.player();
  if (preview && preview->cacheMode) {
    preview->tick(now);
  } else if (!playback_.playing()) {
    if (player && player->playing()) player->pause();
  } else if (player && player->playing()) {
    audioLedStep(now);
  } else {
    timerLedStep(now);
  }
}

void AppState::scrubAudioStep() {
  if (!scrub_.moved(playback_.frame(), nav_.activeComp())) return;
  audio::Player* player = engines_.player();
  if (!view_.scrubAudio() || playback_.playing() || !player || !player->isOpen() ||
      player->playing())
    return;
  const core::CompData* comp = time_.activeCompData();
  if (!comp) return;
  const audio::MixPlan& plan =
      scrub_.plan(doc_.revision(), nav_.activeComp(), [&] { return mixPlan(); });
  if (plan.entries.empty()) return;
  const auto [num, den] = time_.frameRate();
  player->scrub(plan, seconds(time_.currentTime()), static_cast<double>(den) / num);
}

void AppState::audioLedStep(double now) {
  audio::Player* player = engines_.player();
  if (engines_.planBehind(doc_.revision())) player->setPlan(mixPlan());
  const auto [num, den] = time_.frameRate();
  const core::Rational rate{num, den};
  auto [first, end] = time_.playRange();
  if (const std::optional<ClampedRange> r = playback_.takeRange(first, end, time_.frameCount())) {
    player->setLoop(seconds(core::frameTime(r->first, rate)),
                    seconds(core::frameTime(r->end, rate)));
  }
  const double t = player->position() + (now - clock_->now());
  const std::int64_t audioFrame = core::timeToFrame(core::secondsToTime(t), rate);
  playback_.followSound(audioFrame, first, end);
}

void AppState::timerLedStep(double now) {
  const auto [num, den] = time_.frameRate();
  const double fps = static_cast<double>(num) / den;
  const auto [first, end] = time_.playRange();
  playback_.followClock(now, fps, first, end, time_.frameCount());
}

void AppState::togglePlayback() {
  Preview* preview = engines_.preview();
  audio::Player* player = engines_.player();
  if (preview && preview->cacheMode) {
    if (playback_.playing())
      preview->stop();
    else
      preview->play();
    return;
  }
  if (playback_.playing()) {
    playback_.setPlaying(false);
    if (player) player->pause();
    return;
  }
  const auto [first, end] = time_.playRange();
  playback_.start(clock_->now(), first, end);
  if (player && player->isOpen() && time_.activeCompData()) {
    const auto [num, den] = time_.frameRate();
    const core::Rational rate{num, den};
    engines_.notePlayerPlan(doc_.revision());
    player->play(mixPlan(), seconds(time_.currentTime()), seconds(core::frameTime(first, rate)),
                 seconds(core::frameTime(end, rate)));
  }
}

void AppState::applyVolume() {
  const float volume = prefs_.heldVolume();
  if (audio::Player* player = engines_.player())
    player->gain.store(prefs_.muted() ? 0.0f : volume * volume);
}

std::string gpuMemoryLine(bool memoryShort, std::uint64_t inUse, std::uint64_t budget,
                          std::uint64_t freed) {
  constexpr std::uint64_t kMB = 1048576;
  std::string line = memoryShort ? "graphics memory short" : "graphics memory fine again";
  line += ": " + std::to_string(inUse / kMB) + " of " + std::to_string(budget / kMB) + " MB";
  if (memoryShort) line += ", freed " + std::to_string(freed / kMB) + " MB";
  return line;
}

bool AppState::quietForGiveBack() const {
  return !playback_.playing() && !exports_.isRendering() && doc_.groupDepth() == 0 &&
         clock_->now() - changedAt_ >= kQuietAfterChange;
}

void AppState::waitForGiveBack() {
  if (giveBack_) giveBack_->wait();
}

void AppState::watchGpuMemory() {
  const platform::MemoryUsage m = memoryUsage_();
  // A budget of 0 is unknown, never short.
  const bool memoryShort =
      m.videoBudget > 0 && static_cast<double>(m.videoInUse) > 0.85 * m.videoBudget;
  if (gpu()) gpu()->memoryShort.store(memoryShort);
  const double age = memoryShort ? 0.1 : 1.0;
  std::uint64_t freed = 0;
  // The export renderer is in use while a render runs.
  render::Renderer* idleExport = exports_.isRendering() ? nullptr : exports_.exportRenderer();
  freed += engines_.purge(age, idleExport);
  if (memoryShort && gpu()) gpu()->freeResources();
  // Freed heap memory waits in the process for the next frame's buffers;
  // while nothing plays, renders or is being dragged, it goes back, so the
  // process holds what it uses. Only once the process has grown since the
  // last time, or a large purge meanwhile left it owed: handing back walks
  // every free chunk of every heap, which an idle program need not pay
  // every two seconds. The walk runs on a thread of its own; the process's
  // size after it is the one this watch finds once it has finished.
  if (giveBack_ && giveBack_->takeFinished()) residentAfterGiveBack_ = m.workingSet;
  if (quietForGiveBack() && (!giveBack_ || giveBack_->idle())) {
    const bool owed = core::takeOwedGiveBack();
    if (owed || m.workingSet > residentAfterGiveBack_) {
      if (!giveBack_) giveBack_ = std::make_unique<GiveBackThread>(giveBackFreeMemory_);
      giveBack_->start();
    }
  }
  if (engines_.noteGpuMemory(memoryShort)) {
    log(gpuMemoryLine(memoryShort, m.videoInUse, m.videoBudget, freed));
  }
}

bool AppState::autosave() {
  file_.restartAutosave(clock_->now());
  if (file_.path().empty()) return false;
  const std::string path = autosavePath(file_.path(), wallNow());
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::string error;
  if (!core::saveProject(doc_.project, path, &error)) {
    log("autosave failed: " + error);
    setStatus("Autosave failed: " + error);
    return false;
  }
  file_.autosaved(doc_.revision());
  pruneAutosaves(file_.path(), 10);
  log("autosaved " + path);
  return true;
}

void AppState::onDialogResult(int kind, const std::string& path, int request) {
  const auto setFile = [&](const core::PropertyRef& target) {
    if (doc_.project.findProperty(target))
      doc_.setValue(target, core::Value(path), time_.currentTime());
  };
  switch (kind) {
  case kDialogOpenProject:
    openPath(path, "");
    return;
  case kDialogSaveProject:
    saveAs(path);
    return;
  case 4: {
    const std::filesystem::path chosen(path);
    renderSettings_.setRenderFolder(chosen.parent_path().generic_string());
    windowServices().saveUiSettings();
    renderSettings_.setRenderName(chosen.stem().generic_string());
    return;
  }
  case 5:
    setFile(dialogs_.fileDialogTarget());
    return;
  case 7:
    windowServices().newProjectLocationChosen(path);
    return;
  case 8:
    setFile(dialogs_.textureDialogTarget());
    return;
  case 9:
    setFile(dialogs_.hdriDialogTarget());
    return;
  case 13:
    windowServices().extensionFileChosen(request, path);
    return;
  case 14:
    windowServices().installPackage(path);
    return;
  case 1:
    // The main loop collects these and imports them together; one that
    // reaches the state is imported alone.
  case kDialogModelFile:
    footage_.importFiles({path});
    return;
  case kDialogScriptFile:
    scriptFiles_.runScriptFile(path);
    return;
  default:
    footage_.answerDialog(kind, path);
    return;
  }
}

} // namespace tarn::app
