#include "core/model/tracker_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace tarn::core {
namespace {

TrackSample sampleAt(double x, double y, bool tracked = true, double confidence = 1) {
  TrackSample s;
  s.x = x;
  s.y = y;
  s.confidence = confidence;
  s.tracked = tracked;
  return s;
}

std::string encodedGroup(const TrackSample& s) {
  std::string text;
  appendTrackSample(text, s);
  return text;
}

std::string trackText(std::int64_t reference, const std::vector<TrackSample>& samples) {
  std::string text = "QT1;" + std::to_string(reference) + ";" + std::to_string(samples.size()) + ";";
  for (const TrackSample& s : samples) appendTrackSample(text, s);
  return text;
}

// Hand-made bytes: six little-endian floats, base64 encoded.
std::string groupFromFloats(float x, float y, float rot, float scale, float conf, float flag) {
  const float values[6] = {x, y, rot, scale, conf, flag};
  unsigned char bytes[24];
  std::memcpy(bytes, values, 24);
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (int g = 0; g < 8; ++g) {
    const unsigned bits = (unsigned(bytes[g * 3]) << 16) | (unsigned(bytes[g * 3 + 1]) << 8) | bytes[g * 3 + 2];
    for (int k = 3; k >= 0; --k) out.push_back(alphabet[(bits >> (6 * k)) & 63]);
  }
  return out;
}

TEST(TrackerData, HeaderForms) {
  const std::string one = encodedGroup(sampleAt(1, 2));
  struct Case {
    std::string text;
    std::int64_t reference;
    std::int64_t count;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", -1, 0, false},
      {"QT1;", -1, 0, false},
      {"QT1;5", -1, 0, false},
      {"QT1;5;3", -1, 0, false},
      {"QT2;0;1;" + one, -1, 0, false},
      {"QT1;0;1;" + one.substr(0, 31), 0, 1, false},
      {"QT1;0;1;" + one, 0, 1, true},
      {"QT1;0;1;" + one + "12345678", 0, 1, true},
      {"QT1;0;-1;", 0, -1, false},
      {"QT1;-3;0;", -3, 0, true},
      {"QT1; +7;0;", 7, 0, true},
      {"QT1;x;0;", 0, 0, true},
      // A count too large for any text must be refused, not wrapped into a small size.
      {"QT1;0;576460752303423489;" + one, 0, 576460752303423489LL, false},
      {"QT1;0;99999999999999999999999;" + one, 0, std::numeric_limits<std::int64_t>::max(), false},
      {"QT1;-99999999999999999999999;0;", std::numeric_limits<std::int64_t>::min(), 0, true},
  };
  for (const Case& c : cases) {
    const TrackHeader h = parseTrackHeader(c.text);
    EXPECT_EQ(h.referenceFrame, c.reference) << c.text;
    EXPECT_EQ(h.count, c.count) << c.text;
    EXPECT_EQ(h.valid, c.valid) << c.text;
    EXPECT_EQ(trackReferenceFrame(c.text), c.reference) << c.text;
  }
  EXPECT_EQ(parseTrackHeader("QT1;12;1;" + one).dataOffset, 9u);
}

TEST(TrackerData, DamagedTextsNeverReadPastTheEnd) {
  // Every prefix of a valid text is either refused or answers from its own bytes.
  const std::string full = trackText(0, {sampleAt(1, 2), sampleAt(3, 4), sampleAt(5, 6)});
  for (std::size_t n = 0; n <= full.size(); ++n) {
    const std::string cut = full.substr(0, n);
    const TrackHeader h = parseTrackHeader(cut);
    if (h.valid) {
      EXPECT_LE(h.dataOffset + 32 * std::size_t(h.count), cut.size());
    }
    const TrackData d = decodeTrackData(cut);
    EXPECT_EQ(d.samples.size(), h.valid ? std::size_t(h.count) : 0u);
    (void)trackSampleAt(cut, 2, 0.5, 100);
    (void)hasTrackedSample(cut);
  }
}

TEST(TrackerData, TrackedFlagRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string group;
    bool tracked;
  };
  const std::vector<Case> cases = {
      {groupFromFloats(1, 2, 0, 1, 1, 0.5f), false},
      {groupFromFloats(1, 2, 0, 1, 1, 0.51f), true},
      {groupFromFloats(1, 2, 0, 0, 1, 1), false},
      {groupFromFloats(1, 2, 0, -1, 1, 1), false},
      {groupFromFloats(1, 2, nan, 1, 1, 1), false},
      {groupFromFloats(inf, 2, 0, 1, 1, 1), false},
      // Confidence is not part of the test.
      {groupFromFloats(1, 2, 0, 1, nan, 1), true},
      {std::string(32, '='), false},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeTrackSample(c.group).tracked, c.tracked) << c.group;
  const TrackSample s = decodeTrackSample(groupFromFloats(1.5f, -2.25f, 30, 2, 0.75f, 1));
  EXPECT_EQ(s.x, 1.5);
  EXPECT_EQ(s.y, -2.25);
  EXPECT_EQ(s.rotation, 30);
  EXPECT_EQ(s.scale, 2);
  EXPECT_EQ(s.confidence, 0.75);
  // Our writer produces the same characters as the hand-made encoding.
  TrackSample w = s;
  EXPECT_EQ(encodedGroup(w), groupFromFloats(1.5f, -2.25f, 30, 2, 0.75f, 1));
}

