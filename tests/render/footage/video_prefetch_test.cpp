#include "render/footage/video_prefetch.h"

#include "core/base/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarn::render {
namespace {

using namespace std::chrono_literals;

// What the fake readers share: the order frames were decoded in, and a gate
// that holds chosen frames' decodes until it opens.
struct Shared {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::int64_t> decoded;
  std::set<std::int64_t> held;          // frames whose decode waits for `open`
  std::set<std::int64_t> entered;       // held frames the worker is decoding
  std::set<std::int64_t> large;         // frames of 11 MB, whose window is 24 steps
  std::set<std::int64_t> failing;       // frames whose decode fails
  std::map<std::int64_t, int> attempts; // decodes begun, by frame
  int stopped = 0;                      // held decodes ended by the reader's stop
  bool open = false;
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};

  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  // Waits until the worker is inside the decode of a held frame.
  bool waitEntered(std::int64_t frame) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 60s, [&] { return entered.contains(frame); });
  }
  std::vector<std::int64_t> log() {
    std::lock_guard lock(m);
    return decoded;
  }
};

class SharedFakeReader : public media::VideoReader {
public:
  explicit SharedFakeReader(Shared& shared) : shared_(&shared) {}
  ~SharedFakeReader() override { ++shared_->closed; }
  bool read(std::int64_t frame, media::VideoFrame& out) override {
    std::unique_lock lock(shared_->m);
    ++shared_->attempts[frame];
    if (shared_->held.contains(frame)) {
      shared_->entered.insert(frame);
      shared_->cv.notify_all();
      // Held as a read of a stalled file would be, short of the reader's stop.
      while (!shared_->open) {
        if (stopRequested()) {
          ++shared_->stopped;
          return false;
        }
        shared_->cv.wait_for(lock, 1ms);
      }
    }
    if (shared_->failing.contains(frame)) return false;
    shared_->decoded.push_back(frame);
    out.width = 2;
    out.height = 1;
    out.pixels8.assign(shared_->large.contains(frame) ? 11000000 : 8, std::uint8_t(frame));
    return true;
  }
  bool readForDisplay(std::int64_t frame, media::VideoFrame& out) override {
    return read(frame, out);
  }

private:
  Shared* shared_;
};

VideoPrefetch::Opener opener(Shared& shared) {
  return [&shared](const std::string&) {
    ++shared.opened;
    return std::make_unique<SharedFakeReader>(shared);
  };
}

