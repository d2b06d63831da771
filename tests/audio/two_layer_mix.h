#pragma once
// The levels a mix of the two-layer composition must show (a half-level tone,
// a swell with a squared fade-in through reverb), checked both on the mix
// itself and on the mix written to a file and read back.
#include "audio/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace tarn::audio::test {

inline void expectTwoLayerMixLevels(const std::vector<float>& out) {
  auto level = [&out](double a, double b) {
    return rms(out, static_cast<std::size_t>(a * 48000), static_cast<std::size_t>(b * 48000));
  };
  const double sineRms = 0.5 / std::sqrt(2.0);
  // The tone alone, at half level.
  EXPECT_NEAR(level(0.1, 0.9), sineRms / 2, 0.002);
  // The swell rises with its squared fade: a quarter of the way in, the
  // gain is 1/16; the reverb keeps 75 % of the dry sound.
  const double early = level(1.2, 1.3);
  const double late = level(3.0, 3.9);
  EXPECT_GT(early, sineRms / 2);
  EXPECT_LT(early, late);
  EXPECT_GT(late, std::hypot(sineRms / 2, 0.75 * sineRms));
  EXPECT_LT(late, std::hypot(sineRms / 2, sineRms));
  // After both layers end the reverb's tail sounds on, and it fades.
  const double tail = level(4.0, 4.2);
  EXPECT_GT(tail, 0.001);
  EXPECT_LT(level(5.5, 6.0), tail / 10);
}

} // namespace tarn::audio::test
