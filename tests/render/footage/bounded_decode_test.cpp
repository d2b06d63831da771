// A caller that must not wait on a decode (the interface's thread) sets a
// bound on its video frames: the decode-ahead worker decodes them, the call
// comes back by the bound, tells a frame that is still coming from one that
// will not come, and a later call gets the frame.
#include "render/footage/footage_frames.h"

#include "footage_fixture.h"
#include "held_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tarn::render {
namespace {

using test::context;

// Asks for the frame with a bound until `done` holds of the answer; false
// when the shared 60 s bound passed first.
template <class Done> bool askUntil(FootageFrames& frames, const std::string& path, Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    const BoundedDecodes bounded(frames, std::chrono::milliseconds(0));
    const gfx::ImageRef image = frames.videoFrame(path, 0, true, {7, 0, -1});
    if (done(image, bounded.late())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(BoundedDecode, AHeldFrameIsLateUntilTheWorkerHasItAndIsNeverReadHere) {
  tarn::testing::DecodeGate gate;
  FootageFrames frames(context(), tarn::testing::heldOpener(gate));
  {
    const BoundedDecodes bounded(frames, std::chrono::milliseconds(0));
    EXPECT_EQ(frames.videoFrame("held.mp4", 0, true, {7, 0, -1}), nullptr);
    EXPECT_TRUE(bounded.late());
  }
  EXPECT_FALSE(frames.decodeLimit.has_value()); // the scope put back what was set
  ASSERT_TRUE(gate.waitEntered());
  EXPECT_NE(gate.lastReadThread(), std::this_thread::get_id());

  // A bound of some length still ends while the read is held, for every
  // layer asking within it.
  {
    const BoundedDecodes bounded(frames, std::chrono::milliseconds(20));
    const std::uint64_t late = frames.lateFrames();
    EXPECT_EQ(frames.videoFrame("held.mp4", 0, true, {7, 0, -1}), nullptr);
    EXPECT_EQ(frames.videoFrame("held.mp4", 0, true, {8, 0, -1}), nullptr);
    EXPECT_EQ(frames.lateFrames(), late + 2);
    EXPECT_FALSE(gate.hasFinished());
  }

  gate.release();
  gfx::ImageRef shown;
  EXPECT_TRUE(askUntil(frames, "held.mp4", [&](const gfx::ImageRef& image, bool) {
    shown = image;
    return image != nullptr;
  }));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->width(), 64);
  EXPECT_NE(gate.lastReadThread(), std::this_thread::get_id());
  // Kept here now: the next call has it without the worker.
  EXPECT_EQ(frames.videoFrame("held.mp4", 0, true, {7, 0, -1}), shown);
}

// A file that cannot be opened or read gives nothing and is not late, so its
// callers stop asking; nothing is read on the caller's thread either way.
TEST(BoundedDecode, AFrameThatWillNotComeIsNotLate) {
  struct Broken : media::VideoReader {
    explicit Broken(std::atomic<std::thread::id>& readOn) : readOn_(readOn) {
      info.frameCount = 10;
    }
    bool read(std::int64_t, media::VideoFrame&) override {
      readOn_.store(std::this_thread::get_id());
      return false;
    }
    bool readForDisplay(std::int64_t f, media::VideoFrame& out) override { return read(f, out); }
    std::atomic<std::thread::id>& readOn_;
  };
  std::atomic<std::thread::id> readOn;
  FootageFrames frames(context(), [&readOn](const std::string& path) {
    return path == "broken.mp4" ? std::make_unique<Broken>(readOn) : nullptr;
  });
  for (const char* path : {"broken.mp4", "missing.mp4"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(askUntil(frames, path, [](const gfx::ImageRef& image, bool late) {
      EXPECT_EQ(image, nullptr);
      return !late;
    }));
  }
  EXPECT_TRUE(frames.failedPaths().contains("missing.mp4"));
  EXPECT_NE(readOn.load(), std::thread::id()); // the worker tried
  EXPECT_NE(readOn.load(), std::this_thread::get_id());
}

} // namespace
} // namespace tarn::render
