#pragma once
// Colour filters, image filters and the Gaussian blur they and mask filters use.
#include "gfx/blend.h"
#include "gfx/types.h"

#include <array>
#include <memory>
#include <vector>

namespace tarn::gfx {

// Sigmas come from files and expressions: larger ones are treated as this.
inline constexpr float kMaxBlurSigma = 500.0f;

class ColorFilter {
public:
  virtual ~ColorFilter() = default;
  // Filters n linear premultiplied RGBA pixels in place.
  virtual void filterRow(float* rgba, int n) const = 0;
};
using ColorFilterRef = std::shared_ptr<const ColorFilter>;

// A 4×5 row-major matrix over unpremultiplied (r, g, b, a, 1), results
// clamped to 0..1, then premultiplied again.
ColorFilterRef makeColorMatrixFilter(const std::array<float, 20>& matrix);
// Alpha becomes the colour's luminance (Rec. 709 weights on linear values), colour black.
ColorFilterRef makeLumaFilter();
// Blends a constant colour (sRGB, straight alpha) over or under each pixel with a mode.
ColorFilterRef makeBlendColorFilter(const Color4f& srgb, BlendMode mode);

// An image filter: a Gaussian blur of the layer (transparent beyond its
// edges), optionally followed by a colour filter. Sigmas are in the layer's
// local units and scale with the matrix.
struct ImageFilter {
  float sigmaX = 0, sigmaY = 0;
  ColorFilterRef colorFilter;
};
using ImageFilterRef = std::shared_ptr<const ImageFilter>;
ImageFilterRef makeBlurFilter(float sigmaX, float sigmaY, ColorFilterRef then = nullptr);

// Blurs a w × h image of `channels` floats per pixel in place with a
// Gaussian of the given sigmas (pixels), treating the outside as 0. Sigmas
// that are NaN, negative or below 0.01 leave that direction alone; above
// kMaxBlurSigma they are clamped. Rows and columns run on the row runner.
void gaussianBlur(float* data, int w, int h, int channels, float sigmaX, float sigmaY);

} // namespace tarn::gfx
