/*
 * Reads and writes point tracks as text in which each frame takes a fixed number of characters, so
 * a single pose can be decoded without unpacking the track. Lookups parse the header first and
 * touch samples only if it is valid, because that check is what bounds the sample offsets.
 * smoothedTrackSample averages decoded neighbours, and trackSampleAt adds interpolation and a
 * search for the nearest tracked frame on top. encodeTrackData and decodeTrackData convert whole
 * tracks.
 */
#include "core/model/tracker_data.h"

#include "core/base/base64.h"
#include "core/base/gaussian.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace tarn::core {
namespace {

constexpr std::string_view kMagic = "QT1;";
// A character outside the alphabet reads as digit 0, as the stored text
// has always been read.
int base64Value(char c) {
  return std::max(0, base64Digit(c));
}

// Lenient integer reading: leading blanks and one sign, digits up to the first
// other character, no digits reading as 0. Values beyond 64 bits saturate
// instead of wrapping, so a damaged head can never produce a small count.
std::int64_t readLooseInt(std::string_view text, std::size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' ||
                               text[pos] == '\r' || text[pos] == '\v' || text[pos] == '\f'))
    ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  constexpr std::uint64_t kMaxMagnitude = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  bool saturated = false;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    const unsigned digit = unsigned(text[pos] - '0');
    if (saturated) continue;
    // Tests before multiplying, so magnitude × 10 + digit stays at or below 2^63 and cannot wrap.
    // Once saturated, the loop just skips the remaining digits.
    if (magnitude > (kMaxMagnitude + 1 - digit) / 10) {
      saturated = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  // A magnitude of exactly 2^63 also lands here: it is the true minimum when negative and one too
  // large when positive. What remains can be negated without overflow.
  if (saturated || magnitude > kMaxMagnitude) {
    return negative ? std::numeric_limits<std::int64_t>::min()
                    : std::numeric_limits<std::int64_t>::max();
  }
  return negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
}

// Assembles the bytes lowest first, so the stored form does not depend on the machine's byte
// order. The index runs from 0 to 5, for six floats in 24 bytes.
float floatAt(const std::array<unsigned char, 24>& bytes, int index) {
  const std::uint32_t bits =
      std::uint32_t(bytes[index * 4]) | (std::uint32_t(bytes[index * 4 + 1]) << 8) |
      (std::uint32_t(bytes[index * 4 + 2]) << 16) | (std::uint32_t(bytes[index * 4 + 3]) << 24);
  return std::bit_cast<float>(bits);
}

void putFloat(std::array<unsigned char, 24>& bytes, int index, double value) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
  for (int k = 0; k < 4; ++k)
    bytes[index * 4 + k] = static_cast<unsigned char>(bits >> (8 * k));
}

// Confidence is left out, so a tracked sample may carry a NaN there; smoothedTrackSample reads
// that as 0.
bool isFiniteSample(const TrackSample& s) {
  return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.rotation) &&
         std::isfinite(s.scale);
}

// The sample of frame i of a text whose header is valid and i < count.
TrackSample sampleAt(std::string_view text, const TrackHeader& header, std::int64_t i) {
  // substr throws if its position lies past the end, hence the need for a valid header and an i in
  // range.
  return decodeTrackSample(text.substr(header.dataOffset + kTrackSampleChars * std::size_t(i)));
}

} // namespace

// A missing prefix or separator returns the defaults, with referenceFrame −1. A count too large
// for the text leaves the parsed numbers in place but valid false, so check valid before using
// count or dataOffset.
TrackHeader parseTrackHeader(std::string_view text) {
  TrackHeader header;
  if (text.size() <= kMagic.size() || text.substr(0, kMagic.size()) != kMagic) return header;
  const std::size_t first = text.find(';', kMagic.size());
  if (first == std::string_view::npos) return header;
  const std::size_t second = text.find(';', first + 1);
  if (second == std::string_view::npos) return header;
  header.referenceFrame = readLooseInt(text, kMagic.size());
  header.count = readLooseInt(text, first + 1);
  header.dataOffset = second + 1;
  // Compare by division so that a huge announced count cannot overflow the
  // size computation and pass the check.
  const std::size_t available = text.size() - header.dataOffset;
  // Dividing rounds down, so a partly cut last sample fails: a count of 2 needs 64 characters, and
  // 63 / 32 gives 1. Surplus characters at the end are accepted.
  header.valid = header.count >= 0 && std::uint64_t(header.count) <= available / kTrackSampleChars;
  return header;
}

