/*
 * Draws splats into small in-memory planes with drawSplats and checks single pixels of the result,
 * and checks the particle disc textures, which are looked up by key in q3d's texture cache.
 * Buffers owns the colour, depth and group planes that a draw works on, and disc makes an opaque
 * round splat whose other fields a test may change before drawing. Positions are in pixels with
 * centres at half coordinates, so a splat at 4.5, 4.5 sits on the centre of pixel 4, 4.
 */
#include "render/engine3d/splats.h"

#include "q3d/texture_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

// Colour and groups hold four floats per pixel and depth holds one, in rows without padding. The
// fourth float of a group pixel is its group number, the first three its colour.
struct Buffers {
  std::int32_t w, h;
  std::vector<float> colour, depth, groups;
  // Every pixel starts at depth `far`; the large default hides none of the splats used here, while
  // a small value acts as a surface in front.
  Buffers(std::int32_t w_, std::int32_t h_, float far = 1e9f)
      : w(w_), h(h_), colour(std::size_t(w_) * h_ * 4, 0.0f), depth(std::size_t(w_) * h_, far),
        groups(std::size_t(w_) * h_ * 4, 0.0f) {}
  const float* px(int x, int y) const { return colour.data() + (std::size_t(y) * w + x) * 4; }
  float* group(int x, int y) { return groups.data() + (std::size_t(y) * w + x) * 4; }
  // Without groups a null plane is passed, so only colour is drawn.
  void draw(std::vector<Splat> splats, bool withGroups = true) {
    drawSplats(colour.data(), depth, w, h, splats, withGroups ? groups.data() : nullptr);
  }
};

Splat disc(float x, float y, float radius, float depth, float r, float g, float b) {
  Splat s;
  s.x = x;
  s.y = y;
  s.rx = s.ry = radius;
  s.depth = depth;
  s.r = r;
  s.g = g;
  s.b = b;
  return s;
}

// Softness is clamped to 0 … 1 and counted in steps of 0.02: 0.5 gives 25, 1.2 is held at 50, and
// both -3 and NaN end at 0.
TEST(Engine3dSplats, DiscKeysStepTheSoftnessInFiftieths) {
  const std::pair<double, std::string> cases[] = {
      {0, "tarn:particle:disc:0"},    {0.01, "tarn:particle:disc:1"},
      {0.5, "tarn:particle:disc:25"}, {1.2, "tarn:particle:disc:50"},
      {-3, "tarn:particle:disc:0"},   {std::nan(""), "tarn:particle:disc:0"},
  };
  for (const auto& [soft, key] : cases) {
    EXPECT_EQ(particleDiscTexture(soft), key) << soft;
    EXPECT_NE(q3d::findTexture(key), nullptr) << key;
  }
}

TEST(Engine3dSplats, DiscTexturesAreWhiteWithASmoothEdge) {
  const auto hard = q3d::findTexture(particleDiscTexture(0));
  const auto soft = q3d::findTexture(particleDiscTexture(1));
  ASSERT_NE(hard, nullptr);
  ASSERT_NE(soft, nullptr);
  for (const auto& t : {hard, soft}) {
    ASSERT_EQ(t->levels[0].width, 128);
    EXPECT_FALSE(t->srgb);
    EXPECT_TRUE(t->hasAlpha);
    EXPECT_GT(t->levels.size(), 1u);
  }
  // The fixed row length of 128 relies on the width asserted above. White is checked at each
  // sample, because colour must not darken where alpha fades.
  const auto alpha = [](const q3d::Texture& t, int j, int k) {
    const auto* p = t.levels[0].pixels.data() + (std::size_t(j) * 128 + k) * 4;
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 255);
    return int(p[3]);
  };
  EXPECT_EQ(alpha(*hard, 63, 64), 255);
  EXPECT_EQ(alpha(*hard, 0, 0), 0);      // outside the disc
  EXPECT_EQ(alpha(*hard, 64, 120), 255); // d ≈ 0.88: still inside a hard disc
  EXPECT_LT(alpha(*soft, 64, 120), 20);  // but far into a soft disc's fade
  EXPECT_EQ(alpha(*soft, 0, 0), 0);
  // The soft disc fades steadily outwards.
  int last = 256;
  // Starting `last` at 256 lets the first sample pass even at full alpha, 255.
  for (int k = 64; k < 128; k += 8) {
    const int a = alpha(*soft, 64, k);
    EXPECT_LT(a, last) << k;
    last = a;
  }
}

// Both list orders must give the same pixel, so the result depends on depth (red at 5, blue at 10)
// and not on the order of submission.
TEST(Engine3dSplats, NearerSplatIsAlwaysOver) {
  for (bool redFirst : {true, false}) {
    Buffers b(16, 16);
    const Splat red = disc(8, 8, 6, 5, 1, 0, 0);
    const Splat blue = disc(8, 8, 6, 10, 0, 0, 1);
    b.draw(redFirst ? std::vector<Splat>{red, blue} : std::vector<Splat>{blue, red});
    const float* c = b.px(8, 8);
    EXPECT_NEAR(c[0], 1, 1e-5) << redFirst;
    EXPECT_NEAR(c[2], 0, 1e-5) << redFirst;
    EXPECT_NEAR(c[3], 1, 1e-5) << redFirst;
  }
}

