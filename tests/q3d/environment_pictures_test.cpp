// The procedural studio and its five prefiltered levels as PNG files to look
// at, display-encoded, under the tests' folder in "q3d-pictures".
#include "q3d/env_sources.h"
#include "q3d/environment.h"
#include "q3d/texture.h"
#include "q3d/texture_cache.h"

#include "media/image.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarn::q3d {
namespace environment_pictures_test {
namespace {

std::filesystem::path pictureFolder() {
  return tarn::testing::keptFolder("q3d-pictures");
}

std::uint8_t display(float linear) {
  return static_cast<std::uint8_t>(std::lround(linearToSrgb(linear) * 255));
}

std::string save(const EnvLevel& level, const std::string& name) {
  media::VideoFrame frame;
  frame.width = level.width;
  frame.height = level.height;
  frame.pixels8.resize(level.pixels.size() * 4);
  for (std::size_t i = 0; i < level.pixels.size(); ++i) {
    frame.pixels8[i * 4 + 0] = display(level.pixels[i].x);
    frame.pixels8[i * 4 + 1] = display(level.pixels[i].y);
    frame.pixels8[i * 4 + 2] = display(level.pixels[i].z);
    frame.pixels8[i * 4 + 3] = 255;
  }
  const std::string file = (pictureFolder() / name).string();
  std::string error;
  EXPECT_TRUE(media::savePng(file, frame, &error)) << error;
  std::printf("%s written\n", file.c_str());
  return file;
}

// Reads a written picture back as bytes, so the files themselves are checked.
std::shared_ptr<const Texture> reread(const std::string& file) {
  eraseTexture(file + "|l");
  return loadTextureFile(file, false);
}

std::uint8_t red(const Texture& t, float u, float v) {
  const TextureLevel& l = t.levels[0];
  const int x = std::min(static_cast<int>(u * l.width), l.width - 1);
  const int y = std::min(static_cast<int>(v * l.height), l.height - 1);
  return l.pixels[(static_cast<std::size_t>(y) * l.width + x) * 4];
}

TEST(Q3dEnvironmentPictures, StudioAndItsPrefilteredLevels) {
  const auto ibl = buildIBL(proceduralEnvironment());
  ASSERT_EQ(ibl->levels.size(), 6u);
  std::string files[6];
  files[0] = save(ibl->levels[0], "environment-studio.png");
  for (int i = 1; i <= 5; ++i)
    files[i] = save(ibl->levels[static_cast<std::size_t>(i)],
                    "environment-level-" + std::to_string(i) + ".png");

  // The studio: light 1 is white at its centre, the floor is dark, the sky
  // between the lights mid-grey.
  const auto studio = reread(files[0]);
  ASSERT_NE(studio, nullptr);
  EXPECT_EQ(red(*studio, 0.3889f, 0.25f), 255);
  EXPECT_LT(red(*studio, 0.6f, 0.97f), 80);
  EXPECT_GT(red(*studio, 0.6f, 0.3f), 100);
  EXPECT_LT(red(*studio, 0.6f, 0.3f), 200);

  // Every prefiltered level spreads light 1 past its ellipse, and keeps the
  // floor darker than the sky.
  const int sharpOutside = red(*studio, 0.3889f + 0.1f, 0.25f);
  for (int i = 1; i <= 5; ++i) {
    const auto level = reread(files[i]);
    ASSERT_NE(level, nullptr) << i;
    EXPECT_GT(red(*level, 0.3889f + 0.1f, 0.25f), sharpOutside + 20) << "level " << i;
    EXPECT_LT(red(*level, 0.6f, 0.97f), red(*level, 0.6f, 0.03f)) << "level " << i;
  }
}

} // namespace
} // namespace environment_pictures_test
} // namespace tarn::q3d
