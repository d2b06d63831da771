// The interface mode of 8-bit surfaces: stored values blended as they are.
#include "gfx/canvas.h"
#include "gfx/coverage.h"
#include "gfx/stored_rows.h"
#include "gfx/surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>

namespace tarn::gfx {
namespace {

// The stored bytes of pixel (x, y) as B, G, R, A.
std::array<int, 4> bytesAt(Surface& s, int x, int y) {
  const std::uint8_t* p =
      reinterpret_cast<const std::uint8_t*>(s.pixels().row(y)) + static_cast<std::size_t>(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

Color4f fromBytes(int r, int g, int b, int a) {
  return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

TEST(InterfaceMode, BlendsStoredValuesWithoutTheCurve) {
  struct Case {
    const char* what;
    Color4f below, above; // straight, as stored values
    int expectRgb;        // every channel, stored
    int srgbRgb;          // the same draw mixed in linear light (decode, mix, encode)
  };
  // Over opaque grey levels: out = below + (above - below) * alpha, in codes.
  const Case cases[] = {
      {"dim over white", fromBytes(255, 255, 255, 255), fromBytes(0, 0, 0, 0x8C), 115, 179},
      {"hover over dark", fromBytes(32, 32, 32, 255), fromBytes(255, 255, 255, 0x0F), 45, 76},
      {"half white over black", fromBytes(0, 0, 0, 255), fromBytes(255, 255, 255, 128), 128, 188},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Transfer transfer : {Transfer::AsStored, Transfer::Srgb}) {
      auto surface = Surface::make(4, 4, PixelFormat::BGRA8, transfer);
      ASSERT_TRUE(surface);
      EXPECT_EQ(surface->canvas().storedColours(), transfer == Transfer::AsStored);
      Paint p;
      p.color = c.below;
      surface->canvas().drawPaint(p);
      p.color = c.above;
      surface->canvas().drawRect(Rect::makeWH(4, 4), p);
      const auto px = bytesAt(*surface, 1, 1);
      const int want = transfer == Transfer::AsStored ? c.expectRgb : c.srgbRgb;
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(px[static_cast<std::size_t>(k)], want, 1) << "channel " << k;
      EXPECT_EQ(px[3], 255);
    }
  }
}

TEST(InterfaceMode, StoredPixelsSurviveLoadAndStore) {
  // Any premultiplied BGRA8 pixel (colour ≤ alpha), read into floats and
  // written back, keeps its bytes: nothing drifts from frame to frame.
  ImageInfo info{64, 16, PixelFormat::BGRA8, AlphaType::Premul, Transfer::AsStored};
  auto pixels = Pixels::make(info);
  ASSERT_TRUE(pixels);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < pixels->bytes.size(); i += 4) {
    const int a = static_cast<int>(random() % 256);
    for (std::size_t k = 0; k < 3; ++k)
      pixels->bytes[i + k] = std::byte(static_cast<std::uint8_t>(a ? random() % (a + 1) : 0));
    pixels->bytes[i + 3] = std::byte(static_cast<std::uint8_t>(a));
  }
  const PixelBytes before = pixels->bytes;
  std::vector<float> row(static_cast<std::size_t>(info.width) * 4);
  for (int y = 0; y < info.height; ++y) {
    pixels->loadRow(y, 0, info.width, row.data());
    // The loaded row is the stored values over 255, channels in RGBA order.
    const auto* stored = reinterpret_cast<const std::uint8_t*>(pixels->row(y));
    EXPECT_FLOAT_EQ(row[0], stored[2] / 255.0f);
    EXPECT_FLOAT_EQ(row[2], stored[0] / 255.0f);
    pixels->storeRow(y, 0, info.width, row.data());
  }
  EXPECT_TRUE(before == pixels->bytes);
}

TEST(InterfaceMode, StoresOutOfRangeAndNaNSafely) {
  ImageInfo info{4, 1, PixelFormat::RGBA8, AlphaType::Premul, Transfer::AsStored};
  auto pixels = Pixels::make(info);
  ASSERT_TRUE(pixels);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Premultiplied colour above its alpha is cut to the alpha.
  const float in[16] = {nan, 0.5f, -3, 1, 2, 2, 2, 0.5f, 0.2f, 0.2f, 0.2f, nan, 1, 1, 1, 9};
  pixels->storeRow(0, 0, 4, in);
  const auto* b = reinterpret_cast<const std::uint8_t*>(pixels->row(0));
  const int want[16] = {0, 128, 0, 255, 128, 128, 128, 128, 0, 0, 0, 0, 255, 255, 255, 255};
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(b[i], want[i]) << "byte " << i;
}

TEST(InterfaceMode, CoveredColoursFollowTheBlendFormula) {
  // Under partial coverage, over every kind of pixel below, in rows long
  // enough for whole vector steps and odd tails, with uncovered stretches.
  struct Case {
    const char* what;
    BlendMode mode;
    Color4f colour; // straight, as stored values
  };
  const Case cases[] = {
      {"translucent over", BlendMode::SrcOver, fromBytes(200, 40, 90, 140)},
      {"opaque over", BlendMode::SrcOver, fromBytes(10, 250, 30, 255)},
      {"source", BlendMode::Src, fromBytes(120, 60, 240, 100)},
  };
  const int w = 75, h = 3;
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto surface = Surface::make(w, h, PixelFormat::BGRA8, Transfer::AsStored);
    ASSERT_TRUE(surface);
    Pixels& px = surface->pixelsForWrite();
    for (std::size_t i = 0; i < px.bytes.size(); i += 4) {
      const int a = static_cast<int>(random() % 256);
      for (std::size_t k = 0; k < 3; ++k)
        px.bytes[i + k] = std::byte(static_cast<std::uint8_t>(random() % (a + 1)));
      px.bytes[i + 3] = std::byte(static_cast<std::uint8_t>(a));
    }
    const PixelBytes before = px.bytes;
    auto mask = std::make_shared<CoverageMask>();
    mask->bounds = {0, 0, w, h};
    mask->alpha.resize(static_cast<std::size_t>(w * h));
    for (std::size_t i = 0; i < mask->alpha.size(); ++i)
      mask->alpha[i] = i >= static_cast<std::size_t>(2 * w) ? 255 // a row covered throughout
                       : (i / 8) % 5 == 0                   ? 0
                                          : static_cast<std::uint8_t>(random() % 256);
    Paint p;
    p.color = c.colour;
    p.blendMode = c.mode;
    surface->canvas().drawMask(mask, p);
    const double alpha = std::round(c.colour.a * 255) / 255;
    const double straight[3] = {c.colour.b, c.colour.g, c.colour.r}; // BGRA order
    int worst = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
      const std::size_t k = i % 4;
      const double cov = mask->alpha[i / 4] / 255.0;
      const double src = k == 3 ? alpha : std::round(straight[k] * alpha * 255) / 255;
      const double dst = static_cast<double>(before[i]) / 255;
      const double keep = c.mode == BlendMode::Src ? 1 - cov : 1 - alpha * cov;
      const double want = (src * cov + dst * keep) * 255;
      worst = std::max(worst,
                       static_cast<int>(std::abs(static_cast<double>(px.bytes[i]) - want) + 0.5));
    }
    EXPECT_LE(worst, 1);
  }
}

TEST(InterfaceMode, GradientRunsThroughStoredValues) {
  // Black to white across 256 pixels: the middle holds half the code range
  // (an sRGB surface interpolating light would store about 188 there).
  auto surface = Surface::make(256, 2, PixelFormat::BGRA8, Transfer::AsStored);
  ASSERT_TRUE(surface);
  Paint p;
  p.shader =
      makeStoredLinearGradient({0, 0}, {256, 0}, {{0, 0, 0, 1}, {1, 1, 1, 1}}, {}, TileMode::Clamp);
  ASSERT_TRUE(p.shader);
  surface->canvas().drawRect(Rect::makeWH(256, 2), p);
  EXPECT_NEAR(bytesAt(*surface, 128, 0)[1], 128, 1);
  EXPECT_NEAR(bytesAt(*surface, 64, 0)[1], 64, 1);
  EXPECT_EQ(bytesAt(*surface, 0, 0)[1], 0);
}

TEST(InterfaceMode, KeptMasksDrawLikeTheMaskFilterWhereverPlaced) {
  // A blurred mask made once at the origin and drawn moved covers the
  // pixels the paint's mask filter covers when the shape is drawn there
  // directly, on an interface surface and on a float one.
  const Path atOrigin = Path().addRRect({0, 0, 32, 24}, 6, 6);
  Path placed = atOrigin;
  placed.transform(Matrix3::makeTranslate(8, 8));
  auto mask = blurredPathMask(atOrigin, Matrix3(), 3);
  ASSERT_TRUE(mask);
  for (const PixelFormat format : {PixelFormat::BGRA8, PixelFormat::RGBA32F}) {
    SCOPED_TRACE(format == PixelFormat::BGRA8 ? "interface" : "float");
    auto direct = Surface::make(48, 40, format, Transfer::AsStored);
    auto kept = Surface::make(48, 40, format, Transfer::AsStored);
    ASSERT_TRUE(direct && kept);
    Paint p;
    p.color = {0, 0, 0, 1};
    p.antiAlias = true;
    p.maskBlurSigma = 3;
    direct->canvas().drawPath(placed, p);
    p.maskBlurSigma = 0;
    kept->canvas().drawMask(mask, p, 8, 8);
    int differing = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 48; ++x)
        differing += std::abs(direct->readPixel(x, y).a - kept->readPixel(x, y).a) > 0.5f / 255;
    EXPECT_EQ(differing, 0);
    EXPECT_GT(kept->readPixel(24, 20).a, 0.98f); // inside
    EXPECT_GT(kept->readPixel(24, 34).a, 0.04f); // blurred past the edge
    EXPECT_EQ(kept->readPixel(1, 1).a, 0);       // beyond the blur's reach
  }
}

} // namespace
} // namespace tarn::gfx

