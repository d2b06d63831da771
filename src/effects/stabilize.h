#pragma once
// "tarn.tracker": moves, turns and scales the layer's picture by the affine
// transform the point tracker solved for the current time, so tracked
// footage holds still.
#include "effects/effect.h"

#include <array>
#include <memory>

namespace tarn::gpu {
class Context;
}

namespace tarn::effects {

// The tracker's transform (a, b, c, d, e, f): (x, y) → (a·x + c·y + e,
// b·x + d·y + f) in layer pixels, and whether it is active and moves anything.
struct TrackerTransform {
  std::array<double, 6> t{1, 0, 0, 1, 0, 0};
  bool moves = false;
};
TrackerTransform readTracker(const core::SceneEffect& effect);

// The map from an output texel centre to the source texel: x' = row0 · (x,
// y, 1), y' = row1 · (x, y, 1).
struct AffineWarpBlock {
  float row0[4] = {1, 0, 0, 0};
  float row1[4] = {0, 1, 0, 0};
};
static_assert(sizeof(AffineWarpBlock) == 32);
AffineWarpBlock stabilizeWarp(const TrackerTransform& tracker, const core::SceneEffect& effect,
                              double scale, int width, int height);

std::unique_ptr<Effect> makeStabilize(gpu::Context& context);

} // namespace tarn::effects
