#include "export/export_runner.h"

#include "core/base/clock.h"
#include "export/sequence_exporter.h"
#include "platform/events.h"
#include "platform/system.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

namespace tarn::render {
namespace {

// Work between two looks at the cancel flag: about one frame, so a cancel
// waits for the frame in progress alone.
constexpr double kSlice = 0.001;

// Runners left behind at quit, with what their threads use: made once and
// never destroyed, so nothing a stuck thread may still reach goes away.
struct LeftBehind {
  std::mutex mutex;
  std::vector<std::unique_ptr<ExportRunner>> runners;
  std::vector<std::shared_ptr<void>> uses;
};
LeftBehind& leftBehind() {
  static LeftBehind* kept = new LeftBehind;
  return *kept;
}

} // namespace

ExportRunner::ExportRunner(SequenceExporter& exporter) : exporter_(exporter) {}

bool ExportRunner::finishWithin(double seconds) {
  if (!thread_.joinable()) return true;
  cancel_ = true;
  // Real time: the thread's frame runs on the machine's clock.
  const core::Clock& clock = core::steadyClock();
  const double until = clock.now() + seconds;
  while (!ended_.load() && clock.now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (ended_.load()) {
    thread_.join();
    return true;
  }
  thread_.detach();
  return false;
}

void ExportRunner::keepForGood(std::unique_ptr<ExportRunner> runner,
                               std::vector<std::shared_ptr<void>> uses) {
  LeftBehind& kept = leftBehind();
  std::lock_guard lock(kept.mutex);
  if (runner) kept.runners.push_back(std::move(runner));
  for (std::shared_ptr<void>& use : uses)
    kept.uses.push_back(std::move(use));
}

int ExportRunner::leftBehindRunning() {
  LeftBehind& kept = leftBehind();
  std::lock_guard lock(kept.mutex);
  int running = 0;
  for (const auto& runner : kept.runners)
    running += runner->ended_.load() ? 0 : 1;
  return running;
}

ExportRunner::~ExportRunner() {
  cancel_ = true;
  if (thread_.joinable()) thread_.join();
}

void ExportRunner::start(core::Project project, core::ObjectId comp, ExportSettings settings) {
  if (thread_.joinable()) {
    if (!ended_.load()) return;
    thread_.join(); // the last export's thread, long since ended
  }
  cancel_ = false;
  ended_ = false;
  begun_ = false;
  startError_.clear();
  thread_ = std::thread([this, p = std::move(project), comp, s = std::move(settings)]() mutable {
    run(std::move(p), comp, std::move(s));
  });
}

bool ExportRunner::cancel() {
  if (!thread_.joinable() || ended_.load()) return false;
  return !cancel_.exchange(true);
}

bool ExportRunner::done() {
  // Not joined here: after its end the thread still frees what it kept for
  // itself (its buffers, its script engine), which the owner's loop would
  // otherwise wait for. The next start or the runner's end joins it.
  return !thread_.joinable() || ended_.load();
}

bool ExportRunner::progress(Progress& out) const {
  if (!begun_.load()) return false;
  out = {exporter_.firstFrame(), exporter_.nextFrame(), exporter_.endFrame()};
  return true;
}

void ExportRunner::run(core::Project project, core::ObjectId comp, ExportSettings settings) {
  // The export gives way to the interface's paint, as the render thread
  // does; the threads it starts (conversion, encoder and the encoder's own)
  // take this thread's priority with them.
  platform::lowerThisThreadPriority();
  // Nothing leaves the thread: the exporter turns its own failures into its
  // error text, and anything else ends the export as a failure here.
  try {
    std::string error;
    if (!exporter_.begin(project, comp, settings, &error)) {
      startError_ = error.empty() ? "the export could not start" : error;
    } else {
      begun_ = true;
      while (!cancel_.load()) {
        const std::int32_t before = exporter_.nextFrame();
        if (!exporter_.step(kSlice)) break;
        // A step that could not begin a frame (the sound's voices are still
        // being made) is tried again shortly, not at once.
        if (exporter_.nextFrame() == before)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (exporter_.running()) exporter_.cancel();
    }
  } catch (const std::exception& e) {
    if (startError_.empty()) startError_ = e.what();
    try {
      exporter_.cancel();
    } catch (...) {
    }
  } catch (...) {
    if (startError_.empty()) startError_ = "the export failed";
  }
  ended_ = true;
  // The owner's loop may be asleep waiting for events: it reports the end now.
  platform::wakeEventWait();
}

} // namespace tarn::render
