#include "media/image.h"

#include "core/base/log.h"
#include "core/base/numeric.h"
#include "media/ff_common.h"
#include "media/raster.h"
#include "media/regular_file.h"

#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

namespace tarn::media {

using detail::setError;

namespace {

constexpr std::array<std::string_view, 8> kImageKinds = {"png", "jpg", "jpeg", "bmp",
                                                         "tga", "gif", "psd",  "svg"};

// The lower-cased text after the last ".", or none without a dot.
std::optional<std::string> extensionOf(const std::string& path) {
  auto dot = path.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string ext = path.substr(dot + 1);
  for (auto& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

constexpr float kLongestSide = kSvgLargestSide;

bool drawSvg(std::unique_ptr<SvgImage> drawing, VideoFrame& out, std::string* error) {
  if (!drawing || drawing->width < 1 || drawing->height < 1) {
    setError(error, "not a readable SVG");
    return false;
  }
  const float s = std::min(1.0f, kLongestSide / std::max(drawing->width, drawing->height));
  const int width = std::max(1, core::saturateToInt32(std::ceil(s * drawing->width)));
  const int height = std::max(1, core::saturateToInt32(std::ceil(s * drawing->height)));
  out.width = width;
  out.height = height;
  out.pixels8.assign(static_cast<std::size_t>(width) * height * 4, 0);
  out.pixels16.clear();
  out.planes.reset();
  rasterizeSvg(*drawing, s, out.pixels8.data(), width, height);
  return true;
}

// Files larger than this hold no picture within the pixel cap, whatever
// their format packs per pixel.
constexpr std::uintmax_t kMaxImageFileBytes = 2 * kMaxImageBytes;
// The size probe reads no further: every header lies well within it.
constexpr std::size_t kHeaderProbeBytes = 4u << 20;

// Up to `limit` bytes of a regular file; false when it does not open, or
// when it is longer than the limit and `whole` is asked.
bool readFile(const std::string& path, std::size_t limit, bool whole, std::string& bytes,
              std::string* error) {
  std::uintmax_t length = 0;
  if (!readRegularFile(path, limit, bytes, length, error)) return false;
  if (whole && length > limit) {
    core::logLine("media", "image: " + path + ": the file is larger than " +
                               std::to_string(limit >> 20) + " MB");
    setError(error, "not a readable image");
    return false;
  }
  return true;
}

// The outcome of a raster read as the caller sees it: a refused size is
// "not a readable image" with its reason in the log.
bool report(const RasterResult& result, const std::string& what, std::string* error) {
  if (result.ok) return true;
  if (result.tooLarge) {
    core::logLine("media", "image: " + what + ": " + result.reason);
    setError(error, "not a readable image");
  } else {
    setError(error, result.reason);
  }
  return false;
}

bool decodeBytes(const std::string& bytes, const std::string& what, VideoFrame& out,
                 std::string* error) {
  return report(
      decodeRaster(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out), what,
      error);
}

struct PngOut {
  std::FILE* file;
  bool ok;
};

void writePngBytes(void* context, void* data, int size) {
  auto* out = static_cast<PngOut*>(context);
  if (out->ok && size > 0 &&
      std::fwrite(data, 1, static_cast<std::size_t>(size), out->file) !=
          static_cast<std::size_t>(size))
    out->ok = false;
}

} // namespace

std::string imageKindsText() {
  std::string text;
  for (std::string_view ext : kImageKinds)
    text.append(text.empty() ? "" : ", ").append(ext);
  return text;
}

bool isImageFile(const std::string& path) {
  auto ext = extensionOf(path);
  return ext && std::find(kImageKinds.begin(), kImageKinds.end(), *ext) != kImageKinds.end();
}

bool isSvgFile(const std::string& path) {
  auto ext = extensionOf(path);
  return ext && *ext == "svg";
}

std::unique_ptr<SvgImage> parseSvg(std::string text) {
  std::size_t pos = text.size() >= 9 ? text.find("<clipPath") : std::string::npos;
  if (pos == std::string::npos) return parseSvgDocument(text);
  // The text around the clip paths is copied once: erasing each in place
  // would move the rest of a large file once per clip path.
  std::string kept;
  kept.reserve(text.size());
  std::size_t from = 0;
  while (pos != std::string::npos) {
    const std::size_t gt = text.find('>', pos);
    if (gt == std::string::npos) break;
    std::size_t end;
    if (text[gt - 1] == '/') {
      end = gt + 1;
    } else {
      const std::size_t close = text.find("</clipPath>", gt);
      end = close == std::string::npos ? text.size() : close + 11;
    }
    kept.append(text, from, pos - from);
    from = end;
    pos = text.find("<clipPath", end);
  }
  kept.append(text, from, std::string::npos);
  return parseSvgDocument(kept);
}

namespace {

// The drawing of an SVG file, or null: then `error` holds the refusal of a
// path that is no regular file, and stays empty for an unreadable drawing.
std::unique_ptr<SvgImage> readSvgFile(const std::string& path, std::string& error) {
  std::string text;
  std::uintmax_t length = 0;
  if (!readRegularFile(path, kMaxImageFileBytes, text, length, &error)) {
    if (error != kNotRegularFile) error.clear();
    return nullptr;
  }
  if (length > kMaxImageFileBytes) {
    core::logLine("media", "image: " + path + ": the file is larger than " +
                               std::to_string(kMaxImageFileBytes >> 20) + " MB");
    return nullptr;
  }
  return parseSvg(std::move(text));
}

bool unreadableSvg(const std::string& refusal, std::string* error) {
  setError(error, refusal.empty() ? std::string("not a readable SVG") : refusal);
  return false;
}

} // namespace

std::unique_ptr<SvgImage> readSvg(const std::string& path) {
  std::string refusal;
  return readSvgFile(path, refusal);
}

bool loadImage(const std::string& path, VideoFrame& out, std::string* error) {
  if (isSvgFile(path)) {
    std::string refusal;
    std::unique_ptr<SvgImage> drawing = readSvgFile(path, refusal);
    if (!drawing) return unreadableSvg(refusal, error);
    return drawSvg(std::move(drawing), out, error);
  }
  std::string bytes;
  if (!readFile(path, kMaxImageFileBytes, true, bytes, error)) return false;
  return decodeBytes(bytes, path, out, error);
}

bool decodeImage(const std::string& bytes, bool isSvg, VideoFrame& out, std::string* error) {
  if (isSvg) return drawSvg(parseSvg(bytes), out, error);
  return decodeBytes(bytes, "image in memory", out, error);
}

bool imageSize(const std::string& path, int& width, int& height, std::string* error) {
  ImageSize size;
  if (!imageSize(path, size, error)) return false;
  width = size.width;
  height = size.height;
  return true;
}

bool imageSize(const std::string& path, ImageSize& size, std::string* error) {
  if (isSvgFile(path)) {
    std::string refusal;
    auto drawing = readSvgFile(path, refusal);
    if (!drawing || drawing->width < 1 || drawing->height < 1) return unreadableSvg(refusal, error);
    size.width = size.storedWidth = core::saturateToInt32(std::ceil(drawing->width));
    size.height = size.storedHeight = core::saturateToInt32(std::ceil(drawing->height));
    return true;
  }
  std::string bytes;
  if (!readFile(path, kHeaderProbeBytes, false, bytes, error)) return false;
  ImageSize read;
  const RasterResult result =
      rasterSize(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), read.width,
                 read.height, &read.storedWidth, &read.storedHeight);
  if (!result.ok) {
    setError(error, result.reason);
    return false;
  }
  size = read;
  return true;
}

bool savePng(const std::string& path, const VideoFrame& picture, std::string* error) {
  const std::size_t needed = static_cast<std::size_t>(std::max(picture.width, 0)) *
                             static_cast<std::size_t>(std::max(picture.height, 0)) * 4;
  // A picture whose pixels do not match its size would be read past its end.
  bool ok = picture.width >= 1 && picture.height >= 1 && picture.pixels8.size() >= needed;
  // The file is written here, not by stb, which does not check its writes:
  // a full disk would leave a cut-off file reported as written.
  std::FILE* file = ok ? std::fopen(path.c_str(), "wb") : nullptr;
  if (file) {
    PngOut out{file, true};
    ok = stbi_write_png_to_func(writePngBytes, &out, picture.width, picture.height, 4,
                                picture.pixels8.data(), picture.width * 4) != 0 &&
         out.ok;
    ok = std::fclose(file) == 0 && ok;
  }
  if (!file || !ok) {
    setError(error, "cannot write " + path);
    return false;
  }
  return true;
}

} // namespace tarn::media
