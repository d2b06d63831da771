#pragma once
// The mathematics the property modifiers are built from: easing curves,
// proximity falloff and push, seeded lattice random numbers and value noise.
// Every function here is pure.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/time.h"

namespace tarn::core {

struct MotionCurve {
  std::int32_t curve = 0; // index into motionCurveNames
  double start = 0;       // frame the curves 0 to 3 start from
  double end = 0;         // frame the curves 4 and 5 arrive at
  double duration = 0;    // frames
  double damping = 0;
  double frequency = 0;
  bool quickEaseIn = false;
};

// "Linear", "Ease Out", "Ease Out Elastic", "Easy Ease", "Ease In", "Ease In Elastic".
const std::vector<std::string>& motionCurveNames();

double motionCurve(const MotionCurve& c, double frame);
// 1 inside (1 − falloff)·radius, smoothstep down to 0 at the radius.
double proximityWeight(double distance, double radius, double falloff);
// How far a distance must grow to reach the radius, the corner rounded over
// radius × softness.
double pushAwayOffset(double distance, double radius, double softness);
// Deterministic number in [−1, 1) for a seed and a lattice index.
double latticeRandom(std::uint64_t seed, std::uint64_t index);
// Catmull-Rom interpolation of the lattice, clamped to [−1, 1]; 0 for a
// position that is not finite.
double valueNoise(std::uint64_t seed, double x);
// Index of a one-frame entry's frame (1-based, counted from the start or the
// end) among `count` frames.
std::int64_t oneFrameIndex(std::int64_t frame, bool fromEnd, std::int64_t count);

// Seed of a property's modifiers: FNV-1a over the layer and effect ids and
// the match text, the same in every run.
std::uint64_t modifierSeed(ObjectId layer, ObjectId effect, std::string_view match);

} // namespace tarn::core