TrackSample decodeTrackSample(std::string_view chars) {
  std::array<unsigned char, 24> bytes{};
  for (std::size_t group = 0; group < 8; ++group) {
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t at = group * 4 + k;
      const int v = at < chars.size() ? base64Value(chars[at]) : 0;
      bits = (bits << 6) | std::uint32_t(v);
    }
    bytes[group * 3] = static_cast<unsigned char>(bits >> 16);
    bytes[group * 3 + 1] = static_cast<unsigned char>(bits >> 8);
    bytes[group * 3 + 2] = static_cast<unsigned char>(bits);
  }
  TrackSample s;
  s.x = floatAt(bytes, 0);
  s.y = floatAt(bytes, 1);
  s.rotation = floatAt(bytes, 2);
  s.scale = floatAt(bytes, 3);
  s.confidence = floatAt(bytes, 4);
  const float flag = floatAt(bytes, 5);
  // The stored flag alone is not enough: a pose with a non-finite number or a scale of 0 or less
  // reads as untracked, so lookups pass over it. Missing characters give a zero flag and the same
  // result.
  s.tracked = flag > 0.5f && isFiniteSample(s) && s.scale > 0;
  return s;
}

// Eight groups of three bytes give exactly 32 characters without padding, which keeps the fixed
// spacing that sampleAt relies on.
void appendTrackSample(std::string& text, const TrackSample& sample) {
  std::array<unsigned char, 24> bytes{};
  putFloat(bytes, 0, sample.x);
  putFloat(bytes, 1, sample.y);
  putFloat(bytes, 2, sample.rotation);
  putFloat(bytes, 3, sample.scale);
  putFloat(bytes, 4, sample.confidence);
  putFloat(bytes, 5, sample.tracked ? 1.0 : 0.0);
  for (std::size_t group = 0; group < 8; ++group) {
    const std::uint32_t bits = (std::uint32_t(bytes[group * 3]) << 16) |
                               (std::uint32_t(bytes[group * 3 + 1]) << 8) | bytes[group * 3 + 2];
    for (int k = 3; k >= 0; --k)
      text.push_back(kBase64Alphabet[(bits >> (6 * k)) & 63]);
  }
}

TrackData decodeTrackData(std::string_view text) {
  TrackData data;
  const TrackHeader header = parseTrackHeader(text);
  if (!header.valid) return data;
  data.referenceFrame = header.referenceFrame;
  data.samples.resize(std::size_t(header.count));
  for (std::int64_t i = 0; i < header.count; ++i)
    data.samples[std::size_t(i)] = sampleAt(text, header, i);
  return data;
}

// Drops the untracked samples after the last tracked one but keeps earlier gaps, since a sample's
// position is its frame number. Ten samples with the last tracked one at index 6 are written with
// a count of 7. Without a tracked sample the result is an empty string.
std::string encodeTrackData(const TrackData& data) {
  std::size_t last = data.samples.size();
  for (std::size_t i = data.samples.size(); i-- > 0;) {
    if (data.samples[i].tracked) {
      last = i;
      break;
    }
  }
  if (last == data.samples.size()) return {};
  std::string text(kMagic);
  text += std::to_string(data.referenceFrame);
  text += ';';
  text += std::to_string(last + 1);
  text += ';';
  text.reserve(text.size() + (last + 1) * kTrackSampleChars);
  for (std::size_t i = 0; i <= last; ++i)
    appendTrackSample(text, data.samples[i]);
  return text;
}

std::optional<TrackSample> rawTrackSample(std::string_view text, std::int64_t frame) {
  const TrackHeader header = parseTrackHeader(text);
  if (!header.valid || frame < 0 || frame >= header.count) return std::nullopt;
  TrackSample s = sampleAt(text, header, frame);
  if (!s.tracked) return std::nullopt;
  return s;
}

