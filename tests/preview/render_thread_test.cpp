#include "preview/render_thread.h"

#include "effects/catalog/catalogue.h"
#include "gfx/canvas.h"
#include "gfx/surface.h"
#include "temp_folder.h"

#include "render/frame/frame_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::render {
namespace {

using namespace std::chrono_literals;

gpu::Context& sharedContext() {
  static std::unique_ptr<gpu::Context> context = gpu::Context::create(nullptr);
  return *context;
}

// What the fake drawer saw and what it is told to do; shared with the test.
struct Script {
  std::mutex mutex;
  std::condition_variable cv;
  core::ManualClock clock{100}; // the thread's time
  std::vector<double> drawMs;   // each draw advances the clock by the next entry
  bool holdNext = false, held = false;
  std::vector<std::int64_t> drawn; // frames, in drawing order
  std::vector<bool> waitedOnEntry; // the submit mode in force when each draw began
  std::vector<const std::byte*> textures;
  std::vector<std::vector<FootageRequest>> prefetched;
  int clears = 0;
  int purges = 0;                // housekeeping passes
  std::vector<int> purgesAtDraw; // `purges` as each draw began
  bool cacheable = true;

  void waitHeld() {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return held; }));
  }
  void release() {
    std::lock_guard lock(mutex);
    holdNext = false;
    cv.notify_all();
  }
};

class FakeDrawer : public FrameDrawer {
public:
  explicit FakeDrawer(Script& s) : s_(s) {}
  bool draw(const core::SceneFrame&, const View& view, wgpu::Texture& target) override {
    std::unique_lock lock(s_.mutex);
    s_.waitedOnEntry.push_back(gpu::waitAfterSubmit());
    s_.purgesAtDraw.push_back(s_.purges);
    if (s_.holdNext) {
      s_.held = true;
      s_.cv.notify_all();
      s_.cv.wait(lock, [&] { return !s_.holdNext; });
      s_.held = false;
    }
    s_.drawn.push_back(static_cast<std::int64_t>(view.scale));
    s_.textures.push_back(target.data());
    if (!s_.drawMs.empty()) {
      s_.clock.advance(s_.drawMs.front() / 1000);
      s_.drawMs.erase(s_.drawMs.begin());
    }
    return s_.cacheable;
  }
  void purge(double) override {
    std::lock_guard lock(s_.mutex);
    ++s_.purges;
    s_.cv.notify_all();
  }
  void clearCaches() override {
    std::lock_guard lock(s_.mutex);
    ++s_.clears;
  }
  void prefetch(const std::vector<FootageRequest>& requests) override {
    std::lock_guard lock(s_.mutex);
    s_.prefetched.push_back(requests);
  }
  PrefetchStats stats() override { return {1, 2, 3}; }

private:
  Script& s_;
};

RenderThread::Options fakeOptions(Script& script, std::string timing = "") {
  RenderThread::Options o;
  o.clock = &script.clock;
  o.makeDrawer = [&script](gpu::Context&) { return std::make_unique<FakeDrawer>(script); };
  o.timingFile = std::move(timing);
  return o;
}

// The fake drawer reports a job's frame number through the view's scale.
RenderJob job(std::int64_t frame, int width = 8, int height = 6, bool cacheCopy = false) {
  RenderJob j;
  j.id = static_cast<std::uint64_t>(frame) + 1000;
  j.key = FrameKey{1, 0, frame, 0x77};
  j.frame = frame;
  j.view.width = width;
  j.view.height = height;
  j.view.scale = static_cast<double>(frame);
  j.cacheCopy = cacheCopy;
  j.scene.width = width;
  j.scene.height = height;
  return j;
}

// Collects results until `count` have come (a generous bound, not a speed check).
std::vector<RenderResult> collect(RenderThread& thread, std::size_t count) {
  std::vector<RenderResult> all;
  for (int i = 0; i < 1000 && all.size() < count; ++i) {
    thread.waitResults(10);
    for (auto& r : thread.takeResults())
      all.push_back(std::move(r));
  }
  return all;
}

