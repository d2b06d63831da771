#pragma once
// The text form of a point track ("QT1;ref;count;" then 32 base64 characters
// per frame) and the pose lookups that read single samples straight out of it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

struct TrackSample {
  double x = 0;
  double y = 0;
  double rotation = 0; // degrees, relative to the reference frame's pose
  double scale = 1;    // relative to the reference frame's pose
  double confidence = 0;
  bool tracked = false;
};

struct TrackData {
  std::int64_t referenceFrame = -1;
  std::vector<TrackSample> samples; // element i belongs to source frame i
};

struct TrackHeader {
  std::int64_t referenceFrame = -1;
  std::int64_t count = 0;
  std::size_t dataOffset = 0;
  bool valid = false;
};

// Characters per encoded sample.
inline constexpr std::size_t kTrackSampleChars = 32;

TrackHeader parseTrackHeader(std::string_view text);
// Reads the first 32 characters; missing or foreign characters count as zero bits.
TrackSample decodeTrackSample(std::string_view chars);
void appendTrackSample(std::string& text, const TrackSample& sample);

TrackData decodeTrackData(std::string_view text);
std::string encodeTrackData(const TrackData& data);

std::optional<TrackSample> rawTrackSample(std::string_view text, std::int64_t frame);
// Gaussian-weighted mean over the tracked neighbours of `frame` (which must be
// one of the header's frames; any other frame gives a fresh, untracked sample).
TrackSample smoothedTrackSample(std::string_view text, const TrackHeader& header, double sigma,
                                std::int64_t frame);
// The pose scene evaluation and the overlay use: smoothing in percent,
// interpolation toward the next frame, nearest tracked frame as a fallback.
std::optional<TrackSample> trackSampleAt(std::string_view text, std::int64_t frame,
                                         double fraction, double smoothing);
std::int64_t trackReferenceFrame(std::string_view text);
bool hasTrackedSample(std::string_view text);

} // namespace tarn::core
