/*
 * Colour filters that rewrite a row of premultiplied RGBA floats in place, and a Gaussian blur for
 * interleaved float images. The filters take their parameters at construction and are handed out
 * as shared pointers by the factories near the end. The blur is separable: gaussianBlur limits
 * each sigma, builds a kernel for it and runs blurLines first along rows, then along columns of
 * that result.
 */
#include "render/gfx/filters.h"

#include "render/gfx/colour.h"
#include "render/gfx/parallel.h"

#include <cmath>

namespace tarn::gfx {

namespace {

class MatrixFilter final : public ColorFilter {
public:
  explicit MatrixFilter(const std::array<float, 20>& m) : m_(m) {}
  void filterRow(float* px, int n) const override {
    for (int i = 0; i < n; ++i) {
      float* p = px + i * 4;
      const float a = p[3];
      // Zero alpha has no colour to recover, so it enters the matrix as black; the alpha weight
      // and the constant can still produce colour.
      const float inv = a > 0 ? 1 / a : 0;
      const float in[4] = {p[0] * inv, p[1] * inv, p[2] * inv, a};
      float out[4];
      for (int r = 0; r < 4; ++r) {
        const float* row = m_.data() + r * 5;
        const float v = row[0] * in[0] + row[1] * in[1] + row[2] * in[2] + row[3] * in[3] + row[4];
        // NaN needs its own test: std::max and std::min in this argument order would pass it
        // through.
        out[r] = std::isnan(v) ? 0.0f : std::min(std::max(v, 0.0f), 1.0f);
      }
      // Multiplying by the new alpha, not the old, keeps the result premultiplied.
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
      // Opaque white gives alpha 1; white at half alpha, stored as 0.5 per channel, gives 0.5.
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
    // The constant colour is the source and the row is both destination and output, so the blender
    // must accept that overlap.
    blender_->blendRow(src.data(), px, px, n);
  }

private:
  Color4f c_;
  BlenderRef blender_;
};

// Needs sigma above zero, since the exponent divides by its square. Sigma 1 gives radius 3 and 7
// weights.
std::vector<float> gaussianKernel(float sigma) {
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<float> k(static_cast<std::size_t>(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    const double v = std::exp(-0.5 * double(i) * double(i) / (double(sigma) * sigma));
    k[static_cast<std::size_t>(i + radius)] = static_cast<float>(v);
    sum += v;
  }
  // Weights summing to 1 keep flat areas at their value; for sigma 1 the centre becomes 1 / 2.506,
  // about 0.399.
  for (float& v : k)
    v = static_cast<float>(v / sum);
  return k;
}

// Zero means no blur on that axis; the upper cap bounds the kernel's length, even for an infinite
// sigma.
float saneSigma(float s) {
  if (std::isnan(s) || s < 0.01f) return 0;
  return std::min(s, kMaxBlurSigma);
}

// One pass along lines of `count` samples spaced `step` floats apart, the
// lines themselves `lineStep` apart.
void blurLines(float* data, int lines, int count, std::size_t lineStep, std::size_t step,
               int channels, const std::vector<float>& k) {
  const int radius = static_cast<int>(k.size() / 2);
  forRows(lines, [&](int begin, int end) {
    // Results overwrite the samples in place, so each line is copied first; the buffer belongs to
    // one block of lines and is not shared.
    std::vector<float> line(static_cast<std::size_t>(count) * static_cast<std::size_t>(channels));
    for (int l = begin; l < end; ++l) {
      float* base = data + lineStep * static_cast<std::size_t>(l);
      for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
          line[static_cast<std::size_t>(i * channels + c)] =
              base[step * static_cast<std::size_t>(i) + static_cast<std::size_t>(c)];
      for (int i = 0; i < count; ++i) {
        // Samples past the ends count as zero and the weights are not rescaled, so edges fade:
        // with sigma 1, a flat line of 1 ends at about 0.70.
        const int lo = std::max(0, i - radius), hi = std::min(count - 1, i + radius);
        for (int c = 0; c < channels; ++c) {
          float acc = 0;
          for (int j = lo; j <= hi; ++j)
            acc += line[static_cast<std::size_t>(j * channels + c)] *
                   k[static_cast<std::size_t>(j - i + radius)];
          base[step * static_cast<std::size_t>(i) + static_cast<std::size_t>(c)] = acc;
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
  const auto ch = static_cast<std::size_t>(channels);
  const std::size_t rowFloats = static_cast<std::size_t>(w) * ch;
  if (sigmaX > 0) blurLines(data, h, w, rowFloats, ch, channels, gaussianKernel(sigmaX));
  if (sigmaY > 0) blurLines(data, w, h, ch, rowFloats, channels, gaussianKernel(sigmaY));
}

} // namespace tarn::gfx
