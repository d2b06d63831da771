#include "app/shell/main_loop.h"

#include "core/base/thread_pool.h"
#include "gfx/canvas.h"
#include "platform/log.h"
#include "preview/preview.h"
#include "ui/host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace tarn::app {
namespace {

// The suffix tests of dropped and command-line files: case-sensitive, and
// the name must be longer than the bare extension.
bool isProject(const std::string& path) {
  return path.size() >= 6 && path.ends_with(".tarn");
}
bool isPackage(const std::string& path) {
  return (path.size() >= 7 && path.ends_with(".tarnx")) ||
         (path.size() >= 5 && path.ends_with(".qlx"));
}
bool isLayerFile(const std::string& path) {
  return path.size() >= 9 && path.ends_with(".qlayers");
}

constexpr bool same(ui::EventKind kind, platform::EventKind platformKind) {
  return static_cast<int>(kind) == static_cast<int>(platformKind);
}

// The window pixels an area in points covers.
gfx::IRect windowPixels(const gfx::Rect& area, float density) {
  return gfx::roundOut(
      {area.left * density, area.top * density, area.right * density, area.bottom * density});
}

} // namespace

// The toolkit sits below the platform and repeats its input numbers, which
// toInputEvent and the cursor requests pass across unchanged.
static_assert(same(ui::EventKind::Quit, platform::Quit) &&
              same(ui::EventKind::Resized, platform::Resized) &&
              same(ui::EventKind::KeyDown, platform::KeyDown) &&
              same(ui::EventKind::KeyUp, platform::KeyUp) &&
              same(ui::EventKind::TextInput, platform::TextInput) &&
              same(ui::EventKind::MouseDown, platform::MouseDown) &&
              same(ui::EventKind::MouseUp, platform::MouseUp) &&
              same(ui::EventKind::MouseMove, platform::MouseMove) &&
              same(ui::EventKind::Wheel, platform::Wheel) &&
              same(ui::EventKind::FileDrop, platform::FileDrop) &&
              same(ui::EventKind::FileDialog, platform::FileDialog) &&
              same(ui::EventKind::FocusGained, platform::FocusGained) &&
              same(ui::EventKind::Pinch, platform::Pinch));
static_assert(ui::kKeyEscape == platform::Key::Escape && ui::kKeyEnter == platform::Key::Enter &&
              ui::kKeyDelete == platform::Key::Delete &&
              ui::kKeyBackspace == platform::Key::Backspace &&
              ui::kKeyLeft == platform::Key::Left && ui::kKeyRight == platform::Key::Right &&
              ui::kKeyUp == platform::Key::Up && ui::kKeyDown == platform::Key::Down &&
              ui::kKeyHome == platform::Key::Home && ui::kKeyEnd == platform::Key::End &&
              ui::kKeyPageUp == platform::Key::PageUp &&
              ui::kKeyPageDown == platform::Key::PageDown && ui::kKeyTab == platform::Key::Tab &&
              ui::kKeyA == platform::Key::A);
static_assert(ui::kModShift == platform::Mod::Shift && ui::kModCtrl == platform::Mod::Ctrl &&
              ui::kModAlt == platform::Mod::Alt && ui::kModGui == platform::Mod::Gui);
static_assert(ui::kCursorArrow == platform::Arrow && ui::kCursorText == platform::Text);

ui::InputEvent toInputEvent(const platform::Event& event) {
  ui::InputEvent out;
  out.kind = static_cast<ui::EventKind>(event.kind);
  out.key = event.key;
  out.mods = event.mods;
  out.repeat = event.repeat;
  out.x = event.x;
  out.y = event.y;
  out.button = event.button;
  out.clicks = event.clicks;
  out.wheelX = event.wheelX;
  out.wheelY = event.wheelY;
  out.scale = event.scale;
  out.text = event.text;
  return out;
}

