/*
 * Draws one rectangle with the shader under test and again with the "lens-levels" function, then
 * reads both targets back and demands equal floats at each pixel. Both shaders get the same
 * uniforms and the same level images, so a difference can come from the shading alone. A second
 * test holds the inputs for which no shader may be made.
 */
#include "gfx/surface.h"
#include "render/frame/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tarn::render {
namespace {

// A small float picture whose texels differ everywhere, one per level.
gfx::ImageRef levelPicture(int w, int h, int seed) {
  gfx::SurfaceRef s = gfx::Surface::make(w, h);
  gfx::Pixels& pixels = s->pixelsForWrite();
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<float*>(pixels.row(y));
    for (int x = 0; x < w; ++x) {
      // Alpha runs from 0.3 to 1.0 and scales each colour, so the texels are premultiplied and
      // none is transparent. For x = 1, y = 0, seed = 0 the step is 7 of 10, giving alpha 0.79 and
      // red 0.79 * 13 / 16.
      const float a = 0.3f + 0.7f * float((x * 7 + y * 3 + seed * 5) % 11) / 10;
      row[x * 4 + 0] = a * float((x * 13 + seed) % 17) / 16;
      row[x * 4 + 1] = a * float((y * 5 + seed * 3) % 9) / 8;
      row[x * 4 + 2] = a * float((x + y + seed) % 5) / 4;
      row[x * 4 + 3] = a;
    }
  }
  return s->snapshot();
}

TEST(LensLevelsTest, TheShaderGivesTheMixOfEveryLevelShaded) {
  // Against the "lens-levels" function over all its levels: the same floats
  // at every pixel, where the depth's slope takes the pixels across several
  // levels and their mixes, with the levels placed off the pixel grid's
  // origin (their decal edges inside the draw) and under a scaled view.
  registerLensLevels();
  struct Case {
    const char* what;
    float ix, iy, i0;
    int mode, levels;
    bool scaled;
  } cases[] = {
      {"across the levels", 6e-5f, 2e-5f, 1.0f / 900, 0, 5, false},
      {"behind focus only", 6e-5f, -3e-5f, 1.0f / 520, 1, 4, false},
      {"in front only", -4e-5f, 2e-5f, 1.0f / 480, 2, 5, false},
      {"one level", 1e-5f, 1e-5f, 1.0f / 700, 0, 1, false},
      {"scaled view", 5e-5f, 3e-5f, 1.0f / 800, 0, 5, true},
  };
  for (const Case& c : cases) {
    std::vector<gfx::ShaderRef> levels;
    for (int k = 0; k < c.levels; ++k)
      levels.push_back(gfx::makeImageShader(levelPicture(40, 30, k), gfx::TileMode::Decal,
                                            gfx::TileMode::Decal, gfx::SamplingOptions{},
                                            gfx::Matrix3::makeTranslate(3, 2)));
    // Nine floats, with the mode seventh; the last repeats the size of the level list.
    const std::vector<float> uniforms{c.ix,          c.iy,  c.i0,           40, 500, 64,
                                      float(c.mode), 0.75f, float(c.levels)};
    const gfx::ShaderRef mine = makeLensLevelsShader(uniforms, levels);
    // The reference is asked for by name, which is why registerLensLevels() runs before the loop.
    const gfx::ShaderRef reference = gfx::makeRuntimeShader("lens-levels", uniforms, levels);
    ASSERT_TRUE(mine && reference) << c.what;
    gfx::ImageRef pictures[2];
    for (int i = 0; i < 2; ++i) {
      gfx::SurfaceRef target = gfx::Surface::make(48, 36);
      gfx::Canvas& canvas = target->canvas();
      if (c.scaled) {
        canvas.translate(1.5f, -0.75f);
        canvas.scale(1.25f, 0.8f);
      }
      gfx::Paint paint;
      paint.antiAlias = true;
      paint.shader = i == 0 ? mine : reference;
      canvas.drawRect({0.5f, 0.25f, 46.5f, 35.0f}, paint);
      canvas.flush();
      pictures[i] = target->snapshot();
    }
    int mixed = 0;
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 48; ++x) {
        const gfx::Color4f a = pictures[0]->readPixel(x, y), b = pictures[1]->readPixel(x, y);
        ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a)
            << c.what << " " << x << "," << y;
        mixed += a.a > 0;
      }
    // Two empty pictures would also be equal. Unscaled, a 40 by 30 level moved by (3, 2) lies
    // wholly inside the target and covers 1200 pixels, so most of them must show some alpha.
    EXPECT_GT(mixed, 1000) << c.what;
  }
}

TEST(LensLevelsTest, NoShaderWithoutLevelsOrUniforms) {
  const gfx::ShaderRef level = gfx::makeImageShader(levelPicture(4, 4, 0), gfx::TileMode::Decal,
                                                    gfx::TileMode::Decal, gfx::SamplingOptions{});
  EXPECT_FALSE(makeLensLevelsShader({0, 0, 1, 1, 1, 1, 0, 0.75f, 1}, {}));
  EXPECT_FALSE(makeLensLevelsShader({0, 0, 1}, {level}));
  // The count of 2 agrees with the list, which leaves the null entry as the reason for refusal.
  EXPECT_FALSE(makeLensLevelsShader({0, 0, 1, 1, 1, 1, 0, 0.75f, 2}, {level, nullptr}));
  // The values of the first call, now with a level, show that its refusal came from the empty
  // list.
  EXPECT_TRUE(makeLensLevelsShader({0, 0, 1, 1, 1, 1, 0, 0.75f, 1}, {level}));
}

} // namespace
} // namespace tarn::render
