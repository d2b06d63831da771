#include "media/image.h"

#include "core/base/numeric.h"
#include "media/ff_common.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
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

constexpr float kLongestSide = 4096.0f;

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

bool takeDecoded(unsigned char* data, int width, int height, VideoFrame& out, std::string* error) {
  if (!data) {
    const char* reason = stbi_failure_reason();
    setError(error, reason ? reason : "cannot decode image");
    return false;
  }
  out.width = width;
  out.height = height;
  out.pixels8.assign(data, data + static_cast<std::size_t>(width) * height * 4);
  out.pixels16.clear();
  out.planes.reset();
  stbi_image_free(data);
  return true;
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

std::unique_ptr<SvgImage> readSvg(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  std::string text{std::istreambuf_iterator<char>(file), {}};
  return parseSvg(std::move(text));
}

bool loadImage(const std::string& path, VideoFrame& out, std::string* error) {
  if (isSvgFile(path)) return drawSvg(readSvg(path), out, error);
  int width = 0, height = 0, channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &width, &height, &channels, 4);
  return takeDecoded(data, width, height, out, error);
}

bool decodeImage(const std::string& bytes, bool isSvg, VideoFrame& out, std::string* error) {
  if (isSvg) return drawSvg(parseSvg(bytes), out, error);
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    setError(error, "cannot decode image");
    return false;
  }
  int width = 0, height = 0, channels = 0;
  unsigned char* data =
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                            static_cast<int>(bytes.size()), &width, &height, &channels, 4);
  return takeDecoded(data, width, height, out, error);
}

bool imageSize(const std::string& path, int& width, int& height, std::string* error) {
  if (isSvgFile(path)) {
    auto drawing = readSvg(path);
    if (!drawing || drawing->width < 1 || drawing->height < 1) {
      setError(error, "not a readable SVG");
      return false;
    }
    width = core::saturateToInt32(std::ceil(drawing->width));
    height = core::saturateToInt32(std::ceil(drawing->height));
    return true;
  }
  int channels = 0;
  if (!stbi_info(path.c_str(), &width, &height, &channels)) {
    const char* reason = stbi_failure_reason();
    setError(error, reason ? reason : "unsupported image");
    return false;
  }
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
