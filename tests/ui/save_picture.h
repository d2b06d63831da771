#pragma once
// Saves an 8-bit surface as a PNG under the tests' folder (ui/), for a
// person to look at; answers the file's path, or empty with the reason.
// Interface surfaces store blue first: the file wants red first.
#include "gfx/surface.h"
#include "media/image.h"
#include "media/video.h"

#include "temp_folder.h"
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace tarn::ui::testing {

inline std::string savePicture(gfx::Surface& surface, const std::string& name, std::string* error) {
  const gfx::Pixels& pixels = surface.pixels();
  media::VideoFrame picture;
  picture.width = surface.width();
  picture.height = surface.height();
  picture.pixels8.resize(pixels.info.byteSize());
  for (int y = 0; y < picture.height; ++y)
    std::memcpy(&picture.pixels8[static_cast<std::size_t>(y) * pixels.info.rowBytes()],
                pixels.row(y), pixels.info.rowBytes());
  if (pixels.info.format == gfx::PixelFormat::BGRA8)
    for (std::size_t i = 0; i + 3 < picture.pixels8.size(); i += 4)
      std::swap(picture.pixels8[i], picture.pixels8[i + 2]);
  const std::filesystem::path folder = tarn::testing::keptFolder("ui");
  const std::string file = (folder / name).string();
  if (!media::savePng(file, picture, error)) return {};
  return file;
}

} // namespace tarn::ui::testing
