// SDL's events as the application's records, the window's queue order, the
// relative drag's virtual pointer, cursor changes and frame pacing: all
// without a window.
#include "platform/dialogs.h"
#include "platform/events.h"
#include "platform/sdl_events.h"

#include <gtest/gtest.h>

#include <tuple>

#include <vector>

namespace tarn::platform {
namespace {

SDL_Event keyEvent(SDL_Keycode key, Uint16 mods = KMOD_NONE, bool down = true) {
  SDL_Event event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.keysym.sym = key;
  event.key.keysym.mod = mods;
  return event;
}

TEST(EventTranslation, KeysAndModifiers) {
  struct Row {
    SDL_Keycode key;
    Uint16 sdlMods;
    int expectedKey;
    int expectedMods;
  };
  // A key without a number of its own gives 0 but still comes through as an event, so keypad Enter
  // isn't taken for Return. Left and right modifiers fold into one bit, Shift 1 and Ctrl 2, and
  // the locks add none: Caps, Num and left Ctrl together give 2. The last row adds Alt and GUI to
  // Shift: 1 | 4 | 8 = 13.
  const Row rows[] = {
      {SDLK_F9, KMOD_NONE, 50, 0},
      {SDLK_F10, KMOD_NONE, 60, 0},
      {SDLK_F1, KMOD_NONE, 52, 0},
      {SDLK_F8, KMOD_NONE, 59, 0},
      {SDLK_KP_PLUS, KMOD_NONE, 65, 0},
      {SDLK_EQUALS, KMOD_NONE, 65, 0},
      {SDLK_KP_DIVIDE, KMOD_NONE, 51, 0},
      {SDLK_SLASH, KMOD_NONE, 51, 0},
      {SDLK_KP_ENTER, KMOD_NONE, 0, 0},
      {SDLK_RETURN, KMOD_NONE, 3, 0},
      {SDLK_KP_5, KMOD_NONE, 0, 0},
      {SDLK_KP_PERIOD, KMOD_NONE, 0, 0},
      {SDLK_F13, KMOD_NONE, 0, 0},
      {SDLK_a, KMOD_LSHIFT, 24, 1},
      {SDLK_z, KMOD_RSHIFT, 49, 1},
      {SDLK_7, KMOD_NONE, 21, 0},
      {SDLK_INSERT, KMOD_NONE, 74, 0},
      {SDLK_BACKQUOTE, KMOD_NONE, 73, 0},
      {SDLK_RCTRL, KMOD_RCTRL, 0, 2},
      {SDLK_CAPSLOCK, KMOD_CAPS, 0, 0},
      {SDLK_s, Uint16(KMOD_CAPS | KMOD_NUM | KMOD_LCTRL), 42, 2},
      {SDLK_q, Uint16(KMOD_RALT | KMOD_LGUI | KMOD_LSHIFT), 40, 1 | 4 | 8},
  };
  for (const Row& row : rows) {
    Event out;
    ASSERT_TRUE(translateEvent(keyEvent(row.key, row.sdlMods), {}, out));
    EXPECT_EQ(out.kind, KeyDown) << row.key;
    EXPECT_EQ(out.key, row.expectedKey) << "SDL key " << row.key;
    EXPECT_EQ(out.mods, row.expectedMods) << "SDL key " << row.key;
  }
  SDL_Event up = keyEvent(SDLK_TAB, KMOD_NONE, false);
  up.key.repeat = 1;
  Event out;
  ASSERT_TRUE(translateEvent(up, {}, out));
  EXPECT_EQ(out.kind, KeyUp);
  EXPECT_EQ(out.key, Key::Tab);
  EXPECT_TRUE(out.repeat);
}

// The poll state fills in what an event lacks: the wheel and the drop take its position, the
// button press keeps its own, and wheel and press both take its modifiers. One record serves all
// four translations, so a field left over from an earlier one can show in a later check.
TEST(EventTranslation, MouseWheelAndDropTakeWhatIsReadAtPolling) {
  const PollState at{300.5f, 120.25f, Mod::Ctrl | Mod::Alt};

  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.x = 0;
  wheel.wheel.y = 1;
  wheel.wheel.preciseX = -0.25f;
  wheel.wheel.preciseY = 1.5f;
  wheel.wheel.mouseX = 5; // what SDL stored in the event is not used
  wheel.wheel.mouseY = 6;
  Event out;
  ASSERT_TRUE(translateEvent(wheel, at, out));
  EXPECT_EQ(out.kind, Wheel);
  EXPECT_FLOAT_EQ(out.wheelX, -0.25f);
  EXPECT_FLOAT_EQ(out.wheelY, 1.5f);
  EXPECT_FLOAT_EQ(out.x, 300.5f);
  EXPECT_FLOAT_EQ(out.y, 120.25f);
  EXPECT_EQ(out.mods, Mod::Ctrl | Mod::Alt);
  EXPECT_EQ(out.clicks, 1);

  SDL_Event press{};
  press.type = SDL_MOUSEBUTTONDOWN;
  press.button.button = SDL_BUTTON_RIGHT;
  press.button.clicks = 2;
  press.button.x = 40;
  press.button.y = 50;
  ASSERT_TRUE(translateEvent(press, at, out));
  EXPECT_EQ(out.kind, MouseDown);
  EXPECT_EQ(out.button, 3);
  EXPECT_EQ(out.clicks, 2);
  EXPECT_FLOAT_EQ(out.x, 40);
  EXPECT_FLOAT_EQ(out.y, 50);
  EXPECT_EQ(out.mods, Mod::Ctrl | Mod::Alt);

  char file[] = "/tmp/clip one.mov";
  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  drop.drop.file = file;
  ASSERT_TRUE(translateEvent(drop, at, out));
  EXPECT_EQ(out.kind, FileDrop);
  EXPECT_EQ(out.path, "/tmp/clip one.mov");
  EXPECT_FLOAT_EQ(out.x, 300.5f);

  SDL_Event nullDrop{};
  nullDrop.type = SDL_DROPFILE;
  // A drop without a name is still an event. The record holds the previous drop's path at this
  // point, so the empty path also shows that the translation resets it.
  ASSERT_TRUE(translateEvent(nullDrop, at, out));
  EXPECT_EQ(out.path, "");
}

TEST(EventTranslation, WindowEventsAndTheOnesThatGiveNothing) {
  struct Row {
    Uint32 type;
    Uint8 windowEvent;
    bool produces;
    int kind;
  };
  const Row rows[] = {
      {SDL_QUIT, 0, true, Quit},
      {SDL_WINDOWEVENT, SDL_WINDOWEVENT_SIZE_CHANGED, true, Resized},
      {SDL_WINDOWEVENT, SDL_WINDOWEVENT_FOCUS_GAINED, true, FocusGained},
      {SDL_WINDOWEVENT, SDL_WINDOWEVENT_FOCUS_LOST, false, 0},
      {SDL_WINDOWEVENT, SDL_WINDOWEVENT_MOVED, false, 0},
      {SDL_WINDOWEVENT, SDL_WINDOWEVENT_ENTER, false, 0},
      {SDL_TEXTEDITING, 0, false, 0},
      {SDL_KEYMAPCHANGED, 0, false, 0},
  };
  for (const Row& row : rows) {
    SDL_Event event{};
    event.type = row.type;
    event.window.event = row.windowEvent;
    Event out;
    EXPECT_EQ(translateEvent(event, {}, out), row.produces)
        << row.type << "/" << int(row.windowEvent);
    if (row.produces) {
      EXPECT_EQ(out.kind, row.kind);
    }
  }
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::snprintf(text.text.text, sizeof text.text.text, "%s", "é");
  Event out;
  ASSERT_TRUE(translateEvent(text, {}, out));
  EXPECT_EQ(out.kind, TextInput);
  EXPECT_EQ(out.text, "é");
}

// The answer is pushed before the queue object exists and yet comes out last: answers wait in a
// store outside the queue, which it turns to once its own events are gone. The loop must empty
// that store, or the next test that polls would get the answer.
TEST(EventQueue, SyntheticEventsComeFirstThenDialogAnswers) {
  pushDialogResult({7, "/a/answer.tarn"});
  EventQueue queue;
  Event first;
  first.kind = FileDrop;
  first.path = "one";
  Event second = first;
  second.path = "two";
  queue.push(first);
  queue.push(second);
  std::vector<std::string> seen;
  Event out;
  while (queue.pollQueued(out))
    seen.push_back(std::to_string(out.kind) + ":" + out.path);
  EXPECT_EQ(seen, (std::vector<std::string>{"9:one", "9:two", "10:/a/answer.tarn"}));
  EXPECT_EQ(out.kind, 0); // fresh after the last
  EXPECT_EQ(out.path, "");
}

TEST(EventQueue, TwoChosenFilesBecomeTwoEventsOfOneKind) {
  // Stands in for running a dialog program and gives the same two lines to open and save. The
  // space in the second name shows that the output is split at line ends, not at spaces.
  FileDialogs dialogs([](const std::vector<std::string>&, const std::atomic<bool>&) {
    return ChildResult{true, 0, "/m/a.mov\n/m/b c.mov\n"};
  });
  const int first = dialogs.open(42, true, {{"Video", "mov"}});
  // This wait fixes the order: the first request's answers are stored before the second request
  // starts. The second wait keeps the polling below from starting too early.
  dialogs.waitAll();
  const int second = dialogs.save(43, "c.mov", {});
  dialogs.waitAll();
  EXPECT_NE(first, 0);
  EXPECT_NE(second, 0);
  EXPECT_NE(first, second);
  EventQueue queue;
  Event out;
  std::vector<std::tuple<int, std::string, int>> seen;
  while (queue.pollQueued(out)) {
    EXPECT_EQ(out.kind, FileDialog);
    seen.emplace_back(out.dialogKind, out.path, out.dialogRequest);
  }
  // Each answer names the request it answers.
  EXPECT_EQ(seen, (std::vector<std::tuple<int, std::string, int>>{{42, "/m/a.mov", first},
                                                                  {42, "/m/b c.mov", first},
                                                                  {43, "/m/a.mov", second},
                                                                  {43, "/m/b c.mov", second}}));
}

TEST(RelativeDrag, KeepsMovingWhileTheCursorIsStuckAtTheEdge) {
  RelativeDrag drag;
  drag.active = true;
  drag.x = 12;
  drag.y = 300;
  drag.lastGlobalX = 112; // window at (100, 50), 800 × 600
  drag.lastGlobalY = 350;
  const RelativeDrag::Rect window{100, 50, 800, 600};
  // Free movement follows the global cursor.
  drag.move(106, 351, window, -6, 1);
  EXPECT_FLOAT_EQ(drag.x, 6);
  EXPECT_FLOAT_EQ(drag.y, 301);
  // The cursor stops at the left edge; the hand goes on to the left.
  drag.move(100, 351, window, -6, 0);
  // This step still has global movement, 106 to 100, so 6 - 6 = 0. After it global x stands still
  // on the window's first column and the relative step takes over: 0 - 9 = -9, then -9 - 4 = -13.
  EXPECT_FLOAT_EQ(drag.x, 0);
  drag.move(100, 351, window, -9, 0);
  EXPECT_FLOAT_EQ(drag.x, -9);
  drag.move(100, 351, window, -4, 0);
  EXPECT_FLOAT_EQ(drag.x, -13);
  // Back to the right: the global movement counts again.
  drag.move(103, 351, window, 3, 0);
  // -13 + 3 = -10, although the cursor is 3 pixels inside the window: the distance gathered at the
  // edge stays in the position, so it doesn't jump.
  EXPECT_FLOAT_EQ(drag.x, -10);
  // Stuck at the bottom edge while moving down.
  drag.move(103, 649, window, 0, 298);
  // 649 is the window's last row, 50 + 600 - 1. Getting there counts by the global step, 301 + 298
  // = 599; the next call has none and adds the relative 7.
  EXPECT_FLOAT_EQ(drag.y, 599);
  drag.move(103, 649, window, 0, 7);
  EXPECT_FLOAT_EQ(drag.y, 606);
}

TEST(CursorSelector, OnlyAChangedKindReachesTheSystem) {
  std::vector<int> applied;
  CursorSelector cursor([&](int kind) { applied.push_back(kind); });
  EXPECT_EQ(cursor.current(), -1);
  cursor.set(Arrow); // the first request always applies
  cursor.set(Arrow);
  cursor.set(Hand);
  cursor.set(Hand);
  cursor.set(Hand);
  cursor.set(Text);
  EXPECT_EQ(applied, (std::vector<int>{Arrow, Hand, Text}));
  EXPECT_EQ(cursor.current(), Text);
}

TEST(FramePacer, PeriodFollowsTheDisplayWithAFloorAndADefault) {
  struct Row {
    float rate;
    double period;
  };
  // A display slower than 30 Hz is paced at 30, so 24 gives 1/30. The rates 0, 1, -5 and NaN count
  // as unknown and give 60, not the floor. NaN compares false with any number, so a failed
  // comparison has to lead to the default.
  const Row rows[] = {{144, 1.0 / 144}, {60, 1.0 / 60}, {24, 1.0 / 30},           {0, 1.0 / 60},
                      {1, 1.0 / 60},    {-5, 1.0 / 60}, {std::nanf(""), 1.0 / 60}};
  for (const Row& row : rows) {
    double now = 10.0;
    FramePacer pacer([&] { return now; });
    pacer.start();
    now += 0.001; // the frame took 1 ms
    // The deadline is the start plus one period, and the sleep is what remains until then: at 60
    // Hz, 10.01667 - 10.001 = 0.01567 s.
    const double sleep = pacer.afterPresent(row.rate);
    EXPECT_NEAR(pacer.deadline(), 10.0 + row.period, 1e-12) << row.rate;
    EXPECT_NEAR(sleep, row.period - 0.001, 1e-12) << row.rate;
  }
}

TEST(FramePacer, AnOverrunDoesNotSleepOrCatchUp) {
  double now = 0;
  FramePacer pacer([&] { return now; });
  pacer.start();
  now = 0.1; // six periods late at 60 Hz
  EXPECT_EQ(pacer.afterPresent(60), 0.0);
  // One period after the start is 0.0167, long past at 0.1. The deadline moves up to now minus one
  // period, 0.0833, so the missed periods are dropped.
  EXPECT_NEAR(pacer.deadline(), 0.1 - 1.0 / 60, 1e-12);
  // The deadline stands one period back, so the next frame is due at once
  // and the one after it is paced normally again.
  now = 0.102;
  EXPECT_EQ(pacer.afterPresent(60), 0.0);
  // 0.0833 + 0.0167 = 0.1, which is 2 ms ago. That is less than a period, so the deadline isn't
  // moved again, and the next sleep is 0.1167 - 0.103 = 0.0137.
  EXPECT_NEAR(pacer.deadline(), 0.1, 1e-12);
  now = 0.103;
  EXPECT_NEAR(pacer.afterPresent(60), 0.1 + 1.0 / 60 - 0.103, 1e-12);
}

TEST(FramePacer, FrameTimeSnapsToTheDeadlineWithinFourMilliseconds) {
  double now = 5.0;
  FramePacer pacer([&] { return now; });
  pacer.start();
  pacer.afterPresent(60); // deadline 5 + 1/60
  now = 5.0 + 1.0 / 60 + 0.003;
  // 3 ms past the deadline gives the deadline itself, which keeps frame times even when a wake-up
  // is a little late; 5 ms past gives the clock's time.
  EXPECT_DOUBLE_EQ(pacer.frameTime(), 5.0 + 1.0 / 60);
  now = 5.0 + 1.0 / 60 + 0.005;
  EXPECT_DOUBLE_EQ(pacer.frameTime(), now);
  // Under half a millisecond to go: no sleep.
  FramePacer late([&] { return now; });
  late.start();
  // The new pacer started at the current time, so this leaves 0.4 ms to its deadline.
  now += 1.0 / 60 - 0.0004;
  EXPECT_EQ(late.afterPresent(60), 0.0);
}

} // namespace
} // namespace tarn::platform