namespace tarn::gfx {
namespace {

// An interface image drawn 1:1 onto an interface surface lays its stored
// bytes on the surface's: opaque ones copied exactly, the others covering
// by their alpha, and a clip's partial coverage letting them in by part.
TEST(InterfaceMode, StoredImagesDrawnOneToOneBlendTheirBytes) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  ImageInfo info{8, 3, PixelFormat::BGRA8, AlphaType::Premul, Transfer::AsStored};
  std::vector<std::byte> bytes(info.byteSize());
  for (int i = 0; i < 8 * 3; ++i) {
    // Row 0 opaque, row 1 translucent, row 2 transparent.
    const int a = i < 8 ? 255 : i < 16 ? byte(random) : 0;
    for (int k = 0; k < 3; ++k)
      bytes[static_cast<std::size_t>(i) * 4 + k] = std::byte(a ? byte(random) * a / 255 : 0);
    bytes[static_cast<std::size_t>(i) * 4 + 3] = std::byte(a);
  }
  const ImageRef image = Image::make(info, bytes);
  ASSERT_TRUE(image);
  for (const BlendMode mode : {BlendMode::SrcOver, BlendMode::Src}) {
    SCOPED_TRACE(mode == BlendMode::Src ? "Src" : "SrcOver");
    auto surface = Surface::make(12, 6, PixelFormat::BGRA8, Transfer::AsStored);
    Paint below;
    below.color = fromBytes(40, 90, 200, 255);
    surface->canvas().drawPaint(below);
    surface->canvas().save();
    // The clip's right edge halves the last column.
    surface->canvas().clipRect({0, 0, 9.5f, 6}, true);
    Paint paint;
    paint.blendMode = mode;
    surface->canvas().drawImage(image, 2, 1, {}, &paint);
    surface->canvas().restore();
    surface->canvas().flush();
    const int ground[4] = {200, 90, 40, 255}; // B, G, R, A
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 8; ++x) {
        const auto px = bytesAt(*surface, x + 2, y + 1);
        const auto* s = reinterpret_cast<const std::uint8_t*>(&bytes[(y * 8 + x) * 4]);
        const double c = x + 2 == 9 ? 0.5 : 1.0;
        for (int k = 0; k < 4; ++k) {
          const double keep = mode == BlendMode::Src ? 1 - c : 1 - c * s[3] / 255.0;
          const double want = c * s[k] + ground[k] * keep;
          if (c == 1 && (s[3] == 255 || mode == BlendMode::Src))
            EXPECT_EQ(px[static_cast<std::size_t>(k)], s[k]) << x << "," << y;
          else
            EXPECT_NEAR(px[static_cast<std::size_t>(k)], want, 1.01) << x << "," << y << " " << k;
        }
      }
    // Outside the image the ground is untouched.
    EXPECT_EQ(bytesAt(*surface, 0, 0), (std::array<int, 4>{200, 90, 40, 255}));
  }
}

} // namespace
} // namespace tarn::gfx

