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

// The same sums from a window already dealt into `step` phases of
// convolvePhaseLength(count, step, radius) texels each: phase q holds window
// texels q, q + step, q + 2 step, … (at step 1 the window itself).
int convolvePhaseLength(int count, int step, int radius);
void convolvePhases(const float* phases, int count, int step, int radius, const float* weights,
                    float* out);

// Outputs o = 0 … count − 1 of one row of `width` texels (four floats each):
// Σ_k weights[k] × texel(start + o × step + k), k = 0 … 2r, a texel outside
// the row being the edge texel (repeatEdges) or zero. The same sums as
// convolveRun on that window.
void convolveRow(const float* row, int width, bool repeatEdges, int start, int count, int step,
                 int radius, const float* weights, float* out);

// The fused vector form these sums take on this processor: 0 without AVX2
// and fused multiply-add, 2 with them (eight floats), 4 with AVX-512 too.
// Other paths that must give the same bits pick their form by it.
int fusedLanes();

} // namespace tarn::effects::blur