TEST(RenderThread, SecondShowCancelsTheFirst) {
  Script s;
  s.holdNext = true;
  RenderThread thread(sharedContext(), fakeOptions(s));
  thread.submit(job(1));
  s.waitHeld();
  thread.show(job(2));
  thread.show(job(3));
  EXPECT_TRUE(thread.busy());
  auto early = thread.takeResults();
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0].frame, 2);
  EXPECT_TRUE(early[0].cancelled);
  EXPECT_TRUE(early[0].show);
  EXPECT_FALSE(early[0].cacheable);
  EXPECT_EQ(early[0].ms, 0);
  EXPECT_FALSE(early[0].texture);
  EXPECT_TRUE(thread.busy()); // the second show is still in flight
  s.release();
  auto rest = collect(thread, 2);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[1].frame, 3);
  EXPECT_FALSE(rest[1].cancelled);
  // A drawn show job comes as the window's picture; its texture stays.
  EXPECT_TRUE(rest[1].picture);
  EXPECT_FALSE(rest[1].texture);
  EXPECT_FALSE(rest[0].texture);
  EXPECT_FALSE(rest[0].picture);
  EXPECT_FALSE(thread.busy());
  std::lock_guard lock(s.mutex);
  EXPECT_EQ(s.drawn, (std::vector<std::int64_t>{1, 3}));
}

TEST(RenderThread, ShowGoesBeforeWaitingJobsAndCancelQueuedAnswersInOrder) {
  Script s;
  s.holdNext = true;
  RenderThread thread(sharedContext(), fakeOptions(s));
  thread.submit(job(1));
  s.waitHeld();
  thread.submit(job(2));
  thread.submit(job(3));
  thread.show(job(4));
  EXPECT_EQ(thread.pendingCount(), 3u);
  EXPECT_EQ(thread.inFlight(job(4).key).show, true);
  EXPECT_EQ(thread.inFlight(job(2).key).queued, true);
  EXPECT_EQ(thread.inFlight(job(2).key).show, false);
  EXPECT_FALSE(thread.inFlight(FrameKey{1, 0, 2, 0x78}).queued); // another hash
  s.release();
  auto results = collect(thread, 4);
  ASSERT_EQ(results.size(), 4u);
  std::lock_guard lock(s.mutex);
  EXPECT_EQ(s.drawn, (std::vector<std::int64_t>{1, 4, 2, 3}));
  EXPECT_EQ(results[0].seq, 1u);
  EXPECT_EQ(results[1].seq, 4u);
  EXPECT_EQ(results[1].id, 1004u);
}

TEST(RenderThread, CancelQueued) {
  Script s;
  s.holdNext = true;
  RenderThread thread(sharedContext(), fakeOptions(s));
  thread.submit(job(1));
  s.waitHeld();
  // Nothing waits: no result, nothing to wake for.
  thread.cancelQueued();
  EXPECT_FALSE(thread.waitResults(0));
  for (int f : {5, 6, 7}) {
    RenderJob j = job(f, 8, 6, true);
    j.viewerPaint = true;
    j.viewerParams = {2, 3, 4, 5};
    thread.submit(std::move(j));
  }
  thread.show(job(9));
  thread.cancelQueued();
  auto cancelled = thread.takeResults();
  ASSERT_EQ(cancelled.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(cancelled[i].frame, static_cast<std::int64_t>(5 + i));
    EXPECT_TRUE(cancelled[i].cancelled);
    EXPECT_TRUE(cancelled[i].cacheCopy);
    EXPECT_TRUE(cancelled[i].viewerPaint);
    EXPECT_EQ(cancelled[i].viewerParams, kDefaultViewerParams);
  }
  EXPECT_EQ(thread.pendingCount(), 1u); // the job being drawn
  EXPECT_TRUE(thread.busy());           // the show slot is untouched
  s.release();
  auto rest = collect(thread, 2);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[1].frame, 9);
  EXPECT_EQ(thread.pendingCount(), 0u);
}