namespace tarn::gfx {
namespace {

// Kept pictures are mostly transparent: runs of transparent pixels of every
// length and alignment must leave the surface's bytes as they were, and the
// pixels between them must still cover by their alpha (and by a clip's
// partial coverage at its edge).
TEST(InterfaceMode, TransparentRunsOfStoredImagesLeaveThePixelsBelow) {
  constexpr int kW = 61, kH = 4;
  std::mt19937 random(11);
  std::uniform_int_distribution<int> byte(0, 255), run(0, 13);
  ImageInfo info{kW, kH, PixelFormat::BGRA8, AlphaType::Premul, Transfer::AsStored};
  std::vector<std::byte> bytes(info.byteSize(), std::byte{0});
  // Row 1 is opaque throughout, row 2 translucent throughout and row 3
  // empty but for one pixel, so whole blocks of each kind occur too.
  for (int y = 0; y < kH; ++y)
    for (int x = y == 1   ? 0
                 : y == 3 ? 40
                          : run(random);
         x < kW; x += y == 1   ? 1
                      : y == 3 ? kW
                               : 1 + run(random)) {
      // One pixel that shows (opaque or translucent), then a transparent
      // run of 0 to 13 pixels.
      const int a = y == 2                       ? 1 + byte(random) % 254
                    : y == 1 || byte(random) % 2 ? 255
                                                 : 1 + byte(random) % 254;
      std::byte* px = &bytes[(static_cast<std::size_t>(y) * kW + x) * 4];
      for (int k = 0; k < 3; ++k)
        px[k] = std::byte(byte(random) * a / 255);
      px[3] = std::byte(a);
    }
  const ImageRef image = Image::make(info, bytes);
  ASSERT_TRUE(image);
  for (const bool clipped : {false, true}) {
    SCOPED_TRACE(clipped ? "clip edge" : "no clip");
    auto surface = Surface::make(kW + 4, kH + 2, PixelFormat::BGRA8, Transfer::AsStored);
    Pixels& ground = surface->pixelsForWrite();
    for (std::byte& b : ground.bytes)
      b = std::byte(byte(random));
    for (std::size_t i = 3; i < ground.bytes.size(); i += 4)
      ground.bytes[i] = std::byte{255};
    const std::vector<std::byte> before(ground.bytes.begin(), ground.bytes.end());
    surface->canvas().save();
    // The clip's right edge takes 0.25 of column 40.
    if (clipped) surface->canvas().clipRect({0, 0, 40.25f, float(kH + 2)}, true);
    surface->canvas().drawImage(image, 2, 1);
    surface->canvas().restore();
    surface->canvas().flush();
    const std::size_t stride = static_cast<std::size_t>(kW + 4) * 4;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const std::size_t at =
            static_cast<std::size_t>(y + 1) * stride + static_cast<std::size_t>(x + 2) * 4;
        const auto* s = reinterpret_cast<const std::uint8_t*>(
            &bytes[(static_cast<std::size_t>(y) * kW + x) * 4]);
        const auto* got =
            reinterpret_cast<const std::uint8_t*>(surface->pixels().bytes.data() + at);
        const auto* was = reinterpret_cast<const std::uint8_t*>(before.data() + at);
        const double c = !clipped ? 1.0 : x + 2 < 40 ? 1.0 : x + 2 == 40 ? 0.25 : 0.0;
        const bool empty = s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0;
        for (int k = 0; k < 4; ++k) {
          if (empty || c == 0)
            EXPECT_EQ(got[k], was[k]) << x << "," << y << " " << k;
          else
            EXPECT_NEAR(got[k], c * s[k] + was[k] * (1 - c * s[3] / 255.0), 1.01)
                << x << "," << y << " " << k;
        }
      }
  }
}

} // namespace
} // namespace tarn::gfx

namespace tarn::gfx {
namespace {

// A ring stroked with a sweep gradient: every pixel its outline covers takes
// the gradient's colour at its own centre, let in by its coverage, and the
// wide uncovered middle of each row keeps its bytes exactly.
TEST(InterfaceMode, ShadedOutlinesCoverTheirPixelsAndLeaveTheirMiddleAlone) {
  constexpr int kSide = 100;
  const Point centre{50.3f, 49.6f};
  std::vector<Color4f> stops;
  for (int i = 0; i <= 12; ++i)
    stops.push_back({i % 3 == 0 ? 1.0f : 0.2f, i % 3 == 1 ? 1.0f : 0.3f, i % 3 == 2 ? 1.0f : 0.1f,
                     i % 4 == 0 ? 0.6f : 1.0f});
  const ShaderRef sweep = makeStoredSweepGradient(centre, stops, {});
  ASSERT_TRUE(sweep);
  Paint ring;
  ring.antiAlias = true;
  ring.setStroke(3.5f);
  ring.shader = sweep;
  const Path circle = Path().addCircle(centre, 41.7f);
  auto surface = Surface::make(kSide, kSide, PixelFormat::BGRA8, Transfer::AsStored);
  Pixels& ground = surface->pixelsForWrite();
  std::mt19937 random(5);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t i = 0; i < ground.bytes.size(); ++i)
    ground.bytes[i] = std::byte(i % 4 == 3 ? 255 : byte(random));
  const std::vector<std::byte> before(ground.bytes.begin(), ground.bytes.end());
  surface->canvas().drawPath(circle, ring);
  surface->canvas().flush();
  const std::shared_ptr<CoverageMask> mask = shapeCoverage(circle, ring, Matrix3());
  ASSERT_TRUE(mask);
  int covered = 0, middle = 0;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * kSide + x) * 4;
      const auto* got = reinterpret_cast<const std::uint8_t*>(&surface->pixels().bytes[at]);
      const auto* was = reinterpret_cast<const std::uint8_t*>(&before[at]);
      const double c = mask->at(x, y) / 255.0;
      if (c == 0) {
        middle += std::hypot(x + 0.5f - centre.x, y + 0.5f - centre.y) < 38;
        for (int k = 0; k < 4; ++k)
          ASSERT_EQ(got[k], was[k]) << x << "," << y;
        continue;
      }
      ++covered;
      float s[4];
      sweep->shadeRow(Matrix3(), y, x, 1, s);
      const int channel[4] = {2, 1, 0, 3}; // B, G, R, A of the stored pixel
      for (int k = 0; k < 4; ++k) {
        const double d = was[k] / 255.0, src = s[channel[k]];
        const double want = d + (src + d * (1 - s[3]) - d) * c;
        EXPECT_NEAR(got[k], want * 255, 1.01) << x << "," << y << " " << k;
      }
    }
  EXPECT_GT(covered, 900);
  EXPECT_GT(middle, 4000);
}

} // namespace
} // namespace tarn::gfx

