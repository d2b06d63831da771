#include "media/image.h"
#include "media/video.h"
#include "media/writer.h"

#include "media_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace tarn::media {
namespace {

using testing::TempDir;

using testing::meanGrey;

// Plane i's samples, row after row, without the padding between rows.
template <class Sample> std::vector<Sample> samplesOf(const YuvPlanes& p, int i) {
  const bool chroma = i == 1 || i == 2;
  const auto w = static_cast<std::size_t>(chroma ? p.chromaWidth() : p.width);
  const auto h = static_cast<std::size_t>(chroma ? p.chromaHeight() : p.height);
  const PlaneView plane = p.plane(i);
  std::vector<Sample> out(w * h);
  if (!plane.holds(w * sizeof(Sample), h)) return {};
  for (std::size_t y = 0; y < h; ++y)
    std::memcpy(out.data() + y * w, plane.data + y * plane.pitch, w * sizeof(Sample));
  return out;
}

class NumberedClip : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    std::string error;
    ASSERT_TRUE(testing::writeClip(path(), testing::smallSettings(H264), 60, testing::paintNumbered,
                                   &error))
        << error;
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string path() { return dir_->file("numbered.mp4"); }
  static TempDir* dir_;
};
TempDir* NumberedClip::dir_ = nullptr;

TEST_F(NumberedClip, FramesAreNumberedFromTheFirstPicture) {
  std::string error;
  auto reader = openVideo(path(), &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(reader->info.frameCount, 60);
  EXPECT_EQ(reader->stats().decoder, "software");
  struct Case {
    std::int64_t asked, shown;
  };
  // Out-of-range requests give the first or the last frame; backwards seeks.
  const Case cases[] = {{-5, 0}, {0, 0}, {7, 7}, {59, 59}, {500, 59}, {3, 3}, {44, 44}};
  VideoFrame frame;
  for (const auto& c : cases) {
    ASSERT_TRUE(reader->read(c.asked, frame)) << c.asked;
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.pixels8.size(), 320u * 240 * 4);
    EXPECT_TRUE(frame.pixels16.empty());
    EXPECT_EQ(testing::frameOfLevel(meanGrey(frame)), c.shown) << "asked " << c.asked;
    EXPECT_EQ(frame.pixels8[3], 255);
  }
}

TEST_F(NumberedClip, DecodesOnUpTo30FramesAheadAndSeeksBeyond) {
  auto reader = openVideo(path());
  ASSERT_NE(reader, nullptr);
  VideoFrame frame;
  ASSERT_TRUE(reader->read(10, frame));
  auto before = reader->stats().framesDecoded;
  ASSERT_TRUE(reader->read(40, frame));
  EXPECT_EQ(testing::frameOfLevel(meanGrey(frame)), 40);
  // Thirty frames ahead: frames 11 … 40 decoded in turn, no seek.
  EXPECT_EQ(reader->stats().framesDecoded - before, 30u);

  auto other = openVideo(path());
  ASSERT_TRUE(other->read(10, frame));
  before = other->stats().framesDecoded;
  ASSERT_TRUE(other->read(41, frame));
  EXPECT_EQ(testing::frameOfLevel(meanGrey(frame)), 41);
  // A seek starts at the key frame before 41, well after frame 11.
  EXPECT_LT(other->stats().framesDecoded - before, 31u);

  // The same frame again is served from the held picture.
  before = other->stats().framesDecoded;
  const auto converted = other->stats().framesConverted;
  ASSERT_TRUE(other->read(41, frame));
  EXPECT_EQ(other->stats().framesDecoded, before);
  EXPECT_EQ(other->stats().framesConverted, converted);
}

TEST_F(NumberedClip, DisplayPlanesStayTheirFramesWhileHeld) {
  // The decoder never writes into planes a caller still holds, however many
  // are held, and they outlive the reader.
  auto reader = openVideo(path());
  ASSERT_NE(reader, nullptr);
  std::vector<YuvPlanes> held; // copies of the records share their planes
  std::vector<std::vector<std::uint8_t>> luma;
  VideoFrame frame;
  for (int f = 0; f < 12; ++f) {
    ASSERT_TRUE(reader->readForDisplay(f, frame));
    ASSERT_NE(frame.planes, nullptr);
    if (f % 3 == 0) continue; // let go of every third at once
    held.push_back(*frame.planes);
    luma.push_back(samplesOf<std::uint8_t>(*frame.planes, 0));
    ASSERT_EQ(luma.back().size(), 320u * 240);
  }
  frame = {};
  for (int f = 20; f < 40; ++f)
    ASSERT_TRUE(reader->readForDisplay(f, frame));
  reader.reset();
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(samplesOf<std::uint8_t>(held[i], 0), luma[i]) << i;
    VideoFrame rgba;
    ASSERT_TRUE(yuvToRgba(held[i], rgba));
    EXPECT_EQ(testing::frameOfLevel(meanGrey(rgba)), int(i + i / 2 + 1)) << i;
  }
}

