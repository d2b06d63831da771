/*
 * Checks how float pixels travel between GPU textures and CPU memory in both directions, and the
 * colour conversion applied on the way. Downloads are compared with coordinates stored in the
 * texels or with a whole picture converted by DisplayConvert; uploads are compared between a
 * caller's float array and rows written straight into a bridge texture. Uploads and conversions
 * are recorded into an encoder, so their results are read after submit, while download takes no
 * encoder and its rows are read as soon as it returns.
 */
#include "effect_fixture.h"
#include "effects/cpu_bridge.h"
#include "effects/prelude.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarn::effects {
namespace {

using namespace test;

// Texel (x, y) holds (x, y, 0.5, 1) so every read shows where it came from.
wgpu::Texture coordinates(int w, int h) {
  return picture(w, h, [](int x, int y) { return float4{float(x), float(y), 0.5f, 1}; });
}

TEST(CpuBridge, DownloadKeepsTheCopyPitchAndReadPixelsPacks) {
  CpuBridge bridge(context());
  const wgpu::Texture source = coordinates(12, 6);
  // A named variable, because download adjusts the rectangle it is given; readPixels below accepts
  // a temporary.
  Rect one{3, 1, 1, 4};
  const CpuRows rows = bridge.download(source, one, 4, false);
  ASSERT_NE(rows.data, nullptr);
  EXPECT_EQ(rows.floatsPerRow, 64u); // one texel padded to 256 bytes
  // Row 2 of the rectangle is picture row 1 + 2 = 3, and its single column is 3, so red and green
  // both read 3. The row offset must use the padded pitch of 64 floats, not the 4 that hold
  // pixels.
  EXPECT_EQ(rows.data[2 * 64 + 0], 3.0f);
  EXPECT_EQ(rows.data[2 * 64 + 1], 3.0f);

  std::vector<float> packed;
  ASSERT_TRUE(bridge.readPixels(source, {3, 1, 1, 4}, 4, false, packed));
  ASSERT_EQ(packed.size(), 16u); // 4 floats a row
  // Packed rows have no padding: row 3 starts at float 3 * 4 = 12, and its green is picture row 1
  // + 3 = 4.
  EXPECT_EQ(packed[12 + 1], 4.0f);

  // Fully outside: nothing, and the vector is left as it was.
  std::vector<float> untouched{7};
  EXPECT_FALSE(bridge.readPixels(source, {20, 0, 3, 3}, 4, false, untouched));
  EXPECT_EQ(untouched, std::vector<float>{7});
  Rect empty{0, 0, 0, 5};
  EXPECT_EQ(bridge.download(source, empty, 4, false).data, nullptr);
}

TEST(CpuBridge, DownloadMovesARectangleIntoThePicture) {
  CpuBridge bridge(context());
  const wgpu::Texture source = coordinates(12, 6);
  // Five columns hang over the left edge. The rectangle is shifted to x = 0 and keeps its width of
  // 10 rather than being cropped to 5, so the caller must use the rectangle as download leaves it.
  Rect rect{-5, 2, 10, 3};
  const CpuRows rows = bridge.download(source, rect, 4, false);
  ASSERT_NE(rows.data, nullptr);
  EXPECT_EQ(rect.x, 0);
  EXPECT_EQ(rect.y, 2);
  EXPECT_EQ(rect.w, 10);
  EXPECT_EQ(rect.h, 3);
  for (int x = 0; x < 10; ++x)
    EXPECT_EQ(rows.data[x * 4], float(x));
  EXPECT_EQ(rows.data[1], 2.0f);

  // With flip, row 0 of the rows is the source's bottom row.
  Rect all{0, 0, 12, 6};
  const CpuRows flipped = bridge.download(source, all, 4, true);
  ASSERT_NE(flipped.data, nullptr);
  EXPECT_EQ(flipped.data[1], 5.0f);
  // The last of the six flipped rows is the picture's top row, y = 0.
  EXPECT_EQ(flipped.data[5 * flipped.floatsPerRow + 1], 0.0f);
}

TEST(CpuBridge, UploadClipsToTheDestinationAndClearsTheRest) {
  CpuBridge bridge(context());
  // Nines occur nowhere in the uploaded data, so a texel the upload failed to clear would show up.
  wgpu::Texture destination = picture(12, 6, [](int, int) { return float4{9, 9, 9, 9}; });
  // Rows of 10 texels whose red is the texel's index in its row.
  std::vector<float> data(3 * 10 * 4);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) {
      float* p = &data[std::size_t((y * 10 + x) * 4)];
      p[0] = float(x), p[1] = float(y), p[2] = 0, p[3] = 1;
    }
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  // The pitch of 40 is counted in floats: 10 texels of 4. Unlike a download, an upload leaves the
  // rectangle where it is and drops the part outside, so data column 5 lands in destination column
  // 0.
  bridge.upload(encoder, data.data(), 40, {-5, 2, 10, 3}, 4, false, destination);
  submit(encoder);
  // Columns 0 to 4 come from the sixth pixel of each data row on.
  for (int x = 0; x < 5; ++x)
    EXPECT_EQ(texel(destination, x, 3), (float4{float(x + 5), 1, 0, 1})) << x;
  // Column 5 is the first one past the rectangle's right edge, -5 + 10, and row 0 lies above its
  // top at 2. Both held nines and must now be zero.
  EXPECT_EQ(texel(destination, 5, 3), (float4{}));
  EXPECT_EQ(texel(destination, 0, 0), (float4{}));

