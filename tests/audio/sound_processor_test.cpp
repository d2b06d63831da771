#include "audio/sound_processor.h"

#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tarn::audio {
namespace {

using test::db;
using test::noise;
using test::rms;
using test::sine;

// Runs the processor over the whole buffer in blocks of `block` frames.
void run(SoundProcessor& p, std::vector<float>& s, const std::vector<float>& params,
         int block = 480) {
  const int frames = static_cast<int>(s.size() / 2);
  for (int at = 0; at < frames; at += block)
    p.process(s.data() + 2 * at, std::min(block, frames - at), params);
}

TEST(SoundProcessors, FactoryTailsAndLatencies) {
  struct Case {
    const char* id;
    bool made;
    double tail;
    int latency;
  };
  const Case cases[] = {
      {"tarn.reverb", true, 2.22, 0},     {"tarn.eq", true, 0.05, 0},
      {"tarn.filter", true, 0.05, 0},     {"tarn.compressor", true, 0, 0},
      {"tarn.limiter", true, 0.006, 240}, {"tarn.dither", false, 0, 0},
      {"tarn.Reverb", false, 0, 0},       {"tarn.reverb ", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto p = makeProcessor(c.id);
    EXPECT_EQ(p != nullptr, c.made);
    EXPECT_NEAR(processorTail(c.id, {}), c.tail, 1e-12);
    if (p) {
      EXPECT_EQ(p->latency(), c.latency);
    }
  }
  // Decay and pre-delay are clamped before they count.
  EXPECT_NEAR(processorTail("tarn.reverb", {60, 50, 900}), 0.5 + 20 + 0.2, 1e-12);
  EXPECT_NEAR(processorTail("tarn.reverb", {60, 0, -5}), 0.1 + 0.2, 1e-12);
}

TEST(SoundProcessors, NeutralSettingsPassSoundThroughBitExact) {
  struct Case {
    const char* id;
    std::vector<float> params;
  };
  const Case cases[] = {
      {"tarn.eq", {}},                                   // cuts off, gains 0
      {"tarn.eq", {0, 80, 300, 0, 2000, 0, 4, 6000, 0}}, // moved frequencies, still flat
      {"tarn.filter", {1, 800, 5, 1, 0}},                // mix 0
      {"tarn.reverb", {100, 20, 0, 0, 120, 9000, 100, 0}},
      {"tarn.compressor", {-30, 8, 1, 50, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::vector<float> in = noise(4000, 0.9f);
    std::vector<float> out = in;
    auto p = makeProcessor(c.id);
    run(*p, out, c.params, 333);
    EXPECT_EQ(out, in);
  }
}

TEST(SoundProcessors, EqFrequenciesOutsideTheirRangeTakeTheNearestEnd) {
  // A project may hold any number: a frequency at or below 0 Hz or past the
  // float range sounds as the lowest or highest the sections are made for,
  // and a NaN as the default, never as NaN that silences the whole mix.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float given, heardAs;
  };
  const Case cases[] = {{0, 10}, {-100, 10}, {-inf, 10}, {inf, 23520}, {nan, nan}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // Every band on and every frequency the same; NaN heard as each
    // frequency's default.
    auto params = [](float f) { return std::vector<float>{1, f, f, 6, f, -6, 1, f, 6, 1, f}; };
    std::vector<float> got = sine(440, 0.2);
    std::vector<float> want = got;
    auto a = makeProcessor("tarn.eq");
    auto b = makeProcessor("tarn.eq");
    run(*a, got, params(c.given));
    std::vector<float> expected = params(c.heardAs);
    if (std::isnan(c.given)) expected = {1, 80, 120, 6, 1000, -6, 1, 8000, 6, 1, 16000};
    run(*b, want, expected);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_EQ(got, want);
  }
}

TEST(SoundProcessors, FilterAndEqShapeTheSpectrum) {
  // Level change of a steady sine, within [lo, hi] dB: second-order slopes
  // give about 12 dB per octave, shelves and the bell their set gain.
  struct Case {
    const char* name;
    const char* id;
    std::vector<float> params;
    double freq;
    double lo, hi;
  };
  const Case cases[] = {
      {"low-pass passes lows", "tarn.filter", {0, 1000, 0.71f, 0, 100}, 100, -0.2, 0.2},
      {"low-pass cuts highs", "tarn.filter", {0, 1000, 0.71f, 0, 100}, 10000, -50, -40},
      {"24 dB/oct cuts twice as deep", "tarn.filter", {0, 1000, 0.71f, 1, 100}, 10000, -100, -80},
      {"high-pass cuts lows", "tarn.filter", {1, 1000, 0.71f, 0, 100}, 100, -42, -38},
      {"resonance peaks at the cutoff", "tarn.filter", {0, 1000, 4, 0, 100}, 1000, 11, 13},
      {"notch removes its frequency", "tarn.filter", {3, 1000, 0.71f, 0, 100}, 1000, -200, -60},
      {"low shelf +12 dB", "tarn.eq", {0, 80, 120, 12}, 30, 11.5, 12.5},
      {"bell -12 dB at its centre", "tarn.eq", {0, 80, 120, 0, 1000, -12, 1}, 1000, -12.3, -11.7},
      {"high shelf +6 dB", "tarn.eq", {0, 80, 120, 0, 1000, 0, 1, 2000, 6}, 15000, 5.7, 6.3},
      {"low cut", "tarn.eq", {1, 200}, 40, -32, -26},
      {"high cut", "tarn.eq", {0, 80, 120, 0, 1000, 0, 1, 8000, 0, 1, 2000}, 10000, -34, -26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> s = sine(c.freq, 1.0);
    const double before = rms(s, 24000, 48000);
    auto p = makeProcessor(c.id);
    run(*p, s, c.params);
    const double change = db(rms(s, 24000, 48000) / before);
    EXPECT_GE(change, c.lo);
    EXPECT_LE(change, c.hi);
  }
}

TEST(SoundProcessors, CompressorSettlesOnItsCurveAndReleasesAtSilence) {
  // A square wave at full scale: level 0 dB, 18 dB over the threshold, so
  // with ratio 4 the output sits at −18 + 18/4 = −13.5 dB.
  std::vector<float> s(2 * 48000);
  for (std::size_t i = 0; i < s.size() / 2; ++i)
    s[2 * i] = s[2 * i + 1] = (i / 50) % 2 ? 1.0f : -1.0f;
  auto p = makeProcessor("tarn.compressor");
  run(*p, s, {});
  EXPECT_NEAR(db(std::fabs(s[2 * 47999])), -13.5, 0.01);

  // Silence reads as −180 dB: the output stays silent and the envelope
  // releases, so a quiet sound afterwards passes at unity.
  std::vector<float> silence(2 * 48000, 0.0f);
  run(*p, silence, {});
  EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](float v) { return v == 0; }));
  std::vector<float> quiet = sine(440, 0.1, 0.01f);
  const std::vector<float> original = quiet;
  run(*p, quiet, {});
  EXPECT_NEAR(quiet[2 * 4000] / original[2 * 4000], 1.0, 1e-3);

  // Knee 0 at exactly the threshold: no rounded section, no division by zero.
  std::vector<float> edge(2 * 480, std::pow(10.0f, -18.0f / 20));
  auto hard = makeProcessor("tarn.compressor");
  run(*hard, edge, {-18, 4, 10, 120, 0, 0, 100});
  for (float v : edge)
    ASSERT_TRUE(std::isfinite(v));
}

TEST(SoundProcessors, LimiterDelaysBy240FramesAndHoldsTheCeiling) {
  // Below the ceiling the limiter is a pure 240-frame delay.
  const std::vector<float> quiet = noise(2000, 0.5f);
  std::vector<float> s = quiet;
  auto p = makeProcessor("tarn.limiter");
  run(*p, s, {}, 97);
  for (int i = 0; i < 240 * 2; ++i)
    ASSERT_EQ(s[i], 0.0f) << i;
  for (std::size_t i = 480; i < s.size(); ++i)
    ASSERT_EQ(s[i], quiet[i - 480]) << i;

  struct Case {
    std::vector<float> params;
    float ceilingDb;
  };
  const Case cases[] = {
      {{12, -1, 100}, -1},
      {{24, -12, 10}, -12},
      {{6, 3, 100}, 0}, // a ceiling above 0 dB acts as 0 dB
  };
  for (const Case& c : cases) {
    std::vector<float> loud = noise(48000, 1.0f, 7);
    // Sudden full-scale bursts as well as steady loud noise.
    for (int i = 10000; i < 10010; ++i)
      loud[2 * i] = (i % 2) ? 1.0f : -1.0f;
    auto l = makeProcessor("tarn.limiter");
    run(*l, loud, c.params, 480);
    const float ceiling = static_cast<float>(std::pow(10.0, c.ceilingDb / 20.0));
    float peak = 0;
    for (float v : loud)
      peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, ceiling);
    EXPECT_GT(peak, ceiling * 0.5f); // it limits, it does not mute
  }
}