TEST_F(NumberedClip, DisplayAndSampledPlanes) {
  auto reader = openVideo(path());
  ASSERT_NE(reader, nullptr);
  VideoFrame frame;
  ASSERT_TRUE(reader->readForDisplay(12, frame));
  ASSERT_NE(frame.planes, nullptr);
  EXPECT_TRUE(frame.pixels8.empty());
  const YuvPlanes& p = *frame.planes;
  EXPECT_EQ(p.bits, 8);
  EXPECT_EQ(p.chromaShiftX, 1);
  EXPECT_EQ(p.chromaShiftY, 1);
  EXPECT_EQ(p.matrix, 709);
  EXPECT_TRUE(p.plane(0).holds(320, 240));
  EXPECT_TRUE(p.plane(1).holds(160, 120));
  EXPECT_TRUE(p.plane(2).holds(160, 120));
  EXPECT_EQ(p.plane(3).data, nullptr);
  EXPECT_EQ(p.sampleBytes(), 320u * 240 + 2 * 160 * 120);
  // The same frame as RGBA from the held decoded picture, then converted back.
  VideoFrame rgba;
  ASSERT_TRUE(reader->read(12, rgba));
  EXPECT_EQ(testing::frameOfLevel(meanGrey(rgba)), 12);
  VideoFrame fromPlanes;
  std::string error;
  ASSERT_TRUE(yuvToRgba(p, fromPlanes, &error)) << error;
  EXPECT_NEAR(meanGrey(fromPlanes), meanGrey(rgba), 1.0);

  VideoFrame sampled;
  ASSERT_TRUE(reader->readSampledPlanes(30, 96, 54, sampled));
  ASSERT_NE(sampled.planes, nullptr);
  EXPECT_EQ(sampled.planes->width, 96);
  EXPECT_EQ(sampled.planes->chromaShiftX, 0);
  EXPECT_EQ(sampled.planes->planes8[2].size(), 96u * 54);
  EXPECT_FALSE(reader->readSampledPlanes(30, 0, 54, sampled));
}

// A requested stop ends the watching reader's reads without decoding on
// (every form of read) and refuses an opening that watches it; a reader
// that does not watch it reads on.
TEST_F(NumberedClip, ARequestedStopEndsTheWatchingReadersReads) {
  auto stop = std::make_shared<ReadStop>();
  std::string error;
  auto watching = openVideo(path(), stop, &error);
  ASSERT_NE(watching, nullptr) << error;
  auto other = openVideo(path());
  ASSERT_NE(other, nullptr);
  VideoFrame frame;
  ASSERT_TRUE(watching->read(5, frame));
  EXPECT_EQ(testing::frameOfLevel(meanGrey(frame)), 5);
  stop->request();
  const auto decoded = watching->stats().framesDecoded;
  EXPECT_FALSE(watching->read(40, frame));
  EXPECT_FALSE(watching->readForDisplay(41, frame));
  EXPECT_FALSE(watching->readSampledPlanes(42, 16, 16, frame));
  EXPECT_EQ(watching->stats().framesDecoded, decoded);
  error.clear();
  EXPECT_EQ(openVideo(path(), stop, &error), nullptr);
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(other->read(40, frame));
  EXPECT_EQ(testing::frameOfLevel(meanGrey(frame)), 40);
}

