#include "media/image.h"
#include "media/raster.h"

#include "camera_stills.h"
#include "log_capture.h"
#include "media_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tarn::media {
namespace {

using testing::encodeJpeg;
using testing::TempDir;

void putBig(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>((v >> shift) & 0xff);
}

void putLittle(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG signature and header chunk only: the size is all it says.
std::string pngHeader(std::uint32_t width, std::uint32_t height) {
  std::string body = "IHDR";
  putBig(body, width);
  putBig(body, height);
  body += std::string("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace
  std::string out = "\x89PNG\r\n\x1a\n";
  putBig(out, 13);
  out += body;
  putBig(out, crc32(body));
  return out;
}

// The start of a baseline JPEG: its frame header and a scan header, no data.
std::string jpegHeader(int width, int height) {
  std::string out = "\xff\xd8";
  out += std::string("\xff\xc0\x00\x0b\x08", 5);
  out += static_cast<char>(height >> 8);
  out += static_cast<char>(height & 0xff);
  out += static_cast<char>(width >> 8);
  out += static_cast<char>(width & 0xff);
  out += std::string("\x01\x01\x11\x00", 4);
  out += std::string("\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 10);
  return out;
}

// The 54-byte header of an uncompressed 24-bit BMP.
std::string bmpHeader(int width, int height) {
  const int stride = (width * 3 + 3) & ~3;
  std::string out = "BM";
  putLittle(out, static_cast<std::uint32_t>(54 + stride * height), 4);
  putLittle(out, 0, 4);
  putLittle(out, 54, 4);
  putLittle(out, 40, 4);
  putLittle(out, static_cast<std::uint32_t>(width), 4);
  putLittle(out, static_cast<std::uint32_t>(height), 4);
  putLittle(out, 1, 2);
  putLittle(out, 24, 2);
  for (int i = 0; i < 6; ++i)
    putLittle(out, 0, 4);
  return out;
}

// An uncompressed 24-bit BMP, rows bottom-up, each padded to 4 bytes.
std::string bmp(int width, int height, const std::vector<std::uint32_t>& rgb) {
  const int stride = (width * 3 + 3) & ~3;
  std::string out = bmpHeader(width, height);
  for (int y = height - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = rgb.empty() ? 0 : rgb[static_cast<std::size_t>(y * width + x)];
      row += static_cast<char>(c & 0xff);         // blue
      row += static_cast<char>((c >> 8) & 0xff);  // green
      row += static_cast<char>((c >> 16) & 0xff); // red
    }
    row.resize(static_cast<std::size_t>(stride), '\0');
    out += row;
  }
  return out;
}

// A TGA of 24-bit pixels (stored blue first; black without one colour per
// pixel), bottom row first: raw, or with `rle` each row of one colour as a
// run and the other rows as raw packets of one pixel.
std::string tga(int width, int height, bool rle, const std::vector<std::uint32_t>& rgb) {
  std::string out(18, '\0');
  out[2] = static_cast<char>(rle ? 10 : 2);
  out[12] = static_cast<char>(width & 0xff);
  out[13] = static_cast<char>(width >> 8);
  out[14] = static_cast<char>(height & 0xff);
  out[15] = static_cast<char>(height >> 8);
  out[16] = 24;
  const bool given = rgb.size() == static_cast<std::size_t>(width * height);
  auto put = [&](std::uint32_t c) {
    out += static_cast<char>(c & 0xff);
    out += static_cast<char>((c >> 8) & 0xff);
    out += static_cast<char>((c >> 16) & 0xff);
  };
  for (int y = height - 1; y >= 0; --y) {
    std::vector<std::uint32_t> row;
    for (int x = 0; x < width; ++x)
      row.push_back(given ? rgb[static_cast<std::size_t>(y * width + x)] : 0);
    if (rle && width <= 128 && std::count(row.begin(), row.end(), row[0]) == width) {
      out += static_cast<char>(0x80 | (width - 1));
      put(row[0]);
      continue;
    }
    for (std::uint32_t c : row) {
      if (rle) out += '\0';
      put(c);
    }
  }
  return out;
}

// A PSD of 8-bit RGB planes, raw, or only its header and sections with a
// run-length coded picture announced.
std::string psd(int width, int height, bool rle, const std::vector<std::uint32_t>& rgb) {
  std::string out = "8BPS";
  putBig(out, 0x00010000); // version 1, then six reserved bytes
  putBig(out, 0);
  out += std::string("\x00\x03", 2); // channels
  putBig(out, static_cast<std::uint32_t>(height));
  putBig(out, static_cast<std::uint32_t>(width));
  out += std::string("\x00\x08\x00\x03", 4); // depth 8, RGB
  putBig(out, 0);                            // colour mode data
  putBig(out, 0);                            // image resources
  putBig(out, 0);                            // layers and masks
  out += std::string(rle ? "\x00\x01" : "\x00\x00", 2);
  if (rle) return out;
  for (int shift : {16, 8, 0})
    for (std::uint32_t c : rgb)
      out += static_cast<char>((c >> shift) & 0xff);
  return out;
}

// Every pixel of the left half is `left` and of the right half `right`.
std::vector<std::uint8_t> halves(int width, int height, std::vector<std::uint8_t> left,
                                 std::vector<std::uint8_t> right) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto& c = x < width / 2 ? left : right;
      out.insert(out.end(), c.begin(), c.end());
    }
  return out;
}

// A GIF with a two-colour table (red, black) and a graphic control
// extension; `frame` adds one 1 x 1 picture of the first colour at the
// canvas's corner before the trailer.
std::string gif(int width, int height, bool frame) {
  std::string out = "GIF89a";
  putLittle(out, static_cast<std::uint32_t>(width), 2);
  putLittle(out, static_cast<std::uint32_t>(height), 2);
  out += std::string("\x80\x00\x00"
                     "\xff\x00\x00\x00\x00\x00",
                     9);
  out += std::string("\x21\xf9\x04\x00\x00\x00\x00\x00", 8);
  if (frame) {
    out += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    // Code size 2, then clear, index 0 and end as three-bit codes.
    out += std::string("\x02\x02\x44\x01\x00", 5);
  }
  return out + "\x3b";
}

// A GIF with the given global table (RGB triples) and background index, an
// optional transparent index, and one picture of `indices` (row by row,
// possibly fewer than it holds) at (x, y). The codes stay three bits wide:
// a clear code after every two keeps the code table from growing.
struct GifPicture {
  int screenWidth, screenHeight;
  std::vector<std::uint32_t> table;
  int background = 0;
  int transparent = -1;
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<int> indices;
  std::size_t comment = 0; // bytes of a comment before the picture
};

std::string gif(const GifPicture& p) {
  std::string out = "GIF89a";
  putLittle(out, static_cast<std::uint32_t>(p.screenWidth), 2);
  putLittle(out, static_cast<std::uint32_t>(p.screenHeight), 2);
  out += static_cast<char>(0x81); // a global table of four entries
  out += static_cast<char>(p.background);
  out += '\0';
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t c = i < p.table.size() ? p.table[i] : 0;
    out += static_cast<char>(c >> 16);
    out += static_cast<char>((c >> 8) & 0xff);
    out += static_cast<char>(c & 0xff);
  }
  out += std::string("\x21\xf9\x04", 3);
  out += static_cast<char>(p.transparent >= 0 ? 1 : 0);
  out += std::string("\x00\x00", 2);
  out += static_cast<char>(std::max(p.transparent, 0));
  out += '\0';
  if (p.comment > 0) {
    out += std::string("\x21\xfe", 2);
    for (std::size_t left = p.comment; left > 0;) {
      const std::size_t n = std::min<std::size_t>(left, 255);
      out += static_cast<char>(n);
      out += std::string(n, 'c');
      left -= n;
    }
    out += '\0';
  }
  out += '\x2c';
  for (int v : {p.x, p.y, p.width, p.height})
    putLittle(out, static_cast<std::uint32_t>(v), 2);
  out += '\0';
  std::vector<int> codes;
  for (std::size_t i = 0; i < p.indices.size(); ++i) {
    if (i % 2 == 0) codes.push_back(4); // clear
    codes.push_back(p.indices[i]);
  }
  codes.push_back(5); // end
  std::string data;
  unsigned bits = 0, count = 0;
  for (int code : codes) {
    bits |= static_cast<unsigned>(code) << count;
    count += 3;
    for (; count >= 8; count -= 8, bits >>= 8)
      data += static_cast<char>(bits & 0xff);
  }
  if (count > 0) data += static_cast<char>(bits & 0xff);
  out += '\x02'; // code size
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::string block = data.substr(at, 255);
    out += static_cast<char>(block.size());
    out += block;
  }
  return out + std::string("\x00\x3b", 2);
}