  // An empty rectangle clears the whole destination.
  encoder = context().device().createCommandEncoder();
  bridge.upload(encoder, data.data(), 40, {0, 0, 0, 0}, 4, false, destination);
  submit(encoder);
  for (const float4& p : pixels(destination))
    EXPECT_EQ(p, (float4{}));
}

// Linear premultiplied texels that every mode changes differently: colours
// above 1, half and zero alpha, and a value per position.
wgpu::Texture bridgeSample(int w, int h) {
  return picture(w, h, [](int x, int y) {
    const float a = (x + y) % 5 == 0 ? 0.0f : (x + 2 * y) % 3 == 0 ? 0.5f : 1.0f;
    return float4{float(x) / 7.0f * a, float(y) / 3.0f * a, 0.25f * a, a};
  });
}

// A rectangle of rows moved across the bridge, with its conversion.
struct BridgeCase {
  const char* what;
  // Counted in the picture after the flip. For {5, 3, 20, 11} flipped in a picture 23 high, the
  // first row is source row 23 - 1 - 3 = 19.
  Rect rect;
  // 0 and 1 turn linear premultiplied into display premultiplied and display straight; 2 and 3 go
  // back from those two; 4 leaves values unchanged.
  int mode;
  bool flip;
};

TEST(CpuBridge, DownloadedRowsAreTheWholePictureConvertedThenCut) {
  const BridgeCase cases[] = {
      {"whole, flipped", {0, 0, 37, 23}, 0, true},
      {"inside, flipped", {5, 3, 20, 11}, 0, true},
      {"inside, upright", {5, 3, 20, 11}, 2, false},
      {"past the corner, straight", {30, 20, 16, 5}, 1, true},
      {"one column, as stored", {3, 1, 1, 4}, 4, false},
      {"a row of 16, unchanged but flipped", {7, 22, 16, 1}, 4, true},
  };
  const int W = 37, H = 23;
  const wgpu::Texture source = bridgeSample(W, H);
  DisplayConvert convert(context());
  CpuBridge bridge(context());
  for (const BridgeCase& c : cases) {
    const wgpu::Texture whole = context().makeTexture(W, H, "whole");
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    // The reference converts and flips the whole picture first and cuts afterwards; download must
    // give the same bits for its rectangle.
    convert.encode(encoder, source, whole, c.mode, c.flip);
    submit(encoder);

    // A copy, since the cases are const and download may move the rectangle. The comparison below
    // relies on the updated position and size.
    Rect rect = c.rect;
    const CpuRows rows = bridge.download(source, rect, c.mode, c.flip);
    ASSERT_NE(rows.data, nullptr) << c.what;
    // The pitch has to be a multiple of 256 bytes. A row of 37 texels is 592 bytes and so needs at
    // least 768, while 16 texels fill 256 exactly.
    EXPECT_EQ(rows.floatsPerRow * 4 % 256, 0u) << c.what;
    ASSERT_GE(rows.floatsPerRow, std::size_t(rect.w) * 4) << c.what;
    // Compares rect.w texels of 16 bytes in each row and leaves out the padding, whose content is
    // not part of the result.
    for (int y = 0; y < rect.h; ++y)
      EXPECT_EQ(std::memcmp(rows.data + std::size_t(y) * rows.floatsPerRow,
                            whole.row<float4>(rect.y + y) + rect.x, std::size_t(rect.w) * 16),
                0)
          << c.what << ", row " << y;
  }
}

