/*
 * Drives an AppState through time and checks what its tick does: autosaving, moving the playhead
 * during playback, sounding scrub steps, closing tabs of deleted compositions and showing notices.
 * The state, the clock, the faked memory figures and the log lines belong to the fixture, so a
 * test changes one of them, calls tick and reads the result back from the state. Time moves only
 * when a test sets the clock or passes a later time to tick. The memory tests call watchGpuMemory
 * themselves and then waitForGiveBack, because the give-back runs on another thread and its count
 * is settled only after that wait.
 */
#include "app/recording_window.h"
#include "app/state/host_adapters.h"
#include "app/state/project_library.h"
#include "audio/sound_output.h"
#include "core/base/memory_reuse.h"
#include "core/io/project_file.h"
#include "state_fixture.h"

#include <filesystem>
#include <fstream>
#include <mutex>

namespace tarn::app::testing {
namespace {

namespace fs = std::filesystem;

// A sound device that takes whatever it is given and never plays it.
class SilentOutput : public audio::SoundOutput {
public:
  // The mutex is a real one although nothing plays, so code that pairs lock and unlock around
  // shared data still gets mutual exclusion.
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }
  void pause() override {}
  void resume() override {}
  // put drops its samples, so nothing is ever waiting to be played and zero is the true answer.
  std::int64_t queuedBytes() override { return 0; }
  void clearQueued() override {}
  void put(const float*, int) override {}

private:
  std::mutex mutex_;
};

// Adds to the state fixture a state with an openable sound device, a saved project and a loop of
// ticks.
class TickTest : public StateTest {
protected:
  // Builds a state whose player opens, by handing it a factory that returns a SilentOutput. The
  // factory ignores the fill function, so no samples are ever pulled from the player. The services
  // hold pointers to the fixture's clock and log, so the state must not outlive the fixture.
  std::unique_ptr<AppState> stateWithDevice() {
    AppStateServices services;
    services.clock = &clock;
    services.logLine = [this](std::string_view line) { logLines.emplace_back(line); };
    services.soundOutput = [](audio::FillFn, void*) -> std::unique_ptr<audio::SoundOutput> {
      return std::make_unique<SilentOutput>();
    };
    services.productDir = dir.str() + "/Documents/";
    return std::make_unique<AppState>(std::move(services));
  }

  // A saved project whose last revision counts as autosaved.
  void savedProject() {
    addComp("Main");
    addLayer("L");
    // A fatal assertion returns from this helper only. The calling test runs on after a failed
    // save, and its later checks then fail as well.
    ASSERT_TRUE(state->saveAs(dir.file("Film.tarn")));
  }

  // Counts only the autosaves of Film.tarn, the path savedProject writes to; a project saved under
  // another name would count as zero.
  std::size_t autosaves() const { return listAutosaves(dir.file("Film.tarn")).size(); }