// The depth test is strict: a splat at exactly the stored depth of 1 is hidden. The group values
// set beforehand show that a hidden splat leaves that plane alone too.
TEST(Engine3dSplats, DepthBufferHidesSplatsBehindIt) {
  struct Case {
    float splatDepth;
    bool drawn;
  };
  for (const Case c : {Case{0.999f, true}, Case{1.0f, false}, Case{2.0f, false}}) {
    Buffers b(8, 8, 1.0f);
    b.group(4, 4)[3] = 7;
    b.group(4, 4)[0] = 0.5f;
    b.draw({disc(4, 4, 3, c.splatDepth, 0, 1, 0)});
    EXPECT_EQ(b.px(4, 4)[3] > 0.5f, c.drawn) << c.splatDepth;
    if (!c.drawn) {
      EXPECT_EQ(b.group(4, 4)[3], 7);
      EXPECT_EQ(b.group(4, 4)[0], 0.5f);
    }
  }
}

TEST(Engine3dSplats, TinySplatStaysVisibleAndSoft) {
  Buffers b(8, 8);
  // A radius of 0.3 covers about 0.28 of a pixel's area, so the pixel must be neither missed nor
  // filled.
  b.draw({disc(3.5f, 3.5f, 0.3f, 1, 1, 1, 1)});
  const float a = b.px(3, 3)[3];
  EXPECT_GT(a, 0.05f);
  EXPECT_LT(a, 0.9f);
  EXPECT_EQ(b.px(6, 6)[3], 0);
}

// Group colour is scaled by 1 - opacity, and a splat with a group adds its own colour: 0.5 * 0.6 +
// 0.4 = 0.7. Numbers are stored as group + 1, so group 4 reads 5. At opacity 0.005 the colour
// still blends, but the old number 3 stays.
TEST(Engine3dSplats, UncoveredGroupsClearOnlyUnderStrongCover) {
  struct Case {
    float opacity;
    std::int32_t group;
    float colour, number;
  };
  const Case cases[] = {
      {0.6f, -1, 0.5f * 0.4f, 0},       // erased: the group number goes
      {0.4f, -1, 0.5f * 0.6f, 3},       // darkened only
      {0.4f, 4, 0.5f * 0.6f + 0.4f, 5}, // joins its own group
      {0.005f, 4, 0.5f * 0.995f + 0.005f, 3},
  };
  for (const auto& c : cases) {
    Buffers b(8, 8);
    for (int k = 0; k < 3; ++k)
      b.group(4, 4)[k] = 0.5f;
    b.group(4, 4)[3] = 3;
    Splat s = disc(4.5f, 4.5f, 3, 1, 1, 1, 1);
    s.opacity = c.opacity;
    s.group = c.group;
    b.draw({s});
    EXPECT_NEAR(b.group(4, 4)[0], c.colour, 1e-5) << c.opacity << " " << c.group;
    EXPECT_EQ(b.group(4, 4)[3], c.number) << c.opacity << " " << c.group;
  }
}

TEST(Engine3dSplats, SpritesTintTheirPicture) {
  auto tex = std::make_shared<q3d::Texture>();
  q3d::TextureLevel level;
  level.width = level.height = 2;
  level.pixels = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  tex->levels.push_back(level);
  // The mip chain is built from level 0, so that level has to be in place first.
  tex->buildMips();
  Buffers b(16, 16);
  Splat s = disc(8, 8, 5, 1, 0.5f, 1, 1);
  s.texture = tex;
  b.draw({s});
  const float* c = b.px(8, 8);
  // The tint multiplies the picture: red 1 * 0.5 gives 0.5, while green stays 0 under a tint of 1.
  EXPECT_NEAR(c[0], 0.5f, 1e-4);
  EXPECT_NEAR(c[1], 0, 1e-4);
  EXPECT_NEAR(c[3], 1, 1e-4);
  EXPECT_EQ(b.px(0, 0)[3], 0); // outside the sprite's square
}

TEST(Engine3dSplats, BandsMeetWithoutSeams) {
  Buffers b(40, 400);
  b.draw({disc(20, 200, 190, 1, 1, 1, 1)}, false);
  // A disc centred on the picture covers mirrored rows alike, whichever
  // band drew them.
  for (int y = 0; y < 200; y += 7)
    EXPECT_FLOAT_EQ(b.px(20, y)[3], b.px(20, 399 - y)[3]) << y;
  // Guards against the mirror check passing on an empty picture: row 20 lies 179.5 from the
  // centre, inside the radius of 190.
  EXPECT_GT(b.px(20, 20)[3], 0.9f);
}

// A 4 × 4 picture needs 16 depths; with 15 the draw must leave the colour untouched.
TEST(Engine3dSplats, ShortDepthBufferDrawsNothing) {
  std::vector<float> colour(16 * 4, 0.0f);
  std::vector<float> depth(15, 1e9f);
  std::vector<Splat> splats{disc(2, 2, 2, 1, 1, 1, 1)};
  drawSplats(colour.data(), depth, 4, 4, splats, nullptr);
  for (float v : colour)
    EXPECT_EQ(v, 0);
}

} // namespace
} // namespace tarn::render
