#pragma once
// The sRGB transfer curves, the only definition in the program (with their
// segment forms for vector rows beside them in srgb_segments.h), and the one
// rounding of linear values to 8- and 16-bit encoded codes.
//
// Rule for values off the curve, in every form: anything at or below 0,
// negative zero, negative infinity and NaN give 0; there is no upper clamp
// (values above 1 keep rising, +infinity stays +infinity). Stored pixels are
// never negative, so clamping loses nothing that is kept, and a NaN that
// reaches a curve cannot spread into the frame.
//
// The exact forms work in double and round once to float. The fast forms
// take no table, no division and only selects, so a loop over a row
// vectorises (with -fno-trapping-math); they stay within 1e-6 relative of
// the exact ones (1e-7 absolute below 0.05) and are exact at 0 and 1.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn::core {

float srgbEncodeExact(float linear);
float srgbDecodeExact(float encoded);
double srgbEncodeExact(double linear);
double srgbDecodeExact(double encoded);

// The extended curve for float destinations, which keep negative values:
// mirrored through 0 (encode(−x) = −encode(x)); NaN gives 0.
float srgbEncodeMirrored(float linear);

namespace fast {

// a when c, else b, as bit masks: no branch for the compiler to keep.
inline float selectBits(bool c, float a, float b) {
  const std::uint32_t mask = 0u - std::uint32_t(c);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) |
                              (std::bit_cast<std::uint32_t>(b) & ~mask));
}

// The series and the fast curves below are written once for a float and
// for vectors of floats: `L` supplies the few operations spelt differently
// (ScalarLanes here, a vector row's own), so every lane of a vector row takes
// the scalar's operations in the scalar's order and gives the scalar's bits.
// They live in srgb_fast.inc, which a vector row includes where its own
// instruction set is in force.

struct ScalarLanes {
  using F = float;
  using I = std::int32_t;
  using U = std::uint32_t;
  static U bits(F x) { return std::bit_cast<U>(x); }
  static F fromBits(U u) { return std::bit_cast<F>(u); }
  static F pick(bool c, F a, F b) { return selectBits(c, a, b); }
  static F toFloat(I i) { return F(i); }
  static I toInt(F f) { return I(f); } // toward zero
  static I toSigned(U u) { return I(u); }
  static U toUnsigned(I i) { return U(i); }
  static I one(bool c) { return I(c); } // 1 where c holds, else 0
  static F splat(float v) { return v; }
};

#include "core/base/srgb_fast.inc"

inline float log2Series(float x) {
  return log2Series<ScalarLanes>(x);
}
inline float exp2Series(float z) {
  return exp2Series<ScalarLanes>(z);
}
inline float powFiveTwelfths(float x) {
  return powFiveTwelfths<ScalarLanes>(x);
}

} // namespace fast

inline float srgbEncodeFast(float x) {
  return fast::srgbEncode<fast::ScalarLanes>(x);
}
inline float srgbDecodeFast(float c) {
  return fast::srgbDecode<fast::ScalarLanes>(c);
}

// A value of 0 … 1 as an unsigned code of 0 … maxCode: v·maxCode + ½
// truncated, after clamping (NaN gives 0). Alpha, values already encoded and
// premultiplied encoded colours are stored with it.
std::uint32_t unitToCode(float v, std::uint32_t maxCode);

// A linear value as an sRGB-encoded code: the exact curve in double times
// the largest code, rounded half up, the value clamped to 0 … 1 first (NaN
// gives 0). Every writer of encoded 8- and 16-bit pixels (read-back, export,
// and so the frame cache) gives these codes.
std::uint32_t srgbCode(float linear, std::uint32_t maxCode);

// srgbCode for 255 and 65535 by comparison with the smallest float that
// reaches each code, found from a bucket of the value: no power at all.
// Vector forms use the same tables.
class SrgbCodeTable {
public:
  enum class Index { FloatBits, SquareRoot };
  SrgbCodeTable(std::uint32_t maxCode, Index index);

  // Lowest value the 8-bit buckets tell apart; every value below is code 0.
  static constexpr float kFloor8 = 1.0f / 16384.0f;

  // c already clamped to kFloor8 … 1.
  int code8(float c) const {
    int k = start_[bucketOfBits(c)];
    k += c >= threshold_[std::size_t(k) + 1];
    while (c >= threshold_[std::size_t(k) + 1])
      ++k;
    return k;
  }
  // c already clamped to 0 … 1.
  int code16(float c) const {
    int k = start_[bucketOfRoot(c)];
    k += c >= threshold_[std::size_t(k) + 1];
    while (c >= threshold_[std::size_t(k) + 1])
      ++k;
    return k;
  }

  // The first code of each bucket (one spare entry, for 32-bit gathers).
  const std::uint16_t* starts() const { return start_.data(); }
  // The smallest float reaching code k at index k; −inf first, +inf last.
  const float* thresholds() const { return threshold_.data(); }
  // How many codes past its start one bucket spans at the most.
  int span() const { return span_; }

  static std::size_t bucketOfBits(float c) {
    return (std::bit_cast<std::uint32_t>(c) >> kBitsShift) -
           (std::bit_cast<std::uint32_t>(kFloor8) >> kBitsShift);
  }
  static std::size_t bucketOfRoot(float c);

  static constexpr int kBitsShift = 12;            // 2^11 buckets per octave
  static constexpr float kRootBuckets = 262144.0f; // 2^18

private:
  std::size_t bucketOf(float c) const;
  float lowestIn(std::size_t b) const;

  Index index_;
  int span_ = 0;
  std::vector<float> threshold_;
  std::vector<std::uint16_t> start_;
};

const SrgbCodeTable& srgbByteTable();
const SrgbCodeTable& srgbWordTable();

inline std::uint8_t srgbByte(float linear) {
  const float c = linear > SrgbCodeTable::kFloor8 ? linear : SrgbCodeTable::kFloor8;
  return std::uint8_t(srgbByteTable().code8(c < 1.0f ? c : 1.0f));
}
inline std::uint16_t srgbWord(float linear) {
  const float c = linear > 0.0f ? linear : 0.0f;
  return std::uint16_t(srgbWordTable().code16(c < 1.0f ? c : 1.0f));
}

} // namespace tarn::core
