#pragma once
// An H.264 clip of soft colour gradients that drift from frame to frame,
// written by the project's own video writer, for tests that compare what the
// renderer shows with the clip's own decode.
#include "media/writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::testing {

inline bool writeGradientClip(const std::string& path, int width, int height, int frames) {
  media::VideoWriterSettings settings;
  settings.width = width;
  settings.height = height;
  settings.codec = media::H264;
  std::string error;
  auto writer = media::createVideoWriter(path, settings, &error);
  if (!writer) return false;
  std::vector<std::uint8_t> rgba(std::size_t(width) * std::size_t(height) * 4);
  for (int i = 0; i < frames; ++i) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
        p[0] = std::uint8_t(40 + (x * 150) / width + i);
        p[1] = std::uint8_t(60 + (y * 120) / height);
        p[2] = std::uint8_t(200 - (x + y) * 100 / (width + height) - i);
        p[3] = 255;
      }
    if (!writer->writeFrame(rgba.data(), &error)) return false;
  }
  return writer->finish(&error);
}

} // namespace tarn::testing
