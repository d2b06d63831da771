#pragma once
// What the context hands the 2D library: a texture paired with the colour
// type, colour space and alpha type it is drawn and sampled with. The 2D
// library's images and surfaces are built over these.
#include "gpu/device.h"

#include <memory>

namespace tarn::gpu {

enum class ColorType { RGBA8888, BGRA8888, RGBA_F16, RGBA_F32, RGBA16Unorm };
enum class ColorSpace { Srgb, LinearSrgb };
enum class AlphaType { Premultiplied, Unpremultiplied, Opaque };
// How sub-pixel text is laid out on a window.
enum class PixelGeometry { Unknown, RgbHorizontal, BgrHorizontal, RgbVertical, BgrVertical };

struct TextureImage {
  cpu::Texture texture;
  ColorType colorType = ColorType::RGBA_F32;
  ColorSpace colorSpace = ColorSpace::LinearSrgb;
  AlphaType alphaType = AlphaType::Premultiplied;
  int width() const { return texture.width(); }
  int height() const { return texture.height(); }
};

struct TextureSurface {
  cpu::Texture texture;
  ColorType colorType = ColorType::RGBA_F32;
  ColorSpace colorSpace = ColorSpace::LinearSrgb;
  PixelGeometry pixelGeometry = PixelGeometry::Unknown;
};

// The one linear-sRGB colour space of the process.
inline ColorSpace linearSrgb() {
  return ColorSpace::LinearSrgb;
}

} // namespace tarn::gpu
