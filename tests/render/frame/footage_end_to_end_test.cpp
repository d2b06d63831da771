// A composition holding a real H.264 clip, written by the media writer:
// rendered frames match the clip's own decode of the same frames.
#include "frame_fixtures.h"
#include "gfx/colour.h"
#include "gradient_clip.h"
#include "media/video.h"
#include "media/writer.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace tarn::render {
namespace {

using namespace fixtures;

// sRGB encoding of a linear value as an 8-bit code, for comparison with the
// decoder's 8-bit pixels.
int encoded(float linear) {
  const float c = std::clamp(linear, 0.0f, 1.0f);
  const float e = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return int(std::lround(e * 255.0f));
}

TEST(FootageEndToEnd, CompositionFramesMatchTheClipsOwnDecode) {
  if (!media::encoderAvailable(media::H264)) GTEST_SKIP() << "no H.264 encoder";
  tarn::testing::TempDir dir;
  const std::string path = (dir.path() / "clip.mp4").string();
  const int w = 96, h = 64;
  ASSERT_TRUE(tarn::testing::writeGradientClip(path, w, h, 48));
  media::setGpuPlanes(true); // display reads go through the plane upload

  auto reference = media::openVideo(path);
  ASSERT_TRUE(reference);
  Renderer renderer(sharedContext());
  for (const std::int64_t f : {0, 1, 40}) {
    SCOPED_TRACE(f);
    core::SceneLayer clip = layerOf(core::SceneKind::Footage, w, h);
    clip.id = 7;
    clip.footagePath = path;
    clip.video = true;
    clip.frame = f;
    const gfx::ImageRef picture = renderer.render(frameWith(w, h, {clip}), viewFor(w, h)).image;
    ASSERT_TRUE(picture);
    media::VideoFrame own;
    ASSERT_TRUE(reference->read(f, own));
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const gfx::Color4f p = picture->readPixel(x, y);
        const std::uint8_t* q = &own.pixels8[(std::size_t(y) * w + std::size_t(x)) * 4];
        worst =
            std::max({worst, std::abs(encoded(p.r) - q[0]), std::abs(encoded(p.g) - q[1]),
                      std::abs(encoded(p.b) - q[2]), std::abs(int(std::lround(p.a * 255)) - q[3])});
      }
    EXPECT_LE(worst, 1);
  }
}

} // namespace
} // namespace tarn::render
