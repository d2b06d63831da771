/*
 * Turns export settings and frame rates into the plain numbers and names an export works from:
 * file names, bit rates, frame ranges, tick times, sound positions and the picture's placement.
 * These are free functions and const methods that hold no changing state, the preset table being
 * built once. Frame counts and times go through 128-bit integers and are then clamped or narrowed
 * to 64; sound positions and blur offsets use doubles and round.
 */
#include "export/export_settings.h"

#include "core/base/numeric.h"
#include "media/writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tarn::render {
namespace {

using Wide = __int128;

std::int64_t saturate(Wide v) {
  constexpr Wide lo = std::numeric_limits<std::int64_t>::min();
  constexpr Wide hi = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::clamp(v, lo, hi));
}

// Division rounding towards negative infinity (b > 0).
Wide floorDiv(Wide a, Wide b) {
  // C++ division drops the fraction towards zero, so a negative quotient with a remainder is one
  // too high: -7 / 2 gives -3 and the step below makes it -4.
  Wide q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

// Guards the divisions below: the frame functions divide by `num` or `den`, and floorDiv needs a
// positive divisor.
bool hasFrames(core::Rational rate) {
  return rate.num > 0 && rate.den > 0;
}

} // namespace

bool isVideoFormat(std::uint32_t format) {
  return format == H264 || format == Hevc || format == ProRes || format == DnxHr;
}
bool isPngFormat(std::uint32_t format) {
  return format == PngSequence || format == PngFrame;
}
bool isSoundFormat(std::uint32_t format) {
  return format == Wav || format == Mp3;
}

// Formats and codecs are numbered apart (ProRes is 4 here, 2 for the writer), so a cast cannot
// replace the switch. Formats without video also give H264; test isVideoFormat first.
std::int32_t videoCodecOf(std::int32_t format) {
  switch (format) {
  case Hevc:
    return media::Hevc;
  case ProRes:
    return media::ProRes;
  case DnxHr:
    return media::DnxHr;
  default:
    return media::H264;
  }
}

// `alpha` is on by default, so the flag alone proves nothing: H264 with it set still answers
// false.
bool ExportSettings::keepsAlpha() const {
  if (isPngFormat(format)) return alpha;
  if (format == ProRes) return alpha && profile >= 4;
  return false;
}

int ExportPreset::bitrateFor(int w, int h, double fps) const {
  if (width <= 0 || height <= 0) return 0;
  const double r = fps > 30.5 ? kbpsHighRate : kbps;
  // Scales the rate by picture area. The YouTube preset at 1280 × 720 and 30 fps gives 12000 ×
  // 0.444 = 5333, within 3000 to 72000, and rounds to 5500.
  const double f = double(w) * double(h) * r / (double(width) * double(height));
  const double cap = maxKbps > 0 ? maxKbps : 6.0 * r;
  const double floor = 0.25 * r;
  const double v = f > cap ? cap : (f < floor ? floor : f);
  return core::saturateToInt32(double(std::lround(v / 500.0)) * 500.0);
}

const std::vector<ExportPreset>& exportPresets() {
  static const std::vector<ExportPreset> presets = {
      {"Custom", 0, 0, 0, 0, 0, 0, ""},
      {"YouTube", 1920, 1080, 12000, 18000, 0, 0,
       "H.264 High \u00b7 at 1080p 12 Mbit/s (18 above 30 fps), more than YouTube's 8 / 12; 4K "
       "about 45 / 68 \u00b7 AAC 48 kHz \u00b7 1440p and 4K uploads get YouTube's better stream"},
      {"YouTube Shorts", 1080, 1920, 12000, 18000, 0, 60,
       "Shown 9:16 vertical \u00b7 H.264 High \u00b7 12 Mbit/s at 1080 \u00d7 1920 (18 above 30 "
       "fps) \u00b7 up to 3 minutes"},
      {"TikTok", 1080, 1920, 10000, 12000, 0, 60,
       "Shown 9:16 vertical \u00b7 H.264 \u00b7 10 Mbit/s at 1080 \u00d7 1920 (12 above 30 fps) "
       "\u00b7 30 fps ideal, at most 60 \u00b7 up to 287 MB in the app"},
      {"Instagram Reels", 1080, 1920, 10000, 12000, 25000, 60,
       "Shown 9:16 vertical \u00b7 H.264 \u00b7 10 Mbit/s at 1080 \u00d7 1920 (12 above 30 fps), "
       "at most 25 \u00b7 30 fps ideal, at most 60"},
      {"Instagram Feed", 1080, 1350, 8000, 10000, 25000, 60,
       "Shown up to 4:5 portrait \u00b7 H.264 \u00b7 8 Mbit/s at 1080 \u00d7 1350 (10 above 30 "
       "fps) \u00b7 30 fps ideal"},
  };
  return presets;
}

