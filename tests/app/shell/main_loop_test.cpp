// The main loop over a fake window, a fake state on a real document and the
// test's own clock: its timers, its statistics line, the hand-over of files,
// the undo log and quitting.
#include "app/shell/main_loop.h"
#include "app/shell/native_messages.h"

#include "fake_loop.h"
#include "fake_shell.h"
#include "gfx/surface.h"
#include "log_capture.h"
#include "plugins/qlx/messages.h"
#include "ui/fake_window.h"
#include "ui/host.h"

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tarn::app {
namespace main_loop_test {
namespace {

using testing::FakeLoopWindow;
using testing::FakeOutput;

platform::Event drop(const std::string& path) {
  platform::Event e;
  e.kind = platform::FileDrop;
  e.x = e.y = 10;
  e.path = path;
  return e;
}

struct Rig {
  // What the loop reaches beyond the state and the window, recorded here.
  struct Seams final : NoLoopSeams {
    explicit Seams(Rig& r) : rig(r) {}
    Rig& rig;
    double now() override { return rig.clock; }
    std::vector<std::string> takeReceived() override { return std::exchange(rig.received, {}); }
    std::vector<std::string> changedLibraries() override {
      ++rig.libraryChecks;
      return {};
    }
    std::vector<PluginHostMessage> takeNativeMessages() override {
      return rig.nativeMessages ? rig.nativeMessages() : std::vector<PluginHostMessage>{};
    }
    void startJournal() override { ++rig.journalStarts; }
    void appendJournal(const std::string& line) override { rig.journal.push_back(line); }
    gfx::Rect pictureArea() override { return {8, 4, 40, 24}; }
    // Two cards, the second holding the picture's area, on half points.
    std::vector<gfx::Rect> playheadAreas() override {
      return {{0, 30, 60.5f, 47.5f}, {6, 2, 44, 26}};
    }
    void beforePaint(PaintKind kind) override {
      rig.pictureAsks += kind != PaintKind::Picture ? 1 : 0;
    }
    int quitSignal() override { return rig.quitSignal; }
  };

  testing::FakeShell state;
  ui::testing::FakeWindow uiWindow;
  ui::Host host{&uiWindow};
  FakeLoopWindow window;
  FakeOutput output;
  double clock = 1000;
  std::vector<std::string> received;
  std::vector<std::vector<std::string>> changedLibraries; // one list per call
  int libraryChecks = 0;
  std::vector<std::string> journal;
  int journalStarts = 0;
  int pictureAsks = 0;
  int quitSignal = 0;
  std::function<std::vector<PluginHostMessage>()> nativeMessages;
  ::tarn::testing::LogCapture log;
  Seams seams{*this};
  std::unique_ptr<MainLoop> loop;

  explicit Rig(MainLoop::Start start = {}) {
    state.makeComp();
    host.setRoot(std::make_unique<ui::Widget>());
    loop = std::make_unique<MainLoop>(state, host, window, output, seams, std::move(start));
  }
  Rig(const Rig&) = delete; // the seams record into this one
  Rig& operator=(const Rig&) = delete;

  std::vector<std::string> logged(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : log.lines())
      if (line.rfind(": " + prefix, 0) == 0) out.push_back(line.substr(2));
    return out;
  }
};

TEST(MainLoop, GpuMemoryAndRebuiltLibraryChecksRunFirstThenEveryTwoSeconds) {
  // Seconds after the start of each iteration, whether it paints (the window
  // animates), and how many times each check has run by its end. The memory
  // watch runs at 2 s or more in an iteration that paints nothing, or at
  // 4 s whatever it paints; the library check only past 2 s.
  struct Row {
    double at;
    bool paints;
    int gpuWatches, libraryChecks;
  };
  const Row rows[] = {{0, true, 1, 1},      {1.0, false, 1, 1}, {1.999, false, 1, 1},
                      {2.0, false, 2, 1},   {2.001, false, 2, 2}, {3.5, false, 2, 2},
                      {4.0, false, 3, 2},   {4.1, false, 3, 3}, {6.5, true, 3, 4},
                      {7.9, true, 3, 4},    {8.0, true, 4, 4},  {10.5, false, 5, 5}};
  Rig rig;
  const double start = rig.clock;
  for (const Row& row : rows) {
    rig.clock = start + row.at;
    rig.state.changes.animating = row.paints;
    const std::uint64_t paints = rig.loop->counters().paints;
    rig.loop->iterate();
    ASSERT_EQ(rig.loop->counters().paints - paints, row.paints ? 1u : 0u) << "at " << row.at;
    EXPECT_EQ(rig.state.gpuWatches, row.gpuWatches) << "at " << row.at;
    EXPECT_EQ(rig.libraryChecks, row.libraryChecks) << "at " << row.at;
  }
}

TEST(MainLoop, NativePlugInMessagesAreLoggedAndWarningsShown) {
  Rig rig;
  rig.nativeMessages = takeNativeMessages;
  takeNativeMessages();
  qlx::postMessage("", "", 0, 0, "hello", true);
  qlx::postMessage("Glow Kit", "Glow", 7, 1, "too bright\nsecond line", false);
  qlx::postMessage("Glow Kit", "Glow", 7, 1, "too bright\nsecond line", false);
  qlx::postMessage("Glow Kit", "Glow", 7, 3, "level three", false);
  rig.loop->iterate();
  EXPECT_EQ(rig.logged("plug-in "),
            (std::vector<std::string>{"plug-in  Message: hello",
                                      "plug-in Glow Kit Warning: too bright\nsecond line",
                                      "plug-in Glow Kit Message: level three"}));
  EXPECT_EQ(rig.state.statuses, std::vector<std::string>{"Glow Kit: too bright"});
}

TEST(MainLoop, PlayingTooSlowlyIsLoggedOnlyForARunStartedWithFiles) {
  for (const bool quiet : {true, false}) {
    MainLoop::Start start;
    start.quiet = quiet;
    Rig rig(start);
    rig.state.isPlaying = true;
    // 17 pictures a second at 30 fps, in frames too short to be slow themselves.
    for (int i = 0; i < 18; ++i) {
      rig.loop->iterate();
      rig.clock += 1.0 / 17;
      ++rig.state.shown;
    }
    rig.loop->iterate();
    const std::vector<std::string> lines = rig.logged("slow: ");
    if (quiet) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("slow: playing, shown 17.", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("(comp 30.00 fps)"), std::string::npos) << lines[0];
  }
}

TEST(MainLoop, WithoutACompositionTheLineCounts30FpsAndNoLayers) {
  MainLoop::Start start;
  start.quiet = false;
  Rig rig(start);
  rig.state.doc.addSolid(rig.state.comp, "Red", {1, 0, 0, 1}, {100, 100}, 0);
  rig.state.comp = 0;
  rig.clock += 1.5; // one slow frame
  rig.loop->iterate();
  const std::vector<std::string> lines = rig.logged("slow: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("slow: still, shown 0.0/s (comp 30.00 fps)", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("window loop max 1500 ms"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("; 0 layers (0 3D,"), std::string::npos) << lines[0];
}

TEST(MainLoop, TheWaitForEventsIsNotLoopTime) {
  // A minute of an idle window whose waits pass real time on the loop's
  // clock: no frame did any work, so no slow line. A frame whose own work
  // takes 150 ms is still reported, with its work alone as the loop time.
  MainLoop::Start start;
  start.quiet = false;
  Rig rig(start);
  rig.window.onWait = [&rig](double seconds) { rig.clock += seconds; };
  const double begin = rig.clock;
  while (rig.clock < begin + 60)
    rig.loop->iterate();
  EXPECT_GE(rig.window.waits.size(), 200u) << "the loop waited for events";
  EXPECT_TRUE(rig.logged("slow: ").empty()) << rig.logged("slow: ").front();
  // Its account holds the minute as waiting, none of it as work.
  const MainLoop::Counters& account = rig.loop->counters();
  EXPECT_NEAR(account.workSeconds, 0, 1e-9);
  EXPECT_NEAR(account.accountFrom + account.waitSeconds, rig.clock, 1e-9);

  rig.state.changes.animating = true; // paints, so the work is a frame's
  rig.window.onWait = nullptr;
  rig.loop->iterate();
  rig.clock += 0.15;
  rig.loop->iterate();
  rig.state.changes.animating = false;
  rig.window.onWait = [&rig](double seconds) { rig.clock += seconds; };
  const double idleAgain = rig.clock;
  while (rig.clock < idleAgain + 2)
    rig.loop->iterate();
  const std::vector<std::string> lines = rig.logged("slow: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("window loop max 150 ms"), std::string::npos) << lines[0];
  EXPECT_NEAR(account.workSeconds, 0.15, 1e-9);
  EXPECT_NEAR(account.accountFrom + account.workSeconds + account.waitSeconds, rig.clock, 1e-9);
}

TEST(MainLoop, SlowLinesStopAfterSixHundred) {
  MainLoop::Start start;
  start.quiet = false;
  Rig rig(start);
  for (int i = 0; i < 620; ++i) {
    rig.clock += 1.0;
    rig.loop->iterate();
  }
  EXPECT_EQ(rig.logged("slow: ").size(), 600u);
  EXPECT_EQ(rig.loop->slowLines(), 600);
}

TEST(MainLoop, PendingPackageReachesTheWindowOnceInTheThirdIteration) {
  MainLoop::Start start;
  start.pendingPackage = "/downloads/tool.tarnx";
  start.pendingLayerFile = "/downloads/rig.qlayers";
  Rig rig(start);
  using Paths = std::vector<std::string>;
  for (int iteration = 1; iteration <= 6; ++iteration) {
    rig.loop->iterate();
    const bool handed = iteration >= 3;
    EXPECT_EQ(rig.state.installed, handed ? Paths{"/downloads/tool.tarnx"} : Paths{}) << iteration;
    EXPECT_EQ(rig.state.layerFiles, handed ? Paths{"/downloads/rig.qlayers"} : Paths{})
        << iteration;
  }
}

TEST(MainLoop, HandedOverFilesLandInTheirFrameAndRaiseTheWindow) {
  Rig rig;
  rig.loop->iterate();
  EXPECT_EQ(rig.window.raises, 0);
  rig.received = {"/media/take 1.mov", "/projects/other.tarn"};
  rig.loop->iterate();
  EXPECT_EQ(rig.window.raises, 1);
  EXPECT_EQ(rig.state.opened, std::vector<std::string>{"/projects/other.tarn"});
  EXPECT_EQ(rig.state.imports, std::vector<std::vector<std::string>>{{"/media/take 1.mov"}});
}

TEST(MainLoop, DropsOfOneFrameBecomeOneImport) {
  // What arrives in one frame, and what is opened and imported.
  struct Row {
    std::vector<std::string> paths;
    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> imports;
    std::vector<std::string> installed;
  };
  const std::vector<Row> rows = {
      {{"/a.mov", "/b.wav", "/c.png"}, {}, {{"/a.mov", "/b.wav", "/c.png"}}, {}},
      {{"/p.tarn", "/a.mov"}, {"/p.tarn"}, {{"/a.mov"}}, {}},
      // Upper-case and bare extensions are media.
      {{"/P.TARN", ".tarn"}, {}, {{"/P.TARN", ".tarn"}}, {}},
      {{"/x.tarnx", "/y.qlx", ".qlx"}, {}, {{".qlx"}}, {"/x.tarnx", "/y.qlx"}},
  };
  for (const Row& row : rows) {
    Rig rig;
    for (const std::string& p : row.paths)
      rig.window.pushEvent(drop(p));
    rig.loop->iterate();
    EXPECT_EQ(rig.state.opened, row.opened) << row.paths[0];
    EXPECT_EQ(rig.state.imports, row.imports) << row.paths[0];
    EXPECT_EQ(rig.state.installed, row.installed) << row.paths[0];
  }
}

TEST(MainLoop, ImportDialogAnswersJoinTheFramesDrops) {
  Rig rig;
  platform::Event answer;
  answer.kind = platform::FileDialog;
  answer.dialogKind = 1;
  answer.path = "/picked.mov";
  rig.window.pushEvent(drop("/dropped.wav"));
  rig.window.pushEvent(answer);
  answer.dialogKind = 2;
  answer.path = "/opened.tarn";
  rig.window.pushEvent(answer);
  rig.loop->iterate();
  EXPECT_EQ(rig.state.imports,
            (std::vector<std::vector<std::string>>{{"/dropped.wav", "/picked.mov"}}));
  EXPECT_EQ(rig.state.dialogResults,
            (std::vector<std::pair<int, std::string>>{{2, "/opened.tarn"}}));
}

TEST(MainLoop, EditsAndUndosAreLoggedAndJournalled) {
  Rig rig;
  rig.loop->iterate();
  rig.state.doc.addSolid(rig.state.comp, "Red", {1, 0, 0, 1}, {100, 100}, 0);
  const std::string step = rig.state.undoLabel();
  ASSERT_FALSE(step.empty());
  rig.loop->iterate();
  rig.state.doc.undo();
  rig.loop->iterate();
  rig.state.doc.redo();
  rig.loop->iterate();
  rig.loop->iterate(); // nothing new
  EXPECT_EQ(rig.logged("edit: "), (std::vector<std::string>{"edit: " + step, "edit: " + step}));
  EXPECT_EQ(rig.logged("undo: "), std::vector<std::string>{"undo: " + step});
  EXPECT_EQ(rig.journal, (std::vector<std::string>{step, "Undo " + step, step}));
}

TEST(MainLoop, ARefusedQuitKeepsTheLoopAndAnAcceptedOneEndsIt) {
  Rig rig;
  rig.state.rendering = true;
  platform::Event quit;
  quit.kind = platform::Quit;
  rig.window.pushEvent(quit);
  EXPECT_TRUE(rig.loop->iterate());
  EXPECT_EQ(rig.state.quitRequests, 1);
  rig.state.rendering = false;
  rig.window.pushEvent(quit);
  const int presents = rig.output.presents;
  EXPECT_FALSE(rig.loop->iterate());
  // The last iteration still ticks, paints and presents.
  EXPECT_EQ(rig.output.presents, presents + 1);
}

// A quit signal (a logout, a shutdown, a kill) is no prompt's question: the
// loop hands it to the state once, past a render that refuses a plain quit,
// and ends in that iteration.
TEST(MainLoop, AQuitSignalEndsTheLoopOnceWithoutAPrompt) {
  Rig rig;
  rig.state.rendering = true;
  EXPECT_TRUE(rig.loop->iterate());
  EXPECT_EQ(rig.state.outsideQuits, 0);
  rig.quitSignal = SIGTERM;
  EXPECT_FALSE(rig.loop->iterate());
  EXPECT_EQ(rig.state.outsideQuits, 1);
  EXPECT_EQ(rig.state.quitRequests, 0) << "a signal took the path of the prompt";
  EXPECT_EQ(rig.logged("quit: "),
            std::vector<std::string>{"quit: signal " + std::to_string(SIGTERM) +
                                     " asked the program to end"});
  rig.loop->iterate();
  EXPECT_EQ(rig.state.outsideQuits, 1);
}

// What makes an iteration paint, and what it paints: the whole window, the
// picture's area alone, the export's progress alone, both, the panels that
// follow a moved playhead (with the progress), the status message's place,
// or nothing, sleeping instead.
TEST(MainLoop, PaintsOnlyWhatChangedAndOtherwiseWaits) {
  enum Paint { None, Whole, Picture, Progress, Both, Playhead, PlayheadProgress, Message };
  // In the 64 x 48 window.
  const gfx::Rect card{30, 28, 50, 40}, band{20, 24, 60, 48};
  struct Row {
    const char* what;
    std::function<void(Rig&)> change;
    Paint painted;
  };
  const Row rows[] = {
      {"nothing", [](Rig&) {}, None},
      {"an event", [](Rig& r) { r.window.pushEvent(drop("/media/clip.mov")); }, Whole},
      {"the state", [](Rig& r) { ++r.state.changes.stamp; }, Whole},
      {"a new picture", [](Rig& r) { ++r.state.changes.picture; }, Picture},
      {"a picture to take in", [](Rig& r) { r.state.changes.pictureWaiting = true; }, Picture},
      {"the export's progress",
       [&](Rig& r) {
         r.state.progressCard = card;
         ++r.state.changes.progress;
       },
       Progress},
      {"the progress with nowhere to show it", [](Rig& r) { ++r.state.changes.progress; }, Whole},
      {"a new picture and the progress",
       [&](Rig& r) {
         r.state.progressCard = card;
         ++r.state.changes.picture;
         ++r.state.changes.progress;
       },
       Both},
      {"the progress and the state",
       [&](Rig& r) {
         r.state.progressCard = card;
         ++r.state.changes.progress;
         ++r.state.changes.stamp;
       },
       Whole},
      {"the playhead", [](Rig& r) { ++r.state.changes.playhead; }, Playhead},
      {"the playhead and a new picture",
       [](Rig& r) {
         ++r.state.changes.playhead;
         ++r.state.changes.picture;
       },
       Playhead},
      {"the playhead and the progress",
       [&](Rig& r) {
         r.state.progressCard = card;
         ++r.state.changes.playhead;
         ++r.state.changes.progress;
       },
       PlayheadProgress},
      {"the playhead and the state",
       [](Rig& r) {
         ++r.state.changes.playhead;
         ++r.state.changes.stamp;
       },
       Whole},
      {"the playhead under an open overlay",
       [](Rig& r) {
         r.host.pushOverlay(std::make_unique<ui::Widget>(), false);
         r.loop->iterate(); // the overlay's own paint
         ++r.state.changes.playhead;
       },
       Whole},
      {"a status message",
       [&](Rig& r) {
         r.state.messageBand = band;
         ++r.state.changes.message;
       },
       Message},
      {"a status message with nowhere to show it", [](Rig& r) { ++r.state.changes.message; },
       Whole},
      {"the export's end: its card gone, its report shown",
       [&](Rig& r) {
         r.state.messageBand = band;
         ++r.state.changes.progress;
         ++r.state.changes.message;
       },
       Message},
      {"a status message and the state",
       [&](Rig& r) {
         r.state.messageBand = band;
         ++r.state.changes.message;
         ++r.state.changes.stamp;
       },
       Whole},
      {"a fade", [](Rig& r) { r.state.changes.animating = true; }, Whole},
      {"a widget's request", [](Rig& r) { r.host.requestPaint(); }, Whole},
      {"a request come due", [](Rig& r) { r.host.requestPaintAt(r.clock); }, Whole},
      {"a request not yet due", [](Rig& r) { r.host.requestPaintAt(r.clock + 5); }, None},
      {"a resize", [](Rig& r) { r.host.resize(10, 10); }, Whole},
  };
  for (const Row& row : rows) {
    Rig rig;
    rig.loop->iterate(); // the first frame is always painted
    ASSERT_EQ(rig.output.presents, 1);
    rig.loop->iterate();
    ASSERT_EQ(rig.output.presents, 1) << "an unchanged iteration painted";
    row.change(rig);
    rig.window.waits.clear();
    const int asks = rig.pictureAsks;
    const int presents = rig.output.presents;
    const std::uint64_t generations = rig.state.paints;
    rig.loop->iterate();
    EXPECT_EQ(rig.output.presents - presents, row.painted == None ? 0 : 1) << row.what;
    // Only a whole paint and a moved playhead's ask for the viewer's next
    // picture ahead of themselves, and only a whole paint is a new
    // generation: what the panels left out of a paint of a part recorded
    // stays the latest.
    const bool asked = row.painted == Whole || row.painted == Playhead ||
                       row.painted == PlayheadProgress;
    EXPECT_EQ(rig.pictureAsks - asks, asked ? 1 : 0) << row.what;
    EXPECT_EQ(rig.state.paints - generations, row.painted == Whole ? 1u : 0u) << row.what;
    EXPECT_EQ(rig.loop->counters().lastPainted, row.painted != None) << row.what;
    EXPECT_EQ(rig.window.waits.size(), row.painted == None ? 1u : 0u) << row.what;
    // The cards out to whole pixels; the picture's area, inside the
    // second, is painted with it.
    const std::vector<gfx::IRect> areas[] = {
        {},
        {},
        {{8, 4, 40, 24}},
        {{30, 28, 50, 40}},
        {{8, 4, 40, 24}, {30, 28, 50, 40}},
        {{0, 30, 61, 48}, {6, 2, 44, 26}},
        {{0, 30, 61, 48}, {6, 2, 44, 26}, {30, 28, 50, 40}},
        {{20, 24, 60, 48}}};
    if (row.painted != None) {
      EXPECT_EQ(rig.output.regions.back(), areas[row.painted]) << row.what;
    }
    EXPECT_EQ(rig.loop->counters().messagePaints, row.painted == Message ? 1u : 0u) << row.what;
    EXPECT_EQ(rig.loop->counters().playheadPaints,
              row.painted == Playhead || row.painted == PlayheadProgress ? 1u : 0u)
        << row.what;
    EXPECT_EQ(rig.loop->counters().picturePaints,
              row.painted == Picture || row.painted == Both ? 1u : 0u)
        << row.what;
    EXPECT_EQ(rig.loop->counters().progressPaints, row.painted == Progress ? 1u : 0u) << row.what;
    // Painted once, the same progress is not painted again.
    if (row.painted == Progress) {
      rig.loop->iterate();
      EXPECT_EQ(rig.output.presents, 2) << row.what;
    }
  }
}

// A change of the export's progress alone, where the card painted over the
// window hides the panels, paints the card alone: the root keeps what the
// last paint left. Anything else that moved with it paints the panels too.
TEST(MainLoop, AProgressUnderItsOpaqueCardPaintsTheCardAlone) {
  class CountedRoot final : public ui::Widget {
  public:
    int& paints;
    explicit CountedRoot(int& p) : paints(p) {}
    void paint(ui::Painter&) override { ++paints; }
  };
  const gfx::Rect card{30, 28, 50, 40}, band{20, 24, 60, 48};
  struct Row {
    const char* what;
    bool hides;
    std::function<void(Rig&)> also;
    bool rootPainted;
  };
  const Row rows[] = {
      {"the progress alone, hidden under the card", true, [](Rig&) {}, false},
      {"the progress alone over a card that shows through", false, [](Rig&) {}, true},
      {"the progress and a new picture", true, [](Rig& r) { ++r.state.changes.picture; }, true},
      {"the progress and the playhead", true, [](Rig& r) { ++r.state.changes.playhead; }, true},
      {"the export's end: the progress and the message", true,
       [&](Rig& r) {
         r.state.messageBand = band;
         ++r.state.changes.message;
       },
       true},
  };
  for (const Row& row : rows) {
    Rig rig;
    int rootPaints = 0, hookPaints = 0;
    rig.host.setRoot(std::make_unique<CountedRoot>(rootPaints));
    rig.host.paintHook = [&](ui::Painter&) { ++hookPaints; };
    rig.loop->iterate(); // the first frame is always painted
    ASSERT_EQ(rootPaints, 1) << row.what;
    rig.state.progressCard = card;
    rig.state.progressHides = row.hides;
    ++rig.state.changes.progress;
    row.also(rig);
    const int roots = rootPaints, hooks = hookPaints;
    rig.loop->iterate();
    ASSERT_EQ(rig.output.presents, 2) << row.what;
    EXPECT_FALSE(rig.output.regions.back().empty()) << row.what << ": painted the whole window";
    EXPECT_EQ(rootPaints > roots, row.rootPainted) << row.what;
    // The card is painted in each area the paint renews.
    EXPECT_EQ(hookPaints - hooks, int(rig.output.regions.back().size())) << row.what;
  }
}

TEST(MainLoop, AnIdleLoopSleepsUntilTheNextDueChange) {
  // Idle, a quarter of a second at most; playing or drawing, one display
  // interval; never past a request or a change that is due.
  struct Row {
    const char* what;
    bool busy;
    double requestIn, changeIn, wait;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {{"idle", false, inf, inf, 0.25},
                      {"busy", true, inf, inf, 1.0 / 60},
                      {"a request", false, 0.03, inf, 0.03},
                      {"a fade to come", false, inf, 0.02, 0.02}};
  for (const Row& row : rows) {
    Rig rig;
    rig.loop->iterate();
    rig.state.changes.busy = row.busy;
    rig.state.changes.wakeAt = rig.clock + row.changeIn;
    rig.host.requestPaintAt(rig.clock + row.requestIn);
    rig.window.waits.clear();
    rig.loop->iterate();
    ASSERT_EQ(rig.window.waits.size(), 1u) << row.what;
    EXPECT_NEAR(rig.window.waits.front(), row.wait, 1e-9) << row.what;
  }
}

TEST(MainLoop, MouseButtonsAreTrackedAndFocusAsksForTheMissingCheck) {
  Rig rig;
  platform::Event e;
  e.kind = platform::MouseDown;
  e.button = 1;
  rig.window.pushEvent(e);
  rig.loop->iterate();
  EXPECT_TRUE(rig.state.mouseHeld);
  e.kind = platform::MouseUp;
  rig.window.pushEvent(e);
  e.kind = platform::FocusGained;
  rig.window.pushEvent(e);
  rig.loop->iterate();
  EXPECT_FALSE(rig.state.mouseHeld);
  EXPECT_EQ(rig.state.missingChecks, 1);
}

} // namespace
} // namespace main_loop_test
} // namespace tarn::app
