// The libraries' own messages: warnings and errors reach the log sink, one
// line each, and nothing of theirs is written to standard error.
#include "media/media_log.h"
#include "media/video.h"
#include "media/writer.h"

#include "ff_clip.h"
#include "log_capture.h"
#include "media_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::media {
namespace {

// Whether a caught line holds `part`.
bool any(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

TEST(MediaLog, LibraryWarningsAndErrorsGoToTheSinkOnly) {
  testing::TempDir dir;
  tarn::testing::LogCapture caught;
  // The clip below is made with FFmpeg directly, before any reader runs.
  routeLibraryMessages();
  ::testing::internal::CaptureStderr();

  // The encoder's summary is information, below the warnings that count.
  testing::ClipRecipe recipe;
  recipe.path = dir.file("clip.ts");
  recipe.videoCodec = "libx264";
  recipe.frames = 60;
  recipe.grain = true;
  std::string why;
  const bool made = testing::makeClip(recipe, &why);

  // A damaged stream makes the decoder complain as it reads.
  std::string bytes = testing::readBytes(recipe.path);
  for (std::size_t at = bytes.size() / 3; at < bytes.size() * 2 / 3; at += 97)
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
  testing::writeBytes(dir.file("damaged.ts"), bytes);
  auto reader = openVideo(dir.file("damaged.ts"));
  VideoFrame frame;
  for (std::int64_t n = 0; reader && n < recipe.frames; ++n)
    reader->read(n, frame);

  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(made) << why;
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(written, "");
  const std::vector<std::string> lines = caught.lines();
  EXPECT_TRUE(any(lines, "media: h264: ")) << "no decoder line among " << lines.size();
  EXPECT_FALSE(any(lines, "Avg QP"));
  for (const auto& line : lines)
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

} // namespace
} // namespace tarn::media
