#pragma once
// Saves an engine picture as a display-encoded PNG under the tests' temporary
// folder ("engine3d-pictures"), over black so what the engine leaves
// transparent shows as such, for a person to look at.
#include "gfx/colour.h"
#include "gfx/image.h"
#include "media/image.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarn::render {

inline void saveEnginePicture(const gfx::Image& image, const std::string& name) {
  const std::filesystem::path folder = tarn::testing::keptFolder("engine3d-pictures");
  media::VideoFrame picture;
  picture.width = image.width();
  picture.height = image.height();
  picture.pixels8.assign(std::size_t(picture.width) * picture.height * 4, 255);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const auto c = image.readPixel(x, y);
      std::uint8_t* o = &picture.pixels8[(std::size_t(y) * picture.width + x) * 4];
      o[0] = gfx::linearToSrgb8(c.r);
      o[1] = gfx::linearToSrgb8(c.g);
      o[2] = gfx::linearToSrgb8(c.b);
    }
  const std::string file = (folder / name).string();
  std::string error;
  ASSERT_TRUE(media::savePng(file, picture, &error)) << error;
  std::printf("%s written\n", file.c_str());
}

} // namespace tarn::render
