#include "audio/markers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tarn::audio {
namespace {

// A kick-like click (60 Hz, 50 ms decay) every `period` seconds from
// 0.25 s (a hop 0 onset has no rise to be seen by).
std::vector<float> clickTrack(double seconds, double period, int rate = 48000) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> s(2 * frames, 0.0f);
  for (double at = 0.25; at < seconds; at += period) {
    const auto first = static_cast<std::size_t>(at * rate);
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.2 * rate) && first + i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      const float v =
          static_cast<float>(0.8 * std::exp(-t / 0.05) * std::sin(2 * std::numbers::pi * 60 * t));
      s[2 * (first + i)] = s[2 * (first + i) + 1] = v;
    }
  }
  return s;
}

TEST(Markers, SilenceGivesNothing) {
  const MarkerAnalysis a = analyzeMarkers(std::vector<float>(2 * 48000 * 10, 0.0f), 48000);
  EXPECT_TRUE(a.hits.empty());
  EXPECT_EQ(a.bpm, 0);
  const std::vector<double> env =
      bandEnvelope(std::vector<double>(4800, 0.0), 48000, {{false, 110}});
  ASSERT_EQ(env.size(), 10u);
  EXPECT_NEAR(env[0], -120, 1e-9);
}

TEST(Markers, AClickTrackAt120BpmGivesItsTempoAndBeats) {
  const MarkerAnalysis a = analyzeMarkers(clickTrack(12, 0.5), 48000);
  EXPECT_DOUBLE_EQ(a.bpm, 120);
  std::vector<double> beats, kicks;
  for (const MarkerHit& h : a.hits) {
    // The grid reaches back before the first click in steps of at least half a beat.
    if (h.kind == Beat && h.time > 0.2) beats.push_back(h.time);
    if (h.kind == Kick) kicks.push_back(h.time);
  }
  ASSERT_GE(beats.size(), 20u);
  for (std::size_t i = 1; i < beats.size(); ++i)
    EXPECT_NEAR(beats[i] - beats[i - 1], 0.5, 1e-9);
  // On the clicks.
  for (double b : beats)
    EXPECT_NEAR(std::remainder(b - 0.25, 0.5), 0, 0.03) << b;
  EXPECT_GE(kicks.size(), 20u);
  for (double k : kicks)
    EXPECT_NEAR(std::remainder(k - 0.25, 0.5), 0, 0.03) << k;
  for (std::size_t i = 1; i < a.hits.size(); ++i)
    EXPECT_LE(a.hits[i - 1].time, a.hits[i].time);
}

TEST(Markers, OneSecondIsTheShortestSoundAnalysed) {
  const std::vector<float> second = clickTrack(1, 0.5);
  EXPECT_DOUBLE_EQ(analyzeMarkers(second, 48000).bpm, 120);
  const std::vector<float> shorter(second.begin(), second.end() - 2);
  const MarkerAnalysis none = analyzeMarkers(shorter, 48000);
  EXPECT_EQ(none.bpm, 0);
  EXPECT_TRUE(none.hits.empty());
}

TEST(Markers, DropsStayEightSecondsApart) {
  struct Case {
    int secondHop;
    std::size_t drops;
  };
  for (const Case c : {Case{1799, 1}, Case{1800, 2}}) {
    SCOPED_TRACE(c.secondHop);
    const std::vector<MarkerHit> d = placeDrops({{1000, 5}, {c.secondHop, 6}}, {});
    ASSERT_EQ(d.size(), c.drops);
    EXPECT_DOUBLE_EQ(d[0].time, c.secondHop * 0.01); // the larger r first
    EXPECT_DOUBLE_EQ(d[0].strength, 1);
  }
  // Moved back to the earliest candidate of the rise within 1 s that is
  // nearly as strong, then onto a kick strictly closer than 0.35 s.
  const std::vector<MarkerHit> kicks = {{9.5, Kick, 1}, {9.8, Kick, 1}};
  const std::vector<MarkerHit> d = placeDrops({{880, 2.6}, {950, 5.5}, {990, 6}, {1000, 5}}, kicks);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_DOUBLE_EQ(d[0].time, 9.5); // 9.50 from 9.90, kick at 9.5 (0.3 s from 9.8 is farther)
  // Drops need more than 6 s of sound: a steady tone of 6 s gives none.
  std::vector<float> tone(2 * 48000 * 6);
  for (std::size_t i = 0; i < tone.size() / 2; ++i)
    tone[2 * i] = tone[2 * i + 1] = static_cast<float>(0.5 * std::sin(i * 0.05));
  for (const MarkerHit& h : analyzeMarkers(tone, 48000).hits)
    EXPECT_NE(h.kind, Drop);
}