MainLoop::MainLoop(ShellHost& state, ui::Host& host, LoopWindow& window, FrameOutput& output,
                   LoopSeams& seams, Start start)
    : state_(state), host_(host), window_(window), output_(output), seams_(seams),
      start_(std::move(start)) {
  const core::Document& doc = state_.document();
  lastSteps_ = doc.doneCount();
  lastUndos_ = doc.undoneCount();
  lastPath_ = state_.projectPath();
  lastRevision_ = doc.revision();
  window_.sizeInPixels(pixelWidth_, pixelHeight_);
  const double t = now();
  pacingTarget_ = t;
  stats_.start = stats_.lastLoopStart = counters_.accountFrom = t;
  stats_.shownAtStart = state_.shownPictures();
  if (Preview* preview = state_.preview()) stats_.liveAtStart = preview->counters().liveResults;
}

void MainLoop::run() {
  while (iterate()) {
  }
}

bool MainLoop::iterate() {
  // 1. GPU memory, every 2 s: at once in the first iteration, then in one
  // with nothing to paint, where its purge and its hand-back of free memory
  // hold up no answer to input. A window that paints without a pause has it
  // 2 s late at most.
  double t0 = now();
  if (counters_.iterations == 0 || t0 - lastGpuCheck_ >= 4.0) watchMemory(t0);
  // 2. and 3. Frame times and their statistics.
  const double t = now();
  const double loopSeconds = t - stats_.lastLoopStart;
  stats_.loopMax = std::max(stats_.loopMax, loopSeconds * 1000);
  counters_.workSeconds += loopSeconds;
  stats_.lastLoopStart = t;
  if (t - stats_.start >= 1.0) statistics(t);
  deferredHandOver();
  seams_.heartbeat();
  pluginMessages(t0);
  pluginParamChanges();

  // 10. The UI's size in points. Laying the window out again is skipped
  // after an iteration that painted nothing: nothing changed since the last
  // layout then, or it would have painted.
  const float density = std::max(window_.pixelDensity(), 0.01f);
  const float width = float(pixelWidth_) / density, height = float(pixelHeight_) / density;
  if (counters_.lastPainted || counters_.iterations == 0 || width != host_.width() ||
      height != host_.height())
    host_.resize(width, height);

  // 11. Files from a second start land like dropped files.
  const std::vector<std::string> received = seams_.takeReceived();
  for (const std::string& path : received) {
    platform::Event drop;
    drop.kind = platform::FileDrop;
    drop.x = drop.y = -1;
    drop.path = path;
    window_.pushEvent(drop);
  }
  if (!received.empty()) window_.raise();

  std::vector<std::string> drops;
  const int taken = events(drops);
  if (!drops.empty()) state_.importFiles(drops);
  // A quit asked from outside has no one to answer a prompt: the state
  // keeps the unsaved work in its autosave and the run ends in its order.
  if (const int signal = seams_.quitSignal(); signal != 0 && !quitSignalSeen_) {
    quitSignalSeen_ = true;
    platform::log("quit: signal " + std::to_string(signal) + " asked the program to end");
    state_.quitFromOutside();
  }
  running_ = running_ && !state_.quitRequested();
  state_.status().windowServices().tickExtensionPanels();
  undoLog();

  // 17. Tick, snapped to the pacing target when presenting does not wait.
  const double t1 = now();
  double t2 = now();
  if (output_.mailbox() && std::abs(pacingTarget_ - t2) < 0.004) t2 = pacingTarget_;
  state_.shell().tick(t2);
  seams_.pollUpdates();
  stats_.tickMax = std::max(stats_.tickMax, (now() - t1) * 1000);
  state_.rendering().pollRender();

  // 19. to 22. Paint when something changed: input, a widget's request, the
  // state, a new picture. Otherwise nothing is painted or presented and the
  // loop sleeps until an event, a picture or a due request wakes it.
  ++counters_.iterations;
  const double tp = now();
  const ShellHost::Activity activity = state_.activity(tp);
  const bool whole = taken > 0 || !running_ || host_.paintRequested() || tp >= host_.paintDueAt() ||
                     activity.stamp != lastStamp_ || activity.animating;
  const bool picture = activity.picture != lastPicture_ || activity.pictureWaiting;
  // An export's progress moves every frame; its card alone is painted then,
  // not the whole window beside the export's busy threads.
  const bool progress = activity.progress != lastProgress_;
  // While playing, the playhead moves every frame: the panels that show time
  // are painted again, not the whole window.
  const bool playhead = activity.playhead != lastPlayhead_;
  // A status message, or the export's card coming and going, shows in its
  // place at the bottom alone.
  const bool message = activity.message != lastMessage_;
  counters_.lastPainted = whole || picture || progress || playhead || message;
  if (counters_.lastPainted) {
    std::vector<gfx::Rect> areas;
    if (!whole && host_.overlays().empty())
      areas = partialAreas({playhead, picture, progress, message},
                           std::max(window_.pixelDensity(), 0.01f));
    const PaintKind kind = areas.empty() ? PaintKind::Whole
                           : playhead    ? PaintKind::Playhead
                                         : PaintKind::Picture;
    // The progress alone moved, where the card hides the panels: they stay
    // as the last paint left them, and the card's paint is all it costs.
    const bool overOnly = !areas.empty() && progress && !playhead && !picture && !message &&
                          state_.progressHidesUnder();
    if (paintAndPresent(areas, kind, overOnly) && !areas.empty())
      ++(playhead  ? counters_.playheadPaints
         : picture ? counters_.picturePaints
         : message ? counters_.messagePaints
                   : counters_.progressPaints);
    // What the paint itself changed (a picture it took in) is on screen.
    const ShellHost::Activity after = state_.activity(now());
    lastStamp_ = after.stamp;
    lastPlayhead_ = after.playhead;
    lastMessage_ = after.message;
    lastPicture_ = after.picture;
    lastProgress_ = after.progress;
  } else {
    if (tp - lastGpuCheck_ >= 2.0) watchMemory(tp);
    waitForWork(now(), activity);
  }
  seams_.afterIteration();
  return running_;
}