TEST(SoundProcessors, ReverbTailWidthAndReset) {
  // An impulse through the fully wet reverb: the tail decays by about 60 dB
  // over the decay time.
  auto p = makeProcessor("tarn.reverb");
  const std::vector<float> params = {60, 1, 0, 0, 20, 20000, 100, 100};
  std::vector<float> s(2 * 48000 * 2, 0.0f);
  s[0] = s[1] = 1.0f;
  run(*p, s, params);
  const double early = rms(s, 4800, 9600);
  const double late = rms(s, 4800 + 48000, 9600 + 48000);
  EXPECT_GT(early, 0);
  EXPECT_NEAR(db(late / early), -60, 8);

  // Width 0: both wet channels are the mid signal.
  auto narrow = makeProcessor("tarn.reverb");
  std::vector<float> n = noise(9600, 0.5f);
  run(*narrow, n, {60, 2, 20, 50, 120, 9000, 0, 100});
  for (std::size_t i = 0; i < n.size(); i += 2)
    ASSERT_EQ(n[i], n[i + 1]);

  // After a reset the dry share passes at once and the wet share stays
  // silent until new input has travelled the shortest delays.
  p->reset();
  std::vector<float> after(2 * 100, 0.0f);
  after[0] = after[1] = 1.0f;
  run(*p, after, {60, 2, 20, 50, 120, 9000, 100, 50});
  EXPECT_FLOAT_EQ(after[0], 0.5f);
  for (std::size_t i = 2; i < after.size(); ++i)
    ASSERT_EQ(after[i], 0.0f) << i;
}

TEST(SoundProcessors, BlockSizesDoNotChangeTheSound) {
  // Coefficients are recomputed at the first frame of every block, so only
  // processors at steady parameters are block-size independent; the limiter
  // and compressor are, whatever the block.
  for (const char* id : {"tarn.limiter", "tarn.compressor"}) {
    SCOPED_TRACE(id);
    const std::vector<float> in = noise(9600, 1.0f, 3);
    std::vector<float> a = in, b = in;
    auto pa = makeProcessor(id);
    auto pb = makeProcessor(id);
    run(*pa, a, {}, 9600);
    run(*pb, b, {}, 37);
    EXPECT_EQ(a, b);
  }
}

} // namespace
} // namespace tarn::audio
