// A composition mixed the way an export mixes it: one block per picture
// frame with one MixState for the whole run.
#include "audio/mix_plan.h"

#include "project_fixture.h"
#include "signals.h"
#include "two_layer_mix.h"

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

  test::expectTwoLayerMixLevels(out);
  for (float v : out)
    ASSERT_LE(std::fabs(v), 1.0f);
}

} // namespace
} // namespace tarn::audio
