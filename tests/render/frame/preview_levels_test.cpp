// Reduced preview levels: a quarter-level picture of each kind of source,
// and of an effect, is the full picture averaged over 4 × 4 blocks, and the
// sources are made at the quarter size rather than drawn whole and shrunk.
#include "effects/catalog/catalogue.h"
#include "frame_fixtures.h"
#include "gradient_clip.h"
#include "media/image.h"
#include "media/writer.h"
#include "render/frame/layer_sources.h"
#include "render/frame/renderer.h"
#include "temp_folder.h"
#include "text/font_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace tarn::render::preview_levels {
namespace {

using namespace fixtures;
using core::SceneKind;
using core::SceneLayer;

constexpr int kW = 128, kH = 96;

// The preview's view of a level: the composition at 1 / (level + 1).
View levelView(int level) {
  const double s = 1.0 / (level + 1);
  View v = viewFor(int(std::ceil(kW * s)), int(std::ceil(kH * s)), s);
  v.scale = s;
  return v;
}

// The picture averaged over factor × factor blocks, in linear premultiplied light.
std::vector<gfx::Color4f> reduced(const gfx::Image& image, int factor) {
  const int w = image.width() / factor, h = image.height() / factor;
  std::vector<gfx::Color4f> out(std::size_t(w) * std::size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      gfx::Color4f sum{0, 0, 0, 0};
      for (int dy = 0; dy < factor; ++dy)
        for (int dx = 0; dx < factor; ++dx) {
          const gfx::Color4f p = image.readPixel(x * factor + dx, y * factor + dy);
          sum = {sum.r + p.r, sum.g + p.g, sum.b + p.b, sum.a + p.a};
        }
      const float n = float(factor * factor);
      out[std::size_t(y) * std::size_t(w) + std::size_t(x)] = {sum.r / n, sum.g / n, sum.b / n,
                                                               sum.a / n};
    }
  return out;
}

struct Difference {
  float largest = 0, mean = 0;
};

Difference compare(const gfx::Image& small, const std::vector<gfx::Color4f>& want) {
  Difference d;
  double total = 0;
  for (int y = 0; y < small.height(); ++y)
    for (int x = 0; x < small.width(); ++x) {
      const gfx::Color4f a = small.readPixel(x, y);
      const gfx::Color4f& b = want[std::size_t(y) * std::size_t(small.width()) + std::size_t(x)];
      for (float e : {a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a}) {
        d.largest = std::max(d.largest, std::abs(e));
        total += std::abs(e);
      }
    }
  d.mean = float(total / (4.0 * small.width() * small.height()));
  return d;
}

SceneLayer withEffect(SceneLayer layer, const char* id,
                      std::vector<std::pair<std::string, core::Value>> params) {
  core::SceneEffect e;
  e.match = id;
  e.params = std::move(params);
  layer.effects.push_back(std::move(e));
  return layer;
}

SceneLayer textLayer(const std::string& content, double size, double x, double y) {
  SceneLayer l = layerOf(SceneKind::Text, 0, 0);
  l.text.text = content;
  l.text.font = "Open Sans";
  l.text.size = size;
  const auto shaped = fontsOf(services::currentServices()).shaped(l.text);
  l.text.ascent = shaped->ascent;
  l.size = {shaped->width, shaped->ascent + shaped->descent};
  l.matrix = l.flatMatrix = translation(x, y);
  return l;
}

SceneLayer ellipse(double x, double y, double w, double h) {
  SceneLayer l = layerOf(SceneKind::Ellipse, w, h);
  l.matrix = l.flatMatrix = translation(x, y);
  l.paint.fillColor = {0.2, 0.6, 1, 1};
  l.paint.stroke = true;
  l.paint.strokeColor = {1, 0.9, 0.2, 1};
  l.paint.strokeWidth = 6;
  return l;
}

// A still of one-texel stripes and squares: any shift or a filter wider
// than the reduction shows at once.
bool writeChecker(const std::string& path, int w, int h) {
  media::VideoFrame picture;
  picture.width = w;
  picture.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool on = (x % 3 == 0) != ((y / 5) % 2 == 0);
      picture.pixels8.insert(picture.pixels8.end(),
                             {std::uint8_t(on ? 250 : 20), std::uint8_t(x * 255 / w),
                              std::uint8_t(y * 255 / h), std::uint8_t(x < w / 2 ? 255 : 160)});
    }
  return media::savePng(path, picture);
}