void MainLoop::watchMemory(double t) {
  state_.shell().watchGpuMemory();
  lastGpuCheck_ = t;
}

void MainLoop::waitForWork(double t, const ShellHost::Activity& activity) {
  ++counters_.waits;
  // Idle, the loop still comes round a few times a second for its
  // housekeeping (the watchdog's heartbeat, timers of the state's tick);
  // while playing or drawing, once a display interval.
  constexpr double kIdleWait = 0.25;
  double wait = kIdleWait;
  if (activity.busy) wait = 1.0 / std::max<double>(window_.refreshRate(), 30.0);
  wait = std::min({wait, host_.paintDueAt() - t, activity.wakeAt - t});
  if (wait <= 0) return;
  const double before = now();
  window_.waitEvent(wait);
  // The wait for events is not the loop's work: the frame-time statistics
  // time the next iteration from the end of the wait, so an idle window
  // reports its real work and no slow frames.
  const double waited = std::max(0.0, now() - before);
  stats_.lastLoopStart += waited;
  counters_.waitSeconds += waited;
}

void MainLoop::statistics(double t) {
  const double elapsed = t - stats_.start;
  Preview* preview = state_.preview();
  const std::uint64_t shown = state_.shownPictures();
  const std::uint64_t live = preview ? preview->counters().liveResults : 0;
  const double shownRate = double(shown - stats_.shownAtStart) / elapsed;
  const double liveRate = double(live - stats_.liveAtStart) / elapsed;

  const core::CompData* comp = state_.document().project.findComp(state_.activeComp());
  const double compRate = comp && comp->frameRate.den != 0
                              ? double(comp->frameRate.num) / double(comp->frameRate.den)
                              : 30.0;
  const double showAvg = preview ? preview->showAvgMs() : 0;
  const bool editing = state_.document().groupDepth() > 0;
  const bool playingSlowly = state_.playing() && shownRate < compRate * 0.6;
  const bool editingSlowly = editing && showAvg > 100;

  if (!start_.quiet && (stats_.loopMax > 120 || playingSlowly || editingSlowly) &&
      slowLines_ < 600) {
    ++slowLines_;
    int layers = 0, threeD = 0, lights = 0, shapes3D = 0, particles = 0, models = 0, effects = 0;
    if (comp)
      for (const core::Layer& layer : comp->layers) {
        ++layers;
        threeD += layer.threeD ? 1 : 0;
        lights += layer.kind == core::LayerKind::Light ? 1 : 0;
        shapes3D += layer.kind == core::LayerKind::Primitive ? 1 : 0;
        particles += layer.kind == core::LayerKind::Particles ? 1 : 0;
        models += layer.kind == core::LayerKind::Model ? 1 : 0;
        effects += layer.effects.empty() ? 0 : 1;
      }
    int viewWidth = 0, viewHeight = 0;
    if (preview) {
      const render::View view = preview->outputView(state_.resolutionLevel());
      viewWidth = view.width;
      viewHeight = view.height;
    }
    const platform::MemoryUsage memory = seams_.memory();
    constexpr double kMB = 1.0 / (1024.0 * 1024.0);
    char line[800];
    std::snprintf(
        line, sizeof line,
        "slow: %s%s, shown %.1f/s (comp %.2f fps), live pictures %.1f/s, render %.0f ms/picture "
        "(cache %.0f ms), window loop max %.0f ms (tick %.0f, paint %.0f, present %.0f); cache "
        "%s, resolution %s%d, adaptive %s, viewer renders %dx%d; %d layers (%d 3D, %d lights, %d "
        "3D shapes, %d particles, %d models, %d with effects); memory: RAM %.0f MB, GPU %.0f of "
        "%.0f MB, GPU spilled to RAM %.0f MB",
        state_.playing() ? "playing" : "still", editing ? ", editing" : "", shownRate, compRate,
        liveRate, showAvg, preview ? preview->cacheAvgMs() : 0.0, stats_.loopMax, stats_.tickMax,
        stats_.paintMax, stats_.presentMax, preview && preview->cacheMode ? "on" : "off",
        state_.automaticResolution() ? "auto " : "", state_.resolutionLevel(),
        state_.adaptiveResolution() ? "on" : "off", viewWidth, viewHeight, layers, threeD, lights,
        shapes3D, particles, models, effects, double(memory.workingSet) * kMB,
        double(memory.videoInUse) * kMB, double(memory.videoBudget) * kMB,
        double(memory.sharedInUse) * kMB);
    platform::log(line);
  }
  stats_.start = t;
  stats_.loopMax = stats_.paintMax = stats_.presentMax = stats_.tickMax = 0;
  stats_.shownAtStart = shown;
  stats_.liveAtStart = live;
}

