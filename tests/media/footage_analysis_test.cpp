/*
 * Checks the analysis that compares each frame of a clip with the next, both through its
 * background workers and as plain arithmetic. The first tests request a path, get null while a
 * worker runs, poll the store until the result appears, and then forget, fail or stop the work to
 * see that the path can be requested again. The later ones build results from hand-made numbers,
 * without threads or files. The store and the worker launcher are shared by the whole process, so
 * a test that replaces the launcher has to put the default back.
 */
#include "media/footage_analysis.h"
#include "media/writer.h"

#include "media_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <system_error>
#include <thread>

namespace tarn::ai {
namespace {

using media::testing::TempDir;

// Polls the store 3000 times at 10 ms, so it gives up with null after roughly 30 seconds. It
// starts nothing itself: a footageAnalysis call for the same path has to come first.
std::shared_ptr<const FootageAnalysis> waitForAnalysis(const std::string& path) {
  for (int i = 0; i < 3000; ++i) {
    if (auto found = findFootageAnalysis(path)) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

// 60 frames where every picture is held for two frames: soft moving stripes,
// then at frame 30 a hard cut to a dark scene that keeps moving.
void paintDoubledWithCut(int frame, std::vector<std::uint8_t>& rgba, int width, int height) {
  // Integer division gives frames 0 and 1 picture 0, frames 2 and 3 picture 1. The cut at 30 falls
  // on an even frame, so it also begins a new pair.
  const int picture = frame / 2;
  const bool dark = frame >= 30;
  // Bright values span 68 to 188 and dark ones 10 to 50, so the two scenes share no grey level and
  // nothing clips at 0 or 255.
  const double base = dark ? 30 : 128, swing = dark ? 20 : 60;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The stripes repeat every 64 pixels and shift by 3 pixels with each new picture.
      const double phase = 2 * std::numbers::pi * (x + 3.0 * picture) / 64.0;
      const auto v = static_cast<std::uint8_t>(std::lround(base + swing * std::sin(phase)));
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
}

TEST(FootageAnalysis, DoubledFramesAndAHardCut) {
  TempDir dir;
  auto s = media::testing::smallSettings(media::ProRes);
  s.fpsNum = 30;
  const std::string path = dir.file("doubled.mov");
  std::string error;
  ASSERT_TRUE(media::testing::writeClip(path, s, 60, paintDoubledWithCut, &error)) << error;

  int launches = 0;
  // The launcher holds a reference to the local counter, so it has to be taken out before this
  // test returns.
  setWorkerLauncher([&launches](std::function<void()> body) {
    ++launches;
    return std::thread(std::move(body));
  });
  EXPECT_EQ(footageAnalysis(path, true), nullptr); // starts the worker
  auto result = footageAnalysis(path, true);       // running: no second worker
  // A quick worker may already have finished by the second request, which then returns the result
  // itself.
  if (!result) result = waitForAnalysis(path);
  // Reset before the first fatal assertion below, since an early return would leave the launcher
  // pointing at a dead counter.
  setWorkerLauncher(nullptr);
  EXPECT_EQ(launches, 1);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(footageAnalysisProgress(path), 1.0f);
  EXPECT_EQ(footageAnalysis(path, true), result); // served from the store

  EXPECT_EQ(result->frameCount, 60);
  // Entry k compares frame k with frame k + 1, so 60 frames give 59 entries.
  ASSERT_EQ(result->motion.size(), 59u);
  EXPECT_EQ(result->peak.size(), 59u);
  EXPECT_EQ(result->histogramChange.size(), 59u);
  std::vector<std::int64_t> everySecond;
  for (std::int64_t f = 0; f < 60; f += 2)
    everySecond.push_back(f);
  EXPECT_EQ(result->changes, everySecond);
  // Entry 29 is the step from frame 29 to frame 30, the first dark one.
  for (std::size_t k = 0; k < result->cuts.size(); ++k)
    EXPECT_EQ(result->cuts[k], k == 29 ? 1 : 0) << k;
  // A cut at 30 counts when one frame lies before it and the other at or after it, in either
  // order. Ranges that end at 29 or begin at 30 stay on one side.
  EXPECT_TRUE(result->hasCutBetween(25, 35));
  EXPECT_TRUE(result->hasCutBetween(30, 29));
  EXPECT_FALSE(result->hasCutBetween(0, 29));
  EXPECT_FALSE(result->hasCutBetween(30, 59));
  EXPECT_EQ(result->cutPoints(0.5, 12), std::vector<std::int64_t>{30});

  // Forgetting lets the next request measure the file again.
  forgetFootageAnalysis(path);
  EXPECT_EQ(findFootageAnalysis(path), nullptr);
  EXPECT_EQ(footageAnalysis(path, true), nullptr);
  auto again = waitForAnalysis(path);
  ASSERT_NE(again, nullptr);
  // The old result is still held here, so its address cannot be reused and a different pointer
  // proves a new measurement.
  EXPECT_NE(again, result);
  EXPECT_EQ(again->changes, result->changes);
}

TEST(FootageAnalysis, UnreadableFileStillEndsWithAResult) {
  TempDir dir;
  const std::string path = dir.file("missing.mp4");
  EXPECT_EQ(footageAnalysis(path, true), nullptr);
  auto result = waitForAnalysis(path);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->frameCount, 1);
  EXPECT_TRUE(result->motion.empty());
  EXPECT_EQ(result->changes, std::vector<std::int64_t>{0});
  EXPECT_TRUE(result->cuts.empty());
  EXPECT_FALSE(result->hasCutBetween(0, 100));
}

TEST(FootageAnalysis, AFailedThreadStartCanBeRetried) {
  TempDir dir;
  const std::string path = dir.file("retry.mp4");
  // The launcher throws instead of returning a thread. The error has to reach the caller without
  // leaving the path marked as running, or the retry below would wait for a worker that does not
  // exist.
  setWorkerLauncher([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_THROW(footageAnalysis(path, true), std::system_error);
  setWorkerLauncher(nullptr);
  EXPECT_EQ(footageAnalysis(path, true), nullptr);
  EXPECT_NE(waitForAnalysis(path), nullptr);
}

TEST(FootageAnalysis, StoppingJoinsRunningWorkers) {
  TempDir dir;
  const std::string path = dir.file("long.mp4");
  ASSERT_TRUE(media::testing::writeClip(path, media::testing::smallSettings(media::H264), 60));
  EXPECT_EQ(footageAnalysis(path, true), nullptr);
  // The worker may have finished before the stop arrives. Forgetting the path afterwards covers
  // that case too, so the next request returns null either way.
  stopFootageAnalysis();
  // Stopped workers store nothing and leave the file free to be tried again.
  forgetFootageAnalysis(path);
  EXPECT_EQ(footageAnalysis(path, true), nullptr);
  EXPECT_NE(waitForAnalysis(path), nullptr);
}

FootageAnalysis withChanges(std::vector<std::int64_t> changes) {
  FootageAnalysis a;
  a.changes = std::move(changes);
  return a;
}

TEST(FootageAnalysis, SegmentsCrossFadeShortHoldsOnly) {
  struct Case {
    std::vector<std::int64_t> changes;
    double frame;
    std::int64_t start, end;
    double weight;
  };
  // At 4.5 in the hold from 4 to 6 the weight is 0.5 / 2 = 0.25. The hold from 20 to 30 is long:
  // still 0 at 25, and 0.5 at 29.5, halfway through its last frame. Past the last change start and
  // end are both that change; before the first, the first segment is used with weight 0.
  const Case cases[] = {
      {{0, 2, 4, 6, 8}, 4.5, 4, 6, 0.25}, {{0, 20, 30}, 25.0, 20, 30, 0.0},
      {{0, 20, 30}, 29.5, 20, 30, 0.5},   {{0, 20, 30}, 40.0, 30, 30, 0.0},
      {{5, 8}, 2.0, 5, 8, 0.0},           {{}, 3.7, 3, 3, 0.0},
      {{0, 3}, 2.9999999, 3, 3, 0.0}, // within a millionth of a change counts as it
  };
  for (const auto& c : cases) {
    const auto s = withChanges(c.changes).segmentAt(c.frame);
    EXPECT_EQ(s.start, c.start) << c.frame;
    EXPECT_EQ(s.end, c.end) << c.frame;
    EXPECT_NEAR(s.weight, c.weight, 1e-9) << c.frame;
  }
}

TEST(FootageAnalysis, CutsNeedToStandOutFromTheirNeighbours) {
  // Steady small motion with one jump: a cut. The same jump inside a pan
  // whose neighbours move almost as much: none.
  std::vector<float> calm(30, 0.02f), pan(30, 0.25f);
  // The jump is 25 times the calm motion but only twice the pan's. The histogram values are equal
  // in both, so motion alone decides.
  calm[15] = pan[15] = 0.5f;
  const auto a = buildFootageAnalysis(calm, std::vector<float>(30, 0.1f));
  const auto b = buildFootageAnalysis(pan, std::vector<float>(30, 0.1f));
  EXPECT_EQ(a.cuts[15], 1);
  EXPECT_EQ(std::count(a.cuts.begin(), a.cuts.end(), 1), 1);
  EXPECT_EQ(std::count(b.cuts.begin(), b.cuts.end(), 1), 0);
  EXPECT_EQ(a.frameCount, 31);
  // A held picture (no motion) begins nothing; every moving frame does.
  std::vector<float> held(10, 0.05f);
  // Entry 4 is the step into frame 5, so 5 is missing from the changes. Of 11 frames the other 10
  // remain, frame 0 included.
  held[4] = 0;
  const auto h = buildFootageAnalysis(held, std::vector<float>(10, 0.1f));
  EXPECT_EQ(std::find(h.changes.begin(), h.changes.end(), 5), h.changes.end());
  EXPECT_EQ(h.changes.size(), 10u);
  // One frame: nothing to compare.
  const auto one = buildFootageAnalysis({}, {});
  EXPECT_EQ(one.frameCount, 1);
  EXPECT_EQ(one.changes, std::vector<std::int64_t>{0});
}

TEST(FootageAnalysis, CutPointsKeepTheirSpacing) {
  FootageAnalysis a;
  a.motion.assign(100, 0.01f);
  a.histogramChange.assign(100, 0.01f);
  // Candidates at frames 5 (too early), 40 and 45 (too close: the stronger
  // stays) and 70.
  for (auto [k, v] : {std::pair{4, 0.6f}, {39, 0.5f}, {44, 0.9f}, {69, 0.7f}})
    a.motion[k] = v;
  // Entry k stands for frame k + 1. With a spacing of 12, frame 5 is too near the start, and 45
  // (0.9) wins over 40 (0.5).
  EXPECT_EQ(a.cutPoints(0.5, 12), (std::vector<std::int64_t>{45, 70}));
  EXPECT_EQ(a.cutPoints(0.5, 1), (std::vector<std::int64_t>{5, 40, 45, 70}));
  // Low sensitivity raises the bar (to 0.6) above the weaker candidates.
  EXPECT_EQ(a.cutPoints(0.0, 1), (std::vector<std::int64_t>{45, 70}));
}

TEST(FootageAnalysis, LumaOfPlanesAndRgba) {
  media::VideoFrame rgba;
  rgba.width = rgba.height = 1;
  rgba.pixels8 = {255, 255, 255, 255};
  EXPECT_NEAR(sampleLuma(rgba, 0, 0), 1.0f, 1e-6);
  rgba.pixels8 = {0, 255, 0, 255};
  EXPECT_NEAR(sampleLuma(rgba, 0, 0), 0.7152f, 1e-6);

  auto planes = std::make_shared<media::YuvPlanes>();
  planes->width = planes->height = 2;
  // Chroma is halved both ways, so a 2 by 2 picture needs just one sample in each chroma plane;
  // 128 is neutral.
  planes->chromaShiftX = planes->chromaShiftY = 1;
  planes->planes8[0] = {235, 16, 126, 126};
  planes->planes8[1] = {128};
  planes->planes8[2] = {128};
  media::VideoFrame yuv;
  yuv.width = yuv.height = 2;
  yuv.planes = planes;
  EXPECT_NEAR(sampleLuma(yuv, 0, 0), 1.0f, 1e-6); // limited-range white
  EXPECT_NEAR(sampleLuma(yuv, 1, 0), 0.0f, 1e-6); // limited-range black
  // The frame shares these planes, so changing them here changes what it shows. At 10 bits full
  // range, white is 1023 and neutral chroma 512.
  planes->bits = 10;
  planes->fullRange = true;
  planes->planes16[0] = {1023, 0, 0, 0};
  planes->planes16[1] = {512};
  planes->planes16[2] = {512};
  EXPECT_NEAR(sampleLuma(yuv, 0, 0), 1.0f, 1e-4);
}

} // namespace
} // namespace tarn::ai