class PreviewLevelsTest : public ::testing::Test {
protected:
  void SetUp() override { effects::installCatalogue(); }
  tarn::testing::TempDir dir;
};

// Tolerances, in linear premultiplied units (1 = full white). The quarter
// picture is drawn anew, not shrunk from the full one, so where they can
// differ is bounded by how each source rasterises:
// - solids and whole-factor placed pictures: coverage is exact area at both
//   sizes and the reduction is the same box, so only float rounding remains;
// - paths (shapes, text) scan-converted at 8-bit coverage with 4 × 4 fewer
//   samples: a pixel holding a bend of the outline may be off by a few
//   hundredths; the mean over the picture stays near zero;
// - layers inside a nested composition blend in sRGB-encoded space, which
//   does not average linearly: a partly covered edge over another layer may
//   be off by about a tenth;
// - the blur runs at a quarter of its radius on the quarter picture: its
//   weights are sampled on a coarser grid.
// A source drawn at the wrong place, size or radius misses these by far: a
// shift by one composition pixel moves some pixel of every case by 0.22 or
// more, and the blur at its full radius by 0.7.
TEST_F(PreviewLevelsTest, QuarterLevelIsTheFullPictureAveraged) {
  const std::string still = (dir.path() / "checker.png").string();
  ASSERT_TRUE(writeChecker(still, 64, 48));
  const bool video =
      media::encoderAvailable(media::H264) &&
      tarn::testing::writeGradientClip((dir.path() / "clip.mp4").string(), 64, 48, 2);

  auto nested = std::make_shared<core::SceneFrame>(
      frameWith(64, 48, {solidLayer(4, 4, 40, 24, {0.9, 0.3, 0.2, 1}), ellipse(20, 12, 40, 32)}));
  SceneLayer comp = layerOf(SceneKind::Comp, 64, 48);
  comp.nested = nested;
  comp.matrix = comp.flatMatrix = translation(32, 24);

  SceneLayer image = layerOf(SceneKind::Footage, 64, 48);
  image.footagePath = still;
  image.matrix = image.flatMatrix = translation(16, 24);

  SceneLayer clip = layerOf(SceneKind::Footage, 64, 48);
  clip.id = 3;
  clip.footagePath = (dir.path() / "clip.mp4").string();
  clip.video = true;
  clip.matrix = clip.flatMatrix = translation(32, 16);

  struct Case {
    const char* name;
    SceneLayer layer;
    float largest, mean;
  } cases[] = {
      {"solid", solidLayer(20, 12, 64, 48, {0.3, 0.8, 0.5, 0.9}), 1e-5f, 1e-6f},
      {"solid off the grid", solidLayer(21.5, 13.25, 61, 47, {0.3, 0.8, 0.5, 1}), 1e-4f, 1e-5f},
      {"shape", ellipse(14, 10, 90, 70), 0.05f, 0.003f},
      {"text", textLayer("Ag", 60, 20, 8), 0.06f, 0.003f},
      {"still image", image, 1e-4f, 1e-5f},
      {"video", clip, 1e-4f, 1e-5f},
      {"precomposition", comp, 0.12f, 0.003f},
      {"solid with a Gaussian Blur",
       withEffect(solidLayer(36, 28, 56, 40, {1, 1, 1, 1}), "tarn.gaussianBlur",
                  {{"amount", 24.0}}),
       0.015f, 0.003f},
  };
  for (const Case& c : cases) {
    if (!video && c.layer.video) continue;
    SCOPED_TRACE(c.name);
    Renderer renderer(sharedContext());
    const core::SceneFrame f = frameWith(kW, kH, {c.layer});
    const gfx::ImageRef full = renderer.render(f, levelView(0)).image;
    const gfx::ImageRef quarter = renderer.render(f, levelView(3)).image;
    ASSERT_TRUE(full && quarter);
    ASSERT_EQ(quarter->width(), kW / 4);
    ASSERT_EQ(quarter->height(), kH / 4);
    const std::vector<gfx::Color4f> want = reduced(*full, 4);
    // Something was drawn: an empty picture would match an empty one.
    float ink = 0;
    for (const gfx::Color4f& p : want)
      ink += p.a;
    EXPECT_GT(ink, 20.0f);
    const Difference d = compare(*quarter, want);
    EXPECT_LE(d.largest, c.largest);
    EXPECT_LE(d.mean, c.mean);
    savePicture(quarter, std::string("level3-") + c.name + ".png");
  }
}