void expectPixel(const VideoFrame& f, int x, int y, std::vector<int> rgba, int tolerance,
                 const char* what) {
  const std::uint8_t* p = &f.pixels8[(static_cast<std::size_t>(y) * f.width + x) * 4];
  for (std::size_t c = 0; c < 4; ++c)
    EXPECT_NEAR(p[c], rgba[c], tolerance) << what << ", channel " << c;
}

TEST(RasterImages, JpegDecodesThroughItsOwnLibrary) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> left, right;
  };
  const Case cases[] = {
      {"colour",
       encodeJpeg(32, 16, JCS_RGB, 3, halves(32, 16, {250, 20, 20}, {20, 20, 250})),
       {250, 20, 20, 255},
       {20, 20, 250, 255}},
      {"progressive",
       encodeJpeg(32, 16, JCS_RGB, 3, halves(32, 16, {20, 240, 20}, {200, 200, 200}), true),
       {20, 240, 20, 255},
       {200, 200, 200, 255}},
      {"grey",
       encodeJpeg(32, 16, JCS_GRAYSCALE, 1, halves(32, 16, {40}, {220})),
       {40, 40, 40, 255},
       {220, 220, 220, 255}},
      // Adobe's CMYK stores each ink inverted: 255 is no ink.
      {"cmyk",
       encodeJpeg(32, 16, JCS_CMYK, 4, halves(32, 16, {255, 0, 255, 255}, {255, 255, 255, 128})),
       {255, 0, 255, 255},
       {128, 128, 128, 255}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The name says PNG; the content decides.
    const std::string path = dir.file("photo.png");
    testing::writeBytes(path, c.bytes);
    VideoFrame frame;
    std::string error;
    ASSERT_TRUE(loadImage(path, frame, &error)) << c.what << ": " << error;
    ASSERT_EQ(frame.width, 32) << c.what;
    ASSERT_EQ(frame.height, 16) << c.what;
    EXPECT_EQ(frame.pixels8.size(), 32u * 16u * 4u) << c.what;
    expectPixel(frame, 4, 8, c.left, 6, c.what);
    expectPixel(frame, 27, 8, c.right, 6, c.what);
    int w = 0, h = 0;
    ASSERT_TRUE(imageSize(path, w, h, &error)) << c.what << ": " << error;
    EXPECT_EQ(w, 32) << c.what;
    EXPECT_EQ(h, 16) << c.what;
  }
}

