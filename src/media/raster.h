#pragma once
// Raster image decoding from bytes in memory: JPEG through libjpeg-turbo,
// PNG through libpng, BMP, GIF, PSD and TGA through stb_image once their
// header says that is what they are. Every picture's size is read from its
// header and checked before any pixel is decoded.
#include "media/video.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn::media {

// Pictures are refused beyond the renderer's texture limit on either side,
// or beyond this many bytes of RGBA pixels.
inline constexpr int kMaxImageSide = 16'384;
inline constexpr std::size_t kMaxImageBytes = std::size_t{256} << 20;

enum class RasterKind { Unknown, Jpeg, Png, Bmp, Gif, Psd, Tga };

// The kind the content's first bytes announce (not the file name).
RasterKind rasterKind(const std::uint8_t* data, std::size_t size);

// Why a picture of this size is not decoded, or empty when it may be.
std::string imageSizeRefusal(std::int64_t width, std::int64_t height);

struct RasterResult {
  bool ok = false;
  // The picture was refused for its size before decoding; `reason` says why.
  bool tooLarge = false;
  std::string reason; // on failure: the decoder's reason
};

// The picture's size from its header alone, as shown: a JPEG whose EXIF
// orientation turns it a quarter has its sides swapped. The stored size, as
// the file lays its pixels out, where asked for.
RasterResult rasterSize(const std::uint8_t* data, std::size_t size, int& width, int& height,
                        int* storedWidth = nullptr, int* storedHeight = nullptr);
// Decodes into pixels8 (straight RGBA, as the file stores the values),
// turned for display as a JPEG's EXIF orientation says.
RasterResult decodeRaster(const std::uint8_t* data, std::size_t size, VideoFrame& out);

} // namespace tarn::media
