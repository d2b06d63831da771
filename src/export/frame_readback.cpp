#include "export/frame_readback.h"

#include "core/base/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarn::media {
namespace {

double srgbEncode(double c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}
double srgbDecode(double e) {
  return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

// The code the exact formula gives: round to nearest of encode(c) × max.
int exactCode(float c, int maxCode) {
  return static_cast<int>(std::floor(0.5 + srgbEncode(c) * maxCode));
}

// Linear values 0…1 to sRGB codes 0…maxCode without the power curve. A
// bucket of the value gives the code at the bucket's lower end; the per-code
// thresholds (the smallest float reaching each code) then move it up to the
// exact code. 8-bit buckets are the float's top bits (2^11 per octave, a
// fixed relative width finer than any code step, so one step always
// suffices); values below 2^-14 are all code 0 and share the first bucket.
// 16-bit buckets split the square root evenly (the curve is steep near
// black), fine enough that one step always suffices. The steps run without
// branches; the loop after them is a guard that never turns.
class EncodeTable {
public:
  enum class Index { FloatBits, SquareRoot };

  EncodeTable(int maxCode, Index index) : index_(index) {
    threshold_.resize(static_cast<std::size_t>(maxCode) + 2);
    threshold_[0] = -std::numeric_limits<float>::infinity();
    threshold_[static_cast<std::size_t>(maxCode) + 1] = std::numeric_limits<float>::infinity();
    for (int k = 1; k <= maxCode; ++k) {
      float f = static_cast<float>(srgbDecode((k - 0.5) / maxCode));
      while (f > 0 && exactCode(f, maxCode) >= k)
        f = std::nextafter(f, 0.0f);
      while (exactCode(f, maxCode) < k)
        f = std::nextafter(f, 2.0f);
      threshold_[static_cast<std::size_t>(k)] = f;
    }
    const std::size_t buckets = bucketOf(1.0f);
    start_.resize(buckets + 1);
    for (std::size_t b = 0; b <= buckets; ++b) {
      const auto at = std::upper_bound(threshold_.begin(), threshold_.end(), lowestIn(b));
      start_[b] = static_cast<std::uint16_t>(at - threshold_.begin() - 1);
    }
    // A bucket spans at most this many codes past its start. Entries hold
    // the start with bit 15 set where the code may change inside the bucket:
    // elsewhere the start is the code of every value in it.
    entry_.resize(start_.size());
    for (std::size_t b = 0; b < buckets; ++b) {
      span_ = std::max(span_, start_[b + 1] - start_[b]);
      entry_[b] = static_cast<std::uint16_t>(start_[b] | (start_[b + 1] > start_[b] ? 0x8000 : 0));
    }
    entry_[buckets] = start_[buckets];
    start_.push_back(start_.back()); // read as 32 bits by the vector gathers
    entry_.push_back(entry_.back());
  }

  const std::uint16_t* entries() const { return entry_.data(); }

  const std::uint16_t* starts() const { return start_.data(); }
  const float* thresholds() const { return threshold_.data(); }
  int span() const { return span_; }

  // Lowest value the 8-bit buckets tell apart; every value below is code 0.
  static constexpr float kFloor8 = 1.0f / 16384.0f;

  // c already clamped to kFloor8…1.
  int code8(float c) const {
    int k = start_[bucketOfBits(c)];
    k += c >= threshold_[static_cast<std::size_t>(k) + 1];
    while (c >= threshold_[static_cast<std::size_t>(k) + 1])
      ++k;
    return k;
  }
  // c already clamped to 0…1.
  int code16(float c) const {
    int k = start_[bucketOfRoot(c)];
    k += c >= threshold_[static_cast<std::size_t>(k) + 1];
    while (c >= threshold_[static_cast<std::size_t>(k) + 1])
      ++k;
    return k;
  }

private:
  static constexpr int kBitsShift = 12;            // 2^11 buckets per octave
  static constexpr float kRootBuckets = 262144.0f; // 2^18

public:
  static std::size_t bucketOfBits(float c) {
    std::uint32_t bits, floor;
    std::memcpy(&bits, &c, sizeof bits);
    std::memcpy(&floor, &kFloor8, sizeof floor);
    return (bits >> kBitsShift) - (floor >> kBitsShift);
  }
  static std::size_t bucketOfRoot(float c) {
    return static_cast<std::size_t>(std::sqrt(c) * kRootBuckets);
  }

private:
  std::size_t bucketOf(float c) const {
    return index_ == Index::SquareRoot ? bucketOfRoot(c) : bucketOfBits(std::max(c, kFloor8));
  }
  // The smallest float of bucket b (buckets grow with the value).
  float lowestIn(std::size_t b) const {
    float c;
    if (index_ == Index::FloatBits) {
      if (b == 0) return 0.0f;
      std::uint32_t floor;
      std::memcpy(&floor, &kFloor8, sizeof floor);
      const auto bits = static_cast<std::uint32_t>((b + (floor >> kBitsShift)) << kBitsShift);
      std::memcpy(&c, &bits, sizeof c);
      return c;
    }
    const double edge = double(b) / kRootBuckets;
    c = static_cast<float>(edge * edge);
    while (c > 0 && bucketOf(std::nextafter(c, 0.0f)) >= b)
      c = std::nextafter(c, 0.0f);
    while (bucketOf(c) < b)
      c = std::nextafter(c, 2.0f);
    return c;
  }

  Index index_;
  int span_ = 0;
  std::vector<float> threshold_;
  std::vector<std::uint16_t> start_;
  std::vector<std::uint16_t> entry_;
};

const EncodeTable& table8() {
  static const EncodeTable table(255, EncodeTable::Index::FloatBits);
  return table;
}
const EncodeTable& table16() {
  static const EncodeTable table(65535, EncodeTable::Index::SquareRoot);
  return table;
}

// Clamps without a branch; NaN counts as the low end.
float clampTo(float v, float low) {
  v = v > low ? v : low;
  return v < 1.0f ? v : 1.0f;
}

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")
// Four texels at a time with eight lanes: the same float operations as the
// plain loop (IEEE division, no fused multiply-add), the table reads as
// gathers, the bounded steps as compares. Returns the texels done.
int convertRow8Avx2(const EncodeTable& table, const float* texels, int n, std::uint8_t* out) {
  std::uint32_t floorBits;
  std::memcpy(&floorBits, &EncodeTable::kFloor8, sizeof floorBits);
  const __m256i base = _mm256_set1_epi32(static_cast<int>(floorBits >> 12));
  const __m256 low = _mm256_set1_ps(EncodeTable::kFloor8), zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f), scale = _mm256_set1_ps(255.0f),
               half = _mm256_set1_ps(0.5f);
  const __m256i mask16 = _mm256_set1_epi32(0xFFFF);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const int* entries = reinterpret_cast<const int*>(table.entries());
  const float* above = table.thresholds() + 1;
  // Bit 15 of an entry in a colour lane: the code may change inside the bucket.
  const __m256i mayStep = _mm256_setr_epi32(0x8000, 0x8000, 0x8000, 0, 0x8000, 0x8000, 0x8000, 0);
  const __m256i codeBits = _mm256_set1_epi32(0x7FFF);
  auto codes = [&](const float* p) {
    const __m256 t = _mm256_loadu_ps(p);
    const __m256 a = _mm256_permute_ps(t, 0xFF);
    const __m256 inv = _mm256_and_ps(_mm256_cmp_ps(a, zero, _CMP_GT_OQ), _mm256_div_ps(one, a));
    const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(t, inv), low), one);
    const __m256i bucket = _mm256_sub_epi32(_mm256_srli_epi32(_mm256_castps_si256(v), 12), base);
    const __m256i entry = _mm256_and_si256(_mm256_i32gather_epi32(entries, bucket, 2), mask16);
    __m256i k = _mm256_and_si256(entry, codeBits);
    if (!_mm256_testz_si256(entry, mayStep)) {
      const __m256 next = _mm256_i32gather_ps(above, k, 4);
      k = _mm256_sub_epi32(k, _mm256_castps_si256(_mm256_cmp_ps(v, next, _CMP_GE_OQ)));
    }
    const __m256 alpha =
        _mm256_add_ps(_mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(t, zero), one), scale), half);
    return _mm256_blend_epi32(k, _mm256_cvttps_epi32(alpha), 0x88);
  };
  // Flat areas (solids, backgrounds) repeat their texels: four texels with
  // the bits of the four before them give the same bytes again.
  __m256i last0 = _mm256_set1_epi32(-1), last1 = last0;
  __m128i lastOut = _mm_setzero_si128();
  bool any = false;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + 4 * i));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + 4 * i + 8));
    const __m256i same =
        _mm256_and_si256(_mm256_cmpeq_epi32(t0, last0), _mm256_cmpeq_epi32(t1, last1));
    if (!(any && _mm256_movemask_epi8(same) == -1)) {
      const __m256i k0 = codes(texels + 4 * i), k1 = codes(texels + 4 * i + 8);
      const __m256i words = _mm256_packus_epi32(k0, k1);
      const __m256i bytes = _mm256_packus_epi16(words, words);
      lastOut = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, order));
      last0 = t0;
      last1 = t1;
      any = true;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), lastOut);
  }
  return i;
}

