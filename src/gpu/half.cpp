#include "gpu/half.h"

#include <bit>
#include <cmath>
#include <limits>

namespace tarn::gpu::cpu {

float halfToFloat(std::uint16_t h) {
  const float sign = (h & 0x8000u) ? -1.0f : 1.0f;
  const int exponent = (h >> 10) & 0x1f;
  const int mantissa = h & 0x3ff;
  if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
  if (exponent == 31)
    return mantissa ? std::numeric_limits<float>::quiet_NaN() * sign
                    : sign * std::numeric_limits<float>::infinity();
  return sign * std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
}

std::uint16_t floatToHalf(float f) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
  const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t magnitude = bits & 0x7fffffffu;
  if (magnitude >= 0x7f800000u) // infinity or NaN
    return static_cast<std::uint16_t>(sign | 0x7c00u | (magnitude > 0x7f800000u ? 0x200u : 0u));
  if (magnitude >= 0x477ff000u) return sign | 0x7c00u; // rounds past 65504
  if (magnitude < 0x33000001u) return sign;            // at most half the smallest subnormal
  const int exponent = static_cast<int>(magnitude >> 23) - 127;
  std::uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
  // Shift that leaves 10 mantissa bits (more for subnormal results).
  const int shift = exponent < -14 ? 13 + (-14 - exponent) : 13;
  const std::uint32_t kept = mantissa >> shift;
  const std::uint32_t rest = mantissa & ((1u << shift) - 1);
  const std::uint32_t halfway = 1u << (shift - 1);
  std::uint32_t rounded = kept + ((rest > halfway || (rest == halfway && (kept & 1))) ? 1 : 0);
  if (exponent < -14) return static_cast<std::uint16_t>(sign | rounded); // subnormal (may carry)
  // Normal: the carry out of the mantissa moves into the exponent by itself.
  const std::uint32_t biased = static_cast<std::uint32_t>(exponent + 15);
  return static_cast<std::uint16_t>(sign | ((biased << 10) + (rounded - 0x400u)));
}

} // namespace tarn::gpu::cpu
