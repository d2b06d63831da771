#include "audio/player.h"
#include "audio/sound_output.h"
#include "preview_fixture.h"

#include <gtest/gtest.h>

namespace tarn::app {
namespace {

using testing::Rig;
// A hair over one frame, so that sums of clock readings never floor to one short.
constexpr double kFrame = 1.0 / 30 + 1e-9;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

TEST(PreviewPlayback, TimerLedAtThirtyFramesASecond) {
  Rig rig;
  rig.preview->cacheMode = true;
  rig.preview->diskCacheOn = false;
  rig.setWorkArea(0, 30);
  rig.cache(0, 30);
  rig.preview->play();
  EXPECT_TRUE(rig.host.isPlaying);
  // The first tick comes half a second late: one frame only.
  rig.clock.advance(0.5);
  rig.preview->tick(rig.clock());
  EXPECT_EQ(rig.host.playhead, 1);
  for (int i = 2; i <= 40; ++i) {
    rig.clock.advance(kFrame);
    rig.preview->tick(rig.clock());
    EXPECT_EQ(rig.host.playhead, i % 30) << "tick " << i;
  }
  EXPECT_EQ(rig.preview->waitFrame(), -1);
  const Preview::PlaybackStatus status = rig.preview->status();
  EXPECT_EQ(status.kind, 2);
  EXPECT_NEAR(status.fps, 30, 0.5);
}

TEST(PreviewPlayback, HoldsOnAMissingFrameAndRestartsWhenItArrives) {
  Rig rig;
  rig.preview->cacheMode = true;
  rig.preview->diskCacheOn = false;
  rig.setWorkArea(0, 10);
  rig.cache(0, 10);
  ASSERT_TRUE(rig.preview->ramCache().get(rig.preview->frameKey(3, rig.preview->contentHash(3))));
  // Frame 3's picture goes: the next edit-free lookups miss it.
  rig.preview->ramCache().clear();
  rig.cache(0, 3);
  rig.cache(4, 10);
  rig.drawing.setHold();
  rig.preview->play();
  for (int i = 0; i < 5; ++i) {
    rig.clock.advance(kFrame);
    rig.preview->tick(rig.clock());
  }
  EXPECT_EQ(rig.host.playhead, 3);
  EXPECT_EQ(rig.preview->waitFrame(), 3);
  EXPECT_EQ(rig.preview->status().kind, 3); // behind
  // The frame arrives: the hold ends and the clock starts again from here.
  rig.drawing.release();
  rig.waitForResults();
  rig.clock.advance(0.3);
  rig.preview->tick(rig.clock());
  EXPECT_EQ(rig.preview->waitFrame(), -1);
  EXPECT_EQ(rig.host.playhead, 3);
  rig.clock.advance(kFrame);
  rig.preview->tick(rig.clock());
  EXPECT_EQ(rig.host.playhead, 4);
  EXPECT_TRUE(rig.logLines("preview: ").empty());
}

TEST(PreviewPlayback, AHoldGivesUpAfterFiveSecondsOnce) {
  Rig rig;
  rig.preview->cacheMode = true;
  rig.preview->diskCacheOn = false;
  rig.setWorkArea(0, 10);
  rig.cache(0, 3);
  rig.cache(4, 10);
  rig.drawing.setHold(); // frame 3 never comes
  rig.preview->play();
  for (int i = 0; i < 4; ++i) {
    rig.clock.advance(kFrame);
    rig.preview->tick(rig.clock());
  }
  ASSERT_EQ(rig.preview->waitFrame(), 3);
  rig.clock.advance(4.9);
  rig.preview->tick(rig.clock());
  EXPECT_EQ(rig.preview->waitFrame(), 3);
  rig.clock.advance(0.2);
  rig.preview->tick(rig.clock());
  EXPECT_EQ(rig.preview->waitFrame(), -1);
  for (int i = 0; i < 3; ++i) {
    rig.clock.advance(kFrame);
    rig.preview->tick(rig.clock());
  }
  EXPECT_EQ(rig.host.playhead, 6); // playback went on past the missing frame
  EXPECT_EQ(
      rig.logLines("preview: "),
      (std::vector<std::string>{"preview: frame 3 not rendered after 5 s, playback goes on"}));
}

TEST(PreviewPlayback, StuckJobReportedOnce) {
  Rig rig;
  rig.preview->cacheMode = true;
  rig.preview->diskCacheOn = false;
  rig.host.playhead = 120;
  rig.drawing.setHold();
  rig.preview->tick(rig.clock()); // idle fill asks for 120 and 121
  ASSERT_EQ(rig.preview->renderThread()->pendingCount(), 2u);
  rig.clock.advance(16.7);
  rig.preview->tick(rig.clock());
  for (int i = 0; i < 3; ++i) {
    rig.clock.advance(2.5);
    rig.preview->tick(rig.clock());
  }
  EXPECT_EQ(
      rig.logLines("render thread: "),
      (std::vector<std::string>{"render thread: cache job for frame 120 unanswered for 16 s"}));
}

TEST(PreviewPlayback, CacheBeforePlaybackWaitsForTheRange) {
  Rig rig;
  rig.preview->cacheMode = true;
  rig.preview->diskCacheOn = false;
  rig.preview->cacheBeforePlayback = true;
  rig.setWorkArea(0, 6);
  rig.preview->play();
  EXPECT_TRUE(rig.preview->preCaching());
  for (int i = 0; i < 5; ++i) {
    rig.clock.advance(kFrame);
    rig.preview->tick(rig.clock());
    EXPECT_EQ(rig.host.playhead, 0);
    EXPECT_EQ(rig.preview->status().kind, 1);
  }
  // The render thread fills the range, a few jobs at a time.
  for (int i = 0; i < 200 && rig.preview->preCaching(); ++i) {
    rig.preview->renderThread()->waitResults(50);
    rig.preview->tick(rig.clock());
  }
  EXPECT_FALSE(rig.preview->preCaching());
  EXPECT_EQ(rig.preview->ramRanges(), (std::vector<Preview::Range>{{0, 6}}));
  rig.clock.advance(kFrame);
  rig.preview->tick(rig.clock());
  EXPECT_EQ(rig.host.playhead, 1);
}

TEST(PreviewPlayback, WorkAreaTooLargeForRam) {
  struct Case {
    std::uint64_t budget;
    std::vector<std::string> statuses;
  };
  const Case cases[] = {
      {6 * GiB, {}},
      {2 * GiB,
       {"The work area needs 2.3 GB at this resolution, 2.0 GB of RAM are free for it: shorten it "
        "or use a lower resolution"}},
  };
  for (const Case& c : cases) {
    Rig rig(1920, 1080, 300);
    rig.preview->cacheMode = true;
    rig.preview->ramCache().setBudget(c.budget);
    rig.preview->play();
    EXPECT_EQ(rig.host.statuses, c.statuses);
    EXPECT_TRUE(rig.host.isPlaying); // playback starts all the same
  }
}

TEST(PreviewPlayback, RamBudgetFollowsFreeMemory) {
  struct Case {
    platform::PhysicalMemory memory;
    std::uint64_t budget;
    bool plusUsed; // what the cache already holds counts as free for it
  };
  const Case cases[] = {
      {{32 * GiB, 3 * GiB}, 2 * GiB, true},    // free memory less one GiB
      {{32 * GiB, 20 * GiB}, 16 * GiB, false}, // the static rule is lower
      {{32 * GiB, GiB / 2}, 0, true},          // almost nothing free: what is in use stays
      {{0, 0}, 2 * GiB, false},                // memory unknown: the static budget
  };
  for (const Case& c : cases) {
    Rig rig(16, 8, 300, {30, 1}, c.memory);
    rig.cache(0);
    const std::uint64_t used = rig.preview->ramCache().used();
    rig.preview->refreshRamBudget(rig.clock());
    EXPECT_EQ(rig.preview->ramCache().budget(), c.budget + (c.plusUsed ? used : 0));
    EXPECT_EQ(rig.preview->ramCache().used(), used);
  }
}

TEST(PreviewPlayback, CacheModeSwitch) {
  Rig rig;
  rig.host.isPlaying = true;
  rig.preview->setCacheMode(false); // already off: nothing, playback runs on
  EXPECT_TRUE(rig.host.isPlaying);
  EXPECT_FALSE(rig.preview->cacheMode);
  rig.preview->setCacheMode(true);
  EXPECT_FALSE(rig.host.isPlaying); // playback stopped first
  EXPECT_TRUE(rig.preview->cacheMode);
}

TEST(PreviewPlayback, StatusWhileIdle) {
  Rig rig;
  rig.preview->cacheMode = true;
  rig.preview->diskCacheOn = false;
  rig.setWorkArea(0, 10);
  rig.cache(0, 5);
  rig.preview->refreshCacheMap(1000);
  EXPECT_DOUBLE_EQ(rig.preview->cacheProgress(), 0.5);
  EXPECT_EQ(rig.preview->status().kind, 0);
  rig.cache(5, 10);
  rig.preview->refreshCacheMap(1000);
  const Preview::PlaybackStatus s = rig.preview->status();
  EXPECT_EQ(s.kind, 5);
  EXPECT_FLOAT_EQ(s.progress, 1);
}

} // namespace
} // namespace tarn::app

