#pragma once
// Shared by the media tests: a private temporary folder and tiny clips made
// with the project's own writers.
#include "media/video.h"
#include "media/writer.h"
#include "temp_folder.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace tarn::media::testing {

using TempDir = tarn::testing::TempDir;

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The grey level that marks frame i of a numbered clip (distinct per frame
// and far enough apart to survive compression).
inline int levelOfFrame(int i) {
  return 20 + 3 * i;
}
inline int frameOfLevel(double level) {
  return static_cast<int>((level - 20.0) / 3.0 + 0.5);
}

// The mean green level of a picture, in 8-bit steps.
inline double meanGrey(const VideoFrame& f) {
  double sum = 0;
  if (!f.pixels8.empty())
    for (std::size_t i = 0; i < f.pixels8.size(); i += 4)
      sum += f.pixels8[i + 1];
  else
    for (std::size_t i = 0; i < f.pixels16.size(); i += 4)
      sum += f.pixels16[i + 1] / 257.0;
  return sum / (static_cast<double>(f.width) * f.height);
}

using Painter =
    std::function<void(int frame, std::vector<std::uint8_t>& rgba, int width, int height)>;

// Fills the picture with frame i's grey level.
inline void paintNumbered(int i, std::vector<std::uint8_t>& rgba, int, int) {
  const auto v = static_cast<std::uint8_t>(levelOfFrame(i));
  for (std::size_t p = 0; p < rgba.size(); p += 4) {
    rgba[p] = rgba[p + 1] = rgba[p + 2] = v;
    rgba[p + 3] = 255;
  }
}

// Writes `frames` pictures (and a sine tone when settings.sound is set).
inline bool writeClip(const std::string& path, const VideoWriterSettings& settings, int frames,
                      const Painter& paint = paintNumbered, std::string* error = nullptr) {
  auto writer = createVideoWriter(path, settings, error);
  if (!writer) return false;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(settings.width) * settings.height * 4);
  const int soundPerFrame = 48'000 * settings.fpsDen / settings.fpsNum;
  std::vector<float> tone(static_cast<std::size_t>(soundPerFrame) * 2, 0.25f);
  for (int i = 0; i < frames; ++i) {
    paint(i, rgba, settings.width, settings.height);
    if (!writer->writeFrame(rgba.data(), error)) return false;
    if (settings.sound && !writer->writeAudio(tone.data(), soundPerFrame, error)) return false;
  }
  return writer->finish(error);
}

inline VideoWriterSettings smallSettings(int codec) {
  VideoWriterSettings s;
  s.width = 320;
  s.height = 240;
  s.codec = codec;
  return s;
}

// Files of this process may grow to a given size only while it lives.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN); // a refused write fails instead
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = std::min(bytes, previous_.rlim_max);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

} // namespace tarn::media::testing
