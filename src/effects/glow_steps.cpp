// The Glow's wide blurs: summed exactly at every step-th texel along both
// axes and filled in between with a cubic, then screened onto a halo.
#include "effects/glow_kernels.h"

#include "effects/blur_convolve.h"
#include "effects/cpu_bridge.h"
#include "effects/style_kit.h"
#include "gpu/context.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tarn::effects::glow {

namespace {

using k::float4;
using k::load4;
using k::toFloat4;
using k::V4;

#define TARN_GLOW_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))

// The cubic down four rows (weights w, added from zero in order) screened
// onto a halo sum, float by float over n floats.
TARN_GLOW_CLONES void screenCubicFloats(const float* const rows[4], const float w[4],
                                        const float* a, float* out, int n) {
  for (int i = 0; i < n; ++i) {
    float sum = 0.0f;
    sum += rows[0][i] * w[0];
    sum += rows[1][i] * w[1];
    sum += rows[2][i] * w[2];
    sum += rows[3][i] * w[3];
    const float c = sum < 1.0f ? sum : 1.0f;
    out[i] = 1.0f - (1.0f - a[i]) * (1.0f - c);
  }
}

// Samples along rows: sample j of row y lies at x = (j − 1) · step.
void stepRowsKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const StepBlock& u = args.uniform<StepBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  if (x1 <= x0) return;
  // Edge texels repeated, from the first tap of sample x0 on.
  blur::convolveRow(reinterpret_cast<const float*>(src.row(y)), src.width, true,
                    (x0 - 1) * u.step - u.sr, x1 - x0, u.step, u.sr,
                    normalisedWeights(u.R, u.sr).data(), reinterpret_cast<float*>(out + x0));
}

// Row y of every waiting glow's row samples, as stepRowsKernel makes them
// over the whole width: the row is read from memory once and stays in the
// cache for the glows after the first.
void joinedRowsKernel(const k::KernelArgs& args, std::uint32_t, std::uint32_t y) {
  const JoinedBlock& u = args.uniform<JoinedBlock>(1);
  const k::Tex src = k::Tex::of(args, 0);
  if (int(y) >= src.height) return;
  const float* row = reinterpret_cast<const float*>(src.row(int(y)));
  // Each glow's weights kept by the thread: taken from the one-radius cache
  // in turn, they would be made anew for every glow of every row.
  thread_local std::array<std::vector<float>, kMaxJoined> weights;
  thread_local std::array<std::pair<float, int>, kMaxJoined> forGlow;
  for (int b = 0; b < std::min(u.count, kMaxJoined); ++b) {
    const int step = std::max(u.step[b], 1);
    if (int(y) >= args.height(2 + b)) continue;
    const std::pair<float, int> key{u.R[b], u.sr[b]};
    if (forGlow[std::size_t(b)] != key || weights[std::size_t(b)].empty()) {
      weights[std::size_t(b)] = normalisedWeights(key.first, key.second);
      forGlow[std::size_t(b)] = key;
    }
    float4* out = kit::outRow(args, 2 + b, int(y));
    blur::convolveRow(row, src.width, true, -step - u.sr[b], args.width(2 + b), step, u.sr[b],
                      weights[std::size_t(b)].data(), reinterpret_cast<float*>(out));
  }
}

// Samples down the columns of the row samples: row k lies at y = (k − 1) · step.
void stepColumnsKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const StepBlock& u = args.uniform<StepBlock>(2);
  const k::Tex src = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  float total = 0;
  const std::vector<float>& w = blurWeights(u.R, u.sr, total);
  thread_local std::vector<V4> weights;
  weights.resize(w.size());
  for (std::size_t i = 0; i < w.size(); ++i)
    weights[i] = kit::splat(w[i]);
  kit::convolveColumn(src, (y - 1) * u.step, x0, x1, weights.data(), u.sr, 0, src.height - 1, false,
                      kit::splat(total > 1e-8f ? 1.0f / total : 0.0f), out);
}

// The cubic weights across for every texel of a span, by its phase.
const std::vector<std::array<float, 4>>& phaseWeights(int step) {
  thread_local std::vector<std::array<float, 4>> table;
  thread_local int forStep = 0;
  if (forStep != step) {
    table.resize(std::size_t(step));
    for (int p = 0; p < step; ++p)
      kit::cubicWeights(float(p) / float(step), table[std::size_t(p)].data());
    forStep = step;
  }
  return table;
}