TEST(VideoReader, TenBitProResGivesDeepPicturesAndCodeValues) {
  TempDir dir;
  auto s = testing::smallSettings(ProRes);
  s.profile = 3; // 4:2:2 at 10 bits
  const std::string path = dir.file("hq.mov");
  auto paint = [](int, std::vector<std::uint8_t>& rgba, int width, int) {
    for (std::size_t p = 0; p < rgba.size(); p += 4) {
      const bool white =
          (p / 4) % static_cast<std::size_t>(width) < static_cast<std::size_t>(width / 2);
      rgba[p] = rgba[p + 1] = rgba[p + 2] = white ? 255 : 0;
      rgba[p + 3] = 255;
    }
  };
  std::string error;
  ASSERT_TRUE(testing::writeClip(path, s, 3, paint, &error)) << error;
  auto reader = openVideo(path, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(reader->info.bitDepth, 10);
  VideoFrame frame;
  ASSERT_TRUE(reader->read(1, frame));
  ASSERT_EQ(frame.pixels16.size(), 320u * 240 * 4);
  EXPECT_TRUE(frame.pixels8.empty());
  EXPECT_GT(frame.pixels16[0], 65000);
  EXPECT_EQ(frame.pixels16[3], 65535);
  VideoFrame display;
  ASSERT_TRUE(reader->readForDisplay(2, display));
  ASSERT_NE(display.planes, nullptr);
  EXPECT_EQ(display.planes->bits, 10);
  const auto luma = samplesOf<std::uint16_t>(*display.planes, 0);
  ASSERT_EQ(luma.size(), 320u * 240);
  // Limited range at 10 bits: white near 940, black near 64, never shifted up.
  const auto [low, high] = std::minmax_element(luma.begin(), luma.end());
  EXPECT_NEAR(*high, 940, 8);
  EXPECT_NEAR(*low, 64, 8);
  EXPECT_LE(*high, 1023);
}

TEST(VideoReader, ProResWithAlphaKeepsIt) {
  TempDir dir;
  auto s = testing::smallSettings(ProRes);
  s.profile = 4;
  s.alpha = true;
  const std::string path = dir.file("alpha.mov");
  auto paint = [](int, std::vector<std::uint8_t>& rgba, int, int) {
    for (std::size_t p = 0; p < rgba.size(); p += 4) {
      rgba[p] = 200;
      rgba[p + 1] = 100;
      rgba[p + 2] = 50;
      rgba[p + 3] = 128;
    }
  };
  ASSERT_TRUE(testing::writeClip(path, s, 2, paint));
  auto reader = openVideo(path);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->info.hasAlpha);
  VideoFrame frame;
  ASSERT_TRUE(reader->read(0, frame));
  ASSERT_FALSE(frame.pixels16.empty());
  EXPECT_NEAR(frame.pixels16[3], 128 * 257, 300);
  EXPECT_NEAR(frame.pixels16[0], 200 * 257, 600);
  VideoFrame display;
  ASSERT_TRUE(reader->readForDisplay(1, display));
  ASSERT_NE(display.planes, nullptr);
  EXPECT_TRUE(display.planes->alpha);
  EXPECT_EQ(samplesOf<std::uint16_t>(*display.planes, 3).size(), 320u * 240);
}

TEST(VideoReader, SwitchingPlanesOffGivesRgba) {
  TempDir dir;
  const std::string path = dir.file("c.mp4");
  ASSERT_TRUE(testing::writeClip(path, testing::smallSettings(H264), 4));
  setGpuPlanes(false);
  auto reader = openVideo(path);
  ASSERT_NE(reader, nullptr);
  VideoFrame frame;
  EXPECT_TRUE(reader->readForDisplay(2, frame));
  EXPECT_EQ(frame.planes, nullptr);
  EXPECT_FALSE(frame.pixels8.empty());
  EXPECT_FALSE(reader->readSampledPlanes(2, 96, 54, frame));
  setGpuPlanes(true);
  EXPECT_TRUE(reader->readSampledPlanes(2, 96, 54, frame));
}

TEST(VideoReader, OpenFailuresSayWhy) {
  TempDir dir;
  testing::writeBytes(dir.file("notes.mp4"), "this is not a video at all, just words\n");
  std::string error;
  EXPECT_EQ(openVideo(dir.file("notes.mp4"), &error), nullptr);
  EXPECT_EQ(error.rfind("cannot open: ", 0), 0u) << error;
  EXPECT_GT(error.size(), 13u);

  error.clear();
  EXPECT_EQ(openVideo(dir.file("missing.mp4"), &error), nullptr);
  EXPECT_EQ(error, "cannot open: No such file or directory");

  auto sound = createAudioWriter(dir.file("tone.wav"), false);
  std::vector<float> samples(4800 * 2, 0.1f);
  sound->write(samples.data(), 4800);
  sound->finish();
  sound.reset();
  error.clear();
  EXPECT_EQ(openVideo(dir.file("tone.wav"), &error), nullptr);
  EXPECT_EQ(error, "no video stream");
}

