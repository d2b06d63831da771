/*
 * Checks how the content of single layers reaches a canvas: which sampling a matrix leads to,
 * which reduced or converted copies of pictures the renderer keeps, and how nested compositions,
 * tinted copies and video frames land on pixels. The plain functions are called directly with
 * tables of cases. The rest goes through a Renderer, either by drawing pictures with drawImage and
 * asking which copies were kept, or by drawing a whole layer onto a transparent surface and
 * reading pixels back. Pixels read back are premultiplied and in linear light, so expected colours
 * are decoded from sRGB and scaled by alpha first.
 */
#include "render/frame/layer_sources.h"

#include "effects/catalog/catalogue.h"
#include "gfx/colour.h"
#include "gfx/surface.h"
#include "media/writer.h"
#include "render/frame/frame_fixtures.h"
#include "render/frame/renderer.h"
#include "render/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn::render {
namespace {

using namespace fixtures;
using core::SceneKind;
using core::SceneLayer;

// Writes a short clip whose frames are flat colours (straight 8-bit RGB);
// false when no intra-frame encoder is available here.
bool writeClip(const std::string& path, int w, int h,
               const std::vector<std::array<int, 3>>& frames) {
  media::VideoWriterSettings s;
  s.width = w;
  s.height = h;
  s.codec = media::ProRes;
  // Asked before a writer is made, so a machine without the codec yields false and the caller can
  // skip its test instead of failing it.
  if (!media::encoderAvailable(s.codec)) return false;
  auto writer = media::createVideoWriter(path, s);
  if (!writer) return false;
  for (const auto& c : frames) {
    // Widening w first makes the whole product a size_t, so it is not computed in int.
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = std::uint8_t(c[0]);
      rgba[i + 1] = std::uint8_t(c[1]);
      rgba[i + 2] = std::uint8_t(c[2]);
      rgba[i + 3] = 255;
    }
    if (!writer->writeFrame(rgba.data())) return false;
  }
  // The result of finish counts too: a clip whose frames were all accepted but which could not be
  // completed is reported as not written.
  return writer->finish();
}

// The test framework builds a new fixture for each test, so the renderer's kept copies, its list
// of failed paths and changes to its view settings do not carry over from one test to the next.
class LayerSourcesTest : public ::testing::Test {
protected:
  void SetUp() override {
    effects::installCatalogue();
    renderer = std::make_unique<Renderer>(sharedContext());
  }
  // The layer's content drawn alone onto a fresh transparent surface.
  gfx::ImageRef drawAlone(const SceneLayer& layer, const gfx::Matrix3& m, int w, int h,
                          double scale = 1) {
    gfx::SurfaceRef surface = gfx::Surface::make(w, h);
    // The matrix given here places the content; the layer's own matrix is not applied by this
    // helper. Copies listed in the layer's instances still add their own offsets inside
    // drawContent.
    surface->canvas().setMatrix(m);
    renderer->drawContent(surface->canvas(), layer, gfx::Paint{}, scale);
    return surface->snapshot();
  }
  std::unique_ptr<Renderer> renderer;
  testing::TempDir dir;
};

