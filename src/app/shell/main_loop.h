#pragma once
// The one loop of the UI thread: housekeeping, plug-in messages, events, the
// state's tick, painting and presenting, once per frame. Everything outside
// the state and the window comes in through seams, so tests drive it with a
// fake window, a fake state and their own clock.
#include "app/shell/shell_host.h"
#include "core/base/value.h"
#include "gfx/types.h"
#include "platform/events.h"
#include "platform/system.h"
#include "ui/input.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tarn::gfx {
class Canvas;
}
namespace tarn::ui {
class Host;
}

namespace tarn::app {

// The window as the loop uses it.
class LoopWindow {
public:
  virtual ~LoopWindow() = default;
  virtual bool pollEvent(platform::Event& out) = 0;
  virtual void pushEvent(const platform::Event& event) = 0;
  virtual void raise() = 0;
  virtual float pixelDensity() const = 0;
  virtual bool sizeInPixels(int& width, int& height) const = 0;
  virtual float refreshRate() const = 0;
  // Sleeps until an event is ready or `seconds` have passed; an idle loop
  // waits here instead of painting.
  virtual void waitEvent(double seconds) { (void)seconds; }
};

// Where a frame is painted and how it reaches the screen.
class FrameOutput {
public:
  virtual ~FrameOutput() = default;
  // The canvas of the next picture; null when the surface was out of date
  // (it is reconfigured, and the frame is skipped).
  virtual gfx::Canvas* acquire() = 0;
  // Only `regions` (window pixels) changed since the last picture when
  // there are any; none: the whole window.
  virtual void release(const std::vector<gfx::IRect>& regions) = 0;
  // Shows the picture released last; only its changed regions need reach
  // the screen.
  virtual void present() = 0;
  virtual void resize(int width, int height) = 0;
  // Presenting does not wait for the display, so the loop paces itself.
  virtual bool mailbox() const = 0;
};

// A message of a plug-in host; `hasSource` when an effect instance sent it.
struct PluginHostMessage {
  bool hasSource = false;
  std::string label, kind, text;
};

struct ParamChange {
  core::ObjectId instance = 0;
  std::string property;
  core::Value value;
};

// What a paint renews: the whole window; the panels that follow the
// playhead, with the picture and the export's progress; or parts the
// viewer's scene stays the same in (the picture, the export's progress, the
// status message).
enum class PaintKind { Whole, Playhead, Picture };

// Everything the loop reaches beyond the state and the window: the clock,
// the platform's sleep, watchdog and memory, the paths of second starts, the
// program's steps around painting, the plug-in hosts, the action journal and
// the update check.
class LoopSeams {
public:
  virtual ~LoopSeams() = default;
  // The application clock, seconds.
  virtual double now() = 0;
  virtual void sleep(double seconds) = 0;
  // The hang watchdog's.
  virtual void heartbeat() = 0;
  virtual platform::MemoryUsage memory() = 0;
  // Paths a second start handed over since the last call.
  virtual std::vector<std::string> takeReceived() = 0;
  // After presenting, once per painted frame.
  virtual void afterPresent() = 0;
  // At the end of every iteration, painted or not.
  virtual void afterIteration() = 0;
  // Where the viewer's picture is, in window points: a new picture alone
  // repaints only that. Empty: the whole window.
  virtual gfx::Rect pictureArea() = 0;
  // Where the panels that follow the playhead are, in window points: a move
  // of the playhead alone repaints only these (and the picture). None: the
  // whole window.
  virtual std::vector<gfx::Rect> playheadAreas() = 0;
  // Before each paint: a whole paint, and one for a moved playhead, ask for
  // the viewer's picture first, so that its render runs while the rest of
  // the window paints.
  virtual void beforePaint(PaintKind kind) = 0;
  virtual std::vector<PluginHostMessage> takeOfxMessages() = 0;
  virtual std::vector<PluginHostMessage> takeNativeMessages() = 0;
  virtual std::vector<std::string> changedLibraries() = 0;
  virtual std::vector<ParamChange> takeOfxParamChanges() = 0;
  virtual void startJournal() = 0;
  virtual void appendJournal(const std::string& step) = 0;
  // The update check's poll, right after the state's tick.
  virtual void pollUpdates() = 0;
  // The signal that asked the program to quit from outside (a logout, a
  // shutdown, a kill), 0 while none did.
  virtual int quitSignal() = 0;
};

// Seams that do nothing: a clock standing at 0, no sleep, nothing handed
// over, no messages, no journal. Tests and hosts override what they serve.
class NoLoopSeams : public LoopSeams {
public:
  double now() override { return 0; }
  void sleep(double) override {}
  void heartbeat() override {}
  platform::MemoryUsage memory() override { return {}; }
  std::vector<std::string> takeReceived() override { return {}; }
  void afterPresent() override {}
  void afterIteration() override {}
  gfx::Rect pictureArea() override { return {}; }
  std::vector<gfx::Rect> playheadAreas() override { return {}; }
  void beforePaint(PaintKind) override {}
  std::vector<PluginHostMessage> takeOfxMessages() override { return {}; }
  std::vector<PluginHostMessage> takeNativeMessages() override { return {}; }
  std::vector<std::string> changedLibraries() override { return {}; }
  std::vector<ParamChange> takeOfxParamChanges() override { return {}; }
  void startJournal() override {}
  void appendJournal(const std::string&) override {}
  void pollUpdates() override {}
  int quitSignal() override { return 0; }
};

class MainLoop {
public:
  // What start-up hands the loop.
  struct Start {
    std::string pendingPackage;
    std::string pendingLayerFile;
    // Slow frames are logged only for a run started with files.
    bool quiet = true;
  };

