// The timecode field through the host: typing, stepping, dragging, keys that
// pass through and a disabled field.
#include "app/project/timecode_field.h"
#include "app/recording_window.h"
#include "ui/control_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarn::app {
namespace {

using ui::testing::ControlFixture;

// The field is 230 wide and 32 high, offset from the host's corner, so a mix-up of local and host
// coordinates would show in the part positions the tests compute.
constexpr gfx::Rect kFieldRect{20, 20, 250, 52};

// Hosts one field and drives it with host events, so focus, hit testing and bubbling to the parent
// take part in the tests.
struct FieldFixture : ControlFixture {
  // Records the unbounded drags the field asks the window for.
  testing::RecordingWindow window;
  // Not owned: the fixture takes the widget in add() and this pointer only reaches it.
  TimecodeField* field = nullptr;
  // Counts in the order the field's callback delivered them, so a test can tell one report from
  // several and a silent change from a reported one.
  std::vector<std::int64_t> reported;

  // The callback captures this, so a fixture has to stay where it was built.
  FieldFixture(core::Rational rate, std::int64_t value) {
    field = add(std::make_unique<TimecodeField>(window, rate, value,
                                                [this](std::int64_t v) { reported.push_back(v); }),
                kFieldRect);
  }
  // The horizontal centre of part i.
  float partX(int i) const {
    const gfx::Rect r = field->partRect(i);
    return (r.left + r.right) / 2;
  }
  float midY() const { return (kFieldRect.top + kFieldRect.bottom) / 2; }
  // A press and release at the same point is a click, which selects the part and focuses the
  // field. Text and keys sent through the host need that focus first.
  void selectPart(int i) {
    press(partX(i), midY());
    release(partX(i), midY());
  }
  // Sends the whole string as one text event, so the field itself has to walk through digits and
  // separators. The result tells whether anything took the event.
  bool type(const std::string& text) {
    ui::InputEvent e;
    e.kind = ui::EventKind::TextInput;
    e.text = text;
    return host.dispatch(e);
  }
  // Makes a single move from press to target, with the modifiers on that move alone; the press and
  // release carry none.
  bool drag(int part, float dx, int mods) {
    press(partX(part), midY());
    ui::InputEvent m;
    m.kind = ui::EventKind::MouseMove;
    m.x = partX(part) + dx;
    m.y = midY();
    m.mods = mods;
    host.dispatch(m);
    return release(partX(part) + dx, midY());
  }
  // Decodes the committed count, so digits still being typed do not appear here.
  std::string shown() const {
    const TimecodeField::Parts p = field->split(field->frameCount());
    return TimecodeField::partText(p, 0) + ":" + TimecodeField::partText(p, 1) + ":" +
           TimecodeField::partText(p, 2) + ":" + TimecodeField::partText(p, 3);
  }
};

// Fractional rates count in the nearest whole number of frames: 30000/1001 uses 30, so frame 29 is
// still second 0 and frame 30 starts second 1. Hours do not wrap at a day: 540000 frames at one a
// second show as 150 hours.
TEST(TimecodeField, SplitsAtWholeFramesPerSecond) {
  struct Case {
    core::Rational rate;
    std::int64_t frames;
    const char* shown;
  };
  const Case cases[] = {
      {{30, 1}, 2700, "0:01:30:00"},
      {{30000, 1001}, 29, "0:00:00:29"},
      {{30000, 1001}, 30, "0:00:01:00"},
      {{24000, 1001}, 23, "0:00:00:23"},
      {{24000, 1001}, 24, "0:00:01:00"},
      // Half a frame a second still counts one frame to the second.
      {{500, 1000}, 61, "0:01:01:00"},
      {{25, 1}, 12 * 3600 * 25 + 5 * 25, "12:00:05:00"},
      {{1, 1}, 150 * 3600, "150:00:00:00"},
  };
  for (const Case& c : cases) {
    FieldFixture f(c.rate, c.frames);
    EXPECT_EQ(f.shown(), c.shown) << c.rate.num << "/" << c.rate.den << " " << c.frames;
  }
}

TEST(TimecodeField, CountsBelowOneAreStoredAsOne) {
  FieldFixture f({30, 1}, -5);
  EXPECT_EQ(f.field->frameCount(), 1);
  f.field->setValue(0);
  EXPECT_EQ(f.field->frameCount(), 1);
  EXPECT_TRUE(f.reported.empty()) << "an unchanged count is not reported";
  f.field->setRateAndValue({25, 1}, -3);
  EXPECT_EQ(f.field->frameCount(), 1);
  // Reports 40. The step below then takes ten seconds of 25 frames away, 40 - 250 = -210, which is
  // stored and reported as 1. The two silent corrections above leave no entry in the list.
  f.field->setValue(40);
  f.selectPart(2);
  f.key(ui::kKeyDown, ui::kModShift); // 1 s 10 f minus 10 s
  EXPECT_EQ(f.field->frameCount(), 1);
  EXPECT_EQ(f.reported, (std::vector<std::int64_t>{40, 1}));
}

TEST(TimecodeField, TypedSecondsCarryIntoMinutes) {
  FieldFixture f({30, 1}, 1);
  f.selectPart(2);
  EXPECT_EQ(f.field->selectedPart(), 2);
  f.type("90");
  // The typed 90 replaces the seconds and the one frame stays: 90 * 30 + 1 = 2701. Only the commit
  // splits the 90 into a minute and 30 seconds.
  EXPECT_EQ(f.field->pendingValue(), 2701);
  EXPECT_EQ(f.field->frameCount(), 1) << "typing commits nothing yet";
  EXPECT_TRUE(f.key(ui::kKeyEnter));
  EXPECT_EQ(f.field->frameCount(), 90 * 30 + 1);
  EXPECT_EQ(f.shown(), "0:01:30:01");
  EXPECT_FALSE(f.field->isFocused()) << "Enter leaves the field";
  EXPECT_EQ(f.reported, (std::vector<std::int64_t>{2701}));
}

TEST(TimecodeField, SeparatorsWalkThroughTheParts) {
  FieldFixture f({25, 1}, 1);
  f.selectPart(0);
  // Each colon moves on one part, so 1 lands in the hours, 30 in the minutes and 00 in the
  // seconds, where the selection stays.
  f.type("1:30:00");
  EXPECT_EQ(f.field->selectedPart(), 2);
  f.type(".");
  EXPECT_EQ(f.field->selectedPart(), 3);
  // With no part after the frames, the semicolon leaves the selection alone, the 7 replaces the
  // old frame and the x is dropped.
  f.type(";7x");
  EXPECT_EQ(f.field->selectedPart(), 3) << "the frames part is the last";
  EXPECT_EQ(f.field->value(), (3600 + 30 * 60) * 25 + 7);
  EXPECT_EQ(f.shown(), "1:30:00:07");
}

TEST(TimecodeField, UpOnTheLastFrameGoesToTheNextSecond) {
  FieldFixture f({30, 1}, 29);
  f.selectPart(3);
  EXPECT_TRUE(f.key(ui::kKeyUp));
  EXPECT_EQ(f.shown(), "0:00:01:00");
  // Shift makes it ten frames, 30 + 10 = 40. The selection stayed on the frames through the carry,
  // so one Left reaches the seconds, where Down takes off 30.
  f.key(ui::kKeyUp, ui::kModShift);
  EXPECT_EQ(f.field->frameCount(), 40);
  f.key(ui::kKeyLeft);
  f.key(ui::kKeyDown);
  EXPECT_EQ(f.field->frameCount(), 10) << "the seconds part went down by one";
}

TEST(TimecodeField, BackspaceZeroesAPartAndADigitReplacesTheZero) {
  FieldFixture f({30, 1}, 3 * 30 + 12);
  f.selectPart(2);
  // Nothing is typed yet, so Backspace puts a zero in place of the 3 seconds; 102 frames would
  // become 12. The next Backspace finds a typed digit and removes just that.
  f.key(ui::kKeyBackspace);
  EXPECT_EQ(f.field->typed(), "0");
  EXPECT_EQ(f.field->pendingValue(), 12);
  f.type("4");
  EXPECT_EQ(f.field->typed(), "4") << "a digit replaces the lone zero";
  f.key(ui::kKeyBackspace);
  EXPECT_EQ(f.field->typed(), "");
  f.key(ui::kKeyDelete);
  f.key(ui::kKeyEnter);
  EXPECT_EQ(f.shown(), "0:00:00:12");
}

TEST(TimecodeField, ASixthDigitIsIgnored) {
  FieldFixture f({30, 1}, 1);
  f.selectPart(3);
  // The frames part accepts numbers beyond the rate, so the first five digits count as 12345
  // frames and only the length is limited.
  f.type("123456");
  EXPECT_EQ(f.field->typed(), "12345");
  EXPECT_EQ(f.field->value(), 12345);
}

TEST(TimecodeField, EscapeDiscardsTypingThenLeaves) {
  FieldFixture f({30, 1}, 50);
  f.selectPart(3);
  f.type("7");
  // The first Escape drops the typed 7 and keeps the focus; only with nothing typed does the
  // second one leave. Neither commits, so the count stays 50.
  EXPECT_TRUE(f.key(ui::kKeyEscape));
  EXPECT_TRUE(f.field->typed().empty());
  EXPECT_TRUE(f.field->isFocused());
  EXPECT_TRUE(f.key(ui::kKeyEscape));
  EXPECT_FALSE(f.field->isFocused());
  EXPECT_EQ(f.field->frameCount(), 50);
}

// A drag begins somewhere between 2.9 and 7.9 pixels, before the first step is due. At 7.9 the
// window is already asked for an unbounded drag while the value is unchanged.
TEST(TimecodeField, DragStepsEveryEightPixelsFromThePress) {
  struct Case {
    float dx;
    int mods;
    std::int64_t seconds;
    int relative;
  };
  const Case cases[] = {
      {2.9f, 0, 5, 0},
      {-2.9f, 0, 5, 0},
      {7.9f, 0, 5, 1},
      {80, 0, 15, 1},
      {80, ui::kModShift, 105, 1},
      {-16, 0, 3, 1},
      {-800, 0, -95, 1},
  };
  for (const Case& c : cases) {
    FieldFixture f({30, 1}, 5 * 30 + 3);
    f.drag(2, c.dx, c.mods);
    // The 3 frames survive each step of the seconds. With Shift, 80 pixels are 10 steps of 10
    // seconds, 5 + 100 = 105; at -800 the sum is -2847 and is held at 1.
    const std::int64_t expected = std::max<std::int64_t>(1, c.seconds * 30 + 3);
    EXPECT_EQ(f.field->frameCount(), expected) << c.dx << " mods " << c.mods;
    EXPECT_EQ(f.window.relativeMouseStarts, c.relative) << c.dx;
    EXPECT_FALSE(f.field->dragging());
  }
}

TEST(TimecodeField, MovingBackUndoesTheDrag) {
  FieldFixture f({30, 1}, 90);
  f.press(f.partX(1), f.midY());
  // Five steps of a minute, 9000 frames. The offset is measured from the press rather than added
  // up per move, so returning to within one pixel gives exactly 90 again.
  f.move(f.partX(1) + 40, f.midY());
  EXPECT_EQ(f.field->frameCount(), 90 + 5 * 60 * 30);
  f.move(f.partX(1) + 1, f.midY());
  EXPECT_EQ(f.field->frameCount(), 90);
  f.release(f.partX(1), f.midY());
}

TEST(TimecodeField, CtrlShortcutsPassThroughOtherKeysAreKept) {
  FieldFixture f({30, 1}, 10);
  f.selectPart(3);
  const int rootKeys = f.root->keys;
  // Called directly to see the field's own answer: false lets the host offer the key to the
  // parent, true keeps it even when the field has no use for it.
  EXPECT_FALSE(f.field->onKeyDown({ui::letterKey('Z'), ui::kModCtrl, false}));
  EXPECT_TRUE(f.field->onKeyDown({ui::letterKey('Z'), 0, false}));
  EXPECT_FALSE(f.key(ui::letterKey('S'), ui::kModCtrl));
  EXPECT_GT(f.root->keys, rootKeys) << "Ctrl+S reached the window";
}

TEST(TimecodeField, ADisabledFieldTakesNoClicksKeysOrText) {
  FieldFixture f({30, 1}, 10);
  f.selectPart(3);
  f.type("4");
  f.field->setEnabled(false);
  EXPECT_EQ(f.field->frameCount(), 4) << "disabling commits the typed digits";
  EXPECT_FALSE(f.field->isFocused());
  const int presses = f.root->presses;
  f.press(f.partX(2), f.midY());
  f.release(f.partX(2), f.midY());
  EXPECT_EQ(f.root->presses, presses + 1) << "the click reached the parent";
  EXPECT_EQ(f.field->selectedPart(), 3);
  // The field has lost the focus, so the host would not route these to it; direct calls check that
  // the field itself refuses.
  EXPECT_FALSE(f.field->onTextInput("9"));
  EXPECT_FALSE(f.field->onKeyDown({ui::kKeyUp, 0, false}));
  EXPECT_EQ(f.field->frameCount(), 4);
}

TEST(TimecodeField, PartAtPicksTheNearestCentreAndTheLowerOnATie) {
  FieldFixture f({30, 1}, 10);
  const gfx::Rect r0 = f.field->partRect(0), r1 = f.field->partRect(1);
  EXPECT_EQ(r0.left, kFieldRect.left + 8);
  EXPECT_EQ(r1.left - r0.left, 56);
  // Parts lie 56 apart, so this point is 28 from both centres and tests the tie; half a pixel
  // further right the next part is nearer. Far outside, the end parts win.
  const float midway = ((r0.left + r0.right) / 2 + (r1.left + r1.right) / 2) / 2;
  EXPECT_EQ(f.field->partAt(midway), 0);
  EXPECT_EQ(f.field->partAt(midway + 0.5f), 1);
  EXPECT_EQ(f.field->partAt(-1000), 0);
  EXPECT_EQ(f.field->partAt(1000), 3);
}

TEST(TimecodeField, SilentRateChangeDiscardsTyping) {
  FieldFixture f({30, 1}, 10);
  f.selectPart(3);
  f.type("22");
  // 300 frames at 60 a second are 5 seconds. Had the typed 22 been committed first, it would have
  // appeared in the reports.
  f.field->setRateAndValue({60, 1}, 300);
  EXPECT_TRUE(f.field->typed().empty());
  EXPECT_EQ(f.field->value(), 300);
  EXPECT_EQ(f.shown(), "0:00:05:00");
  EXPECT_TRUE(f.reported.empty());
}

TEST(TimecodeField, PaintsDisabledDigitsInTheDisabledColour) {
  FieldFixture f({30, 1}, 10);
  auto enabled = f.paint();
  // Nothing is typed, so disabling commits no new number and both pictures show the same digits.
  f.field->setEnabled(false);
  auto disabled = f.paint();
  // Some pixel inside the frames part's digits changes with the colour.
  const gfx::Rect r = f.field->partRect(3);
  bool differs = false;
  for (int y = static_cast<int>(r.top); y < static_cast<int>(r.bottom); ++y)
    for (int x = static_cast<int>(r.left); x < static_cast<int>(r.right); ++x)
      differs |= ui::testing::pixelAt(*enabled, x, y) != ui::testing::pixelAt(*disabled, x, y);
  EXPECT_TRUE(differs);
}

} // namespace
} // namespace tarn::app