// The cubic across the samples of row k of the grid, at every texel x of
// the picture's width: the rows of texels between two sample rows share it.
void stepAcrossKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const StepBlock& u = args.uniform<StepBlock>(2);
  const k::Tex samples = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  const std::vector<std::array<float, 4>>& phases = phaseWeights(u.step);
  for (int x = x0; x < x1; ++x) {
    const int kx = x / u.step;
    const std::array<float, 4>& wx = phases[std::size_t(x - kx * u.step)];
    const float* row = reinterpret_cast<const float*>(samples.row(y) + kx);
    out[x] = toFloat4(load4(row) * wx[0] + load4(row + 4) * wx[1] + load4(row + 8) * wx[2] +
                      load4(row + 12) * wx[3]);
  }
}

// The cubic down the rows ky … ky + 3 of the values across, at texel (x, y).
float4 stepValue(const k::Tex& across, int x, int ky, const float wy[4]) {
  V4 sum{0, 0, 0, 0};
  for (int b = 0; b < 4; ++b)
    sum += load4(reinterpret_cast<const float*>(across.row(ky + b) + x)) * wy[b];
  return toFloat4(sum);
}

void stepFillKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const StepBlock& u = args.uniform<StepBlock>(2);
  const k::Tex across = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  const int ky = y / u.step;
  float wy[4];
  kit::cubicWeights(float(y - ky * u.step) / float(u.step), wy);
  for (int x = x0; x < x1; ++x)
    out[x] = stepValue(across, x, ky, wy);
}

// The fills of `count` wide glows (bindings 3 …) screened in turn onto a
// halo accumulation (binding 0) into the pair's other texture: per texel the
// same sums, in the same order, as filling and combining in mode 0 once per
// glow, with one pass over the full-size halo instead of one per glow.
void stepScreenKernel(const k::KernelArgs& args, int y, int x0, int x1) {
  const ScreenBlock& u = args.uniform<ScreenBlock>(2);
  const k::Tex acc = k::Tex::of(args, 0);
  float4* out = kit::outRow(args, 1, y);
  if (x1 <= x0 || u.count <= 0) return;
  const float* from =
      u.pad[0] ? zeroFloats(4 * (x1 - x0)) : reinterpret_cast<const float*>(acc.row(y) + x0);
  float* to = reinterpret_cast<float*>(out + x0);
  for (int b = 0; b < std::min(u.count, kMaxScreened); ++b) {
    const k::Tex across = k::Tex::of(args, 3 + b);
    const int step = std::max(u.step[b], 1);
    const int ky = y / step;
    float wy[4];
    kit::cubicWeights(float(y - ky * step) / float(step), wy);
    const float* rows[4];
    for (int r = 0; r < 4; ++r)
      rows[r] = reinterpret_cast<const float*>(across.row(ky + r) + x0);
    // The first glow reads the halo; the later ones what the earlier left.
    screenCubicFloats(rows, wy, b == 0 ? from : to, to, 4 * (x1 - x0));
  }
}

} // namespace

// Largest power of two p with 2p ≤ sigma, within 1 … `largest`; 1 below a
// sigma of 8, where summing every texel costs little more.
int stepFor(double R, int largest) {
  const double sigma = R / 4.08;
  if (!(sigma >= 8)) return 1;
  int step = 1;
  while (2 * step <= largest && 2.0 * (step * 2) <= sigma)
    step *= 2;
  return step;
}

void registerStepKernels() {
  using namespace kit;
  registerPixel("glow-blur-step-rows", {kSampled, kStorage, uniformSlot(16)}, stepRowsKernel);
  gpu::cpu::KernelDef joined;
  joined.label = "glow-blur-step-rows-joined";
  joined.bindings = {kSampled, uniformSlot(sizeof(JoinedBlock))};
  joined.bindings.insert(joined.bindings.end(), kMaxJoined, kStorage);
  joined.invocation = joinedRowsKernel;
  joined.workgroupX = 1; // one row of the emission is one call
  joined.workgroupY = 1;
  gpu::cpu::registerKernel(joined);
  registerPixel("glow-blur-step-columns", {kSampled, kStorage, uniformSlot(16)}, stepColumnsKernel);
  registerPixel("glow-blur-step-across", {kSampled, kStorage, uniformSlot(16)}, stepAcrossKernel);
  registerPixel("glow-blur-step-fill", {kSampled, kStorage, uniformSlot(16)}, stepFillKernel, 2);
  std::vector<BindingSlot> screen{kSampled, kStorage, uniformSlot(sizeof(ScreenBlock))};
  screen.insert(screen.end(), kMaxScreened, kSampled);
  registerPixel("glow-blur-step-screen", std::move(screen), stepScreenKernel, 3);
}

} // namespace tarn::effects::glow