  // Ticks every `step` seconds from the clock's time, the last tick at `until`.
  void runUntil(double until, double step = 10) {
    // The first tick repeats the clock's present time, and `until` itself is left to the lines
    // after the loop. From 1055 to 1340 in steps of 10 the loop ticks at 1055, 1065 and so on to
    // 1335, and the last tick comes at 1340 although the step does not divide the span.
    for (double t = clock.now(); t < until; t += step) {
      clock.set(t);
      state->tick(t);
    }
    clock.set(until);
    state->tick(until);
  }
};

// Two seconds make 60 frames here, so a playhead left at frame 140 must land on the last one, 59.
// The new duration is only followed up on the next tick, which is why one comes before the check.
TEST_F(TickTest, AShortenedCompositionPullsThePlayheadBack) {
  const core::ObjectId comp = addComp("Main");
  state->time().setFrame(140);
  core::Document::CompSettings settings;
  settings.duration = 2 * core::kTicksPerSecond;
  ASSERT_TRUE(state->doc().setCompSettings(comp, settings));
  state->tick(clock.now());
  EXPECT_EQ(state->playback().frame(), 59);
}

// The interval counts from the last tick that found nothing changed, not from the change itself.
// That tick is at 1050 and the change comes at 1055, so the autosave is due at 1050 + 300 = 1350,
// and the tick at 1340 must still write nothing.
TEST_F(TickTest, AutosaveComesAnIntervalAfterTheFirstChange) {
  savedProject();
  runUntil(1050);
  EXPECT_EQ(autosaves(), 0u) << "nothing changed";
  clock.set(1055);
  addLayer("Change");
  runUntil(1340);
  EXPECT_EQ(autosaves(), 0u) << "not before 300 s from the last quiet tick";
  ++wallTime;
  runUntil(1350);
  EXPECT_EQ(autosaves(), 1u);
  EXPECT_TRUE(state->hasUnsavedChanges()) << "an autosave is not a save";
  EXPECT_EQ(state->file().autosavedRevision(), state->doc().revision());

  // Unchanged since then: never written again.
  runUntil(5000, 50);
  // Over 3600 s pass here, room for a dozen intervals, so the count stays at one only because the
  // revision is still the autosaved one.
  EXPECT_EQ(autosaves(), 1u);

  core::Project back;
  std::string error;
  ASSERT_TRUE(core::loadProject(listAutosaves(dir.file("Film.tarn")).front().path, back, &error))
      << error;
  // Two layers, the saved "L" and the later "Change", prove that the autosave holds the edit and
  // not just the project as last saved.
  EXPECT_EQ(back.findComp(state->navigation().activeComp())->layers.size(), 2u);
}

// Each case lets 1000 s pass after a change, more than three intervals, so a missing autosave is
// due to the condition under test and not to the time.
TEST_F(TickTest, NoAutosaveDuringADragWithoutAPathOrWhenSwitchedOff) {
  struct Case {
    const char* what;
    bool path, groupOpen, on;
  };
  const Case cases[] = {
      {"a drag holds it back", true, true, true},
      {"a never-saved project", false, false, true},
      {"autosave switched off", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state = makeState();
    clock.set(1000);
    // All cases save to the same path, so autosaves left by an earlier case would be counted in
    // this one.
    fs::remove_all(dir.file("Autosave"));
    savedProject();
    // The project is saved first and then loses its path, so this case differs from the others in
    // the missing path alone.
    if (!c.path) state->file().forget();
    state->preferences().setAutosaveOn(c.on);
    // This tick sees the project before the change and so fixes the time from which the interval
    // counts.
    state->tick(1000);
    if (c.groupOpen) state->doc().beginUndoGroup("Drag");
    addLayer("Change");
    runUntil(2000, 50);
    EXPECT_EQ(autosaves(), 0u);
    if (c.groupOpen) {
      state->doc().endUndoGroup();
      clock.set(2001);
      state->tick(2001);
      // The interval ran out long ago during the drag, so closing the group is enough and no new
      // interval has to pass.
      EXPECT_EQ(autosaves(), 1u) << "the first tick after the drag writes it";
    }
  }
}

// A failure moves the autosave clock on just as a success would, so a folder that cannot be
// written is tried once per interval and not on each tick. Here the first try comes at 1000 + 300
// = 1300 and the next at 1600.
TEST_F(TickTest, AFailedAutosaveIsShownAndRetriedAnIntervalLater) {
  savedProject();
  // The autosave folder cannot be made: a plain file holds its name.
  std::ofstream(dir.file("Autosave")) << "x";
  state->tick(1000);
  addLayer("Change");
  runUntil(1300);
  EXPECT_EQ(state->statusLine().text().rfind("Autosave failed: ", 0), 0u)
      << state->statusLine().text();
  EXPECT_FALSE(logLines.empty());
  const double failedAt = state->file().autosaveClock();
  EXPECT_EQ(failedAt, 1300);

  // With the plain file gone the folder can be made, so only the interval still holds the retry
  // back.
  fs::remove(dir.file("Autosave"));
  runUntil(1590);
  EXPECT_EQ(autosaves(), 0u) << "no retry before a full interval";
  runUntil(1600);
  EXPECT_EQ(autosaves(), 1u);
}

// The frame comes from the time since playback started, not from counting ticks. At 25 frames a
// second, 0.05 s is 1.25 frames, rounded down to 1, so 18 becomes 19. After 0.1 s it is 2.5,
// rounded down to 2, and 20 is the exclusive end, so the playhead wraps to 10.
TEST_F(TickTest, TimerLedPlaybackWrapsAroundTheWorkArea) {
  const core::ObjectId comp = addComp("Main", 25, 1);
  ASSERT_TRUE(
      state->doc().setWorkArea(comp, core::frameTime(10, {25, 1}), core::frameTime(20, {25, 1})));
  ASSERT_EQ(state->time().playRange(), std::make_pair(std::int64_t{10}, std::int64_t{20}));
  state->time().setFrame(18);
  clock.set(1000);
  state->togglePlayback();
  ASSERT_TRUE(state->playback().playing());
  state->tick(1000.05);
  EXPECT_EQ(state->playback().frame(), 19);
  state->tick(1000.1);
  EXPECT_EQ(state->playback().frame(), 10) << "10 + ((8 + 2) mod 10)";
  state->togglePlayback();
  EXPECT_FALSE(state->playback().playing());
  state->tick(1001);
  EXPECT_EQ(state->playback().frame(), 10) << "stopped playback leaves the playhead";
}

// The end is exclusive and the range keeps at least one frame, even for a count of zero. A range
// beyond the composition shrinks to its last frame: 150..200 of 100 frames gives 99..100. An end
// before the start, as in 5..3, becomes start + 1. A current frame outside the range, the end
// included, goes to the first.
TEST_F(TickTest, PlayRangeClamping) {
  struct Case {
    std::int64_t first, end, current, count;
    ClampedRange expected;
  };
  const Case cases[] = {
      {10, 20, 15, 100, {10, 20, 15}}, {10, 20, 25, 100, {10, 20, 10}},
      {10, 20, 20, 100, {10, 20, 10}}, {150, 200, 0, 100, {99, 100, 99}},
      {5, 3, 4, 100, {5, 6, 5}},       {0, 0, 0, 0, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.end));
    const ClampedRange r = clampPlayRange(c.first, c.end, c.current, c.count);
    EXPECT_EQ(r.first, c.expected.first);
    EXPECT_EQ(r.end, c.expected.end);
    EXPECT_EQ(r.current, c.expected.current);
  }
}

// The audio position may lie slightly behind the frame already shown, and following it would make
// the picture jitter. One or two frames back are therefore held, while three or more count as a
// real jump, such as a loop. Ranges of up to four frames are exempt, since there a wrap is itself
// only a few frames long. The result is kept within first and end - 1.
TEST_F(TickTest, AudioLedFramesNeverStepBackSlightlyOnLongRanges) {
  struct Case {
    const char* what;
    std::int64_t audio, current, first, end, shown;
  };
  const Case cases[] = {
      {"forward", 51, 50, 0, 100, 51},
      {"one back is held", 49, 50, 0, 100, 50},
      {"two back is held", 48, 50, 0, 100, 50},
      {"three back follows", 47, 50, 0, 100, 47},
      {"loop wrap follows", 0, 99, 0, 100, 0},
      {"past the end is held at the last", 200, 50, 0, 100, 99},
      {"before the start", -5, 50, 10, 100, 10},
      {"four frames follow exactly, backwards too", 2, 3, 0, 4, 2},
      {"five frames hold", 3, 4, 0, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(audioLedFrame(c.audio, c.current, c.first, c.end), c.shown);
  }
}

// A scrub plan is made on a step within the composition of the step before it. The first step
// after a switch only records the new composition, so its plan, and the sound, come with the
// second step.
TEST_F(TickTest, FirstStepAfterACompositionSwitchIsSilent) {
  state = stateWithDevice();
  ASSERT_TRUE(state->engines().player() && state->engines().player()->isOpen());
  const core::ObjectId one = addComp("One");
  const core::ObjectId two = addComp("Two");
  state->navigation().setActiveComp(one);
  state->time().setFrame(4);
  state->tick(clock.now()); // the first move in a composition is silent
  EXPECT_EQ(state->scrubSound().keptPlan(), nullptr);
  state->time().setFrame(5);
  state->tick(clock.now());
  EXPECT_EQ(state->scrubSound().planComp(), one) << "a step in the same composition sounds";
  const auto plan = state->scrubSound().keptPlan();

  state->navigation().setActiveComp(two);
  state->time().setFrame(6);
  state->tick(clock.now());
  EXPECT_EQ(state->scrubSound().planComp(), one) << "the first step after the switch is silent";
  // The silent step leaves the earlier plan in place and does not clear it, so the pointer is
  // still the one from composition one.
  EXPECT_EQ(state->scrubSound().keptPlan(), plan);
  state->time().setFrame(7);
  state->tick(clock.now());
  EXPECT_EQ(state->scrubSound().planComp(), two);

  // Moving on in the same unchanged composition keeps the plan.
  const auto kept = state->scrubSound().keptPlan();
  state->time().setFrame(8);
  state->tick(clock.now());
  EXPECT_EQ(state->scrubSound().keptPlan(), kept);
}

// The gain is the square of the clamped volume, so 0.5 gives 0.25 and 1.4 is first cut to 1.
// Muting sets the gain to zero but keeps the stored volume, so unmuting can bring it back.
TEST_F(TickTest, VolumeIsClampedAndSquared) {
  state = stateWithDevice();
  struct Case {
    float volume;
    bool muted;
    float stored, gain;
  };
  const Case cases[] = {
      {0.5f, false, 0.5f, 0.25f}, {1.4f, false, 1.0f, 1.0f}, {-0.2f, false, 0.0f, 0.0f},
      {0.5f, true, 0.5f, 0.0f},   {1.0f, false, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    state->preferences().setVolume(c.volume);
    state->preferences().setMuted(c.muted);
    state->applyVolume();
    EXPECT_FLOAT_EQ(state->preferences().volume(), c.stored);
    EXPECT_FLOAT_EQ(state->engines().player()->gain.load(), c.gain);
  }
}

// The first argument picks the receiver of the chosen path. An answer may arrive after its target
// is gone, and then the document must stay untouched, which the unchanged revision shows.
TEST_F(TickTest, DialogAnswers) {
  const core::ObjectId comp = addComp("Main");
  const core::ObjectId layer = addLayer("Gone");
  state->dialogs().setFileDialogTarget(core::PropertyRef{comp, layer, 0, "opacity"});
  ASSERT_TRUE(state->doc().removeLayer(comp, layer));
  const std::int64_t revision = state->doc().revision();
  state->onDialogResult(5, "/x/file.png");
  EXPECT_EQ(state->doc().revision(), revision) << "a deleted property is left alone";

  testing::RecordingWindow window(*state);
  state->onDialogResult(7, "/a");
  state->onDialogResult(14, "/b");
  state->onDialogResult(1, "/c"); // imported alone
  EXPECT_EQ(state->statusLine().text().rfind("Cannot import c: ", 0), 0u)
      << state->statusLine().text();
  // A number with no receiver is ignored; the three lists below would show a stray entry.
  state->onDialogResult(99, "/d");
  state->onDialogResult(13, "/e"); // no request number
  state->onDialogResult(13, "/f", 6);
  EXPECT_EQ(window.newProjectLocations, std::vector<std::string>{"/a"});
  EXPECT_EQ(window.packagesInstalled, std::vector<std::string>{"/b"});
  EXPECT_EQ(window.extensionFiles,
            (std::vector<std::pair<int, std::string>>{{0, "/e"}, {6, "/f"}}));

  // The extension is added when the chosen name has none, and the state keeps the completed path.
  state->onDialogResult(3, dir.file("saved"));
  EXPECT_EQ(state->file().path(), dir.file("saved.tarn"));
  EXPECT_TRUE(fs::exists(dir.file("saved.tarn")));

  // The answer is split into folder and bare name, and the extension is dropped from the name.
  state->onDialogResult(4, "/renders/out/Final Cut.mp4");
  EXPECT_EQ(state->renderSettings().renderFolder(), "/renders/out");
  EXPECT_EQ(state->renderSettings().renderName(), "Final Cut");
}

// Deleting a composition does not have to touch the tabs itself, since the next tick drops those
// whose composition is gone and leaves the active one as it was.
TEST_F(TickTest, TabsOfDeletedCompositionsClose) {
  const core::ObjectId one = addComp("One");
  const core::ObjectId two = addComp("Two");
  state->layerEdits().openComp(one, false, 0);
  state->layerEdits().openComp(two, false, 0);
  ASSERT_GT(state->doc().removeItem(one), -1);
  state->tick(clock.now());
  EXPECT_EQ(state->navigation().openedComps(), std::vector<core::ObjectId>{two});
  EXPECT_EQ(state->navigation().activeComp(), two);
}

} // namespace
} // namespace tarn::app::testing

namespace tarn::app::testing {
namespace {

// The manager finds its folder through the state's project path, so it answers with an empty path
// until the project is saved. The maker only records its sources, and the empty list at the end
// shows that asking for a path, ticking and closing start no proxy.
TEST_F(TickTest, ProxyCommandsSeeTheStatesProject) {
  std::vector<std::string> made;
  ProxyManager& proxies = makeProxies(*state, [&](const std::string& source, const std::string&,
                                                  const media::ProxyProgress&, std::string*) {
    made.push_back(source);
    return true;
  });
  EXPECT_EQ(proxies.proxyPathFor("/media/clip.mp4"), "") << "no project path, no proxy folder";
  addComp("Main");
  ASSERT_TRUE(state->saveAs(dir.file("Film.tarn")));
  const std::string proxy = proxies.proxyPathFor("/media/clip.mp4");
  EXPECT_EQ(proxy.rfind(dir.str() + "/Proxies/", 0), 0u) << proxy;
  state->preferences().setProxyLimitGB(7);
  state->tick(clock.now()); // the proxy bookkeeping runs without a queue
  state->closeProject();
  EXPECT_TRUE(made.empty());
}

} // namespace
} // namespace tarn::app::testing

namespace tarn::app::testing {
namespace {

// A tick takes the notice out of the document as it shows it. Were it left there, each later tick
// would write it over newer status text such as "Later".
TEST_F(TickTest, TheDocumentsNoticeMovesToTheStatusLine) {
  const core::ObjectId comp = addComp("Main");
  core::Document::CompSettings settings;
  settings.width = 0; // refused
  EXPECT_FALSE(state->doc().setCompSettings(comp, settings));
  const std::string notice = state->doc().notice();
  ASSERT_FALSE(notice.empty());
  state->tick(clock.now());
  EXPECT_EQ(state->statusLine().text(), notice);
  EXPECT_TRUE(state->doc().notice().empty());
  state->setStatus("Later");
  state->tick(clock.now());
  EXPECT_EQ(state->statusLine().text(), "Later") << "an empty notice leaves the status line";
}

} // namespace
} // namespace tarn::app::testing

namespace tarn::app::testing {
namespace {

// The cases run in order on one state, because a line is logged only when the short flag changes.
// The limit is strict: 900 of 1000 MB is over 85 %, 850 is exactly on it and counts as fine. A
// budget of zero switches the test off, however much is in use.
TEST_F(TickTest, GraphicsMemoryChangesAreLoggedOnce) {
  constexpr std::uint64_t MB = 1048576;
  struct Case {
    const char* what;
    std::uint64_t inUse, budget;
    bool memoryShort;
    const char* line; // the line logged by this watch, or empty
  };
  const Case cases[] = {
      {"well inside", 100 * MB, 1000 * MB, false, ""},
      {"over 85 %", 900 * MB, 1000 * MB, true, "graphics memory short: 900 of 1000 MB, freed 0 MB"},
      {"still short: no second line", 950 * MB, 1000 * MB, true, ""},
      {"exactly 85 % is fine", 850 * MB, 1000 * MB, false,
       "graphics memory fine again: 850 of 1000 MB"},
      {"no budget is never short", 5000 * MB, 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    memory.videoInUse = c.inUse;
    memory.videoBudget = c.budget;
    logLines.clear();
    state->watchGpuMemory();
    EXPECT_EQ(state->engines().gpuMemoryShort(), c.memoryShort);
    if (*c.line)
      EXPECT_EQ(logLines, std::vector<std::string>{c.line});
    else
      EXPECT_TRUE(logLines.empty());
  }
}

// A give-back needs growth since the last one, no playback, no open undo group and a pause after
// the last edit. Each part of the test breaks one of these conditions and then restores it.
TEST_F(TickTest, FreeMemoryGoesBackOnlyWhileNothingIsBeingMade) {
  const auto watch = [&] {
    state->watchGpuMemory();
    state->waitForGiveBack();
  };
  memory.workingSet = 200u << 20;
  watch();
  EXPECT_EQ(givenBack, 1) << "idle";
  watch();
  EXPECT_EQ(givenBack, 1) << "idle, nothing grown since";
  memory.workingSet += 1u << 20;
  // Frames are being made: their freed buffers serve the next ones.
  state->playback().setPlaying(true);
  watch();
  EXPECT_EQ(givenBack, 1) << "playing";
  state->playback().setPlaying(false);
  state->doc().beginUndoGroup("drag");
  watch();
  EXPECT_EQ(givenBack, 1) << "dragging";
  state->doc().endUndoGroup();
  watch();
  EXPECT_EQ(givenBack, 2) << "idle again";
  // Just edited: a trim now would stall the next edit's allocations.
  state->tick(clock.now());
  addComp("Main");
  const double editedAt = clock.now();
  state->tick(editedAt);
  memory.workingSet += 1u << 20;
  watch();
  // The first watch after a give-back only takes the present size as its mark. The size must grow
  // a second time, or the missing give-back could be put down to lack of growth and not to the
  // recent edit.
  memory.workingSet += 1u << 20;
  watch();
  EXPECT_EQ(givenBack, 2) << "just edited";
  // The pause is tested on both sides of its end: 0.1 s before it nothing happens, and exactly at
  // it the give-back runs.
  clock.set(editedAt + AppState::kQuietAfterChange - 0.1);
  state->tick(clock.now());
  watch();
  EXPECT_EQ(givenBack, 2) << "still within the pause";
  clock.set(editedAt + AppState::kQuietAfterChange);
  state->tick(clock.now());
  watch();
  EXPECT_EQ(givenBack, 3) << "a pause after the edit";
}

// A renderer's purge while frames are being made would trim the heaps under
// their locks, stalling the window's allocations: it is owed to the next
// quiet moment instead, even when the process has not grown since.
TEST_F(TickTest, APurgeWhilePlayingLeavesTheGiveBackToTheNextQuietTick) {
  const auto watch = [&] {
    state->watchGpuMemory();
    state->waitForGiveBack();
  };
  memory.workingSet = 200u << 20;
  watch();
  ASSERT_EQ(givenBack, 1);
  state->playback().setPlaying(true);
  state->tick(clock.now());
  EXPECT_FALSE(core::giveBackAfterPurge(core::kGiveBackAfterFreeing)) << "playing";
  watch();
  EXPECT_EQ(givenBack, 1) << "playing";
  state->playback().setPlaying(false);
  state->tick(clock.now());
  watch();
  EXPECT_EQ(givenBack, 2) << "owed, though nothing grew";
  watch();
  EXPECT_EQ(givenBack, 2) << "owed once";
}

// The give-back walks every heap: the watch starts it on a thread of its
// own and returns, and starts no second one while it runs.
TEST_F(TickTest, TheWatchLeavesTheGiveBackToAThreadOfItsOwn) {
  std::promise<void> release;
  giveBackHeld = release.get_future().share();
  memory.workingSet = 200u << 20;
  state->watchGpuMemory();
  EXPECT_EQ(givenBack, 0) << "the watch returned before the give-back ran";
  memory.workingSet += 1u << 20;
  state->watchGpuMemory();
  // The release must come before the wait, or the wait would never end.
  release.set_value();
  state->waitForGiveBack();
  EXPECT_EQ(givenBack, 1) << "one under way: no second one";
  EXPECT_NE(givenBackOn, std::this_thread::get_id());
  // The size the next watch finds is the mark the process must grow past.
  state->watchGpuMemory();
  state->waitForGiveBack();
  EXPECT_EQ(givenBack, 1);
  memory.workingSet += 1u << 20;
  state->watchGpuMemory();
  state->waitForGiveBack();
  EXPECT_EQ(givenBack, 2) << "grown since";
}

} // namespace
} // namespace tarn::app::testing