namespace tarn::gfx {
namespace {

// Bilinear samples of an interface image along unturned rows (scopes and
// pictures drawn enlarged or reduced) are those of the same texels held as
// floats, in every tile mode and within a subset.
TEST(InterfaceMode, StoredImagesSampleLikeTheirFloatTexels) {
  constexpr int kW = 23, kH = 9;
  std::mt19937 random(13);
  std::uniform_int_distribution<int> byte(0, 255);
  ImageInfo info{kW, kH, PixelFormat::BGRA8, AlphaType::Premul, Transfer::AsStored};
  ImageInfo floatInfo{kW, kH, PixelFormat::RGBA32F, AlphaType::Premul, Transfer::AsStored};
  std::vector<std::byte> bytes(info.byteSize());
  std::vector<std::byte> floats(floatInfo.byteSize());
  for (int i = 0; i < kW * kH; ++i) {
    const int a = byte(random) % 3 == 0 ? 255 : byte(random);
    std::uint8_t bgra[4];
    for (int k = 0; k < 3; ++k)
      bgra[k] = static_cast<std::uint8_t>(byte(random) * a / 255);
    bgra[3] = static_cast<std::uint8_t>(a);
    std::memcpy(&bytes[static_cast<std::size_t>(i) * 4], bgra, 4);
    // The stored value over 255, red first.
    const float rgba[4] = {bgra[2] * (1.0f / 255.0f), bgra[1] * (1.0f / 255.0f),
                           bgra[0] * (1.0f / 255.0f), bgra[3] * (1.0f / 255.0f)};
    std::memcpy(&floats[static_cast<std::size_t>(i) * 16], rgba, 16);
  }
  const ImageRef stored = Image::make(info, std::move(bytes));
  const ImageRef held = Image::make(floatInfo, std::move(floats));
  ASSERT_TRUE(stored && held);
  struct Case {
    TileMode mode;
    Matrix3 local;
    bool subset;
  };
  const Case cases[] = {
      {TileMode::Clamp, Matrix3::makeScale(2.7f, 3.1f), false},
      {TileMode::Clamp, Matrix3::makeTranslate(-3.3f, 1.6f) * Matrix3::makeScale(0.45f, 0.8f),
       false},
      {TileMode::Clamp, Matrix3::makeScale(1.9f, 1.9f), true},
      {TileMode::Repeat, Matrix3::makeTranslate(5.25f, -7.5f) * Matrix3::makeScale(1.3f, 2.2f),
       false},
      {TileMode::Mirror, Matrix3::makeScale(0.7f, 1.45f), false},
      {TileMode::Decal, Matrix3::makeTranslate(4.5f, 3.25f) * Matrix3::makeScale(1.6f, 1.1f),
       false},
      {TileMode::Decal, Matrix3::makeScale(2.2f, 2.6f), true},
  };
  const IRect subset{3, 2, 17, 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode) * 10 + c.subset);
    const ShaderRef a = makeImageShader(stored, c.mode, c.mode, SamplingOptions::linear(), c.local,
                                        c.subset ? &subset : nullptr);
    const ShaderRef b = makeImageShader(held, c.mode, c.mode, SamplingOptions::linear(), c.local,
                                        c.subset ? &subset : nullptr);
    Matrix3 toShader;
    ASSERT_TRUE(c.local.invert(&toShader));
    constexpr int kRow = 90;
    float fromBytes[kRow * 4], fromFloats[kRow * 4];
    for (int y = -6; y < 40; y += 3) {
      a->shadeRow(toShader, y, -20, kRow, fromBytes);
      b->shadeRow(toShader, y, -20, kRow, fromFloats);
      for (int i = 0; i < kRow * 4; ++i)
        ASSERT_NEAR(fromBytes[i], fromFloats[i], 1e-6f) << "row " << y << " at " << i / 4 - 20;
    }
  }
}

} // namespace
} // namespace tarn::gfx

namespace tarn::gfx {
namespace {

// A colour laid over rows of every length (whole blocks of vector work and
// the pixels left over), under byte coverage that is full, empty or partial
// in runs, or under none: each byte follows the blend formula, rounded to
// nearest, whatever its place in the row.
TEST(InterfaceMode, StoredRowsFollowTheFormulaAtEveryPlace) {
  std::mt19937 random(17);
  std::uniform_int_distribution<int> byte(0, 255);
  const auto scaled = [](int x, int m) { return static_cast<int>(std::lround(x * m / 255.0)); };
  for (const int n : {1, 2, 3, 5, 6, 7, 9, 11, 13, 14, 15, 16, 17, 31, 32, 33, 64, 70, 129, 300}) {
    for (const int alpha : {255, 140, 0}) {
      for (const bool source : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << n << " pixels, alpha " << alpha << (source ? " Src" : ""));
        // The colour's bytes, premultiplied, as floats that give them back.
        int colour[4];
        for (int k = 0; k < 3; ++k)
          colour[k] = alpha == 0 ? 0 : byte(random) * alpha / 255;
        colour[3] = alpha;
        const float floats[4] = {colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f,
                                 alpha / 255.0f};
        std::vector<std::uint8_t> coverage(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
          // Runs of 40: full, empty, then mixed.
          const int run = (i / 40) % 3;
          coverage[static_cast<std::size_t>(i)] =
              static_cast<std::uint8_t>(run == 0   ? 255
                                        : run == 1 ? 0
                                                   : byte(random));
        }
        std::vector<std::uint8_t> below(static_cast<std::size_t>(n) * 4);
        for (std::size_t i = 0; i < below.size(); ++i)
          below[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : byte(random));
        std::vector<std::uint8_t> masked = below, plain = below, floated = below;
        blendSolidStoredMaskRow(masked.data(), n, floats, coverage.data(), source);
        blendSolidStoredRow(plain.data(), n, floats, nullptr, source);
        // The same coverage as floats, as a fill under a clip works it out.
        std::vector<float> floatCoverage(coverage.size());
        for (std::size_t i = 0; i < coverage.size(); ++i)
          floatCoverage[i] = coverage[i] / 255.0f;
        blendSolidStoredRow(floated.data(), n, floats, floatCoverage.data(), source);
        // The same row three times over with a gap between rows, through
        // the call that lays a rectangle's rows: the gap keeps its bytes.
        constexpr std::size_t kGap = 8;
        const std::size_t stride = below.size() + kGap;
        std::vector<std::uint8_t> rows(stride * 3, 77), wholeRows(stride * 3, 77);
        for (std::size_t r = 0; r < 3; ++r) {
          std::copy(below.begin(), below.end(), rows.begin() + std::ptrdiff_t(r * stride));
          std::copy(below.begin(), below.end(), wholeRows.begin() + std::ptrdiff_t(r * stride));
        }
        blendSolidStoredRows(rows.data(), stride, 3, n, floats, coverage.data(), source);
        blendSolidStoredRows(wholeRows.data(), stride, 3, n, floats, nullptr, source);
        // And a mask's rows, each under its own coverage: row r takes the
        // coverage turned by 7r places, its rows 3 bytes longer than n.
        const std::size_t maskStride = static_cast<std::size_t>(n) + 3;
        std::vector<std::uint8_t> mask(maskStride * 3, 0), maskRows(stride * 3, 77);
        for (std::size_t r = 0; r < 3; ++r) {
          for (int i = 0; i < n; ++i)
            mask[r * maskStride + static_cast<std::size_t>(i)] =
                coverage[static_cast<std::size_t>((i + 7 * static_cast<int>(r)) % n)];
          std::copy(below.begin(), below.end(), maskRows.begin() + std::ptrdiff_t(r * stride));
        }
        blendSolidStoredMaskRows(maskRows.data(), stride, 3, n, floats, mask.data(), maskStride,
                                 source);
        for (int i = 0; i < n; ++i) {
          const int c = coverage[static_cast<std::size_t>(i)];
          const std::size_t at = static_cast<std::size_t>(i) * 4;
          const int sa = scaled(colour[3], c);
          for (int k = 0; k < 4; ++k) {
            const int d = below[at + static_cast<std::size_t>(k)];
            const int want = scaled(colour[k], c) + scaled(d, source ? 255 - c : 255 - sa);
            const int whole = colour[k] + (source ? 0 : scaled(d, 255 - colour[3]));
            ASSERT_EQ(masked[at + static_cast<std::size_t>(k)], want) << "pixel " << i << " " << k;
            ASSERT_EQ(floated[at + static_cast<std::size_t>(k)], want) << "pixel " << i << " " << k;
            ASSERT_EQ(plain[at + static_cast<std::size_t>(k)], whole) << "pixel " << i << " " << k;
            for (std::size_t r = 0; r < 3; ++r) {
              ASSERT_EQ(rows[r * stride + at + std::size_t(k)], want) << "row " << r << " " << i;
              ASSERT_EQ(wholeRows[r * stride + at + std::size_t(k)], whole)
                  << "row " << r << " " << i;
              const int rc = mask[r * maskStride + static_cast<std::size_t>(i)];
              const int rowWant = scaled(colour[k], rc) +
                                  scaled(d, source ? 255 - rc : 255 - scaled(colour[3], rc));
              ASSERT_EQ(maskRows[r * stride + at + std::size_t(k)], rowWant)
                  << "mask row " << r << " " << i;
            }
          }
        }
        for (std::size_t r = 0; r < 3; ++r)
          for (std::size_t g = below.size(); g < stride; ++g) {
            ASSERT_EQ(rows[r * stride + g], 77) << "gap of row " << r;
            ASSERT_EQ(wholeRows[r * stride + g], 77) << "gap of row " << r;
            ASSERT_EQ(maskRows[r * stride + g], 77) << "gap of row " << r;
          }
      }
    }
  }
}

} // namespace
} // namespace tarn::gfx

