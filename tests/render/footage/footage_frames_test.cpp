#include "render/footage/footage_frames.h"

#include "core/base/clock.h"

#include "footage_fixture.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace tarn::render {
namespace {

using test::context;

// Frames of 4 × 2 whose red is the frame index; counts its reads.
struct Counts {
  std::atomic<int> opened{0}, reads{0};
  std::atomic<int> live{0}; // readers open now
};

class FakeReader : public media::VideoReader {
public:
  FakeReader(Counts& counts, std::int64_t frames) : counts_(&counts) {
    ++counts.live;
    info.width = 4;
    info.height = 2;
    info.frameCount = frames;
  }
  bool read(std::int64_t frame, media::VideoFrame& out) override {
    ++counts_->reads;
    if (frame < 0 || frame >= info.frameCount) return false;
    out.width = 4;
    out.height = 2;
    out.pixels8.assign(32, 255);
    for (int p = 0; p < 8; ++p)
      out.pixels8[std::size_t(p) * 4] = std::uint8_t(frame);
    return true;
  }
  bool readForDisplay(std::int64_t frame, media::VideoFrame& out) override {
    return read(frame, out);
  }
  ~FakeReader() override { --counts_->live; }

private:
  Counts* counts_;
};

FootageFrames::Opener opener(Counts& counts, std::int64_t frames = 100) {
  return [&counts, frames](const std::string& path) -> std::unique_ptr<media::VideoReader> {
    ++counts.opened;
    if (path.find("missing") != std::string::npos) return nullptr;
    return std::make_unique<FakeReader>(counts, frames);
  };
}

int redOf(const gfx::ImageRef& image) {
  return int(image->pixels().row(0)[0]);
}

TEST(FootageFrames, FrameCapacity) {
  struct Case {
    int w, h;
    bool deep;
    int capacity;
  };
  const Case cases[] = {
      {3840, 2160, false, 16}, {7680, 4320, true, 4}, {7680, 4320, false, 4},
      {1920, 1080, false, 48}, {0, 0, false, 48},     {16384, 16384, true, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(videoFrameCapacity(c.w, c.h, c.deep), c.capacity) << c.w << "x" << c.h;
}

TEST(FootageFrames, APlayingVideoSharesItsBudgetWithTheDecodeAheadAndTheDecoder) {
  const std::size_t uhd = std::size_t(3840) * 2160 * 4, hd = std::size_t(1920) * 1080 * 4;
  struct Case {
    std::size_t frameBytes;
    std::int64_t ahead;
    std::size_t framesKept; // whole frames within the budget
  };
  const Case cases[] = {
      {uhd, 0, 10},  // nothing decoded ahead: 512 MiB less the decoder's six frames
      {uhd, 8, 2},   // the window of 256 MiB at 4K: 16 frames in all
      {hd, 30, 28},  // 30 ahead at 1080p: 64 frames' worth in all
      {uhd, 30, 0},  // a window over the budget leaves the floor of 4 frames
      {uhd, -1, 10}, // no entry's window counts as none
  };
  for (const Case& c : cases)
    EXPECT_EQ(videoFrameBudget(c.frameBytes, c.ahead) / c.frameBytes, c.framesKept)
        << c.frameBytes << " " << c.ahead;
}

TEST(FootageFrames, FramesBehindAForwardPlayheadGoFirst) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> useOrder; // oldest first, 10 bytes each
    int capacity;
    std::size_t budget;
    std::int64_t forwardFrom;
    std::vector<std::int64_t> dropped;
  };
  const Case cases[] = {
      {"over the count: the oldest", {1, 2, 3, 4, 5}, 4, 1000, -1, {1}},
      {"over the bytes: down to the floor of four", {1, 2, 3, 4, 5, 6}, 48, 25, -1, {1, 2}},
      {"forward: passed frames below the floor", {1, 2, 3, 4, 5}, 48, 25, 5, {1, 2, 3}},
      {"forward: passed before older frames ahead", {6, 2, 3, 5}, 48, 25, 5, {2, 3}},
      {"forward within the budget: a short loop stays", {1, 2, 3}, 48, 100, 3, {}},
      {"forward, none passed: the floor holds", {6, 7, 8, 9, 5}, 48, 25, 5, {6}},
      {"forward over the count: passed first", {6, 1, 2, 5}, 3, 1000, 5, {1}},
      {"backward: use order", {9, 8, 7, 6, 5}, 48, 25, -1, {9}},
  };
  for (const Case& c : cases) {
    std::vector<HeldVideoFrame> order;
    for (const std::int64_t f : c.useOrder)
      order.push_back({f, 10});
    EXPECT_EQ(framesToDrop(order, c.capacity, c.budget, c.forwardFrom), c.dropped) << c.name;
  }
}

TEST(FootageFrames, KeepsDecodedFramesInUseOrder) {
  Counts counts;
  FootageFrames frames(context(), opener(counts));
  for (const std::int64_t f : {1, 2, 3})
    EXPECT_EQ(redOf(frames.videoFrame("a.mp4", f, false, {})), f);
  EXPECT_EQ(redOf(frames.videoFrame("a.mp4", 2, false, {})), 2);
  EXPECT_EQ(frames.useOrder("a.mp4"), (std::vector<std::int64_t>{1, 3, 2}));
  // The frame shown last stays where it is.
  frames.videoFrame("a.mp4", 2, false, {});
  EXPECT_EQ(frames.useOrder("a.mp4"), (std::vector<std::int64_t>{1, 3, 2}));
  EXPECT_EQ(counts.reads, 3);
  EXPECT_EQ(frames.videoFrame("a.mp4", 500, false, {}), nullptr); // a failed read
}

TEST(FootageFrames, IdleVideosAreDroppedOnTheClockTheyWereGiven) {
  Counts counts;
  core::ManualClock clock(100);
  FootageFrames frames(context(), opener(counts), clock);
  ASSERT_TRUE(frames.videoFrame("a.mp4", 1, false, {}));
  clock.set(110);
  ASSERT_TRUE(frames.videoFrame("b.mp4", 1, false, {}));
  EXPECT_GT(frames.purge(105), 0);
  EXPECT_TRUE(frames.useOrder("a.mp4").empty());
  EXPECT_EQ(frames.useOrder("b.mp4"), (std::vector<std::int64_t>{1}));
  // Used exactly at the cut-off is not idle yet.
  EXPECT_EQ(frames.purge(110), 0);
  EXPECT_EQ(frames.useOrder("b.mp4"), (std::vector<std::int64_t>{1}));
}

TEST(FootageFrames, AVideoThatCannotBeOpenedIsNotTriedAgain) {
  Counts counts;
  FootageFrames frames(context(), opener(counts));
  for (const std::int64_t f : {0, 1, 2})
    EXPECT_EQ(frames.videoFrame("missing.mp4", f, false, {}), nullptr);
  EXPECT_EQ(counts.opened, 1);
  EXPECT_TRUE(frames.failedPaths().contains("missing.mp4"));
}

TEST(FootageFrames, PlanarFramesConvertToTheSamePicture) {
  // The GPU conversion and the processor conversion give images that read
  // back the same within 1/255.
  Counts counts;
  FootageFrames frames(context(), opener(counts));
  media::VideoFrame planar;
  planar.width = 16;
  planar.height = 8;
  planar.planes = std::make_shared<media::YuvPlanes>(
      test::makePlanes(16, 8, 1, 1, 8, false, [](int plane, int x, int y) {
        return plane == 0 ? 40 + 10 * x + y : plane == 1 ? 120 + x : 130 - y;
      }));
  const gfx::ImageRef image = frames.frameImage(planar);
  media::VideoFrame rgba;
  ASSERT_TRUE(media::yuvToRgba(*planar.planes, rgba));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->info().format, gfx::PixelFormat::RGBA8);
  for (std::size_t i = 0; i < rgba.pixels8.size(); ++i)
    EXPECT_NEAR(int(std::to_integer<int>(image->pixels().bytes[i])), int(rgba.pixels8[i]), 1) << i;
  // A depth the GPU path refuses goes through the processor conversion.
  media::VideoFrame odd = planar;
  odd.planes = std::make_shared<media::YuvPlanes>(*planar.planes);
  odd.planes->bits = 0;
  EXPECT_EQ(frames.frameImage(odd), nullptr); // neither path takes 0 bits
  // 16-bit RGBA becomes a linear premultiplied half-float image.
  media::VideoFrame deep;
  deep.width = 1;
  deep.height = 1;
  deep.pixels16 = {65535, 0, 65535, 32768};
  const gfx::ImageRef half = frames.frameImage(deep);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->info().format, gfx::PixelFormat::RGBA16F);
  EXPECT_NEAR(half->readPixel(0, 0).r, 0.5f, 1e-3);
  EXPECT_NEAR(half->readPixel(0, 0).a, 0.5f, 1e-3);
  // Opaque: the linear values themselves (sRGB code 0.5 is linear 0.214).
  deep.pixels16 = {32768, 65535, 0, 65535};
  const gfx::ImageRef opaque = frames.frameImage(deep);
  ASSERT_TRUE(opaque);
  EXPECT_NEAR(opaque->readPixel(0, 0).r, 0.2140f, 1e-3);
  EXPECT_EQ(opaque->readPixel(0, 0).g, 1.0f);
  EXPECT_EQ(opaque->readPixel(0, 0).b, 0.0f);
  EXPECT_EQ(opaque->readPixel(0, 0).a, 1.0f);
}