TEST(LayerSources, SamplingFollowsTheOnScreenSize) {
  // A perspective whose smallest local scale over a 100 × 100 image is about 0.99.
  const gfx::Matrix3 tilted = gfx::Matrix3::makeAll(1, 0, 0, 0, 1, 0, 0.00005f, 0, 1);
  // A perspective row of (0, 0, w) is a plain scale by 1 / w.
  const gfx::Matrix3 divided = gfx::Matrix3::makeAll(1, 0, 0, 0, 1, 0, 0, 0, 2.5f);
  // Without perspective the smaller of the two axis scales decides: 0.6 reads the full picture,
  // while 0.45 and below turn mipmaps on, even when the other axis is enlarged to 2. A perspective
  // matrix gets mipmaps and 16-fold anisotropy although its scale is close to 1.
  struct Case {
    const char* name;
    gfx::Matrix3 matrix;
    bool perspective;
    gfx::MipmapMode mipmap;
    int aniso;
  } cases[] = {
      {"0.6 flat", gfx::Matrix3::makeScale(0.6f, 0.6f), false, gfx::MipmapMode::None, 0},
      {"0.4 flat", gfx::Matrix3::makeScale(0.4f, 0.4f), false, gfx::MipmapMode::Linear, 0},
      {"0.4 on one axis only", gfx::Matrix3::makeScale(2, 0.4f), false, gfx::MipmapMode::Linear, 0},
      {"rotated 0.45", gfx::Matrix3::makeRotate(30) * gfx::Matrix3::makeScale(0.45f, 0.45f), false,
       gfx::MipmapMode::Linear, 0},
      {"perspective 0.99", tilted, true, gfx::MipmapMode::Linear, 16},
      {"w row divided to 0.4", divided, false, gfx::MipmapMode::Linear, 0},
  };
  for (const Case& c : cases) {
    // The matrix is first reduced to a smallest scale and a perspective flag, and the sampling is
    // chosen from those two alone.
    const DrawScale s = minDrawScale(c.matrix, 100, 100);
    EXPECT_EQ(s.perspective, c.perspective) << c.name;
    const gfx::SamplingOptions o = imageSampling(s);
    EXPECT_EQ(o.mipmap, c.mipmap) << c.name;
    EXPECT_EQ(o.maxAniso, c.aniso) << c.name;
  }
  // At x = 100 the divisor is 1 + 0.00005 × 100 = 1.005. The slope of x / w along x is 1 / w², so
  // the smallest scale lies at the right edge, about 0.990.
  EXPECT_NEAR(minDrawScale(tilted, 100, 100).scale, 1 / (1.005f * 1.005f), 1e-3f);
  EXPECT_FLOAT_EQ(minDrawScale(divided, 10, 10).scale, 0.4f);
  // Every sample point behind the eye: scale 0.
  const gfx::Matrix3 behind = gfx::Matrix3::makeAll(1, 0, 0, 0, 1, 0, 0, 0, -1);
  EXPECT_EQ(minDrawScale(behind, 10, 10).scale, 0);
}

TEST_F(LayerSourcesTest, SeventhMinifiedImageDropsTheOldestMipmapCopy) {
  gfx::SurfaceRef surface = gfx::Surface::make(8, 8);
  gfx::Canvas& canvas = surface->canvas();
  // At 0.4 the sampling asks for mipmaps, so each draw below needs a mipmapped copy; at full size
  // the ring would stay empty.
  canvas.scale(0.4f, 0.4f);
  std::vector<gfx::ImageRef> images;
  for (int i = 0; i < 7; ++i) {
    // The vector owns all seven pictures to the end of the test. The ring does not keep a picture
    // alive by itself, and pictures 3 and 0 are drawn again later.
    images.push_back(gfx::Image::make({4, 4, gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul},
                                      std::vector<std::byte>(64, std::byte(i * 30))));
    renderer->drawImage(canvas, images.back(), gfx::Paint{}, true);
  }
  // The ring holds six entries, listed oldest first: after seven draws picture 0 is gone and 1 to
  // 6 remain in drawing order.
  std::vector<std::uint32_t> want;
  for (int i = 1; i < 7; ++i)
    want.push_back(images[std::size_t(i)]->uniqueId());
  EXPECT_EQ(renderer->mipmapCacheIds(), want);
  // A hit keeps the ring; a draw that may not keep its copy adds nothing;
  // a draw at full size needs no copy.
  renderer->drawImage(canvas, images[3], gfx::Paint{}, true);
  auto extra = gfx::Image::make({4, 4, gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul},
                                std::vector<std::byte>(64, std::byte(9)));
  renderer->drawImage(canvas, extra, gfx::Paint{}, false);
  // With the scale gone, picture 0 is drawn at full size. It was the one dropped, so if this draw
  // made a copy its id would reappear in the list.
  canvas.resetMatrix();
  renderer->drawImage(canvas, images[0], gfx::Paint{}, true);
  EXPECT_EQ(renderer->mipmapCacheIds(), want);
  renderer->clearCaches();
  EXPECT_TRUE(renderer->mipmapCacheIds().empty());
}

