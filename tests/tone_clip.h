#pragma once
// A small H.264 video with a steady sine tone in its sound, made with the
// project's own writer at test time, and a measure of level and pitch for
// reading that tone back out of rendered files.
#include "media/writer.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::testing {

struct ToneClip {
  int width = 320, height = 180, fps = 30;
  double seconds = 2;
  double hz = 440;
  float amplitude = 0.5f; // on both channels
};

// Writes `clip` to `path` (an .mp4); false with the writer's reason.
inline bool writeToneVideo(const std::string& path, const ToneClip& clip, std::string* error) {
  media::VideoWriterSettings settings;
  settings.width = clip.width;
  settings.height = clip.height;
  settings.fpsNum = clip.fps;
  settings.fpsDen = 1;
  settings.codec = 0; // H.264
  settings.sound = true;
  const auto writer = media::createVideoWriter(path, settings, error);
  if (!writer) return false;
  // A mid-grey picture: only the sound matters here.
  const std::vector<std::uint8_t> picture(std::size_t(clip.width) * clip.height * 4, 128);
  const int frames = static_cast<int>(std::lround(clip.seconds * clip.fps));
  const int perFrame = 48000 / clip.fps;
  std::vector<float> sound(std::size_t(perFrame) * 2);
  const double pi = 3.14159265358979323846;
  std::int64_t at = 0;
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < perFrame; ++i, ++at) {
      const float v = clip.amplitude * float(std::sin(2 * pi * clip.hz * double(at) / 48000.0));
      sound[std::size_t(i) * 2] = v;
      sound[std::size_t(i) * 2 + 1] = v;
    }
    if (!writer->writeFrame(picture.data(), error)) return false;
    if (!writer->writeAudio(sound.data(), perFrame, error)) return false;
  }
  return writer->finish(error);
}

struct ToneMeasure {
  double rms = 0;       // of the left channel over the measured span
  double frequency = 0; // from its rising zero crossings; 0 when fewer than two
  double seconds = 0;   // length of the whole sound
};

// Measures interleaved stereo at 48 kHz, leaving out `margin` seconds at
// either end, where encoders prime and fade.
inline ToneMeasure measureTone(const std::vector<float>& stereo, double margin = 0.25) {
  ToneMeasure m;
  const std::int64_t frames = std::int64_t(stereo.size() / 2);
  m.seconds = double(frames) / 48000.0;
  const std::int64_t from = std::int64_t(margin * 48000), to = frames - from;
  if (to - from < 2) return m;
  double sum = 0;
  double first = -1, last = -1;
  int crossings = 0;
  for (std::int64_t i = from; i < to; ++i) {
    const double v = stereo[std::size_t(i) * 2];
    sum += v * v;
    if (i == from) continue;
    const double u = stereo[std::size_t(i - 1) * 2];
    if (u < 0 && v >= 0) {
      const double t = double(i - 1) + u / (u - v); // where the line crosses zero
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  m.rms = std::sqrt(sum / double(to - from));
  if (crossings >= 2) m.frequency = double(crossings - 1) * 48000.0 / (last - first);
  return m;
}

} // namespace tarn::testing
