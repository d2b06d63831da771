// A composition mixed the way an export mixes it: one block per picture
// frame with one MixState for the whole run.
#include "audio/mix_plan.h"

#include "project_fixture.h"
#include "signals.h"

#include <gtest/gtest.h>

namespace tarn::audio {
namespace {

using test::ProjectFixture;

TEST(ExportMix, TwoLayersWithAFadeAndReverbHaveTheirLevels) {
  ProjectFixture fx;
  const auto tone = fx.footage("sine:440:10");
  const auto low = fx.footage("sine:110:10");
  const auto top = fx.comp(6);
  fx.layer(top, tone, 0, 4).contents[0].value = -6.0206; // half amplitude
  core::Layer& swell = fx.layer(top, low, 1, 4, 1);
  swell.soundFade.fadeIn = 1;
  core::EffectInstance reverb;
  reverb.id = fx.project.nextId++;
  reverb.effect = "tarn.reverb";
  swell.effects.push_back(reverb);
  const MixPlan plan = fx.plan(top);
  ASSERT_EQ(plan.entries.size(), 2u);

  // 30 frames a second: 1,600 sound frames per picture.
  std::vector<float> out(2 * 48000 * 6);
  MixState state;
  for (int frame = 0; frame < 180; ++frame)
    plan.mix(frame / 30.0, 1600, out.data() + 2 * 1600 * frame, &state);

  auto rms = [&out](double a, double b) {
    return test::rms(out, static_cast<std::size_t>(a * 48000), static_cast<std::size_t>(b * 48000));
  };
  const double sineRms = 0.5 / std::sqrt(2.0);
  // The tone alone, at half level.
  EXPECT_NEAR(rms(0.1, 0.9), sineRms / 2, 0.002);
  // The swell rises with its squared fade: a quarter of the way in, the
  // gain is 1/16; the reverb keeps 75 % of the dry sound.
  const double early = rms(1.2, 1.3);
  const double late = rms(3.0, 3.9);
  EXPECT_GT(early, sineRms / 2);
  EXPECT_LT(early, late);
  EXPECT_GT(late, std::hypot(sineRms / 2, 0.75 * sineRms));
  EXPECT_LT(late, std::hypot(sineRms / 2, sineRms));
  // After both layers end the reverb's tail sounds on, and it fades.
  const double tail = rms(4.0, 4.2);
  EXPECT_GT(tail, 0.001);
  EXPECT_LT(rms(5.5, 6.0), tail / 10);
  for (float v : out)
    ASSERT_LE(std::fabs(v), 1.0f);
}

} // namespace
} // namespace tarn::audio