// Polls until the condition holds (the worker runs on its own). The limit
// only ends a test whose condition never comes; a loaded machine may take
// seconds.
template <class F> bool eventually(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

// How long get waits in tests that do not time that wait: long enough that
// a taker never gives up however the threads are scheduled.
constexpr auto kPatient = std::chrono::milliseconds(60000);

const FootageRef kLayer{7, 0, -1};

// The worker has decoded these frames and has nothing left to do until it
// is asked again, so its log is final.
bool settled(VideoPrefetch& prefetch, std::size_t frames) {
  const auto state = prefetch.state("a.mp4", 7);
  return state && state->decoding < 0 && state->frames.size() == frames;
}

// Opens the gate once a get call waits for a frame of the layer (`awaited`),
// so the decode ends with a taker waiting whatever the threads' timing; or
// once get has `returned` without waiting.
struct Releaser {
  std::atomic<bool> awaited{false}, returned{false};
  std::thread thread;

  Releaser(VideoPrefetch& prefetch, Shared& shared)
      : thread([this, &prefetch, &shared] {
          eventually([&] {
            awaited = prefetch.state("a.mp4", 7)->takers > 0;
            return awaited || returned;
          });
          shared.release();
        }) {}
  void join() {
    returned = true;
    thread.join();
  }
};

TEST(DecodeWindow, AdaptsToFrameSize) {
  struct Case {
    std::size_t bytes;
    std::int64_t window;
  };
  const Case cases[] = {
      {0, 30}, // an empty frame counts as one byte, not a division by zero
      {1, 30}, {3840 * 2160 * 4, 8}, {1920 * 1080 * 4, 30}, {7680 * 4320 * 8, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decodeWindow(c.bytes), c.window) << c.bytes;
}

TEST(VideoPrefetch, PlayingForwardDecodesTheWindowAhead) {
  // 24 steps at first; small frames then widen the window to 30.
  Shared shared;
  VideoPrefetch prefetch(opener(shared));
  prefetch.play("a.mp4", kLayer, 0, 1000);
  ASSERT_TRUE(eventually([&] { return settled(prefetch, 30); }));
  std::vector<std::int64_t> expected;
  for (int f = 1; f <= 30; ++f)
    expected.push_back(f);
  EXPECT_EQ(shared.log(), expected);
  EXPECT_EQ(prefetch.state("a.mp4", 7)->step, 1);
  EXPECT_EQ(prefetch.state("a.mp4", 7)->window, 30);
  EXPECT_EQ(shared.opened, 1);
  media::VideoFrame frame;
  EXPECT_TRUE(prefetch.get("a.mp4", 7, 5, frame));
  EXPECT_EQ(frame.pixels8[0], 5);
  EXPECT_FALSE(prefetch.get("a.mp4", 7, 5, frame)); // handed over once
  EXPECT_FALSE(prefetch.get("b.mp4", 7, 5, frame));
  const PrefetchStats stats = prefetch.stats();
  EXPECT_EQ(stats.hits, 1u);
  EXPECT_EQ(stats.misses, 2u);
}

TEST(VideoPrefetch, AReaderThatReachedTheLayersLastFrameIsClosedAndOpenedAgainWhenNeeded) {
  Shared shared;
  VideoPrefetch prefetch(opener(shared));
  // A window past the end of the file: the reader decodes frame 4 last.
  prefetch.play("a.mp4", kLayer, 0, 5);
  ASSERT_TRUE(eventually([&] { return shared.closed == 1; }));
  EXPECT_TRUE(settled(prefetch, 4)); // the frames decoded stay
  media::VideoFrame frame;
  EXPECT_TRUE(prefetch.get("a.mp4", 7, 4, frame));
  EXPECT_EQ(frame.pixels8[0], 4);
  // Played from the start again, frame 4 is decoded anew on a fresh reader.
  prefetch.play("a.mp4", kLayer, 1, 5);
  ASSERT_TRUE(eventually([&] { return shared.opened == 2 && shared.closed == 2; }));
  EXPECT_EQ(shared.log(), (std::vector<std::int64_t>{1, 2, 3, 4, 4}));

  // A layer whose window ends before its last frame keeps its reader.
  Shared longer;
  VideoPrefetch ahead(opener(longer));
  ahead.play("a.mp4", kLayer, 0, 1000);
  ASSERT_TRUE(eventually([&] { return settled(ahead, 30); }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(longer.closed, 0);
}

TEST(VideoPrefetch, StepFollowsThePlayedFrames) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> frames;
    std::int64_t step;
  };
  const Case cases[] = {
      {"every second frame", {10, 12, 14}, 2},
      {"a jump forward", {10, 110}, 1},
      {"a jump backward", {200, 100}, -1},
      {"three at a time", {10, 13, 16}, 3},
      // One move, or moves that differ, are draws falling behind, not a
      // faster rate: the frames between are not skipped.
      {"one move of three", {10, 13}, 1},
      {"uneven moves", {10, 11, 14, 15, 17}, 1},
      {"one reversal keeps the direction", {10, 11, 12, 11}, 1},
      {"two reversals turn it", {10, 11, 12, 11, 10}, -1},
      {"the same frame again", {10, 11, 11}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shared shared;
    VideoPrefetch prefetch(opener(shared));
    for (const std::int64_t f : c.frames)
      prefetch.play("a.mp4", kLayer, f, 1000);
    EXPECT_EQ(prefetch.state("a.mp4", 7)->step, c.step);
  }
}

TEST(VideoPrefetch, BackwardPlaybackDecodesForwardBatches) {
  Shared shared;
  shared.held = {102};
  shared.large = {102}; // sets the window to 24 steps
  VideoPrefetch prefetch(opener(shared));
  prefetch.play("a.mp4", kLayer, 101, 1000);
  ASSERT_TRUE(shared.waitEntered(102));
  prefetch.play("a.mp4", kLayer, 100, 1000); // one step back: step −1
  shared.release();
  ASSERT_TRUE(eventually([&] { return shared.log().size() >= 25; }));
  std::vector<std::int64_t> expected{102};
  for (int f = 76; f <= 99; ++f)
    expected.push_back(f);
  const std::vector<std::int64_t> log = shared.log();
  EXPECT_EQ(std::vector<std::int64_t>(log.begin(), log.begin() + 25), expected);
  // 102 fell outside the backward window and was dropped.
  const auto state = prefetch.state("a.mp4", 7);
  EXPECT_FALSE(std::count(state->frames.begin(), state->frames.end(), 102));
  EXPECT_EQ(state->frames.back(), 99);
}

TEST(VideoPrefetch, GetWaitsForTheFrameBeingDecoded) {
  Shared shared;
  shared.held = {1};
  VideoPrefetch prefetch(opener(shared), {}, {}, kPatient);
  prefetch.play("a.mp4", kLayer, 0, 1000);
  ASSERT_TRUE(shared.waitEntered(1));
  Releaser releaser(prefetch, shared);
  media::VideoFrame frame;
  const bool got = prefetch.get("a.mp4", 7, 1, frame);
  releaser.join();
  EXPECT_TRUE(releaser.awaited); // the frame was still being decoded when get asked
  ASSERT_TRUE(got);
  EXPECT_EQ(frame.pixels8[0], 1);
}

// A frame ahead of the one the worker decodes now comes from the worker,
// which reads on to it, rather than from the drawing thread's own reader,
// which would seek back to a key frame: get waits for it.
TEST(VideoPrefetch, GetWaitsForAFrameTheWorkerDecodesOnItsWay) {
  Shared shared;
  shared.held = {3};
  VideoPrefetch prefetch(opener(shared), {}, {}, kPatient);
  prefetch.play("a.mp4", kLayer, 0, 1000);
  ASSERT_TRUE(shared.waitEntered(3));
  Releaser releaser(prefetch, shared);
  media::VideoFrame frame;
  const bool got = prefetch.get("a.mp4", 7, 5, frame);
  releaser.join();
  EXPECT_TRUE(releaser.awaited);
  ASSERT_TRUE(got);
  EXPECT_EQ(frame.pixels8[0], 5);
  // A frame taken already does not come again: no wait for it.
  EXPECT_FALSE(prefetch.get("a.mp4", 7, 5, frame));
}

// After a jump the shown frame itself is decoded first once the drawing
// thread waits for it, before the frames after it.
TEST(VideoPrefetch, AnAwaitedShownFrameIsDecodedFirst) {
  Shared shared;
  shared.held = {1};
  VideoPrefetch prefetch(opener(shared), {}, {}, kPatient);
  prefetch.play("a.mp4", kLayer, 0, 1000);
  ASSERT_TRUE(shared.waitEntered(1));
  prefetch.play("a.mp4", kLayer, 400, 1000);
  Releaser releaser(prefetch, shared);
  media::VideoFrame frame;
  const bool got = prefetch.get("a.mp4", 7, 400, frame);
  releaser.join();
  EXPECT_TRUE(releaser.awaited);
  ASSERT_TRUE(got);
  EXPECT_EQ(frame.pixels8[0], std::uint8_t(400));
  const std::vector<std::int64_t> log = shared.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], 1);
  EXPECT_EQ(log[1], 400);
}

// The decode of the asked frame itself is waited for to its end, however
// long past takeWait it takes (a 4K frame after a seek on a busy machine):
// giving up would only decode it a second time beside the worker. A frame
// that is neither being decoded nor coming is not waited for.
TEST(VideoPrefetch, GetWaitsForTheDecodeOfItsFrameHoweverLongItTakes) {
  Shared shared;
  shared.held = {1};
  VideoPrefetch prefetch(opener(shared), {}, {}, 10ms);
  prefetch.play("a.mp4", kLayer, 0, 1000);
  ASSERT_TRUE(shared.waitEntered(1));
  // Opens the gate once get has waited twenty times takeWait.
  std::thread late([&] {
    eventually([&] { return prefetch.state("a.mp4", 7)->takers > 0; });
    std::this_thread::sleep_for(200ms);
    shared.release();
  });
  media::VideoFrame frame;
  const bool got = prefetch.get("a.mp4", 7, 1, frame);
  late.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(frame.pixels8[0], 1);
  EXPECT_FALSE(prefetch.get("a.mp4", 7, 900, frame));
}

// Waits that could otherwise last: each answers once the event it waits
// for comes (a failed decode, the stop), within the tests' bound.
bool answersFalse(std::future<bool>& answer) {
  return answer.wait_for(60s) == std::future_status::ready && !answer.get();
}

// A taker waiting for the decode of its frame stops waiting when that decode
// fails (it decodes the frame itself), and the worker does not try the
// frame again at once.
TEST(VideoPrefetch, AFailedDecodeEndsTheWaitForItsFrame) {
  Shared shared;
  shared.held = {0};
  shared.failing = {0};
  VideoPrefetch prefetch(opener(shared), {}, {}, kPatient);
  prefetch.play("a.mp4", kLayer, 0, 1000, true);
  ASSERT_TRUE(shared.waitEntered(0));
  Releaser releaser(prefetch, shared);
  std::future<bool> answer = std::async(std::launch::async, [&] {
    media::VideoFrame frame;
    return prefetch.get("a.mp4", 7, 0, frame);
  });
  const bool answered = answersFalse(answer);
  releaser.join();
  if (!answered) prefetch.interrupt(); // lets the waiting get end
  EXPECT_TRUE(answered);
  EXPECT_TRUE(releaser.awaited);
  // The worker went on to the frames after it.
  EXPECT_TRUE(eventually([&] {
    const auto state = prefetch.state("a.mp4", 7);
    return state && state->frames.size() == 30;
  }));
  std::lock_guard lock(shared.m);
  EXPECT_EQ(shared.attempts[0], 1);
}

// interrupt ends the worker's read under way (through the reader's stop)
// and the wait for its frame, and later takers are answered at once.
TEST(VideoPrefetch, InterruptEndsAReadUnderWayAndTheWaitForIt) {
  Shared shared;
  shared.held = {1};
  VideoPrefetch prefetch(opener(shared), {}, {}, kPatient);
  prefetch.play("a.mp4", kLayer, 0, 1000);
  ASSERT_TRUE(shared.waitEntered(1));
  std::future<bool> answer = std::async(std::launch::async, [&] {
    media::VideoFrame frame;
    return prefetch.get("a.mp4", 7, 1, frame);
  });
  ASSERT_TRUE(eventually([&] { return prefetch.state("a.mp4", 7)->takers > 0; }));
  prefetch.interrupt();
  const bool answered = answersFalse(answer);
  if (!answered) shared.release();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(shared.m);
    return shared.stopped == 1;
  }));
  media::VideoFrame frame;
  EXPECT_FALSE(prefetch.get("a.mp4", 7, 2, frame));
}