TEST(VideoReader, FootageOpensOnlyAsALocalFile) {
  TempDir dir;
  const std::string clip = dir.file("real.mp4");
  ASSERT_TRUE(testing::writeClip(clip, testing::smallSettings(H264), 2));
  // Playlists that would pull in other files, local or remote, are refused.
  testing::writeBytes(dir.file("list.m3u8"),
                      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + clip +
                          "\n#EXTINF:1,\nhttp://127.0.0.1:9/x.ts\n#EXT-X-ENDLIST\n");
  testing::writeBytes(dir.file("list.ffconcat"), "ffconcat version 1.0\nfile '" + clip + "'\n");
  for (const char* name : {"list.m3u8", "list.ffconcat"}) {
    std::string error;
    EXPECT_EQ(openVideo(dir.file(name), &error), nullptr) << name;
    EXPECT_EQ(error, "cannot open: playlist files are not opened as footage") << name;
  }
  // A path that looks like a URL is a file name, not a download.
  std::string error;
  EXPECT_EQ(openVideo("http://127.0.0.1:9/clip.mp4", &error), nullptr);
  EXPECT_EQ(error, "cannot open: No such file or directory");
}

TEST(PlanarFormats, LookupsBothWays) {
  ASSERT_EQ(planarFormats().size(), 16u);
  const PlanarFormat* j = findPlanarFormat("yuvj420p");
  ASSERT_NE(j, nullptr);
  EXPECT_TRUE(j->fullRange);
  // The way back skips full-range rows.
  const PlanarFormat* back = findPlanarFormat(1, 1, 8, false);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->pixelFormat, "yuv420p");
  EXPECT_STREQ(findPlanarFormat(1, 0, 10, true)->pixelFormat, "yuva422p10le");
  EXPECT_EQ(findPlanarFormat(0, 1, 8, false), nullptr);
  EXPECT_EQ(findPlanarFormat("rgb24"), nullptr);
}

TEST(YuvConversion, RoundTripsOpaquePictures) {
  struct Case {
    bool deep;
    int shiftX, shiftY;
  };
  for (const Case c : {Case{false, 1, 1}, Case{false, 0, 0}, Case{true, 1, 0}}) {
    VideoFrame picture;
    picture.width = 16;
    picture.height = 8;
    const std::size_t n = 16 * 8 * 4;
    for (std::size_t i = 0; i < n; ++i) {
      const int channel = static_cast<int>(i % 4);
      const int v = channel == 3 ? 255 : 40 + channel * 60;
      if (c.deep)
        picture.pixels16.push_back(static_cast<std::uint16_t>(v * 257));
      else
        picture.pixels8.push_back(static_cast<std::uint8_t>(v));
    }
    YuvPlanes planes;
    std::string error;
    ASSERT_TRUE(rgbaToYuv(picture, c.shiftX, c.shiftY, planes, &error)) << error;
    EXPECT_EQ(planes.bits, c.deep ? 12 : 8);
    EXPECT_TRUE(planes.fullRange);
    VideoFrame back;
    ASSERT_TRUE(yuvToRgba(planes, back, &error)) << error;
    for (int ch = 0; ch < 3; ++ch) {
      const double expected = 40 + ch * 60;
      const double got = c.deep ? back.pixels16[ch] / 257.0 : back.pixels8[ch];
      EXPECT_NEAR(got, expected, 2.0) << "channel " << ch;
    }
  }
  // Transparent pictures are not converted, and say nothing.
  VideoFrame clear;
  clear.width = clear.height = 2;
  clear.pixels8.assign(16, 0);
  YuvPlanes planes;
  std::string error;
  EXPECT_FALSE(rgbaToYuv(clear, 1, 1, planes, &error));
  EXPECT_TRUE(error.empty());
  VideoFrame empty;
  EXPECT_FALSE(rgbaToYuv(empty, 1, 1, planes, &error));
  EXPECT_EQ(error, "no picture");
  clear.pixels8.assign(16, 255);
  EXPECT_FALSE(rgbaToYuv(clear, 0, 1, planes, &error));
  EXPECT_EQ(error, "no planar format for that");
  // Planes that are shorter than their size claims are refused, not read past.
  YuvPlanes shortPlanes;
  shortPlanes.width = 64;
  shortPlanes.height = 64;
  shortPlanes.planes8[0].resize(10);
  EXPECT_FALSE(yuvToRgba(shortPlanes, empty, &error));
  EXPECT_EQ(error, "not a planar YUV format");
}

