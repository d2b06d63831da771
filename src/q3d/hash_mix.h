#pragma once
// The one way the 3D code folds values into a cache or change key, so keys
// made in different files agree on how a number is mixed in.
#include <bit>
#include <cstdint>

namespace tarn::q3d::hashing {

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}
inline std::uint64_t mixFloat(std::uint64_t h, float v) {
  return mix(h, std::bit_cast<std::uint32_t>(v));
}
inline std::uint64_t mixInt(std::uint64_t h, std::int64_t v) {
  return mix(h, static_cast<std::uint64_t>(v));
}

} // namespace tarn::q3d::hashing
