// A checkered wall running away from the camera (depth 1 at the left edge
// to 10 at the right, focus 4) blurred in range modes 0 and 1, saved as PNGs
// to look at under the tests' folder in "q3d-pictures": the input, mode 0
// (both sides blur) and mode 1 (only what lies behind the focus blurs).
#include "q3d/depth_of_field.h"

#include "media/image.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tarn::q3d {
namespace depth_of_field_picture_test {
namespace {

constexpr std::int32_t W = 320, H = 180;

std::filesystem::path pictureFolder() {
  return tarn::testing::keptFolder("q3d-pictures");
}

float rampDepth(std::int32_t x) {
  return 1.0f + 9.0f * static_cast<float>(x) / static_cast<float>(W - 1);
}

// Linear premultiplied RGBA, rows bottom-up: 10-pixel checks of warm and
// cool grey with a white line every 32 columns.
std::vector<float> wall() {
  std::vector<float> c(static_cast<std::size_t>(W) * H * 4);
  for (std::int32_t y = 0; y < H; ++y)
    for (std::int32_t x = 0; x < W; ++x) {
      float* p = &c[(static_cast<std::size_t>(y) * W + x) * 4];
      const bool check = ((x / 10) + (y / 10)) % 2 == 0;
      p[0] = check ? 0.6f : 0.05f;
      p[1] = check ? 0.45f : 0.08f;
      p[2] = check ? 0.2f : 0.25f;
      if (x % 32 == 0) p[0] = p[1] = p[2] = 1.0f;
      p[3] = 1.0f;
    }
  return c;
}

// sRGB-encoded premultiplied colour as bytes, turned upright.
void save(const std::vector<float>& rgba, const std::string& name) {
  media::VideoFrame picture;
  picture.width = W;
  picture.height = H;
  picture.pixels8.assign(static_cast<std::size_t>(W) * H * 4, 255);
  for (std::int32_t y = 0; y < H; ++y)
    for (std::int32_t x = 0; x < W; ++x) {
      const float* s = &rgba[(static_cast<std::size_t>(y) * W + x) * 4];
      const std::size_t o = (static_cast<std::size_t>(H - 1 - y) * W + x) * 4;
      for (int c = 0; c < 3; ++c)
        picture.pixels8[o + c] =
            static_cast<std::uint8_t>(std::lround(std::clamp(s[c], 0.0f, 1.0f) * 255.0f));
    }
  const std::string file = (pictureFolder() / name).string();
  std::string error;
  ASSERT_TRUE(media::savePng(file, picture, &error)) << error;
  std::printf("%s written\n", file.c_str());
}

// Mean difference of horizontally neighbouring pixels' red over a band of
// columns: high where the checks are sharp, low where they are blurred.
float contrast(const std::vector<float>& rgba, std::int32_t x0, std::int32_t x1) {
  double sum = 0;
  int n = 0;
  for (std::int32_t y = 20; y < H - 20; ++y)
    for (std::int32_t x = x0; x < x1; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * W + x) * 4;
      sum += std::fabs(rgba[i + 4] - rgba[i]);
      ++n;
    }
  return static_cast<float>(sum / n);
}

TEST(DepthOfFieldPicture, DepthRampInModesZeroAndOne) {
  std::vector<float> depth(static_cast<std::size_t>(W) * H);
  for (std::int32_t y = 0; y < H; ++y)
    for (std::int32_t x = 0; x < W; ++x)
      depth[static_cast<std::size_t>(y) * W + x] = rampDepth(x);
  RenderSettings settings;
  settings.exposure = 1;
  settings.toneMap = 0;
  settings.encoding = 0;

  std::vector<float> input = wall();
  // The input through the same display transform, for comparison.
  Camera sharp;
  sharp.focusDistance = 4;
  sharp.blurAmount = 0;
  std::vector<float> shown = input;
  dofCPU(shown.data(), depth.data(), W, H, sharp, settings, true, DofOptions{});
  save(shown, "dof-ramp-input.png");

  std::vector<float> results[2];
  for (std::int32_t mode : {0, 1}) {
    Camera camera;
    camera.dof = true;
    camera.focusDistance = 4;
    camera.blurAmount = 100; // 16.7 pixels here: circles of 20 (capped) in front, 10 at the far edge
    camera.maxBlur = 120;
    camera.dofMode = mode;
    std::vector<float> out = input;
    dofCPU(out.data(), depth.data(), W, H, camera, settings, true, DofOptions{});
    smoothDepthOfField(out.data(), depth.data(), W, H, camera);
    save(out, "dof-ramp-mode" + std::to_string(mode) + ".png");
    results[mode] = std::move(out);
  }

  // Columns 100..112 lie at the focus; 0..30 in front of it, 290..318 behind.
  const float focused = contrast(shown, 100, 112);
  const float nearSharp = contrast(shown, 0, 30);
  const float farSharp = contrast(shown, 290, 318);
  EXPECT_GT(contrast(results[0], 100, 112), 0.8f * focused);
  EXPECT_LT(contrast(results[0], 0, 30), 0.4f * nearSharp);
  EXPECT_LT(contrast(results[0], 290, 318), 0.6f * farSharp);
  EXPECT_GT(contrast(results[1], 0, 30), 0.95f * nearSharp);
  EXPECT_LT(contrast(results[1], 290, 318), 0.6f * farSharp);
}

} // namespace
} // namespace depth_of_field_picture_test
} // namespace tarn::q3d
