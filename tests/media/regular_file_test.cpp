/*
 * Hands the footage openers paths that are not regular files and checks that each one refuses
 * instead of hanging. The first test puts openers of different shapes behind one signature, gives
 * each its own set of hostile files and runs every call under a time limit, comparing the message
 * with one shared constant. The second does the same for two readers that report no message, where
 * a null or empty result is the refusal. The last covers the accepting side: plain files, links to
 * them, absent paths, and reading bytes up to a limit.
 */
#include "media/audio.h"
#include "media/image.h"
#include "media/regular_file.h"
#include "media/video.h"

#include "hostile_files.h"
#include "media_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace tarn::media {
namespace {

using namespace std::chrono_literals;

// Every opener of footage refuses a path that is not a regular file, at
// once and in the same words, whatever the path's extension says it is.
TEST(RegularFiles, EveryFootageOpenerRefusesWhatIsNotARegularFile) {
  // Adapts functions with different results and out-parameters to one call, true for success, so a
  // single loop can test them. The extension goes to makeHostileFiles; imageSize and loadImage
  // have a second row each to be tried with svg as well.
  struct Opener {
    const char* name;
    const char* extension;
    std::function<bool(const std::string&, std::string*)> open;
  };
  const Opener openers[] = {
      {"openVideo", "mp4",
       [](const std::string& path, std::string* error) {
         return openVideo(path, error) != nullptr;
       }},
      {"probeAudio", "wav",
       [](const std::string& path, std::string* error) {
         // The result is a struct rather than a bool, so a refusal shows as hasAudio being false.
         return probeAudio(path, error).hasAudio;
       }},
      {"decodeAudio", "mp3",
       [](const std::string& path, std::string* error) {
         std::vector<float> samples;
         return decodeAudio(path, samples, error);
       }},
      {"imageSize", "png",
       [](const std::string& path, std::string* error) {
         int w = 0, h = 0;
         return imageSize(path, w, h, error);
       }},
      {"loadImage", "jpg",
       [](const std::string& path, std::string* error) {
         VideoFrame frame;
         return loadImage(path, frame, error);
       }},
      {"imageSize of an SVG", "svg",
       [](const std::string& path, std::string* error) {
         int w = 0, h = 0;
         return imageSize(path, w, h, error);
       }},
      {"loadImage of an SVG", "svg",
       [](const std::string& path, std::string* error) {
         VideoFrame frame;
         return loadImage(path, frame, error);
       }},
  };
  testing::TempDir dir;
  for (const Opener& opener : openers) {
    // Two rows share the svg extension, so a folder per opener name keeps their files apart.
    const auto folder = dir.path() / opener.name;
    std::filesystem::create_directories(folder);
    const std::vector<tarn::testing::HostileFile> files =
        tarn::testing::makeHostileFiles(folder, opener.extension);
    for (const tarn::testing::HostileFile& file : files) {
      SCOPED_TRACE(std::string(opener.name) + " of the " + file.kind);
      // Fresh for each file, so a message left by the previous refusal cannot satisfy the
      // comparison below.
      std::string error;
      // Starts as true so that the check below passes only if the opener really ran and returned
      // false.
      bool opened = true;
      // A generous guard: a refusal takes microseconds, a hang forever.
      EXPECT_TRUE(
          tarn::testing::endsWithin(10s, files, [&] { opened = opener.open(file.path, &error); }));
      EXPECT_FALSE(opened);
      EXPECT_EQ(error, kNotRegularFile);
    }
  }
}

TEST(RegularFiles, SvgDrawingsAndCameraColourReadNothingButRegularFiles) {
  testing::TempDir dir;
  const std::vector<tarn::testing::HostileFile> files =
      tarn::testing::makeHostileFiles(dir.path(), "svg");
  for (const tarn::testing::HostileFile& file : files) {
    SCOPED_TRACE(file.kind);
    EXPECT_TRUE(tarn::testing::endsWithin(10s, files, [&] {
      // Neither reader takes an error string here, so only the returned value can show the
      // refusal.
      EXPECT_EQ(readSvg(file.path), nullptr);
      EXPECT_EQ(readCameraColour(file.path), "");
    }));
  }
}

TEST(RegularFiles, RegularFilesAndAbsentPathsPassTheCheck) {
  testing::TempDir dir;
  const std::string drawing = dir.file("d.svg");
  testing::writeBytes(drawing,
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"3\" height=\"2\"/>");
  std::filesystem::create_symlink(drawing, dir.file("link.svg"));
  std::string error;
  EXPECT_TRUE(checkRegularFile(drawing, &error));
  // A link to a regular file is that file.
  EXPECT_TRUE(checkRegularFile(dir.file("link.svg"), &error));
  int w = 0, h = 0;
  ASSERT_TRUE(imageSize(dir.file("link.svg"), w, h, &error)) << error;
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  // Nothing there: each opener reports that in its own words.
  EXPECT_TRUE(checkRegularFile(dir.file("absent.mp4"), &error));
  // Still empty after three passed checks and a successful imageSize, one of those checks being
  // for a path that does not exist.
  EXPECT_EQ(error, "");
  EXPECT_EQ(openVideo(dir.file("absent.mp4"), &error), nullptr);
  EXPECT_NE(error, kNotRegularFile);
  EXPECT_FALSE(error.empty());

  // The bytes of a regular file, cut at the limit, with the file's size.
  const std::string bytes = dir.file("bytes.bin");
  testing::writeBytes(bytes, "0123456789");
  std::string read;
  std::uintmax_t size = 0;
  // With a limit of 4, the ten-byte file yields four bytes but a size of 10, so a caller can tell
  // that the content was cut.
  ASSERT_TRUE(readRegularFile(bytes, 4, read, size, &error)) << error;
  EXPECT_EQ(read, "0123");
  EXPECT_EQ(size, 10u);
  // The string still holds "0123" from the call before; an exact match shows that the content is
  // replaced, not appended to.
  ASSERT_TRUE(readRegularFile(bytes, 64, read, size, &error)) << error;
  EXPECT_EQ(read, "0123456789");
  // Unlike checkRegularFile, which lets an absent path pass, reading one is a failure.
  EXPECT_FALSE(readRegularFile(dir.file("absent.bin"), 64, read, size, &error));
  EXPECT_EQ(error, "can't fopen");
}

} // namespace
} // namespace tarn::media
