#include "export/proxy_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace tarn::media {
namespace {

TEST(ProxyNames, Sizes) {
  struct Case {
    int w, h, pw, ph;
  };
  const Case cases[] = {
      {1920, 1080, 960, 540},   {1921, 1081, 962, 542}, {1024, 100, 512, 120},
      {3840, 2160, 1920, 1080}, {1280, 720, 640, 360},  {100, 50, 256, 120},
      {1, 1, 256, 120},
  };
  for (const Case& c : cases) {
    const auto [w, h] = proxySize(c.w, c.h);
    EXPECT_EQ(w, c.pw) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.ph) << c.w << "x" << c.h;
  }
}

TEST(ProxyNames, Hash) {
  EXPECT_EQ(shortPathHash("abc"), "e1680151");
  EXPECT_EQ(shortPathHash("").size(), 8u);
  EXPECT_NE(shortPathHash("/a/clip.mp4"), shortPathHash("/b/clip.mp4"));
}

TEST(ProxyNames, FileNames) {
  const std::string plain = proxyFileName("/footage/day 1/Clip.A.mp4");
  EXPECT_EQ(plain, "Clip.A " + shortPathHash("/footage/day 1/Clip.A.mp4") + " Proxy.mov");
  EXPECT_EQ(proxyFileName("/footage/x/../day 1/./Clip.A.mp4"), plain);
  EXPECT_NE(proxyFileName("/footage/day 2/Clip.A.mp4"), plain);
  EXPECT_TRUE(std::regex_match(proxyFileName("relative.mov"),
                               std::regex("relative [0-9a-f]{8} Proxy\\.mov")));

  struct Case {
    const char* name;
    bool proxy;
  };
  const Case cases[] = {
      {"Clip e1680151 Proxy.mov", true},
      {"Clip e1680151 Proxy.mov.part", true},
      {"My clip 0123abcd Proxy.mov", true},
      {" e1680151 Proxy.mov", true},
      {"Clip.mov", false},
      {"Clip E1680151 Proxy.mov", false},
      {"Clip e168015 Proxy.mov", false},
      {"Clipe1680151 Proxy.mov", false},
      {"Clip e1680151 Proxy.MOV", false},
      {"Clip e1680151 Proxy.mov.tmp", false},
      {"holiday.part", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isProxyFileName(c.name), c.proxy) << c.name;
}

TEST(ProxyNames, QualifyingVideos) {
  struct Case {
    int w, h;
    bool alpha;
    const char* reason;
  };
  const Case cases[] = {
      {1024, 10, false, ""},
      {10, 576, false, ""},
      {1023, 575, false, "The clip is already small: a proxy wouldn't be lighter"},
      {3840, 2160, true,
       "Clips with transparency keep their original (the proxy format has no alpha)"},
      {100, 100, true,
       "Clips with transparency keep their original (the proxy format has no alpha)"},
  };
  for (const Case& c : cases) {
    VideoInfo info;
    info.width = c.w;
    info.height = c.h;
    info.hasAlpha = c.alpha;
    std::string reason = "untouched";
    EXPECT_EQ(canProxy(info, &reason), *c.reason == 0) << c.w << "x" << c.h;
    EXPECT_EQ(reason, *c.reason ? c.reason : "untouched");
  }
}

TEST(ProxyNames, SourceStamp) {
  tarn::testing::TempDir dir;
  const std::string path = dir.file("clip.mp4");
  EXPECT_EQ(sourceStamp(path), "");
  { std::ofstream(path) << "12345"; }
  namespace fs = std::filesystem;
  // 2021-01-01 00:00:00 UTC is 13,253,932,800 s after 1601-01-01.
  const auto when = fs::file_time_type::clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(1609459200)));
  fs::last_write_time(path, when);
  EXPECT_EQ(sourceStamp(path), "5:132539328000000000");
}

TEST(ProxyNames, HalvedPictures) {
  VideoFrame source;
  source.width = 3;
  source.height = 1;
  source.pixels8 = {0, 10, 200, 255, 1, 11, 201, 255, 100, 50, 0, 0};
  const VideoFrame half = halveFrame(source);
  EXPECT_EQ(half.width, 256);
  EXPECT_EQ(half.height, 120);
  ASSERT_EQ(half.pixels8.size(), 256u * 120u * 4u);
  // (0 + 1 + 0 + 1 + 2) / 4 = 1: rows repeat past the bottom edge.
  EXPECT_EQ(half.pixels8[0], 1);
  EXPECT_EQ(half.pixels8[1], 11);
  EXPECT_EQ(half.pixels8[2], 201);
  // column 1 takes source column 2 twice (the right edge repeats)
  EXPECT_EQ(half.pixels8[4], 100);
  EXPECT_EQ(half.pixels8[7], 0);
  EXPECT_EQ(half.pixels8[(119 * 256 + 255) * 4], 100);

  VideoFrame deep;
  deep.width = 2;
  deep.height = 2;
  deep.pixels16 = {0, 0, 0, 0, 1, 1, 1, 1, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65534};
  const VideoFrame deepHalf = halveFrame(deep);
  EXPECT_TRUE(deepHalf.pixels8.empty());
  ASSERT_FALSE(deepHalf.pixels16.empty());
  EXPECT_EQ(deepHalf.pixels16[0], (0 + 1 + 65535 + 65535 + 2) / 4);
  EXPECT_EQ(deepHalf.pixels16[3], (0 + 1 + 65535 + 65534 + 2) / 4);
}

} // namespace
} // namespace tarn::media