TEST(RasterImages, OtherKindsStillDecode) {
  // stb_image keeps the kinds that are neither JPEG nor PNG.
  const std::string bytes = bmp(2, 2, {0xff0000, 0x00ff00, 0x0000ff, 0xffffff});
  VideoFrame frame;
  std::string error;
  ASSERT_TRUE(decodeImage(bytes, false, frame, &error)) << error;
  ASSERT_EQ(frame.width, 2);
  ASSERT_EQ(frame.height, 2);
  expectPixel(frame, 0, 0, {255, 0, 0, 255}, 0, "top left");
  expectPixel(frame, 1, 0, {0, 255, 0, 255}, 0, "top right");
  expectPixel(frame, 0, 1, {0, 0, 255, 255}, 0, "bottom left");
  expectPixel(frame, 1, 1, {255, 255, 255, 255}, 0, "bottom right");

  // A GIF's colour table and extension are stepped over to its picture.
  VideoFrame one;
  ASSERT_TRUE(decodeImage(gif(1, 1, true), false, one, &error)) << error;
  ASSERT_EQ(one.width, 1);
  ASSERT_EQ(one.height, 1);
  expectPixel(one, 0, 0, {255, 0, 0, 255}, 0, "GIF");
}

TEST(RasterImages, GifWithoutAPictureIsRefusedBeforeItsCanvas) {
  // A few bytes may name a canvas of millions of pixels; with no picture in
  // them, the decoder must not lay that canvas out.
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{4000, 4000}}) {
    VideoFrame frame;
    std::string error;
    EXPECT_FALSE(decodeImage(gif(width, height, false), false, frame, &error)) << width;
    EXPECT_EQ(error, "GIF without a picture") << width;
    EXPECT_TRUE(frame.pixels8.empty()) << width;
  }
  // Cut inside its extension, a GIF has no picture either.
  VideoFrame frame;
  std::string error;
  EXPECT_FALSE(decodeImage(gif(2, 2, true).substr(0, 24), false, frame, &error));
  EXPECT_EQ(error, "GIF without a picture");
}