// The shown frame after a jump is decoded next, once the decode the worker
// is in ends, however long that takes: get waits for it past takeWait
// rather than leave it to a second reader.
TEST(VideoPrefetch, GetWaitsPastTheTakeWaitForTheShownFrameTheWorkerDecodesNext) {
  Shared shared;
  shared.held = {1};
  VideoPrefetch prefetch(opener(shared), {}, {}, 100ms);
  prefetch.play("a.mp4", kLayer, 0, 1000);
  ASSERT_TRUE(shared.waitEntered(1));
  prefetch.play("a.mp4", kLayer, 400, 1000);
  // Opens the gate once get has waited three times takeWait.
  std::thread late([&] {
    eventually([&] { return prefetch.state("a.mp4", 7)->takers > 0; });
    std::this_thread::sleep_for(300ms);
    shared.release();
  });
  media::VideoFrame frame;
  const bool got = prefetch.get("a.mp4", 7, 400, frame);
  late.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(frame.pixels8[0], std::uint8_t(400));
}

// A frame the playhead leaves behind while it is being decoded is stored
// unprepared (and dropped at once): its conversion would only hold up the
// frame now wanted.
TEST(VideoPrefetch, AFrameLeftBehindDuringItsDecodeIsNotPrepared) {
  Shared shared;
  shared.held = {1};
  std::mutex m;
  std::vector<std::uint8_t> prepared;
  const gfx::ImageRef image = gfx::Image::wrap(
      gfx::Pixels::make({2, 1, gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul}));
  VideoPrefetch prefetch(opener(shared), {}, [&](const media::VideoFrame& frame) {
    std::lock_guard lock(m);
    prepared.push_back(frame.pixels8.at(0));
    return image;
  });
  prefetch.play("a.mp4", kLayer, 0, 1000);
  ASSERT_TRUE(shared.waitEntered(1));
  prefetch.play("a.mp4", kLayer, 200, 1000);
  shared.release();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return prepared.size() >= 3;
  }));
  std::lock_guard lock(m);
  EXPECT_EQ(std::count(prepared.begin(), prepared.end(), std::uint8_t(1)), 0);
  EXPECT_EQ(prepared.front(), std::uint8_t(201));
}

// A layer whose own entry went stale (a draw slower than three seconds)
// starts afresh from the new frame on the reader it had: no second decoder.
// Another layer's stale entry of the same file is dropped with its reader.
TEST(VideoPrefetch, ALayersOwnStaleEntryKeepsItsReader) {
  Shared shared;
  core::ManualClock clock(100.0);
  VideoPrefetch prefetch(opener(shared), &clock);
  prefetch.play("a.mp4", {9, 0, -1}, 0, 1000);
  prefetch.play("a.mp4", kLayer, 0, 1000);
  ASSERT_TRUE(eventually([&] {
    const auto other = prefetch.state("a.mp4", 9);
    return settled(prefetch, 30) && other && other->decoding < 0 && other->frames.size() == 30;
  }));
  ASSERT_EQ(shared.opened, 2);
  clock.set(104.0);
  prefetch.play("a.mp4", kLayer, 500, 1000);
  EXPECT_FALSE(prefetch.state("a.mp4", 9));
  const auto state = prefetch.state("a.mp4", 7);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->wanted, 500);
  // Nothing from before the jump (the worker may have decoded on already).
  for (const std::int64_t f : state->frames)
    EXPECT_GT(f, 500);
  ASSERT_TRUE(eventually([&] { return settled(prefetch, 30); }));
  EXPECT_EQ(shared.opened, 2);
  EXPECT_EQ(shared.log().back(), 530);
}

