// The dialog base: placement, modality and closing through the host.
#include "ui/button.h"
#include "ui/dialog.h"

#include "control_fixture.h"

#include <gtest/gtest.h>

namespace tarn::ui {
namespace {

using testing::ControlFixture;
using testing::near;
using testing::pixelAt;

// A dialog with one button that closes it, placed as dialogs place theirs.
struct ConfirmDialog : Dialog {
  // The child list owns the button. `ok` only points into it, so it is valid no longer than the
  // dialog itself.
  ConfirmDialog() : Dialog("Delete the layer?", 300, 150) {
    ok = static_cast<Button*>(addChild(std::make_unique<Button>(
        "Delete", [this] { ++actions, close(); }, ButtonStyle::Primary)));
  }
  void layout() override {
    ++layouts;
    const gfx::Rect c = contentRect();
    // The button is 88 by 32, flush with the content's bottom right corner.
    ok->setBounds({c.right - 88, c.bottom - 32, c.right, c.bottom});
  }
  Button* ok = nullptr;
  int layouts = 0;
  int actions = 0;
};

TEST(DialogTest, CenterInRoundsHalfAwayFromZeroWithoutClamping) {
  struct Case {
    float w, h;
    gfx::Rect in;
    gfx::Rect expected;
  };
  const Case cases[] = {
      {560, 150, {0, 0, 1440, 900}, {440, 375, 1000, 525}},
      {560, 150, {0, 0, 1441, 901}, {441, 376, 1001, 526}},       // 440.5 and 375.5 round up
      {560, 150, {-1441, -901, 0, 0}, {-1001, -526, -441, -376}}, // and -1000.5 down
      {2000, 1000, {0, 0, 1440, 900}, {-280, -50, 1720, 950}},    // larger than the window
      {100, 50, {100, 200, 301, 251}, {151, 201, 251, 251}},
  };
  for (const Case& c : cases) {
    Dialog d("T", c.w, c.h);
    d.centerIn(c.in);
    EXPECT_EQ(d.bounds, c.expected)
        << c.in.left << "," << c.in.top << " " << c.in.right << "," << c.in.bottom << " -> "
        << d.bounds.left << "," << d.bounds.top << " " << d.bounds.right << "," << d.bounds.bottom;
  }
}

TEST(DialogTest, CenterInLaysOutAndContentSitsInsideTheMargins) {
  ConfirmDialog d;
  d.centerIn({0, 0, 1000, 700});
  // centerIn runs the layout itself, and just once, so the child has its bounds before any host
  // sees the dialog.
  EXPECT_EQ(d.layouts, 1);
  EXPECT_EQ(d.bounds, (gfx::Rect{350, 275, 650, 425}));
  // The margins are 22 at the sides, 56 above for the title and 20 below: 350 + 22 = 372, 275 + 56
  // = 331, 425 - 20 = 405.
  EXPECT_EQ(d.contentRect(), (gfx::Rect{372, 331, 628, 405}));
  EXPECT_EQ(d.ok->bounds, (gfx::Rect{540, 373, 628, 405}));
}

TEST(DialogTest, ModalInputAndClosing) {
  enum Act { PressInside, PressOutside, Escape, OtherKey, Resize, ClickOk };
  struct Case {
    const char* what;
    Act act;
    bool consumed;
    bool openAfter;
    int rootPresses;
    int actions;
  };
  const Case cases[] = {
      {"a press on the card's background is taken", PressInside, true, true, 0, 0},
      {"a press outside is swallowed and leaves it open", PressOutside, true, true, 0, 0},
      {"Escape closes it", Escape, true, false, 0, 0},
      {"another key is taken and changes nothing", OtherKey, true, true, 0, 0},
      {"a resized window leaves it where it was", Resize, false, true, 0, 0},
      {"a button may close its own dialog", ClickOk, true, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ControlFixture f(1000, 700);
    auto owned = std::make_unique<ConfirmDialog>();
    // Taken before the move below, since the host owns the dialog from then on.
    ConfirmDialog* d = owned.get();
    d->centerIn(f.root->bounds);
    f.host.pushOverlay(std::move(owned), true);
    const gfx::Rect placed = d->bounds;
    bool consumed = false;
    switch (c.act) {
    // (400, 300) lies in the card {350, 275, 650, 425} but above the button, whose top is at 373.
    case PressInside:
      consumed = f.press(400, 300);
      f.release(400, 300);
      break;
    case PressOutside:
      consumed = f.press(20, 20);
      f.release(20, 20);
      break;
    case Escape:
      consumed = f.key(kKeyEscape);
      break;
    case OtherKey:
      consumed = f.key('a');
      break;
    case Resize:
      // A resize reports nothing, so `consumed` keeps its initial false.
      f.host.resize(1400, 900);
      break;
    case ClickOk: {
      // A copy, so that press and release use the same point even though the click closes the
      // dialog.
      const gfx::Rect ok = d->ok->bounds;
      consumed = f.press(ok.left + 5, ok.top + 5);
      f.release(ok.left + 5, ok.top + 5);
      // The host still holds the dialog until the next paint.
      EXPECT_EQ(f.host.closingCount(), 1u);
      EXPECT_FALSE(d->ok->pressed);
      EXPECT_EQ(d->actions, c.actions);
      break;
    }
    }
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(f.host.overlays().size(), c.openAfter ? 1u : 0u);
    // The root lies under the dialog, so a count above zero would mean input had leaked through.
    EXPECT_EQ(f.root->presses, c.rootPresses);
    EXPECT_EQ(f.root->keys, 0);
    if (c.openAfter) {
      EXPECT_EQ(d->bounds, placed);
    }
    // This paint lets go of a closed dialog, so `d` must not be read after it.
    f.paint();
    EXPECT_EQ(f.host.closingCount(), 0u);
  }
}

TEST(DialogTest, CloseWithoutAHostDoesNothing) {
  ControlFixture f;
  auto shown = std::make_unique<Dialog>("Shown", 100, 80);
  Dialog* s = shown.get();
  f.host.pushOverlay(std::move(shown), true);
  Dialog loose("Never shown", 100, 80);
  loose.close();
  EXPECT_EQ(f.host.overlays().size(), 1u);
  // No paint runs in this test, so `s` can still be used after closing.
  s->close();
  EXPECT_TRUE(f.host.overlays().empty());
  s->close(); // closed already: the host ignores it
  // A count of one shows that the second close did not queue the dialog again.
  EXPECT_EQ(f.host.closingCount(), 1u);
}

TEST(DialogTest, PaintsACardWithItsTitleOverTheDimmedWindow) {
  // Set before the fixture paints, as the expected colours are read from the current theme.
  ASSERT_TRUE(setAppearance("Dark"));
  ControlFixture f(400, 300);
  auto owned = std::make_unique<Dialog>("Settings", 240, 160);
  owned->centerIn(f.root->bounds); // {80, 70, 320, 230}
  f.host.pushOverlay(std::move(owned), true);
  auto s = f.paint();
  const Theme& t = theme();
  EXPECT_EQ(pixelAt(*s, 200, 180), t.popup);
  // The title's row holds ink from left + 22 on, and none left of it.
  bool ink = false;
  // The title begins at 80 + 22 = 102, and these rows lie 14 to 43 points below the card's top at
  // 70.
  for (int y = 84; y < 114; ++y) {
    for (int x = 102; x < 160; ++x)
      ink = ink || !near(pixelAt(*s, x, y), t.popup, 16);
    // Starts 4 points inside the card's left edge and stops short of the title, with a tighter
    // tolerance than the search for ink.
    for (int x = 84; x < 101; ++x)
      EXPECT_TRUE(near(pixelAt(*s, x, y), t.popup, 2)) << x << "," << y;
  }
  EXPECT_TRUE(ink);
  // Far from the card only the dim lies over the black window (the shadow
  // fades out within a few sigmas).
  EXPECT_EQ(pixelAt(*s, 2, 298), 0xFF000000u);
}

} // namespace
} // namespace tarn::ui