namespace tarn::app {
namespace {

// A sound device that takes nothing: the player's clock runs on its own.
class SilentOutput : public audio::SoundOutput {
public:
  void lock() override {}
  void unlock() override {}
  void pause() override {}
  void resume() override {}
  std::int64_t queuedBytes() override { return 0; }
  void clearQueued() override {}
  void put(const float*, int) override {}
};

TEST(PreviewPlayback, AudioLedPlaybackNeverHolds) {
  Rig rig;
  audio::Player player([](audio::FillFn, void*) { return std::make_unique<SilentOutput>(); });
  ASSERT_TRUE(player.isOpen());
  rig.host.player = &player;
  rig.preview->cacheMode = true;
  rig.preview->diskCacheOn = false;
  rig.setWorkArea(0, 30);
  rig.drawing.setHold(); // no frame is cached and none arrives
  rig.preview->play();
  EXPECT_TRUE(player.playing());
  EXPECT_EQ(rig.host.planRevision, rig.host.documentRevision());
  for (int i = 0; i < 20; ++i) {
    rig.clock.advance(kFrame);
    rig.preview->tick(rig.clock());
    EXPECT_EQ(rig.preview->waitFrame(), -1);
    EXPECT_GE(rig.host.playhead, 0);
    EXPECT_LT(rig.host.playhead, 30);
  }
  rig.preview->stop();
  EXPECT_FALSE(player.playing());
  EXPECT_FALSE(rig.host.isPlaying);
}

} // namespace
} // namespace tarn::app
