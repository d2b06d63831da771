#include "render/footage/yuv_converter.h"

#include "effects/prelude.h"
#include "footage_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace tarn::render {
namespace {

using test::context;
using test::makePlanes;
using test::texelOf;

media::YuvPlanes flat(int bits, bool full, int matrix, int yv, int cb, int cr) {
  media::YuvPlanes p = makePlanes(4, 4, 1, 1, bits, false, [&](int plane, int, int) {
    return plane == 0 ? yv : plane == 1 ? cb : cr;
  });
  p.fullRange = full;
  p.matrix = matrix;
  return p;
}

TEST(YuvConverter, CodeRangesAndMatrices) {
  // Expected colours follow from the standards' coefficients: pure Cr of
  // +0.5 adds 2(1 − Kr) to red and takes 2·Kr(1 − Kr)/Kg from green.
  struct Case {
    const char* name;
    int bits;
    bool full;
    int matrix, y, cb, cr;
    float r, g, b;
  };
  const double y8 = (126.0 - 16) / 219; // limited-range luma 126
  const auto green = [&](double kr, double kb, double cr) {
    return float(y8 - 2 * kr * (1 - kr) / (1 - kr - kb) * cr);
  };
  const double cr8 = (170.0 - 128) / 224;
  const Case cases[] = {
      {"limited black", 8, false, 709, 16, 128, 128, 0, 0, 0},
      {"limited white", 8, false, 709, 235, 128, 128, 1, 1, 1},
      {"full white", 8, true, 709, 255, 128, 128, 1, 1, 1},
      {"full black", 8, true, 709, 0, 128, 128, 0, 0, 0},
      {"limited 10-bit white", 10, false, 709, 940, 512, 512, 1, 1, 1},
      {"limited 10-bit black", 10, false, 709, 64, 512, 512, 0, 0, 0},
      {"601 red", 8, false, 601, 126, 128, 170, float(y8 + 2 * (1 - 0.299) * cr8),
       green(0.299, 0.114, cr8), float(y8)},
      {"709 red", 8, false, 709, 126, 128, 170, float(y8 + 2 * (1 - 0.2126) * cr8),
       green(0.2126, 0.0722, cr8), float(y8)},
      {"2020 red", 8, false, 2020, 126, 128, 170, float(y8 + 2 * (1 - 0.2627) * cr8),
       green(0.2627, 0.0593, cr8), float(y8)},
      {"unknown matrix is 709", 8, false, 123, 126, 128, 170, float(y8 + 2 * (1 - 0.2126) * cr8),
       green(0.2126, 0.0722, cr8), float(y8)},
  };
  YuvConverter converter(context());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = converter.convert(flat(c.bits, c.full, c.matrix, c.y, c.cb, c.cr));
    ASSERT_TRUE(image);
    const float tolerance = c.bits > 8 ? 1e-3f : 0.5f / 255 + 1e-6f;
    const auto px = texelOf(image->texture, 1, 2);
    EXPECT_NEAR(px[0], c.r, tolerance);
    EXPECT_NEAR(px[1], c.g, tolerance);
    EXPECT_NEAR(px[2], c.b, tolerance);
    EXPECT_EQ(px[3], 1.0f);
  }
}

TEST(YuvConverter, OutputFormatFollowsDepth) {
  YuvConverter converter(context());
  const auto eight = converter.convert(flat(8, false, 709, 100, 128, 128));
  const auto ten = converter.convert(flat(10, false, 709, 400, 512, 512));
  ASSERT_TRUE(eight && ten);
  EXPECT_EQ(eight->texture.format(), wgpu::TextureFormat::RGBA8Unorm);
  EXPECT_EQ(eight->colorType, gpu::ColorType::RGBA8888);
  EXPECT_EQ(ten->texture.format(), wgpu::TextureFormat::RGBA16Float);
  EXPECT_EQ(ten->colorType, gpu::ColorType::RGBA_F16);
  EXPECT_EQ(ten->alphaType, gpu::AlphaType::Unpremultiplied);
  EXPECT_EQ(ten->texture.label(), "video frame");
  EXPECT_TRUE(converter.ready());
}