namespace tarn::gfx {
namespace {

// Rectangles of one colour on an interface surface, with fractional edges
// on every side (tall thin lines, wide bands) or whole ones: each pixel
// blends by its column's share times its row's share, rounded to a byte.
TEST(InterfaceMode, RectanglesCoverByTheirColumnAndRowShares) {
  struct Case {
    Rect r;
    int a; // the colour's alpha byte
    BlendMode mode;
    bool antiAlias;
  };
  const Case cases[] = {
      {{3.5f, 1.25f, 4.5f, 38.5f}, 255, BlendMode::SrcOver, true},
      {{6.25f, 2.0f, 7.0f, 30.0f}, 140, BlendMode::SrcOver, true},
      {{2.25f, 4.7f, 41.75f, 9.4f}, 200, BlendMode::SrcOver, true},
      {{1.0f, 1.0f, 40.0f, 12.0f}, 90, BlendMode::SrcOver, true},
      {{0.5f, 3.3f, 37.5f, 20.8f}, 255, BlendMode::Src, true},
      {{5.4f, 2.6f, 33.3f, 27.5f}, 160, BlendMode::SrcOver, false},
  };
  const auto scaled = [](int x, int m) { return static_cast<int>(std::lround(x * m / 255.0)); };
  const auto share = [](float lo, float hi, int p) {
    return std::max(0.0f, std::min(hi, p + 1.0f) - std::max(lo, float(p)));
  };
  std::mt19937 random(23);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r.left << "," << c.r.top << " alpha " << c.a);
    auto surface = Surface::make(48, 44, PixelFormat::BGRA8, Transfer::AsStored);
    Pixels& ground = surface->pixelsForWrite();
    for (std::size_t i = 0; i < ground.bytes.size(); ++i)
      ground.bytes[i] = std::byte(i % 4 == 3 ? 255 : byte(random));
    const std::vector<std::byte> before(ground.bytes.begin(), ground.bytes.end());
    const int rgb[3] = {byte(random) * c.a / 255, byte(random) * c.a / 255,
                        byte(random) * c.a / 255};
    Paint paint;
    paint.antiAlias = c.antiAlias;
    paint.blendMode = c.mode;
    // Straight colour whose premultiplied bytes are rgb and a.
    paint.color = {rgb[0] / 255.0f / (c.a / 255.0f), rgb[1] / 255.0f / (c.a / 255.0f),
                   rgb[2] / 255.0f / (c.a / 255.0f), c.a / 255.0f};
    surface->canvas().drawRect(c.r, paint);
    surface->canvas().flush();
    const int colour[4] = {rgb[2], rgb[1], rgb[0], c.a}; // B, G, R, A
    for (int y = 0; y < 44; ++y)
      for (int x = 0; x < 48; ++x) {
        float cover;
        if (c.antiAlias) {
          cover = share(c.r.left, c.r.right, x) * share(c.r.top, c.r.bottom, y);
        } else {
          const bool in = x + 0.5f >= c.r.left && x + 0.5f < c.r.right && y + 0.5f >= c.r.top &&
                          y + 0.5f < c.r.bottom;
          cover = in ? 1.0f : 0.0f;
        }
        const int k8 = static_cast<int>(std::min(255.0f, cover * 255.0f + 0.5f));
        const std::size_t at = (static_cast<std::size_t>(y) * 48 + x) * 4;
        const int sa = scaled(c.a, k8);
        for (int k = 0; k < 4; ++k) {
          const int d = std::to_integer<int>(before[at + k]);
          const int want = k8 == 0 ? d
                                   : scaled(colour[k], k8) +
                                         scaled(d, c.mode == BlendMode::Src ? 255 - k8 : 255 - sa);
          ASSERT_NEAR(std::to_integer<int>(surface->pixels().bytes[at + k]), want, 1)
              << x << "," << y << " " << k;
        }
      }
  }
}

} // namespace
} // namespace tarn::gfx

