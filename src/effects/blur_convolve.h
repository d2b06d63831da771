#pragma once
// The inner loop of the Gaussian pass: a run of outputs of one row, each the
// sum of 2r + 1 weighted window texels, the taps added in ascending order.
// Private to the blur effects.
#include <cstddef>

namespace tarn::effects::blur {

// Texels (four floats each) the window of a run must hold: `count` outputs
// rounded up to a whole block, `step` texels apart, with radius `radius`.
// The texels past the run's own only feed outputs that are thrown away.
int convolveWindowLength(int count, int step, int radius);

// Output o (0 … count − 1) = Σ_k weights[k] × window[o × step + k], k = 0 … 2r.
// `window` holds convolveWindowLength(count, step, radius) texels. The same
// processor always takes the same path, so results never depend on how the
// work was split.
void convolveRun(const float* window, int count, int step, int radius, const float* weights,
                 float* out);

} // namespace tarn::effects::blur