// Sources come out at the level's size: pictures are shrunk once to it (no
// full-size mipmap chain per frame), vector layers and nested compositions
// are rasterised at it, and effects get their work textures at it.
TEST_F(PreviewLevelsTest, SourcesAreMadeAtTheLevelsSize) {
  Renderer renderer(sharedContext());
  const View quarter = levelView(3);

  const std::string still = (dir.path() / "checker.png").string();
  ASSERT_TRUE(writeChecker(still, 64, 48));
  SceneLayer image = layerOf(SceneKind::Footage, 64, 48);
  image.footagePath = still;
  renderer.render(frameWith(kW, kH, {image}), quarter);
  const gfx::ImageRef source = renderer.stillImage(still);
  ASSERT_TRUE(source);
  const gfx::ImageRef made = renderer.reducedCopyOf(source->uniqueId());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->width(), 16);
  EXPECT_EQ(made->height(), 12);
  EXPECT_TRUE(renderer.mipmapCacheIds().empty());

  if (media::encoderAvailable(media::H264) &&
      tarn::testing::writeGradientClip((dir.path() / "clip.mp4").string(), 96, 64, 3)) {
    SceneLayer clip = layerOf(SceneKind::Footage, 96, 64);
    clip.id = 4;
    clip.footagePath = (dir.path() / "clip.mp4").string();
    clip.video = true;
    for (std::int64_t frame : {0, 1, 2}) {
      clip.frame = frame;
      renderer.render(frameWith(kW, kH, {clip}), quarter);
      const gfx::ImageRef decoded = renderer.videoFrame(clip.footagePath, frame);
      ASSERT_TRUE(decoded);
      const gfx::ImageRef shrunk = renderer.reducedCopyOf(decoded->uniqueId());
      ASSERT_TRUE(shrunk) << frame;
      EXPECT_EQ(shrunk->width(), 24);
      EXPECT_EQ(shrunk->height(), 16);
    }
    EXPECT_TRUE(renderer.mipmapCacheIds().empty());
  }

  // At a third the factor is 3: a 64-texel side becomes 22 (the last block
  // partly outside the image).
  renderer.render(frameWith(kW, kH, {image}), levelView(2));
  const gfx::ImageRef third = renderer.reducedCopyOf(source->uniqueId());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->width(), 22);
  EXPECT_EQ(third->height(), 16);

  struct Raster {
    const char* name;
    SceneLayer layer;
  } rasters[] = {
      {"solid with a blur", withEffect(solidLayer(10, 10, 80, 40, {1, 1, 1, 1}),
                                       "tarn.gaussianBlur", {{"amount", 24.0}})},
      {"text with a glow", withEffect(textLayer("Ag", 60, 0, 0), "tarn.glow", {})},
      {"precomposition",
       [] {
         SceneLayer comp = layerOf(SceneKind::Comp, 64, 48);
         comp.nested = std::make_shared<core::SceneFrame>(
             frameWith(64, 48, {solidLayer(0, 0, 64, 48, {1, 0, 0, 1})}));
         return comp;
       }()},
      {"video with a blur", withEffect(image, "tarn.gaussianBlur", {{"amount", 24.0}})},
  };
  for (const Raster& r : rasters) {
    SCOPED_TRACE(r.name);
    const PictureScale full = renderer.pictureScale(r.layer, levelView(0));
    const PictureScale small = renderer.pictureScale(r.layer, quarter);
    EXPECT_DOUBLE_EQ(full.scale, 1);
    EXPECT_DOUBLE_EQ(small.scale, 0.25);
    // Effect reach scales with the picture: a quarter of the padding, to
    // within the rounding up of each part.
    EXPECT_LE(small.padding, std::ceil(full.padding / 4) + double(small.effects.size()) + 1);
  }
}

// FNV-1a over the picture's bytes: a 64-bit digest of every texel.
std::uint64_t digest(const gfx::Image& image) {
  std::uint64_t h = 1469598103934665603ull;
  for (const std::byte b : image.pixels().bytes)
    h = (h ^ std::uint64_t(b)) * 1099511628211ull;
  return h;
}