void MainLoop::deferredHandOver() {
  if (start_.pendingPackage.empty() && start_.pendingLayerFile.empty()) return;
  // The third such frame: the main window has had two to settle.
  if (handOverFrames_++ != 2) return;
  if (!start_.pendingPackage.empty())
    state_.status().windowServices().installPackage(start_.pendingPackage);
  if (!start_.pendingLayerFile.empty()) state_.openLayerFile(start_.pendingLayerFile);
  start_.pendingPackage.clear();
  start_.pendingLayerFile.clear();
}

void MainLoop::pluginMessages(double t) {
  for (const PluginHostMessage& m : seams_.takeOfxMessages()) {
    platform::log("OFX " + m.label + " " + m.kind + ": " + m.text);
    if (m.hasSource || m.kind == "Error")
      state_.status().setStatus((m.label.empty() ? "Plug-in" : m.label) + ": " + m.text);
  }
  for (const PluginHostMessage& m : seams_.takeNativeMessages()) {
    platform::log("plug-in " + m.label + " " + m.kind + ": " + m.text);
    if (m.kind != "Message")
      state_.status().setStatus((m.label.empty() ? "Plug-in" : m.label) + ": " +
                                m.text.substr(0, m.text.find('\n')));
  }
  if (t - lastLibraryCheck_ > 2.0) {
    lastLibraryCheck_ = t;
    for (const std::string& path : seams_.changedLibraries())
      if (changedLibraries_.insert(path).second)
        state_.status().setStatus(std::filesystem::path(path).filename().string() +
                                  " was built again - restart Tarn Orrery to load it");
  }
}

