/*
 * Checks how a composition becomes a MixPlan and how the plan mixes 48 kHz stereo blocks. Most
 * tests build a project with ProjectFixture, then look both at the plan's entries, with gains and
 * parameters tabulated every 10 ms, and at the samples that mix writes. Constant and ramp sources
 * make the expected value of a sample easy to work out. A MixState carries the memory of the
 * effect chains from block to block, so blocks that share one should follow each other in time;
 * after a jump the chains warm up afresh. A few tests fill in MixEntry by hand to reach cases
 * without a project.
 */
#include "audio/mix_plan.h"

#include "core/model/retime.h"
#include "project_fixture.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tarn::audio {
namespace {

using test::ProjectFixture;
using test::secs;

// Reads the left channel at a time counted from the buffer's first frame, not from the
// composition's start. Rounding to the nearest frame matters because products such as 1.999 ×
// 48,000 need not be exact in binary. The time must lie inside the buffer.
float left(const std::vector<float>& s, double seconds) {
  return s[2 * static_cast<std::size_t>(std::llround(seconds * 48000))];
}

// Parameters left out of the list play at their defaults, so tests name only the ones they change.
core::EffectInstance effect(core::ObjectId id, std::string match,
                            std::vector<core::Property> params) {
  core::EffectInstance e;
  e.id = id;
  e.effect = std::move(match);
  e.params = std::move(params);
  return e;
}

TEST(MixPlan, LayersSoundOnlyInsideTheirCompositionSpan) {
  ProjectFixture fx;
  const auto sound = fx.footage("dc:0.5:20");
  const auto top = fx.comp(4);
  fx.layer(top, sound, 2, 5);
  const MixPlan plan = fx.plan(top);
  ASSERT_EQ(plan.entries.size(), 1u);
  EXPECT_DOUBLE_EQ(plan.entries[0].from, 2);
  // The layer runs to 5 s but the composition ends at 4, so the entry is cut there.
  EXPECT_DOUBLE_EQ(plan.entries[0].to, 4);
  const std::vector<float> out = fx.mix(top, 0, 5);
  EXPECT_EQ(left(out, 1.999), 0.0f);
  // The span is half open: the frame at 2.0 s sounds, the one at 4.0 s does not.
  EXPECT_EQ(left(out, 2.0), 0.5f);
  EXPECT_EQ(left(out, 3.999), 0.5f);
  EXPECT_EQ(left(out, 4.0), 0.0f);

  // With a reverb the tail is cut at the composition's end.
  auto& l = fx.project.findComp(top)->layers[0];
  l.effects.push_back(
      effect(fx.project.nextId++, "tarn.reverb", {core::makeProperty("reverb.mix", "Mix", 100.0)}));
  const MixPlan withReverb = fx.plan(top);
  // The layer already reaches the composition's end, which leaves the reverb no room to ring on.
  EXPECT_EQ(withReverb.entries[0].tail, 0);
  const std::vector<float> wet = fx.mix(top, 0, 5);
  EXPECT_NE(left(wet, 3.0), 0.0f);
  // Starts at the first float of frame 192,000, which is second 4, and demands exact zeros to the
  // end of the buffer.
  for (std::size_t i = 2 * 4 * 48000; i < wet.size(); ++i)
    ASSERT_EQ(wet[i], 0.0f);

  // Nothing for a missing composition, the audio switch off, picture only,
  // or footage without sound.
  EXPECT_TRUE(collectSources(fx.project, 999, fx.library).empty());
  // Each switch is turned back before the next one is tried, so every empty plan has a single
  // cause.
  l.audio = false;
  EXPECT_TRUE(fx.plan(top).entries.empty());
  l.audio = true;
  l.streams = core::LayerStreams::Picture;
  EXPECT_TRUE(fx.plan(top).entries.empty());
  l.streams = core::LayerStreams::Sound;
  std::get<core::FootageData>(fx.project.findItem(sound)->data).audio = false;
  EXPECT_TRUE(fx.plan(top).entries.empty());
}

TEST(MixPlan, LevelsAddUpThroughNestedCompositions) {
  struct Case {
    double outer, inner;
    float gain;
  };
  // Decibels add before they become a gain: 6 and −6 give 0 dB, a gain of 1, and −6.0206 dB gives
  // 10^(−6.0206 / 20), about 0.5. The last three rows pin the edge of silence: a sum of exactly
  // −96 dB is 0, while −95.9 dB still gives about 0.000016.
  const Case cases[] = {
      {6, -6, 1.0f},
      {0, 0, 1.0f},
      {0, -6.0206, 0.5f},
      {-90, -6, 0.0f}, // −96 dB is silence
      {-96, 0, 0.0f},
      {-90, -5.9, static_cast<float>(std::pow(10.0, -95.9 / 20))}, // −95.9 dB is not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.outer << " + " << c.inner);
    ProjectFixture fx;
    const auto sound = fx.footage("dc:1:10");
    const auto inner = fx.comp(10);
    const auto top = fx.comp(10);
    fx.layer(inner, sound, 0, 10).contents[0].value = c.inner;
    fx.layer(top, inner, 0, 10).contents[0].value = c.outer;
    const MixPlan plan = fx.plan(top);
    ASSERT_EQ(plan.entries.size(), 1u);
    // Point 100 is second 1. The tolerance shrinks with the gain, so the tiny −95.9 dB value
    // cannot pass as 0, and a gain of 0 must hold to 1e-12.
    EXPECT_NEAR(plan.entries[0].gains[100], c.gain, 1e-4 * c.gain + 1e-12);
    EXPECT_NEAR(left(fx.mix(top, 1, 0.01), 0), c.gain, 1e-4 * c.gain + 1e-12);
  }
}

TEST(MixPlan, SoundFadesAreSquared) {
  ProjectFixture fx;
  const auto sound = fx.footage("dc:1:10");
  const auto top = fx.comp(10);
  fx.layer(top, sound, 0, 10).soundFade.fadeIn = 1;
  const MixPlan plan = fx.plan(top);
  const auto& g = plan.entries[0].gains;
  EXPECT_NEAR(g[0], 0, 1e-9);
  EXPECT_NEAR(g[50], 0.25, 1e-6); // the fade gives 0.5 halfway
  EXPECT_NEAR(g[100], 1, 1e-6);
  const std::vector<float> out = fx.mix(top, 0, 2);
  EXPECT_NEAR(left(out, 0.5), 0.25, 1e-6);
  // The points at 0.25 and 0.26 s hold 0.0625 and 0.0676; half-way between them lies 0.06505,
  // against an exact square of 0.065025. The tolerance allows for that small gap.
  EXPECT_NEAR(left(out, 0.255), 0.255 * 0.255, 1e-4); // interpolated between points
}

TEST(MixPlan, NestingSoundsSixteenLevelsDeepButNotSeventeen) {
  for (int depth : {16, 17}) {
    SCOPED_TRACE(depth);
    ProjectFixture fx;
    const auto sound = fx.footage("dc:1:5");
    core::ObjectId inner = fx.comp(5);
    fx.layer(inner, sound, 0, 5);
    // Each turn wraps the composition built so far in another one, so the sound ends up depth
    // levels below the top.
    for (int i = 0; i < depth; ++i) {
      const core::ObjectId outer = fx.comp(5);
      fx.layer(outer, inner, 0, 5);
      inner = outer;
    }
    // One level too many drops the entry altogether rather than playing it from a shallower level.
    EXPECT_EQ(fx.plan(inner).entries.size(), depth == 16 ? 1u : 0u);
  }
}

TEST(MixPlan, NestedOffsetsMoveTheSound) {
  ProjectFixture fx;
  const auto sound = fx.footage("ramp:10");
  const auto inner = fx.comp(10);
  const auto top = fx.comp(10);
  fx.layer(inner, sound, 1, 4, 1); // starts at inner 1 s
  fx.layer(top, inner, 2, 10, 2);  // inner 0 s plays at 2 s
  const MixPlan plan = fx.plan(top);
  ASSERT_EQ(plan.entries.size(), 1u);
  // The offsets add up: 1 s within the inner composition plus 2 s for its layer gives 3. The end
  // is the inner out point 4 plus 2, so 6, well before the outer layer's own end at 10.
  EXPECT_DOUBLE_EQ(plan.entries[0].start, 3);
  EXPECT_DOUBLE_EQ(plan.entries[0].from, 3);
  EXPECT_DOUBLE_EQ(plan.entries[0].to, 6);
  const std::vector<float> out = fx.mix(top, 0, 7);
  EXPECT_EQ(left(out, 2.99), 0.0f);
  // At 4.5 s the source has played 1.5 s, which is frame 72,000; the ramp rises by a millionth a
  // frame, so 0.072.
  EXPECT_NEAR(left(out, 4.5), 1.5 * 48000 / 1e6, 1e-6);
}

TEST(MixPlan, RetimedLayersPlayFasterAndFreezeSilently) {
  ProjectFixture fx;
  const auto sound = fx.footage("ramp:20", true);
  const auto top = fx.comp(10);
  core::Layer& l = fx.layer(top, sound, 0, 2);
  // At double speed the two seconds on the timeline use up four seconds of the source.
  l.sourceOut = secs(4);
  l.effects.push_back(effect(fx.project.nextId++, std::string(core::kRetimeEffect),
                             {core::makeProperty("time.speed", "Speed", 200.0)}));
  const MixPlan plan = fx.plan(top);
  ASSERT_EQ(plan.entries.size(), 1u);
  EXPECT_FALSE(plan.entries[0].sourceTimes.empty());
  const std::vector<float> out = fx.mix(top, 0, 2);
  for (double t : {0.25, 1.0, 1.5}) {
    // Composition time t plays source time 2t: at 1 s that is frame 96,000, or 0.096. The right
    // channel carries the same ramp negated, so swapped channels would show.
    EXPECT_NEAR(left(out, t), 2 * t * 48000 / 1e6, 1e-5) << t;
    EXPECT_NEAR(out[2 * std::llround(t * 48000) + 1], -2 * t * 48000 / 1e6, 1e-5) << t;
  }
  // Half-way between source frames the sound is interpolated.
  std::vector<float> one(2);
  // A quarter of a frame later on the timeline is half a frame later in the source at double
  // speed: 48,000.5 / 1e6.
  plan.mix(0.5 + 0.25 / 48000, 1, one.data(), nullptr);
  EXPECT_NEAR(one[0], (48000 + 0.5) / 1e6, 1e-7);

  core::Layer& frozen = fx.project.findComp(top)->layers[0];
  // Added to the effect that already holds the speed, so freezing has to win over a speed of 200.
  frozen.effects[0].params.push_back(core::makeProperty("time.freeze", "Freeze", true));
  const MixPlan still = fx.plan(top);
  // The silence is already in the gain table, so it does not depend on which source frame is held.
  for (float g : still.entries[0].gains)
    ASSERT_EQ(g, 0.0f);
  const std::vector<float> quiet = fx.mix(top, 0, 2);
  for (float v : quiet)
    ASSERT_EQ(v, 0.0f);
}

TEST(MixPlan, OneBlockSoundsLikeAHundredWithOneState) {
  ProjectFixture fx;
  const auto sound = fx.footage("sine:220:5");
  const auto top = fx.comp(10);
  core::Layer& l = fx.layer(top, sound, 0.1, 5);
  l.effects.push_back(
      effect(fx.project.nextId++, "tarn.eq", {core::makeProperty("eq.midGain", "Gain", 6.0)}));
  l.effects.push_back(effect(fx.project.nextId++, "tarn.reverb", {}));
  l.effects.push_back(effect(fx.project.nextId++, "tarn.limiter", {}));
  const MixPlan plan = fx.plan(top);

  std::vector<float> whole(2 * 48000);
  MixState once;
  plan.mix(0, 48000, whole.data(), &once);
  std::vector<float> pieces(2 * 48000);
  MixState stream;
  // A hundred blocks of 480 frames cover the same second as the single block of 48,000, with the
  // state carrying the filters, the reverb and the limiter across the joins.
  for (int b = 0; b < 100; ++b)
    plan.mix(b * 0.01, 480, pieces.data() + 2 * 480 * b, &stream);
  double worst = 0;
  for (std::size_t i = 0; i < whole.size(); ++i)
    worst = std::max(worst, double(std::fabs(whole[i] - pieces[i])));
  EXPECT_LT(worst, 1e-5);
  // Guards against a pass by silence: two empty mixes would agree perfectly.
  EXPECT_GT(test::rms(whole, 24000, 48000), 0.1);

  // A jump resets the chain and warms it up again: the block sounds as it
  // does from a fresh state, whatever the state had heard before.
  std::vector<float> jumped(2 * 480), fresh(2 * 480), continuous(2 * 480);
  // The stream had reached second 1.0, so asking for 2.9 breaks the sequence.
  plan.mix(2.9, 480, jumped.data(), &stream);
  MixState cold;
  plan.mix(2.9, 480, fresh.data(), &cold);
  // Compared exactly: any trace of what the old state had heard would make a difference.
  EXPECT_EQ(jumped, fresh);
  // And close to the uninterrupted sound, once the warm-up has covered the
  // audible part of the tail.
  MixState run;
  std::vector<float> lead(2 * 480);
  // 290 blocks of 10 ms end at 2.9 s, so the call after the loop carries on without a jump.
  for (int b = 0; b < 290; ++b)
    plan.mix(b * 0.01, 480, lead.data(), &run);
  plan.mix(2.9, 480, continuous.data(), &run);
  // Much looser than the check above, because a warm-up hears only a limited stretch before the
  // block while this run has heard everything from the start.
  for (std::size_t i = 0; i < fresh.size(); ++i)
    ASSERT_NEAR(fresh[i], continuous[i], 0.01);
}

// Two layers mixed together sound as the sum of each mixed alone, bit for
// bit, whatever their chains: the mix may run two chains of the same
// effects side by side, and each must still get the sums it gets alone.
TEST(MixPlan, TwoLayersSoundAsTheSumOfEachAlone) {
  using Chain = std::vector<std::pair<const char*, std::vector<core::Property>>>;
  // Keyed from 0 to 10 over the first second, so this equaliser's settings keep changing while its
  // partner's stand still.
  core::Property glide = core::makeProperty("eq.midGain", "Gain", 0.0);
  glide.setKeyAt(0, 0.0);
  glide.setKeyAt(secs(1), 10.0);
  const Chain eq = {{"tarn.eq", {core::makeProperty("eq.midGain", "Gain", 4.0)}}};
  const Chain eqLowCut = {{"tarn.eq",
                           {core::makeProperty("eq.midGain", "Gain", 4.0),
                            core::makeProperty("eq.lowCut", "Low Cut", true)}}};
  const Chain full = {{"tarn.eq", {core::makeProperty("eq.midGain", "Gain", 4.0)}},
                      {"tarn.compressor", {}},
                      {"tarn.reverb", {}}};
  const struct {
    const char* name;
    Chain a, b;
    // The second layer's in point in seconds; at 0.37 the two chains are the same but start at
    // different times.
    double bIn;
  } cases[] = {
      {"settled equalisers", eq, eq, 0},
      {"equalisers with other stages", eq, eqLowCut, 0},
      {"an equaliser still gliding", {{"tarn.eq", {glide}}}, eq, 0},
      {"compressors with their own settings",
       {{"tarn.compressor", {}}},
       {{"tarn.compressor",
         {core::makeProperty("comp.threshold", "Threshold", -30.0),
          core::makeProperty("comp.ratio", "Ratio", 8.0),
          core::makeProperty("comp.attack", "Attack", 30.0),
          core::makeProperty("comp.release", "Release", 400.0),
          core::makeProperty("comp.makeup", "Makeup", 3.0),
          core::makeProperty("comp.mix", "Mix", 50.0)}}},
       0},
      {"whole chains", full, full, 0},
      {"whole chains, one starting later", full, full, 0.37},
      {"limiters and reverbs",
       {{"tarn.limiter", {}}, {"tarn.reverb", {}}},
       {{"tarn.limiter", {}}, {"tarn.reverb", {}}},
       0},
      {"different chains", eq, {{"tarn.compressor", {}}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture fx;
    const auto soundA = fx.footage("sine:220:5");
    const auto soundB = fx.footage("sine:3000:5");
    const auto both = fx.comp(5), onlyA = fx.comp(5), onlyB = fx.comp(5);
    const auto add = [&](core::ObjectId comp, core::ObjectId sound, double in, const Chain& chain,
                         double level) {
      core::Layer& l = fx.layer(comp, sound, in, 4);
      // Replaces the layer's level property, in decibels, so the two layers enter the sum at
      // different loudness.
      l.contents[0] = core::makeProperty("audio.levels", "Audio Levels", level, -96.0, 24.0);
      for (const auto& [id, params] : chain)
        l.effects.push_back(effect(fx.project.nextId++, id, params));
    };
    add(both, soundA, 0, c.a, 0);
    add(both, soundB, c.bIn, c.b, -6);
    add(onlyA, soundA, 0, c.a, 0);
    add(onlyB, soundB, c.bIn, c.b, -6);
    const MixPlan planBoth = fx.plan(both), planA = fx.plan(onlyA), planB = fx.plan(onlyB);
    // 480 frames match the 10 ms step of the tables; 1,024 do not, so those blocks start and end
    // between table points.
    for (const int block : {480, 1024}) {
      SCOPED_TRACE(block);
      // One state for each plan, so the chains heard alone share no memory with the pair.
      MixState stateBoth, stateA, stateB;
      std::vector<float> mixed(2 * block), a(2 * block), b(2 * block);
      std::size_t differ = 0;
      double t = 0;
      // On from the start, then a jump back, where every chain warms up again.
      for (int n = 0; n < 160; ++n) {
        // By then the mix has reached 1.2 s with blocks of 480 and 2.56 s with blocks of 1,024, so
        // both go backwards.
        if (n == 120) t = 0.5;
        planBoth.mix(t, block, mixed.data(), &stateBoth);
        planA.mix(t, block, a.data(), &stateA);
        planB.mix(t, block, b.data(), &stateB);
        // Compared with no tolerance: even a different order of floating-point sums inside a chain
        // would be counted.
        for (std::size_t i = 0; i < mixed.size(); ++i)
          differ += mixed[i] != a[i] + b[i];
        t += block / 48000.0;
      }
      EXPECT_EQ(differ, 0u);
      // Makes sure the last block holds sound, since zeros would match zeros.
      EXPECT_GT(test::rms(mixed, 0, block), 0.0);
    }
  }
}

// Mixes [0, seconds) in consecutive blocks of `block` frames, each starting
// at its whole sample position as an export's blocks do.
std::vector<float> mixInBlocks(const MixPlan& plan, double seconds, int block) {
  const auto total = static_cast<std::int64_t>(std::llround(seconds * 48000));
  std::vector<float> out(2 * static_cast<std::size_t>(total));
  MixState state;
  for (std::int64_t a = 0; a < total; a += block) {
    // The last block may be shorter, so the buffer is filled exactly and never overrun.
    const int n = static_cast<int>(std::min<std::int64_t>(block, total - a));
    // The time comes from the frame number rather than from a running sum, so rounding errors do
    // not build up over many blocks.
    plan.mix(double(a) / 48000.0, n, out.data() + 2 * a, &state);
  }
  return out;
}

TEST(MixPlan, BlockSizeDoesNotMoveALayersEdges) {
  // Out points at whole samples that a block can start just short of: 1.0 s
  // is sample 48,000 (a 1,601-frame block starts at 46,429), 1.001 s is
  // 48,048 (29.97 fps frame 30). The in point 0.1001 s lies between samples.
  struct Case {
    const char* name;
    double in, out;
    bool reverb;
  };
  const Case cases[] = {
      {"out at 1 s", 0.1, 1.0, false},
      {"out at 1 s, reverb", 0.1, 1.0, true},
      {"29.97 fps edges", 0.1001, 1.001, false},
      {"29.97 fps edges, reverb", 0.1001, 1.001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFixture fx;
    const auto sound = fx.footage("dc:0.5:5");
    const auto top = fx.comp(3);
    core::Layer& l = fx.layer(top, sound, c.in, c.out);
    if (c.reverb) l.effects.push_back(effect(fx.project.nextId++, "tarn.reverb", {}));
    const MixPlan plan = fx.plan(top);

    // 120,000 frames are the full 2.5 s, so this reference has no block joins at all.
    const std::vector<float> whole = mixInBlocks(plan, 2.5, 120'000);
    // Without effects the layer sounds exactly on the samples in [in, out).
    if (!c.reverb) {
      // The first sample at or after the in point: 0.1001 × 48,000 = 4,804.8, so 4,805. The small
      // subtraction keeps a product that lands a hair above a whole number from being pushed up by
      // one.
      const auto first = static_cast<std::size_t>(std::ceil(c.in * 48000 - 1e-6));
      const auto end = static_cast<std::size_t>(std::llround(c.out * 48000));
      EXPECT_EQ(whole[2 * (first - 1)], 0.0f);
      EXPECT_EQ(whole[2 * first], 0.5f);
      EXPECT_EQ(whole[2 * (end - 1)], 0.5f);
      // The out point itself is silent; 1.001 s is sample 48,048, and the last one heard is
      // 48,047.
      EXPECT_EQ(whole[2 * end], 0.0f);
    }
    // At 30 fps a picture lasts 1,600 sound frames; at 29.97 fps about 1,601.6, hence the two
    // sizes around it.
    for (const int block : {480, 1600, 1601, 1602}) {
      SCOPED_TRACE(block);
      const std::vector<float> pieces = mixInBlocks(plan, 2.5, block);
      std::size_t differ = 0, firstDiffer = 0;
      // Counts every differing float but remembers only the first, halved from a float index to a
      // frame number.
      for (std::size_t i = 0; i < whole.size(); ++i)
        if (std::fabs(whole[i] - pieces[i]) > 1e-6f && differ++ == 0) firstDiffer = i / 2;
      EXPECT_EQ(differ, 0u) << "first at frame " << firstDiffer;
    }
  }
}

TEST(MixPlan, VoiceAmountBlendsInsideTheSegmentOnly) {
  auto voice = std::make_shared<Clip>();
  voice->samples.assign(2 * 48000, 0.0f); // the isolated voice: silence
  // In source frames: the voice covers seconds 1 to 2 of a three-second clip, leaving plain sound
  // on both sides.
  voice->startFrame = 48000;
  voice->ready = true;
  auto clip = std::make_shared<Clip>();
  clip->samples.assign(2 * 48000 * 3, 0.8f);
  clip->ready = true;
  MixEntry e;
  e.clip = clip;
  e.from = 0;
  e.to = 3;
  // One point every 10 ms with both ends included: 3 s / 0.01 + 1 = 301.
  e.gains.assign(301, 1.0f);
  e.voice = voice;
  e.amounts.assign(301, 0.5f);
  const MixPlan plan({e});
  std::vector<float> out(2 * 48000 * 3);
  plan.mix(0, 48000 * 3, out.data(), nullptr);
  EXPECT_FLOAT_EQ(left(out, 0.5), 0.8f);
  // Half of the original and half of the silent voice: 0.5 × 0.8 + 0.5 × 0 = 0.4. Like a layer's
  // span, the segment includes its start and leaves out its end.
  EXPECT_FLOAT_EQ(left(out, 1.0), 0.4f);
  EXPECT_FLOAT_EQ(left(out, 1.999), 0.4f);
  EXPECT_FLOAT_EQ(left(out, 2.0), 0.8f);

  // A failed or unready voice leaves the unprocessed sound.
  voice->failed = true;
  plan.mix(0, 48000 * 3, out.data(), nullptr);
  EXPECT_FLOAT_EQ(left(out, 1.5), 0.8f);
}

TEST(MixPlan, VoiceIsolationAsksTheLibraryForTheLayersSpan) {
  ProjectFixture fx;
  const auto sound = fx.footage("dc:0.8:20");
  const auto top = fx.comp(20);
  core::Layer& l = fx.layer(top, sound, 3.5, 7.2);
  l.effects.push_back(effect(fx.project.nextId++, "tarn.voiceIsolation",
                             {core::makeProperty("voice.model", "Model", std::int64_t{1}),
                              core::makeProperty("voice.amount", "Amount", 50.0)}));
  const MixPlan plan = fx.plan(top);
  ASSERT_EQ(plan.entries.size(), 1u);
  const MixEntry& e = plan.entries[0];
  ASSERT_NE(e.voice, nullptr);
  // Only looks, starting nothing. The layer's span 3.5 to 7.2 became the segment 2 to 10, which
  // also covers 4 to 6, so the very same clip comes back.
  EXPECT_EQ(e.voice, fx.library.isolated("dc:0.8:20", 1, 4, 6, false));
  EXPECT_EQ(e.voice->startFrame, 2 * 48000);
  // The project stores a percentage, the table a fraction: 50 becomes 0.5.
  for (float a : e.amounts)
    ASSERT_FLOAT_EQ(a, 0.5f);
  // No engine: the isolation failed and the original plays.
  EXPECT_TRUE(e.voice->failed);
  EXPECT_FLOAT_EQ(left(fx.mix(top, 0, 6), 5), 0.8f);
  // Isolation is carried by the voice and amounts fields, so it takes no place in the effect
  // chain.
  EXPECT_TRUE(e.effects.empty());
}

TEST(MixPlan, EffectParametersAreSampledAtLocalTimeEvery10ms) {
  ProjectFixture fx;
  const auto sound = fx.footage("dc:0.5:20");
  const auto inner = fx.comp(10);
  const auto top = fx.comp(10);
  core::Property gain = core::makeProperty("eq.midGain", "Gain", 0.0);
  gain.setKeyAt(0, 0.0);
  gain.setKeyAt(secs(1), 10.0);
  core::Layer& l = fx.layer(inner, sound, 0, 5);
  l.effects.push_back(effect(fx.project.nextId++, "tarn.eq",
                             {gain, core::makeProperty("eq.lowCut", "Low Cut", true)}));
  l.effects.push_back(effect(fx.project.nextId++, "tarn.dither", {})); // unknown: ignored
  // Moves the inner composition to second 1 of the outer one, so sampling at outer instead of
  // local time would read the gain keys one second off.
  fx.layer(top, inner, 1, 8, 1);
  const MixPlan plan = fx.plan(top);
  ASSERT_EQ(plan.entries.size(), 1u);
  const MixEntry& e = plan.entries[0];
  ASSERT_EQ(e.effects.size(), 1u);
  const auto& tables = e.effects[0].params;
  ASSERT_EQ(tables.size(), 11u); // every catalogue parameter, in order
  EXPECT_EQ(tables[0][0], 1.0f); // checkbox as 1
  EXPECT_FLOAT_EQ(tables[5][0], 0.0f);
  // Half-way between the keys 0 at 0 s and 10 at 1 s, so 5.
  EXPECT_FLOAT_EQ(tables[5][50], 5.0f); // local 0.5 s
  EXPECT_FLOAT_EQ(tables[5][100], 10.0f);
  EXPECT_EQ(tables[1][0], 80.0f); // parameters the instance lacks play at their default
  // Here the layer ends at second 6 of a ten-second composition, so the tail has room and is not
  // cut to 0.
  EXPECT_NEAR(e.tail, 0.05, 1e-12);
  EXPECT_NE(e.key, 0u);
  // The same layer, composition and offset make the same key in a new plan.
  EXPECT_EQ(fx.plan(top).entries[0].key, e.key);
}

TEST(MixPlan, EffectValuesThatAreNoFloatsPlayAtTheirDefault) {
  // A damaged or hand-edited project may hold numbers no float can carry,
  // or text where a number belongs; the processors must see neither (as
  // infinities or as 0 they can turn the mix into NaN).
  struct Case {
    const char* effect;
    const char* key;
    core::Value value;
  };
  // The largest finite float is about 3.4e38, so both numbers are ordinary doubles that would turn
  // into infinities when narrowed.
  const Case cases[] = {{"tarn.compressor", "comp.threshold", core::Value(-1e39)},
                        {"tarn.compressor", "comp.knee", core::Value(1e300)},
                        {"tarn.compressor", "comp.threshold", core::Value(std::string("loud"))}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ProjectFixture fx;
    const auto sound = fx.footage("sine:440:2");
    const auto top = fx.comp(2);
    core::Layer& l = fx.layer(top, sound, 0, 2);
    l.effects.push_back(
        effect(fx.project.nextId++, c.effect, {core::makeProperty(c.key, "Value", c.value)}));
    const std::vector<float> withValue = fx.mix(top, 0, 1);
    // The same layer with the parameter absent plays at the default.
    l.effects.back().params.clear();
    const std::vector<float> withDefault = fx.mix(top, 0, 1);
    EXPECT_TRUE(
        std::all_of(withValue.begin(), withValue.end(), [](float v) { return std::isfinite(v); }));
    // The samples must match the default exactly; being finite alone would also accept a value
    // clamped to some limit.
    EXPECT_EQ(withValue, withDefault);
  }
}

TEST(MixPlan, ClipsStillDecodingAreSilentUntilReady) {
  // These three are declared before the library whose decoder refers to them, so they are
  // destroyed after it.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  effects::installCatalogue();
  core::Project project;
  Library library([&](const std::string&, std::vector<float>& out, std::string*) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return open; });
    out.assign(2 * 48000, 0.25f);
    return true;
  });
  ProjectFixture shape; // reuse its builders on a project of our own
  const auto sound = shape.footage("late.wav");
  const auto top = shape.comp(1);
  shape.layer(top, sound, 0, 1);
  // Collects from the fixture's project but with the library above, so that the clip goes through
  // the decoder that is held back.
  const MixPlan plan(collectSources(shape.project, top, library));
  std::vector<float> out(2 * 480);
  // The decoder is still blocked, so mix has to return silence instead of waiting for the clip.
  plan.mix(0.1, 480, out.data(), nullptr);
  EXPECT_EQ(out[0], 0.0f);
  {
    std::lock_guard lock(m);
    open = true;
  }
  cv.notify_all();
  while (!plan.entries[0].clip->ready.load())
    std::this_thread::yield();
  // The same plan now sounds: readiness is read at each mix, not fixed when the plan is made.
  plan.mix(0.1, 480, out.data(), nullptr);
  EXPECT_EQ(out[0], 0.25f);
}

TEST(MixPlan, ALayerHoursAheadIsSilentInTheBlock) {
  // A block at second 0 and a layer that starts some 14 hours later: its
  // first frame lies past the block by more frames than an int holds.
  auto clip = std::make_shared<Clip>();
  clip->samples.assign(2 * 48000 * 10, 0.5f);
  clip->ready.store(true);
  struct Case {
    const char* name;
    bool retimed;
  };
  for (const Case c : {Case{"plain", false}, Case{"retimed", true}}) {
    SCOPED_TRACE(c.name);
    MixEntry e;
    e.clip = clip;
    e.start = -100; // the source's second 0, long before the block
    // 50,000 s × 48,000 = 2.4 billion frames, above the 2,147,483,647 a 32-bit int can hold; a
    // wrapped number could place the layer inside the block.
    e.from = 50000;
    e.to = 50010;
    e.gains.assign(1001, 1.0f);
    // Every point maps to second 5, well inside the clip, so only the layer's span can keep it
    // silent.
    if (c.retimed) e.sourceTimes.assign(1001, 5.0);
    const MixPlan plan({e});
    // Filled with 1 beforehand, so the zeros expected below must have been written by mix.
    std::vector<float> out(2 * 480, 1.0f);
    plan.mix(0, 480, out.data(), nullptr);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
  }
}

TEST(MixPlan, ValueRangeIsTheSourceSpanOfALayer) {
  ProjectFixture fx;
  const auto sound = fx.footage("dc:1:20");
  const auto top = fx.comp(20);
  const core::Layer& l = fx.layer(top, sound, 0, 10, 1);
  // The source starts at composition second 1, so seconds 4 and 2 are source seconds 3 and 1. The
  // ends are given in reverse and come back in rising order.
  EXPECT_EQ(valueRange(fx.project, l, secs(4), secs(2)), std::make_pair(1.0, 3.0));
  // An empty span gives the same value twice: 5 − 1 = 4.
  const auto [lo, hi] = valueRange(fx.project, l, secs(5), secs(5));
  EXPECT_DOUBLE_EQ(lo, 4);
  EXPECT_DOUBLE_EQ(hi, 4);
}

} // namespace
} // namespace tarn::audio
