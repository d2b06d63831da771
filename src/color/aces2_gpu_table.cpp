/*
 * Flattens the process-wide transform parameters into one float vector by copying whole blocks to
 * fixed offsets. The two appearance blocks fill 0 to 81, the scalars follow from 82, and the
 * tables close the vector, the cusp table taking 3 · 363 floats from 826 to 1914.
 */
#include "color/aces2_gpu_table.h"

#include "color/aces2_params.h"

#include <cstring>

namespace tarn::aces2 {

std::vector<float> gpuTable() {
  const Params& p = params();
  std::vector<float> t(kGpuTableSize, 0.0f);
  std::memcpy(t.data() + kGpuJIn, &p.input, sizeof(JMhParams));
  std::memcpy(t.data() + kGpuJOut, &p.limit, sizeof(JMhParams));
  const float scalars[] = {p.tone.s2,
                           p.tone.m2,
                           p.tone.g,
                           p.tone.t1,
                           p.tone.nR,
                           p.tone.inverseLimit,
                           p.limitJMax,
                           p.modelGammaInv,
                           p.sat,
                           p.satThr,
                           p.compr,
                           p.chromaCompressScale,
                           p.midJ,
                           p.focusDist,
                           p.lowerHullGammaInv,
                           float(p.hueSearchLower),
                           float(p.hueSearchUpper)};
  static_assert(sizeof(scalars) / sizeof(float) == 17);
  // The 17 scalars occupy 82 to 98, so their order in the array sets each one's index; entry 99
  // keeps its zero.
  std::memcpy(t.data() + 82, scalars, sizeof(scalars));
  std::memcpy(t.data() + kGpuReach, p.reach.data(), sizeof(HueTable));
  std::memcpy(t.data() + kGpuHues, p.hues.data(), sizeof(HueTable));
  std::memcpy(t.data() + kGpuCusps, p.cusps.data(), sizeof(CuspTable));
  return t;
}

} // namespace tarn::aces2
