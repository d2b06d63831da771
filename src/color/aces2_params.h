#pragma once
// The parameter set of the ACES 2.0 Output Transform for the program's one
// configuration (100 nits, Rec.709 limiting primaries, AP1 reach): appearance
// blocks, tone scale, compression settings and three tables over the hue
// circle. Built once per process on first use.
#include "color/aces2_model.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tarn::aces2 {

struct ToneScale {
  float n = 0;  // peak luminance in nits
  float nR = 0; // reference luminance
  float g = 0;
  float t1 = 0;
  float cT = 0;
  float s2 = 0;
  float u2 = 0;
  float m2 = 0;
  float forwardLimit = 0;
  float inverseLimit = 0;
  float logPeak = 0;
};

// 363 entries: 1 to 360 are nominal, 0 repeats 360 and 361, 362 repeat 1, 2
// (hues shifted by ∓360), so interpolation at any hue in [0, 360] is in range.
inline constexpr int kTableSize = 363;
using HueTable = std::array<float, kTableSize>;

struct CuspEntry {
  float j = 0;
  float m = 0;           // × 1.0324
  float gammaTopInv = 0; // the hue while the table is built
};
using CuspTable = std::array<CuspEntry, kTableSize>;

// The per-hue lookups of the transform, shared with the frame kernel.
struct HueParams {
  float jCusp = 0;
  float mCusp = 0;
  float gammaTopInv = 0;
  float focusJ = 0;
  float threshold = 0;
};

struct Params {
  JMhParams input; // AP0
  JMhParams limit; // Rec.709, D65
  ToneScale tone;
  float limitJMax = 0;
  float modelGammaInv = 0;
  HueTable reach; // nominal entry i + 1 belongs to hue i degrees
  float sat = 0;
  float satThr = 0;
  float compr = 0;
  float chromaCompressScale = 0;
  float midJ = 0;
  float focusDist = 0;
  float lowerHullGammaInv = 0;
  std::int32_t hueSearchLower = 0;
  std::int32_t hueSearchUpper = 0;
  HueTable hues;
  CuspTable cusps; // entry i belongs to hue-table entry i
};
static_assert(sizeof(Params) == 1919 * sizeof(float));

// The process-wide set; the first call from any thread builds it, others wait.
const Params& params();
Params buildParams();

ToneScale makeToneScale(float peak);
HueTable makeReachTable(const JMhParams& reach, float limitJMax);
// A non-uniform hue table pinned to the given ascending corner hues.
HueTable buildHueTable(const std::vector<float>& cornerHues);

// One gamut's six unit-cube corners (red, yellow, green, cyan, blue, magenta)
// rotated to start at the smallest hue and wrapped into eight entries.
struct Corners {
  std::array<Float3, 8> rgb;
  std::array<Float3, 8> jmh;
};
// The display cusp (J, 1.0324 M) per hue-table entry, the hue in the third
// column.
CuspTable buildCuspTable(const HueTable& hues, const Corners& display, const JMhParams& limit);
// All five test points of the cusp row lie outside the display gamut with the
// given upper hull gamma.
bool evaluateGammaFit(const CuspEntry& cusp, float hue, const std::array<Float3, 5>& tests,
                      float gammaTopInv, const Params& p);
// Replaces the cusp table's third column by the upper hull gamma inverse.
void makeUpperHullGamma(const HueTable& hues, CuspTable& cusps, const Params& p);

// The reach colourfulness at a table hue.
inline float reachM(float h, const Params& p) {
  const float f = std::floor(h);
  const std::size_t i = std::size_t(f) + 1;
  return p.reach[i] + (p.reach[i + 1] - p.reach[i]) * (h - f);
}

// The display cusp and focus settings at a table hue.
inline HueParams hueParams(float h, const Params& p) {
  // The table is nearly uniform, so the search starts at the whole degree and
  // stays within the range measured when the table was built.
  int i = int(std::floor(h)) + 1;
  int low = std::max(0, i + p.hueSearchLower);
  int high = std::min(kTableSize - 2, i + p.hueSearchUpper);
  for (int step = 0; step < 32 && low + 1 < high; ++step) {
    if (h > p.hues[std::size_t(i)])
      low = i;
    else
      high = i;
    i = (low + high) / 2;
  }
  high = std::max(1, high);
  const CuspEntry& a = p.cusps[std::size_t(high - 1)];
  const CuspEntry& b = p.cusps[std::size_t(high)];
  const float t = (h - p.hues[std::size_t(high - 1)]) /
                  (p.hues[std::size_t(high)] - p.hues[std::size_t(high - 1)]);
  HueParams hp;
  hp.jCusp = a.j + (b.j - a.j) * t;
  hp.mCusp = a.m + (b.m - a.m) * t;
  hp.gammaTopInv = a.gammaTopInv + (b.gammaTopInv - a.gammaTopInv) * t;
  hp.focusJ = focusJ(hp.jCusp, p.midJ, p.limitJMax);
  hp.threshold = focusThreshold(hp.jCusp, p.limitJMax);
  return hp;
}

} // namespace tarn::aces2
