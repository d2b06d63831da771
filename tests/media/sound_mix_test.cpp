// Sound files through the whole path: files written by the media writer,
// decoded for the sound library, mixed like an export mixes them, written as
// WAV and read back.
#include "media/audio.h"
#include "media/sound_library.h"
#include "media/writer.h"

#include "audio/project_fixture.h"
#include "audio/signals.h"
#include "audio/two_layer_mix.h"
#include "media/media_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tarn::media {
namespace {

using audio::test::ProjectFixture;

void writeWav(const std::string& path, const std::vector<float>& samples, int block) {
  std::string error;
  auto writer = createAudioWriter(path, false, &error);
  ASSERT_TRUE(writer) << error;
  const int frames = static_cast<int>(samples.size() / 2);
  for (int at = 0; at < frames; at += block)
    ASSERT_TRUE(writer->write(samples.data() + 2 * at, std::min(block, frames - at), &error))
        << error;
  ASSERT_TRUE(writer->finish(&error)) << error;
}

TEST(SoundFiles, TwoLayersMixedIntoAWavKeepTheirLevels) {
  testing::TempDir dir;
  const std::string tonePath = dir.file("tone.wav");
  const std::string lowPath = dir.file("low.wav");
  const auto toneSound = audio::test::sine(440, 5);
  writeWav(tonePath, toneSound, 4096);
  writeWav(lowPath, audio::test::sine(110, 5), 4096);

  ProjectFixture fx(soundFileDecoder());
  const auto tone = fx.footage(tonePath);
  const auto low = fx.footage(lowPath);
  const auto missing = fx.footage(dir.file("missing.wav"));
  const auto top = fx.comp(6);
  fx.layer(top, tone, 0, 4).contents[0].value = -6.0206; // half amplitude
  core::Layer& swell = fx.layer(top, low, 1, 4, 1);
  swell.soundFade.fadeIn = 1;
  core::EffectInstance reverb;
  reverb.id = fx.project.nextId++;
  reverb.effect = "tarn.reverb";
  swell.effects.push_back(reverb);
  fx.layer(top, missing, 0, 6);
  const audio::MixPlan plan = fx.plan(top);
  ASSERT_EQ(plan.entries.size(), 3u);

  // The files' sound arrives as written (24-bit WAV: steps of 2^-23); a file
  // that cannot be read is a failed clip that mixes as silence.
  const auto toneClip = fx.library.clip(tonePath);
  ASSERT_FALSE(toneClip->failed);
  ASSERT_EQ(toneClip->samples.size(), toneSound.size());
  float worst = 0;
  for (std::size_t i = 0; i < toneSound.size(); ++i)
    worst = std::max(worst, std::fabs(toneClip->samples[i] - toneSound[i]));
  EXPECT_LT(worst, 2e-7f);
  EXPECT_TRUE(fx.library.clip(dir.file("missing.wav"))->failed);

  // 30 frames a second: 1,600 sound frames per picture, one state for the run.
  std::vector<float> mixed(2 * 48000 * 6);
  audio::MixState state;
  for (int frame = 0; frame < 180; ++frame)
    plan.mix(frame / 30.0, 1600, mixed.data() + 2 * 1600 * frame, &state);
  const std::string mixPath = dir.file("mix.wav");
  writeWav(mixPath, mixed, 1600);

  std::vector<float> back;
  std::string error;
  ASSERT_TRUE(decodeAudio(mixPath, back, &error)) << error;
  ASSERT_EQ(back.size(), mixed.size());
  worst = 0;
  for (std::size_t i = 0; i < mixed.size(); ++i)
    worst = std::max(worst, std::fabs(back[i] - mixed[i]));
  EXPECT_LT(worst, 2e-7f);

  audio::test::expectTwoLayerMixLevels(back);
}

} // namespace
} // namespace tarn::media