TEST_F(LayerSourcesTest, TheMipmapRingDoesNotHoldPicturesItsOwnersLetGo) {
  // Played video frames are drawn once: the ring must not keep them alive.
  gfx::SurfaceRef surface = gfx::Surface::make(8, 8);
  gfx::Canvas& canvas = surface->canvas();
  canvas.scale(0.4f, 0.4f);
  auto frame = gfx::Image::make({4, 4, gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul},
                                std::vector<std::byte>(64, std::byte(200)));
  // A weak pointer sees the picture without owning it. Once the test lets go of its own reference,
  // it expires only if neither the ring nor the surface, which is still alive, holds another.
  const std::weak_ptr<const gfx::Image> watched = frame;
  renderer->drawImage(canvas, frame, gfx::Paint{}, true);
  ASSERT_EQ(renderer->mipmapCacheIds(), std::vector<std::uint32_t>{frame->uniqueId()});
  // While its owner holds it, a draw finds it with the levels it built.
  const int level = frame->keptMipLowest();
  // A level above 0 shows that the shrunk draw built reduced levels and left them on the picture;
  // a picture carrying none reports -1.
  EXPECT_GT(level, 0);
  renderer->drawImage(canvas, frame, gfx::Paint{}, true);
  EXPECT_EQ(frame->keptMipLowest(), level);
  frame.reset();
  EXPECT_TRUE(watched.expired());
}

// A picture drawn through its reduced copy lets go of the levels it carried
// (a video frame gets them from the decode-ahead, which keeps building them
// for as long as drawn frames keep them); drawn shrunk at full size it reads
// and keeps them.
TEST_F(LayerSourcesTest, AReducedDrawLetsThePicturesLevelsGo) {
  struct Case {
    double viewScale;
    bool reduced;
  };
  // The canvas scale of 0.2 is the same in both cases, so the view scale alone decides whether a
  // reduced copy is made.
  for (const Case c : {Case{0.25, true}, Case{1.0, false}}) {
    SCOPED_TRACE(c.viewScale);
    gfx::SurfaceRef surface = gfx::Surface::make(16, 16);
    gfx::Canvas& canvas = surface->canvas();
    canvas.scale(0.2f, 0.2f);
    auto frame = gfx::Image::make({64, 64, gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul},
                                  std::vector<std::byte>(64 * 64 * 4, std::byte(120)));
    // Gives the picture level 1 before it is drawn, as decode-ahead would. The draw from a reduced
    // copy must then leave -1, and the other must leave this 1 in place.
    ASSERT_TRUE(frame->mipLevels(1));
    renderer->view.scale = c.viewScale;
    renderer->drawImage(canvas, frame, gfx::Paint{}, true);
    EXPECT_EQ(renderer->reducedCopyOf(frame->uniqueId()) != nullptr, c.reduced);
    EXPECT_EQ(frame->keptMipLowest(), c.reduced ? -1 : 1);
  }
  renderer->view.scale = 1.0;
}