void MainLoop::pluginParamChanges() {
  const std::vector<ParamChange> changes = seams_.takeOfxParamChanges();
  if (changes.empty()) return;
  core::Document& doc = state_.document();
  std::vector<std::pair<core::PropertyRef, core::Value>> edits;
  for (const ParamChange& change : changes)
    for (const core::Item& item : doc.project.items)
      if (const core::CompData* comp = item.comp())
        for (const core::Layer& layer : comp->layers)
          for (const core::EffectInstance& effect : layer.effects)
            if (effect.id == change.instance)
              edits.push_back({{item.id, layer.id, effect.id, change.property}, change.value});
  if (edits.empty()) return;
  // Plug-in changes undo together with the step that caused them.
  if (!doc.continueUndoGroup()) doc.beginUndoGroup("Plug-in Change");
  const core::Time at = state_.time().currentTime();
  for (auto& [ref, value] : edits)
    doc.setValue(ref, value, at);
  doc.endUndoGroup();
}

int MainLoop::events(std::vector<std::string>& drops) {
  platform::Event event;
  int taken = 0;
  while (window_.pollEvent(event)) {
    ++taken;
    switch (event.kind) {
    case platform::Quit:
      state_.shell().requestQuit();
      break;
    case platform::Resized:
      window_.sizeInPixels(pixelWidth_, pixelHeight_);
      output_.resize(pixelWidth_, pixelHeight_);
      continue; // no activity
    case platform::FileDrop:
      if (state_.dropOnZone(event.x, event.y, event.path)) break;
      if (isProject(event.path)) {
        state_.project().openPath(event.path, {});
      } else if (isPackage(event.path)) {
        state_.status().windowServices().installPackage(event.path);
      } else if (isLayerFile(event.path)) {
        state_.openLayerFile(event.path);
      } else {
        drops.push_back(event.path);
      }
      break;
    case platform::FileDialog:
      if (event.dialogKind == 1)
        drops.push_back(event.path);
      else
        state_.shell().onDialogResult(event.dialogKind, event.path, event.dialogRequest);
      break;
    case platform::FocusGained:
      state_.requestMissingCheck(false);
      break;
    default:
      host_.dispatch(toInputEvent(event));
      break;
    }
    if (event.kind == platform::MouseDown) state_.setMouseButtonHeld(true);
    if (event.kind == platform::MouseUp) state_.setMouseButtonHeld(false);
    if (Preview* preview = state_.preview()) preview->noteActivity(now());
  }
  return taken;
}

void MainLoop::undoLog() {
  const core::Document& doc = state_.document();
  const std::string path = state_.projectPath();
  if (doc.revision() < lastRevision_ || path != lastPath_) {
    seams_.startJournal();
    lastSteps_ = doc.doneCount();
    lastUndos_ = doc.undoneCount();
  }
  lastPath_ = path;
  lastRevision_ = doc.revision();
  if (doc.groupDepth() >= 1) return;
  if (doc.doneCount() == lastSteps_ && doc.undoneCount() == lastUndos_) return;
  if (doc.doneCount() > lastSteps_) {
    const std::string label = state_.history().undoLabel();
    platform::log("edit: " + label);
    seams_.appendJournal(label);
  } else if (doc.undoneCount() > lastUndos_) {
    const std::string label = state_.shell().redoLabel();
    if (!label.empty()) {
      platform::log("undo: " + label);
      seams_.appendJournal("Undo " + label);
    }
  }
  lastSteps_ = doc.doneCount();
  lastUndos_ = doc.undoneCount();
}