  // The seams outlive the loop.
  MainLoop(ShellHost& state, ui::Host& host, LoopWindow& window, FrameOutput& output,
           LoopSeams& seams, Start start);

  // Runs iterations until the state has asked to quit.
  void run();
  // One iteration; false once the state has asked to quit.
  bool iterate();

  // What the loop did, for statistics, benchmarks and tests.
  struct Counters {
    std::uint64_t iterations = 0;
    std::uint64_t paints = 0;         // painted and presented frames
    std::uint64_t picturePaints = 0;  // of them, those that repainted the picture alone (and the
                                      // progress, when both moved)
    std::uint64_t progressPaints = 0; // those that repainted the export's progress alone
    std::uint64_t playheadPaints = 0; // those that repainted the panels following the playhead
                                      // (with the picture and the progress)
    std::uint64_t messagePaints = 0;  // those that repainted the status message's place (with
                                      // the progress)
    std::uint64_t waits = 0;          // iterations that painted nothing and waited
    // The loop's account of its time on its clock, in seconds, from
    // `accountFrom` on: what the frame-time statistics count as its work, and
    // its waits for events, which they leave out. Together they never exceed
    // the time that has passed.
    double accountFrom = 0, workSeconds = 0, waitSeconds = 0;
    double lastPaintMs = 0, lastPresentMs = 0;
    bool lastPainted = false; // the latest iteration painted
  };
  const Counters& counters() const { return counters_; }

  int slowLines() const { return slowLines_; }
  bool running() const { return running_; }

private:
  struct Stats {
    double start = 0, lastLoopStart = 0;
    double loopMax = 0, paintMax = 0, presentMax = 0, tickMax = 0;
    std::uint64_t shownAtStart = 0, liveAtStart = 0;
  };

  double now() const { return seams_.now(); }
  void statistics(double t);
  void deferredHandOver();
  void pluginMessages(double now);
  void pluginParamChanges();
  // The number of events taken.
  int events(std::vector<std::string>& drops);
  void undoLog();
  void watchMemory(double t);
  // The parts of the window a paint of only the playhead's panels, the
  // picture, the status message and the export's progress renews, on whole pixels; none when one
  // of them has no area of its own.
  struct Moved {
    bool playhead = false, picture = false, progress = false, message = false;
  };
  std::vector<gfx::Rect> partialAreas(const Moved& moved, float density);
  // None: the whole window. With `overOnly`, only what the window paints
  // over its panels, which hides them in `areas`. False when the surface
  // gave no picture to paint.
  bool paintAndPresent(const std::vector<gfx::Rect>& areas, PaintKind kind, bool overOnly);
  void waitForWork(double t, const ShellHost::Activity& activity);

  ShellHost& state_;
  ui::Host& host_;
  LoopWindow& window_;
  FrameOutput& output_;
  LoopSeams& seams_;
  Start start_;

  bool running_ = true;
  bool quitSignalSeen_ = false;
  double lastGpuCheck_ = 0;
  double pacingTarget_ = 0;
  Stats stats_;
  int slowLines_ = 0;
  int handOverFrames_ = 0;
  std::uint64_t lastSteps_ = 0, lastUndos_ = 0;
  std::string lastPath_;
  std::int64_t lastRevision_ = 0;
  int pixelWidth_ = 0, pixelHeight_ = 0;
  std::set<std::string> changedLibraries_;
  double lastLibraryCheck_ = 0;
  std::uint64_t lastStamp_ = 0, lastPlayhead_ = 0, lastMessage_ = 0, lastPicture_ = 0,
                lastProgress_ = 0;
  Counters counters_;
};

// The loop's own form of a window event for the toolkit.
ui::InputEvent toInputEvent(const platform::Event& event);

} // namespace tarn::app
