/*
 * Checks the state's rules for frames and play ranges, undo and redo, the status line, the window
 * title and quitting. The tests act through the parts the state hands out, such as time(),
 * selection() and dialogs(), then read the outcome from the state, its log or a RecordingWindow.
 * That window must be built on the state before the call it is to record. Tables hold the edge
 * cases; their loops either reuse one state, adding to it or overwriting its fields, or build a
 * new one per case.
 */
#include "app/recording_window.h"
#include "private_home.h"
#include "state_fixture.h"

namespace tarn::app::testing {
namespace {

// Without a composition the state acts as if it had one frame at 30/1, so callers never meet a
// count of 0. Asking for frame 7 is clamped to frame 0, and the play range {0, 1} ends one past
// its last frame.
TEST_F(StateTest, FreshStateHasNothingUnsavedAndNoComposition) {
  EXPECT_FALSE(state->hasUnsavedChanges());
  EXPECT_EQ(state->time().frameCount(), 1);
  EXPECT_EQ(state->time().frameRate(), std::make_pair(30, 1));
  EXPECT_EQ(state->time().playRange(), std::make_pair(std::int64_t{0}, std::int64_t{1}));
  EXPECT_EQ(state->time().setFrame(7), 0);
  EXPECT_EQ(state->playback().frame(), 0);
}

TEST_F(StateTest, FramesOfTheActiveComposition) {
  struct Case {
    const char* what;
    std::int32_t num, den;
    core::Time duration;
    std::int64_t frames;
    std::int64_t asked, stored;
  };
  // setFrame() clamps to 0 through frames - 1 and returns what it stored. One second at 30000/1001
  // is 29.97 frames, cut to 29, so the last frame is 28. Zero and negative durations count as one
  // frame.
  const Case cases[] = {
      {"5 s at 30/1, past the end", 30, 1, 5 * core::kTicksPerSecond, 150, 500, 149},
      {"5 s at 30/1, before the start", 30, 1, 5 * core::kTicksPerSecond, 150, -3, 0},
      {"5 s at 30/1, inside", 30, 1, 5 * core::kTicksPerSecond, 150, 42, 42},
      {"1 s at 29.97 truncates", 30000, 1001, core::kTicksPerSecond, 29, 29, 28},
      {"a zero duration still has a frame", 25, 1, 0, 1, 3, 0},
      {"a negative duration still has a frame", 25, 1, -core::kTicksPerSecond, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The compositions pile up in one state, so the checks depend on the newly added one being
    // active.
    const core::ObjectId comp = addComp("C", c.num, c.den);
    // Durations outside the settings' rules go straight into the record.
    state->doc().project.findComp(comp)->duration = c.duration;
    EXPECT_EQ(state->time().frameCount(), c.frames);
    EXPECT_EQ(state->time().frameRate(), std::make_pair(c.num, c.den));
    EXPECT_EQ(state->time().setFrame(c.asked), c.stored);
    EXPECT_EQ(state->playback().frame(), c.stored);
  }
}

TEST_F(StateTest, FrameTimesAndPlayRangeFollowTheRateAndWorkArea) {
  const core::ObjectId comp = addComp("C", 30000, 1001, 10 * core::kTicksPerSecond);
  // 1001 / 30000 s per frame: frame 30 starts at 1.001 s.
  EXPECT_EQ(state->time().frameToTime(30), core::secondsToTime(1.001));
  state->time().setFrame(30);
  EXPECT_EQ(state->time().currentTime(), core::secondsToTime(1.001));

  struct Case {
    const char* what;
    double start, end;
    std::int64_t first, stop;
  };
  // Times are cut down to whole frames: 2 s * 29.97 = 59.94 gives 59, and 4 s gives 119. The
  // duration of 10 s gives 299, the stop used for a late end, for an unset area and for a start
  // after its end.
  const Case cases[] = {
      {"unset work area covers the composition", 0, 0, 0, 299},
      {"2 s to 4 s", 2, 4, 59, 119},
      {"an end past the duration is the duration", 1, 20, 29, 299},
      {"start after end falls back to the whole", 6, 3, 0, 299},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core::CompData* data = state->doc().project.findComp(comp);
    data->workAreaStart = core::secondsToTime(c.start);
    data->workAreaEnd = core::secondsToTime(c.end);
    EXPECT_EQ(state->time().playRange(), std::make_pair(c.first, c.stop));
  }
}

TEST_F(StateTest, UndoReportsTheStepAndDropsARemovedPrimaryLayer) {
  addComp("C");
  // Adding the composition may leave steps to undo; clearing them makes the undo below meet an
  // empty history.
  state->doc().clearHistory();
  state->undo();
  EXPECT_EQ(state->statusLine().text(), "") << "an empty history changes nothing";

  const core::ObjectId keep = addLayer("Keep");
  const core::ObjectId solid = state->doc().createSolid("New", core::Color{0, 1, 0, 1}, 10, 10);
  const core::ObjectId added = state->doc().addLayer(state->navigation().activeComp(), solid, 0);
  ASSERT_EQ(state->undoLabel(), "Add Layer");
  state->selection().setSelectedLayer(added);
  state->selection().setLayerSelection(state->selection().selectedLayer(), {keep, added});
  state->undo();
  EXPECT_EQ(state->statusLine().text(), "Undo Add Layer");
  // Undo clears the primary layer because that layer is gone, yet the selection list still holds
  // its id. Code that walks layerSelection() must expect ids without a layer.
  EXPECT_EQ(state->selection().selectedLayer(), 0);
  EXPECT_EQ(state->selection().layerSelection(), (std::vector<core::ObjectId>{keep, added}));
  EXPECT_EQ(state->redoLabel(), "Add Layer");

  state->redo();
  EXPECT_EQ(state->statusLine().text(), "Redo Add Layer");
  EXPECT_EQ(state->selection().selectedLayer(), 0) << "redo does not bring the selection back";
  EXPECT_TRUE(state->hasUnsavedChanges());
}

TEST_F(StateTest, StatusLineIsLoggedAndStampedWithTheClock) {
  // The fixture's clock stands still at the set value, so the time stamp can be compared exactly.
  clock.set(1234.5);
  state->setStatus("Hello");
  EXPECT_EQ(state->statusLine().text(), "Hello");
  EXPECT_EQ(state->statusLine().shownAt(), 1234.5);
  ASSERT_FALSE(logLines.empty());
  EXPECT_EQ(logLines.back(), "status: Hello");
}

TEST_F(StateTest, WindowTitleNamesTheProjectStem) {
  struct Case {
    const char* path;
    bool closed;
    const char* title;
  };
  // Only the last extension is removed, so "Intro.v2" keeps its dot. A closed project hides the
  // name even while a path is set.
  const Case cases[] = {
      {"/p/Intro.v2.tarn", false, "Intro.v2 - Tarn Orrery"},
      {"/p/Intro.v2.tarn", true, "Tarn Orrery"},
      {"", false, "Tarn Orrery"},
  };
  testing::RecordingWindow window(*state);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    state->file().aimAt(c.path);
    state->dialogs().setProjectClosed(c.closed);
    // Cleared after the path and the closed flag are set, so that just the title sent by
    // updateWindowTitle() is compared.
    window.titles.clear();
    state->updateWindowTitle();
    EXPECT_EQ(window.titles, std::vector<std::string>{c.title});
  }
}

TEST_F(StateTest, QuitRules) {
  struct Case {
    const char* what;
    bool rendering, unsaved, window, questionOpen, closed;
    bool quits, asks;
    const char* status;
  };
  // A running render is weighed first and blocks quitting with or without changes. After that the
  // question is asked only if there are changes, a window to show it, no question open already and
  // a project that isn't closed.
  const Case cases[] = {
      {"nothing to keep", false, false, true, false, false, true, false, ""},
      {"unsaved changes ask", false, true, true, false, false, false, true, ""},
      {"unsaved without a window quits", false, true, false, false, false, true, false, ""},
      {"the question already shows", false, true, true, true, false, false, false, ""},
      {"start page asks nothing", false, true, true, false, true, true, false, ""},
      {"render running", true, false, true, false, false, false, false,
       "Wait for the render to finish (or cancel it with Esc)"},
      {"render running with changes", true, true, true, false, false, false, false,
       "Wait for the render to finish (or cancel it with Esc)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state = makeState();
    addComp("C");
    if (c.unsaved)
      addLayer("L");
    else
      state->file().saved(state->doc().revision());
    // Plays the part of a render run outside the state, switched on by the case. The loan is
    // declared after the runner, so it ends before the runner does.
    struct Runner final : OutsideRender {
      bool on = false;
      bool running() const override { return on; }
    } runner;
    runner.on = c.rendering;
    const Lend<OutsideRender> lent = state->lend(runner);
    // Optional, because one case needs a state with no window at all; the count of questions is
    // then taken as 0.
    std::optional<testing::RecordingWindow> window;
    if (c.window) {
      window.emplace(*state);
      window->showsDialogs = true;
    }
    state->dialogs().setSaveChangesOpen(c.questionOpen);
    state->dialogs().setProjectClosed(c.closed);
    state->requestQuit();
    EXPECT_EQ(state->dialogs().quitRequested(), c.quits);
    EXPECT_EQ(window ? window->saveChangesQuestions : 0, c.asks ? 1 : 0);
    EXPECT_EQ(state->statusLine().text(), c.status);
  }
}

} // namespace
} // namespace tarn::app::testing