TEST(TrackerData, EncodeDropsTrailingUntrackedAndRoundTrips) {
  TrackData data;
  data.referenceFrame = -3;
  for (int i = 0; i < 15; ++i) data.samples.push_back(sampleAt(i * 1.1, i * -0.3, i < 10, 0.5));
  data.samples[4].tracked = false;
  const std::string text = encodeTrackData(data);
  EXPECT_EQ(text.substr(0, 10), "QT1;-3;10;");
  EXPECT_EQ(text.size(), 10u + 10 * 32);
  const TrackData back = decodeTrackData(text);
  EXPECT_EQ(back.referenceFrame, -3);
  ASSERT_EQ(back.samples.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(back.samples[i].x, double(float(i * 1.1)));
    EXPECT_EQ(back.samples[i].tracked, i != 4);
  }
  EXPECT_EQ(encodeTrackData(back), text);

  TrackData none;
  none.samples.assign(3, TrackSample{});
  EXPECT_EQ(encodeTrackData(none), "");
  EXPECT_FALSE(hasTrackedSample(""));
  EXPECT_TRUE(hasTrackedSample(text));
  EXPECT_FALSE(hasTrackedSample(trackText(0, {sampleAt(0, 0, false)})));
}

TEST(TrackerData, RawSampleLookups) {
  const std::string text = trackText(0, {sampleAt(1, 1), sampleAt(2, 2, false), sampleAt(3, 3)});
  EXPECT_EQ(rawTrackSample(text, 0)->x, 1);
  EXPECT_FALSE(rawTrackSample(text, 1));
  EXPECT_EQ(rawTrackSample(text, 2)->x, 3);
  EXPECT_FALSE(rawTrackSample(text, 3));
  EXPECT_FALSE(rawTrackSample(text, -1));
}

TEST(TrackerData, SmoothingWindow) {
  // A single spike at frame 20 on a flat track of 41 frames: the smoothed pose
  // at frame 20 + d sees the spike only while |d| is within the radius.
  std::vector<TrackSample> samples(41, sampleAt(0, 0));
  samples[20].x = 100;
  const std::string text = trackText(0, samples);
  EXPECT_EQ(trackSampleAt(text, 20, 0, 0)->x, 100);
  EXPECT_EQ(trackSampleAt(text, 20, 0, 1)->x, 100); // sigma 0.04 is below the cut
  // Full smoothing: sigma 4, radius 10.
  EXPECT_GT(trackSampleAt(text, 30, 0, 100)->x, 0);
  EXPECT_EQ(trackSampleAt(text, 31, 0, 100)->x, 0);
  EXPECT_GT(trackSampleAt(text, 10, 0, 100)->x, 0);
  EXPECT_EQ(trackSampleAt(text, 9, 0, 100)->x, 0);
  // Weighted mean with Gaussian weights at frame 20, sigma 4 (all confidences 1).
  double sw = 0;
  for (int d = -10; d <= 10; ++d) sw += std::exp(-(d * d) / 32.0);
  EXPECT_NEAR(trackSampleAt(text, 20, 0, 100)->x, 100.0 / sw, 1e-4);
}

TEST(TrackerData, SmoothingWeighsConfidence) {
  // Confidence c weighs 0.85·c + 0.15: neighbours at confidence 0 count 0.15.
  std::vector<TrackSample> samples = {sampleAt(0, 0, true, 0), sampleAt(10, 0, true, 1), sampleAt(0, 0, true, 0)};
  const std::string text = trackText(0, samples);
  const TrackHeader h = parseTrackHeader(text);
  const double w = std::exp(-1 / (2.0 * 2 * 2)) * 0.15;
  EXPECT_NEAR(smoothedTrackSample(text, h, 2, 1).x, 10 / (1 + 2 * w), 1e-5);
  EXPECT_EQ(smoothedTrackSample(text, h, 2, 1).confidence, 1);
  // Out-of-range frames never read: a fresh, untracked sample.
  EXPECT_FALSE(smoothedTrackSample(text, h, 2, 3).tracked);
}

TEST(TrackerData, InterpolationAndFallbacks) {
  std::vector<TrackSample> samples;
  for (int i = 0; i < 10; ++i) samples.push_back(sampleAt(i * 10, 0, !(i >= 3 && i <= 5) && i != 9));
  const std::string text = trackText(0, samples);
  EXPECT_NEAR(trackSampleAt(text, 1, 0.25, 0)->x, 12.5, 1e-6);
  // The next frame is untracked: no interpolation.
  EXPECT_EQ(trackSampleAt(text, 2, 0.5, 0)->x, 20);
  // An untracked frame with tracked frames 2 back and 2 ahead: earlier wins.
  EXPECT_EQ(trackSampleAt(text, 4, 0, 0)->x, 20);
  EXPECT_EQ(trackSampleAt(text, 5, 0, 0)->x, 60);
  // Past the end: the last sample is untracked, the nearest tracked one answers.
  EXPECT_EQ(trackSampleAt(text, 50, 0.5, 0)->x, 80);
  // Before the start: sample 0 without interpolation.
  EXPECT_EQ(trackSampleAt(text, -5, 0.5, 0)->x, 0);

  // Ends held even with interpolation fractions.
  const std::string full = trackText(0, {sampleAt(0, 0), sampleAt(10, 0)});
  EXPECT_EQ(trackSampleAt(full, 7, 0.5, 0)->x, 10);

  EXPECT_FALSE(trackSampleAt(trackText(0, {sampleAt(1, 1, false)}), 0, 0, 0));
  EXPECT_FALSE(trackSampleAt(trackText(0, {}), 0, 0, 0));
  EXPECT_FALSE(trackSampleAt("", 0, 0, 0));
  EXPECT_FALSE(trackSampleAt(trackText(0, {sampleAt(1, 1, false), sampleAt(1, 1, false)}), 0, 0, 0));
  // A NaN smoothing reads as none rather than upsetting the window.
  EXPECT_EQ(trackSampleAt(text, 1, 0, std::nan(""))->x, 10);
}

} // namespace
} // namespace tarn::core