TEST_F(LayerSourcesTest, StillsDrawnFromTheirFloatCopyMatchTheirOwnTexels) {
  // Texels with every alpha from clear to opaque, so premultiplying and the
  // curve both show.
  auto texels = [](int w, int h) {
    std::vector<std::byte> bytes(std::size_t(w) * h * 4);
    // The alpha of texel n is (159n + 111) mod 256. As 159 is odd, 256 texels in a row pass
    // through every value once, and the 23 × 17 picture has 391. A smaller picture could miss some
    // alphas.
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = std::byte((i * 37 + i / 4 * 11) & 255);
    return bytes;
  };
  struct Case {
    const char* name;
    gfx::PixelFormat format;
    gfx::AlphaType alpha;
    gfx::Matrix3 matrix;
  } cases[] = {
      {"straight, off whole pixels", gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul,
       gfx::Matrix3::makeTranslate(3.3f, 2.7f)},
      {"premultiplied, on whole pixels", gfx::PixelFormat::RGBA8, gfx::AlphaType::Premul,
       gfx::Matrix3::makeTranslate(2, 1)},
      {"BGRA, rotated and enlarged", gfx::PixelFormat::BGRA8, gfx::AlphaType::Unpremul,
       gfx::Matrix3::makeTranslate(20, 0) * gfx::Matrix3::makeRotate(30) *
           gfx::Matrix3::makeScale(1.7f, 1.7f)},
      {"minified: mipmapped from the texels", gfx::PixelFormat::RGBA8, gfx::AlphaType::Unpremul,
       gfx::Matrix3::makeScale(0.4f, 0.4f)},
  };
  for (const Case& c : cases) {
    const gfx::ImageRef image = gfx::Image::make({23, 17, c.format, c.alpha}, texels(23, 17));
    ASSERT_TRUE(image) << c.name;
    // The two kinds of draw differ only in the last argument, which allows the float copy. The
    // draw without it supplies the reference, and the comparison is exact to the byte, with no
    // tolerance for rounding.
    auto draw = [&](bool still) {
      gfx::SurfaceRef surface = gfx::Surface::make(48, 40);
      surface->canvas().setMatrix(c.matrix);
      renderer->drawImage(surface->canvas(), image, gfx::Paint{}, true, still);
      return surface->snapshot();
    };
    const gfx::ImageRef want = draw(false);
    // The second draw comes from the copy kept by the first.
    for (int pass = 0; pass < 2; ++pass) {
      const gfx::ImageRef got = draw(true);
      ASSERT_EQ(got->pixels().bytes.size(), want->pixels().bytes.size());
      EXPECT_TRUE(got->pixels().bytes == want->pixels().bytes) << c.name << ", pass " << pass;
    }
  }
}

TEST_F(LayerSourcesTest, NestedCompositionLandsOnWholePixelsWithoutResampling) {
  auto nested =
      std::make_shared<core::SceneFrame>(frameWith(8, 8, {solidLayer(1, 1, 4, 4, {1, 1, 1, 1})}));
  SceneLayer comp = layerOf(SceneKind::Comp, 8, 8);
  comp.nested = nested;
  // Rendered with offset (0.25, 0.5) and laid at (10, 3): the square covers
  // exactly [11.25, 15.25] × [4.5, 8.5], as a direct draw would. Resampling
  // a picture rendered at (0, 0) would spread its edges over two pixels.
  const gfx::ImageRef aligned = drawAlone(comp, gfx::Matrix3::makeTranslate(10.25f, 3.5f), 20, 12);
  // Each alpha is the part of the pixel that the square covers. Pixel (11, 4) is covered from
  // 11.25 to 12 across and from 4.5 to 5 down, so 0.75 × 0.5 = 0.375. The last two points lie just
  // outside the square and would pick up some alpha if its edges were spread.
  struct Point {
    int x, y;
    float alpha;
  } points[] = {
      {12, 5, 1}, {11, 4, 0.75f * 0.5f}, {15, 8, 0.25f * 0.5f}, {15, 6, 0.25f}, {10, 4, 0},
      {16, 6, 0}};
  for (const Point& p : points)
    EXPECT_NEAR(aligned->readPixel(p.x, p.y).a, p.alpha, 1e-3f) << p.x << "," << p.y;
  // Under a rotation the picture is resampled linearly; it keeps its area.
  const gfx::Matrix3 turned = gfx::Matrix3::makeTranslate(8, 1) * gfx::Matrix3::makeRotate(45);
  const gfx::ImageRef rotated = drawAlone(comp, turned, 16, 10);
  EXPECT_NEAR(rotated->readPixel(7, 4).a, 1, 1e-3f);
  // The turned square is centred near (8, 5.24) and reaches about 2.83 pixels each way, so it fits
  // on the 16 × 10 surface. Its alphas therefore add up to the whole 4 × 4 = 16; a clipped corner
  // would lower the sum.
  float area = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 16; ++x)
      area += rotated->readPixel(x, y).a;
  EXPECT_NEAR(area, 16, 0.3f);
}

// The longer side is capped at 4096 pixels and the scale does not drop below 1/16, except where
// the cap demands it: a width of 100000 gives 0.04096, less than 1/16 = 0.0625. For 1920 × 1080 at
// 4 the cap gives about 2.13.
TEST(LayerSources, NestedScaleNeverPassesFourThousandPixels) {
  struct Case {
    double scale;
    int w, h;
    double want;
  } cases[] = {{1, 8000, 100, 4096.0 / 8000},  {1, 1920, 1080, 1},
               {4, 1920, 1080, 4096.0 / 1920}, {0.001, 100, 100, 1.0 / 16},
               {100, 100, 100, 40.96},         {1, 100000, 1, 4096.0 / 100000}};
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(nestedScale(c.scale, c.w, c.h), c.want) << c.scale << " " << c.w;
}