TEST(Markers, ALoudHeavyEntryIsADrop) {
  // 10 s of a quiet tone, then loud bass and clicks.
  const int rate = 48000;
  std::vector<float> s(2 * rate * 16, 0.0f);
  for (std::size_t i = 0; i < s.size() / 2; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double level = t < 10 ? 0.01 : 0.6;
    s[2 * i] = s[2 * i + 1] = static_cast<float>(level * std::sin(2 * std::numbers::pi * 80 * t));
  }
  int drops = 0;
  for (const MarkerHit& h : analyzeMarkers(s, rate).hits) {
    if (h.kind != Drop) continue;
    ++drops;
    EXPECT_NEAR(h.time, 10, 1.01);
    EXPECT_GT(h.strength, 2.5 / 6);
  }
  EXPECT_EQ(drops, 1);
}

TEST(Markers, SelectionBySensitivityAndSpacing) {
  MarkerAnalysis a;
  a.hits = {{1.0, Kick, 1.0}, {2.0, Kick, 0.5}, {3.0, Kick, 0.2}, {3.0, Snare, 0.19},
            {4.0, Beat, 0.0}, {5.0, Drop, 0.5}, {6.0, Drop, 2.0}};
  struct Case {
    double sensitivity;
    std::vector<double> times;
  };
  const std::array<bool, 6> all = {true, true, true, true, true, true};
  const Case cases[] = {
      {0, {1.0, 4.0, 6.0}},                // the kind's quantile itself; drops of 12 dB
      {1, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}}, // 0.2 of it; drops of 3 dB
      {-3, {1.0, 4.0, 6.0}},               // clamped
      {0.625, {1.0, 2.0, 4.0, 6.0}},       // 0.5 and 1.0625
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sensitivity);
    std::vector<double> times;
    for (const MarkerHit& h : selectMarkers(a, all, c.sensitivity, 0))
      times.push_back(h.time);
    EXPECT_EQ(times, c.times);
  }
  // Spacing: exactly minGap apart keeps both; closer keeps the stronger;
  // other kinds never suppress.
  MarkerAnalysis b;
  b.hits = {{1.0, Kick, 1}, {1.5, Kick, 1}, {1.9, Kick, 2}, {1.9, Snare, 1}};
  std::vector<MarkerHit> kept = selectMarkers(b, {true, true, false, false, false, false}, 1, 0.5);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_DOUBLE_EQ(kept[0].time, 1.0);
  EXPECT_DOUBLE_EQ(kept[1].time, 1.9);
  EXPECT_DOUBLE_EQ(kept[2].time, 1.9);
  // Disabled kinds give nothing.
  EXPECT_TRUE(selectMarkers(b, {}, 1, 0).empty());
}

TEST(Markers, NamesColoursAndBuildingBlocks) {
  EXPECT_STREQ(markerKindName(0), "");
  EXPECT_STREQ(markerKindName(3), "Hi-Hat");
  EXPECT_STREQ(markerKindName(5), "Beats");
  EXPECT_STREQ(markerKindName(7), "");
  EXPECT_EQ(markerKindColor(7), (core::Color{1, 1, 1, 1}));
  EXPECT_EQ(markerKindColor(1), (core::Color{0.95, 0.27, 0.27, 1}));

  EXPECT_EQ(rise({0, 5, 3, 9, 1}, 2), (std::vector<double>{0, 5, 0, 4, 0}));
  EXPECT_EQ(quantile({}, 0.5), 0);
  EXPECT_EQ(quantile({5, 1, 4, 2, 3}, 0.75), 4);
  EXPECT_EQ(quantile({5, 1, 4, 2, 3}, 1.0), 5);
  std::vector<double> env = {-120, -10, -80};
  floorBelowPeak(env);
  EXPECT_EQ(env, (std::vector<double>{-60, -10, -60}));

  std::vector<MarkerHit> hits = {{0, Kick, 2}, {1, Kick, 4}, {2, Kick, 8}, {3, Snare, 3}};
  normalizeKind(hits, Kick);
  EXPECT_DOUBLE_EQ(hits[0].strength, 0.25);
  EXPECT_DOUBLE_EQ(hits[2].strength, 1);
  EXPECT_DOUBLE_EQ(hits[3].strength, 3);

  // One clear onset among small values: found at its hop (stepping back
  // over a leading edge), with the rise in power as its strength.
  std::vector<double> onset(200, 0.0), level(200, -60.0);
  onset[99] = 4;
  onset[100] = 10;
  for (int i = 99; i < 110; ++i)
    level[i] = -10;
  const auto picked = pickOnsets(onset, level, 3);
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].first, 99);
  EXPECT_NEAR(picked[0].second, 0.1 - 1e-6, 1e-12);
}

} // namespace
} // namespace tarn::audio
