/*
 * Checks how the preview decides which frames to ask for, where each one comes from and what its
 * answer changes. A request passes over frames that are already available, loads those on disk and
 * sends the rest as jobs to the render thread. Answers count only once they are collected, so the
 * tests alternate between requesting, waiting and collecting. The rig's manual clock and scripted
 * draw times drive the waits and averages, while real threads are polled with generous bounds.
 * Later tests cover view sizes, cache keys and thread priorities.
 */
#include "preview_fixture.h"

#include "core/base/thread_pool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <sys/resource.h>

namespace tarn::app {
namespace {

using testing::Rig;
namespace fs = std::filesystem;

// Points the disk cache at a private folder while it lives.
struct DiskFolder {
  ::tarn::testing::TempDir dir;
  // The folder member exists before this body runs and is removed only after the destructor's
  // body. Tests declare this object ahead of their Rig, so the preview is destroyed while the
  // folder and the variable are still in place.
  DiskFolder() { setenv("TARN_DISK_CACHE_DIR", dir.str().c_str(), 1); }
  ~DiskFolder() { unsetenv("TARN_DISK_CACHE_DIR"); }
};

// Results that came back, taken straight from the render thread and handed
// to the preview, once the thread has answered `count` jobs in all.
void collectAnswered(Rig& rig, int count) {
  // Gives up after 5000 turns of 2 ms, about ten seconds, so a stuck thread leads to failed
  // expectations instead of a hang.
  for (int i = 0; i < 5000 && rig.drawing.draws < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The draw count alone does not hand anything over: the wait is for results ready to take, and
  // collecting them updates the preview's caches, averages and counters.
  rig.preview->renderThread()->waitResults(10000);
  rig.preview->collectResults(rig.clock());
}

// Ranges leave out their end, so frames 95 to 99 are cached and the walk from 95 finds nothing
// missing before the end. It goes on at 0 and takes 0 and 1, which fills the limit of 2 and leaves
// frame 2 unasked.
TEST(PreviewRequests, PlayingAheadWrapsIntoTheRange) {
  Rig rig;
  rig.setWorkArea(0, 100);
  rig.cache(95, 100);
  rig.host.playhead = 95;
  rig.preview->play();
  // Held drawing keeps both jobs unanswered, so the second request below still finds the limit
  // reached.
  rig.drawing.setHold();
  EXPECT_EQ(rig.preview->requestFrames(95, 2, true), 2);
  render::RenderThread& thread = *rig.preview->renderThread();
  for (std::int64_t f : {0, 1})
    EXPECT_TRUE(thread.inFlight(rig.preview->frameKey(f, rig.preview->contentHash(f))).queued) << f;
  EXPECT_FALSE(thread.inFlight(rig.preview->frameKey(2, rig.preview->contentHash(2))).queued);
  // Full: nothing more until a job is answered.
  EXPECT_EQ(rig.preview->requestFrames(95, 2, true), 0);
}

// The range 7 to 8 holds frame 7 alone. With room for three jobs, the walk must not wrap round and
// ask for it again.
TEST(PreviewRequests, OneFrameRangeIsVisitedOnce) {
  Rig rig;
  rig.setWorkArea(7, 8);
  rig.host.playhead = 7;
  rig.drawing.setHold();
  EXPECT_EQ(rig.preview->requestFrames(7, 3, false), 1);
  EXPECT_EQ(rig.preview->renderThread()->pendingCount(), 1u);
}

TEST(PreviewRequests, FramesOnDiskAreLoadedNotDrawn) {
  DiskFolder folder;
  Rig rig;
  rig.preview->cacheMode = true;
  rig.setWorkArea(0, 12);
  // Cache mode has to be on first; without it no disk cache is opened.
  rig.preview->ensureDisk();
  ASSERT_TRUE(rig.preview->diskCache());
  const std::uint64_t stamp = rig.preview->settingsStamp();
  for (std::int64_t f = 0; f < 12; ++f) {
    auto frame = render::CachedFrame::make(16, 8);
    std::memset(frame->data(), int(f), frame->byteSize());
    rig.preview->diskCache()->store(rig.preview->frameKey(f, rig.preview->contentHash(f)), stamp,
                                    frame);
  }
  // Storing finishes in the background, so the count is polled before the map is checked.
  for (int i = 0; i < 5000 && rig.preview->diskCache()->frameCount() < 12; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(rig.preview->diskCache()->frameCount(), 12u);
  rig.preview->refreshCacheMap(1000);
  EXPECT_EQ(rig.preview->diskRanges(), (std::vector<Preview::Range>{{0, 12}}));
  // The limit of 2 applies to drawing jobs, not to loads: this one call returns 0, yet all twelve
  // frames come in below without another request.
  EXPECT_EQ(rig.preview->requestFrames(0, 2, false), 0);
  EXPECT_EQ(rig.preview->renderThread()->pendingCount(), 0u);
  for (int i = 0; i < 5000 && rig.preview->counters().diskHits < 12; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.preview->collectDiskLoads();
  }
  EXPECT_EQ(rig.preview->counters().diskHits, 12u);
  for (std::int64_t f = 0; f < 12; ++f)
    EXPECT_TRUE(rig.preview->isAvailable(f)) << f;
  rig.preview->refreshCacheMap(1000);
  EXPECT_TRUE(rig.preview->diskRanges().empty()); // in RAM now, so listed there only
  EXPECT_EQ(rig.preview->ramRanges(), (std::vector<Preview::Range>{{0, 12}}));
}

// Two switches give four combinations, and each needs its own key or a picture drawn for one
// setting would be shown for another. With both off, the key carries the content hash unchanged.
TEST(PreviewRequests, ViewerSwitchesMakeTheirOwnKeys) {
  Rig rig;
  const std::uint64_t h = rig.preview->contentHash(5);
  std::set<std::uint64_t> hashes;
  for (bool transparency : {false, true})
    for (bool proxies : {false, true}) {
      rig.host.transparency = transparency;
      rig.host.proxies = proxies;
      hashes.insert(rig.preview->frameKey(5, h).contentHash);
      const render::View v = rig.preview->outputView(-1);
      EXPECT_EQ(v.background, !transparency);
      EXPECT_EQ(v.useProxies, proxies);
    }
  EXPECT_EQ(hashes.size(), 4u);
  rig.host.transparency = rig.host.proxies = false;
  EXPECT_EQ(rig.preview->frameKey(5, h).contentHash, h);
}

// The size is divided by level + 1, at most by 4, and rounded up: at level 2, 17 x 9 becomes 6 x
// 3, since 17 / 3 is 5.67. Level 7 gives the same as level 3.
TEST(PreviewRequests, OutputViewPerLevel) {
  struct Case {
    int level;
    int width, height;
    double scale;
  };
  const Case cases[] = {{0, 17, 9, 1},   {1, 9, 5, 0.5},  {2, 6, 3, 1.0 / 3},
                        {3, 5, 3, 0.25}, {7, 5, 3, 0.25}, {-5, 17, 9, 1}};
  Rig rig(17, 9);
  for (const Case& c : cases) {
    // The row with -5 stands for a negative argument: the host stays at level 0, -1 is passed, and
    // full size is expected.
    rig.host.level = c.level < 0 ? 0 : c.level;
    const render::View v = rig.preview->outputView(c.level < 0 ? -1 : c.level);
    EXPECT_EQ(v.width, c.width) << c.level;
    EXPECT_EQ(v.height, c.height) << c.level;
    EXPECT_DOUBLE_EQ(v.scale, c.scale);
    EXPECT_DOUBLE_EQ(v.transform.a, c.scale);
  }
}

TEST(PreviewRequests, ShowTimesPerMegapixel) {
  Rig rig(1920, 1080);
  rig.drawing.drawMs = {40, 3};
  render::RenderJob big;
  big.view = rig.preview->outputView(0);
  rig.preview->renderThread()->show(std::move(big));
  collectAnswered(rig, 1);
  // 1920 x 1080 is 2.0736 megapixels, so 40 ms comes to about 19.3 ms per megapixel.
  EXPECT_NEAR(rig.preview->showMsPerMegapixel(), 40 / 2.0736, 0.005);
  // A new time weighs 0.3 against 0.7 for the average so far, which starts at 10: 12 + 7 = 19 ms.
  EXPECT_NEAR(rig.preview->showAvgMs(), 0.3 * 40 + 0.7 * 10, 1e-9);
  // At 100 pixels, 3 ms would count as 30000 ms per megapixel. So small a picture must leave the
  // measure as it was.
  render::RenderJob tiny;
  tiny.view.width = tiny.view.height = 10;
  rig.preview->renderThread()->show(std::move(tiny));
  collectAnswered(rig, 2);
  EXPECT_NEAR(rig.preview->showMsPerMegapixel(), 40 / 2.0736, 0.005);
}

// An uncacheable answer never makes the frame available, so without a pause it would be asked for
// at every call. The pause ends at exactly one second: 0.9 s gives nothing, 0.9 + 0.1 gives a job.
TEST(PreviewRequests, UncacheablePicturesAreAskedForAgainAfterASecond) {
  Rig rig;
  rig.setWorkArea(0, 1);
  rig.drawing.cacheable = false;
  EXPECT_EQ(rig.preview->requestFrames(0, 2, false), 1);
  collectAnswered(rig, 1);
  EXPECT_FALSE(rig.preview->isAvailable(0));
  EXPECT_EQ(rig.preview->requestFrames(0, 2, false), 0);
  rig.clock.advance(0.9);
  EXPECT_EQ(rig.preview->requestFrames(0, 2, false), 0);
  rig.clock.advance(0.1);
  EXPECT_EQ(rig.preview->requestFrames(0, 2, false), 1);
  collectAnswered(rig, 2);
  EXPECT_EQ(rig.preview->requestFrames(0, 2, false), 0);
  // The clock has not moved since the second answer, so it is the changed content, not elapsed
  // time, that allows this request.
  rig.host.extraRevision += 1; // an edit
  EXPECT_EQ(rig.preview->requestFrames(0, 2, false), 1);
}

TEST(PreviewRequests, OnlySlowPicturesGoToDisk) {
  DiskFolder folder;
  Rig rig;
  rig.preview->cacheMode = true;
  rig.preview->ensureDisk();
  ASSERT_TRUE(rig.preview->diskCache());
  rig.drawing.drawMs = {3, 5.01}; // 5 ms on a clock of seconds, less its rounding
  rig.setWorkArea(0, 1);
  ASSERT_EQ(rig.preview->requestFrames(0, 1, false), 1);
  collectAnswered(rig, 1);
  EXPECT_TRUE(rig.preview->isAvailable(0));
  EXPECT_EQ(rig.preview->counters().diskStores, 0u);
  // Moving the range to frame 1 makes the second job the one with the 5.01 ms draw time; the 3 ms
  // picture of frame 0 stayed in RAM only.
  rig.setWorkArea(1, 2);
  ASSERT_EQ(rig.preview->requestFrames(1, 1, false), 1);
  collectAnswered(rig, 2);
  EXPECT_TRUE(rig.preview->isAvailable(1));
  EXPECT_EQ(rig.preview->counters().diskStores, 1u);
  for (int i = 0; i < 5000 && rig.preview->diskCache()->frameCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(rig.preview->diskCache()->frameCount(), 1u);
}

// Whatever the resolution level, no picture on disk may be larger than the
// composition at full size: a larger one is a bad file, dropped unread.
TEST(PreviewRequests, DiskPicturesLargerThanTheCompositionAreBad) {
  DiskFolder folder;
  Rig rig; // 16 x 8
  rig.preview->cacheMode = true;
  // Level 1 would ask for 8 x 4 pictures, yet the stored 16 x 8 one must still load: the limit is
  // the composition's size, not the level's.
  rig.host.level = 1;
  rig.preview->ensureDisk();
  ASSERT_TRUE(rig.preview->diskCache());
  render::DiskFrameCache& disk = *rig.preview->diskCache();
  const std::uint64_t stamp = rig.preview->settingsStamp();
  struct Case {
    std::int32_t width, height;
    bool loads;
  };
  // The last two exceed 16 x 8 by one pixel on a single side, so width and height are each
  // checked.
  const Case cases[] = {{16, 8, true}, {8, 4, true}, {17, 8, false}, {16, 9, false}};
  for (std::size_t f = 0; f < std::size(cases); ++f) {
    const auto frame = render::CachedFrame::make(cases[f].width, cases[f].height);
    std::memset(frame->data(), 7, frame->byteSize());
    disk.store(rig.preview->frameKey(std::int64_t(f), rig.preview->contentHash(std::int64_t(f))),
               stamp, frame);
  }
  for (int i = 0; i < 5000 && disk.frameCount() < std::size(cases); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(disk.frameCount(), std::size(cases));
  // The request is accepted for the bad sizes too; they are found out during the load and counted
  // as misses.
  for (std::size_t f = 0; f < std::size(cases); ++f)
    EXPECT_TRUE(rig.preview->requestDiskLoad(
        rig.preview->frameKey(std::int64_t(f), rig.preview->contentHash(std::int64_t(f)))));
  const auto& counters = rig.preview->counters();
  for (int i = 0; i < 5000 && counters.diskHits + counters.diskMisses < std::size(cases); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rig.preview->collectDiskLoads();
  }
  EXPECT_EQ(counters.diskHits, 2u);
  EXPECT_EQ(counters.diskMisses, 2u);
  for (std::size_t f = 0; f < std::size(cases); ++f)
    EXPECT_EQ(rig.preview->isAvailable(std::int64_t(f)), cases[f].loads)
        << cases[f].width << " x " << cases[f].height;
  // The two bad pictures are gone from the disk cache as well, so they cannot be tried again.
  EXPECT_EQ(disk.frameCount(), 2u);
}

// Playback waits on the render thread, the pool's workers and the
// evaluation thread: none of them gives way to other programs' busy threads,
// including workers the pool starts later.
TEST(PreviewRequests, PlaybackThreadsKeepTheInterfacesPriority) {
  Rig rig;
  rig.setWorkArea(0, 10);
  const int own = getpriority(PRIO_PROCESS, 0);
  // A drawn frame: the render thread has started; a frame built ahead.
  EXPECT_EQ(rig.preview->requestFrames(0, 1, false), 1);
  collectAnswered(rig, 1);
  // Building ahead happens during playback, so the host must be playing before the scenes are
  // asked for.
  rig.host.isPlaying = true;
  rig.preview->playheadScene();
  rig.host.playhead = 5;
  rig.preview->playheadScene();
  for (int i = 0; i < 1000 && rig.preview->sceneAhead()->built() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(rig.preview->sceneAhead()->built(), 1u);
  core::setParallelThreadCount(core::parallelThreadCount() + 3);
  core::runOnEveryThread([] {});

  std::map<int, int> niceness; // thread id → niceness
  // Linux lists one entry per thread here, named by its thread id, and getpriority accepts that id
  // in place of a process id.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const int tid = std::atoi(task.path().filename().c_str());
    // A niceness of -1 is a valid return value, so only errno tells it from a failure, such as a
    // thread that ended after being listed.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) niceness[tid] = nice;
  }
  core::setParallelThreadCount(0);
  // The test's own thread, the render and evaluation threads, the pool.
  EXPECT_GE(niceness.size(), 4u);
  for (const auto& [tid, nice] : niceness)
    EXPECT_EQ(nice, own) << "thread " << tid;
}

// Without a graphics context the preview must still construct, and requests and paints give zero
// and null instead of failing.
TEST(PreviewRequests, NoRenderThreadWithoutAContext) {
  Rig rig;
  testing::FakeHost bare(16, 8, 30);
  bare.context = nullptr;
  Preview preview(bare, bare.doc.project);
  EXPECT_EQ(preview.renderThread(), nullptr);
  EXPECT_EQ(preview.requestFrames(0, 2, false), 0);
  core::SceneFrame scene;
  EXPECT_EQ(preview.viewerFrame(scene), nullptr);
}

TEST(PreviewRequests, TheBeforeViewIsCarriedIntoEveryScene) {
  Rig rig;
  const core::ObjectId adjust = rig.host.doc.addAdjustmentLayer(rig.host.comp, "Adjust", 0);
  core::grade::Grade g;
  // The grade gives the before view something to differ from.
  g.exposure = 2;
  rig.host.doc.project.findLayer(rig.host.comp, adjust)->grade = g;
  const std::uint64_t graded = rig.preview->contentHash(4);
  // No edit, only the view: the frame's scene and so its key change.
  rig.host.before = true;
  const std::uint64_t before = rig.preview->contentHash(4);
  EXPECT_NE(before, graded);
  rig.host.before = false;
  // Switching back restores the very same hash, so pictures cached under it match again.
  EXPECT_EQ(rig.preview->contentHash(4), graded);
}

} // namespace
} // namespace tarn::app