TEST(FootageFrames, AStartingLayerHandsItsReaderToTheWorker) {
  // The first frame is decoded here and the ones after it by the worker, on
  // the same reader: the file is opened once.
  Counts counts;
  FootageFrames frames(context(), opener(counts));
  EXPECT_EQ(redOf(frames.videoFrame("a.mp4", 0, true, {3, 0, -1})), 0);
  // The worker, which waits for this reader, was not asked for that frame.
  EXPECT_EQ(frames.prefetch().stats().misses, 0u);
  // Polls for the worker; the limit only ends a run where it never decodes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (frames.prefetch().stats().decoded < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(frames.prefetch().stats().decoded, 5u);
  EXPECT_EQ(counts.opened, 1);
  for (std::int64_t f = 1; f <= 5; ++f)
    EXPECT_EQ(redOf(frames.videoFrame("a.mp4", f, true, {3, 0, -1})), f);
  // Decoding here again opens another reader.
  EXPECT_EQ(redOf(frames.videoFrame("a.mp4", 90, false, {})), 90);
  EXPECT_EQ(counts.opened, 2);
  EXPECT_EQ(redOf(frames.videoFrame("a.mp4", 91, false, {})), 91);
  EXPECT_EQ(counts.opened, 2);
}

TEST(FootageFrames, AReaderOfItsOwnClosesOnceTheWorkerServesAgain) {
  // A frame decoded here while the worker reads the same file opens a second
  // decoder. Own decodes in a row reuse it; once the worker serves a frame
  // again it is closed, rather than kept until the video is purged.
  Counts counts;
  FootageFrames frames(context(), opener(counts));
  const FootageRef ref{3, 0, -1};
  EXPECT_EQ(redOf(frames.videoFrame("a.mp4", 0, true, ref)), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (frames.prefetch().stats().decoded < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GE(frames.prefetch().stats().decoded, 3u);
  EXPECT_EQ(counts.live, 1);
  EXPECT_EQ(redOf(frames.videoFrame("a.mp4", 60, false, {})), 60);
  EXPECT_EQ(redOf(frames.videoFrame("a.mp4", 61, false, {})), 61);
  EXPECT_EQ(counts.opened, 2);
  EXPECT_EQ(counts.live, 2);
  const std::uint64_t hits = frames.prefetch().stats().hits;
  EXPECT_EQ(redOf(frames.videoFrame("a.mp4", 1, true, ref)), 1);
  ASSERT_GT(frames.prefetch().stats().hits, hits);
  EXPECT_EQ(counts.live, 1);
  EXPECT_EQ(redOf(frames.videoFrame("a.mp4", 62, false, {})), 62);
  EXPECT_EQ(counts.opened, 3);
}

// The frames of a.mp4's layer 3 the worker holds, once it holds any (a
// generous bound, not a speed check).
std::vector<std::int64_t> framesAhead(FootageFrames& frames) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (frames.prefetch().state("a.mp4", 3)->frames.empty() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return frames.prefetch().state("a.mp4", 3)->frames;
}

// The mip level the last frame's draw read is built beside the frames the
// worker decodes after it, with the bits the draw would build itself, so the
// drawing thread does not build a chain for every picture it shows. A frame
// drawn at full size (level 0) or not drawn through mip levels asks for none.
TEST(FootageFrames, FramesDecodedAheadComeWithTheLevelTheLastDrawRead) {
  struct Case {
    int drawn;    // the level the draw of the first frame read; -1: no levels
    int expected; // the level frames decoded ahead carry; -1: none
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{0, -1}, Case{-1, -1}}) {
    SCOPED_TRACE(c.drawn);
    Counts counts;
    FootageFrames frames(context(), opener(counts));
    const FootageRef layer{3, 0, -1};
    const gfx::ImageRef first = frames.videoFrame("a.mp4", 0, true, layer);
    ASSERT_TRUE(first);
    if (c.drawn >= 0) first->mipLevels(c.drawn);
    // A jump: every frame the worker decodes from here on is decoded after
    // the level was learnt.
    ASSERT_TRUE(frames.videoFrame("a.mp4", 50, true, layer));
    const std::vector<std::int64_t> ahead = framesAhead(frames);
    ASSERT_FALSE(ahead.empty());
    const gfx::ImageRef later = frames.videoFrame("a.mp4", ahead.front(), true, layer);
    ASSERT_TRUE(later);
    EXPECT_EQ(redOf(later), ahead.front());
    EXPECT_EQ(later->keptMipLowest(), c.expected);
    if (c.expected < 0) continue;
    // The same bits as a chain built from the same pixels by a draw.
    const gfx::ImageRef plain = gfx::Image::wrap(std::make_shared<gfx::Pixels>(later->pixels()));
    const gfx::Image::MipChainRef built = later->mipLevels(c.expected);
    const gfx::Image::MipChainRef own = plain->mipLevels(c.expected);
    ASSERT_EQ(built->size(), own->size());
    for (std::size_t k = std::size_t(c.expected); k < own->size(); ++k)
      EXPECT_EQ((*built)[k].rgba, (*own)[k].rgba) << "level " << k;
  }
}

// The level is learnt as soon as the draw of the frame handed out builds
// it, not only when the next frame is asked for: the frames the worker
// prepares after the paused playhead's picture was drawn, before playback
// asks for its first frame, come with the level the playback reads.
TEST(FootageFrames, FramesPreparedAfterADrawBeforeTheNextRequestComeWithItsLevel) {
  for (const int drawn : {1, 2}) {
    SCOPED_TRACE(drawn);
    Counts counts;
    FootageFrames frames(context(), opener(counts));
    const FootageRef layer{3, 0, -1};
    // The paused playhead's picture, decoded here; no worker entry yet.
    const gfx::ImageRef shown = frames.videoFrame("a.mp4", 0, false, layer);
    ASSERT_TRUE(shown);
    shown->mipLevels(drawn); // its draw
    // The frames after it, hinted, are decoded and prepared by the worker.
    frames.prefetchFootage({FootageRequest{3, "a.mp4", "", 1, 0, -1}});
    const std::vector<std::int64_t> ahead = framesAhead(frames);
    ASSERT_FALSE(ahead.empty());
    const gfx::ImageRef next = frames.videoFrame("a.mp4", ahead.front(), true, layer);
    ASSERT_TRUE(next);
    EXPECT_EQ(redOf(next), ahead.front());
    EXPECT_EQ(next->keptMipLowest(), drawn);
  }
}

TEST(FootageFrames, MissingProxyFallsBackOnceAndIsRemembered) {
  testing::TempDir dir;
  const std::string proxy = (dir.path() / "proxy.mp4").string();
  Counts counts;
  FootageFrames frames(context(), opener(counts));
  EXPECT_EQ(frames.mediaPath("src.mp4", proxy), "src.mp4"); // proxies off
  frames.useProxies = true;
  EXPECT_EQ(frames.mediaPath("src.mp4", ""), "src.mp4");
  EXPECT_EQ(frames.mediaPath("src.mp4", proxy), "src.mp4");
  std::ofstream(proxy) << "x";
  EXPECT_EQ(frames.mediaPath("src.mp4", proxy), "src.mp4"); // not looked up again
  frames.clear();
  EXPECT_EQ(frames.mediaPath("src.mp4", proxy), proxy);
}

std::shared_ptr<const ai::FootageAnalysis> analysisWithCutAfter(std::int64_t frame) {
  auto a = std::make_shared<ai::FootageAnalysis>();
  a->frameCount = 100;
  a->changes.clear();
  for (std::int64_t f = 0; f < 100; ++f)
    a->changes.push_back(f);
  a->cuts.assign(99, 0);
  a->cuts[std::size_t(frame)] = 1;
  a->motion.assign(99, 0.1f);
  a->peak.assign(99, 0.1f);
  a->histogramChange.assign(99, 0.0f);
  return a;
}

TEST(FootageFrames, FramePairs) {
  Counts counts;
  FootageFrames frames(context(), opener(counts, 50));
  frames.videoFrame("a.mp4", 0, false, {}); // opens the file: 50 frames
  const auto cut = analysisWithCutAfter(10);
  frames.setAnalysisLookup([&](const std::string&, bool) { return cut; });
  struct Case {
    const char* name;
    std::int64_t frame;
    double fraction;
    int interpolation;
    FramePair expected;
  };
  const Case cases[] = {
      {"no interpolation", 5, 0.3, 0, {5, 6, 0}},
      {"frame blend", 5, 0.3, 1, {5, 6, 0.3}},
      {"the last frame", 49, 0.5, 1, {49, 49, 0}},
      {"across a cut, nearer the first", 10, 0.4, 2, {10, 10, 0}},
      {"across a cut, nearer the second", 10, 0.5, 2, {11, 11, 0}},
      {"a tiny fraction", 5, 0.0004, 1, {5, 6, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::SceneLayer layer;
    layer.footagePath = "a.mp4";
    layer.frame = c.frame;
    layer.frameBlend = c.fraction;
    layer.interpolation = c.interpolation;
    const FramePair pair = frames.framePair(layer);
    EXPECT_TRUE(pair.cacheable); // the analysis was there
    EXPECT_EQ(pair.first, c.expected.first);
    EXPECT_EQ(pair.second, c.expected.second);
    EXPECT_DOUBLE_EQ(pair.fraction, c.expected.fraction);
  }
}

TEST(FootageFrames, AnExportWaitsForAMissingAnalysisOncePerFile) {
  Counts counts;
  FootageFrames frames(context(), opener(counts));
  frames.setAnalysisLookup([](const std::string&, bool) { return nullptr; });
  int polls = 0;
  frames.setPollWait([&] { ++polls; });
  frames.interactive = false;
  core::SceneLayer layer;
  layer.footagePath = "a.mp4";
  layer.skipDuplicates = true;
  EXPECT_FALSE(frames.framePair(layer).cacheable);
  EXPECT_EQ(polls, 6000);
  EXPECT_FALSE(frames.framePair(layer).cacheable);
  EXPECT_EQ(polls, 6000); // no second wait in this job
  layer.footagePath = "b.mp4";
  frames.framePair(layer);
  EXPECT_EQ(polls, 12000); // another file waits once too
  // Interactive views never wait.
  frames.clear();
  frames.interactive = true;
  frames.framePair(layer);
  EXPECT_EQ(polls, 12000);
}

TEST(FootageFrames, FlowFramesShareTheirKeyToAThousandth) {
  Counts counts;
  FootageFrames frames(context(), opener(counts));
  const gfx::ImageRef a = frames.flowFrame("a.mp4", 3, 4, 0.5004, {});
  ASSERT_TRUE(a);
  EXPECT_EQ(frames.flowFrame("a.mp4", 3, 4, 0.4996, {}), a);
  EXPECT_NE(frames.flowFrame("a.mp4", 3, 4, 0.25, {}), a);
  // Flat frames 3 and 4 mix by t: red 3.5 of 255 in sRGB, as linear light.
  EXPECT_GT(a->readPixel(1, 1).r, 0.0f);
  EXPECT_EQ(frames.flowFrame("missing.mp4", 3, 4, 0.5, {}), nullptr);
}

// Playing live while the decoder lags, a draw shows the newest frame decoded
// before the one asked for, says it is behind, and keeps that frame under
// its own index: an exact draw of the asked frame afterwards gets that frame.
TEST(FootageFrames, ALiveDrawShowsAnEarlierFrameThatAnExactDrawReplaces) {
  // Decodes of frame 3 and later wait for the gate.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false, entered = false;
  } gate;
  class GatedReader : public FakeReader {
  public:
    GatedReader(Counts& counts, Gate& gate) : FakeReader(counts, 100), gate_(gate) {}
    bool read(std::int64_t frame, media::VideoFrame& out) override {
      if (frame >= 3) {
        std::unique_lock lock(gate_.m);
        gate_.entered = true;
        gate_.cv.notify_all();
        gate_.cv.wait(lock, [&] { return gate_.open || stopRequested(); });
      }
      return FakeReader::read(frame, out);
    }

  private:
    Gate& gate_;
  };
  Counts counts;
  FootageFrames frames(context(), [&](const std::string&) -> std::unique_ptr<media::VideoReader> {
    ++counts.opened;
    return std::make_unique<GatedReader>(counts, gate);
  });
  const auto openGate = [&] {
    std::lock_guard lock(gate.m);
    gate.open = true;
    gate.cv.notify_all();
  };
  struct OpenAtEnd {
    std::function<void()> open;
    ~OpenAtEnd() { open(); }
  } openAtEnd{openGate};
  const FootageRef ref{3, 0, -1};
  EXPECT_EQ(redOf(frames.videoFrame("a.mp4", 0, true, ref)), 0);
  {
    std::unique_lock lock(gate.m);
    ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate.entered; }));
  }
  frames.livePlay = true;
  auto drawn =
      std::async(std::launch::async, [&] { return frames.videoFrame("a.mp4", 10, true, ref); });
  // Were it to wait for the held decode instead, the gate opens after the
  // tests' bound and the frame is the wrong one.
  if (drawn.wait_for(std::chrono::seconds(60)) != std::future_status::ready) openGate();
  const gfx::ImageRef live = drawn.get();
  ASSERT_TRUE(live);
  EXPECT_EQ(redOf(live), 2);
  EXPECT_TRUE(frames.lastFrameBehind());
  EXPECT_EQ(frames.stats().behind, 1u);
  EXPECT_EQ(frames.useOrder("a.mp4"), (std::vector<std::int64_t>{0, 2}));

  openGate();
  frames.livePlay = false;
  EXPECT_EQ(redOf(frames.videoFrame("a.mp4", 10, true, ref)), 10);
  EXPECT_FALSE(frames.lastFrameBehind());
  EXPECT_EQ(redOf(frames.videoFrame("a.mp4", 2, true, ref)), 2);
}

} // namespace
} // namespace tarn::render
