// A real H.264 clip, written by the media writer, decoded for display as
// planes, uploaded through the GPU conversion and compared with the clip's
// own RGBA decode of the same frames.
#include "render/footage/footage_frames.h"

#include "footage_fixture.h"
#include "gradient_clip.h"
#include "media/writer.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace tarn::render {
namespace {

using test::context;

TEST(FootageEndToEnd, H264FramesMatchTheClipsOwnDecode) {
  if (!media::encoderAvailable(media::H264)) GTEST_SKIP() << "no H.264 encoder";
  testing::TempDir dir;
  const std::string path = (dir.path() / "clip.mp4").string();
  ASSERT_TRUE(tarn::testing::writeGradientClip(path, 96, 64, 48));

  media::setGpuPlanes(true); // display reads hand planes to the GPU conversion
  FootageFrames frames(context());
  auto reference = media::openVideo(path);
  ASSERT_TRUE(reference);
  for (const std::int64_t f : {0, 1, 40}) {
    SCOPED_TRACE(f);
    const gfx::ImageRef image = frames.videoFrame(path, f, true, {1, 0, -1});
    ASSERT_TRUE(image);
    media::VideoFrame display, own;
    ASSERT_TRUE(reference->readForDisplay(f, display));
    ASSERT_TRUE(display.planes); // the path under test: planes uploaded and converted
    ASSERT_TRUE(reference->read(f, own));
    ASSERT_EQ(image->width(), own.width);
    ASSERT_EQ(image->info().format, gfx::PixelFormat::RGBA8);
    int worst = 0;
    for (std::size_t i = 0; i < own.pixels8.size(); ++i)
      worst = std::max(
          worst, std::abs(std::to_integer<int>(image->pixels().bytes[i]) - int(own.pixels8[i])));
    EXPECT_LE(worst, 1);
  }
}

} // namespace
} // namespace tarn::render