TEST(YuvConverter, ScratchOutputIsReusedOnlyForItsOwnShape) {
  YuvConverter converter(context());
  const auto white = converter.convert(flat(8, true, 709, 255, 128, 128), true);
  const auto black = converter.convert(flat(8, true, 709, 0, 128, 128), true);
  ASSERT_TRUE(white && black);
  // The second scratch frame is written over the first, every texel of it.
  EXPECT_TRUE(white->texture == black->texture);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(texelOf(black->texture, x, y)[0], 0.0f) << x << "," << y;
  // A kept image, another depth or another size gets a texture of its own.
  const auto kept = converter.convert(flat(8, true, 709, 255, 128, 128));
  const auto deep = converter.convert(flat(10, true, 709, 1023, 512, 512), true);
  media::YuvPlanes wide = makePlanes(6, 4, 1, 1, 8, false, [](int, int, int) { return 128; });
  const auto other = converter.convert(wide, true);
  ASSERT_TRUE(kept && deep && other);
  EXPECT_FALSE(kept->texture == black->texture);
  EXPECT_FALSE(deep->texture == black->texture);
  EXPECT_FALSE(other->texture == deep->texture);
  EXPECT_EQ(texelOf(black->texture, 1, 1)[0], 0.0f);
  EXPECT_EQ(texelOf(kept->texture, 1, 1)[0], 1.0f);
  EXPECT_EQ(other->texture.width(), 6);
}