namespace tarn::gfx {
namespace {

// A kept picture that has worked out where its ink lies is laid down along
// those runs alone: the surface's bytes must be those of the same picture
// drawn without them, covering or replacing, whole, moved, or cut by a clip
// whose edge lets in part of a column.
TEST(InterfaceMode, InkRunsOfKeptPicturesChangeNoByte) {
  constexpr int kW = 75, kH = 6;
  std::mt19937 random(23);
  std::uniform_int_distribution<int> byte(0, 255);
  ImageInfo info{kW, kH, PixelFormat::BGRA8, AlphaType::Premul, Transfer::AsStored};
  std::vector<std::byte> bytes(info.byteSize(), std::byte{0});
  // Ink by row: none; one pixel at the start of a block; one at a block's
  // end and one in the last, partial block; a stretch across two blocks;
  // every pixel; and every third pixel.
  const auto inked = [](int x, int y) {
    switch (y) {
    case 0:
      return false;
    case 1:
      return x == 32;
    case 2:
      return x == 15 || x == 74;
    case 3:
      return x >= 20 && x < 40;
    case 4:
      return true;
    default:
      return x % 3 == 0;
    }
  };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      if (!inked(x, y)) continue;
      const int a = byte(random) % 2 ? 255 : 1 + byte(random) % 254;
      std::byte* px = &bytes[(static_cast<std::size_t>(y) * kW + x) * 4];
      for (int k = 0; k < 3; ++k)
        px[k] = std::byte(byte(random) * a / 255);
      px[3] = std::byte(a);
    }
  const ImageRef withRuns = Image::make(info, bytes), without = Image::make(info, bytes);
  ASSERT_TRUE(withRuns && without);
  EXPECT_EQ(withRuns->inkRunsIfBuilt(), nullptr);
  const Image::InkRuns& ink = withRuns->inkRuns();
  ASSERT_EQ(withRuns->inkRunsIfBuilt(), &ink);
  // The runs are whole blocks of 16 from the row's start (the last one cut
  // at the edge), and cover every pixel with ink.
  struct RowRuns {
    int y;
    std::vector<std::pair<int, int>> runs;
  };
  const RowRuns expected[] = {{0, {}},         {1, {{32, 48}}}, {2, {{0, 16}, {64, 75}}},
                              {3, {{16, 48}}}, {4, {{0, 75}}},  {5, {{0, 75}}}};
  for (const RowRuns& row : expected) {
    std::vector<std::pair<int, int>> got;
    for (std::uint32_t k = ink.rowStart[std::size_t(row.y)];
         k < ink.rowStart[std::size_t(row.y) + 1]; ++k)
      got.emplace_back(ink.runs[k].begin, ink.runs[k].end);
    EXPECT_EQ(got, row.runs) << "row " << row.y;
  }

