/*
 * Makes real clips in a temporary folder, turns them into half-size proxies and opens the results
 * again to check size, rate, depth and picture order. Every frame is painted with a grey level
 * that tells its number, so one centre pixel shows which frame was decoded. The failing cases
 * check the other side: whatever goes wrong, neither the proxy nor its ".part" file may stay
 * behind.
 */
#include "export/proxy_file.h"

#include "media/media_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarn::media {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A clip of `frames` numbered grey frames at 25 fps (H.264, or ProRes HQ).
std::string clip(const TempDir& dir, const std::string& name, int width, int height, int frames,
                 int codec = H264) {
  // The profile is set for both codecs, but it is ProRes that the 3 (HQ) is meant for. Failures
  // throw because a function that returns a value can't use the ASSERT macros.
  VideoWriterSettings s;
  s.width = width;
  s.height = height;
  s.fpsNum = 25;
  s.codec = codec;
  s.profile = 3;
  const std::string path = dir.file(name);
  std::string error;
  if (!testing::writeClip(path, s, frames, testing::paintNumbered, &error))
    throw std::runtime_error(error);
  return path;
}

TEST(ProxyFile, HalfSizeDnxHrThroughAPartFile) {
  TempDir dir;
  const std::string source = clip(dir, "Shot.mp4", 1280, 720, 3);
  // Nothing here creates the Proxies folder, so makeProxyFile() has to.
  const std::string proxy = (dir.path() / "Proxies" / proxyFileName(source)).string();
  std::vector<double> fractions;
  bool partOnly = true;
  std::string error;
  ASSERT_TRUE(makeProxyFile(
      source, proxy,
      [&](double fraction) {
        fractions.push_back(fraction);
        // Must hold on every call, the one for 1.0 included: the file gets its final name only
        // after the last progress report, so a half-written proxy never appears under it.
        partOnly = partOnly && fs::exists(proxy + ".part") && !fs::exists(proxy);
        return true;
      },
      &error))
      << error;
  EXPECT_TRUE(partOnly);
  EXPECT_FALSE(fs::exists(proxy + ".part"));
  EXPECT_EQ(fractions, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));
  EXPECT_EQ(fs::path(proxy).filename().string().rfind("Shot ", 0), 0u);

  auto reader = openVideo(proxy, true, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->info.width, 640);
  EXPECT_EQ(reader->info.height, 360);
  // Multiplied crosswise, so that 25/1 and 50/2 both pass.
  EXPECT_EQ(reader->info.fpsNum * 1, 25 * reader->info.fpsDen);
  EXPECT_EQ(reader->info.frameCount, 3);
  EXPECT_EQ(reader->info.codec, "dnxhd");
  VideoFrame frame;
  ASSERT_TRUE(reader->read(2, frame));
  // Row 180, column 320, four values a pixel: the centre of the last frame.
  EXPECT_EQ(testing::frameOfLevel(frame.pixels8[(180 * 640 + 320) * 4]), 2);
}

// A copy of a ProRes clip whose second picture says it is half the size:
// the decoder then hands over a smaller picture in the middle of the clip.
std::string sizeChangingClip(const TempDir& dir, const std::string& name) {
  std::string bytes = testing::readBytes(clip(dir, "Whole " + name, 1024, 576, 3, ProRes));
  // Each ProRes frame starts "icpf"; its header holds the width and height
  // (16 bits, big-endian) 8 bytes past it.
  std::size_t at = bytes.find("icpf");
  if (at != std::string::npos) at = bytes.find("icpf", at + 4);
  // The four bytes to replace lie at +12 to +15: the 4 of "icpf" and then 8 more.
  if (at == std::string::npos || at + 16 > bytes.size()) throw std::runtime_error("no frame 1");
  // 512 is the bytes 2, 0 and 288 is 1, 32. The zero byte is why replace() is given a length. Four
  // bytes replace four, so the container's offsets stay right.
  const char half[] = {512 >> 8, 512 & 255, 288 >> 8, 288 & 255};
  bytes.replace(at + 12, 4, half, 4);
  testing::writeBytes(dir.file(name), bytes);
  return dir.file(name);
}

TEST(ProxyFile, FailuresLeaveNoFiles) {
  TempDir dir;
  const std::string small = clip(dir, "Small.mp4", 320, 240, 1);
  const std::string big = clip(dir, "Big.mp4", 1024, 576, 2);
  const std::string changing = sizeChangingClip(dir, "Changing.mov");
  const std::string proxies = (dir.path() / "Proxies").string();
  struct Case {
    const char* what;
    std::string source;
    ProxyProgress progress;
    std::string error;
  };
  // Messages are compared as prefixes, since the "missing" one goes on with a reason. Big.mp4 has
  // two frames, so the fourth case lets 0.5 pass and refuses 1.0, when all the pictures are done.
  // The last case fails on the second picture (frames count from 0), after output has begun.
  const Case cases[] = {
      {"missing", dir.file("none.mp4"), {}, "Cannot read " + dir.file("none.mp4") + ": "},
      {"small", small, {}, "The clip is already small: a proxy wouldn't be lighter"},
      {"cancelled at once", big, [](double) { return false; }, "Cancelled"},
      {"cancelled on the last frame", big, [](double f) { return f < 1.0; }, "Cancelled"},
      {"picture size changes",
       changing,
       {},
       "Frame 1 is 512 \u00d7 288, not 1024 \u00d7 576 like the video"},
  };
  for (const Case& c : cases) {
    const std::string proxy = proxies + "/" + proxyFileName(c.source);
    std::string error;
    EXPECT_FALSE(makeProxyFile(c.source, proxy, c.progress, &error)) << c.what;
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what;
    EXPECT_FALSE(fs::exists(proxy)) << c.what;
    EXPECT_FALSE(fs::exists(proxy + ".part")) << c.what;
  }
}

// Deep sources get a 10-bit proxy, halved from their 16-bit pictures.
TEST(ProxyFile, DeepSourcesGetDeepProxies) {
  TempDir dir;
  const std::string source = clip(dir, "Deep.mov", 1024, 576, 2, ProRes);
  const std::string proxy = (dir.path() / "Proxies" / proxyFileName(source)).string();
  std::string error;
  ASSERT_TRUE(makeProxyFile(source, proxy, {}, &error)) << error;
  auto reader = openVideo(proxy, true, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->info.width, 512);
  EXPECT_EQ(reader->info.height, 288);
  EXPECT_GT(reader->info.bitDepth, 8);
  EXPECT_EQ(reader->info.frameCount, 2);
  VideoFrame frame;
  ASSERT_TRUE(reader->read(1, frame));
  ASSERT_FALSE(frame.pixels16.empty());
  // 257 brings a 16-bit code to the 8-bit scale frameOfLevel() reads, as 65535 / 257 = 255.
  const double level = frame.pixels16[(144 * 512 + 256) * 4] / 257.0;
  EXPECT_EQ(testing::frameOfLevel(level), 1);
}

} // namespace
} // namespace tarn::media
