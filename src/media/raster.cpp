// Raster decoding. JPEG and PNG go to libjpeg-turbo and libpng, which are
// hardened against hostile files; stb_image only ever sees content whose
// header names one of its other formats, so its JPEG and PNG decoders are
// never reached. Both C libraries report errors by long jumps, so the
// functions that call them hold no object that needs destroying.
#include "media/raster.h"

#include "media/exif.h"

#include <jpeglib.h>
#include <png.h>
#include <stb_image.h>

#include <jerror.h> // after jpeglib.h, which it needs

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace tarn::media {

namespace {

// Progressive JPEG files may hold thousands of scans, each a full pass over
// the picture; real ones have a dozen.
constexpr int kMaxJpegScans = 500;

// What a decoder holds for each pixel while it works: the RGBA picture, and
// for GIF stb_image's canvases and history byte over a first picture that
// may be as large as the screen.
constexpr int kRgbaBytes = 4;
constexpr int kGifBytes = 9;

bool sizeAllowed(std::int64_t width, std::int64_t height, int bytesPerPixel = kRgbaBytes) {
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
                 static_cast<std::uint64_t>(bytesPerPixel) <=
             kMaxImageBytes;
}

std::string sizeRefusal(std::int64_t width, std::int64_t height, int bytesPerPixel) {
  if (sizeAllowed(width, height, bytesPerPixel)) return {};
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  if (width < 1 || height < 1) return size + " pixels is no picture";
  if (width > kMaxImageSide || height > kMaxImageSide)
    return size + " pixels is more than " + std::to_string(kMaxImageSide) + " on a side";
  const std::string cap = std::to_string(kMaxImageBytes >> 20) + " MB";
  if (bytesPerPixel != kRgbaBytes) return size + " pixels needs more than " + cap + " to decode";
  return size + " pixels is more than " + cap + " of pixels";
}

// Where a GIF's first image descriptor starts (just past its 0x2C), or 0
// when its blocks end before a whole one. The blocks are walked as
// stb_image walks them (a graphic control extension of another length than
// four is skipped by that length alone), so both find the same picture.
std::size_t gifFrameAt(const std::uint8_t* d, std::size_t size) {
  std::size_t at = 13; // signature and screen descriptor
  if (size < at) return 0;
  if (d[10] & 0x80) at += std::size_t{3} << ((d[10] & 7) + 1); // global colour table
  while (at < size) {
    const std::uint8_t block = d[at++];
    if (block == 0x2C) return size - at >= 9 ? at : 0;
    if (block != 0x21 || at >= size) return 0; // trailer or damage
    const std::uint8_t label = d[at++];
    if (label == 0xF9 && at < size && d[at] != 4) {
      at += std::size_t{d[at]} + 1;
      continue;
    }
    while (at < size && d[at] != 0)
      at += std::size_t{d[at]} + 1;
    ++at; // the terminating empty sub-block
  }
  return 0;
}

// Room for the pixels, or false when there is not enough memory.
bool makeRoom(std::vector<std::uint8_t>& pixels, int width, int height) noexcept {
  try {
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// What a decode run shares with its error handler; plain data only.
struct Job {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
  bool headerOnly = false;
  RasterKind kind = RasterKind::Unknown;
  bool gif = false;
  int width = 0, height = 0;
  // How the camera says the stored picture is to be turned for display.
  detail::Orientation orientation;
  bool tooLarge = false;
  std::vector<std::uint8_t>* pixels = nullptr;
  std::vector<std::uint8_t*>* rows = nullptr;
  char message[JMSG_LENGTH_MAX] = {};
};

void keepMessage(Job& job, const char* text) {
  std::snprintf(job.message, sizeof job.message, "%s", text ? text : "");
}

// --- PNG ---------------------------------------------------------------

void pngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* job = static_cast<Job*>(png_get_io_ptr(png));
  if (count > job->size - job->at) png_error(png, "unexpected end of file");
  std::memcpy(out, job->data + job->at, count);
  job->at += count;
}

void pngFail(png_structp png, png_const_charp message) {
  keepMessage(*static_cast<Job*>(png_get_error_ptr(png)), message);
  png_longjmp(png, 1);
}

void pngWarn(png_structp, png_const_charp) {}

// One pointer per row of the pixels, or false without the memory for them.
bool pointRows(Job& job) noexcept {
  try {
    job.rows->resize(static_cast<std::size_t>(job.height));
  } catch (const std::exception&) {
    return false;
  }
  const std::size_t stride = static_cast<std::size_t>(job.width) * 4;
  for (std::size_t y = 0; y < job.rows->size(); ++y)
    (*job.rows)[y] = job.pixels->data() + y * stride;
  return true;
}

// The size in a PNG's first chunk, which must be its header. Read ahead of
// the library, which looks further into the file before it tells.
bool pngHeaderSize(const Job& job, int& width, int& height) {
  const std::uint8_t* d = job.data;
  if (job.size < 24 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
  auto big = [](const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  };
  const std::uint32_t w = big(d + 16), h = big(d + 20);
  if (w < 1 || h < 1 || w > INT_MAX || h > INT_MAX) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool runPng(Job& job) {
  if (pngHeaderSize(job, job.width, job.height)) {
    if (job.headerOnly) return true;
    if (!sizeAllowed(job.width, job.height)) {
      job.tooLarge = true;
      return false;
    }
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, pngFail, pngWarn);
  if (!png) {
    keepMessage(job, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!job.message[0]) keepMessage(job, "out of memory");
    return false;
  }
  png_set_read_fn(png, &job, pngRead);
  png_read_info(png, info);
  job.width = static_cast<int>(png_get_image_width(png, info));
  job.height = static_cast<int>(png_get_image_height(png, info));
  if (job.headerOnly || !sizeAllowed(job.width, job.height)) {
    job.tooLarge = !job.headerOnly;
    png_destroy_read_struct(&png, &info, nullptr);
    return job.headerOnly;
  }
  // Values as the file stores them: no gamma or colour handling; 16-bit
  // samples keep their high byte.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(job.width) * 4)
    png_error(png, "unsupported pixel layout");
  if (!makeRoom(*job.pixels, job.width, job.height) || !pointRows(job))
    png_error(png, "out of memory");
  png_read_image(png, job.rows->data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// --- JPEG --------------------------------------------------------------

struct JpegErrors {
  jpeg_error_mgr manager; // first, so the library's pointer is ours too
  std::jmp_buf jump;
  Job* job;
};

[[noreturn]] void jpegFail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->job->message);
  std::longjmp(errors->jump, 1);
}

// The library reports data that ends early or does not decode as a warning
// and fills the rest of the picture with grey; such a picture is refused
// with that reason, as a PNG cut short is. Other warnings (stray bytes
// between segments, a damaged colour profile, an odd JFIF version) leave
// every pixel decoded and pass quietly.
void jpegWarning(j_common_ptr info, int level) {
  if (level >= 0) return; // trace messages
  switch (info->err->msg_code) {
  case JWRN_JPEG_EOF:
  case JWRN_HIT_MARKER:
  case JWRN_MUST_RESYNC:
  case JWRN_HUFF_BAD_CODE:
  case JWRN_ARITH_BAD_CODE:
    jpegFail(info);
  default:
    return;
  }
}

void jpegProgress(j_common_ptr info) {
  if (!info->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxJpegScans) return;
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  keepMessage(*errors->job, "too many scans");
  std::longjmp(errors->jump, 1);
}

// Adobe's CMYK is stored inverted; plain CMYK is not.
void cmykToRgba(std::vector<std::uint8_t>& pixels, bool inverted) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned k = inverted ? pixels[i + 3] : 255u - pixels[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      const unsigned v = inverted ? pixels[i + c] : 255u - pixels[i + c];
      pixels[i + c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
    pixels[i + 3] = 255;
  }
}

bool runJpeg(Job& job) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  errors.job = &job;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegFail;
  errors.manager.emit_message = jpegWarning;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = jpegProgress;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  info.progress = &progress;
  jpeg_mem_src(&info, job.data, static_cast<unsigned long>(job.size));
  // A phone stores its portrait pictures on their side and says so in EXIF.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    keepMessage(job, "no picture in the file");
    jpeg_destroy_decompress(&info);
    return false;
  }
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    if (const int exif = detail::exifOrientation(m->data, m->data_length); exif != 1) {
      job.orientation = detail::orientationOfExif(exif);
      break;
    }
  }
  job.width = static_cast<int>(std::min<JDIMENSION>(info.image_width, INT_MAX));
  job.height = static_cast<int>(std::min<JDIMENSION>(info.image_height, INT_MAX));
  if (job.headerOnly || !sizeAllowed(job.width, job.height)) {
    job.tooLarge = !job.headerOnly;
    jpeg_destroy_decompress(&info);
    return job.headerOnly;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  if (info.output_components != 4 || static_cast<int>(info.output_width) != job.width ||
      static_cast<int>(info.output_height) != job.height) {
    keepMessage(job, "unsupported pixel layout");
    jpeg_destroy_decompress(&info);
    return false;
  }
  if (!makeRoom(*job.pixels, job.width, job.height)) {
    keepMessage(job, "out of memory");
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = job.pixels->data() + static_cast<std::size_t>(info.output_scanline) *
                                            static_cast<std::size_t>(job.width) * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  const bool inverted = info.saw_Adobe_marker;
  jpeg_destroy_decompress(&info);
  if (cmyk) cmykToRgba(*job.pixels, inverted);
  return true;
}

// --- GIF ---------------------------------------------------------------

// stb_image lays out its canvases (nine bytes a pixel) over the whole screen
// a GIF declares and then fills every pixel its first picture leaves, so a
// few bytes naming a large screen and an empty picture cost seconds. The
// picture is decoded alone instead, as the file would read with a screen of
// its own size, and placed on a screen laid out here at four bytes a pixel.

// The file as stb_image reads it, with a few bytes replaced on the way.
struct GifSource {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
  struct Patch {
    std::size_t at;
    std::uint8_t value;
  };
  Patch patches[8] = {};
};

int gifRead(void* user, char* out, int count) {
  auto& source = *static_cast<GifSource*>(user);
  const std::size_t n =
      std::min(static_cast<std::size_t>(std::max(count, 0)), source.size - source.at);
  std::memcpy(out, source.data + source.at, n);
  for (const GifSource::Patch& patch : source.patches)
    if (patch.at >= source.at && patch.at < source.at + n)
      out[patch.at - source.at] = static_cast<char>(patch.value);
  source.at += n;
  return static_cast<int>(n);
}

void gifSkip(void* user, int count) {
  auto& source = *static_cast<GifSource*>(user);
  if (count > 0) source.at += std::min(static_cast<std::size_t>(count), source.size - source.at);
}

int gifEnd(void* user) {
  const auto& source = *static_cast<const GifSource*>(user);
  return source.at >= source.size ? 1 : 0;
}

int little16(const std::uint8_t* p) {
  return p[0] | p[1] << 8;
}

constexpr std::uint64_t kGifPixelsPerByte = 4'096;

// What stb_image leaves where the first picture draws nothing: nothing, or
// with a background index the global table's entry, opaque, in the byte
// order it keeps its table in (blue first).
std::uint32_t gifBackground(const std::uint8_t* d, std::size_t size) {
  const int index = d[11];
  if (index == 0) return 0;
  std::uint8_t bgr[4] = {0, 0, 0, 255};
  const int entries = (d[10] & 0x80) ? 2 << (d[10] & 7) : 0;
  if (index < entries)
    for (int c = 0; c < 3; ++c) {
      const std::size_t at = 13 + static_cast<std::size_t>(index) * 3 + static_cast<std::size_t>(c);
      bgr[2 - c] = at < size ? d[at] : 0;
    }
  std::uint32_t pixel;
  std::memcpy(&pixel, bgr, 4);
  return pixel;
}

bool runGif(Job& job) {
  const std::uint8_t* d = job.data;
  const std::size_t frameAt = gifFrameAt(d, job.size);
  if (frameAt == 0) {
    keepMessage(job, "GIF without a picture");
    return false;
  }
  const int x = little16(d + frameAt), y = little16(d + frameAt + 2);
  const int frameWidth = little16(d + frameAt + 4), frameHeight = little16(d + frameAt + 6);
  if (x + frameWidth > job.width || y + frameHeight > job.height) {
    keepMessage(job, "bad Image Descriptor");
    return false;
  }
  // Every pixel a GIF draws comes from a code of at most 12 bits standing for
  // at most 4,096 pixels, so no file fills more than about 2,731 pixels a
  // byte. A screen larger than 4,096 pixels for each byte of the file would
  // be almost all background, made from nothing; it is refused.
  if (static_cast<std::uint64_t>(job.width) * static_cast<std::uint64_t>(job.height) >
      static_cast<std::uint64_t>(job.size) * kGifPixelsPerByte) {
    keepMessage(job, "GIF screen larger than its file could fill");
    return false;
  }
  // A picture without width or height still has its data read (and judged),
  // on a screen of one pixel's width or height.
  const int screenWidth = std::max(frameWidth, 1), screenHeight = std::max(frameHeight, 1);
  GifSource source;
  source.data = d;
  source.size = job.size;
  const std::size_t places[8] = {6, 7, 8, 9, frameAt, frameAt + 1, frameAt + 2, frameAt + 3};
  const std::uint8_t values[8] = {static_cast<std::uint8_t>(screenWidth & 0xff),
                                  static_cast<std::uint8_t>(screenWidth >> 8),
                                  static_cast<std::uint8_t>(screenHeight & 0xff),
                                  static_cast<std::uint8_t>(screenHeight >> 8),
                                  0,
                                  0,
                                  0,
                                  0};
  for (int i = 0; i < 8; ++i)
    source.patches[i] = {places[i], values[i]};
  const stbi_io_callbacks io{gifRead, gifSkip, gifEnd};
  int width = 0, height = 0, channels = 0;
  stbi_uc* picture = stbi_load_from_callbacks(&io, &source, &width, &height, &channels, 4);
  if (!picture) {
    keepMessage(job, stbi_failure_reason());
    return false;
  }
  const bool same = width == screenWidth && height == screenHeight;
  if (same && makeRoom(*job.pixels, job.width, job.height)) {
    const std::uint32_t background = gifBackground(d, job.size);
    if (background != 0)
      for (std::size_t i = 0; i < job.pixels->size(); i += 4)
        std::memcpy(job.pixels->data() + i, &background, 4);
    const std::size_t stride = static_cast<std::size_t>(job.width) * 4;
    const std::size_t rowBytes = static_cast<std::size_t>(frameWidth) * 4;
    for (int row = 0; row < frameHeight; ++row)
      std::memcpy(job.pixels->data() + static_cast<std::size_t>(y + row) * stride +
                      static_cast<std::size_t>(x) * 4,
                  picture + static_cast<std::size_t>(row) * static_cast<std::size_t>(width) * 4,
                  rowBytes);
  } else {
    keepMessage(job, same ? "out of memory" : "unsupported pixel layout");
  }
  stbi_image_free(picture);
  return same && !job.pixels->empty();
}

// --- the other kinds, through stb_image ----------------------------------

// The fewest bytes a BMP, TGA or PSD file of this picture can have: its
// headers and the pixels at their thinnest (rows at the bits a pixel the
// header states, runs of up to 128 pixels, one byte for each pixel of a
// plane). stb_image reads zeros past the end of a file and goes on decoding,
// so without this a few bytes naming a large picture would fill hundreds of
// megabytes with nothing.
std::uint64_t leastStbBytes(const Job& job) {
  const std::uint8_t* d = job.data;
  const auto w = static_cast<std::uint64_t>(job.width), h = static_cast<std::uint64_t>(job.height);
  switch (job.kind) {
  case RasterKind::Bmp: {
    if (job.size < 30) return 30;
    const std::uint64_t header = d[14] | d[15] << 8 | d[16] << 16 | std::uint64_t{d[17]} << 24;
    const std::uint64_t bits = header == 12 ? (d[24] | d[25] << 8) : (d[28] | d[29] << 8);
    return 14 + header + h * ((w * std::max<std::uint64_t>(bits, 1) + 31) / 32 * 4);
  }
  case RasterKind::Tga: {
    const std::uint64_t pixelBytes = std::max((d[16] + 7) / 8, 1);
    const std::uint64_t pixels = w * h;
    return 18 + d[0] + (d[2] >= 8 ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes);
  }
  case RasterKind::Psd:
    return 26 + h * ((w + 127) / 128) * 2;
  default:
    return 0;
  }
}

bool runStb(Job& job) {
  if (job.size > static_cast<std::size_t>(INT_MAX)) {
    keepMessage(job, "file too large");
    return false;
  }
  const int size = static_cast<int>(job.size);
  int channels = 0;
  if (!stbi_info_from_memory(job.data, size, &job.width, &job.height, &channels)) {
    keepMessage(job, stbi_failure_reason());
    return false;
  }
  if (job.headerOnly) return true;
  if (!sizeAllowed(job.width, job.height, job.gif ? kGifBytes : kRgbaBytes)) {
    job.tooLarge = true;
    return false;
  }
  if (job.gif) return runGif(job);
  if (job.size < leastStbBytes(job)) {
    keepMessage(job, "the file ends before its picture does");
    return false;
  }
  int width = 0, height = 0;
  stbi_uc* data = stbi_load_from_memory(job.data, size, &width, &height, &channels, 4);
  if (!data) {
    keepMessage(job, stbi_failure_reason());
    return false;
  }
  const bool same = width == job.width && height == job.height;
  if (same && makeRoom(*job.pixels, width, height))
    std::memcpy(job.pixels->data(), data, job.pixels->size());
  else
    keepMessage(job, same ? "out of memory" : "unsupported pixel layout");
  stbi_image_free(data);
  return same && !job.pixels->empty();
}

bool tgaHeader(const std::uint8_t* d, std::size_t size) {
  if (size < 18) return false;
  const int mapType = d[1], type = d[2], bits = d[16];
  const int width = d[12] | d[13] << 8, height = d[14] | d[15] << 8;
  const bool typeOk = mapType == 1
                          ? (type == 1 || type == 9)
                          : mapType == 0 && (type == 2 || type == 3 || type == 10 || type == 11);
  return typeOk && width > 0 && height > 0 &&
         (bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32);
}

RasterResult run(const std::uint8_t* data, std::size_t size, bool headerOnly,
                 std::vector<std::uint8_t>* pixels, int& width, int& height,
                 detail::Orientation& orientation) {
  RasterResult result;
  const RasterKind kind = rasterKind(data, size);
  if (kind == RasterKind::Unknown) {
    result.reason = "unknown image type";
    return result;
  }
  std::vector<std::uint8_t*> rows;
  Job job;
  job.data = data;
  job.size = size;
  job.headerOnly = headerOnly;
  job.kind = kind;
  job.gif = kind == RasterKind::Gif;
  job.pixels = pixels;
  job.rows = &rows;
  const bool ok = kind == RasterKind::Jpeg  ? runJpeg(job)
                  : kind == RasterKind::Png ? runPng(job)
                                            : runStb(job);
  width = job.width;
  height = job.height;
  orientation = job.orientation;
  result.ok = ok;
  result.tooLarge = job.tooLarge;
  if (job.tooLarge)
    result.reason = sizeRefusal(job.width, job.height, job.gif ? kGifBytes : kRgbaBytes);
  else if (!ok)
    result.reason = job.message[0] ? job.message : "cannot decode image";
  return result;
}

} // namespace

RasterKind rasterKind(const std::uint8_t* d, std::size_t size) {
  auto starts = [&](const char* magic, std::size_t n) {
    return size >= n && std::memcmp(d, magic, n) == 0;
  };
  if (starts("\xff\xd8\xff", 3)) return RasterKind::Jpeg;
  if (starts("\x89PNG\r\n\x1a\n", 8)) return RasterKind::Png;
  if (starts("BM", 2)) return RasterKind::Bmp;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return RasterKind::Gif;
  if (starts("8BPS", 4)) return RasterKind::Psd;
  if (tgaHeader(d, size)) return RasterKind::Tga;
  return RasterKind::Unknown;
}

std::string imageSizeRefusal(std::int64_t width, std::int64_t height) {
  return sizeRefusal(width, height, kRgbaBytes);
}

RasterResult rasterSize(const std::uint8_t* data, std::size_t size, int& width, int& height,
                        int* storedWidth, int* storedHeight) {
  detail::Orientation orientation;
  int stored[2] = {0, 0};
  RasterResult result = run(data, size, true, nullptr, stored[0], stored[1], orientation);
  width = orientation.displayWidth(stored[0], stored[1]);
  height = orientation.displayHeight(stored[0], stored[1]);
  if (storedWidth) *storedWidth = stored[0];
  if (storedHeight) *storedHeight = stored[1];
  return result;
}

RasterResult decodeRaster(const std::uint8_t* data, std::size_t size, VideoFrame& out) {
  std::vector<std::uint8_t> pixels;
  int width = 0, height = 0;
  detail::Orientation orientation;
  RasterResult result = run(data, size, false, &pixels, width, height, orientation);
  if (!result.ok) return result;
  out.width = width;
  out.height = height;
  out.pixels8 = std::move(pixels);
  out.pixels16.clear();
  out.planes.reset();
  detail::orientRgba(orientation, out);
  return result;
}

} // namespace tarn::media