  struct Case {
    const char* what;
    BlendMode mode;
    float x, y;
    Rect clip; // empty: none
  };
  const Case cases[] = {
      {"covering", BlendMode::SrcOver, 3, 2, {}},
      {"replacing", BlendMode::Src, 3, 2, {}},
      {"moved off a block's start", BlendMode::SrcOver, 9, 1, {}},
      {"clip cutting a column", BlendMode::SrcOver, 4, 2, {10.5f, 0, 70.25f, 12}},
      {"clip from the left", BlendMode::SrcOver, 4, 2, {27, 3, 90, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::byte> ground(static_cast<std::size_t>(kW + 12) * (kH + 4) * 4);
    for (std::byte& b : ground)
      b = std::byte(byte(random));
    for (std::size_t i = 3; i < ground.size(); i += 4)
      ground[i] = std::byte{255};
    std::vector<std::byte> results[2];
    for (int pass = 0; pass < 2; ++pass) {
      auto surface = Surface::make(kW + 12, kH + 4, PixelFormat::BGRA8, Transfer::AsStored);
      Pixels& px = surface->pixelsForWrite();
      std::copy(ground.begin(), ground.end(), px.bytes.begin());
      Canvas& canvas = surface->canvas();
      canvas.save();
      if (!c.clip.isEmpty()) canvas.clipRect(c.clip, true);
      Paint paint;
      paint.blendMode = c.mode;
      canvas.drawImage(pass == 0 ? withRuns : without, c.x, c.y, {}, &paint);
      canvas.restore();
      canvas.flush();
      results[pass].assign(surface->pixels().bytes.begin(), surface->pixels().bytes.end());
    }
    EXPECT_TRUE(results[0] == results[1]);
    EXPECT_FALSE(results[1] == ground) << "the picture must show";
  }
}

} // namespace
} // namespace tarn::gfx

namespace tarn::gfx {
namespace {

// Small plain draws on an interface surface go straight onto its bytes;
// waiting draws go down row by row through the general fill. Both must give
// every byte alike: rectangles with whole and cut edges, masks and images
// moved anywhere, under whole-pixel clips, in both plain blends.
TEST(InterfaceMode, DrawsLaidStraightDownMatchTheRowByRowFill) {
  constexpr int kW = 90, kH = 50;
  std::mt19937 random(23);
  std::uniform_int_distribution<int> byte(0, 255);
  // A mask with empty, whole and partial stretches.
  CoverageMask mask;
  mask.bounds = {3, 2, 40, 19};
  mask.alpha.resize(static_cast<std::size_t>(mask.bounds.width() * mask.bounds.height()));
  for (std::size_t i = 0; i < mask.alpha.size(); ++i)
    mask.alpha[i] = static_cast<std::uint8_t>(i % 37 < 9 ? 0 : i % 37 < 20 ? 255 : byte(random));
  const auto kept = std::make_shared<const CoverageMask>(mask);
  // A stored image of transparent, opaque and translucent runs, with its
  // ink worked out (as kept symbols have) and without.
  ImageInfo info{37, 14, PixelFormat::BGRA8, AlphaType::Premul, Transfer::AsStored};
  std::vector<std::byte> texels(info.byteSize(), std::byte{0});
  for (int i = 0; i < 37 * 14; ++i) {
    const int kind = (i / 5) % 3;
    const int a = kind == 0 ? 0 : kind == 1 ? 255 : 1 + byte(random) % 254;
    for (int k = 0; k < 3; ++k)
      texels[static_cast<std::size_t>(i) * 4 + k] = std::byte(a ? byte(random) * a / 255 : 0);
    texels[static_cast<std::size_t>(i) * 4 + 3] = std::byte(a);
  }
  const ImageRef inked = Image::make(info, texels), plain = Image::make(info, texels);
  ASSERT_TRUE(inked && plain);
  inked->inkRuns();
  const auto colour = [](float r, float g, float b, float a, BlendMode mode, bool antiAlias) {
    Paint p;
    p.color = {r, g, b, a};
    p.blendMode = mode;
    p.antiAlias = antiAlias;
    return p;
  };
  struct Case {
    const char* what;
    std::function<void(Canvas&)> draw;
  };
  const BlendMode over = BlendMode::SrcOver, src = BlendMode::Src;
  const Case cases[] = {
      {"a rectangle on whole pixels",
       [&](Canvas& c) {
         c.drawRect({4, 3, 41, 20}, colour(0.7f, 0.2f, 0.5f, 0.6f, over, true));
       }},
      {"a line half a pixel off",
       [&](Canvas& c) {
         c.drawRect({20.5f, 1, 21.5f, 48}, colour(1, 0.4f, 0.2f, 0.22f, over, true));
       }},
      {"a line a pixel wide across two columns without antialiasing",
       [&](Canvas& c) {
         c.drawRect({30.5f, 0, 31.5f, 50}, colour(0.1f, 0.9f, 0.3f, 0.5f, over, false));
       }},
      {"a band with cut left and right edges",
       [&](Canvas& c) {
         c.drawRect({2.3f, 10, 87.6f, 30}, colour(0.2f, 0.3f, 0.9f, 0.5f, over, true));
       }},
      {"a band with cut top and bottom edges",
       [&](Canvas& c) {
         c.drawRect({5, 10.4f, 60, 30.7f}, colour(0.9f, 0.3f, 0.2f, 0.8f, over, true));
       }},
      {"one row",
       [&](Canvas& c) {
         c.drawRect({6.5f, 7, 50.25f, 8}, colour(1, 1, 1, 0.7f, over, true));
       }},
      {"a rectangle replacing what lies below",
       [&](Canvas& c) {
         c.drawRect({10.5f, 5, 70, 45}, colour(0.3f, 0.6f, 0.1f, 0.4f, src, true));
       }},
      {"an opaque rectangle past the surface's edges",
       [&](Canvas& c) {
         c.drawRect({-7, -3, 95.5f, 12}, colour(0.5f, 0.5f, 0.5f, 1, over, true));
       }},
      {"a rectangle under a whole-pixel clip",
       [&](Canvas& c) {
         c.clipRect({12, 6, 50, 33});
         c.drawRect({3.5f, 2, 80.75f, 44}, colour(0.8f, 0.1f, 0.6f, 0.45f, over, true));
       }},
      {"a mask moved",
       [&](Canvas& c) { c.drawMask(kept, colour(0.9f, 0.8f, 0.1f, 0.9f, over, true), 17, 9); }},
      {"a mask past the surface's edges",
       [&](Canvas& c) { c.drawMask(kept, colour(0.2f, 0.8f, 0.7f, 1, over, true), 60, -8); }},
      {"a mask replacing what lies below",
       [&](Canvas& c) { c.drawMask(kept, colour(0.6f, 0.2f, 0.9f, 0.5f, src, true), 5, 20); }},
      {"a mask under a whole-pixel clip",
       [&](Canvas& c) {
         c.clipRect({14, 10, 31, 40});
         c.drawMask(kept, colour(1, 0.5f, 0, 1, over, true), 8, 11);
       }},
      {"an image with its ink", [&](Canvas& c) { c.drawImage(inked, 9, 13); }},
      {"an image without its ink", [&](Canvas& c) { c.drawImage(plain, 47, 31); }},
      {"an image past the surface's edges", [&](Canvas& c) { c.drawImage(inked, 70, -5); }},
      {"an image under a whole-pixel clip",
       [&](Canvas& c) {
         c.clipRect({20, 15, 33, 60});
         c.drawImage(inked, 11, 16);
       }},
      {"an image replacing what lies below",
       [&](Canvas& c) {
         Paint p;
         p.blendMode = src;
         c.drawImage(plain, 26, 4, {}, &p);
       }},
      {"an image placed by the matrix",
       [&](Canvas& c) {
         c.translate(3.5f, 2);
         c.drawImage(inked, 10.5f, 7);
       }},
  };
  std::vector<std::byte> ground(static_cast<std::size_t>(kW) * kH * 4);
  for (std::size_t i = 0; i < ground.size(); ++i)
    ground[i] = std::byte(i % 4 == 3 ? 255 : byte(random));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto straight = Surface::make(kW, kH, PixelFormat::BGRA8, Transfer::AsStored);
    auto waiting = Surface::make(kW, kH, PixelFormat::BGRA8, Transfer::AsStored);
    ASSERT_TRUE(straight && waiting);
    for (Surface* s : {straight.get(), waiting.get()})
      std::copy(ground.begin(), ground.end(), s->pixelsForWrite().bytes.begin());
    straight->canvas().save();
    c.draw(straight->canvas());
    straight->canvas().restore();
    waiting->canvas().setBatching(true);
    waiting->canvas().save();
    c.draw(waiting->canvas());
    waiting->canvas().restore();
    waiting->canvas().setBatching(false);
    const auto& a = straight->pixels().bytes;
    const auto& b = waiting->pixels().bytes;
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
      differing += a[i] != b[i];
    EXPECT_EQ(differing, 0);
    EXPECT_FALSE(std::equal(a.begin(), a.end(), ground.begin())) << "the draw drew nothing";
  }
}

} // namespace
} // namespace tarn::gfx

