#include "export/frame_readback.h"

#include "core/base/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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
// exact code. 8-bit buckets are the float's top bits (a fixed relative
// width, so nearly every value is already exact); 16-bit buckets split the
// square root evenly (the curve is steep near black), fine enough that two
// steps, taken without branches, always suffice.
class EncodeTable {
public:
  enum class Index { FloatBits, SquareRoot };

  EncodeTable(int maxCode, Index index, int steps) : index_(index), steps_(steps) {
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
  }

  // c already clamped to 0…1.
  int code(float c) const {
    int k = start_[bucketOf(c)];
    for (int i = 0; i < steps_; ++i)
      k += c >= threshold_[static_cast<std::size_t>(k) + 1];
    while (c >= threshold_[static_cast<std::size_t>(k) + 1])
      ++k;
    return k;
  }

private:
  static constexpr int kBitsShift = 12;            // 2^11 buckets per octave
  static constexpr float kRootBuckets = 131072.0f; // 2^17

  std::size_t bucketOf(float c) const {
    if (index_ == Index::SquareRoot) return static_cast<std::size_t>(std::sqrt(c) * kRootBuckets);
    std::uint32_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    return bits >> kBitsShift;
  }
  // The smallest float of bucket b (buckets grow with the value).
  float lowestIn(std::size_t b) const {
    float c;
    if (index_ == Index::FloatBits) {
      const auto bits = static_cast<std::uint32_t>(b << kBitsShift);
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
  int steps_;
  std::vector<float> threshold_;
  std::vector<std::uint16_t> start_;
};

const EncodeTable& table8() {
  static const EncodeTable table(255, EncodeTable::Index::FloatBits, 0);
  return table;
}
const EncodeTable& table16() {
  static const EncodeTable table(65535, EncodeTable::Index::SquareRoot, 2);
  return table;
}

// NaN counts as 0.
float clamp01(float v) {
  return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

template <class T>
void convertRow(const EncodeTable& table, int maxCode, const float* texels, int n, T* out) {
  const float scale = static_cast<float>(maxCode);
  for (int i = 0; i < n; ++i, texels += 4, out += 4) {
    const float a = texels[3];
    const float inv = a > 0.0f ? 1.0f / a : 0.0f;
    for (int k = 0; k < 3; ++k)
      out[k] = static_cast<T>(table.code(clamp01(texels[k] * inv)));
    out[3] = static_cast<T>(std::floor(clamp01(a) * scale + 0.5f));
  }
}

template <class T>
bool readFrame(const gfx::ImageRef& frame, const EncodeTable& table, int maxCode,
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
      convertRow(table, maxCode, texels, width,
                 out.data() + rowValues * static_cast<std::size_t>(y));
    }
  });
  return true;
}

} // namespace

void convertRow8(const float* texels, int n, std::uint8_t* out) {
  convertRow(table8(), 255, texels, n, out);
}
void convertRow16(const float* texels, int n, std::uint16_t* out) {
  convertRow(table16(), 65535, texels, n, out);
}
void convertTexel8(const float* texel, std::uint8_t* out) {
  convertRow8(texel, 1, out);
}
void convertTexel16(const float* texel, std::uint16_t* out) {
  convertRow16(texel, 1, out);
}

bool ExportGpuResources::readRgba8(const gfx::ImageRef& frame, std::vector<std::uint8_t>& out) {
  return readFrame(frame, table8(), 255, out);
}

bool ExportGpuResources::readRgba16(const gfx::ImageRef& frame, std::vector<std::uint16_t>& out) {
  return readFrame(frame, table16(), 65535, out);
}

} // namespace tarn::media
