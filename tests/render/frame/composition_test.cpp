// One composition of every layer source, rendered and written as a PNG a
// person can look at (under the tests' folder), with chosen pixels checked.
#include "effects/catalog/catalogue.h"
#include "gfx/colour.h"
#include "media/image.h"
#include "media/writer.h"
#include "render/frame/frame_fixtures.h"
#include "render/frame/renderer.h"
#include "render/frame/text_layer.h"
#include "render/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tarn::render {
namespace {

using namespace fixtures;
using core::SceneKind;
using core::SceneLayer;

// Every pixel is the same opaque RGBA quadruple, so row order can't matter. The codes are 8-bit
// sRGB, which the checks turn into linear values with decode.
media::VideoFrame flat(int w, int h, std::array<std::uint8_t, 3> rgb) {
  media::VideoFrame f;
  f.width = w;
  f.height = h;
  for (int i = 0; i < w * h; ++i)
    f.pixels8.insert(f.pixels8.end(), {rgb[0], rgb[1], rgb[2], 255});
  return f;
}

// Pixels read back from a picture are linear, so an expected 8-bit code has to be decoded first:
// 128 becomes about 0.216, not 0.502.
float decode(int byte) {
  return gfx::srgbDecodeExact(float(byte) / 255.0f);
}

TEST(Composition, EveryLayerSourceDrawsIntoOnePicture) {
  effects::installCatalogue();
  testing::TempDir dir;
  Renderer renderer(sharedContext());

  const std::string still = dir.file("still.png");
  ASSERT_TRUE(media::savePng(still, flat(40, 40, {255, 128, 0})));
  SceneLayer image = layerOf(SceneKind::Footage, 40, 40);
  image.footagePath = still;
  // The 40 × 40 still covers 10 to 50 on both axes, which puts (30, 30) at its middle and leaves
  // (5, 5) to the background.
  image.matrix = image.flatMatrix = translation(10, 10);

  const std::string clip = dir.file("clip.mov");
  media::VideoWriterSettings settings;
  settings.width = 48;
  settings.height = 32;
  settings.codec = media::ProRes;
  // Stays false when there is no encoder or a write fails. The video layer is still drawn then,
  // but the checks that depend on the clip are skipped.
  bool haveClip = false;
  if (auto writer = media::encoderAvailable(settings.codec)
                        ? media::createVideoWriter(clip, settings)
                        : nullptr) {
    const media::VideoFrame green = flat(48, 32, {0, 200, 0});
    haveClip = writer->writeFrame(green.pixels8.data()) && writer->finish();
  }
  SceneLayer video = layerOf(SceneKind::Footage, 48, 32);
  video.footagePath = clip;
  video.video = true;
  video.matrix = video.flatMatrix = translation(60, 10);

  SceneLayer text = layerOf(SceneKind::Text, 0, 0);
  text.text.text = "Tarn";
  text.text.font = "Open Sans";
  text.text.size = 48;
  text.text.color = {1, 1, 1, 1};
  // Shaping reads the string, font and size, so those are set first; the ascent and box size come
  // out of its result.
  const auto shaped = fontsOf(services::currentServices()).shaped(text.text);
  text.text.ascent = shaped->ascent;
  text.size = {shaped->width, shaped->ascent + shaped->descent};
  text.matrix = text.flatMatrix = translation(10, 90);

  SceneLayer shape = layerOf(SceneKind::Path, 200, 20);
  // The path sits at y 150 from x 140 to 300 in frame coordinates, since this layer's matrix is
  // left at its default.
  shape.path.vertices = {{140, 150, 0, 0, 0, 0, 0}, {300, 150, 0, 0, 0, 0, 0}};
  shape.paint.fill = false;
  shape.paint.stroke = true;
  shape.paint.strokeWidth = 8;
  // The pattern repeats every 30 units: dashes cover 140 to 160, 170 to 190 and so on, and the
  // last one runs from 290 to the end of the line at 300. Hence 145 and 295 fall on dashes and 165
  // in a gap.
  shape.paint.lineStyle = 1; // dashed: on 20, off 10
  shape.paint.dashLength = 20;
  shape.paint.gapLength = 10;
  shape.paint.strokeGradient = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}};

  const std::string svgPath = dir.file("mark.svg");
  std::ofstream(svgPath) << "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>"
                            "<circle cx='20' cy='20' r='15' fill='#0000ff'/>"
                            "<path d='M5 38 H35' fill='none' stroke='#ffff00' stroke-width='2'/>"
                            "</svg>";
  SceneLayer svg = layerOf(SceneKind::Footage, 40, 40);
  svg.footagePath = svgPath;
  // The offset puts the circle's centre at (220, 40) and the yellow line, 2 units thick, at y 58,
  // clear of the circle's lower edge at 55.
  svg.matrix = svg.flatMatrix = translation(200, 20);

  core::SceneFrame frame = frameWith(320, 180, {image, video, text, shape, svg});
  frame.background = {0.2, 0.2, 0.2, 1};
  View view = viewFor(320, 180);
  // viewFor turns the background off, and without this the grey checks would read transparent
  // pixels.
  view.background = true;
  const gfx::ImageRef picture = renderer.render(frame, view).image;
  ASSERT_TRUE(picture);
  savePicture(picture, "layer-sources.png");

  // The background's 0.2 is code 51 of 255.
  const float grey = decode(51);
  expectRgba(picture->readPixel(30, 30), {1, decode(128), 0, 1}, 2e-3f, "still image");
  expectRgba(picture->readPixel(5, 5), {grey, grey, grey, 1}, 2e-3f, "background");
  if (haveClip)
    expectRgba(picture->readPixel(84, 26), {0, decode(200), 0, 1}, 0.03f, "video frame");
  // The middle of the T's stem.
  const gfx::Rect t = glyphBounds(shaped->glyphs[0]);
  // Glyph bounds are measured from the baseline, so the ascent is added to the layer's top at 90
  // to reach it.
  const int tx = int(10 + (t.left + t.right) / 2),
            ty = int(90 + text.text.ascent + (t.top + t.bottom) / 2);
  expectRgba(picture->readPixel(tx, ty), {1, 1, 1, 1}, 2e-3f, "text");
  // Dashes of the gradient stroke: red near its start, blue near its end,
  // the background in the gaps.
  const gfx::Color4f first = picture->readPixel(145, 150), last = picture->readPixel(295, 150);
  // The samples lie about 3% and 97% along the gradient, so the bounds are loose instead of naming
  // exact colours.
  EXPECT_GT(first.r, 0.5f);
  EXPECT_LT(first.b, 0.1f);
  EXPECT_GT(last.b, 0.5f);
  EXPECT_LT(last.r, 0.1f);
  expectRgba(picture->readPixel(165, 150), {grey, grey, grey, 1}, 2e-3f, "gap between dashes");
  expectRgba(picture->readPixel(145, 160), {grey, grey, grey, 1}, 2e-3f, "beside the stroke");
  expectRgba(picture->readPixel(220, 40), {0, 0, 1, 1}, 2e-3f, "SVG circle");
  expectRgba(picture->readPixel(220, 58), {1, 1, 0, 1}, 2e-3f, "SVG stroke");
  // Without a finished clip the video path may rightly be listed as failed.
  if (haveClip) {
    EXPECT_TRUE(renderer.failedPaths().empty());
  }
}

} // namespace
} // namespace tarn::render
