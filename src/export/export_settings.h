#pragma once
// The vocabulary of exporting: the formats, the settings of one export job,
// the delivery presets with their bit-rate rule, the output names, and the
// frame and sound arithmetic every export follows.
#include "core/base/time.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarn::audio {
class MixPlan;
}

namespace tarn::render {

// Stored and compared as numbers; the order is fixed.
enum ExportFormat : std::int32_t {
  PngSequence = 0,
  H264 = 1,
  PngFrame = 2,
  Hevc = 3,
  ProRes = 4,
  DnxHr = 5,
  Wav = 6,
  Mp3 = 7,
};

bool isVideoFormat(std::uint32_t format);
bool isPngFormat(std::uint32_t format);
bool isSoundFormat(std::uint32_t format);
// The writer's codec of a video format: Hevc 1, ProRes 2, DnxHr 3, else 0.
std::int32_t videoCodecOf(std::int32_t format);

struct ExportSettings {
  std::uint32_t format = PngSequence;
  std::string folder; // UTF-8; a sequence's own folder
  std::string stem;   // output file name without extension
  std::int32_t stillFrame = 0;
  std::int32_t rangeStart = 0;
  std::int32_t rangeEnd = -1; // exclusive; negative: the composition's end
  std::shared_ptr<const audio::MixPlan> mixPlan;
  bool sound = true;
  bool alpha = true;
  std::int32_t profile = 0; // ProRes 0-5, DNxHR 0-4
  std::uint32_t kbps = 0;   // 0: the writer estimates one
  std::int32_t width = 0;   // below 1: the composition's
  std::int32_t height = 0;
  bool motionBlur = false;
  std::int32_t motionBlurSamples = 16; // below 2 counts as 2

  bool keepsAlpha() const;
};

struct ExportPreset {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  std::int32_t kbps;         // up to 30 frames a second
  std::int32_t kbpsHighRate; // above 30.5 frames a second
  std::int32_t maxKbps;      // 0: no limit
  std::int32_t maxFps;       // 0: no limit
  const char* description;

  // Suggested video kbit/s for a picture of this size and rate; 0 for "Custom".
  int bitrateFor(int width, int height, double fps) const;
};

const std::vector<ExportPreset>& exportPresets();

// The output file of an export ("/" separated): the video or sound file, or
// the first (PngSequence) or only (PngFrame) image.
std::string exportFileName(const ExportSettings& settings);
// folder/stem_%05d.png of a composition frame number, read as unsigned.
std::string frameFileName(const std::string& folder, const std::string& stem, std::int32_t frame);

// ---- Frame arithmetic at a rate of num/den frames a second ----

// Whole frames in the duration (floor, also below 0); 0 for a rate without frames.
std::int64_t frameCountOf(core::Time duration, core::Rational rate);
// Start of frame i in ticks (truncated).
core::Time frameTimeOf(std::int64_t frame, core::Rational rate);
// One frame in ticks (truncated).
core::Time frameLengthOf(core::Rational rate);
// First sound frame (48 kHz) of frame i; frame i owns [frameSample(i), frameSample(i + 1)).
std::int64_t frameSample(std::int64_t frame, core::Rational rate);
// Tick offsets of the motion-blur samples around a frame's time: a 180°
// shutter split evenly into max(samples, 2) parts.
std::vector<core::Time> motionBlurOffsets(int samples, core::Rational rate);

struct FrameRange {
  std::int32_t first = 0;
  std::int32_t end = 0; // exclusive
};
// The frames an export writes for a composition of `length` frames.
FrameRange exportRange(const ExportSettings& settings, std::int64_t length);

// Placement of the composition in an output picture: fitted and centred.
struct Placement {
  double scale = 1;
  double dx = 0;
  double dy = 0;
};
Placement placementFor(int compWidth, int compHeight, int width, int height);

} // namespace tarn::render
