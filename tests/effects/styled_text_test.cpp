// A line of text with Stroke, Drop Shadow and Glow over a gradient, written
// as a PNG under the tests' temporary root for a person to look at.
#include "core/base/thread_pool.h"
#include "effect_fixture.h"
#include "effects/prelude.h"
#include "gfx/canvas.h"
#include "gfx/paint.h"
#include "gfx/surface.h"
#include "media/image.h"
#include "media/video.h"
#include "temp_folder.h"
#include "text/font_library.h"
#include "text/typeface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tarn::effects {
namespace {

using namespace test;

constexpr int kWidth = 420, kHeight = 160, kPad = 40;

// "Tarn" in Open Sans Bold, white, its box starting at (kPad, kPad).
wgpu::Texture textLayer() {
  gfx::SurfaceRef surface = gfx::Surface::make(kWidth, kHeight);
  const render::TypefaceRef face =
      render::fontsOf(services::currentServices()).typeface("Open Sans", "Bold");
  if (!surface || !face) return {};
  const float size = 96;
  gfx::Path path;
  float x = kPad;
  const float baseline = kPad + 0.75f * size; // about the height of the capitals
  for (char32_t c : std::u32string(U"Tarn")) {
    const std::uint32_t glyph = face->glyphFor(c);
    path.addPath(face->outline(glyph, size), gfx::Matrix3::makeTranslate(x, baseline));
    x += face->advance(glyph, size);
  }
  gfx::Paint paint;
  paint.setColor({1, 1, 1, 1});
  paint.antiAlias = true;
  surface->canvas().drawPath(path, paint);
  return picture(kWidth, kHeight, [&](int px, int py) {
    const gfx::Color4f c = surface->readPixel(px, py);
    return float4{c.r, c.g, c.b, c.a};
  });
}

// Display-encoded, opaque: blue on the left to purple on the right.
float4 background(int x) {
  const float t = float(x) / float(kWidth - 1);
  return {0.1f + 0.4f * t, 0.15f, 0.55f - 0.1f * t, 1};
}

core::SceneEffect layerEffect(const char* id, Params params) {
  core::SceneEffect e = effectOf(id, std::move(params), kWidth - 2 * kPad, kHeight - 2 * kPad);
  e.layerMatrix = {1, 0, 0, 1, kPad, kPad};
  return e;
}

// The layer over the gradient, composited in display-encoded values as
// layers are.
float4 composite(const wgpu::Texture& layer, int x, int y) {
  const float4 d = k::toDisplay(texel(layer, x, y));
  const float4 bg = background(x);
  const float a = d.w;
  return {d.x * a + bg.x * (1 - a), d.y * a + bg.y * (1 - a), d.z * a + bg.z * (1 - a), 1};
}

TEST(StyledText, StrokeShadowAndGlowOverAGradient) {
  const wgpu::Texture text = textLayer();
  ASSERT_TRUE(text) << "no Open Sans face";
  const wgpu::Texture stroked =
      runEffect(layerEffect("tarn.stroke", {{"stroke.size", 3.0},
                                            {"stroke.color", core::Color{0.9, 0.1, 0.1, 1}}}),
                text);
  const wgpu::Texture shadowed =
      runEffect(layerEffect("tarn.dropShadow", {{"dropShadow.distance", 8.0},
                                                {"dropShadow.softness", 4.0},
                                                {"dropShadow.opacity", 80.0}}),
                stroked);
  const core::SceneEffect glow =
      layerEffect("tarn.glow", {{"glow.size", 3.0},
                                {"glow.samples", 4.0},
                                {"glow.threshold", 0.6},
                                {"glow.colorEnable", true},
                                {"glow.color", core::Color{1, 0.8, 0.3, 1}},
                                {"glow.gain", 0.8}});
  const wgpu::Texture glowing = runEffect(glow, shadowed);
  const wgpu::Texture unshadowed = runEffect(glow, stroked);

  media::VideoFrame frame;
  frame.width = kWidth;
  frame.height = kHeight;
  frame.pixels8.resize(std::size_t(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float4 c = composite(glowing, x, y);
      std::uint8_t* p = &frame.pixels8[(std::size_t(y) * kWidth + std::size_t(x)) * 4];
      p[0] = std::uint8_t(std::lround(std::clamp(c.x, 0.0f, 1.0f) * 255));
      p[1] = std::uint8_t(std::lround(std::clamp(c.y, 0.0f, 1.0f) * 255));
      p[2] = std::uint8_t(std::lround(std::clamp(c.z, 0.0f, 1.0f) * 255));
      p[3] = 255;
    }
  const std::filesystem::path folder = tarn::testing::keptFolder("effects-pictures");
  const std::string file = (folder / "styled-text.png").string();
  std::string error;
  ASSERT_TRUE(media::savePng(file, frame, &error)) << error;
  std::printf("styled text written to %s\n", file.c_str());

  // Chosen pixels, found from the text itself. On the middle row of the "T"
  // stem: the first opaque texel from the left.
  const int row = kPad + 40;
  int edge = -1;
  for (int x = 0; x < kWidth && edge < 0; ++x)
    if (texel(text, x, row).w > 0.99f) edge = x;
  ASSERT_GT(edge, kPad);
  const float4 inside = composite(glowing, edge + 4, row);
  EXPECT_GT(inside.x, 0.9f);
  EXPECT_GT(inside.z, 0.8f);
  const float4 rim = composite(glowing, edge - 2, row);
  EXPECT_GT(rim.x, rim.y + 0.3f) << "the stroke is red";
  // Far from everything the gradient shows unchanged.
  const float4 corner = composite(glowing, 2, 2);
  EXPECT_NEAR(corner.x, background(2).x, 1.0f / 255);
  EXPECT_NEAR(corner.z, background(2).z, 1.0f / 255);
  // Below and right of the stroked text, where it casts its shadow only:
  // darker than the same picture without the shadow.
  bool foundShadow = false;
  for (int y = kPad; y < kHeight - 10 && !foundShadow; ++y)
    for (int x = kPad; x < kWidth - 10 && !foundShadow; ++x) {
      if (texel(stroked, x, y).w > 0 || texel(stroked, x - 6, y - 6).w < 0.99f) continue;
      const float4 p = composite(glowing, x, y), q = composite(unshadowed, x, y);
      EXPECT_LT(p.x + p.y + p.z, 0.7f * (q.x + q.y + q.z)) << x << "," << y;
      foundShadow = true;
    }
  EXPECT_TRUE(foundShadow);
  // Above the bar of the "T", out of the shadow's way: the glow brightens the ground.
  int top = -1;
  for (int y = 0; y < kHeight && top < 0; ++y)
    if (texel(stroked, edge + 4, y).w > 0.5f) top = y;
  ASSERT_GT(top, 6);
  const float4 above = composite(glowing, edge + 4, top - 3);
  EXPECT_GT(above.x, background(edge + 4).x + 0.05f);
}

// Every texel is written by its own invocation, so one thread and all give
// the same bits, also where kernels keep per-thread weight tables.
TEST(StyledText, SameBitsOnOneThreadAndOnAll) {
  const wgpu::Texture text = textLayer();
  ASSERT_TRUE(text);
  core::SceneEffect glass = layerEffect("tarn.liquidGlass", {});
  glass.layerCenter = {kWidth / 2.0, kHeight / 2.0};
  const core::SceneEffect chain[] = {
      layerEffect("tarn.stroke", {}),     layerEffect("tarn.layerGlow", {}),
      layerEffect("tarn.realShadow", {}), layerEffect("tarn.bevelEmboss", {}),
      layerEffect("tarn.glow", {}),       layerEffect("tarn.halation", {}),
      layerEffect("tarn.vignette", {}),   glass};
  const wgpu::Texture backdrop = picture(kWidth, kHeight, [](int x, int y) {
    return float4{float(x % 7) / 7, float(y % 5) / 5, 0.3f, 1};
  });
  for (const core::SceneEffect& e : chain) {
    core::setParallelThreadCount(1);
    const wgpu::Texture one = runEffect(e, text, {{"@backdrop", backdrop}});
    core::setParallelThreadCount(0);
    const wgpu::Texture all = runEffect(e, text, {{"@backdrop", backdrop}});
    EXPECT_TRUE(samePixels(one, all)) << e.match;
  }
}

} // namespace
} // namespace tarn::effects
