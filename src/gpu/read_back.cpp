// Read-back of whole images into packed sRGB rows. The processor device has
// finished all submitted work when submit returns, so a read is a conversion.
#include "core/base/srgb.h"
#include "core/base/thread_pool.h"
#include "gpu/context.h"
#include "gpu/half.h"
#include "gpu/shader_math.h"

#include <cmath>
#include <cstring>

namespace tarn::gpu {
namespace {

using cpu::float4;

enum class Source { LinearFloat, Encoded8, Unreadable };

Source sourceOf(cpu::TextureFormat format) {
  switch (format) {
  case cpu::TextureFormat::RGBA32Float:
  case cpu::TextureFormat::RGBA16Float:
    return Source::LinearFloat;
  case cpu::TextureFormat::RGBA8Unorm:
  case cpu::TextureFormat::RGBA8UnormSrgb:
  case cpu::TextureFormat::BGRA8Unorm:
    return Source::Encoded8;
  default:
    return Source::Unreadable;
  }
}

float4 loadLinear(const cpu::Texture& texture, int x, int y) {
  if (texture.format() == cpu::TextureFormat::RGBA32Float) return texture.row<const float4>(y)[x];
  const std::uint16_t* h = texture.row<const std::uint16_t>(y) + 4 * x;
  return {cpu::halfToFloat(h[0]), cpu::halfToFloat(h[1]), cpu::halfToFloat(h[2]),
          cpu::halfToFloat(h[3])};
}

// Encoded (sRGB) values from 0 to 1 of an 8-bit texel, premultiplied.
float4 loadEncoded(const cpu::Texture& texture, int x, int y) {
  const std::uint8_t* p = texture.row<const std::uint8_t>(y) + 4 * x;
  const bool bgra = texture.format() == cpu::TextureFormat::BGRA8Unorm;
  return {(bgra ? p[2] : p[0]) / 255.0f, p[1] / 255.0f, (bgra ? p[0] : p[2]) / 255.0f,
          p[3] / 255.0f};
}

// The texel as sRGB-encoded values, premultiplied or straight as asked.
// Integer destinations get the premultiplied colour clamped into range first.
float4 encode(const cpu::Texture& texture, Source source, int x, int y, bool premultiplied,
              bool normalized) {
  if (source == Source::Encoded8) {
    float4 c = loadEncoded(texture, x, y);
    if (premultiplied) return c;
    const float inv = c.w > 0.0f ? 1.0f / c.w : 0.0f;
    return {c.x * inv, c.y * inv, c.z * inv, c.w};
  }
  float4 c = loadLinear(texture, x, y);
  if (normalized) {
    c.w = cpu::clamp(c.w, 0.0f, 1.0f);
    c = {cpu::clamp(c.x, 0.0f, c.w), cpu::clamp(c.y, 0.0f, c.w), cpu::clamp(c.z, 0.0f, c.w), c.w};
  }
  const float inv = c.w != 0.0f ? 1.0f / c.w : 0.0f;
  // Float destinations keep negative values: the curve mirrored through 0.
  float4 s{core::srgbEncodeMirrored(c.x * inv), core::srgbEncodeMirrored(c.y * inv),
           core::srgbEncodeMirrored(c.z * inv), c.w};
  if (premultiplied) s = {s.x * c.w, s.y * c.w, s.z * c.w, c.w};
  return s;
}

// The texel as codes of 0 … maxCode (255 or 65535). Straight colours of a
// linear source take the one rounding of encoded codes, so the export and
// the frame cache hold the same bytes; the rest is rounded as unit values.
void encodeCodes(const cpu::Texture& texture, Source source, int x, int y, bool premultiplied,
                 std::uint32_t maxCode, std::uint32_t out[4]) {
  if (source == Source::LinearFloat && !premultiplied) {
    float4 c = loadLinear(texture, x, y);
    c.w = cpu::clamp(c.w, 0.0f, 1.0f);
    const float inv = c.w != 0.0f ? 1.0f / c.w : 0.0f;
    const float v[3] = {cpu::clamp(c.x, 0.0f, c.w) * inv, cpu::clamp(c.y, 0.0f, c.w) * inv,
                        cpu::clamp(c.z, 0.0f, c.w) * inv};
    for (int k = 0; k < 3; ++k)
      out[k] = maxCode == 255 ? core::srgbByte(v[k]) : core::srgbWord(v[k]);
    out[3] = core::unitToCode(c.w, maxCode);
    return;
  }
  const float4 c = encode(texture, source, x, y, premultiplied, true);
  out[0] = core::unitToCode(c.x, maxCode);
  out[1] = core::unitToCode(c.y, maxCode);
  out[2] = core::unitToCode(c.z, maxCode);
  out[3] = core::unitToCode(c.w, maxCode);
}

} // namespace

std::uint16_t halfToUnorm16(std::uint16_t half) {
  float v = cpu::halfToFloat(half);
  if (!std::isfinite(v)) v = (half & 0x8000u) ? -65504.0f : 65504.0f;
  return static_cast<std::uint16_t>(core::unitToCode(v, 65535));
}

bool Context::readPixels(const TextureImage& image, ColorType colorType, int bytesPerPixel,
                         bool premultiplied, std::vector<std::uint8_t>& out) {
  const cpu::Texture& texture = image.texture;
  if (!texture.valid()) return false;
  const Source source = sourceOf(texture.format());
  if (source == Source::Unreadable) return false;
  const int expected = colorType == ColorType::RGBA8888 || colorType == ColorType::BGRA8888 ? 4
                       : colorType == ColorType::RGBA_F32                                   ? 16
                                                                                            : 8;
  if (bytesPerPixel != expected) return false;
  submit(false); // what the thread drew reaches the image first

  const int width = texture.width(), height = texture.height();
  std::vector<std::uint8_t> result(std::size_t(width) * std::size_t(height) *
                                   std::size_t(bytesPerPixel));
  const bool normalized = colorType != ColorType::RGBA_F16 && colorType != ColorType::RGBA_F32;
  // Each texel is encoded on its own: a whole frame is split over the pool
  // by rows, as the frame cache's copy of every shown frame is read here.
  core::parallelForRows(height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* row = result.data() + std::size_t(y) * std::size_t(width) * bytesPerPixel;
      for (int x = 0; x < width; ++x) {
        std::uint8_t* px = row + std::size_t(x) * bytesPerPixel;
        switch (colorType) {
        case ColorType::RGBA8888:
        case ColorType::BGRA8888: {
          std::uint32_t k[4];
          encodeCodes(texture, source, x, y, premultiplied, 255, k);
          const bool bgra = colorType == ColorType::BGRA8888;
          px[0] = std::uint8_t(bgra ? k[2] : k[0]);
          px[1] = std::uint8_t(k[1]);
          px[2] = std::uint8_t(bgra ? k[0] : k[2]);
          px[3] = std::uint8_t(k[3]);
          break;
        }
        case ColorType::RGBA16Unorm: {
          std::uint32_t k[4];
          encodeCodes(texture, source, x, y, premultiplied, 65535, k);
          const std::uint16_t v[4] = {std::uint16_t(k[0]), std::uint16_t(k[1]), std::uint16_t(k[2]),
                                      std::uint16_t(k[3])};
          std::memcpy(px, v, sizeof v);
          break;
        }
        case ColorType::RGBA_F16: {
          const float4 c = encode(texture, source, x, y, premultiplied, normalized);
          const std::uint16_t v[4] = {cpu::floatToHalf(c.x), cpu::floatToHalf(c.y),
                                      cpu::floatToHalf(c.z), cpu::floatToHalf(c.w)};
          std::memcpy(px, v, sizeof v);
          break;
        }
        case ColorType::RGBA_F32: {
          const float4 c = encode(texture, source, x, y, premultiplied, normalized);
          std::memcpy(px, &c, sizeof c);
          break;
        }
        }
      }
    }
  });
  out = std::move(result);
  return true;
}

bool Context::readRgba8(const TextureImage& image, std::vector<std::uint8_t>& out,
                        bool premultiplied) {
  return readPixels(image, ColorType::RGBA8888, 4, premultiplied, out);
}

bool Context::readRgba16(const TextureImage& image, std::vector<std::uint16_t>& out) {
  std::vector<std::uint8_t> bytes;
  if (readPixels(image, ColorType::RGBA16Unorm, 8, false, bytes)) {
    out.resize(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return true;
  }
  if (!readPixels(image, ColorType::RGBA_F16, 8, false, bytes)) return false;
  out.resize(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint16_t half;
    std::memcpy(&half, bytes.data() + 2 * i, 2);
    out[i] = halfToUnorm16(half);
  }
  return true;
}

} // namespace tarn::gpu