int convertRow16Avx2(const EncodeTable& table, const float* texels, int n, std::uint16_t* out) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 buckets = _mm256_set1_ps(262144.0f), scale = _mm256_set1_ps(65535.0f),
               half = _mm256_set1_ps(0.5f);
  const __m256i mask16 = _mm256_set1_epi32(0xFFFF);
  const int* starts = reinterpret_cast<const int*>(table.starts());
  const float* above = table.thresholds() + 1;
  auto codes = [&](const float* p) {
    const __m256 t = _mm256_loadu_ps(p);
    const __m256 a = _mm256_permute_ps(t, 0xFF);
    const __m256 inv = _mm256_and_ps(_mm256_cmp_ps(a, zero, _CMP_GT_OQ), _mm256_div_ps(one, a));
    const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(t, inv), zero), one);
    const __m256i bucket = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sqrt_ps(v), buckets));
    __m256i k = _mm256_and_si256(_mm256_i32gather_epi32(starts, bucket, 2), mask16);
    const __m256 next = _mm256_i32gather_ps(above, k, 4); // one step finds each code
    k = _mm256_sub_epi32(k, _mm256_castps_si256(_mm256_cmp_ps(v, next, _CMP_GE_OQ)));
    const __m256 alpha =
        _mm256_add_ps(_mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(t, zero), one), scale), half);
    return _mm256_blend_epi32(k, _mm256_cvttps_epi32(alpha), 0x88);
  };
  __m256i last0 = _mm256_set1_epi32(-1), last1 = last0, lastOut = _mm256_setzero_si256();
  bool any = false;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + 4 * i));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texels + 4 * i + 8));
    const __m256i same =
        _mm256_and_si256(_mm256_cmpeq_epi32(t0, last0), _mm256_cmpeq_epi32(t1, last1));
    if (!(any && _mm256_movemask_epi8(same) == -1)) {
      const __m256i k0 = codes(texels + 4 * i), k1 = codes(texels + 4 * i + 8);
      lastOut = _mm256_permute4x64_epi64(_mm256_packus_epi32(k0, k1), 0xD8);
      last0 = t0;
      last1 = t1;
      any = true;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), lastOut);
  }
  return i;
}
#pragma GCC pop_options

