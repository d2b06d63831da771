// The master volume pop-over: the slider's ends, its grab area, the muted
// look and its place under the button near the window's edge.
#include "app/timeline/volume_popover.h"

#include "timeline_fixture.h"

namespace tarn::app {
namespace {

// Sends mouse events straight to the volume pop-over and checks the volume and mute flag they
// leave in the preferences, the pixels it paints and the rectangle it is placed in. Each test
// begins with the pop-over placed under a button and painted once on the fixture's surface. The
// pixel checks paint again after a change, since they read what the last paint left.
class VolumePopoverTest : public testing::LooseTimelineTest {
protected:
  void SetUp() override {
    LooseTimelineTest::SetUp();
    popover = std::make_unique<VolumePopover>(context);
    popover->place({600, 10, 640, 34}, {0, 0, kWidth, kHeight});
    paintPopover();
  }

  void paintPopover() {
    surface->canvas().clear(ui::toColor4f(ui::theme().panel));
    ui::Painter painter(surface->canvas());
    popover->paint(painter);
    surface->canvas().flush();
  }

  std::unique_ptr<VolumePopover> popover;
};

TEST_F(VolumePopoverTest, ClicksAtTheTracksEndsSetZeroAndOneAndUnmute) {
  const gfx::Rect track = popover->track();
  ASSERT_FALSE(track.isEmpty());
  // Unqualified, kWidth would be the fixture's 1440, not the pop-over's width.
  EXPECT_FLOAT_EQ(track.width(), VolumePopover::kWidth - 32);
  parts.preferences.setMuted(true);
  EXPECT_TRUE(popover->onMouseDown(press(track.left - 3, track.top + 2)));
  EXPECT_FLOAT_EQ(parts.preferences.volume(), 0);
  EXPECT_FALSE(parts.preferences.muted());
  popover->onMouseUp(event(0, 0));
  parts.preferences.setMuted(true);
  EXPECT_TRUE(popover->onMouseDown(press(track.right + 3, track.top + 2)));
  EXPECT_FLOAT_EQ(parts.preferences.volume(), 1);
  EXPECT_FALSE(parts.preferences.muted());
  // The drag follows the pointer, also outside the pop-over.
  popover->onMouseMove(event(track.left + track.width() / 4, 500));
  EXPECT_FLOAT_EQ(parts.preferences.volume(), 0.25f);
  popover->onMouseUp(event(0, 0));
  // A live drag would set 1 at the right end; after the release 0.25 stays.
  popover->onMouseMove(event(track.right, 500));
  EXPECT_FLOAT_EQ(parts.preferences.volume(), 0.25f);
}

// The area is half-open: 10 points above the track is in, 9 below is in, 10 below is out. The
// volume is put at 0.8 before the presses below the track because a grab at the middle gives 0.5,
// which tells a hit from a miss.
TEST_F(VolumePopoverTest, TheGrabAreaEndsTenPointsBelowTheTrack) {
  const gfx::Rect track = popover->track();
  const float x = track.left + track.width() / 2;
  parts.preferences.setVolume(0.8f);
  EXPECT_TRUE(popover->onMouseDown(press(x, track.bottom + 9)));
  EXPECT_TRUE(popover->dragging());
  EXPECT_NEAR(parts.preferences.volume(), 0.5f, 1e-6);
  popover->onMouseUp(event(0, 0));
  parts.preferences.setVolume(0.8f);
  EXPECT_TRUE(popover->onMouseDown(press(x, track.bottom + 10))); // consumed all the same
  EXPECT_FALSE(popover->dragging());
  EXPECT_FLOAT_EQ(parts.preferences.volume(), 0.8f);
  EXPECT_TRUE(popover->onMouseDown(press(x, track.top - 10)));
  EXPECT_TRUE(popover->dragging());
}

TEST_F(VolumePopoverTest, MuteKeepsTheStoredVolumeAndShowsItMuted) {
  parts.preferences.setVolume(0.6f);
  const gfx::Rect mute = popover->muteRect();
  EXPECT_TRUE(popover->onMouseDown(press(mute.left + 40, (mute.top + mute.bottom) / 2)));
  EXPECT_TRUE(parts.preferences.muted());
  EXPECT_FLOAT_EQ(parts.preferences.volume(), 0.6f);
  paintPopover();
  // The filled part of the track turns from the accent to the muted colour.
  const gfx::Rect track = popover->track();
  // At 0.6 the fill covers the left 60 percent of the track, so 20 points in lies inside it. The
  // pixel is read now because the next paint overwrites the surface.
  const std::uint32_t muted = pixel(track.left + 20, track.top + 2);
  parts.preferences.setMuted(false);
  paintPopover();
  const std::uint32_t live = pixel(track.left + 20, track.top + 2);
  EXPECT_TRUE(near(live, opaque(timeline_detail::theme(22)), 30)) << std::hex << live;
  EXPECT_TRUE(near(muted, opaque(timeline_detail::theme(20)), 30)) << std::hex << muted;
}

// Half the width of 232 is 116. Under the right button, 1418 - 116 = 1302 would run to 1534, so
// the left edge becomes 1440 - 8 - 232 = 1200; under the left one, 15 - 116 = -101 becomes 8.
TEST_F(VolumePopoverTest, ItStaysEightPointsInsideTheWindow) {
  struct Case {
    gfx::Rect button;
    float left;
  };
  const Case cases[] = {
      {{600, 10, 640, 34}, 620 - 116},          // centred under the button
      {{1400, 10, 1436, 34}, kWidth - 8 - 232}, // pushed in from the right edge
      {{0, 10, 30, 34}, 8},                     // and from the left
  };
  for (const Case& c : cases) {
    popover->place(c.button, {0, 0, kWidth, kHeight});
    EXPECT_FLOAT_EQ(popover->bounds.left, c.left);
    EXPECT_FLOAT_EQ(popover->bounds.top, c.button.bottom + 6);
    EXPECT_FLOAT_EQ(popover->bounds.width(), 232);
    EXPECT_FLOAT_EQ(popover->bounds.height(), 92);
  }
}

// The volume is the pointer's distance from the track's left edge over the track's width, held to
// 0 to 1 and not rounded to steps: 0.2 points in gives a small volume, not 0.
TEST_F(VolumePopoverTest, ADragFarPastEitherEndStaysInRange) {
  const gfx::Rect track = popover->track();
  ASSERT_TRUE(popover->onMouseDown(press(track.left + track.width() / 2, track.top + 2)));
  struct Case {
    float x;
    float volume;
  };
  const Case cases[] = {
      {-1e9f, 0}, {track.left - 1, 0}, {track.left + 0.2f, 0.2f / track.width()}, {1e9f, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    popover->onMouseMove(event(c.x, 500));
    EXPECT_NEAR(parts.preferences.volume(), c.volume, 1e-6);
  }
}

} // namespace
} // namespace tarn::app