TEST(RenderThread, TexturePoolMatchesExactSizes) {
  Script s;
  RenderThread thread(sharedContext(), fakeOptions(s));
  thread.submit(job(1, 96, 54));
  ASSERT_EQ(collect(thread, 1).size(), 1u);
  thread.submit(job(2, 192, 108));
  thread.submit(job(3, 96, 54));
  ASSERT_EQ(collect(thread, 2).size(), 2u);
  {
    std::lock_guard lock(s.mutex);
    ASSERT_EQ(s.textures.size(), 3u);
    EXPECT_NE(s.textures[1], s.textures[0]); // a larger job makes its own texture
    EXPECT_EQ(s.textures[2], s.textures[0]); // the same size takes the pooled one
  }
  EXPECT_EQ(thread.pooledTextures(), 2u);
  // A show job draws into a pooled texture too and gives it back: the viewer
  // gets the picture encoded from it.
  thread.show(job(4, 96, 54));
  auto shown = collect(thread, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(shown[0].texture);
  EXPECT_TRUE(shown[0].picture);
  EXPECT_EQ(thread.pooledTextures(), 2u);
  {
    std::lock_guard lock(s.mutex);
    ASSERT_EQ(s.textures.size(), 4u);
    EXPECT_EQ(s.textures[3], s.textures[0]);
  }
  thread.recycleTexture({}); // a null texture is ignored
  EXPECT_EQ(thread.pooledTextures(), 2u);
  for (int i = 0; i < 3; ++i)
    thread.recycleTexture(sharedContext().makeTexture(4, 4, "spare"));
  EXPECT_EQ(thread.pooledTextures(), RenderThread::kPoolSize);
}

TEST(RenderThread, PrefetchListsAndPurges) {
  Script s;
  s.holdNext = true;
  RenderThread thread(sharedContext(), fakeOptions(s));
  thread.submit(job(1));
  s.waitHeld();
  FootageRequest a;
  a.path = "a.mp4";
  FootageRequest b;
  b.path = "b.mp4";
  thread.postList({a});
  thread.postList({b}); // replaces the untaken list
  thread.postList({});  // changes nothing
  thread.requestPurge();
  thread.requestPurge();
  s.release();
  thread.submit(job(2));
  ASSERT_EQ(collect(thread, 2).size(), 2u);
  std::lock_guard lock(s.mutex);
  ASSERT_EQ(s.prefetched.size(), 1u);
  ASSERT_EQ(s.prefetched[0].size(), 1u);
  EXPECT_EQ(s.prefetched[0][0].path, "b.mp4");
  EXPECT_EQ(s.clears, 1);
  const PrefetchStats stats = thread.prefetchStats();
  EXPECT_EQ(stats.hits + stats.misses + stats.decoded, 6u);
}

// The thread's housekeeping (a purge of what its drawer has not used for a
// while) comes due every 2 s; a picture the viewer waits for goes first,
// unless it has kept the housekeeping waiting for 10 s.
TEST(RenderThread, HousekeepingWaitsBehindAPictureTheViewerWants) {
  struct Row {
    double idle; // seconds between the first housekeeping and the show job
    int purgesBeforeTheShow;
  };
  const Row rows[] = {{0.5, 1}, {3, 1}, {11, 2}};
  for (const Row& row : rows) {
    Script s;
    s.holdNext = true;
    RenderThread thread(sharedContext(), fakeOptions(s));
    thread.submit(job(1));
    s.waitHeld(); // the first housekeeping ran as the thread started
    s.clock.advance(row.idle);
    thread.show(job(2));
    s.release();
    ASSERT_EQ(collect(thread, 2).size(), 2u) << row.idle;
    std::unique_lock lock(s.mutex);
    EXPECT_EQ(s.drawn, (std::vector<std::int64_t>{1, 2})) << row.idle;
    EXPECT_EQ(s.purgesAtDraw, (std::vector<int>{1, row.purgesBeforeTheShow})) << row.idle;
    // Due housekeeping comes once the picture is out.
    if (row.idle >= 2) {
      EXPECT_TRUE(s.cv.wait_for(lock, 10s, [&] { return s.purges == 2; })) << row.idle;
    }
  }
}

TEST(RenderThread, WaitResults) {
  Script s;
  RenderThread thread(sharedContext(), fakeOptions(s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(thread.waitResults(5));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4ms);
  thread.submit(job(1));
  ASSERT_TRUE(thread.waitResults(10000));
  EXPECT_TRUE(thread.waitResults(0)); // still waiting to be taken
  EXPECT_EQ(thread.takeResults().size(), 1u);
  EXPECT_FALSE(thread.waitResults(0));
}

// A sleeping UI thread is woken once per drawn result, after the result can
// be taken; a cancelled job draws nothing and wakes no one.
TEST(RenderThread, EachDrawnResultWakesTheUiThreadOnceItCanBeTaken) {
  Script s;
  s.holdNext = true;
  std::atomic<int> wakes{0}, wakesWithoutResult{0};
  std::atomic<RenderThread*> self{nullptr};
  RenderThread::Options options = fakeOptions(s);
  options.resultReady = [&] {
    RenderThread* thread = self.load();
    if (!thread || !thread->hasResults()) ++wakesWithoutResult;
    ++wakes;
  };
  RenderThread thread(sharedContext(), options);
  self = &thread;
  EXPECT_FALSE(thread.hasResults());
  thread.submit(job(1));
  s.waitHeld();
  thread.show(job(2));
  thread.show(job(3)); // answers 2 cancelled at once, without drawing it
  EXPECT_EQ(wakes, 0);
  s.release();
  // Nothing is taken until both wakes came (a generous bound, not a speed check).
  for (int i = 0; i < 1000 && wakes < 2; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(wakesWithoutResult, 0);
  EXPECT_EQ(thread.takeResults().size(), 3u);
  EXPECT_FALSE(thread.hasResults());
}

TEST(RenderThread, SlowFramesMakeSubmitsWaitOnlyWhileInteractive) {
  struct Case {
    bool interactive;
    std::vector<bool> waited; // the mode in force at the start of draws 2 to 5
  };
  const Case cases[] = {{true, {true, true, true, false}}, {false, {false, false, false, false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interactive);
    Script s;
    s.drawMs = {70, 50, 45, 35, 10};
    RenderThread thread(sharedContext(), fakeOptions(s));
    thread.interactive = c.interactive;
    for (int f = 1; f <= 5; ++f)
      thread.submit(job(f));
    auto results = collect(thread, 5);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_NEAR(results[0].ms, 70, 1e-6);
    EXPECT_NEAR(results[3].ms, 35, 1e-6);
    std::lock_guard lock(s.mutex);
    ASSERT_EQ(s.waitedOnEntry.size(), 5u);
    EXPECT_FALSE(s.waitedOnEntry[0]);
    EXPECT_EQ(std::vector<bool>(s.waitedOnEntry.begin() + 1, s.waitedOnEntry.end()), c.waited);
  }
}

TEST(RenderThread, OldestInFlight) {
  Script s;
  s.holdNext = true;
  RenderThread thread(sharedContext(), fakeOptions(s));
  EXPECT_EQ(thread.oldestInFlight().seq, 0u);
  thread.submit(job(1));
  s.waitHeld();
  thread.show(job(2));
  s.clock.advance(1.5);
  const OldestJob oldest = thread.oldestInFlight();
  EXPECT_EQ(oldest.seq, 1u); // equal times: the lower seq
  EXPECT_DOUBLE_EQ(oldest.age, 1.5);
  EXPECT_FALSE(oldest.show);
  s.release();
  collect(thread, 2);
  EXPECT_EQ(thread.oldestInFlight().seq, 0u);
}

TEST(RenderThread, TimingLines) {
  testing::TempDir dir;
  const std::string file = dir.file("timing.txt");
  Script s;
  s.drawMs = {12.5, 3};
  {
    RenderThread thread(sharedContext(), fakeOptions(s, file));
    RenderJob shown = job(12, 8, 6);
    thread.show(std::move(shown));
    ASSERT_EQ(collect(thread, 1).size(), 1u);
    thread.submit(job(3, 4, 2));
    ASSERT_EQ(collect(thread, 1).size(), 1u);
  }
  std::ifstream in(file);
  std::string first, second, third;
  ASSERT_TRUE(std::getline(in, first));
  ASSERT_TRUE(std::getline(in, second));
  EXPECT_FALSE(std::getline(in, third));
  EXPECT_EQ(first, "frame 12 8x6 show: draw 12.5, cache copy 0.0, flush 0.0 ms");
  EXPECT_EQ(second, "frame 3 4x2: draw 3.0, cache copy 0.0, flush 0.0 ms");
}

TEST(RenderThread, DestroyingWaitsForTheFrameInHand) {
  Script s;
  s.holdNext = true;
  auto thread = std::make_unique<RenderThread>(sharedContext(), fakeOptions(s));
  thread->submit(job(1));
  thread->submit(job(2));
  s.waitHeld();
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    s.release();
  });
  thread.reset();
  releaser.join();
  std::lock_guard lock(s.mutex);
  EXPECT_EQ(s.drawn, (std::vector<std::int64_t>{1})); // finished; the waiting job was dropped
}

// Draws by opening a FIFO that no one writes, as a reader of such a file
// would: the open never returns.
class StuckDrawer : public FrameDrawer {
public:
  StuckDrawer(std::string fifo, std::atomic<bool>& entered)
      : fifo_(std::move(fifo)), entered_(entered) {}
  bool draw(const core::SceneFrame&, const View&, wgpu::Texture&) override {
    entered_ = true;
    const int fd = ::open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return true;
  }
  void purge(double) override {}
  void clearCaches() override {}
  void prefetch(const std::vector<FootageRequest>&) override {}
  PrefetchStats stats() override { return {}; }

private:
  std::string fifo_;
  std::atomic<bool>& entered_;
};

// A thread that never comes back from a read cannot be joined; the program
// ends without it instead of waiting for good.
TEST(RenderThreadDeathTest, AThreadThatNeverReturnsDoesNotKeepTheProgramRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir dir;
  const std::string fifo = dir.file("never.mp4");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        std::atomic<bool> entered{false};
        RenderThread::Options options;
        options.makeDrawer = [&](gpu::Context&) {
          return std::make_unique<StuckDrawer>(fifo, entered);
        };
        options.stopSeconds = 0.2;
        // A guard: should the destructor wait for good, a writer releases
        // the open after 10 s and the exit code below fails the test.
        std::thread guard([&] {
          std::this_thread::sleep_for(10s);
          for (;;) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(50ms);
          }
        });
        {
          RenderThread thread(sharedContext(), options);
          thread.show(job(1));
          for (int i = 0; i < 1000 && !entered; ++i)
            std::this_thread::sleep_for(10ms);
        }
        std::_Exit(3); // only when the destructor came back (the guard is never joined)
      },
      ::testing::ExitedWithCode(0), "render thread: still busy 0.2 s after the stop");
}