TEST(VideoPrefetch, HintsGiveWayToAPlayingLayerForThreeSeconds) {
  Shared shared;
  shared.held = {1}; // keeps the worker busy so only the bookkeeping is seen
  core::ManualClock clock(100.0);
  VideoPrefetch prefetch(opener(shared), &clock);
  prefetch.play("a.mp4", kLayer, 0, 1000);
  clock.set(102.0);
  prefetch.want("a.mp4", kLayer, 50, 1000);
  EXPECT_EQ(prefetch.state("a.mp4", 7)->wanted, 0);
  EXPECT_FALSE(prefetch.state("a.mp4", 7)->hint);
  clock.set(103.0);
  prefetch.want("a.mp4", kLayer, 50, 1000);
  EXPECT_EQ(prefetch.state("a.mp4", 7)->wanted, 50);
  EXPECT_TRUE(prefetch.state("a.mp4", 7)->hint);
  shared.release();
}

TEST(VideoPrefetch, HintsDecodeAtMostSixFrames) {
  Shared shared;
  VideoPrefetch prefetch(opener(shared));
  prefetch.want("a.mp4", kLayer, 40, 1000);
  ASSERT_TRUE(eventually([&] { return settled(prefetch, 6); }));
  EXPECT_EQ(shared.log(), (std::vector<std::int64_t>{40, 41, 42, 43, 44, 45}));
}

TEST(VideoPrefetch, ForgetDuringADecodeDiscardsTheEntryAfterIt) {
  Shared shared;
  shared.held = {1};
  VideoPrefetch prefetch(opener(shared));
  prefetch.play("a.mp4", kLayer, 0, 1000);
  ASSERT_TRUE(shared.waitEntered(1));
  prefetch.forget("a.mp4");
  EXPECT_TRUE(prefetch.state("a.mp4", 7)->cancelled);
  shared.release();
  ASSERT_TRUE(eventually([&] { return !prefetch.state("a.mp4", 7); }));
  media::VideoFrame frame;
  EXPECT_FALSE(prefetch.get("a.mp4", 7, 1, frame));
  EXPECT_EQ(prefetch.stats().decoded, 0u);
  EXPECT_EQ(shared.log(), (std::vector<std::int64_t>{1}));
}

