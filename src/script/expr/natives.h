#pragma once
// The native functions through which expressions read the project, and the
// random numbers and noise of the expression dialect.
#include <cstdint>

#include "script/expr/eval_frame.h"

namespace tarn::js {
class Context;
}

namespace tarn::expr {

// What the natives ask of the engine that runs them.
class NativeHost {
public:
  // The innermost frame, or null outside an evaluation.
  virtual EvalFrame* innermost() = 0;
  // Evaluates another property's expression at t on the same thread.
  virtual Result evaluate(const core::Project& project, const core::PropertyRef& ref,
                          core::Time t) = 0;

protected:
  ~NativeHost() = default;
};

// Registers the 23 natives on the context's global object; the context's
// opaque pointer must be the engine's NativeHost.
void registerNatives(js::Context& context);

// Seeds the frame's random sequence and noise seed for its property and frame
// (done on first use by the natives that draw from them).
void seedFrame(EvalFrame& frame);
// The next number of the frame's random sequence, in [0, 1).
double nextRandom(EvalFrame& frame);
// Reseeds as seedRandom does.
void reseed(EvalFrame& frame, double seed, bool timeless);
// Three-dimensional gradient noise in [−1, 1], 0 at integer points.
double gradientNoise(double x, double y, double z);
// The frame number used for seeding: seconds × fps, halves away from zero.
std::int64_t seedFrameNumber(const EvalFrame& frame);

} // namespace tarn::expr