bool hasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

void convertRow8Impl(const EncodeTable& table, const float* texels, int n, std::uint8_t* out) {
#if defined(__x86_64__)
  if (table.span() <= 1 && hasAvx2()) {
    const int done = convertRow8Avx2(table, texels, n, out);
    texels += 4 * done;
    out += 4 * done;
    n -= done;
  }
#endif
  constexpr float low = EncodeTable::kFloor8;
  for (int i = 0; i < n; ++i, texels += 4, out += 4) {
    const float a = texels[3];
    const float inv = a > 0.0f ? 1.0f / a : 0.0f;
    for (int k = 0; k < 3; ++k)
      out[k] = static_cast<std::uint8_t>(table.code8(clampTo(texels[k] * inv, low)));
    out[3] = static_cast<std::uint8_t>(static_cast<int>(clampTo(a, 0.0f) * 255.0f + 0.5f));
  }
}

void convertRow16Impl(const EncodeTable& table, const float* texels, int n, std::uint16_t* out) {
#if defined(__x86_64__)
  if (table.span() <= 1 && hasAvx2()) {
    const int done = convertRow16Avx2(table, texels, n, out);
    texels += 4 * done;
    out += 4 * done;
    n -= done;
  }
#endif
  for (int i = 0; i < n; ++i, texels += 4, out += 4) {
    const float a = texels[3];
    const float inv = a > 0.0f ? 1.0f / a : 0.0f;
    for (int k = 0; k < 3; ++k)
      out[k] = static_cast<std::uint16_t>(table.code16(clampTo(texels[k] * inv, 0.0f)));
    out[3] = static_cast<std::uint16_t>(static_cast<int>(clampTo(a, 0.0f) * 65535.0f + 0.5f));
  }
}

template <class T>
bool readFrame(const gfx::ImageRef& frame, void (*convert)(const float*, int, T*),
               std::vector<T>& out) {
  if (!frame) return false;
  const int width = frame->width();
  const int height = frame->height();
  const std::size_t rowValues = static_cast<std::size_t>(width) * 4;
  out.resize(rowValues * static_cast<std::size_t>(height));
  const gfx::Pixels& pixels = frame->pixels();
  const bool direct = pixels.info.format == gfx::PixelFormat::RGBA32F;
  core::parallelForRows(height, [&](int y0, int y1) {
    std::vector<float> scratch(direct ? 0 : rowValues);
    for (int y = y0; y < y1; ++y) {
      const float* texels = reinterpret_cast<const float*>(pixels.row(y));
      if (!direct) {
        pixels.loadRow(y, 0, width, scratch.data());
        texels = scratch.data();
      }
      convert(texels, width, out.data() + rowValues * static_cast<std::size_t>(y));
    }
  });
  return true;
}

} // namespace

void convertRow8(const float* texels, int n, std::uint8_t* out) {
  convertRow8Impl(table8(), texels, n, out);
}
void convertRow16(const float* texels, int n, std::uint16_t* out) {
  convertRow16Impl(table16(), texels, n, out);
}
void convertTexel8(const float* texel, std::uint8_t* out) {
  convertRow8(texel, 1, out);
}
void convertTexel16(const float* texel, std::uint16_t* out) {
  convertRow16(texel, 1, out);
}

bool ExportGpuResources::readRgba8(const gfx::ImageRef& frame, std::vector<std::uint8_t>& out) {
  table8(); // made before the threads start
  return readFrame(frame, convertRow8, out);
}

bool ExportGpuResources::readRgba16(const gfx::ImageRef& frame, std::vector<std::uint16_t>& out) {
  table16();
  return readFrame(frame, convertRow16, out);
}

} // namespace tarn::media