TEST(YuvConversion, PlanesInPlaceAreReadRowByRow) {
  // A varied picture as packed planes, then the same samples in a buffer
  // whose rows are further apart, the gaps full of other values.
  for (const bool deep : {false, true}) {
    SCOPED_TRACE(deep);
    VideoFrame picture;
    picture.width = 37;
    picture.height = 11;
    for (int i = 0; i < 37 * 11 * 4; ++i) {
      const int v = i % 4 == 3 ? 255 : (i * 37) % 251;
      if (deep)
        picture.pixels16.push_back(static_cast<std::uint16_t>(v * 257));
      else
        picture.pixels8.push_back(static_cast<std::uint8_t>(v));
    }
    YuvPlanes packed;
    ASSERT_TRUE(rgbaToYuv(picture, 1, 1, packed));
    YuvPlanes inPlace = packed;
    inPlace.planes8 = {};
    inPlace.planes16 = {};
    const std::size_t sample = deep ? 2 : 1;
    auto buffer = std::make_shared<std::vector<std::vector<std::uint8_t>>>(3);
    for (int i = 0; i < 3; ++i) {
      const PlaneView from = packed.plane(i);
      const std::size_t rows = i ? 6 : 11, pitch = from.pitch + 24;
      auto& bytes = (*buffer)[std::size_t(i)];
      bytes.assign(pitch * rows, 0xa5);
      for (std::size_t y = 0; y < rows; ++y)
        std::memcpy(&bytes[y * pitch], from.data + y * from.pitch, from.pitch);
      inPlace.shared[std::size_t(i)] = bytes.data();
      inPlace.sharedPitch[std::size_t(i)] = pitch;
    }
    inPlace.keeper = buffer;
    EXPECT_EQ(inPlace.sampleBytes(), packed.sampleBytes());
    EXPECT_EQ(inPlace.sampleBytes(), (37u * 11 + 2 * 19 * 6) * sample);
    VideoFrame a, b;
    ASSERT_TRUE(yuvToRgba(packed, a));
    ASSERT_TRUE(yuvToRgba(inPlace, b));
    EXPECT_EQ(a.pixels8, b.pixels8);
    EXPECT_EQ(a.pixels16, b.pixels16);
    // Rows closer together than a row's samples are refused.
    inPlace.sharedPitch[1] = 19 * sample - 1;
    std::string error;
    EXPECT_FALSE(yuvToRgba(inPlace, b, &error));
    EXPECT_EQ(error, "not a planar YUV format");
  }
}

} // namespace
} // namespace tarn::media