TEST(YuvConverter, RefusesWhatItCannotConvert) {
  YuvConverter converter(context());
  struct Case {
    const char* name;
    std::function<void(media::YuvPlanes&)> spoil;
  };
  const Case cases[] = {
      {"one byte short", [](media::YuvPlanes& p) { p.planes8[2].pop_back(); }},
      {"zero width", [](media::YuvPlanes& p) { p.width = 0; }},
      {"shift 2", [](media::YuvPlanes& p) { p.chromaShiftX = 2; }},
      {"0 bits", [](media::YuvPlanes& p) { p.bits = 0; }},
      {"17 bits", [](media::YuvPlanes& p) { p.bits = 17; }},
      {"alpha plane missing", [](media::YuvPlanes& p) { p.alpha = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    media::YuvPlanes p = flat(8, false, 709, 100, 128, 128);
    c.spoil(p);
    EXPECT_FALSE(converter.convert(p));
  }
  // A deep frame one sample short likewise.
  media::YuvPlanes deep = flat(10, false, 709, 100, 512, 512);
  deep.planes16[0].pop_back();
  EXPECT_FALSE(converter.convert(deep));
}

TEST(YuvConverter, OddFrameRepeatsChromaEdge) {
  // 1919 × 1079 4:2:0: chroma planes are 960 × 540. Cr rises only in its last
  // column, so the picture's last columns are red and the right edge, whose
  // cubic reaches past the plane, repeats that sample instead of reading 0.
  const int w = 1919, h = 1079;
  media::YuvPlanes p = makePlanes(w, h, 1, 1, 8, false, [](int plane, int x, int) {
    return plane == 0 ? 126 : plane == 2 && x == 959 ? 240 : 128;
  });
  EXPECT_EQ(p.planes8[1].size(), std::size_t(960 * 540));
  YuvConverter converter(context());
  const auto image = converter.convert(p);
  ASSERT_TRUE(image);
  const auto edge = texelOf(image->texture, w - 1, 500);
  const auto inner = texelOf(image->texture, w - 1, 0);
  EXPECT_EQ(edge, inner);
  EXPECT_GT(edge[0], 0.9f); // the full red of the last chroma sample
  EXPECT_NEAR(texelOf(image->texture, 100, 100)[0], (126.0f - 16) / 219, 1.0f / 255);
}

TEST(YuvConverter, FullResolutionChromaIgnoresSite) {
  // 4:4:4 with a chroma checkerboard: every pixel shows its own chroma sample
  // whatever the site values say.
  media::YuvPlanes p = makePlanes(8, 8, 0, 0, 8, false, [](int plane, int x, int y) {
    return plane == 0 ? 126 : plane == 2 && (x + y) % 2 ? 200 : 128;
  });
  YuvConverter converter(context());
  converter.siteX = 0.9f;
  converter.siteY = 0.1f;
  const auto image = converter.convert(p);
  ASSERT_TRUE(image);
  const float plain = (126.0f - 16) / 219;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const float r = texelOf(image->texture, x, y)[0];
      if ((x + y) % 2)
        EXPECT_GT(r, plain + 0.3f);
      else
        EXPECT_NEAR(r, plain, 1.0f / 255);
    }
}

TEST(YuvConverter, AlphaPlane) {
  for (const int bits : {8, 10}) {
    SCOPED_TRACE(bits);
    const int top = (1 << bits) - 1;
    media::YuvPlanes p = makePlanes(4, 2, 1, 1, bits, true, [&](int plane, int x, int) {
      return plane == 3 ? (x == 0   ? 0
                           : x == 1 ? top
                                    : top / 3)
                        : (plane == 0 ? 16 : 128) << (bits - 8);
    });
    YuvConverter converter(context());
    const auto image = converter.convert(p);
    ASSERT_TRUE(image);
    EXPECT_EQ(texelOf(image->texture, 0, 0)[3], 0.0f);
    EXPECT_EQ(texelOf(image->texture, 1, 0)[3], 1.0f);
    EXPECT_NEAR(texelOf(image->texture, 2, 1)[3], float(top / 3) / float(top), 1e-3);
  }
}

TEST(YuvConverter, PlaneCacheEmptiesPastSixteenKeys) {
  YuvConverter converter(context());
  // A 4:2:0 frame with alpha takes four keys; four shapes fill the cache.
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(converter.convert(
        makePlanes(4 + 2 * i, 4, 1, 1, 8, true, [](int, int, int) { return 128; })));
  EXPECT_EQ(converter.cachedPlanes(), 16u);
  // The same shape again makes nothing new.
  const wgpu::Texture kept = converter.planeTexture(0, 4, 4, wgpu::TextureFormat::R8Uint);
  EXPECT_EQ(converter.cachedPlanes(), 16u);
  EXPECT_TRUE(kept == converter.planeTexture(0, 4, 4, wgpu::TextureFormat::R8Uint));
  // The first new key empties it and becomes the only entry.
  converter.planeTexture(0, 99, 4, wgpu::TextureFormat::R8Uint);
  EXPECT_EQ(converter.cachedPlanes(), 1u);
  EXPECT_FALSE(kept == converter.planeTexture(0, 4, 4, wgpu::TextureFormat::R8Uint));
}

TEST(YuvConverter, AgreesWithTheReadersConversion) {
  // Smooth 8-bit frames in every matrix, range and subsampling the decoder
  // hands out: each channel within 1/255 of the processor conversion.
  struct Case {
    int sx, sy, matrix;
    bool full, alpha;
  };
  const Case cases[] = {{1, 1, 709, false, false}, {1, 1, 601, false, false},
                        {1, 1, 2020, true, false}, {1, 0, 709, false, false},
                        {0, 0, 709, false, false}, {1, 1, 709, false, true}};
  YuvConverter converter(context());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sx << c.sy << " " << c.matrix << " " << c.full);
    const int w = 67, h = 45;
    media::YuvPlanes p = makePlanes(w, h, c.sx, c.sy, 8, c.alpha, [&](int plane, int x, int y) {
      const double s = (plane + 1) * 3.14159 / (plane == 0 ? w : w >> c.sx);
      return int(std::lround(128 + 80 * std::sin(x * s + y * 0.05 * (plane + 1))));
    });
    p.matrix = c.matrix;
    p.fullRange = c.full;
    media::VideoFrame reference;
    ASSERT_TRUE(media::yuvToRgba(p, reference));
    const auto image = converter.convert(p);
    ASSERT_TRUE(image);
    float worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto ours = texelOf(image->texture, x, y);
        for (int k = 0; k < 4; ++k)
          worst = std::max(
              worst,
              std::fabs(
                  ours[std::size_t(k)] -
                  reference.pixels8[(std::size_t(y) * w + std::size_t(x)) * 4 + std::size_t(k)] /
                      255.0f));
      }
    EXPECT_LE(worst, 1.0f / 255 + 1e-6f);
  }
}

