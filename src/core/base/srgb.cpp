#include "core/base/srgb.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarn::core {

double srgbEncodeExact(double linear) {
  const double c = linear > 0 ? linear : 0.0; // NaN fails the test too
  if (c <= 0.0031308) return c * 12.92;
  if (c == 1.0) return 1.0; // 1.055 − 0.055 is not exactly 1 in double
  return 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

double srgbDecodeExact(double encoded) {
  const double c = encoded > 0 ? encoded : 0.0;
  if (c <= 0.04045) return c / 12.92;
  if (c == 1.0) return 1.0;
  return std::pow((c + 0.055) / 1.055, 2.4);
}

float srgbEncodeExact(float linear) {
  return static_cast<float>(srgbEncodeExact(static_cast<double>(linear)));
}

float srgbDecodeExact(float encoded) {
  return static_cast<float>(srgbDecodeExact(static_cast<double>(encoded)));
}

float srgbEncodeMirrored(float linear) {
  return linear < 0.0f ? -srgbEncodeExact(-linear) : srgbEncodeExact(linear);
}

std::uint32_t unitToCode(float v, std::uint32_t maxCode) {
  v = v > 0.0f ? v : 0.0f;
  v = v < 1.0f ? v : 1.0f;
  return static_cast<std::uint32_t>(v * static_cast<float>(maxCode) + 0.5f);
}

std::uint32_t srgbCode(float linear, std::uint32_t maxCode) {
  float c = linear > 0.0f ? linear : 0.0f;
  c = c < 1.0f ? c : 1.0f;
  return static_cast<std::uint32_t>(std::floor(0.5 + srgbEncodeExact(double(c)) * maxCode));
}

// A bucket of the value gives the code at the bucket's lower end; the per-code
// thresholds then move it up to the exact code. 8-bit buckets are the float's
// top bits (2^11 per octave, a fixed relative width finer than any code step,
// so one step always suffices); values below 2^-14 are all code 0 and share
// the first bucket. 16-bit buckets split the square root evenly (the curve is
// steep near black), fine enough that one step always suffices.
SrgbCodeTable::SrgbCodeTable(std::uint32_t maxCode, Index index) : index_(index) {
  threshold_.resize(std::size_t(maxCode) + 2);
  threshold_[0] = -std::numeric_limits<float>::infinity();
  threshold_[std::size_t(maxCode) + 1] = std::numeric_limits<float>::infinity();
  for (std::uint32_t k = 1; k <= maxCode; ++k) {
    float f = static_cast<float>(srgbDecodeExact((k - 0.5) / maxCode));
    while (f > 0 && srgbCode(f, maxCode) >= k)
      f = std::nextafter(f, 0.0f);
    while (srgbCode(f, maxCode) < k)
      f = std::nextafter(f, 2.0f);
    threshold_[k] = f;
  }
  const std::size_t buckets = bucketOf(1.0f);
  start_.resize(buckets + 1);
  for (std::size_t b = 0; b <= buckets; ++b) {
    const auto at = std::upper_bound(threshold_.begin(), threshold_.end(), lowestIn(b));
    start_[b] = static_cast<std::uint16_t>(at - threshold_.begin() - 1);
  }
  for (std::size_t b = 0; b < buckets; ++b)
    span_ = std::max(span_, start_[b + 1] - start_[b]);
  start_.push_back(start_.back());
}

std::size_t SrgbCodeTable::bucketOfRoot(float c) {
  return static_cast<std::size_t>(std::sqrt(c) * kRootBuckets);
}

std::size_t SrgbCodeTable::bucketOf(float c) const {
  return index_ == Index::SquareRoot ? bucketOfRoot(c) : bucketOfBits(std::max(c, kFloor8));
}

// The smallest float of bucket b (buckets grow with the value).
float SrgbCodeTable::lowestIn(std::size_t b) const {
  if (index_ == Index::FloatBits) {
    if (b == 0) return 0.0f;
    const auto floor = std::bit_cast<std::uint32_t>(kFloor8);
    return std::bit_cast<float>(
        static_cast<std::uint32_t>((b + (floor >> kBitsShift)) << kBitsShift));
  }
  const double edge = double(b) / kRootBuckets;
  auto c = static_cast<float>(edge * edge);
  while (c > 0 && bucketOf(std::nextafter(c, 0.0f)) >= b)
    c = std::nextafter(c, 0.0f);
  while (bucketOf(c) < b)
    c = std::nextafter(c, 2.0f);
  return c;
}

const SrgbCodeTable& srgbByteTable() {
  static const SrgbCodeTable table(255, SrgbCodeTable::Index::FloatBits);
  return table;
}

const SrgbCodeTable& srgbWordTable() {
  static const SrgbCodeTable table(65535, SrgbCodeTable::Index::SquareRoot);
  return table;
}

} // namespace tarn::core