// A video reader whose read waits for its stop, as a read of a file on a
// stalled disk would, short of the stop.
class StalledReader : public media::VideoReader {
public:
  explicit StalledReader(std::atomic<int>& reading) : reading_(reading) {
    info.width = 64;
    info.height = 36;
    info.frameCount = 100;
  }
  bool read(std::int64_t, media::VideoFrame&) override {
    ++reading_;
    while (!stopRequested())
      std::this_thread::sleep_for(1ms);
    --reading_;
    return false;
  }

private:
  std::atomic<int>& reading_;
};

// Draws a video frame through the footage frames, as the renderer does,
// and stops as the renderer's drawer does.
class FootageDrawer : public FrameDrawer {
public:
  FootageDrawer(gpu::Context& context, std::atomic<int>& reading)
      : footage_(context, [&reading](const std::string&) {
          return std::make_unique<StalledReader>(reading);
        }) {}
  bool draw(const core::SceneFrame&, const View&, wgpu::Texture&) override {
    footage_.videoFrame("stalled.mp4", 3, true, FootageRef{1, 0, -1});
    return true;
  }
  void purge(double) override {}
  void clearCaches() override {}
  void prefetch(const std::vector<FootageRequest>&) override {}
  PrefetchStats stats() override { return {}; }
  void interrupt() override { footage_.interruptReads(); }

private:
  FootageFrames footage_;
};