TEST(RasterImages, GifPictureLiesOnItsScreen) {
  const std::uint32_t red = 0xff0000, blue = 0x0000ff, grey = 0x646464;
  const std::vector<std::uint32_t> table = {red, blue, grey, 0};
  const std::vector<int> none = {0, 0, 0, 0};
  const std::vector<int> greyOpaque = {100, 100, 100, 255};
  struct Point {
    int x, y;
    std::vector<int> rgba;
  };
  struct Case {
    const char* what;
    GifPicture picture;
    std::vector<Point> points;
  };
  const Case cases[] = {
      {"no background: the rest of the screen is clear",
       {6, 4, table, 0, -1, 3, 1, 2, 2, {0, 1, 1, 0}},
       {{3, 1, {255, 0, 0, 255}},
        {4, 1, {0, 0, 255, 255}},
        {3, 2, {0, 0, 255, 255}},
        {4, 2, {255, 0, 0, 255}},
        {0, 0, none},
        {5, 3, none},
        {2, 1, none},
        {5, 2, none}}},
      {"a background fills the screen and what the data leaves",
       {5, 5, table, 2, -1, 1, 1, 3, 2, {1, 0, 1, 0}},
       {{1, 1, {0, 0, 255, 255}},
        {2, 1, {255, 0, 0, 255}},
        {3, 1, {0, 0, 255, 255}},
        {1, 2, {255, 0, 0, 255}},
        {2, 2, greyOpaque},
        {3, 2, greyOpaque},
        {0, 0, greyOpaque},
        {4, 4, greyOpaque}}},
      {"a transparent index stays clear over a background",
       {4, 3, table, 2, 1, 0, 2, 2, 1, {1, 0}},
       {{0, 2, none}, {1, 2, {255, 0, 0, 255}}, {0, 0, greyOpaque}, {3, 2, greyOpaque}}},
      {"an empty picture leaves the whole screen to the background",
       {4, 3, table, 2, -1, 1, 1, 0, 2, {}},
       {{0, 0, greyOpaque}, {1, 1, greyOpaque}, {3, 2, greyOpaque}}},
  };
  for (const Case& c : cases) {
    VideoFrame frame;
    std::string error;
    ASSERT_TRUE(decodeImage(gif(c.picture), false, frame, &error)) << c.what << ": " << error;
    ASSERT_EQ(frame.width, c.picture.screenWidth) << c.what;
    ASSERT_EQ(frame.height, c.picture.screenHeight) << c.what;
    ASSERT_EQ(frame.pixels8.size(), static_cast<std::size_t>(frame.width * frame.height * 4))
        << c.what;
    for (const Point& p : c.points)
      expectPixel(frame, p.x, p.y, p.rgba, 0, c.what);
  }
  // A picture reaching past the screen is refused with a reason.
  VideoFrame frame;
  std::string error;
  EXPECT_FALSE(decodeImage(gif({4, 4, table, 0, -1, 3, 0, 2, 1, {0, 1}}), false, frame, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(frame.pixels8.empty());
}

// The most resident memory the process has held since the last reset, and
// the reset itself, from the kernel's own accounting.
std::size_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

bool resetPeakResident() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  return static_cast<bool>(refs);
}

TEST(RasterImages, GifScreenCostsOnlyThePictureItGives) {
  // A large screen around a one-pixel picture, in a file long enough to have
  // filled it (a comment makes up the length). The decoder may hold the
  // screen's pixels, which it returns, but not working canvases of the
  // screen's size beside them.
  GifPicture sparse{4'000, 3'000, {0xff0000}, 0, -1, 10, 20, 1, 1, {0}};
  sparse.comment = 4'000;
  const std::string bytes = gif(sparse);
  const std::size_t pictureBytes = std::size_t{4'000} * 3'000 * 4;
  ASSERT_TRUE(resetPeakResident());
  const std::size_t before = peakResidentBytes();
  ASSERT_GT(before, 0u);
  {
    VideoFrame frame;
    std::string error;
    ASSERT_TRUE(decodeImage(bytes, false, frame, &error)) << error;
    ASSERT_EQ(frame.pixels8.size(), pictureBytes);
    expectPixel(frame, 10, 20, {255, 0, 0, 255}, 0, "the picture");
    expectPixel(frame, 11, 20, {0, 0, 0, 0}, 0, "beside the picture");
  }
  const std::size_t grown = peakResidentBytes() - before;
  EXPECT_LT(grown, pictureBytes + pictureBytes / 2) << "peak growth " << (grown >> 20) << " MB";

  // The same screen named by a few bytes, which no data could fill, is
  // refused before anything is laid out.
  sparse.comment = 0;
  VideoFrame frame;
  std::string error;
  EXPECT_FALSE(decodeImage(gif(sparse), false, frame, &error));
  EXPECT_EQ(error, "GIF screen larger than its file could fill");
  EXPECT_TRUE(frame.pixels8.empty());
}

TEST(RasterImages, FilesEndingBeforeTheirPictureAreRefused) {
  // Decoders that read zeros past the end would fill a large picture from a
  // few bytes; whole files of the same kinds still decode.
  // The bottom row, which TGA stores first, is one colour: a run.
  const std::vector<std::uint32_t> colours = {0x00ff00, 0x0000ff, 0x102030,
                                              0xff0000, 0xff0000, 0xff0000};
  struct Case {
    const char* what;
    std::string whole;
    std::string cut;
  };
  const Case cases[] = {
      {"TGA runs", tga(3, 2, true, colours), tga(2'000, 2'000, true, {}).substr(0, 40)},
      {"TGA raw", tga(3, 2, false, colours), tga(300, 300, false, {}).substr(0, 1'000)},
      {"BMP", bmp(3, 2, colours), bmpHeader(2'000, 2'000)},
      {"BMP cut in its last row", bmp(3, 2, colours), bmp(3, 2, colours).substr(0, 54 + 12 + 5)},
      {"PSD", psd(3, 2, false, colours), psd(2'000, 2'000, true, {})},
  };
  for (const Case& c : cases) {
    VideoFrame frame;
    std::string error;
    ASSERT_TRUE(decodeImage(c.whole, false, frame, &error)) << c.what << ": " << error;
    ASSERT_EQ(frame.width, 3) << c.what;
    ASSERT_EQ(frame.height, 2) << c.what;
    for (int i = 0; i < 6; ++i) {
      const std::uint32_t rgb = colours[static_cast<std::size_t>(i)];
      expectPixel(frame, i % 3, i / 3,
                  {static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xff),
                   static_cast<int>(rgb & 0xff), 255},
                  0, c.what);
    }
    VideoFrame cut;
    EXPECT_FALSE(decodeImage(c.cut, false, cut, &error)) << c.what;
    EXPECT_EQ(error, "the file ends before its picture does") << c.what;
    EXPECT_TRUE(cut.pixels8.empty()) << c.what;
  }
}

TEST(RasterImages, DamagedFilesFailWithAReason) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::string colour =
      encodeJpeg(32, 16, JCS_RGB, 3, halves(32, 16, {250, 20, 20}, {20, 20, 250}));
  VideoFrame png;
  png.width = 4;
  png.height = 4;
  png.pixels8.assign(64, 90);
  TempDir dir;
  ASSERT_TRUE(savePng(dir.file("p.png"), png));
  const std::string pngBytes = testing::readBytes(dir.file("p.png"));
  const Case cases[] = {
      // Huffman table counts past any table: the decoder must refuse it.
      {"nine-byte JPEG", std::string("\xff\xd8\xff\xc4\x00\x13\x00\xff\xff", 9)},
      {"JPEG without a frame", std::string("\xff\xd8\xff\xd9", 4)},
      {"JPEG header only", colour.substr(0, 20)},
      {"PNG cut in its data", pngBytes.substr(0, pngBytes.size() - 20)},
      {"PNG signature only", pngBytes.substr(0, 8)},
      {"PNG with a broken header", pngHeader(0, 4)},
      {"BMP cut short", bmp(2, 2, {}).substr(0, 30)},
      {"unknown content", "just some words"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    VideoFrame frame;
    std::string error;
    EXPECT_FALSE(decodeImage(c.bytes, false, frame, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_TRUE(frame.pixels8.empty()) << c.what;
  }
}

TEST(RasterImages, JpegsMissingPartOfTheirDataAreRefusedWithTheDecodersReason) {
  // A busy picture, so that most of the file is its data: cut in half, the
  // header is whole and only decoding finds the fault, where the library
  // would fill the missing half with grey.
  constexpr int kWidth = 96, kHeight = 64;
  std::vector<std::uint8_t> busy;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c)
        busy.push_back(static_cast<std::uint8_t>((x * 37 + y * 91 + c * 53) ^ (x * y)));
  const std::string baseline = encodeJpeg(kWidth, kHeight, JCS_RGB, 3, busy);
  const std::string progressive = encodeJpeg(kWidth, kHeight, JCS_RGB, 3, busy, true);
  const std::size_t end = baseline.size() - 2; // where its end marker lies
  ASSERT_EQ(baseline.substr(end), "\xff\xd9");
  VideoFrame whole;
  std::string error;
  ASSERT_TRUE(decodeImage(baseline, false, whole, &error)) << error;
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason; // null: decodes as the whole file does
  };
  const Case cases[] = {
      {"cut in half", baseline.substr(0, baseline.size() / 2), "Premature end of JPEG file"},
      {"progressive, cut in half", progressive.substr(0, progressive.size() / 2),
       "Premature end of JPEG file"},
      {"an end marker amid its data",
       baseline.substr(0, end / 2) + "\xff\xd9" + baseline.substr(end / 2 + 2),
       "Corrupt JPEG data: premature end of data segment"},
      // Stray bytes between its data and its end marker lose no pixel.
      {"stray bytes before its end marker", baseline.substr(0, end) + "abc" + baseline.substr(end),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoFrame frame;
    error.clear();
    int width = 0, height = 0;
    EXPECT_TRUE(rasterSize(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size(),
                           width, height)
                    .ok);
    const bool decoded = decodeImage(c.bytes, false, frame, &error);
    if (c.reason) {
      EXPECT_FALSE(decoded);
      EXPECT_EQ(error, c.reason);
      EXPECT_TRUE(frame.pixels8.empty());
    } else {
      ASSERT_TRUE(decoded) << error;
      EXPECT_EQ(frame.pixels8, whole.pixels8);
    }
  }
}

TEST(RasterImages, SizesOverTheLimitAreRefusedFromTheHeader) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason; // a part of the logged reason
  };
  std::string wideGif = "GIF89a";
  putLittle(wideGif, 16'385, 2);
  putLittle(wideGif, 2, 2);
  wideGif += std::string("\x00\x00\x00", 3);
  const Case cases[] = {
      {"PNG 20000 square", pngHeader(20'000, 20'000), "20000 x 20000"},
      {"PNG one wider than the side limit", pngHeader(16'385, 1), "16384 on a side"},
      {"PNG over the byte cap", pngHeader(8'193, 8'193), "MB of pixels"},
      {"JPEG 20000 square", jpegHeader(20'000, 20'000), "20000 x 20000"},
      {"BMP 20000 square", bmpHeader(20'000, 20'000), "20000 x 20000"},
      {"GIF one wider than the side limit", wideGif, "16385 x 2"},
      // Under the cap as RGBA, over it with the GIF decoder's own canvases.
      {"GIF over the cap while decoded", gif(5'103, 8'960, true), "5103 x 8960 pixels needs more"},
  };
  for (const Case& c : cases) {
    tarn::testing::LogCapture capture;
    VideoFrame frame;
    std::string error;
    EXPECT_FALSE(decodeImage(c.bytes, false, frame, &error)) << c.what;
    EXPECT_EQ(error, "not a readable image") << c.what;
    const std::vector<std::string> log = capture.lines();
    ASSERT_EQ(log.size(), 1u) << c.what;
    EXPECT_NE(log[0].find(c.reason), std::string::npos) << c.what << ": " << log[0];
  }
  // The size probe reads the header and reports the size as it is.
  TempDir dir;
  testing::writeBytes(dir.file("huge.png"), pngHeader(20'000, 20'000));
  int w = 0, h = 0;
  std::string error;
  ASSERT_TRUE(imageSize(dir.file("huge.png"), w, h, &error)) << error;
  EXPECT_EQ(w, 20'000);
  EXPECT_EQ(h, 20'000);
  // A picture exactly at the side limit decodes.
  VideoFrame wide;
  wide.width = kMaxImageSide;
  wide.height = 1;
  wide.pixels8.assign(static_cast<std::size_t>(kMaxImageSide) * 4, 30);
  ASSERT_TRUE(savePng(dir.file("wide.png"), wide));
  VideoFrame back;
  ASSERT_TRUE(loadImage(dir.file("wide.png"), back, &error)) << error;
  EXPECT_EQ(back.pixels8, wide.pixels8);
}

} // namespace
} // namespace tarn::media