// A smaller copy of the frame the frame benchmark draws: a still in place of
// its video (whose encoding depends on the encoder's threads), texts, solids
// and shapes, Gaussian Blurs, three Glows, Normal, Add and Screen.
core::SceneFrame motionGraphicsFrame(const std::string& still) {
  const int w = 480, h = 272;
  constexpr int kAdd = 4, kScreen = 6;
  SceneLayer picture = layerOf(SceneKind::Footage, w, h);
  picture.footagePath = still;
  SceneLayer panel = layerOf(SceneKind::Rectangle, 350, 180);
  panel.matrix = panel.flatMatrix = translation(60, 45);
  panel.paint.roundness = 8;
  panel.paint.fillColor = {0.05, 0.05, 0.08, 1};
  panel.opacity = 0.7;
  SceneLayer disc = layerOf(SceneKind::Ellipse, 160, 160);
  disc.matrix = disc.flatMatrix = translation(300, 30);
  disc.paint.fillColor = {0.9, 0.45, 0.15, 1};
  disc.blendMode = kScreen;
  SceneLayer ring = ellipse(130, 70, 225, 125);
  ring.paint.fill = false;
  ring.blendMode = kScreen;
  SceneLayer outline = layerOf(SceneKind::Rectangle, w - 20, h - 20);
  outline.matrix = outline.flatMatrix = translation(10, 10);
  outline.paint.fill = false;
  outline.paint.stroke = true;
  outline.paint.strokeWidth = 2;
  outline.paint.strokeColor = {0.85, 0.85, 0.9, 1};
  SceneLayer subtitle = textLayer("Live from the observatory\nEvery clear night", 16, 95, 150);
  subtitle.blendMode = kScreen;
  core::SceneFrame f = frameWith(
      w, h,
      {solidLayer(0, 0, w, h, {0.08, 0.1, 0.16, 1}),
       withEffect(picture, "tarn.gaussianBlur", {{"amount", 10.0}}), panel,
       withEffect(disc, "tarn.gaussianBlur", {{"amount", 25.0}}),
       withEffect(solidLayer(40, 170, 100, 75, {0.2, 0.6, 1, 1}, 1, kAdd), "tarn.glow", {}),
       withEffect(ring, "tarn.glow", {}), solidLayer(0, 205, w, 35, {0.5, 0.5, 0.6, 1}, 0.5, kAdd),
       withEffect(textLayer("ORRERY NIGHTS", 40, 90, 95), "tarn.glow", {}), subtitle, outline});
  f.background = {0, 0, 0, 1};
  return f;
}

// The reduced levels of a typical frame keep the bits they were drawn with
// before the work at those levels was made to follow their size: any change
// of arithmetic (a blur's taps, a glow's pyramid, a source's reduction, the
// order of blends) changes the digest. Recorded from the renderer's output
// at the time; a change that is meant to alter the pictures records anew.
TEST_F(PreviewLevelsTest, ReducedLevelsKeepTheirBits) {
  const std::string still = (dir.path() / "checker.png").string();
  ASSERT_TRUE(writeChecker(still, 480, 272));
  const core::SceneFrame frame = motionGraphicsFrame(still);
  const std::uint64_t recorded[] = {0x6a19ec3453619485, 0x2a4fde71b35b9f90, 0x4f8f68f50bc16583};
  Renderer renderer(sharedContext());
  for (int level = 1; level <= 3; ++level) {
    SCOPED_TRACE(level);
    const double s = 1.0 / (level + 1);
    View v = viewFor(int(std::ceil(480 * s)), int(std::ceil(272 * s)), s);
    v.scale = s;
    v.background = true;
    // Cold, then warm: the caches the first draw fills change nothing.
    for (int pass = 0; pass < 2; ++pass) {
      const gfx::ImageRef image = renderer.render(frame, v).image;
      ASSERT_TRUE(image);
      EXPECT_EQ(digest(*image), recorded[level - 1])
          << "pass " << pass << ", digest 0x" << std::hex << digest(*image);
      if (pass == 0) savePicture(image, "level" + std::to_string(level) + "-reference.png");
    }
  }
}

} // namespace
} // namespace tarn::render::preview_levels