namespace tarn::media {
namespace {

// A raw YUV4MPEG file with `frames` flat 4:2:0 pictures and no colour tags.
std::string y4m(int width, int height, int frames, std::uint8_t y, std::uint8_t cb,
                std::uint8_t cr) {
  std::string out = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                    " F30:1 Ip A1:1 C420jpeg\n";
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  const std::size_t chroma = static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
  for (int f = 0; f < frames; ++f) {
    out += "FRAME\n";
    out += std::string(luma, static_cast<char>(y));
    out += std::string(chroma, static_cast<char>(cb));
    out += std::string(chroma, static_cast<char>(cr));
  }
  return out;
}

// An 8 × 8 y4m file of flat grey frames at these luma levels, each frame
// behind the header line given.
std::string greyY4m(const int (&levels)[5], const std::string& frameLine) {
  std::string file = "YUV4MPEG2 W8 H8 F30:1 Ip A1:1 C420jpeg\n";
  for (const int y : levels) {
    file += frameLine;
    file += std::string(64, static_cast<char>(y));
    file += std::string(32, static_cast<char>(128));
  }
  return file;
}

TEST(VideoReader, PastTheLastRealFrameTheLastOneAnswers) {
  // Frame headers padded with parameters make the file look longer than
  // its frames: eight frames are reported for the five it holds. Asked for
  // a frame past the real end, the reader gives the last one it decoded,
  // never a picture it served before.
  const int levels[] = {40, 70, 100, 130, 160};
  const std::string file = greyY4m(levels, "FRAME" + std::string(74, ' ') + "\n");
  TempDir dir;
  const std::string path = dir.file("padded.y4m");
  testing::writeBytes(path, file);
  std::string error;
  auto reader = openVideo(path, &error);
  ASSERT_NE(reader, nullptr) << error;
  ASSERT_GT(reader->info.frameCount, 5);
  auto grey = [](int y) { return (y - 16) * 255 / 219.0; };
  VideoFrame frame;
  ASSERT_TRUE(reader->read(0, frame));
  EXPECT_NEAR(meanGrey(frame), grey(levels[0]), 3);
  // The padding moves the pictures' time stamps, which follow byte offsets:
  // the third picture is numbered 3, and frame 2 still shows the second.
  ASSERT_TRUE(reader->read(2, frame));
  EXPECT_NEAR(meanGrey(frame), grey(levels[1]), 3);
  ASSERT_TRUE(reader->read(3, frame));
  EXPECT_NEAR(meanGrey(frame), grey(levels[2]), 3);
  for (const std::int64_t past : {reader->info.frameCount - 1, reader->info.frameCount - 2}) {
    SCOPED_TRACE(past);
    ASSERT_TRUE(reader->read(past, frame));
    EXPECT_NEAR(meanGrey(frame), grey(levels[4]), 3);
  }
}

TEST(VideoReader, AfterTheEndEarlierFramesAreReadAgain) {
  // Bytes after the last frame make the file look four frames longer than
  // the five it holds. Once a read has run into the end, frames before it
  // are still the frames asked for, not the last one.
  const int levels[] = {40, 70, 100, 130, 160};
  std::string file = greyY4m(levels, "FRAME\n");
  file += std::string(4 * 102, 'x');
  TempDir dir;
  const std::string path = dir.file("trailing.y4m");
  testing::writeBytes(path, file);
  std::string error;
  auto reader = openVideo(path, &error);
  ASSERT_NE(reader, nullptr) << error;
  ASSERT_EQ(reader->info.frameCount, 9);
  auto grey = [](int y) { return (y - 16) * 255 / 219.0; };
  struct Case {
    std::int64_t asked;
    int shown;
  };
  const Case cases[] = {{0, 0}, {2, 2}, {7, 4}, {3, 3}, {8, 4}, {1, 1}, {4, 4}};
  VideoFrame frame;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    ASSERT_TRUE(reader->read(c.asked, frame));
    EXPECT_NEAR(meanGrey(frame), grey(levels[c.shown]), 3);
  }
}

TEST(VideoReader, UntaggedPicturesAreBt601BelowSevenHundredTwentyLines) {
  TempDir dir;
  struct Case {
    int width, height, matrix;
    double red; // limited-range Y 126, Cr 180 through that matrix
  };
  // R = 255 × ((126 − 16) / 219 + 2 (1 − Kr) (180 − 128) / 224): 211 and 221
  const Case cases[] = {{320, 240, 601, 255 * (110.0 / 219 + 1.402 * 52 / 224)},
                        {1280, 720, 709, 255 * (110.0 / 219 + 1.5748 * 52 / 224)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    const std::string path = dir.file("raw" + std::to_string(c.height) + ".y4m");
    testing::writeBytes(path, y4m(c.width, c.height, 2, 126, 128, 180));
    std::string error;
    auto reader = openVideo(path, &error);
    ASSERT_NE(reader, nullptr) << error;
    VideoFrame planes;
    ASSERT_TRUE(reader->readForDisplay(0, planes));
    ASSERT_NE(planes.planes, nullptr);
    EXPECT_EQ(planes.planes->matrix, c.matrix);
    VideoFrame rgba;
    ASSERT_TRUE(reader->read(0, rgba));
    ASSERT_FALSE(rgba.pixels8.empty());
    EXPECT_NEAR(rgba.pixels8[0], c.red, 2.0);
  }
}

} // namespace
} // namespace tarn::media

namespace tarn::media {
namespace {

TEST(VideoReader, AnImagePathIsNeverAPattern) {
  TempDir dir;
  auto picture = [](int side) {
    VideoFrame f;
    f.width = f.height = side;
    f.pixels8.assign(static_cast<std::size_t>(side) * side * 4, 200);
    return f;
  };
  // "shot%03d.png" names one file here, though shot001.png also exists.
  ASSERT_TRUE(savePng(dir.file("shot%03d.png"), picture(4)));
  ASSERT_TRUE(savePng(dir.file("shot001.png"), picture(8)));
  std::string error;
  auto reader = openVideo(dir.file("shot%03d.png"), &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(reader->info.width, 4);
  EXPECT_EQ(reader->info.frameCount, 1);
}

} // namespace
} // namespace tarn::media