std::string frameFileName(const std::string& folder, const std::string& stem, std::int32_t frame) {
  char digits[32];
  // Frame 7 gives "_00007.png". Numbers above 99999 grow wider instead of being cut, and then no
  // longer sort by name.
  std::snprintf(digits, sizeof digits, "_%05u.png", static_cast<unsigned>(frame));
  return folder + "/" + stem + digits;
}

std::string exportFileName(const ExportSettings& s) {
  if (isVideoFormat(s.format))
    return s.folder + "/" + s.stem +
           media::videoExtension(videoCodecOf(static_cast<std::int32_t>(s.format)));
  if (s.format == PngFrame) return frameFileName(s.folder, s.stem, s.stillFrame);
  if (s.format == Wav) return s.folder + "/" + s.stem + ".wav";
  if (s.format == Mp3) return s.folder + "/" + s.stem + ".mp3";
  return frameFileName(s.folder, s.stem, 0);
}

std::int64_t frameCountOf(core::Time duration, core::Rational rate) {
  if (!hasFrames(rate)) return 0;
  return saturate(
      floorDiv(Wide(duration) * rate.num, Wide(rate.den) * Wide(core::kTicksPerSecond)));
}

// Truncation can put the start just before the exact time, so frameCountOf of the result may be
// one less than `frame`.
core::Time frameTimeOf(std::int64_t frame, core::Rational rate) {
  if (!hasFrames(rate)) return 0;
  return saturate(Wide(rate.den) * frame * core::kTicksPerSecond / rate.num);
}

core::Time frameLengthOf(core::Rational rate) {
  if (!hasFrames(rate)) return 0;
  return Wide(rate.den) * core::kTicksPerSecond / rate.num;
}

// Worked out from the frame number, not by adding lengths, so rounding never accumulates. At
// 30000/1001 frames 1, 2 and 3 start at 1602, 3203 and 4805.
std::int64_t frameSample(std::int64_t frame, core::Rational rate) {
  if (!hasFrames(rate)) return 0;
  return core::saturateToInt64(
      std::round(double(rate.den) * (double(frame) * 48000.0) / double(rate.num)));
}

// Each offset is the middle of its part of the shutter, which spans a quarter frame either side of
// the frame's time; two samples lie at -1/8 and +1/8 of a frame.
std::vector<core::Time> motionBlurOffsets(int samples, core::Rational rate) {
  const int n = std::max(samples, 2);
  const double frame = double(frameLengthOf(rate));
  std::vector<core::Time> offsets(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j)
    offsets[static_cast<std::size_t>(j)] =
        core::saturateToInt64(std::round(frame * ((j + 0.5) * 0.5 / n - 0.25)));
  return offsets;
}

FrameRange exportRange(const ExportSettings& s, std::int64_t length) {
  const auto len = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(length, 0, std::numeric_limits<std::int32_t>::max()));
  FrameRange r;
  if (s.format == PngFrame) {
    r.first = std::min(std::max(len - 1, 0), std::max(s.stillFrame, 0));
    r.end = r.first + 1;
    return r;
  }
  r.end = len;
  // The end is settled before the start, which is held below it. With 100 frames, a range of 150
  // to 120 becomes 99 to 100, a single frame.
  if (s.rangeEnd >= 0) r.end = len < s.rangeEnd ? len : std::max(s.rangeEnd, 1);
  r.first = r.end - 1 < s.rangeStart ? r.end - 1 : std::max(s.rangeStart, 0);
  return r;
}

Placement placementFor(int compWidth, int compHeight, int width, int height) {
  if ((compWidth == width && compHeight == height) || compWidth < 1 || compHeight < 1) return {};
  Placement p;
  // The smaller ratio keeps the whole composition visible: 1080 × 1920 in 1920 × 1080 gets scale
  // 0.5625, dx 656.25 and dy 0.
  p.scale = std::min(double(height) / compHeight, double(width) / compWidth);
  p.dx = (width - p.scale * compWidth) / 2;
  p.dy = (height - p.scale * compHeight) / 2;
  return p;
}

} // namespace tarn::render