TEST(YuvConverter, ImageHoldsTheTexturesPixels) {
  // Written straight into an image, a frame has exactly the converted
  // texture's pixels (deep frames as linear premultiplied half floats), on
  // odd sizes, every subsampling, alpha and both depths, and the image path
  // refuses what convert refuses.
  struct Case {
    int w, h, sx, sy, bits;
    bool alpha;
  };
  const Case cases[] = {{67, 45, 1, 1, 8, false}, {66, 44, 1, 1, 8, true}, {31, 9, 1, 0, 8, false},
                        {13, 7, 0, 0, 8, false},  {1, 1, 1, 1, 8, false},  {67, 45, 1, 1, 10, true},
                        {20, 6, 0, 0, 12, false}};
  YuvConverter converter(context());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.sx << c.sy << " " << c.bits);
    const int top = (1 << c.bits) - 1;
    media::YuvPlanes p =
        makePlanes(c.w, c.h, c.sx, c.sy, c.bits, c.alpha, [&](int plane, int x, int y) {
          // Grain over the whole code range, so clamped channels appear too.
          const unsigned v =
              unsigned(x) * 2654435761u ^ unsigned(y) * 40503u ^ unsigned(plane) * 977u;
          return int((v >> 7) % unsigned(top + 1));
        });
    const auto texture = converter.convert(p);
    const gfx::ImageRef image = converter.image(p);
    ASSERT_TRUE(texture && image);
    ASSERT_EQ(image->width(), c.w);
    ASSERT_EQ(image->height(), c.h);
    const wgpu::Texture& t = texture->texture;
    if (c.bits <= 8) {
      EXPECT_EQ(image->info().format, gfx::PixelFormat::RGBA8);
      EXPECT_EQ(image->info().alpha, gfx::AlphaType::Unpremul);
      for (int y = 0; y < c.h; ++y)
        EXPECT_EQ(std::memcmp(image->pixels().row(y), t.row<std::uint8_t>(y), std::size_t(c.w) * 4),
                  0)
            << "row " << y;
      continue;
    }
    EXPECT_EQ(image->info().format, gfx::PixelFormat::RGBA16F);
    EXPECT_EQ(image->info().alpha, gfx::AlphaType::Premul);
    float worst = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const auto straight = texelOf(t, x, y);
        const gfx::Color4f linear = image->readPixel(x, y);
        const float a = straight[3];
        const float expected[4] = {effects::k::srgbDecode1(straight[0]) * a,
                                   effects::k::srgbDecode1(straight[1]) * a,
                                   effects::k::srgbDecode1(straight[2]) * a, a};
        const float got[4] = {linear.r, linear.g, linear.b, linear.a};
        for (int k = 0; k < 4; ++k)
          worst = std::max(worst, std::fabs(got[k] - expected[k]));
      }
    EXPECT_LE(worst, 1e-3f); // half-float steps below 1
  }
  media::YuvPlanes shortPlane = flat(8, false, 709, 100, 128, 128);
  shortPlane.planes8[2].pop_back();
  EXPECT_EQ(converter.image(shortPlane), nullptr);
  media::YuvPlanes noDepth = flat(8, false, 709, 100, 128, 128);
  noDepth.bits = 17;
  EXPECT_EQ(converter.image(noDepth), nullptr);
}