TrackSample smoothedTrackSample(std::string_view text, const TrackHeader& header, double sigma,
                                std::int64_t frame) {
  if (!header.valid || frame < 0 || frame >= header.count) return TrackSample{};
  TrackSample s = sampleAt(text, header, frame);
  // The negated comparison also sends a NaN sigma down the unsmoothed path.
  if (!s.tracked || !(sigma >= 0.05)) return s;
  // Callers pass at most 4 frames; the cap only keeps a wild sigma from
  // turning one lookup into a walk over the whole track.
  const std::int64_t r = core::blurRadius(sigma, 2.5);
  const std::int64_t from = std::max<std::int64_t>(frame - r, 0);
  const std::int64_t to = std::min<std::int64_t>(frame + r, header.count - 1);
  double sw = 0, sx = 0, sy = 0, srot = 0, sscale = 0;
  for (std::int64_t i = from; i <= to; ++i) {
    const TrackSample n = sampleAt(text, header, i);
    if (!n.tracked) continue;
    const double d = double(i - frame);
    const double c = std::clamp(std::isnan(n.confidence) ? 0.0 : n.confidence, 0.0, 1.0);
    // Confidence scales the weight from 0.15 to 1, so doubtful neighbours still count a little.
    // With sigma 1, a neighbour one frame away with confidence 0 weighs about 0.61 × 0.15 = 0.09,
    // against 1 for a fully confident centre.
    const double w = std::exp(-(d * d) / (2 * sigma * sigma)) * (c * 0.85 + 0.15);
    sw += w;
    sx += w * n.x;
    sy += w * n.y;
    srot += w * n.rotation;
    sscale += w * n.scale;
  }
  // Dividing by the summed weights makes up for skipped neighbours and for windows cut off at the
  // track's ends. Confidence stays that of the centre frame.
  if (sw > 0) {
    s.x = sx / sw;
    s.y = sy / sw;
    s.rotation = srot / sw;
    s.scale = sscale / sw;
  }
  return s;
}

std::optional<TrackSample> trackSampleAt(std::string_view text, std::int64_t frame, double fraction,
                                         double smoothing) {
  const TrackHeader header = parseTrackHeader(text);
  if (!header.valid || header.count == 0) return std::nullopt;
  // Maps 0 to 100 percent onto a sigma of 0 to 4 frames, so 50 gives 2; NaN means no smoothing.
  const double sigma =
      std::clamp(std::isnan(smoothing) ? 0.0 : smoothing, 0.0, 100.0) / 100.0 * 4.0;
  const std::int64_t g = std::clamp<std::int64_t>(frame, 0, header.count - 1);
  TrackSample s = smoothedTrackSample(text, header, sigma, g);
  if (s.tracked && frame == g) {
    // Blends only toward a tracked next frame; otherwise the current pose holds. From x = 10 to
    // 20, a fraction of 0.25 gives 12.5.
    if (fraction > 1e-6 && g + 1 < header.count) {
      const TrackSample t = smoothedTrackSample(text, header, sigma, g + 1);
      if (t.tracked) {
        s.x += fraction * (t.x - s.x);
        s.y += fraction * (t.y - s.y);
        s.rotation += fraction * (t.rotation - s.rotation);
        s.scale += fraction * (t.scale - s.scale);
      }
    }
    return s;
  }
  if (s.tracked) return s; // beyond either end: hold the end pose
  if (header.count < 2) return std::nullopt;
  // Searches outward from an untracked frame, testing the earlier side first, so it wins a tie:
  // with only 3 and 7 tracked, frame 5 takes the pose of 3. The fraction is not applied to a pose
  // found this way.
  for (std::int64_t d = 1; d < header.count; ++d) {
    if (g - d < 0 && g + d >= header.count) break;
    if (g - d >= 0) {
      const TrackSample e = smoothedTrackSample(text, header, sigma, g - d);
      if (e.tracked) return e;
    }
    if (g + d < header.count) {
      const TrackSample l = smoothedTrackSample(text, header, sigma, g + d);
      if (l.tracked) return l;
    }
  }
  return std::nullopt;
}

// Does not look at valid, so the number is returned even when the samples behind it are cut short.
std::int64_t trackReferenceFrame(std::string_view text) {
  return parseTrackHeader(text).referenceFrame;
}

// Stops at the first tracked sample, but decodes the whole track when there is none.
bool hasTrackedSample(std::string_view text) {
  const TrackHeader header = parseTrackHeader(text);
  if (!header.valid || header.count <= 0) return false;
  for (std::int64_t i = 0; i < header.count; ++i) {
    if (sampleAt(text, header, i).tracked) return true;
  }
  return false;
}

} // namespace tarn::core