TEST_F(LayerSourcesTest, EightThousandWideNestDrawsScaledBackToItsSize) {
  auto nested = std::make_shared<core::SceneFrame>(
      frameWith(8000, 4, {solidLayer(0, 0, 4000, 4, {1, 1, 1, 1})}));
  SceneLayer comp = layerOf(SceneKind::Comp, 8000, 4);
  comp.nested = nested;
  // The nest is rendered at 4096 / 8000 = 0.512, which puts the solid's right edge at 2048 in the
  // reduced picture. Drawn back to size it returns to 4000. The reads stay 10 pixels away from
  // that edge, clear of the softening from resampling.
  const gfx::ImageRef image = drawAlone(comp, gfx::Matrix3(), 8000, 4);
  EXPECT_NEAR(image->readPixel(100, 2).a, 1, 1e-3f);
  EXPECT_NEAR(image->readPixel(3990, 2).a, 1, 1e-3f);
  EXPECT_NEAR(image->readPixel(4010, 2).a, 0, 1e-3f);
}

TEST_F(LayerSourcesTest, CopiesClampOpacityAndTintSolidsDirectlyOrThroughAFilter) {
  SceneLayer solid = solidLayer(0, 0, 2, 2, {0.5, 1, 1, 1});
  auto copyAt = [](double x, double opacity, bool tinted, int blend) {
    core::SceneInstance c;
    c.matrix = translation(x, 0);
    c.opacity = opacity;
    c.hasColor = tinted;
    c.color = {1, 0.5, 0, 1};
    c.colorBlend = blend;
    return c;
  };
  // The copies sit side by side, two pixels wide each, so the reads at x = 1, 3, 5 and 7 each see
  // one copy alone.
  solid.instances = {copyAt(0, 1.5, false, 0), copyAt(2, 0, false, 0), copyAt(4, 1, true, 1),
                     copyAt(6, 1, true, 0)};
  const gfx::ImageRef image = drawAlone(solid, gfx::Matrix3(), 8, 2);
  // Layer and tint colours are given sRGB-encoded, while pixels are read in linear light, so 0.5
  // comes back as about 0.214. Channels of 0 and 1 are unchanged by the decoding.
  const float half = gfx::srgbDecodeExact(0.5f);
  expectRgba(image->readPixel(1, 1), {half, 1, 1, 1}, 1e-4f, "opacity 1.5 draws at 1");
  expectRgba(image->readPixel(3, 1), {0, 0, 0, 0}, 1e-6f, "opacity 0 is skipped");
  // Multiply: (0.5, 1, 1) × (1, 0.5, 0); Replace: the tint.
  expectRgba(image->readPixel(5, 1), {half, half, 0, 1}, 1e-4f, "multiply");
  expectRgba(image->readPixel(7, 1), {1, half, 0, 1}, 1e-4f, "replace");

  // A nested composition is no solid: its tinted copy goes through a filter layer.
  SceneLayer comp = layerOf(SceneKind::Comp, 2, 2);
  comp.nested = std::make_shared<core::SceneFrame>(
      frameWith(2, 2, {solidLayer(0, 0, 2, 2, {0.5, 1, 1, 0.5})}));
  comp.instances = {copyAt(0, 1, true, 0), copyAt(2, 0.5, true, 1)};
  const gfx::ImageRef nested = drawAlone(comp, gfx::Matrix3(), 4, 2);
  // The solid's alpha of 0.5 survives the replaced colour, and the premultiplied result is the
  // decoded tint times 0.5. In the next copy an opacity of 0.5 halves that alpha again, to 0.25.
  expectRgba(nested->readPixel(1, 1), {0.5f, 0.5f * half, 0, 0.5f}, 2e-3f, "replace keeps alpha");
  expectRgba(nested->readPixel(3, 1), {0.25f * half, 0.25f * half, 0, 0.25f}, 2e-3f,
             "multiply at half opacity");
}