TEST(YuvConverter, EveryFormGivesTheSameBytes) {
  // The vector forms this processor offers against the plain one, byte for
  // byte: sizes around the vector blocks, every subsampling, alpha, both
  // ranges and the three matrices at 8 bits, deeper codes, other chroma
  // filters, and a cubic too sharp for the 8-bit integers (the float rows
  // take it).
  struct Case {
    int w, h, sx, sy, bits;
    bool alpha, full;
    int matrix;
    YuvFilter filter;
  };
  const YuvFilter usual;
  const Case cases[] = {
      {1920, 8, 1, 1, 8, false, false, 709, usual},
      {97, 13, 1, 1, 8, false, true, 601, usual},
      {33, 9, 1, 1, 8, true, false, 2020, usual},
      {70, 5, 1, 0, 8, false, false, 709, usual},
      {45, 6, 0, 0, 8, false, true, 709, usual},
      {31, 4, 1, 1, 8, false, false, 709, usual},
      {3, 3, 1, 1, 8, false, false, 709, usual},
      {130, 7, 1, 1, 8, false, false, 709, {2, 0.6f, 0.0f, 0.5f}},
      {130, 7, 1, 1, 8, false, false, 709, {1, 0.6f, 0.25f, 0.75f}},
      {130, 7, 1, 1, 8, false, false, 709, {0, 0.6f, 0.5f, 0.5f}},
      {130, 7, 1, 1, 8, false, false, 709, {2, 9.0f, 0.5f, 0.5f}},
      {130, 7, 1, 1, 7, false, false, 709, usual},
      {97, 13, 1, 1, 10, true, false, 709, usual},
      {66, 5, 0, 0, 12, false, true, 2020, usual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.sx << c.sy << " " << c.bits
                                      << " bits, C " << c.filter.cubicC);
    const int top = (1 << c.bits) - 1;
    media::YuvPlanes p =
        makePlanes(c.w, c.h, c.sx, c.sy, c.bits, c.alpha, [&](int plane, int x, int y) {
          // Smooth colour with grain over the whole code range, so that
          // clamped channels and sums near every rounding step appear.
          const unsigned grain =
              unsigned(x) * 2654435761u ^ unsigned(y) * 40503u ^ unsigned(plane) * 977u;
          const double smooth = 0.5 + 0.45 * std::sin(x * 0.21 + y * 0.7 + plane);
          return (x + y) % 3 == 0 ? int((grain >> 7) % unsigned(top + 1))
                                  : int(std::lround(smooth * top));
        });
    p.fullRange = c.full;
    p.matrix = c.matrix;
    const gfx::ImageRef plain = yuvImageInForm(0, p, c.filter);
    ASSERT_TRUE(plain);
    const std::size_t rowBytes = std::size_t(c.w) * (c.bits > 8 ? 8 : 4);
    for (const int form : {1, 2, 3}) {
      const gfx::ImageRef vector = yuvImageInForm(form, p, c.filter);
      if (!vector) continue; // not on this processor
      SCOPED_TRACE(form);
      for (int y = 0; y < c.h; ++y)
        ASSERT_EQ(std::memcmp(vector->pixels().row(y), plain->pixels().row(y), rowBytes), 0)
            << "row " << y;
    }
  }
}

TEST(YuvConverter, ImageIntoSuppliedStorage) {
  // Storage handed in (a reused buffer full of stale bytes) is overwritten
  // whole and described by the frame; storage of the wrong size or none at
  // all falls back to fresh storage. Same pixels every way.
  for (const int bits : {8, 10}) {
    SCOPED_TRACE(bits);
    const int top = (1 << bits) - 1;
    const media::YuvPlanes p = makePlanes(33, 17, 1, 1, bits, true, [&](int plane, int x, int y) {
      return (x * 37 + y * 11 + plane * 101) % (top + 1);
    });
    const gfx::ImageRef expected = yuvImage(p);
    ASSERT_TRUE(expected);
    const gfx::ImageInfo info = expected->info();
    struct Case {
      const char* name;
      std::size_t bytes; // 0: no storage given
      bool used;
    };
    for (const Case c : {Case{"stale", info.byteSize(), true},
                         Case{"too small", info.byteSize() - 4, false}, Case{"none", 0, false}}) {
      SCOPED_TRACE(c.name);
      std::shared_ptr<gfx::Pixels> given;
      if (c.bytes > 0) {
        given = std::make_shared<gfx::Pixels>();
        given->info = {1, 1, gfx::PixelFormat::RGBA32F, gfx::AlphaType::Premul};
        given->bytes.assign(c.bytes, std::byte{0xA5});
      }
      const gfx::ImageRef got = yuvImage(p, {}, [&](const gfx::ImageInfo&) { return given; });
      ASSERT_TRUE(got);
      EXPECT_EQ(&got->pixels() == given.get(), c.used);
      EXPECT_EQ(got->info().width, info.width);
      EXPECT_EQ(got->info().height, info.height);
      EXPECT_EQ(got->info().format, info.format);
      EXPECT_EQ(got->info().alpha, info.alpha);
      ASSERT_EQ(got->pixels().bytes.size(), info.byteSize());
      EXPECT_EQ(
          std::memcmp(got->pixels().bytes.data(), expected->pixels().bytes.data(), info.byteSize()),
          0);
    }
  }
}

} // namespace
} // namespace tarn::render
