#pragma once
// The ACES 2.0 parameter set packed as the Grade kernel reads it: 1915 floats
// with the blocks, the scalar settings and the reach, hue and cusp tables.
#include <vector>

namespace tarn::aces2 {

// Offsets the kernel uses.
inline constexpr int kGpuJIn = 0;
inline constexpr int kGpuJOut = 41;
inline constexpr int kGpuReach = 100;
inline constexpr int kGpuHues = 463;
inline constexpr int kGpuCusps = 826;
inline constexpr int kGpuTableSize = 1915;

std::vector<float> gpuTable();

} // namespace tarn::aces2