// The stop ends a video read under way rather than waiting it out: the
// thread is joined (the exit code says the destructor came back) instead of
// being left behind with "still busy".
TEST(RenderThreadDeathTest, TheStopEndsAVideoReadUnderWay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<int> reading{0};
        RenderThread::Options options;
        options.makeDrawer = [&](gpu::Context& context) {
          return std::make_unique<FootageDrawer>(context, reading);
        };
        options.stopSeconds = 60; // the tests' bound: far past an interrupted read
        {
          RenderThread thread(sharedContext(), options);
          thread.show(job(1));
          for (int i = 0; i < 6000 && reading == 0; ++i)
            std::this_thread::sleep_for(10ms);
          if (reading == 0) std::_Exit(4); // the read never began
        }
        std::_Exit(reading == 0 ? 7 : 5); // 5: the destructor came back with a read going on
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(RenderThread, RealRendererReadBackEqualsAnEightBitDraw) {
  RenderThread thread(sharedContext());
  RenderJob j;
  j.key = FrameKey{1, 0, 0, 1};
  j.scene.width = 16;
  j.scene.height = 8;
  j.scene.background = {0, 0, 0, 0};
  j.scene.layers = {render::fixtures::solidLayer(0, 0, 8, 8, {1, 0.5, 0.25, 1}),
                    render::fixtures::solidLayer(4, 2, 8, 4, {0.2, 0.4, 1, 1}, 0.5)};
  j.view.width = 16;
  j.view.height = 8;
  j.view.transform = {1, 0, 0, 1, 0, 0};
  j.view.background = false;
  j.cacheCopy = true;
  const core::SceneFrame scene = j.scene;
  const View view = j.view;
  thread.show(std::move(j));
  auto results = collect(thread, 1);
  ASSERT_EQ(results.size(), 1u);
  const RenderResult& r = results[0];
  ASSERT_TRUE(r.cached);
  ASSERT_TRUE(r.picture);
  EXPECT_FALSE(r.texture);
  EXPECT_TRUE(r.cacheable);
  ASSERT_EQ(r.cached->width, 16);
  ASSERT_EQ(r.cached->height, 8);
  ASSERT_EQ(r.cached->byteSize(), 16u * 8 * 4);

  // The same frame drawn by a renderer of the test's own into an 8-bit
  // premultiplied sRGB surface: the surface encodes with the fast sRGB
  // curve, the read-back with the exact one, so a code may differ by one
  // and never by more. The picture for the window is that surface's bytes
  // in blue-green-red order.
  Renderer renderer(sharedContext());
  const gfx::ImageRef linear = renderer.render(scene, view).image;
  ASSERT_TRUE(linear);
  auto surface = gfx::Surface::make(16, 8, gfx::PixelFormat::RGBA8);
  gfx::Paint src;
  src.blendMode = gfx::BlendMode::Src;
  surface->canvas().drawImage(linear, 0, 0, {}, &src);
  const gfx::Pixels& drawn = surface->pixels();
  ASSERT_EQ(drawn.bytes.size(), r.cached->byteSize());
  ASSERT_EQ(r.picture->pixels().bytes.size(), drawn.bytes.size());
  const auto* shown = reinterpret_cast<const std::uint8_t*>(r.picture->pixels().bytes.data());
  int equal = 0;
  for (std::size_t i = 0; i < drawn.bytes.size(); ++i) {
    const int a = r.cached->data()[i], b = static_cast<int>(drawn.bytes[i]);
    ASSERT_LE(std::abs(a - b), 1) << i;
    equal += a == b;
    constexpr std::size_t kInBgra[4] = {2, 1, 0, 3};
    ASSERT_EQ(int(shown[i - i % 4 + kInBgra[i % 4]]), b) << i;
  }
  EXPECT_GE(equal, static_cast<int>(drawn.bytes.size()) * 3 / 4);

  // Opaque orange at (1, 1), blue at half opacity over it at (6, 4), nothing at (14, 0).
  const std::uint8_t* p = r.cached->data();
  const auto at = [&](int x, int y) { return p + (std::size_t(y) * 16 + x) * 4; };
  EXPECT_EQ(at(1, 1)[0], 255);
  EXPECT_EQ(at(1, 1)[3], 255);
  EXPECT_EQ(at(6, 4)[3], 255);
  EXPECT_GT(at(6, 4)[2], at(1, 1)[2]);
  EXPECT_EQ(at(14, 0)[3], 0);
  EXPECT_EQ(at(10, 4)[3], 128); // the half-opaque blue alone
}

TEST(RenderThread, ShowJobsComeEncodedForTheWindowWithTheBytesOfTheDrawnFrame) {
  // Half-covered pixels and a half-opaque layer, so that the premultiplied
  // encoding is tried on more than whole values.
  const core::SceneFrame scene = render::fixtures::frameWith(
      40, 24,
      {render::fixtures::solidLayer(0.5, 0.25, 21, 13, {1, 0.5, 0.25, 1}),
       render::fixtures::solidLayer(7.3, 4.6, 30, 14, {0.2, 0.4, 1, 1}, 0.45)});
  const View view = render::fixtures::viewFor(40, 24);

  // The frame drawn by a renderer of the test's own, its rows stored into
  // premultiplied sRGB bytes one by one.
  Renderer renderer(sharedContext());
  const gfx::ImageRef linear = renderer.render(scene, view).image;
  ASSERT_TRUE(linear);
  auto expected = gfx::Pixels::make(
      {40, 24, gfx::PixelFormat::BGRA8, gfx::AlphaType::Premul, gfx::Transfer::Srgb});
  std::vector<float> row(40 * 4);
  int partial = 0;
  for (int y = 0; y < 24; ++y) {
    linear->pixels().loadRow(y, 0, 40, row.data());
    expected->storeRow(y, 0, 40, row.data());
    for (int x = 0; x < 40; ++x)
      partial += row[std::size_t(x) * 4 + 3] > 0.01f && row[std::size_t(x) * 4 + 3] < 0.99f;
  }
  EXPECT_GT(partial, 10);

  // Only a frame read back for the cache is drawn into a texture, which
  // then waits in the pool; the others take none.
  struct Case {
    const char* name;
    bool viewerPaint, cacheCopy;
    std::size_t pooled;
  };
  const Case cases[] = {
      {"the live viewer's picture", true, false, 0},
      {"a cache-mode show job", false, false, 0},
      {"a cache-mode show job read back for the cache", false, true, 1},
  };
  RenderThread thread(sharedContext());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderJob j;
    j.key = FrameKey{1, 0, c.viewerPaint ? 1 : 2, 1};
    j.scene = scene;
    j.view = view;
    j.viewerPaint = c.viewerPaint;
    j.cacheCopy = c.cacheCopy;
    thread.show(std::move(j));
    std::vector<RenderResult> shown = collect(thread, 1);
    ASSERT_EQ(shown.size(), 1u);
    // The picture instead of a texture.
    const gfx::ImageRef& picture = shown[0].picture;
    ASSERT_TRUE(picture);
    EXPECT_FALSE(shown[0].texture);
    EXPECT_TRUE(shown[0].cacheable);
    EXPECT_EQ(bool(shown[0].cached), c.cacheCopy);
    EXPECT_EQ(thread.pooledTextures(), c.pooled);
    const gfx::ImageInfo& info = picture->info();
    EXPECT_EQ(info.format, gfx::PixelFormat::BGRA8);
    EXPECT_EQ(info.alpha, gfx::AlphaType::Premul);
    EXPECT_EQ(info.transfer, gfx::Transfer::AsStored);
    ASSERT_EQ(picture->width(), 40);
    ASSERT_EQ(picture->height(), 24);
    EXPECT_TRUE(picture->pixels().bytes == expected->bytes);
  }
}