TEST(VideoPrefetch, AFileThatCannotBeOpenedAsksForNoMoreWork) {
  std::atomic<int> attempts{0};
  VideoPrefetch prefetch([&](const std::string&) {
    ++attempts;
    return std::unique_ptr<media::VideoReader>();
  });
  prefetch.play("missing.mp4", kLayer, 0, 100);
  ASSERT_TRUE(eventually([&] { return prefetch.state("missing.mp4", 7)->failed; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(attempts, 1);
  media::VideoFrame frame;
  EXPECT_FALSE(prefetch.get("missing.mp4", 7, 1, frame));
}

TEST(VideoPrefetch, WorkerPreparesImagesOfItsFrames) {
  // Each decoded frame is turned into an image on the worker and handed over
  // with it; the frame then carries no pixels and the window is sized by the
  // image. A frame the preparation gives no image keeps its pixels.
  Shared shared;
  const gfx::ImageRef big = gfx::Image::wrap(
      gfx::Pixels::make({2000, 2000, gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul}));
  ASSERT_TRUE(big);
  std::mutex m;
  std::vector<std::uint8_t> prepared;
  VideoPrefetch prefetch(opener(shared), {}, [&](const media::VideoFrame& frame) {
    std::lock_guard lock(m);
    prepared.push_back(frame.pixels8.at(0));
    if (frame.pixels8[0] == 3) throw std::runtime_error("no memory");
    return frame.pixels8[0] == 2 ? gfx::ImageRef() : big;
  });
  prefetch.play("a.mp4", kLayer, 0, 5);
  ASSERT_TRUE(eventually([&] { return prefetch.stats().decoded >= 4; }));
  EXPECT_EQ(prefetch.state("a.mp4", 7)->window, 16); // 256 MiB over 16 MB
  {
    std::lock_guard lock(m);
    EXPECT_EQ(prepared, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  }
  struct Case {
    std::int64_t frame;
    bool image;
  };
  for (const Case c : {Case{1, true}, Case{2, false}, Case{3, false}, Case{4, true}}) {
    SCOPED_TRACE(c.frame);
    media::VideoFrame frame;
    gfx::ImageRef image;
    ASSERT_TRUE(prefetch.get("a.mp4", 7, c.frame, frame, &image));
    EXPECT_EQ(frame.width, 2);
    EXPECT_EQ(image, c.image ? big : nullptr);
    if (c.image)
      EXPECT_TRUE(frame.pixels8.empty());
    else
      ASSERT_EQ(frame.pixels8.size(), 8u);
  }
}

TEST(VideoPrefetch, AFrameAlreadyAwaitedIsHandedOverUnprepared) {
  // The taker would otherwise wait for the preparation too; it converts the
  // frame itself while the worker decodes on. Frames nobody waits for yet
  // are prepared.
  Shared shared;
  shared.held = {1};
  const gfx::ImageRef image = gfx::Image::wrap(
      gfx::Pixels::make({1, 1, gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul}));
  std::mutex m;
  std::vector<std::uint8_t> prepared;
  VideoPrefetch prefetch(
      opener(shared), {},
      [&](const media::VideoFrame& frame) {
        std::lock_guard lock(m);
        prepared.push_back(frame.pixels8.at(0));
        return image;
      },
      kPatient);
  prefetch.play("a.mp4", kLayer, 0, 4);
  ASSERT_TRUE(shared.waitEntered(1));
  Releaser releaser(prefetch, shared);
  media::VideoFrame frame;
  gfx::ImageRef got;
  const bool taken = prefetch.get("a.mp4", 7, 1, frame, &got);
  releaser.join();
  ASSERT_TRUE(releaser.awaited); // frame 1's decode ended with get waiting for it
  ASSERT_TRUE(taken);
  EXPECT_EQ(got, nullptr);
  ASSERT_EQ(frame.pixels8.size(), 8u);
  EXPECT_EQ(frame.pixels8[0], 1);
  // The window still starts at 0, so frame 1, once taken, may be decoded
  // again: every decode but the awaited one is prepared.
  ASSERT_TRUE(eventually([&] {
    const std::vector<std::int64_t> log = shared.log();
    std::lock_guard lock(m);
    const auto ones = std::count(log.begin(), log.end(), 1);
    return std::count(prepared.begin(), prepared.end(), 2) == 1 &&
           std::count(prepared.begin(), prepared.end(), 3) == 1 &&
           std::count(prepared.begin(), prepared.end(), 1) == ones - 1 &&
           prepared.size() + 1 == log.size();
  }));
  EXPECT_TRUE(prefetch.get("a.mp4", 7, 2, frame, &got));
  EXPECT_EQ(got, image);
}

// A gate in front of chosen frames' preparation: the prepare hook of a
// worker, holding those frames until it opens.
struct PrepareGate {
  std::mutex m;
  std::condition_variable cv;
  std::set<int> held, entered;
  bool open = false;
  gfx::ImageRef image = gfx::Image::wrap(
      gfx::Pixels::make({2, 1, gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul}));

  VideoPrefetch::Prepare hook() {
    return [this](const media::VideoFrame& frame) {
      std::unique_lock lock(m);
      const int f = frame.pixels8.at(0);
      entered.insert(f);
      cv.notify_all();
      if (held.contains(f)) cv.wait(lock, [&] { return open; });
      return image;
    };
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
  std::set<int> seen() {
    std::lock_guard lock(m);
    return entered;
  }
};

// Whether the worker comes to rest, decoding nothing, with exactly these
// frames of a.mp4's entry with the preparer.
bool preparingAlone(VideoPrefetch& prefetch, const std::vector<std::int64_t>& frames) {
  return eventually([&] {
    const auto state = prefetch.state("a.mp4", 7);
    return state->preparing == frames && state->decoding < 0;
  });
}

// Preparing a 4K frame takes about as long as decoding it: the worker
// hands each decoded frame to the preparer and decodes the next meanwhile,
// with a few frames queued at most. A queued frame goes to a taker as it
// came; the one being prepared is waited for and comes prepared.
TEST(VideoPrefetch, TheWorkerDecodesOnWhileAFrameIsPrepared) {
  Shared shared;
  PrepareGate gate;
  gate.held = {1};
  VideoPrefetch prefetch(opener(shared), {}, gate.hook(), kPatient);
  prefetch.play("a.mp4", kLayer, 0, 100);
  // Frame 1 is held in its preparation; 2 and 3 are decoded meanwhile and
  // queued, and the worker waits for room before decoding 4.
  ASSERT_TRUE(preparingAlone(prefetch, {1, 2, 3}));
  EXPECT_EQ(shared.log(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(gate.seen(), std::set<int>{1});
  EXPECT_EQ(prefetch.heldBytes(), 3 * 8u); // the frames in flight count
  media::VideoFrame frame;
  gfx::ImageRef got;
  ASSERT_TRUE(prefetch.get("a.mp4", 7, 3, frame, &got));
  EXPECT_EQ(got, nullptr);
  ASSERT_EQ(frame.pixels8.size(), 8u);
  EXPECT_EQ(frame.pixels8[0], 3);
  std::thread opener([&] {
    eventually([&] { return prefetch.state("a.mp4", 7)->takers > 0; });
    gate.release();
  });
  const bool taken = prefetch.get("a.mp4", 7, 1, frame, &got);
  opener.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(got, gate.image);
  EXPECT_TRUE(frame.pixels8.empty());
  // The rest of the window is decoded and prepared; frames 1 and 3, taken,
  // are not decoded again, and 3 was never prepared.
  ASSERT_TRUE(eventually([&] { return settled(prefetch, 28); })); // 2 and 4 … 30
  const std::vector<std::int64_t> log = shared.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), 3), 1);
  EXPECT_FALSE(gate.seen().contains(3));
  EXPECT_TRUE(gate.seen().contains(30));
}

// Frames with the preparer when their entry is forgotten, or made anew, are
// not stored: they may be pictures of a file that changed.
TEST(VideoPrefetch, ForgetWhileAFrameIsPreparedDropsIt) {
  Shared shared;
  PrepareGate gate;
  gate.held = {1};
  VideoPrefetch prefetch(opener(shared), {}, gate.hook(), kPatient);
  prefetch.play("a.mp4", kLayer, 0, 100);
  ASSERT_TRUE(eventually([&] { return gate.seen().contains(1); }));
  prefetch.forget("a.mp4");
  prefetch.play("a.mp4", kLayer, 0, 100);
  gate.release();
  // The window, 1 … 30, is stored afresh: frame 1 from a second decode.
  ASSERT_TRUE(eventually([&] { return settled(prefetch, 30); }));
  const std::vector<std::int64_t> log = shared.log();
  EXPECT_EQ(std::count(log.begin(), log.end(), 1), 2);
  EXPECT_EQ(prefetch.stats().decoded, 30u);
  EXPECT_EQ(prefetch.heldBytes(), 30 * 8u); // prepared images of 2 × 1 pixels
}

// While draws fall behind the frame rate the playhead moves several frames
// between pictures. The worker then decodes and prepares first the frames
// the next two pictures are expected to show and keeps the frames around
// them as they come, so the playhead finds its frame whichever way its pace
// wavers, without the reader running far ahead past frames it may still
// show; with nothing left to decode it prepares those kept frames, nearest
// the next picture's first. In step with the frame rate every step of the
// window is prepared as it is decoded, and at a faster rate every step too.
TEST(VideoPrefetch, BehindTheFrameRateTheWindowFollowsThePlayheadsPace) {
  const auto range = [](std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> frames;
    for (std::int64_t f = first; f <= last; ++f)
      frames.push_back(f);
    return frames;
  };
  const auto join = [](std::vector<std::vector<std::int64_t>> parts) {
    std::vector<std::int64_t> all;
    for (const auto& part : parts)
      all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<std::int64_t> played;
    std::vector<std::int64_t> decoded;  // after the frame the first request started
    std::vector<std::int64_t> landings; // prepared as they are decoded
  };
  const Case cases[] = {
      {"in step: the whole window, prepared", {0, 1, 2}, range(3, 32), range(3, 32)},
      // Two frames a picture, twice: every second frame prepared, and the
      // frames between kept as they come as far as 30 after the shown one,
      // so a playhead that lands on one finds it without a seek back.
      {"every second frame",
       {0, 2, 4},
       join({range(5, 34), {36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64}}),
       {6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34,
        36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62, 64}},
      // Six frames a picture: landings 18 and 24, kept on to 27.
      {"six frames a picture", {0, 6, 12}, range(13, 27), {18, 24}},
      // A playhead that holds for each late picture moves one frame after
      // it, then catches up by eight: landings 18 and 26, kept on to 29.
      {"one and eight in turn", {0, 8, 9, 17}, range(18, 29), {18, 26}},
      // Forty a picture: the window (to 180) holds more than 30 frames, so
      // bands of 7 after the shown frame and around landings 120 and 160.
      {"forty frames a picture",
       {0, 40, 80},
       join({range(81, 87), range(113, 127), range(153, 167)}),
       {120, 160}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kept frames, prepared after the landings, nearest the first one
    // first (the lower of two as near).
    std::vector<std::int64_t> expected = c.landings;
    std::vector<std::int64_t> rest;
    for (const std::int64_t f : c.decoded)
      if (std::find(c.landings.begin(), c.landings.end(), f) == c.landings.end())
        rest.push_back(f);
    std::stable_sort(rest.begin(), rest.end(), [&](std::int64_t a, std::int64_t b) {
      return std::abs(a - c.landings[0]) < std::abs(b - c.landings[0]);
    });
    expected.insert(expected.end(), rest.begin(), rest.end());
    // No more prepared than the window counts for these frames (30).
    if (expected.size() > 30) expected.resize(30);

    Shared shared;
    shared.held = {1}; // the requests all come while frame 1 is decoded
    std::mutex m;
    std::vector<std::int64_t> prepared;
    const gfx::ImageRef image = gfx::Image::wrap(
        gfx::Pixels::make({2, 1, gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul}));
    VideoPrefetch prefetch(opener(shared), {}, [&](const media::VideoFrame& frame) {
      std::lock_guard lock(m);
      prepared.push_back(frame.pixels8.at(0));
      return image;
    });
    prefetch.play("a.mp4", kLayer, c.played[0], 1000);
    ASSERT_TRUE(shared.waitEntered(1));
    for (std::size_t i = 1; i < c.played.size(); ++i)
      prefetch.play("a.mp4", kLayer, c.played[i], 1000);
    shared.release();
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(m);
      return settled(prefetch, c.decoded.size()) && prepared.size() >= expected.size();
    }));
    std::vector<std::int64_t> log = shared.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), 1);
    log.erase(log.begin());
    EXPECT_EQ(log, c.decoded);
    {
      std::lock_guard lock(m);
      std::erase(prepared, 1); // frame 1 fell behind the playhead during its decode
      EXPECT_EQ(prepared, expected);
    }
    media::VideoFrame frame;
    gfx::ImageRef got;
    ASSERT_TRUE(prefetch.get("a.mp4", 7, c.landings.front(), frame, &got));
    EXPECT_EQ(got, image);
    EXPECT_TRUE(frame.pixels8.empty());
  }
}

