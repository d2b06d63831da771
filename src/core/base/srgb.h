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

// log2 of a positive normal float: the exponent split off and a near-minimax
// series of the mantissa folded into [√½, √2) (error 2e-8), no division.
inline float log2Series(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const float mantissa = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u);
  const bool fold = mantissa > 1.41421356f;
  const float u = selectBits(fold, mantissa * 0.5f, mantissa) - 1.0f;
  const float exponent = float(int(bits >> 23) - 127 + int(fold));
  return exponent +
         u * (1.44269500357f +
              u * (-0.72134746825f +
                   u * (0.480910753459f +
                        u * (-0.360693268135f +
                             u * (0.287903260925f +
                                  u * (-0.239169881401f +
                                       u * (0.216078225522f +
                                            u * (-0.205861880513f + u * 0.123109684672f))))))));
}

// 2^z for z within −126 … 127 (unchecked): a series on the fraction above
// floor(z) (error 3e-9), the whole part into the exponent bits.
inline float exp2Series(float z) {
  const int truncated = int(z);
  const int whole = truncated - int(float(truncated) > z);
  const float f = z - float(whole);
  const float p =
      1.00000000253f +
      f * (0.693146933f +
           f * (0.240230454f +
                f * (0.0554806302f +
                     f * (0.00968418631f + f * (0.00123913318f + f * 0.000218657848f)))));
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(p) + (std::uint32_t(whole) << 23));
}

// x^(5/12) for a positive normal x, as 2^(log2(x) · 5/12).
inline float powFiveTwelfths(float x) {
  return exp2Series(log2Series(x) * (5.0f / 12.0f));
}

} // namespace fast

inline float srgbEncodeFast(float x) {
  x = fast::selectBits(x > 0.0f, x, 0.0f); // NaN fails the test too
  const bool curve = x > 0.0031308f;
  // Below the knee the power is not needed; 1 keeps it finite.
  const float t = fast::selectBits(curve & (x < 3.0e38f), x, 1.0f);
  const float encoded =
      fast::selectBits(curve, 1.055f * fast::powFiveTwelfths(t) - 0.055f, 12.92f * x);
  const float large = fast::selectBits(x >= 3.0e38f, x, encoded); // infinity stays infinity
  return fast::selectBits(x == 1.0f, 1.0f, large);
}

inline float srgbDecodeFast(float c) {
  c = fast::selectBits(c > 0.0f, c, 0.0f);
  const bool curve = c > 0.04045f;
  const bool finite = c < 3.0e38f;
  const float base = fast::selectBits(curve & finite, (c + 0.055f) / 1.055f, 1.0f);
  // base² · base^0.4 keeps the series' argument small: a third of the error
  // of base^2.4 taken whole.
  const float p = base * base * fast::exp2Series(0.4f * fast::log2Series(base));
  const float decoded = fast::selectBits(curve, p, c * (1.0f / 12.92f));
  const float large = fast::selectBits(finite, decoded, c);
  return fast::selectBits(c == 1.0f, 1.0f, large);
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