// The window's picture of a frame is encoded as the frame's last pass writes
// its rows where it can, and after the draw where it cannot: either way the
// bytes of the frame drawn alone and encoded row by row afterwards. The
// table runs twice through one drawer, so that every frame is drawn over
// the rows of another.
TEST(RenderThread, WindowPicturesHoldTheBytesOfTheFrameEncodedAfterItsDraw) {
  effects::installCatalogue();
  using render::fixtures::solidLayer;
  const core::SceneFrame open = [] {
    core::SceneFrame f =
        render::fixtures::frameWith(40, 24,
                                    {solidLayer(0.5, 0.25, 21, 13, {1, 0.5, 0.25, 1}, 0.6),
                                     solidLayer(7.3, 4.6, 30, 14, {0.2, 0.4, 1, 1}, 0.45)});
    f.background = {0.3, 0.6, 0.1, 1};
    return f;
  }();
  const auto blurred = [](bool barAbove) {
    core::SceneFrame f = render::fixtures::frameWith(
        48, 20,
        {solidLayer(0, 0, 24, 20, {1, 1, 1, 1}), solidLayer(24, 0, 24, 20, {0, 0, 0, 0.5})});
    f.background = {0.3, 0.6, 0.1, 1};
    core::SceneLayer adjust;
    adjust.kind = int(core::SceneKind::Solid);
    adjust.adjustment = true;
    adjust.size = {48, 20};
    adjust.matrix = render::fixtures::translation(24, 10);
    core::SceneEffect blur;
    blur.match = "tarn.gaussianBlur";
    blur.params.emplace_back("amount", 3.0);
    adjust.effects.push_back(blur);
    f.layers.push_back(adjust);
    if (barAbove) f.layers.push_back(solidLayer(6, 5, 30, 7, {0.1, 0.2, 0.9, 0.6}));
    return f;
  };
  const auto view = [](int w, int h, bool background, double dy = 0) {
    View v = render::fixtures::viewFor(w, h);
    v.background = background;
    v.transform.f = dy;
    return v;
  };
  struct Case {
    const char* name;
    core::SceneFrame scene;
    View view;
  };
  const Case cases[] = {
      {"the background behind half see-through layers", open, view(40, 24, true)},
      {"without background", open, view(40, 24, false)},
      {"the composition inside a taller view", open, view(40, 30, true, 3.5)},
      {"a bar over a blurred frame", blurred(true), view(48, 20, true)},
      {"a bar over a blurred frame, without background", blurred(true), view(48, 20, false)},
      {"a blur last, taking the background along", blurred(false), view(48, 20, true)},
  };
  std::unique_ptr<FrameDrawer> drawer = rendererDrawer(sharedContext());
  Renderer renderer(sharedContext());
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const int w = c.view.width, h = c.view.height;
      const gfx::ImageRef linear = renderer.render(c.scene, c.view).image;
      ASSERT_TRUE(linear);
      auto expected = gfx::Pixels::make(
          {w, h, gfx::PixelFormat::BGRA8, gfx::AlphaType::Premul, gfx::Transfer::Srgb});
      std::vector<float> row(std::size_t(w) * 4);
      for (int y = 0; y < h; ++y) {
        linear->pixels().loadRow(y, 0, w, row.data());
        expected->storeRow(y, 0, w, row.data());
      }
      bool cacheable = false;
      const gfx::ImageRef picture = drawer->drawForWindow(c.scene, c.view, cacheable);
      ASSERT_TRUE(picture);
      EXPECT_TRUE(cacheable);
      EXPECT_EQ(picture->info().transfer, gfx::Transfer::AsStored);
      ASSERT_EQ(picture->width(), w);
      ASSERT_EQ(picture->height(), h);
      EXPECT_TRUE(picture->pixels().bytes == expected->bytes);
    }
}

} // namespace
} // namespace tarn::render