// Prepared frames take more memory than frames kept as they came: with
// nothing left to decode, the worker prepares no more of them than the
// window's count of prepared frames.
TEST(VideoPrefetch, IdlePreparationStopsAtTheWindowsCount) {
  Shared shared;
  shared.held = {1};
  std::atomic<int> prepared{0};
  // 16 MB images: a window of 16 prepared frames.
  const gfx::ImageRef big = gfx::Image::wrap(
      gfx::Pixels::make({2000, 2000, gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul}));
  ASSERT_TRUE(big);
  VideoPrefetch prefetch(opener(shared), {}, [&](const media::VideoFrame&) {
    ++prepared;
    return big;
  });
  prefetch.play("a.mp4", kLayer, 0, 1000);
  ASSERT_TRUE(shared.waitEntered(1));
  prefetch.play("a.mp4", kLayer, 40, 1000);
  prefetch.play("a.mp4", kLayer, 80, 1000);
  shared.release();
  // 37 frames kept (see the table above), 16 of them prepared.
  ASSERT_TRUE(eventually([&] { return settled(prefetch, 37) && prepared >= 16; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(prefetch.state("a.mp4", 7)->window, 16);
  EXPECT_EQ(prepared, 16);
}

// The drawing thread that plays a frame it has no picture of takes it next:
// the worker decodes it before the frames after it, even before get is
// called, and hands it over as it comes (the taker converts it while the
// worker decodes on).
TEST(VideoPrefetch, AFrameTheDrawingThreadTakesNextIsDecodedFirst) {
  Shared shared;
  shared.held = {1};
  std::atomic<int> preparedShown{0};
  const gfx::ImageRef image = gfx::Image::wrap(
      gfx::Pixels::make({2, 1, gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul}));
  VideoPrefetch prefetch(
      opener(shared), {},
      [&](const media::VideoFrame& frame) {
        if (frame.pixels8.at(0) == std::uint8_t(300)) ++preparedShown;
        return image;
      },
      kPatient);
  prefetch.play("a.mp4", kLayer, 0, 1000);
  ASSERT_TRUE(shared.waitEntered(1));
  prefetch.play("a.mp4", kLayer, 300, 1000, true);
  shared.release();
  ASSERT_TRUE(eventually([&] { return shared.log().size() >= 3; }));
  const std::vector<std::int64_t> log = shared.log();
  EXPECT_EQ(log[1], 300);
  EXPECT_EQ(log[2], 301);
  media::VideoFrame frame;
  gfx::ImageRef got;
  ASSERT_TRUE(prefetch.get("a.mp4", 7, 300, frame, &got));
  EXPECT_EQ(got, nullptr);
  ASSERT_FALSE(frame.pixels8.empty());
  EXPECT_EQ(frame.pixels8[0], std::uint8_t(300));
  EXPECT_EQ(preparedShown, 0);
}

// A larger frame shrinks the window (a 4K frame once the draws' mip level is
// built beside it). The frames past the new window that the reader has
// passed stay, within the window's bytes: dropped, they would be decoded
// again, after a seek back, as soon as the playhead moves on.
TEST(VideoPrefetch, FramesPastAShrunkenWindowThatTheReaderPassedStay) {
  Shared shared;
  shared.large = {30}; // 11 MB: a window of 24 steps
  VideoPrefetch prefetch(opener(shared));
  prefetch.play("a.mp4", kLayer, 0, 1000);
  ASSERT_TRUE(eventually([&] { return prefetch.stats().decoded >= 30; }));
  EXPECT_EQ(prefetch.state("a.mp4", 7)->window, 24);
  // Played on frame by frame, the window reaches 31, whose small frame
  // gives 30 steps again: 7 … 37.
  for (std::int64_t f = 1; f <= 7; ++f)
    prefetch.play("a.mp4", kLayer, f, 1000);
  ASSERT_TRUE(eventually([&] { return settled(prefetch, 31); }));
  std::vector<std::int64_t> expected(37);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(shared.log(), expected); // none decoded twice
  EXPECT_EQ(prefetch.state("a.mp4", 7)->frames.front(), 7);
}

// Frames with the preparer when the window shrinks past them (the playhead
// began to move several frames a picture) are kept as they came, as trim
// keeps the frames the reader has passed: dropped, the playhead landing on
// one cost a seek back to its key frame and a decode of every frame since.
TEST(VideoPrefetch, FramesWithThePreparerPastAShrunkenWindowStay) {
  Shared shared;
  PrepareGate gate;
  gate.held = {10};
  VideoPrefetch prefetch(opener(shared), {}, gate.hook(), kPatient);
  prefetch.play("a.mp4", kLayer, 0, 1000);
  // 1 … 9 prepared, 10 held in its preparation, 11 and 12 queued.
  ASSERT_TRUE(preparingAlone(prefetch, {10, 11, 12}));
  // Moves of 3 and 1: the window now ends at 9 (landings 7 and 8, and one
  // frame of slack).
  prefetch.play("a.mp4", kLayer, 3, 1000);
  prefetch.play("a.mp4", kLayer, 4, 1000);
  gate.release();
  ASSERT_TRUE(preparingAlone(prefetch, {}));
  EXPECT_EQ(prefetch.state("a.mp4", 7)->frames,
            (std::vector<std::int64_t>{4, 5, 6, 7, 8, 9, 10, 11, 12}));
  for (const std::int64_t f : {10, 11, 12}) {
    media::VideoFrame frame;
    ASSERT_TRUE(prefetch.get("a.mp4", 7, f, frame)) << f;
    prefetch.play("a.mp4", kLayer, f, 1000);
  }
  const std::vector<std::int64_t> log = shared.log();
  for (const std::int64_t f : {10, 11, 12})
    EXPECT_EQ(std::count(log.begin(), log.end(), f), 1) << f;
}

TEST(VideoPrefetch, WindowStaysInsideTheLayersFrames) {
  Shared shared;
  VideoPrefetch prefetch(opener(shared));
  prefetch.play("a.mp4", {7, 0, 12}, 8, 1000);
  ASSERT_TRUE(eventually([&] { return settled(prefetch, 4); }));
  EXPECT_EQ(shared.log(), (std::vector<std::int64_t>{9, 10, 11, 12}));
}

// Live playback with a decoder slower than the playhead: the worker has
// decoded 1 and 2 and is stuck in 3 when the playhead reaches 10. The taker
// gets 2 at once, the newest frame at or before the playhead; with nothing
// newer decoded it waits for the decode under way. The reader then decodes
// 4 … 10 in turn instead of seeking to the new playhead, and the frames
// after the playhead are never handed over in its place.
TEST(VideoPrefetch, LivePlaybackTakesTheNewestDecodedFrameAndDecodesOnTowardThePlayhead) {
  Shared shared;
  shared.held = {3};
  VideoPrefetch prefetch(opener(shared), {}, {}, kPatient);
  prefetch.play("a.mp4", kLayer, 0, 1000, false, true);
  ASSERT_TRUE(shared.waitEntered(3));
  prefetch.play("a.mp4", kLayer, 10, 1000, false, true);
  media::VideoFrame frame;
  auto first = std::async(std::launch::async,
                          [&] { return prefetch.takeLatest("a.mp4", 7, 10, -1, frame); });
  // Were it to wait for the held decode instead, the gate opens after the
  // tests' bound and the frame is the wrong one.
  if (first.wait_for(60s) != std::future_status::ready) shared.release();
  EXPECT_EQ(first.get(), 2);
  EXPECT_EQ(frame.pixels8.at(0), 2);

  Releaser releaser(prefetch, shared);
  const std::int64_t next = prefetch.takeLatest("a.mp4", 7, 10, 2, frame);
  releaser.join();
  EXPECT_TRUE(releaser.awaited); // nothing newer than 2 was there when it asked
  ASSERT_GE(next, 3);
  ASSERT_LE(next, 10);
  EXPECT_EQ(frame.pixels8.at(0), next);

  // On to the playhead, then the window after it (30 steps of small frames).
  ASSERT_TRUE(eventually([&] {
    const auto log = shared.log();
    return !log.empty() && log.back() == 40 && prefetch.state("a.mp4", 7)->decoding < 0;
  }));
  std::vector<std::int64_t> expected(40);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(shared.log(), expected);
  EXPECT_EQ(shared.opened, 1);
  if (next < 10) {
    ASSERT_EQ(prefetch.takeLatest("a.mp4", 7, 10, next, frame), 10);
    EXPECT_EQ(frame.pixels8[0], 10);
  }
  // Nothing newer at or before the playhead, and nothing on its way: no frame.
  EXPECT_EQ(prefetch.takeLatest("a.mp4", 7, 10, 10, frame), -1);
  // Exact requests are served as before.
  ASSERT_TRUE(prefetch.get("a.mp4", 7, 12, frame));
  EXPECT_EQ(frame.pixels8[0], 12);
}

// A draw slower than the stale time lets a hint send the reader back behind
// the frame a live taker was handed. Playing on, the worker decodes only
// what it keeps: it goes on from the handed frame, never through the frames
// before it, which it would refuse and then be offered again without end.
TEST(VideoPrefetch, AfterAHintALiveLayerDecodesOnFromTheFrameItWasHanded) {
  Shared shared;
  core::ManualClock clock(100.0);
  VideoPrefetch prefetch(opener(shared), &clock, {}, kPatient);
  prefetch.play("a.mp4", kLayer, 0, 1000, false, true);
  ASSERT_TRUE(eventually([&] { return settled(prefetch, 30); }));
  prefetch.play("a.mp4", kLayer, 20, 1000, false, true);
  media::VideoFrame frame;
  ASSERT_EQ(prefetch.takeLatest("a.mp4", 7, 20, -1, frame), 20);

  clock.set(104.0);
  prefetch.want("a.mp4", kLayer, 5, 1000);
  ASSERT_TRUE(eventually([&] {
    const auto log = shared.log();
    return log.back() == 10 && prefetch.state("a.mp4", 7)->decoding < 0;
  }));
  // Kept: 21 … 30, and whatever the worker decoded past them toward the
  // playhead before the hint turned it back (the threads' timing decides).
  const std::vector<std::int64_t> kept = prefetch.state("a.mp4", 7)->frames;
  const std::size_t before = shared.log().size();
  prefetch.play("a.mp4", kLayer, 21, 1000, false, true);
  ASSERT_TRUE(eventually([&] {
    const auto log = shared.log();
    return log.back() == 51 && prefetch.state("a.mp4", 7)->decoding < 0;
  }));
  const auto log = shared.log();
  std::vector<std::int64_t> expected;
  for (std::int64_t f = 21; f <= 51; ++f)
    if (std::find(kept.begin(), kept.end(), f) == kept.end()) expected.push_back(f);
  ASSERT_FALSE(expected.empty());
  EXPECT_GE(expected.front(), 31); // 21 … 30 were still there
  EXPECT_EQ(std::vector<std::int64_t>(log.begin() + std::ptrdiff_t(before), log.end()), expected);
  ASSERT_EQ(prefetch.takeLatest("a.mp4", 7, 21, 20, frame), 21);
  EXPECT_EQ(frame.pixels8.at(0), 21);
}

// The frames a live layer may show in place of its playhead's are only the
// newest behind it: older ones go, and going back forgets what was handed.
TEST(VideoPrefetch, ALiveLayerKeepsOnlyItsNewestFrameBehindThePlayhead) {
  Shared shared;
  shared.held = {5};
  VideoPrefetch prefetch(opener(shared));
  prefetch.play("a.mp4", kLayer, 0, 1000, false, true);
  ASSERT_TRUE(shared.waitEntered(5));
  prefetch.play("a.mp4", kLayer, 20, 1000, false, true);
  EXPECT_EQ(prefetch.state("a.mp4", 7)->frames, (std::vector<std::int64_t>{4}));
  // Played exactly (stopped, scrubbing), the same layer keeps none.
  prefetch.play("a.mp4", kLayer, 21, 1000);
  EXPECT_TRUE(prefetch.state("a.mp4", 7)->frames.empty());
  shared.release();
}

// A decoder that outruns the draws of a live layer: while one frame behind
// the playhead is with the preparer, the worker decodes on toward the
// playhead and keeps what it decodes as it came, instead of preparing
// frames that newer ones replace before any draw takes them. The taker
// gets the prepared frame, and only then is the newest of the rest
// prepared, for the next draw.
TEST(VideoPrefetch, ALiveLayerPreparesOneFrameBehindThePlayheadAtATime) {
  Shared shared;
  shared.held = {1};
  PrepareGate gate;
  gate.held = {1};
  VideoPrefetch prefetch(opener(shared), {}, gate.hook(), kPatient);
  const FootageRef layer{7, 0, 49}; // nothing after the playhead to decode
  prefetch.play("a.mp4", layer, 0, 1000, false, true);
  ASSERT_TRUE(shared.waitEntered(1));
  prefetch.play("a.mp4", layer, 50, 1000, false, true);
  shared.release();
  // The preparer takes frame 1 from its queue on its own thread: waited for
  // as well, so the frames it saw are read once it holds that one.
  ASSERT_TRUE(eventually([&] {
    const auto log = shared.log();
    return !log.empty() && log.back() == 49 && prefetch.state("a.mp4", 7)->decoding < 0 &&
           gate.seen().contains(1);
  }));
  std::vector<std::int64_t> all(49);
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(shared.log(), all);
  EXPECT_EQ(gate.seen(), std::set<int>{1});
  EXPECT_EQ(prefetch.state("a.mp4", 7)->frames, (std::vector<std::int64_t>{49}));
  EXPECT_EQ(prefetch.state("a.mp4", 7)->preparing, (std::vector<std::int64_t>{1}));

  gate.release();
  ASSERT_TRUE(eventually([&] { return prefetch.state("a.mp4", 7)->preparing.empty(); }));
  EXPECT_EQ(prefetch.state("a.mp4", 7)->frames, (std::vector<std::int64_t>{1, 49}));
  media::VideoFrame frame;
  gfx::ImageRef image;
  EXPECT_EQ(prefetch.takeLatest("a.mp4", 7, 50, -1, frame, &image), 1);
  EXPECT_EQ(image, gate.image);
  image = nullptr;
  EXPECT_EQ(prefetch.takeLatest("a.mp4", 7, 50, 1, frame, &image), 49);
  EXPECT_EQ(image, gate.image);
  EXPECT_EQ(gate.seen(), (std::set<int>{1, 49}));
  EXPECT_EQ(shared.log(), all); // nothing decoded twice
}

} // namespace
} // namespace tarn::render