namespace tarn::gfx {
namespace {

// A small picture's rows laid down in one call give the bytes each row
// gives alone, at every length, with blocks that are empty, opaque or
// neither, and leave the bytes between rows alone.
TEST(InterfaceMode, StoredImageRowsUnderCoverageMatchTheirPixelsOneByOne) {
  // A clip's coverage over an image: long runs that let pixels in whole
  // (1, or close enough to round to 255), edges and gaps between them. The
  // row laid in one call must give the bytes of each pixel laid alone.
  std::mt19937 random(41);
  std::uniform_int_distribution<int> byte(0, 255);
  struct Case {
    const char* what;
    int n;
    // Coverage of pixel i.
    float (*coverage)(int i, int byteValue);
  };
  const Case cases[] = {
      {"all whole", 70, [](int, int) { return 1.0f; }},
      {"whole inside soft edges", 90,
       [](int i, int b) { return i < 5 || i >= 85 ? b / 255.0f : 1.0f; }},
      {"nearly whole rounds to whole", 64, [](int, int) { return 0.9985f; }},
      {"short whole runs between edges", 61,
       [](int i, int b) { return (i / 7) % 2 ? 1.0f : b / 255.0f; }},
      {"long runs, empty and partial between", 200,
       [](int i, int b) {
         const int run = (i / 33) % 3;
         return run == 0 ? 1.0f : run == 1 ? 0.0f : b / 255.0f;
       }},
      {"a whole run of fifteen then sixteen", 40,
       [](int i, int b) { return (i >= 2 && i < 17) || (i >= 20 && i < 36) ? 1.0f : b / 255.0f; }},
  };
  for (const Case& c : cases) {
    for (const bool source : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (source ? ", Src" : ""));
      std::vector<std::uint8_t> image(static_cast<std::size_t>(c.n) * 4);
      std::vector<float> coverage(static_cast<std::size_t>(c.n));
      for (int i = 0; i < c.n; ++i) {
        // Transparent, opaque and translucent pixels in short runs.
        const int kind = (i / 5) % 3;
        const int a = kind == 0 ? 0 : kind == 1 ? 255 : 1 + byte(random) % 254;
        for (int k = 0; k < 3; ++k)
          image[std::size_t(i) * 4 + std::size_t(k)] =
              static_cast<std::uint8_t>(a ? byte(random) * a / 255 : 0);
        image[std::size_t(i) * 4 + 3] = static_cast<std::uint8_t>(a);
        coverage[std::size_t(i)] = c.coverage(i, byte(random));
      }
      std::vector<std::uint8_t> below(image.size());
      for (std::size_t i = 0; i < below.size(); ++i)
        below[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : byte(random));
      std::vector<std::uint8_t> together = below, apart = below;
      blendImageStoredRow(together.data(), image.data(), c.n, coverage.data(), source);
      for (int i = 0; i < c.n; ++i)
        blendImageStoredRow(apart.data() + std::size_t(i) * 4, image.data() + std::size_t(i) * 4, 1,
                            coverage.data() + i, source);
      ASSERT_EQ(together, apart);
      // Opaque pixels let in whole are the image's own bytes.
      for (int i = 0; i < c.n; ++i) {
        if (coverage[std::size_t(i)] == 1.0f && image[std::size_t(i) * 4 + 3] == 255) {
          ASSERT_TRUE(std::equal(image.begin() + i * 4, image.begin() + i * 4 + 4,
                                 together.begin() + i * 4))
              << "pixel " << i;
        }
      }
    }
  }
}

TEST(InterfaceMode, StoredImageRowsMatchTheirRowsOneByOne) {
  std::mt19937 random(29);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const int n : {1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 48, 63, 64, 70}) {
    for (const bool source : {false, true}) {
      SCOPED_TRACE(testing::Message() << n << " pixels" << (source ? " Src" : ""));
      constexpr int kRows = 4;
      constexpr std::size_t kGap = 12;
      const std::size_t imageStride = static_cast<std::size_t>(n) * 4 + 8;
      const std::size_t stride = static_cast<std::size_t>(n) * 4 + kGap;
      std::vector<std::uint8_t> image(imageStride * kRows, 0);
      for (int r = 0; r < kRows; ++r)
        for (int i = 0; i < n; ++i) {
          // Row 0 empty, row 1 opaque, rows 2 and 3 runs of every kind.
          const int kind = r < 2 ? r : (i / 3 + r) % 3;
          const int a = kind == 0 ? 0 : kind == 1 ? 255 : 1 + byte(random) % 254;
          std::uint8_t* px = &image[static_cast<std::size_t>(r) * imageStride + i * 4];
          for (int k = 0; k < 3; ++k)
            px[k] = static_cast<std::uint8_t>(a ? byte(random) * a / 255 : 0);
          px[3] = static_cast<std::uint8_t>(a);
        }
      std::vector<std::uint8_t> below(stride * kRows);
      for (std::size_t i = 0; i < below.size(); ++i)
        below[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : byte(random));
      std::vector<std::uint8_t> together = below, apart = below;
      blendImageStoredRows(together.data(), stride, image.data(), imageStride, kRows, n, source);
      for (int r = 0; r < kRows; ++r)
        blendImageStoredRow(apart.data() + static_cast<std::size_t>(r) * stride,
                            image.data() + static_cast<std::size_t>(r) * imageStride, n, nullptr,
                            source);
      ASSERT_EQ(together, apart);
      for (int r = 0; r < kRows; ++r)
        for (std::size_t g = static_cast<std::size_t>(n) * 4; g < stride; ++g)
          ASSERT_EQ(together[static_cast<std::size_t>(r) * stride + g],
                    below[static_cast<std::size_t>(r) * stride + g]);
      // The empty row keeps what lay below; the opaque one is the image's.
      if (!source) {
        EXPECT_TRUE(std::equal(together.begin(), together.begin() + n * 4, below.begin()));
      }
      EXPECT_TRUE(std::equal(together.begin() + std::ptrdiff_t(stride),
                             together.begin() + std::ptrdiff_t(stride) + n * 4,
                             image.begin() + std::ptrdiff_t(imageStride)));
    }
  }
}

} // namespace
} // namespace tarn::gfx

namespace tarn::gfx {
namespace {

// An image's row over a row of pixels follows s + d·(255 − a) / 255,
// rounded, byte for byte at every length and mix of alphas: each pixel is
// the image's where it is opaque and what lay below where it is empty.
TEST(InterfaceMode, StoredImageRowsFollowTheFormulaAtEveryLength) {
  std::mt19937 random(31);
  std::uniform_int_distribution<int> byte(0, 255);
  const auto scaled = [](int x, int m) { return static_cast<int>(std::lround(x * m / 255.0)); };
  for (const int n : {1, 2, 3, 5, 6, 7, 9, 11, 13, 14, 15, 16, 17, 19, 23, 29, 31, 32, 45, 61}) {
    for (const int mix : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << n << " pixels, mix " << mix);
      std::vector<std::uint8_t> image(static_cast<std::size_t>(n) * 4), below(image.size());
      for (int i = 0; i < n; ++i) {
        // Mix 0: every kind in turn; 1: translucent only; 2: runs of four.
        const int kind = mix == 0 ? i % 3 : mix == 1 ? 2 : (i / 4) % 3;
        const int a = kind == 0 ? 0 : kind == 1 ? 255 : 1 + byte(random) % 254;
        for (int k = 0; k < 3; ++k)
          image[static_cast<std::size_t>(i) * 4 + k] =
              static_cast<std::uint8_t>(a ? byte(random) * a / 255 : 0);
        image[static_cast<std::size_t>(i) * 4 + 3] = static_cast<std::uint8_t>(a);
      }
      for (std::size_t i = 0; i < below.size(); ++i)
        below[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : byte(random));
      std::vector<std::uint8_t> got = below;
      blendImageStoredRow(got.data(), image.data(), n, nullptr, false);
      for (std::size_t i = 0; i < got.size(); ++i) {
        const int a = image[i / 4 * 4 + 3];
        ASSERT_EQ(got[i], image[i] + scaled(below[i], 255 - a))
            << "pixel " << i / 4 << " " << i % 4;
      }
    }
  }
}

} // namespace
} // namespace tarn::gfx
