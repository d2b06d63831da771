#include "gfx/filters.h"

#include "core/base/gaussian.h"
#include "gfx/colour.h"
#include "gfx/parallel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace tarn::gfx {

namespace {

class MatrixFilter final : public ColorFilter {
public:
  explicit MatrixFilter(const std::array<float, 20>& m) : m_(m) {}
  void filterRow(float* px, int n) const override {
    for (int i = 0; i < n; ++i) {
      float* p = px + i * 4;
      const float a = p[3];
      const float inv = a > 0 ? 1 / a : 0;
      const float in[4] = {p[0] * inv, p[1] * inv, p[2] * inv, a};
      float out[4];
      for (int r = 0; r < 4; ++r) {
        const float* row = m_.data() + r * 5;
        const float v = row[0] * in[0] + row[1] * in[1] + row[2] * in[2] + row[3] * in[3] + row[4];
        out[r] = std::isnan(v) ? 0.0f : std::min(std::max(v, 0.0f), 1.0f);
      }
      p[0] = out[0] * out[3];
      p[1] = out[1] * out[3];
      p[2] = out[2] * out[3];
      p[3] = out[3];
    }
  }

private:
  std::array<float, 20> m_;
};

class LumaFilter final : public ColorFilter {
public:
  void filterRow(float* px, int n) const override {
    for (int i = 0; i < n; ++i) {
      float* p = px + i * 4;
      // Premultiplied colour: its luminance is already weighted by alpha.
      const float l = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
      p[0] = p[1] = p[2] = 0;
      p[3] = l;
    }
  }
};

class BlendColorFilter final : public ColorFilter {
public:
  BlendColorFilter(const Color4f& srgb, BlendMode mode)
      : c_(linearPremulFromSrgb(srgb)), blender_(modeBlender(mode)) {}
  void filterRow(float* px, int n) const override {
    std::vector<float> src(static_cast<std::size_t>(n) * 4);
    for (int i = 0; i < n; ++i) {
      src[static_cast<std::size_t>(i) * 4 + 0] = c_.r;
      src[static_cast<std::size_t>(i) * 4 + 1] = c_.g;
      src[static_cast<std::size_t>(i) * 4 + 2] = c_.b;
      src[static_cast<std::size_t>(i) * 4 + 3] = c_.a;
    }
    blender_->blendRow(src.data(), px, px, n);
  }

private:
  Color4f c_;
  BlenderRef blender_;
};

std::vector<float> gaussianKernel(float sigma) {
  const int radius = core::blurRadius(sigma);
  std::vector<float> k(static_cast<std::size_t>(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    const double v = std::exp(-0.5 * double(i) * double(i) / (double(sigma) * sigma));
    k[static_cast<std::size_t>(i + radius)] = static_cast<float>(v);
    sum += v;
  }
  for (float& v : k)
    v = static_cast<float>(v / sum);
  return k;
}

float saneSigma(float s) {
  if (std::isnan(s) || s < 0.01f) return 0;
  return std::min(s, kMaxBlurSigma);
}

// Both passes are sums of whole shifted rows times a weight, so the inner
// loops run over contiguous floats and vectorise; the kernel is symmetric,
// so the two sides of each tap are added before the multiply.
//
// Sums over nothing but +0.0 give +0.0 bit for bit, so such rows are left
// as they are: a shadow or glow is mostly empty margin around its shape,
// and blurring that margin was most of its cost. Any other value (−0.0,
// NaN) is summed as before.
bool allPositiveZero(const float* values, std::size_t count) {
  return std::all_of(values, values + count,
                     [](float v) { return std::bit_cast<std::uint32_t>(v) == 0; });
}

// Along rows: each row is copied into a buffer padded with zeros.
void blurRows(float* data, int w, int h, int channels, const std::vector<float>& k) {
  const int radius = static_cast<int>(k.size() / 2);
  const auto ch = static_cast<std::size_t>(channels);
  const std::size_t rowFloats = static_cast<std::size_t>(w) * ch;
  forRows(h, [&](int begin, int end) {
    std::vector<float> padded(rowFloats + 2 * static_cast<std::size_t>(radius) * ch, 0.0f);
    for (int y = begin; y < end; ++y) {
      float* row = data + rowFloats * static_cast<std::size_t>(y);
      if (allPositiveZero(row, rowFloats)) continue;
      std::copy(row, row + rowFloats,
                padded.begin() + static_cast<std::ptrdiff_t>(radius * channels));
      const float* centre = padded.data() + static_cast<std::size_t>(radius) * ch;
      const float k0 = k[static_cast<std::size_t>(radius)];
      for (std::size_t i = 0; i < rowFloats; ++i)
        row[i] = centre[i] * k0;
      for (int j = 1; j <= radius; ++j) {
        const float kj = k[static_cast<std::size_t>(radius + j)];
        const float* left = centre - static_cast<std::size_t>(j) * ch;
        const float* right = centre + static_cast<std::size_t>(j) * ch;
        for (std::size_t i = 0; i < rowFloats; ++i)
          row[i] += (left[i] + right[i]) * kj;
      }
    }
  });
}

// Along columns: each output row is a weighted sum of input rows. The
// picture goes in strips of columns, each copied out whole before it is
// overwritten: the strips run in parallel from the start, where a copy of
// the whole picture would be one serial pass over it first, and a strip's
// rows stay in cache while the taps read them.
void blurColumns(float* data, int w, int h, int channels, const std::vector<float>& k) {
  constexpr std::size_t kStrip = 64; // floats
  const int radius = static_cast<int>(k.size() / 2);
  const std::size_t rowFloats = static_cast<std::size_t>(w) * static_cast<std::size_t>(channels);
  const std::size_t strips = (rowFloats + kStrip - 1) / kStrip;
  forRows(static_cast<int>(strips), [&](int begin, int end) {
    std::vector<float> source(kStrip * static_cast<std::size_t>(h));
    // Rows of the strip above each row (and above the end) that hold
    // anything but +0.0.
    std::vector<int> heldAbove(static_cast<std::size_t>(h) + 1);
    for (int s = begin; s < end; ++s) {
      const std::size_t x0 = static_cast<std::size_t>(s) * kStrip;
      const std::size_t n = std::min(kStrip, rowFloats - x0);
      for (int y = 0; y < h; ++y) {
        const float* in = data + rowFloats * static_cast<std::size_t>(y) + x0;
        std::copy(in, in + n, source.begin() + static_cast<std::ptrdiff_t>(n * std::size_t(y)));
        heldAbove[static_cast<std::size_t>(y) + 1] =
            heldAbove[static_cast<std::size_t>(y)] + (allPositiveZero(in, n) ? 0 : 1);
      }
      for (int y = 0; y < h; ++y) {
        float* out = data + rowFloats * static_cast<std::size_t>(y) + x0;
        const auto low = static_cast<std::size_t>(std::max(y - radius, 0));
        const auto high = static_cast<std::size_t>(std::min(y + radius + 1, h));
        if (heldAbove[high] == heldAbove[low]) {
          std::fill_n(out, n, 0.0f); // every tap reads +0.0
          continue;
        }
        const float* centre = source.data() + n * static_cast<std::size_t>(y);
        const float k0 = k[static_cast<std::size_t>(radius)];
        for (std::size_t i = 0; i < n; ++i)
          out[i] = centre[i] * k0;
        for (int j = 1; j <= radius; ++j) {
          const float kj = k[static_cast<std::size_t>(radius + j)];
          const bool up = y - j >= 0, down = y + j < h;
          const float* a = up ? centre - n * static_cast<std::size_t>(j) : nullptr;
          const float* b = down ? centre + n * static_cast<std::size_t>(j) : nullptr;
          if (a && b) {
            for (std::size_t i = 0; i < n; ++i)
              out[i] += (a[i] + b[i]) * kj;
          } else if (a || b) {
            const float* one = a ? a : b;
            for (std::size_t i = 0; i < n; ++i)
              out[i] += one[i] * kj;
          }
        }
      }
    }
  });
}

} // namespace

ColorFilterRef makeColorMatrixFilter(const std::array<float, 20>& matrix) {
  return std::make_shared<MatrixFilter>(matrix);
}

ColorFilterRef makeLumaFilter() {
  return std::make_shared<LumaFilter>();
}

ColorFilterRef makeBlendColorFilter(const Color4f& srgb, BlendMode mode) {
  return std::make_shared<BlendColorFilter>(srgb, mode);
}

ImageFilterRef makeBlurFilter(float sigmaX, float sigmaY, ColorFilterRef then) {
  return std::make_shared<const ImageFilter>(ImageFilter{sigmaX, sigmaY, std::move(then)});
}

void gaussianBlur(float* data, int w, int h, int channels, float sigmaX, float sigmaY) {
  if (w <= 0 || h <= 0 || channels <= 0) return;
  sigmaX = saneSigma(sigmaX);
  sigmaY = saneSigma(sigmaY);
  if (sigmaX > 0) blurRows(data, w, h, channels, gaussianKernel(sigmaX));
  if (sigmaY > 0) blurColumns(data, w, h, channels, gaussianKernel(sigmaY));
}

} // namespace tarn::gfx