std::vector<gfx::Rect> MainLoop::partialAreas(const Moved& moved, float density) {
  std::vector<gfx::Rect> areas;
  const gfx::Rect window = gfx::Rect::makeWH(host_.width(), host_.height());
  if (moved.playhead) {
    areas = seams_.playheadAreas();
    if (areas.empty()) return {};
  }
  if (moved.picture) {
    const gfx::Rect area = seams_.pictureArea();
    if (area.isEmpty()) return {};
    areas.push_back(area);
  }
  if (moved.message) {
    const gfx::Rect area = state_.messageArea(window);
    if (area.isEmpty()) return {};
    areas.push_back(area);
  }
  // The card that went with the export's end lies in the message's area.
  if (moved.progress) {
    const gfx::Rect card = state_.progressArea(window);
    if (card.isEmpty() && !moved.message) return {};
    if (!card.isEmpty()) areas.push_back(card);
  }
  // Out to whole pixels, so that each area's clip and the presented pixels
  // meet on pixel edges and no pixel is blended twice, and within the
  // window; an area inside another is painted with it.
  for (gfx::Rect& a : areas) {
    const gfx::IRect p = windowPixels(a, density);
    a = gfx::Rect{p.left / density, p.top / density, p.right / density, p.bottom / density}
            .intersect(window);
  }
  std::vector<gfx::Rect> kept;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    bool inside = areas[i].isEmpty();
    for (std::size_t j = 0; j < areas.size() && !inside; ++j)
      inside = j != i && areas[j].intersect(areas[i]) == areas[i] &&
               (areas[j] != areas[i] || j < i);
    if (!inside) kept.push_back(areas[i]);
  }
  return kept;
}

bool MainLoop::paintAndPresent(const std::vector<gfx::Rect>& areas, PaintKind kind, bool overOnly) {
  gfx::Canvas* canvas = output_.acquire();
  if (canvas) {
    const double t3 = now();
    // A paint of some areas alone leaves the rest of the window as the last
    // whole paint drew it, and what that paint recorded (targets of drags,
    // hit lists) stays the latest.
    if (areas.empty()) state_.newPaintGeneration();
    const float density = std::max(window_.pixelDensity(), 0.01f);
    std::vector<gfx::IRect> pixels;
    for (const gfx::Rect& a : areas)
      pixels.push_back(windowPixels(a, density));
    // The interface is drawn on this thread alone: its draws are small, and
    // handing their rows to the pool that renders pictures would make every
    // paint wait on the slowest of its busy workers.
    core::runOnThisThreadAlone([&] {
      seams_.beforePaint(kind);
      if (areas.empty()) host_.paint(*canvas, density);
      for (const gfx::Rect& a : areas)
        host_.paint(*canvas, density, &a,
                    overOnly ? ui::Host::Layers::OverRoot : ui::Host::Layers::All);
      output_.release(pixels);
    });
    const double paintMs = (now() - t3) * 1000;
    stats_.paintMax = std::max(stats_.paintMax, paintMs);
    counters_.lastPaintMs = paintMs;
    ++counters_.paints;

    const double t4 = now();
    output_.present();
    counters_.lastPresentMs = (now() - t4) * 1000;
    stats_.presentMax = std::max(stats_.presentMax, counters_.lastPresentMs);
    seams_.afterPresent();

    if (output_.mailbox()) {
      const double period = 1.0 / std::max<double>(window_.refreshRate(), 30.0);
      const double t5 = now();
      pacingTarget_ = std::max(t5 - period, pacingTarget_ + period);
      const double t6 = now();
      if (pacingTarget_ - t6 > 0.0005) seams_.sleep(std::trunc((pacingTarget_ - t6) * 1e6) / 1e6);
    }
    if (Preview* preview = state_.preview()) preview->afterFrame();
  }
  return canvas != nullptr;
}

} // namespace tarn::app