// Rows of w × h whose texel (x, y) holds (x, y, 0.5, 0.5) in the display encoding.
wgpu::Texture indexedRows(CpuBridge& bridge, int w, int h) {
  // The texels are written directly into the texture's row memory, with no encoder involved.
  // Sixteenths and eighths are exact in binary, so tests can compare them with equality.
  const wgpu::Texture rows = bridge.uploadRows(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      rows.row<float4>(y)[x] = float4{float(x) / 16, float(y) / 8, 0.5f, 0.5f};
  return rows;
}

TEST(CpuBridge, RowsUploadedInPlaceMatchRowsUploadedThroughACopy) {
  const BridgeCase cases[] = {
      {"inside, flipped", {2, 1, 6, 3}, 2, true},
      {"inside, upright", {2, 1, 6, 3}, 2, false},
      {"over the left and bottom edges", {-3, 4, 6, 3}, 2, true},
      {"over the right and top edges", {9, -1, 6, 3}, 3, false},
      {"unchanged and flipped", {0, 0, 6, 3}, 4, true},
      {"wholly outside", {40, 2, 6, 3}, 2, true},
  };
  const int W = 12, H = 6;
  for (const BridgeCase& c : cases) {
    CpuBridge bridge(context());
    const wgpu::Texture rows = indexedRows(bridge, c.rect.w, c.rect.h);
    ASSERT_TRUE(rows.valid()) << c.what;
    // Reads the same pixels back as a packed array, which is why the second upload below passes a
    // pitch of exactly w * 4 floats.
    const std::vector<float> copied = readTexture(context(), rows);
    const auto nines = [](int, int) { return float4{9, 9, 9, 9}; };
    const wgpu::Texture inPlace = picture(W, H, nines), throughCopy = picture(W, H, nines);
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    bridge.upload(encoder, rows, c.rect, c.mode, c.flip, inPlace);
    bridge.upload(encoder, copied.data(), std::size_t(c.rect.w) * 4, c.rect, c.mode, c.flip,
                  throughCopy);
    submit(encoder);
    // Compares bits rather than near values: both routes must run the same conversion and clear
    // the same surroundings.
    EXPECT_EQ(textureBits(inPlace), textureBits(throughCopy)) << c.what;
  }
  // Something arrives, so the comparison above is not of two cleared pictures.
  CpuBridge bridge(context());
  const wgpu::Texture destination = context().makeTexture(W, H, "destination");
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  bridge.upload(encoder, indexedRows(bridge, 6, 3), {-3, 4, 6, 3}, 4, true, destination);
  submit(encoder);
  // Rows from the bottom: the rows' row 0 is the destination's row H - 1 - 4.
  EXPECT_EQ(texel(destination, 0, 1), (float4{3.0f / 16, 0, 0.5f, 0.5f}));
  // Rows' row 1 lands one row higher, at 0, and row 2 falls off the top. Column 2 is rows' column
  // 2 + 3 = 5.
  EXPECT_EQ(texel(destination, 2, 0), (float4{5.0f / 16, 1.0f / 8, 0.5f, 0.5f}));
  EXPECT_EQ(texel(destination, 3, 1), (float4{}));
}

TEST(CpuBridge, UploadRowsReadAsZeroAndStayWithTheirPass) {
  CpuBridge bridge(context());
  const wgpu::Texture first = indexedRows(bridge, 4, 4);
  const wgpu::Texture a = context().makeTexture(4, 4, "a"), b = context().makeTexture(4, 4, "b");
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  bridge.upload(encoder, first, {0, 0, 4, 4}, 4, false, a);
  // A second frame's rows before the first pass has run: fresh, so they
  // neither start with the first frame's pixels nor overwrite them.
  const wgpu::Texture second = bridge.uploadRows(4, 4);
  ASSERT_TRUE(second.valid());
  for (const float4& p : pixels(second))
    EXPECT_EQ(p, (float4{}));
  // Written while the first upload is recorded but not yet submitted; if both frames shared
  // memory, this would change what lands in a at (1, 2).
  second.row<float4>(2)[1] = float4{1, 1, 1, 1};
  bridge.upload(encoder, second, {0, 0, 4, 4}, 4, false, b);
  submit(encoder);
  EXPECT_EQ(texel(a, 1, 2), (float4{1.0f / 16, 2.0f / 8, 0.5f, 0.5f}));
  EXPECT_EQ(texel(b, 1, 2), (float4{1, 1, 1, 1}));
  EXPECT_EQ(texel(b, 2, 2), (float4{}));
}

TEST(DisplayConvert, Modes) {
  const float lin = k::srgbDecode1(0.5f); // display 0.5
  // Worked example for modes 0 and 1: red lin * 0.5 at alpha 0.5 is divided by alpha to lin, which
  // encodes to 0.5. Mode 1 stores that, mode 0 multiplies by alpha again for 0.25. With alpha 1.5
  // in mode 2, 0.75 / 1.5 = 0.5 decodes to lin, and alpha is limited to 1.
  struct Case {
    const char* name;
    int mode;
    float4 in, expected;
  } cases[] = {
      {"0: display premultiplied", 0, {lin * 0.5f, 0, 0, 0.5f}, {0.25f, 0, 0, 0.5f}},
      {"1: display straight", 1, {lin * 0.5f, 0, 0, 0.5f}, {0.5f, 0, 0, 0.5f}},
      {"1: alpha 0 gives zero", 1, {0.3f, 0.3f, 0.3f, 0}, {}},
      {"2: from display premultiplied", 2, {0.25f, 0, 0, 0.5f}, {lin * 0.5f, 0, 0, 0.5f}},
      {"2: alpha 1.5 gives alpha 1, colour scaled by 1", 2, {0.75f, 0, 0, 1.5f}, {lin, 0, 0, 1}},
      {"3: from display straight", 3, {0.5f, 0, 0, 0.5f}, {lin * 0.5f, 0, 0, 0.5f}},
      {"4: unchanged", 4, {-1, 2, 3, 0.5f}, {-1, 2, 3, 0.5f}},
      {"9: unchanged", 9, {-1, 2, 3, 0.5f}, {-1, 2, 3, 0.5f}},
  };
  DisplayConvert convert(context());
  for (const Case& c : cases) {
    const wgpu::Texture in = picture(1, 1, [&](int, int) { return c.in; });
    const wgpu::Texture out = context().makeTexture(1, 1, "out");
    wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
    convert.encode(encoder, in, out, c.mode, false);
    submit(encoder);
    const float4 got = texel(out, 0, 0);
    // Colours pass through the transfer curve and get a tolerance; alpha does not and must match
    // exactly.
    EXPECT_NEAR(got.x, c.expected.x, 1e-6f) << c.name;
    EXPECT_NEAR(got.y, c.expected.y, 1e-6f) << c.name;
    EXPECT_NEAR(got.z, c.expected.z, 1e-6f) << c.name;
    EXPECT_EQ(got.w, c.expected.w) << c.name;
  }
  // Values above 1 keep rising through the display encoding.
  const wgpu::Texture bright = picture(1, 1, [](int, int) { return float4{4, 4, 4, 1}; });
  const wgpu::Texture out = context().makeTexture(1, 1, "out");
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  convert.encode(encoder, bright, out, 1, false);
  submit(encoder);
  // The sRGB curve continued past 1 puts linear 4 near 1.82, whereas clamping would give 1.
  EXPECT_GT(texel(out, 0, 0).x, 1.5f);
}

TEST(DisplayConvert, Mode4WithoutFlipOrKeepCopiesAndWholeTexturesRoundTrip) {
  const wgpu::Texture source = coordinates(20, 7);
  const wgpu::Texture copy = context().makeTexture(20, 7, "copy");
  DisplayConvert convert(context());
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  convert.encode(encoder, source, copy, 4, false);
  submit(encoder);
  EXPECT_TRUE(samePixels(source, copy));

  std::vector<float> floats = readTexture(context(), source);
  ASSERT_EQ(floats.size(), 20u * 7 * 4);
  EXPECT_EQ(floats[(6 * 20 + 19) * 4 + 1], 6.0f);
  // Changes the CPU copy alone, so finding 42 in the written texture proves that the pixels came
  // from this vector.
  floats[0] = 42;
  const wgpu::Texture written = context().makeTexture(20, 7, "written");
  writeTexture(context(), written, floats);
  EXPECT_EQ(texel(written, 0, 0).x, 42.0f);
  EXPECT_EQ(texel(written, 19, 6), texel(source, 19, 6));
}

} // namespace
} // namespace tarn::effects
