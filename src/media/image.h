#pragma once
// Still images: reading raster files and SVG drawings into 8-bit RGBA
// pictures, measuring them, and writing PNG files.
#include "media/svg.h"
#include "media/video.h"

#include <memory>
#include <string>

namespace tarn::media {

// By extension: png, jpg, jpeg, bmp, tga, gif, psd, svg (any case).
bool isImageFile(const std::string& path);
bool isSvgFile(const std::string& path);
// The extensions isImageFile accepts, as "png, jpg, …" for messages.
std::string imageKindsText();

// Decodes a file into pixels8 (straight RGBA as the file stores it). SVG
// drawings are drawn at their size, the longer side at most 4096 pixels.
bool loadImage(const std::string& path, VideoFrame& out, std::string* error = nullptr);
// The same for a file's content held in memory.
bool decodeImage(const std::string& bytes, bool isSvg, VideoFrame& out,
                 std::string* error = nullptr);
// The picture's size without decoding its pixels (an SVG's own size, unlimited).
bool imageSize(const std::string& path, int& width, int& height, std::string* error = nullptr);
// The same with the size the file stores its pixels at, before a camera's
// EXIF orientation turns them (the shown size for every other file).
struct ImageSize {
  int width = 0;
  int height = 0;
  int storedWidth = 0;
  int storedHeight = 0;
};
bool imageSize(const std::string& path, ImageSize& size, std::string* error = nullptr);

// Parsed SVG drawings; clipPath elements are removed first, so drawings show
// unclipped.
std::unique_ptr<SvgImage> readSvg(const std::string& path);
std::unique_ptr<SvgImage> parseSvg(std::string text);

// Writes pixels8 as a PNG file; the folder must exist.
bool savePng(const std::string& path, const VideoFrame& picture, std::string* error = nullptr);

} // namespace tarn::media