TEST_F(LayerSourcesTest, VideoFramesBlendInterpolateAndComeFromTheProxy) {
  const std::string clip = dir.file("clip.mov"), proxy = dir.file("proxy.mov");
  // The proxy is green throughout while the clip starts red, so the colour of a drawn pixel tells
  // which of the two files it came from.
  if (!writeClip(clip, 32, 32, {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}}) ||
      !writeClip(proxy, 16, 16, {{0, 255, 0}, {0, 255, 0}}))
    GTEST_SKIP() << "no intra-frame encoder here";
  SceneLayer footage = layerOf(SceneKind::Footage, 32, 32);
  footage.footagePath = clip;
  footage.proxyPath = proxy;
  footage.video = true;
  // Fractions weigh the frames in linear light: at 0.25 red reads 0.75, where a mix of encoded
  // values would read about 0.52. Mode 3 shows the nearer frame here, and exactly 0.5 already goes
  // to the second.
  struct Case {
    const char* name;
    int interpolation;
    double fraction;
    gfx::Color4f want; // at a pixel inside; red frame 0, blue frame 1
  } cases[] = {
      {"off never blends", 0, 0.25, {1, 0, 0, 1}},
      {"frame blend at 0.25", 1, 0.25, {0.75f, 0, 0.25f, 1}},
      {"frame blend at 0", 1, 0, {1, 0, 0, 1}},
      // Red and blue disagree everywhere, so the flow frame shows the nearer one.
      {"optical flow where the frames disagree", 2, 0.25, {1, 0, 0, 1}},
      {"AI at 0.5 shows B", 3, 0.5, {0, 0, 1, 1}},
      {"AI at 0.49 shows A", 3, 0.49, {1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    footage.interpolation = c.interpolation;
    footage.frameBlend = c.fraction;
    const gfx::ImageRef image = drawAlone(footage, gfx::Matrix3(), 32, 32);
    // The tolerance leaves room for the loss in encoding and decoding the clip.
    expectRgba(image->readPixel(16, 16), c.want, 0.03f, c.name);
  }
  // With proxies on, the 16 × 16 proxy is drawn twice as large.
  footage.interpolation = 0;
  renderer->view.useProxies = true;
  // The surface is larger than the 32 × 32 layer so that both limits show: pixel 30 would be empty
  // if the proxy were drawn at its own 16 × 16, and pixel 33 would be filled if it spilled over
  // the layer's box.
  const gfx::ImageRef viaProxy = drawAlone(footage, gfx::Matrix3(), 40, 40);
  expectRgba(viaProxy->readPixel(30, 30), {0, 1, 0, 1}, 0.03f, "proxy at ×2");
  expectRgba(viaProxy->readPixel(33, 33), {0, 0, 0, 0}, 1e-6f, "beyond the layer box");
  EXPECT_TRUE(renderer->failedPaths().empty());
  footage.footagePath = dir.file("missing.mov");
  // The proxy path is still set and readable, so proxies are switched off to make the draw ask for
  // the missing file.
  renderer->view.useProxies = false;
  for (int i = 0; i < 2; ++i)
    expectRgba(drawAlone(footage, gfx::Matrix3(), 4, 4)->readPixel(1, 1), {0, 0, 0, 0}, 1e-6f,
               "missing footage draws nothing");
  // Two draws of the same missing file leave a single entry, and its path is the one the layer
  // named.
  EXPECT_EQ(renderer->failedPaths(), std::vector<std::string>{footage.footagePath});
}

TEST(LayerSources, SvgFilesAreKnownByTheirLastExtension) {
  // Case does not matter, but a dot does: a bare "svg" is a name without an extension. A dot in a
  // directory name does not count, and an empty path is simply not an SVG.
  struct Case {
    const char* path;
    bool svg;
  } cases[] = {{"logo.svg", true}, {"/a/LOGO.SVG", true},  {"x.Svg", true}, {"logo.svg.png", false},
               {"svg", false},     {"/a.svg/file", false}, {"", false}};
  for (const Case& c : cases)
    EXPECT_EQ(isSvgFile(c.path), c.svg) << c.path;
}

} // namespace
} // namespace tarn::render
