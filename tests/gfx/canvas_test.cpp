#include "core/base/isa.h"
#include "gfx/blend_modes.h"
#include "gfx/canvas.h"
#include "gfx/colour.h"
#include "gfx/coverage.h"
#include "gfx/filters.h"
#include "gfx/parallel.h"
#include "gfx/shader.h"
#include "gfx/surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <thread>

namespace tarn::gfx {
namespace {

Paint solid(Color4f srgb, bool aa = false) {
  Paint p;
  p.color = srgb;
  p.antiAlias = aa;
  return p;
}

double alphaSum(const Surface& s) {
  double sum = 0;
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      sum += s.readPixel(x, y).a;
  return sum;
}

// A float image from a function of (x, y) giving linear premultiplied RGBA.
template <typename F> ImageRef floatImage(int w, int h, F f) {
  std::vector<std::byte> bytes(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 16);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Color4f c = f(x, y);
      const float px[4] = {c.r, c.g, c.b, c.a};
      std::memcpy(bytes.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                  static_cast<std::size_t>(x)) *
                                     16,
                  px, 16);
    }
  return Image::make({w, h, PixelFormat::RGBA32F, AlphaType::Premul}, std::move(bytes));
}

TEST(Canvas, RectsFillPixelsWithCoverage) {
  auto s = Surface::make(8, 8);
  ASSERT_TRUE(s);
  // Pixel centres inside without antialiasing; exact areas with it.
  s->canvas().drawRect({1, 1, 3.4f, 3}, solid({1, 1, 1, 1}));
  EXPECT_EQ(s->readPixel(2, 2), (Color4f{1, 1, 1, 1}));
  EXPECT_EQ(s->readPixel(3, 2), (Color4f{}));
  s->canvas().drawRect({5, 5, 5.5f, 7}, solid({1, 1, 1, 1}, true));
  EXPECT_FLOAT_EQ(s->readPixel(5, 5).a, 0.5f);
  EXPECT_FLOAT_EQ(s->readPixel(5, 5).r, 0.5f);
  // The paint colour is sRGB: 0.5 is linear 0.214.
  s->canvas().drawRect({0, 7, 8, 8}, solid({0.5f, 0.5f, 0.5f, 1}));
  EXPECT_NEAR(s->readPixel(4, 7).r, 0.21404, 1e-5);
  EXPECT_EQ(s->readPixel(-1, 0), (Color4f{}));
}

TEST(Canvas, PathsCoverTheirArea) {
  auto s = Surface::make(64, 64);
  s->canvas().drawPath(Path().addCircle({32, 32}, 20), solid({1, 1, 1, 1}, true));
  EXPECT_NEAR(alphaSum(*s), std::numbers::pi * 400, 2);
  EXPECT_EQ(s->readPixel(32, 32).a, 1.0f);
  EXPECT_EQ(s->readPixel(2, 2).a, 0.0f);

  // Strokes are fills of their outline: a 4-wide square ring of side 40.
  auto t = Surface::make(64, 64);
  Paint p = solid({1, 1, 1, 1}, true);
  p.setStroke(4);
  t->canvas().drawRect({10, 10, 50, 50}, p);
  EXPECT_NEAR(alphaSum(*t), 44 * 44 - 36 * 36, 0.5);
  EXPECT_EQ(t->readPixel(30, 30).a, 0.0f);

  // Dashed: a 40-long line, 10 on 10 off, 2 wide: 20 × 2 covered.
  auto u = Surface::make(64, 8);
  Paint d = solid({1, 1, 1, 1}, true);
  d.setStroke(2);
  d.dashIntervals = {10, 10};
  Path line;
  line.moveTo(0, 4).lineTo(40, 4);
  u->canvas().drawPath(line, d);
  EXPECT_NEAR(alphaSum(*u), 40, 0.1);
  EXPECT_EQ(u->readPixel(5, 4).a, 1.0f);
  EXPECT_EQ(u->readPixel(15, 4).a, 0.0f);
}

TEST(Canvas, PerspectiveNeverDrawsWhatIsBehindTheEye) {
  // w = 1 − x/32: x = 32 is on the eye plane.
  const Matrix3 m = Matrix3::makeAll(1, 0, 0, 0, 1, 0, -1.0f / 32, 0, 1);
  auto behind = Surface::make(64, 64);
  behind->canvas().setMatrix(m);
  behind->canvas().drawRect({40, 0, 60, 64}, solid({1, 1, 1, 1}, true));
  EXPECT_EQ(alphaSum(*behind), 0.0);

  // A rect from x = 8 across the eye plane: visible from 8 / (1 − 1/4) = 10.67
  // to the right edge; nothing to its left (where the part behind would flip).
  auto across = Surface::make(64, 64);
  across->canvas().setMatrix(m);
  across->canvas().drawRect({8, 0, 60, 64}, solid({1, 1, 1, 1}, true));
  for (int x = 0; x < 10; ++x)
    EXPECT_EQ(across->readPixel(x, 2).a, 0.0f) << x;
  EXPECT_EQ(across->readPixel(30, 2).a, 1.0f);
  EXPECT_EQ(across->readPixel(63, 2).a, 1.0f);
}

TEST(Canvas, ClipsSavesAndLayers) {
  auto s = Surface::make(16, 16);
  Canvas& c = s->canvas();
  EXPECT_EQ(c.getDeviceClipBounds(), IRect::makeWH(16, 16));
  c.save();
  c.translate(2, 2);
  c.clipRect({0, 0, 4, 4});
  EXPECT_EQ(c.getDeviceClipBounds(), (IRect{2, 2, 6, 6}));
  c.drawPaint(solid({1, 0, 0, 1}));
  c.restore();
  c.restore(); // more restores than saves are ignored
  EXPECT_EQ(c.getSaveCount(), 1);
  EXPECT_EQ(s->readPixel(3, 3), (Color4f{1, 0, 0, 1}));
  EXPECT_EQ(s->readPixel(6, 6), (Color4f{}));
  EXPECT_TRUE(c.getTotalMatrix().isIdentity());

  // An antialiased circular clip.
  c.save();
  c.clipPath(Path().addCircle({8, 8}, 4));
  c.clear({0, 0, 1, 1});
  c.restore();
  EXPECT_EQ(s->readPixel(8, 8), (Color4f{0, 0, 1, 1}));
  EXPECT_EQ(s->readPixel(1, 8).a, 0.0f);

  // A layer at half alpha: two overlapping opaque rects inside it come out
  // as one half-transparent area, not darker where they overlap.
  auto t = Surface::make(16, 16);
  Paint half;
  half.color = {0, 0, 0, 0.5f};
  t->canvas().saveLayer(nullptr, &half);
  t->canvas().drawRect({0, 0, 10, 10}, solid({1, 1, 1, 1}));
  t->canvas().drawRect({5, 5, 15, 15}, solid({1, 1, 1, 1}));
  EXPECT_EQ(t->readPixel(7, 7).a, 0.0f); // nothing below until restore
  t->canvas().restore();
  EXPECT_FLOAT_EQ(t->readPixel(7, 7).a, 0.5f);
  EXPECT_FLOAT_EQ(t->readPixel(2, 2).a, 0.5f);
}

TEST(Canvas, AntialiasedClipCountsOnceThroughLayers) {
  // An edge at x = 10.25 covers pixel 10 by 0.75 and a round clip covers its
  // rim partly: drawn inside any number of layers (plain, or through a
  // blender), the picture must be the one drawn without them.
  struct Case {
    const char* name;
    Path clip;
    bool rect; // through clipRect: the exact area, not an 8-bit mask
    int depth;
    bool blender;
  };
  const Path edge = Path().addRect({10.25f, 0, 20, 8});
  const Path round = Path().addCircle({8, 4}, 3.3f);
  const Case cases[] = {
      {"edge, one layer", edge, false, 1, false},
      {"edge, two layers", edge, false, 2, false},
      {"edge, three blended", edge, false, 3, true},
      {"clip rectangle, two blended", edge, true, 2, true},
      {"round, one layer", round, false, 1, false},
      {"round, two blended", round, false, 2, true},
  };
  const auto draw = [](const Case& k, int depth) {
    auto s = Surface::make(24, 8);
    Canvas& c = s->canvas();
    if (k.rect)
      c.clipRect(k.clip.bounds(), true);
    else
      c.clipPath(k.clip, true);
    Paint layer;
    if (k.blender) layer.blender = normalBlender();
    for (int i = 0; i < depth; ++i)
      c.saveLayer(nullptr, &layer);
    c.drawRect({0, 0, 24, 8}, solid({0.8f, 0.6f, 0.2f, 1}, true));
    for (int i = 0; i < depth; ++i)
      c.restore();
    return s;
  };
  for (const Case& k : cases) {
    const auto direct = draw(k, 0);
    const auto layered = draw(k, k.depth);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 24; ++x) {
        const Color4f a = direct->readPixel(x, y), b = layered->readPixel(x, y);
        EXPECT_NEAR(b.a, a.a, 1e-6f) << k.name << " at " << x << ", " << y;
        EXPECT_NEAR(b.r, a.r, 1e-6f) << k.name << " at " << x << ", " << y;
      }
    if (k.clip.bounds().left > 10) {
      EXPECT_NEAR(layered->readPixel(10, 3).a, 0.75f, k.rect ? 1e-6f : 1.0f / 255) << k.name;
      EXPECT_FLOAT_EQ(layered->readPixel(11, 3).a, 1.0f) << k.name;
    }
  }
  // A clip made inside the layer still applies, with the one outside it.
  auto s = Surface::make(24, 8);
  Canvas& c = s->canvas();
  c.clipRect(edge.bounds(), true);
  c.saveLayer(nullptr, nullptr);
  c.clipRect({0, 3.5f, 24, 8}, true);
  c.drawRect({0, 0, 24, 8}, solid({1, 1, 1, 1}, true));
  c.restore();
  EXPECT_NEAR(s->readPixel(10, 3).a, 0.375f, 1e-6f);
  EXPECT_FLOAT_EQ(s->readPixel(12, 2).a, 0.0f);
  EXPECT_FLOAT_EQ(s->readPixel(12, 5).a, 1.0f);
}

TEST(Canvas, RectangularClipsCoverWholeOrPartPixels) {
  // Clips on whole pixels (also turned a quarter) cover their pixels fully;
  // a clip on half pixels, or inside a round clip, keeps partial coverage.
  struct Case {
    const char* name;
    Path clip;
    float turn; // degrees about (8, 8)
    int x, y;
    float alpha;
  };
  const Case cases[] = {
      {"aligned inside", Path().addRect({2, 3, 10, 12}), 0, 2, 3, 1},
      {"aligned outside", Path().addRect({2, 3, 10, 12}), 0, 10, 5, 0},
      {"turned inside", Path().addRect({4, 4, 12, 10}), 90, 7, 5, 1},
      {"turned outside", Path().addRect({4, 4, 12, 10}), 90, 3, 5, 0},
      {"half pixel edge", Path().addRect({2.5f, 3, 10, 12}), 0, 2, 5, 0.5f},
  };
  for (const Case& k : cases) {
    auto s = Surface::make(16, 16);
    Canvas& c = s->canvas();
    c.save();
    c.translate(8, 8);
    c.rotate(k.turn);
    c.translate(-8, -8);
    c.clipPath(k.clip, true);
    c.resetMatrix();
    c.drawPaint(solid({1, 1, 1, 1}));
    c.restore();
    EXPECT_NEAR(s->readPixel(k.x, k.y).a, k.alpha, 1.0 / 255) << k.name; // 8-bit coverage
  }
  // Inside a round clip a whole-pixel rectangle only narrows it further.
  auto s = Surface::make(16, 16);
  Canvas& c = s->canvas();
  c.clipPath(Path().addCircle({8, 8}, 6), true);
  c.clipPath(Path().addRect({0, 0, 16, 8}), true);
  c.drawPaint(solid({1, 1, 1, 1}));
  EXPECT_EQ(s->readPixel(8, 4).a, 1.0f);
  EXPECT_EQ(s->readPixel(8, 9).a, 0.0f);
  EXPECT_EQ(s->readPixel(1, 1).a, 0.0f);
  const float edge = s->readPixel(8, 2).a; // the circle's rim at y 2
  EXPECT_GT(edge, 0.0f);
  EXPECT_LT(edge, 1.0f);
}

TEST(Canvas, LayerBlendersCompositeInEncodedSpace) {
  // Half-white over black through the Normal blender: encoded 0.5.
  auto s = Surface::make(4, 4);
  s->canvas().clear({0, 0, 0, 1});
  Paint p = solid({1, 1, 1, 0.5f});
  p.blender = normalBlender();
  s->canvas().drawRect({0, 0, 4, 4}, p);
  EXPECT_NEAR(s->readPixel(1, 1).r, 0.21404, 2e-5);
  // Multiply through a layer's paint.
  Paint layerPaint;
  layerPaint.blender = blendModeBlender(kBlendMultiply);
  s->canvas().clear({1, 1, 1, 1});
  s->canvas().saveLayer(nullptr, &layerPaint);
  s->canvas().drawRect({0, 0, 4, 4}, solid({0.5f, 0.5f, 0.5f, 1}));
  s->canvas().restore();
  EXPECT_NEAR(s->readPixel(2, 2).r, 0.21404, 2e-5);
}

TEST(Canvas, ImagesDrawAndSample) {
  // 4×4 image whose red is x / 4 and green y / 4.
  const ImageRef img = floatImage(4, 4, [](int x, int y) {
    return Color4f{static_cast<float>(x) / 4, static_cast<float>(y) / 4, 0, 1};
  });
  ASSERT_TRUE(img);
  auto s = Surface::make(16, 16);
  s->canvas().drawImage(img, 3, 5);
  EXPECT_EQ(s->readPixel(3 + 2, 5 + 1), (Color4f{0.5f, 0.25f, 0, 1}));
  EXPECT_EQ(s->readPixel(2, 5).a, 0.0f);

  // Enlarged 2×, nearest: each texel becomes 2×2 pixels.
  auto n = Surface::make(8, 8);
  n->canvas().drawImageRect(img, {0, 0, 4, 4}, {0, 0, 8, 8});
  EXPECT_EQ(n->readPixel(5, 2), (Color4f{0.5f, 0.25f, 0, 1}));
  // Linear: pixel 3's centre (3.5) is texel space 1.75: 3/4 of the way from texel 1 to 2.
  auto l = Surface::make(8, 8);
  l->canvas().drawImageRect(img, {0, 0, 4, 4}, {0, 0, 8, 8}, SamplingOptions::linear());
  EXPECT_NEAR(l->readPixel(3, 3).r, (1 + 0.25f) / 4, 1e-6);

  // Mipmaps: a 64×64 checkerboard of 1-texel squares drawn at 8×8 is grey.
  const ImageRef checker = floatImage(64, 64, [](int x, int y) {
    const float v = (x + y) % 2 ? 1.0f : 0.0f;
    return Color4f{v, v, v, 1};
  });
  auto m = Surface::make(8, 8);
  m->canvas().drawImageRect(checker, {0, 0, 64, 64}, {0, 0, 8, 8}, SamplingOptions::mipmapped());
  EXPECT_NEAR(m->readPixel(4, 4).r, 0.5, 1e-5);

  // Anisotropic: horizontal stripes 8 rows high, squeezed 16× in x only.
  // Isotropic mipmapping picks the level of the long axis and loses the
  // stripes; anisotropic taps keep them.
  const ImageRef stripes = floatImage(256, 16, [](int, int y) {
    const float v = y < 8 ? 1.0f : 0.0f;
    return Color4f{v, v, v, 1};
  });
  auto iso = Surface::make(16, 16), aniso = Surface::make(16, 16);
  iso->canvas().drawImageRect(stripes, {0, 0, 256, 16}, {0, 0, 16, 16},
                              SamplingOptions::mipmapped());
  aniso->canvas().drawImageRect(stripes, {0, 0, 256, 16}, {0, 0, 16, 16},
                                SamplingOptions::anisotropic(16));
  EXPECT_NEAR(iso->readPixel(8, 2).r, 0.5, 0.01);
  EXPECT_NEAR(aniso->readPixel(8, 2).r, 1.0, 1e-5);
  EXPECT_NEAR(aniso->readPixel(8, 13).r, 0.0, 1e-5);
}

TEST(Canvas, FloatTexelsSampleAsTheTexelsTheyWereLoadedFrom) {
  // 8-bit texels and their float load must give the same pixels under every
  // flat map: the float texels are read in place, the 8-bit ones decoded.
  const int w = 13, h = 9;
  std::vector<std::byte> bytes(static_cast<std::size_t>(w * h * 4));
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = std::byte((i * 53 + i / 4 * 7) & 255);
  const ImageRef eight = Image::make({w, h, PixelFormat::RGBA8, AlphaType::Unpremul}, bytes);
  ASSERT_TRUE(eight);
  std::vector<std::byte> floats(static_cast<std::size_t>(w * h * 16));
  for (int y = 0; y < h; ++y)
    eight->pixels().loadRow(y, 0, w, reinterpret_cast<float*>(floats.data()) + y * w * 4);
  const ImageRef linear = Image::make({w, h, PixelFormat::RGBA32F}, std::move(floats));
  ASSERT_TRUE(linear);

  struct Case {
    const char* name;
    std::function<void(Canvas&, const ImageRef&)> draw;
  } cases[] = {
      {"off whole pixels",
       [](Canvas& c, const ImageRef& i) {
         c.translate(2.3f, 1.6f);
         c.drawImage(i, 0, 0, SamplingOptions::linear());
       }},
      {"rotated and enlarged",
       [](Canvas& c, const ImageRef& i) {
         c.translate(12, -3);
         c.rotate(25);
         c.scale(1.8f, 1.3f);
         c.drawImage(i, 0, 0, SamplingOptions::linear());
       }},
      {"enlarged four times off whole pixels",
       [](Canvas& c, const ImageRef& i) {
         c.translate(1.3f, -0.7f);
         c.scale(4, 4);
         c.drawImage(i, 0, 0, SamplingOptions::linear());
       }},
      {"mirrored across and shrunk",
       [](Canvas& c, const ImageRef& i) {
         c.translate(30.4f, 2.2f);
         c.scale(-2.5f, 0.6f);
         c.drawImage(i, 0, 0, SamplingOptions::linear());
       }},
      {"subset clamped at its own edges",
       [](Canvas& c, const ImageRef& i) {
         c.drawImageRect(i, {3, 2, 9, 7}, {0.5f, 0.25f, 20.5f, 17.25f}, SamplingOptions::linear(),
                         nullptr, true);
       }},
      {"clamped far past the edges",
       [](Canvas& c, const ImageRef& i) {
         Paint p;
         p.shader = makeImageShader(i, TileMode::Clamp, TileMode::Clamp, SamplingOptions::linear(),
                                    Matrix3::makeTranslate(-3e9f, 4.5f));
         c.drawPaint(p);
       }},
      {"places past the float range on the lowest rows",
       [](Canvas& c, const ImageRef& i) {
         // Sheared so far that u overflows from about row 22 down.
         Paint p;
         p.shader = makeImageShader(i, TileMode::Clamp, TileMode::Clamp, SamplingOptions::linear(),
                                    Matrix3::makeAll(1, -1e37f, -1.2e38f, 0, 1, 0, 0, 0, 1));
         c.drawPaint(p);
       }},
      {"repeated, through the general path",
       [](Canvas& c, const ImageRef& i) {
         Paint p;
         p.shader = makeImageShader(i, TileMode::Repeat, TileMode::Mirror,
                                    SamplingOptions::linear(), Matrix3::makeTranslate(0.4f, 0.7f));
         c.drawPaint(p);
       }},
  };
  for (const Case& c : cases) {
    auto a = Surface::make(32, 24), b = Surface::make(32, 24);
    c.draw(a->canvas(), eight);
    c.draw(b->canvas(), linear);
    EXPECT_TRUE(a->snapshot()->pixels().bytes == b->snapshot()->pixels().bytes) << c.name;
    EXPECT_GT(alphaSum(*b), 0) << c.name;
  }
}

TEST(Canvas, MovedImagesSampleAsPixelByPixel) {
  // Rows drawn whole read runs of texels side by side; one pixel at a time
  // reads each texel alone. Both must give the same bits, with texels that
  // are negative, -0, infinite or NaN, and where runs meet the image's edges.
  const ImageRef img = floatImage(70, 6, [](int x, int y) {
    const float v = 0.013f * float(x * 7 + y * 3) - 0.2f;
    if (x == 17 && y == 2) return Color4f{NAN, 0.5f, 0.2f, 1};
    if (x == 30) return Color4f{-0.0f, INFINITY, v, 0.5f};
    if (x == 41 && y == 4) return Color4f{1e30f, -3, v, NAN};
    return Color4f{v, 1 - v, v * v, 0.25f + 0.01f * float(x % 60)};
  });
  ASSERT_TRUE(img);
  const Matrix3 places[] = {
      Matrix3::makeTranslate(2.3f, 1.6f),       // inside the surface, edges cut
      Matrix3::makeTranslate(-20.7f, 0.25f),    // the left edge off the surface
      Matrix3::makeTranslate(9.5f, -2.5f),      // texel edges on pixel centres
      Matrix3::makeTranslate(1e-7f, 0.000001f), // a hair off whole pixels
      Matrix3::makeScale(0.999f, 1) * Matrix3::makeTranslate(0.5f, 0.5f), // runs drift
  };
  for (const Matrix3& place : places) {
    SCOPED_TRACE(testing::Message() << place[2] << ", " << place[5] << " scale " << place[0]);
    Paint p;
    p.blendMode = BlendMode::Src;
    auto whole = Surface::make(96, 8), alone = Surface::make(96, 8);
    whole->canvas().setMatrix(place);
    whole->canvas().drawImage(img, 0, 0, SamplingOptions::linear(), &p);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 96; ++x) {
        Canvas& c = alone->canvas();
        c.save();
        c.resetMatrix();
        c.clipRect({float(x), float(y), float(x + 1), float(y + 1)});
        c.setMatrix(place);
        c.drawImage(img, 0, 0, SamplingOptions::linear(), &p);
        c.restore();
      }
    EXPECT_TRUE(whole->pixels().bytes == alone->pixels().bytes);
    int drawn = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 96; ++x)
        drawn += whole->readPixel(x, y).a > 0;
    EXPECT_GT(drawn, 150);
  }
}

TEST(Canvas, ImagesUnderPerspectiveSampleThroughTheInverseMap) {
  // Red = column / 64. Under w = 1 + x/100 a device x maps back to the
  // source x / (1 − x/100): pixel 20 (centre 20.5) reads column 25 (25.79).
  const ImageRef img = floatImage(64, 8, [](int x, int) {
    return Color4f{static_cast<float>(x) / 64, 0, 0, 1};
  });
  auto s = Surface::make(64, 8);
  s->canvas().setMatrix(Matrix3::makeAll(1, 0, 0, 0, 1, 0, 0.01f, 0, 1));
  s->canvas().drawImage(img, 0, 0);
  EXPECT_FLOAT_EQ(s->readPixel(20, 4).r, 25.0f / 64);
  // The image's right edge (x = 64) lands at 64 / 1.64 = 39.02.
  EXPECT_EQ(s->readPixel(38, 4).a, 1.0f);
  EXPECT_EQ(s->readPixel(40, 4).a, 0.0f);
}

TEST(Canvas, TileModesOfImageShaders) {
  // A 2×1 image: texel 0 red, texel 1 green; sampled at x = 2.5 … 5.5.
  const ImageRef img = floatImage(2, 1, [](int x, int) {
    return x == 0 ? Color4f{1, 0, 0, 1} : Color4f{0, 1, 0, 1};
  });
  struct Case {
    TileMode mode;
    Color4f at2, at3;
  };
  const Color4f red{1, 0, 0, 1}, green{0, 1, 0, 1}, none{};
  const Case cases[] = {
      {TileMode::Clamp, green, green},
      {TileMode::Repeat, red, green},
      {TileMode::Mirror, green, red},
      {TileMode::Decal, none, none},
  };
  for (const Case& c : cases) {
    auto s = Surface::make(6, 1);
    Paint p;
    p.shader = makeImageShader(img, c.mode, c.mode, {});
    s->canvas().drawPaint(p);
    EXPECT_EQ(s->readPixel(2, 0), c.at2) << int(c.mode);
    EXPECT_EQ(s->readPixel(3, 0), c.at3) << int(c.mode);
    EXPECT_EQ(s->readPixel(1, 0), green) << int(c.mode);
  }
}

// Nearest sampling through a whole-pixel shift reads, for each pixel, the
// texel it lands on after tiling: worked out here from the tile rules, over
// rows above, across and below the image and a subset of it.
TEST(Canvas, NearestSamplingOfWholePixelShifts) {
  const ImageRef img = floatImage(7, 5, [](int x, int y) {
    return Color4f{0.1f * float(x), 0.05f * float(y), 0.5f, 0.25f + 0.1f * float(x + y)};
  });
  const auto tiled = [](int i, int lo, int hi, TileMode mode) {
    const int size = hi - lo;
    switch (mode) {
    case TileMode::Clamp:
      return std::min(std::max(i, lo), hi - 1);
    case TileMode::Decal:
      return i < lo || i >= hi ? -1 : i;
    case TileMode::Repeat:
      return lo + ((i - lo) % size + size) % size;
    case TileMode::Mirror: {
      const int k = ((i - lo) % (2 * size) + 2 * size) % (2 * size);
      return lo + (k < size ? k : 2 * size - 1 - k);
    }
    }
    return i;
  };
  const IRect subset{1, 1, 6, 4};
  struct Case {
    TileMode mode;
    float dx, dy;
    bool subset;
  } cases[] = {{TileMode::Decal, -3, 2, false}, {TileMode::Decal, 4, -1, true},
               {TileMode::Clamp, 2, -3, false}, {TileMode::Repeat, -9, 6, false},
               {TileMode::Mirror, 5, -8, true}, {TileMode::Decal, 0, 0, false}};
  for (const Case& c : cases) {
    const ShaderRef shader =
        makeImageShader(img, c.mode, c.mode, {}, Matrix3(), c.subset ? &subset : nullptr);
    const IRect area = c.subset ? subset : IRect{0, 0, 7, 5};
    constexpr int kRow = 25;
    float row[kRow * 4];
    for (int y = -9; y < 12; ++y) {
      shader->shadeRow(Matrix3::makeTranslate(c.dx, c.dy), y, -9, kRow, row);
      for (int i = 0; i < kRow; ++i) {
        const int tx = tiled(-9 + i + int(c.dx), area.left, area.right, c.mode);
        const int ty = tiled(y + int(c.dy), area.top, area.bottom, c.mode);
        const Color4f want = tx < 0 || ty < 0 ? Color4f{} : img->readPixel(tx, ty);
        const Color4f got{row[i * 4], row[i * 4 + 1], row[i * 4 + 2], row[i * 4 + 3]};
        ASSERT_EQ(got, want) << int(c.mode) << " shift " << c.dx << "," << c.dy << " at " << -9 + i
                             << "," << y;
      }
    }
  }
}

// However long a pixel's footprint is against its width, anisotropic taps
// read the image: a plain image gives its one colour everywhere.
TEST(Canvas, AnisotropicSamplingOfVeryLongFootprints) {
  const Color4f red{1, 0, 0, 1};
  const ImageRef img = floatImage(4, 4, [&](int, int) { return red; });
  for (const float squash : {1e-3f, 1e-6f, 1e-10f, 1e-20f}) {
    auto s = Surface::make(4, 2);
    Paint p;
    p.shader = makeImageShader(img, TileMode::Repeat, TileMode::Repeat,
                               SamplingOptions::anisotropic(16), Matrix3::makeScale(squash, 1));
    s->canvas().drawPaint(p);
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(s->readPixel(x, 1), red) << "squashed by " << squash << " at x " << x;
  }
}

// Mipmapped and anisotropic draws go eight pixels at a time where the
// processor allows; every form must give the per-pixel form's bits, at the
// picture's edges, behind the eye and on rows of any length.
TEST(Canvas, MipmappedRowsGiveThePerPixelBitsInEveryForm) {
  const ImageRef img = floatImage(97, 61, [](int x, int y) {
    const float v = 0.011f * float(x * 5 + y * 3) - 0.3f;
    if (x == 40 && y == 20) return Color4f{NAN, 0.5f, 0.2f, 1};
    if (x == 71 && y == 9) return Color4f{1e30f, -3, v, 0.75f};
    return Color4f{v, 1 - v, v * v, 0.2f + 0.01f * float((x + y) % 70)};
  });
  ASSERT_TRUE(img);
  // 8-bit texels: the first level is their decoded copy.
  std::vector<std::byte> bytes(static_cast<std::size_t>(45 * 38 * 4));
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = std::byte((i * 37 + i / 4 * 11) & 255);
  const ImageRef eight = Image::make({45, 38, PixelFormat::RGBA8, AlphaType::Unpremul}, bytes);
  ASSERT_TRUE(eight);
  const IRect middle{6, 4, 40, 30};
  // A plane turned about the vertical axis and seen through a camera, as
  // the 2.5D renderer places layers: w grows along x.
  const auto turned = [](float slope, float shift) {
    return Matrix3::makeAll(1.1f, 0.05f, shift, 0.02f, 0.9f, 3, slope, 0.0004f, 1);
  };
  struct Case {
    const char* name;
    SamplingOptions sampling;
    std::function<void(Canvas&)> place;
    TileMode tile = TileMode::Clamp;
    const ImageRef* picture = nullptr; // the float picture when null
    const IRect* subset = nullptr;
  };
  const Case cases[] = {
      {"perspective, anisotropic", SamplingOptions::anisotropic(16),
       [&](Canvas& c) { c.setMatrix(turned(0.012f, 2.5f)); }},
      {"perspective past the horizon", SamplingOptions::anisotropic(16),
       [&](Canvas& c) { c.setMatrix(turned(-0.02f, 1.25f)); }},
      {"perspective, two taps at most", SamplingOptions::anisotropic(2),
       [&](Canvas& c) { c.setMatrix(turned(0.03f, -4)); }},
      {"shrunk and turned, mipmapped", SamplingOptions::mipmapped(),
       [](Canvas& c) {
         c.translate(20.3f, 4.6f);
         c.rotate(17);
         c.scale(0.37f, 0.29f);
       }},
      {"squashed across, anisotropic", SamplingOptions::anisotropic(16),
       [](Canvas& c) {
         c.translate(-3.2f, 1.1f);
         c.scale(0.07f, 0.8f);
       }},
      {"shrunk past the last level", SamplingOptions::anisotropic(16),
       [](Canvas& c) {
         c.translate(7.5f, 9.25f);
         c.scale(0.004f, 0.006f);
       }},
      {"repeated under perspective", SamplingOptions::anisotropic(16),
       [&](Canvas& c) { c.setMatrix(turned(0.009f, 0.75f)); }, TileMode::Repeat},
      {"decal, shrunk", SamplingOptions::anisotropic(8),
       [](Canvas& c) {
         c.translate(1.6f, 2.2f);
         c.scale(0.45f, 0.21f);
       },
       TileMode::Decal},
      {"8-bit texels under perspective", SamplingOptions::anisotropic(16),
       [&](Canvas& c) { c.setMatrix(turned(0.015f, 0.5f)); }, TileMode::Clamp, &eight},
      {"a subset under perspective", SamplingOptions::anisotropic(16),
       [&](Canvas& c) { c.setMatrix(turned(0.01f, -6)); }, TileMode::Clamp, nullptr, &middle},
  };
  // Widths around the eight-pixel step, and a clip that cuts rows short.
  for (const int width : {83, 8, 7, 17}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << width << " wide");
      const auto draw = [&] {
        auto s = Surface::make(width, 47);
        Canvas& canvas = s->canvas();
        canvas.clipRect({0.5f, 2.25f, float(width) - 1.75f, 44.5f}, true);
        c.place(canvas);
        Paint p;
        p.shader = makeImageShader(c.picture ? *c.picture : img, c.tile, c.tile, c.sampling,
                                   Matrix3(), c.subset);
        canvas.drawPaint(p);
        return s;
      };
      PixelBytes plain;
      {
        core::IsaForTesting portable(core::Isa::Portable);
        const auto s = draw();
        EXPECT_GT(alphaSum(*s), 0);
        plain = s->pixels().bytes;
      }
      for (const core::Isa form : core::availableIsas()) {
        core::IsaForTesting using_(form);
        EXPECT_TRUE(draw()->pixels().bytes == plain) << core::isaName(form);
      }
    }
  }
}

TEST(Canvas, GradientsInterpolateInLinearLight) {
  auto s = Surface::make(11, 1);
  Paint p;
  // From sRGB black to sRGB white over pixel centres 0.5 … 10.5.
  p.shader =
      makeLinearGradient({0.5f, 0}, {10.5f, 0}, {{0, 0, 0, 1}, {1, 1, 1, 1}}, {}, TileMode::Clamp);
  ASSERT_TRUE(p.shader);
  s->canvas().drawPaint(p);
  EXPECT_NEAR(s->readPixel(5, 0).r, 0.5, 1e-5);
  EXPECT_NEAR(s->readPixel(0, 0).r, 0.0, 1e-6);
  EXPECT_NEAR(s->readPixel(10, 0).r, 1.0, 1e-6);
  EXPECT_FALSE(makeLinearGradient({0, 0}, {1, 0}, {{0, 0, 0, 1}}, {}, TileMode::Clamp));
  EXPECT_FALSE(
      makeRadialGradient({0, 0}, 1, {{0, 0, 0, 1}, {1, 1, 1, 1}}, {0.5f}, TileMode::Clamp));
}

TEST(Canvas, SweepGradientsTurnClockwiseFromTheRight) {
  // Red, yellow-green, sky blue and red again over one turn around (8, 8): each pixel
  // against the mix computed here at its centre, in linear light.
  const std::vector<Color4f> colours = {
      {1, 0, 0, 1}, {0.5f, 1, 0, 1}, {0, 0.5f, 1, 1}, {1, 0, 0, 1}};
  const auto reference = [&](float x, float y, bool stored) {
    double t =
        std::atan2(static_cast<double>(y) - 8, static_cast<double>(x) - 8) / (2 * std::numbers::pi);
    if (t < 0) t += 1;
    const double scaled = t * 3;
    const int k = std::min(2, static_cast<int>(scaled));
    const double f = scaled - k;
    const auto channel = [&](float a, float b) {
      const double la = stored ? a : srgbDecodeExact(a), lb = stored ? b : srgbDecodeExact(b);
      return la + (lb - la) * f;
    };
    const Color4f& a = colours[static_cast<std::size_t>(k)];
    const Color4f& b = colours[static_cast<std::size_t>(k + 1)];
    return std::array<double, 3>{channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
  };

  auto linear = Surface::make(16, 16);
  Paint p;
  p.shader = makeSweepGradient({8, 8}, colours, {});
  ASSERT_TRUE(p.shader);
  linear->canvas().drawPaint(p);
  double worst = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const Color4f got = linear->readPixel(x, y);
      const auto want = reference(x + 0.5f, y + 0.5f, false);
      worst = std::max(
          {worst, std::abs(got.r - want[0]), std::abs(got.g - want[1]), std::abs(got.b - want[2])});
      EXPECT_FLOAT_EQ(got.a, 1);
    }
  EXPECT_LT(worst, 1e-4);
  // Straight right of the centre is red, straight below (a quarter turn
  // clockwise on screen) lies three quarters of the way to green.
  EXPECT_GT(linear->readPixel(15, 8).r, 0.9f);
  EXPECT_GT(linear->readPixel(8, 15).g, linear->readPixel(8, 15).r);

  // On an interface surface the stored values mix as they are.
  auto stored = Surface::make(16, 16, PixelFormat::RGBA8, Transfer::AsStored);
  p.shader = makeStoredSweepGradient({8, 8}, colours, {});
  ASSERT_TRUE(p.shader);
  stored->canvas().drawPaint(p);
  int worstByte = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const auto* px = reinterpret_cast<const std::uint8_t*>(stored->pixels().row(y)) + x * 4;
      const auto want = reference(x + 0.5f, y + 0.5f, true);
      for (int c = 0; c < 3; ++c)
        worstByte =
            std::max(worstByte, std::abs(px[c] - static_cast<int>(std::lround(want[c] * 255))));
    }
  EXPECT_LE(worstByte, 1);
  EXPECT_FALSE(makeSweepGradient({0, 0}, {{0, 0, 0, 1}}, {}));
}

TEST(Canvas, RuntimeShadersByName) {
  // restUv: each pixel holds where it lies in a 10×5 box offset by (2, 1).
  auto s = Surface::make(10, 5);
  Paint p;
  p.shader = makeRuntimeShader("restUv", {2, 1, 1.0f / 10, 1.0f / 5});
  ASSERT_TRUE(p.shader);
  s->canvas().drawPaint(p);
  EXPECT_FLOAT_EQ(s->readPixel(3, 2).r, (3.5f + 2) / 10);
  EXPECT_FLOAT_EQ(s->readPixel(3, 2).g, (2.5f + 1) / 5);
  EXPECT_EQ(s->readPixel(3, 2).a, 1.0f);

  // A registered function that mixes its two children half and half.
  registerShaderFunction("test.mix",
                         [](std::span<const float>, Point, const float* c, int n, float out[4]) {
                           for (int k = 0; k < 4; ++k)
                             out[k] = n == 2 ? (c[k] + c[4 + k]) / 2 : -1;
                         });
  p.shader = makeRuntimeShader("test.mix", {},
                               {makeColorShader({1, 0, 0, 1}), makeColorShader({0, 0, 1, 1})});
  s->canvas().drawPaint(p);
  EXPECT_EQ(s->readPixel(1, 1), (Color4f{0.5f, 0, 0.5f, 1}));
  EXPECT_FALSE(makeRuntimeShader("no such shader", {}));
  EXPECT_FALSE(makeRuntimeShader("test.mix", {}, {nullptr}));
}

TEST(Canvas, BlursKeepTheirMass) {
  // A mask blur spreads a 10×10 square without adding or losing coverage.
  auto s = Surface::make(64, 64);
  Paint p = solid({1, 1, 1, 1}, true);
  p.maskBlurSigma = 3;
  s->canvas().drawRect({27, 27, 37, 37}, p);
  EXPECT_NEAR(alphaSum(*s), 100, 1.5);            // 8-bit coverage rounds each pixel
  EXPECT_NEAR(s->readPixel(27, 32).a, 0.5, 0.05); // half-way at the edge
  EXPECT_GT(s->readPixel(22, 32).a, 0.0f);

  // An image-filter blur on a layer.
  auto t = Surface::make(64, 64);
  Paint layer;
  layer.imageFilter = makeBlurFilter(3, 3);
  const Rect bounds{27, 27, 37, 37};
  t->canvas().saveLayer(&bounds, &layer);
  t->canvas().drawRect(bounds, solid({1, 1, 1, 1}));
  t->canvas().restore();
  EXPECT_NEAR(alphaSum(*t), 100, 0.01);
  EXPECT_GT(t->readPixel(22, 32).a, 0.0f);

  // Sigmas from files are bounded; NaN blurs nothing.
  std::vector<float> px(4 * 4, 1.0f);
  gaussianBlur(px.data(), 4, 4, 1, NAN, -1);
  EXPECT_EQ(px, std::vector<float>(16, 1.0f));
}

TEST(Canvas, VerticesInterpolateLinearPremultipliedColours) {
  // A 10×10 square of two triangles: red on the left, transparent blue on the right.
  Vertices mesh;
  mesh.positions = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  mesh.colours = {{1, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 1, 0}, {1, 0, 0, 1}};
  mesh.indices = {0, 1, 2, 0, 2, 3};
  auto s = Surface::make(12, 12);
  Paint p;
  p.blendMode = BlendMode::Src;
  s->canvas().drawVertices(mesh, BlendMode::Dst, p);
  // Every pixel of the square once, nothing outside.
  EXPECT_NEAR(alphaSum(*s), 100 * 0.5, 1e-3);
  EXPECT_EQ(s->readPixel(10, 5).a, 0.0f);
  // Premultiplied interpolation: the transparent blue adds no colour, so the
  // colour fades with the alpha instead of turning purple.
  const Color4f mid = s->readPixel(4, 5);
  EXPECT_NEAR(mid.a, 0.55, 1e-5);
  EXPECT_NEAR(mid.r, 0.55, 1e-5);
  EXPECT_EQ(mid.b, 0.0f);

  // Pixel centres on the shared diagonal are drawn by one triangle only: a
  // half-transparent mesh blended over itself would show them darker.
  auto once = Surface::make(12, 12);
  mesh.colours.assign(4, {1, 1, 1, 0.5f});
  once->canvas().drawVertices(mesh, BlendMode::Dst, Paint());
  for (int i = 0; i < 10; ++i)
    EXPECT_FLOAT_EQ(once->readPixel(i, i).a, 0.5f) << i;

  // An index out of range drops its triangle only; the paint colour without vertex colours.
  mesh.indices = {0, 1, 9, 0, 2, 3};
  auto t = Surface::make(12, 12);
  t->canvas().drawVertices(mesh, BlendMode::Src, solid({0, 1, 0, 1}));
  EXPECT_EQ(t->readPixel(2, 8), (Color4f{0, 1, 0, 1}));
  EXPECT_EQ(t->readPixel(8, 2), (Color4f{}));

  // drawLine strokes even with a fill paint.
  auto u = Surface::make(12, 12);
  Paint line = solid({1, 1, 1, 1}, true);
  line.stroke.width = 2;
  u->canvas().drawLine({1, 6}, {11, 6}, line);
  EXPECT_NEAR(alphaSum(*u), 20, 1e-3);
}

TEST(Surface, EightBitFormatsAndSnapshots) {
  for (PixelFormat f : {PixelFormat::RGBA8, PixelFormat::BGRA8}) {
    auto s = Surface::make(2, 1, f);
    s->canvas().drawRect({0, 0, 1, 1}, solid({1, 0, 0.5f, 1}));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s->pixels().row(0));
    // sRGB 0.5 is stored as 128 (0.5 × 255 rounded).
    const bool bgra = f == PixelFormat::BGRA8;
    EXPECT_EQ(bytes[bgra ? 2 : 0], 255);
    EXPECT_EQ(bytes[bgra ? 0 : 2], 128);
    EXPECT_EQ(bytes[3], 255);
    EXPECT_NEAR(s->readPixel(0, 0).b, srgbDecodeExact(128.0f / 255), 1e-6);
  }

  auto s = Surface::make(4, 4);
  s->canvas().clear({1, 1, 1, 1});
  const ImageRef before = s->snapshot();
  s->canvas().clear({0, 0, 0, 1});
  EXPECT_EQ(before->readPixel(1, 1), (Color4f{1, 1, 1, 1}));
  EXPECT_EQ(s->readPixel(1, 1), (Color4f{0, 0, 0, 1}));

  // A wrapped surface draws into the shared pixels; its snapshots are copies.
  auto shared = Pixels::make({4, 4});
  auto wrapped = Surface::wrap(shared);
  ASSERT_TRUE(wrapped);
  wrapped->canvas().clear({1, 1, 1, 1});
  const ImageRef copy = wrapped->snapshot();
  wrapped->canvas().clear({0, 0, 0, 1});
  float px[4];
  shared->loadRow(2, 2, 1, px);
  EXPECT_EQ(px[0], 0.0f);
  EXPECT_EQ(copy->readPixel(2, 2), (Color4f{1, 1, 1, 1}));
  EXPECT_FALSE(Surface::wrap(nullptr));

  EXPECT_FALSE(Surface::make(0, 4));
  EXPECT_FALSE(Surface::make(kMaxImageSide + 1, 1));
  EXPECT_FALSE(Image::make({2, 2, PixelFormat::RGBA8}, std::vector<std::byte>(15)));
}

TEST(Pixels, CopiesHoldTheSourceOverFreshAndReusedBuffers) {
  // 1 MiB and up goes through the buffer pool: the second round takes the
  // dirty buffers the first gave back.
  const ImageInfo info{1024, 300, PixelFormat::RGBA8, AlphaType::Unpremul};
  std::vector<std::byte> source(info.byteSize());
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = std::byte((i * 7 + i / 4096) & 0xFF);
  for (int round = 0; round < 2; ++round) {
    {
      auto dirty = Pixels::make(info);
      ASSERT_TRUE(dirty);
      std::memset(dirty->bytes.data(), 0xCD, dirty->bytes.size());
    }
    auto copy = Pixels::copyOf(info, source.data());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->info.width, info.width);
    ASSERT_EQ(copy->bytes.size(), source.size());
    EXPECT_EQ(0, std::memcmp(copy->bytes.data(), source.data(), source.size())) << round;
  }
  // Small images bypass the pool.
  const std::byte small[16] = {std::byte{1}, std::byte{2}};
  auto tiny = Pixels::copyOf({2, 2, PixelFormat::RGBA8}, small);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(0, std::memcmp(tiny->bytes.data(), small, 16));
  EXPECT_FALSE(Pixels::copyOf({0, 2, PixelFormat::RGBA8}, small));
  EXPECT_FALSE(Pixels::copyOf({2, 2, PixelFormat::RGBA8}, nullptr));
}

TEST(Pixels, EncodedPremultipliedRowsGiveEachPixelItsOwnCodes) {
  // Rows are encoded several pixels at a time, runs of opaque, nearly
  // opaque and clear pixels through tables;
  // a pixel stored alone takes the one-pixel form. Both must give the same
  // bytes for every kind of value: opaque, faint, clear, NaN, negative and
  // above one.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {0,    1,     0.5f,  1e-6f, 0.0031308f, 0.0031309f, -0.25f,
                            1.5f, 1e30f, -0.0f, nan,   0.999999f,  0.04045f,   2e-9f};
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  constexpr int kWidth = 157; // whole steps of every width and a tail
  std::vector<float> row(std::size_t(kWidth) * 4);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      float* px = &row[std::size_t(x) * 4];
      // Every third row opaque throughout, as most frames are (with the
      // alpha just below 1 that float blending leaves), and a clear row.
      const int kind = y == 23      ? 7
                       : y % 3 == 0 ? (x % 3 == 0   ? 0
                                       : x % 3 == 1 ? 5
                                                    : 6)
                                    : (x + y) % 5;
      const float clear[] = {0.0f, -0.0f, -1.0f, nan};
      const float a = kind == 0   ? 1.0f
                      : kind == 5 ? 1.0f + unit(random)
                      : kind == 6 ? 1.0f - 1.0f / 16777216.0f
                      : kind == 7 ? clear[random() % std::size(clear)]
                      : kind == 1 ? unit(random)
                      : kind == 2 ? specials[random() % std::size(specials)]
                                  : unit(random) * 0.05f;
      px[3] = a;
      for (int c = 0; c < 3; ++c)
        px[c] = kind == 2 || kind == 4 || kind == 7 || (kind == 5 && c == 1)
                    ? specials[random() % std::size(specials)]
                    : unit(random) * (a > 0 ? std::min(a, 1.0f) : 1.0f);
    }
    for (PixelFormat format : {PixelFormat::BGRA8, PixelFormat::RGBA8}) {
      const ImageInfo info{kWidth, 1, format, AlphaType::Premul, Transfer::Srgb};
      auto whole = Pixels::make(info), single = Pixels::make(info);
      whole->storeRow(0, 0, kWidth, row.data());
      for (int x = 0; x < kWidth; ++x)
        single->storeRow(0, x, 1, &row[std::size_t(x) * 4]);
      EXPECT_TRUE(whole->bytes == single->bytes) << "row " << y;
    }
  }
}

TEST(Pixels, EncodedPixelsReadAsTheCurveTimesTheirAlpha) {
  // Every code under every alpha, in both channel orders: a straight pixel
  // reads as the curve's value times alpha / 255 (a clear one as zero), a
  // premultiplied one as its straight twin, to within the code it lost.
  const float* curve = srgb8ToLinearTable();
  constexpr int kSide = 256;
  std::vector<std::byte> bytes(std::size_t(kSide) * kSide * 4);
  for (int a = 0; a < kSide; ++a)
    for (int c = 0; c < kSide; ++c) {
      std::byte* px = &bytes[(std::size_t(a) * kSide + std::size_t(c)) * 4];
      px[0] = std::byte(c);
      px[1] = std::byte(255 - c);
      px[2] = std::byte((c * 7) & 0xFF);
      px[3] = std::byte(a);
    }
  const auto premultiplied = [&] {
    std::vector<std::byte> out = bytes;
    for (std::size_t p = 0; p < out.size(); p += 4)
      for (int k = 0; k < 3; ++k)
        out[p + std::size_t(k)] =
            std::byte(std::lround(std::to_integer<int>(out[p + std::size_t(k)]) *
                                  std::to_integer<int>(out[p + 3]) / 255.0));
    return out;
  }();
  const auto swapped = [](std::vector<std::byte> b) {
    for (std::size_t p = 0; p < b.size(); p += 4)
      std::swap(b[p], b[p + 2]);
    return b;
  };
  std::vector<float> straight(std::size_t(kSide) * 4), row(straight.size());
  for (const PixelFormat format : {PixelFormat::RGBA8, PixelFormat::BGRA8}) {
    const bool bgra = format == PixelFormat::BGRA8;
    const ImageRef plain =
        Image::make({kSide, kSide, format, AlphaType::Unpremul}, bgra ? swapped(bytes) : bytes);
    const ImageRef premul = Image::make({kSide, kSide, format, AlphaType::Premul},
                                        bgra ? swapped(premultiplied) : premultiplied);
    ASSERT_TRUE(plain && premul);
    for (int a = 0; a < kSide; ++a) {
      plain->pixels().loadRow(a, 0, kSide, straight.data());
      premul->pixels().loadRow(a, 0, kSide, row.data());
      const float alpha = float(a) / 255.0f;
      for (int c = 0; c < kSide; ++c) {
        const std::byte* code = &bytes[(std::size_t(a) * kSide + std::size_t(c)) * 4];
        const float* got = &straight[std::size_t(c) * 4];
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(got[k], a ? curve[std::to_integer<int>(code[k])] * alpha : 0.0f)
              << "code " << c << " alpha " << a << " channel " << k << (bgra ? " BGRA" : "");
        ASSERT_EQ(got[3], alpha);
        const float* twin = &row[std::size_t(c) * 4];
        ASSERT_EQ(twin[3], alpha);
        for (int k = 0; k < 3; ++k) {
          if (a == 0 || a == 255) {
            ASSERT_EQ(twin[k], got[k]) << "code " << c << " alpha " << a;
            continue;
          }
          // Half a premultiplied code, seen through the curve's steepest step.
          const int lost = (255 + a - 1) / a;
          const int at = std::to_integer<int>(code[k]);
          const float lo = curve[std::max(0, at - lost)] * alpha,
                      hi = curve[std::min(255, at + lost)] * alpha;
          ASSERT_GE(twin[k], lo) << "code " << c << " alpha " << a;
          ASSERT_LE(twin[k], hi) << "code " << c << " alpha " << a;
        }
      }
    }
  }
}

TEST(Pixels, EncodedRowsOfAlphasJustBelowOneMatchTheOnePixelForm) {
  // Blended opaque pixels keep alphas a few float steps (2^-24) below one;
  // whole rows of each such alpha, one step past the last the rows take by
  // table included, encode to the same bytes as pixel by pixel. The rows
  // hold the values on either side of where the one-pixel form steps to a
  // new code, where a table made for another alpha would part from it.
  const ImageInfo onePixel{1, 1, PixelFormat::RGBA8, AlphaType::Premul, Transfer::Srgb};
  const auto red = [&](float c, float a) {
    auto p = Pixels::make(onePixel);
    const float px[4] = {c, 0, 0, a};
    p->storeRow(0, 0, 1, px);
    return std::to_integer<int>(p->bytes[0]);
  };
  std::mt19937 random(23);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int steps : {1, 2, 3, 4, 5, 16}) {
    SCOPED_TRACE(steps);
    const float a = 1.0f - float(steps) * 0x1p-24f;
    std::vector<float> values;
    for (int code = 4; code < 255; code += 5) {
      std::uint32_t lo = 0, hi = std::bit_cast<std::uint32_t>(a);
      while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (red(std::bit_cast<float>(mid), a) >= code)
          hi = mid;
        else
          lo = mid + 1;
      }
      values.push_back(std::bit_cast<float>(lo));
      values.push_back(std::bit_cast<float>(lo - 1));
    }
    const int width = int(values.size()) + 17; // a tail past whole steps
    std::vector<float> row(std::size_t(width) * 4);
    for (int x = 0; x < width; ++x) {
      float* px = &row[std::size_t(x) * 4];
      px[3] = a;
      for (int c = 0; c < 3; ++c)
        px[c] = c == 0 && x < int(values.size())
                    ? values[std::size_t(x)]
                    : values[std::size_t(random()) % values.size()] * (c == 2 ? unit(random) : 1);
    }
    for (PixelFormat format : {PixelFormat::BGRA8, PixelFormat::RGBA8}) {
      const ImageInfo info{width, 1, format, AlphaType::Premul, Transfer::Srgb};
      auto whole = Pixels::make(info), single = Pixels::make(info);
      whole->storeRow(0, 0, width, row.data());
      for (int x = 0; x < width; ++x)
        single->storeRow(0, x, 1, &row[std::size_t(x) * 4]);
      EXPECT_TRUE(whole->bytes == single->bytes);
      // Opaque to the eye: the alpha's code is full.
      EXPECT_EQ(std::to_integer<int>(whole->bytes[3]), 255);
    }
  }
}

TEST(Pixels, EncodedRowsGiveAPixelOfAnotherAlphaAmongSharedOnesItsOwnCodes) {
  // Rows are encoded sixteen pixels at a time, and a run whose pixels share
  // one alpha looks it up once: one pixel of another alpha, at every place
  // in a run in turn, keeps its own codes as pixel by pixel.
  struct Case {
    float shared, odd;
  };
  const Case cases[] = {{1.0f, 0.5f}, {1.0f - 0x1p-23f, 1.0f},
                        {1.0f, 0.0f}, {1.0f - 0x1p-24f, 1.0f - 0x1p-22f},
                        {0.0f, 1.0f}, {1.0f, 1.0f - 0x1p-23f}};
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  constexpr int kWidth = 16 * 17;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shared << " " << c.odd);
    std::vector<float> row(std::size_t(kWidth) * 4);
    for (int x = 0; x < kWidth; ++x) {
      float* px = &row[std::size_t(x) * 4];
      px[3] = x % 17 == 16 ? c.odd : c.shared;
      for (int k = 0; k < 3; ++k)
        px[k] = unit(random) * std::max(px[3], 0.25f);
    }
    const ImageInfo info{kWidth, 1, PixelFormat::BGRA8, AlphaType::Premul, Transfer::Srgb};
    auto whole = Pixels::make(info), single = Pixels::make(info);
    whole->storeRow(0, 0, kWidth, row.data());
    for (int x = 0; x < kWidth; ++x)
      single->storeRow(0, x, 1, &row[std::size_t(x) * 4]);
    EXPECT_TRUE(whole->bytes == single->bytes);
  }
}

TEST(Pixels, ReuseTheMostRecentlyFreedBufferFirst) {
  // The buffer freed last was written last: the next image of its size
  // takes it while its lines may still be in cache.
  const ImageInfo info{1024, 301, PixelFormat::RGBA8, AlphaType::Unpremul};
  auto older = Pixels::makeForOverwrite(info);
  auto newer = Pixels::makeForOverwrite(info);
  ASSERT_TRUE(older && newer);
  const std::byte* olderBytes = older->bytes.data();
  const std::byte* newerBytes = newer->bytes.data();
  older.reset();
  newer.reset();
  auto first = Pixels::makeForOverwrite(info);
  auto second = Pixels::makeForOverwrite(info);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bytes.data(), newerBytes);
  EXPECT_EQ(second->bytes.data(), olderBytes);
}

TEST(Surface, ReusedMemoryStartsTransparent) {
  // Frame-sized buffers are kept for reuse: a new surface never shows the
  // last one's pixels.
  for (int round = 0; round < 3; ++round) {
    auto s = Surface::make(640, 480);
    ASSERT_TRUE(s);
    EXPECT_EQ(alphaSum(*s), 0.0) << round;
    s->canvas().clear({0.3f, 0.6f, 0.9f, 1});
    EXPECT_EQ(s->readPixel(639, 479).a, 1.0f);
  }
}

TEST(Surface, HalfFloatsRoundTrip) {
  for (float v : {0.0f, 1.0f, -2.5f, 0.333f, 65504.0f, 6.0e-8f, 1e6f}) {
    const float back = halfToFloat(floatToHalf(v));
    if (v > 65504.0f)
      EXPECT_EQ(back, INFINITY);
    else
      EXPECT_NEAR(back, v, std::abs(v) * 1e-3 + 6e-8) << v;
  }
  EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(NAN))));
}

// A layer's one draw may wait for restore and go down row by row with the
// layer; every drawing must give the bits of drawing the layer whole first.
TEST(Canvas, BlendersMeetTheRowsTheyWouldMeetAlone) {
  // A colour and a gradient over whole pixels of rows wide enough for every
  // shortcut the blend rows take, through a layer blend: the surface holds
  // what the blend row gives for the source row (drawn as it is elsewhere)
  // over the row below.
  constexpr int w = 120, h = 3;
  Paint gradient;
  gradient.shader = makeLinearGradient({0, 0}, {float(w), 0}, {{1, 0, 0, 1}, {0, 0, 1, 0.6f}}, {},
                                       TileMode::Clamp);
  const Paint colour = solid({0.8f, 0.4f, 0.2f, 1});
  const Paint& shaded = gradient;
  const Paint ground = solid({0.2f, 0.25f, 0.3f, 1});
  for (const Paint* source : {&colour, &shaded})
    for (int mode : {kBlendNormal, kBlendScreen})
      for (float alpha : {1.0f, 0.8f}) {
        SCOPED_TRACE(testing::Message() << (source == &colour ? "colour" : "gradient") << " mode "
                                        << mode << " alpha " << alpha);
        Paint p = *source;
        p.color.a = alpha;
        auto alone = Surface::make(w, h), drawn = Surface::make(w, h);
        ASSERT_TRUE(alone && drawn);
        Paint as = p;
        as.blendMode = BlendMode::Src;
        alone->canvas().drawRect({0, 0, float(w), float(h)}, as);
        drawn->canvas().drawRect({0, 0, float(w), float(h)}, ground);
        std::vector<float> below(reinterpret_cast<const float*>(drawn->pixels().row(1)),
                                 reinterpret_cast<const float*>(drawn->pixels().row(1)) + w * 4);
        p.blender = blendModeBlender(mode);
        drawn->canvas().drawRect({0, 0, float(w), float(h)}, p);
        std::vector<float> want(std::size_t(w) * 4);
        blendModeBlender(mode)->blendRow(reinterpret_cast<const float*>(alone->pixels().row(1)),
                                         below.data(), want.data(), w);
        EXPECT_EQ(std::memcmp(want.data(), drawn->pixels().row(1), want.size() * 4), 0);
      }
}

TEST(Canvas, LayersDrawnRowByRowGiveTheBitsOfWholeLayers) {
  const Paint grey = solid({0.45f, 0.5f, 0.3f, 1});
  struct Case {
    const char* name;
    std::function<void(Canvas&)> draw;
  };
  auto layered = [](Paint layer, std::function<void(Canvas&)> inside,
                    const Rect* bounds = nullptr) {
    return [=](Canvas& c) {
      c.saveLayer(bounds, &layer);
      inside(c);
      c.restore();
    };
  };
  Paint half;
  half.color = {0, 0, 0, 0.8f};
  Paint screen = half;
  screen.blender = blendModeBlender(kBlendScreen);
  Paint matte;
  matte.blendMode = BlendMode::DstIn;
  Paint luma = matte;
  luma.colorFilter = makeLumaFilter();
  Paint blurred;
  blurred.imageFilter = makeBlurFilter(1.5f, 1.5f);
  const Rect box{3.3f, 2.6f, 40.7f, 21.2f};
  const Rect bounds = box.outset(1);
  Paint gradient;
  gradient.shader =
      makeLinearGradient({0, 0}, {50, 10}, {{1, 0, 0, 1}, {0, 0, 1, 0.5f}}, {}, TileMode::Clamp);
  gradient.antiAlias = true;
  const Case cases[] = {
      {"a solid off whole pixels at 0.8",
       layered(
           half,
           [=](Canvas& c) {
             c.drawRect(box, solid({0.8f, 0.4f, 0.2f, 0.8f}, true));
           },
           &bounds)},
      {"a solid in Screen", layered(screen,
                                    [=](Canvas& c) {
                                      c.drawRect(box, solid({0.3f, 0.7f, 0.9f, 1}, true));
                                    })},
      {"a path at full opacity",
       layered(Paint{},
               [](Canvas& c) {
                 c.drawPath(Path().addOval({5.5f, 1.2f, 44, 23.7f}), solid({1, 1, 1, 1}, true));
               })},
      {"a gradient under a turned matrix", layered(half,
                                                   [=](Canvas& c) {
                                                     c.rotate(17);
                                                     c.drawRect({4, -3, 40, 18}, gradient);
                                                   })},
      {"a draw under a round clip", layered(half,
                                            [=](Canvas& c) {
                                              c.clipPath(Path().addCircle({20, 12}, 9.3f));
                                              c.drawRect(box, solid({0.2f, 0.9f, 0.1f, 1}, true));
                                            })},
      {"a layer clipped when saved",
       [=](Canvas& c) {
         c.save();
         c.clipPath(Path().addCircle({25, 12}, 10.6f));
         layered(half, [=](Canvas& d) { d.drawRect(box, solid({1, 0.5f, 0, 1}, true)); })(c);
         c.restore();
       }},
      {"a matte inside a layer",
       layered(half,
               [=](Canvas& c) {
                 c.drawRect(box, solid({0.9f, 0.9f, 0.2f, 1}, true));
                 layered(luma, [](Canvas& d) {
                   d.drawRect({10.5f, 0, 30, 24}, solid({0.6f, 0.6f, 0.6f, 1}, true));
                 })(c);
               })},
      {"an empty matte clears", layered(Paint{},
                                        [=](Canvas& c) {
                                          c.drawRect(box, solid({0.9f, 0.9f, 0.2f, 1}, true));
                                          layered(matte, [](Canvas&) {})(c);
                                        })},
      {"two draws in one layer",
       layered(half,
               [=](Canvas& c) {
                 c.drawRect(box, solid({0.9f, 0.1f, 0.2f, 0.7f}, true));
                 c.drawRect({20.5f, 8, 47, 30}, solid({0.1f, 0.1f, 0.9f, 1}, true));
               })},
      {"a blurred layer", layered(blurred,
                                  [=](Canvas& c) {
                                    c.drawRect(box, solid({1, 1, 1, 1}, true));
                                  })},
      {"a layer past the surface's edges",
       layered(half,
               [](Canvas& c) {
                 c.drawRect({-6.5f, -3.2f, 60.4f, 9.9f}, solid({0.3f, 0.3f, 0.3f, 1}, true));
               })},
      // A colour into the layer's clear row, with every coverage a rectangle,
      // a clip or a path gives, through each of the plain blends.
      {"a transparent solid", layered(Paint{},
                                      [=](Canvas& c) {
                                        c.drawRect(box, solid({0.8f, 0.4f, 0.2f, 0}, true));
                                      })},
      {"a solid on whole pixels",
       layered(half,
               [](Canvas& c) {
                 c.drawRect({4, 3, 41, 20}, solid({0.7f, 0.2f, 0.5f, 1}));
               })},
      {"a solid off whole pixels without antialiasing",
       layered(Paint{},
               [=](Canvas& c) {
                 c.drawRect(box, solid({0.4f, 0.6f, 0.9f, 0.8f}));
               })},
      {"a solid clipped to some rows",
       layered(half,
               [=](Canvas& c) {
                 c.clipRect({0, 6, 50, 13.5f});
                 c.drawRect(box, solid({0.5f, 0.9f, 0.3f, 1}, true));
               })},
      {"a solid beyond white and infinite, added",
       [=](Canvas& c) {
         Paint p = solid({INFINITY, 40, 0.2f, 0.9f}, true);
         p.blendMode = BlendMode::Plus;
         layered(half, [=](Canvas& d) { d.drawRect(box, p); })(c);
       }},
      {"an infinite solid multiplied in (NaN), in a layer put down as it is",
       [=](Canvas& c) {
         Paint p = solid({0.3f, INFINITY, 2, 0.8f}, true);
         p.blendMode = BlendMode::Modulate;
         Paint replace;
         replace.blendMode = BlendMode::Src;
         layered(replace, [=](Canvas& d) { d.drawRect(box, p); })(c);
       }},
      {"a solid in Screen inside the layer",
       [=](Canvas& c) {
         Paint p = solid({0.3f, 0.7f, 0.9f, 0.8f}, true);
         p.blendMode = BlendMode::Screen;
         layered(Paint{}, [=](Canvas& d) { d.drawRect(box, p); })(c);
       }},
  };
  const ImageRef picture = floatImage(9, 7, [](int x, int y) {
    return Color4f{0.1f * float(x), 0.05f * float(y), 0.3f, 0.9f};
  });
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<PixelBytes> results;
    std::vector<float> seen;
    // Drawn whole, kept for restore, and with the surface's draws batched:
    // with a read in between and draws that cannot wait among them.
    for (int way = 0; way < 3; ++way) {
      auto s = Surface::make(50, 24);
      ASSERT_TRUE(s);
      Canvas& c = s->canvas();
      c.setLayerDrawsKept(way > 0);
      c.setBatching(way == 2);
      c.drawRect({0, 0, 50, 24}, grey);
      c.drawRect({12, 4, 33.5f, 19}, solid({0.1f, 0.2f, 0.8f, 0.6f}, true));
      k.draw(c);
      seen.push_back(s->readPixel(20, 10).r);
      c.drawImage(picture, 30, 10); // read straight from the picture's texels
      c.drawRect({1.5f, 15, 45, 22.5f}, solid({0.9f, 0.3f, 0.6f, 0.5f}, true));
      k.draw(c);
      c.setBatching(false);
      results.push_back(s->pixels().bytes);
    }
    EXPECT_TRUE(results[0] == results[1]);
    EXPECT_TRUE(results[0] == results[2]);
    EXPECT_EQ(seen[0], seen[2]);
  }
}

// The same draws on a surface that lets them wait and on one that puts each
// down at once; the second surface is returned for further checks.
SurfaceRef expectBatchedBitsEqualDirect(int w, int h, const std::function<void(Canvas&)>& draw) {
  auto batched = Surface::make(w, h), direct = Surface::make(w, h);
  EXPECT_TRUE(batched && direct);
  if (!batched || !direct) return nullptr;
  for (Surface* s : {batched.get(), direct.get()}) {
    Canvas& c = s->canvas();
    c.setBatching(s == batched.get());
    draw(c);
    c.setBatching(false);
  }
  EXPECT_TRUE(batched->pixels().bytes == direct->pixels().bytes);
  return direct;
}

// Pixels shared with another owner (a layer's picture that the effects read
// as a texture) are written at once unless the caller vouches that the
// other owner reads them only after batching ends; then the clear and the
// draws go down in one pass with the same bits as drawn one by one.
TEST(Canvas, SharedPixelsWaitOnlyWhenTheirOwnerReadsAfterBatching) {
  const ImageInfo info{64, 48, PixelFormat::RGBA32F, AlphaType::Premul};
  const auto draw = [](Canvas& c) {
    c.clear({0, 0, 0, 0});
    c.drawRect({3.5f, 2, 40, 30.25f}, solid({0.2f, 0.6f, 1, 1}, true));
    Paint screen = solid({0.9f, 0.4f, 0.1f, 0.7f}, true);
    screen.blendMode = BlendMode::Screen;
    c.drawOval({10, 8, 60.5f, 45}, screen);
  };
  auto reference = Surface::make(info.width, info.height);
  ASSERT_TRUE(reference);
  draw(reference->canvas());
  for (const bool vouched : {false, true}) {
    SCOPED_TRACE(vouched ? "read after batching" : "read at any time");
    auto shared = Pixels::make(info);
    ASSERT_TRUE(shared);
    const float marker[4] = {0.25f, 0.5f, 0.75f, 1};
    for (int y = 0; y < info.height; ++y)
      for (int x = 0; x < info.width; ++x)
        std::memcpy(reinterpret_cast<float*>(shared->row(y)) + std::size_t(x) * 4, marker,
                    sizeof marker);
    auto wrapped = Surface::wrap(shared);
    ASSERT_TRUE(wrapped);
    Canvas& c = wrapped->canvas();
    c.setBatching(true, vouched);
    draw(c);
    float px[4];
    shared->loadRow(20, 20, 1, px);
    // Waiting draws leave the shared texels as they were until batching ends.
    EXPECT_EQ(px[0] == marker[0] && px[3] == marker[3], vouched);
    c.setBatching(false);
    EXPECT_TRUE(shared->bytes == reference->pixels().bytes);
  }
}

TEST(Canvas, WaitingDrawsKeepTheImagesTheyRead) {
  // An image drawn 1:1 while draws wait, whose last other holder lets it go
  // at once, and a layer's pixels laid down as they are: both are read only
  // when the draws go down, after new pixels of the same size (1 MB, which
  // the pool hands out again) were made and cleared.
  const auto ramp = [](float k) {
    return [k](int x, int y) { return Color4f{k * float(x % 50), 0.01f * float(y), k, 1}; };
  };
  constexpr int w = 512, h = 128;
  const SurfaceRef direct = expectBatchedBitsEqualDirect(w, h, [&](Canvas& c) {
    c.drawRect({0, 0, float(w), float(h)}, solid({0.2f, 0.3f, 0.4f, 1}));
    c.drawImage(floatImage(w, h, ramp(0.02f)), 3, 2);
    Paint half;
    half.color.a = 0.5f;
    half.imageFilter = makeBlurFilter(1, 1);
    c.saveLayer(nullptr, &half);
    c.drawImage(floatImage(24, 12, ramp(0.01f)), 10, 6);
    c.restore();
    std::vector<SurfaceRef> others;
    for (int k = 0; k < 3; ++k) {
      others.push_back(Surface::make(w, h));
      others.back()->canvas().clear({1, 0, 0.5f, 1});
    }
  });
  ASSERT_TRUE(direct);
  EXPECT_NEAR(direct->readPixel(40, 3).r, 0.02f * 37, 1e-5f);
}

TEST(Canvas, WaitingLayersPastAFramesWorthGiveTheSameBits) {
  // Whole-frame layers, each holding a buffer of the frame's size: past one
  // frame's worth the waiting draws go down first, in the same order.
  constexpr int w = 96, h = 64;
  expectBatchedBitsEqualDirect(w, h, [&](Canvas& c) {
    c.drawRect({0, 0, float(w), float(h)}, solid({0.2f, 0.3f, 0.4f, 1}));
    for (int k = 0; k < 4; ++k) {
      Paint layer;
      layer.color.a = 0.6f;
      layer.imageFilter = makeBlurFilter(1 + k, 1);
      c.saveLayer(nullptr, &layer);
      c.drawRect({float(5 * k), 3, float(w - 7 * k), float(h - 2 * k)},
                 solid({0.1f * float(k), 0.9f, 0.3f, 1}));
      c.drawRect({40, float(10 + 5 * k), 60, 30}, solid({0.7f, 0.1f, 0.2f * float(k), 0.5f}));
      c.restore();
    }
  });
}

TEST(Canvas, BlurredMasksMadeOneAfterAnotherMatchThoseMadeOnAFreshThread) {
  // A thread keeps the plane its small masks are blurred in: a mask made
  // after larger and smaller ones, or after one too large to keep, must
  // hold nothing of theirs.
  struct Shape {
    Path path;
    float sigma;
  };
  const Shape shapes[] = {
      {Path().addRRect({10, 10, 60, 40}, 6, 6), 5},
      {Path().addRRect({0, 0, 400, 30}, 12, 12), 14},
      {Path().addRRect({5, 5, 25, 15}, 3, 3), 2},
      {Path().addRect({0, 0, 1500, 1400}), 3}, // a plane too large to keep
      {Path().addRRect({10, 10, 60, 40}, 6, 6), 5},
  };
  std::vector<std::shared_ptr<const CoverageMask>> fresh;
  for (const Shape& shape : shapes)
    std::thread([&] {
      fresh.push_back(blurredPathMask(shape.path, Matrix3(), shape.sigma));
    }).join();
  std::thread([&] {
    for (std::size_t i = 0; i < std::size(shapes); ++i) {
      SCOPED_TRACE(i);
      const std::shared_ptr<const CoverageMask> made =
          blurredPathMask(shapes[i].path, Matrix3(), shapes[i].sigma);
      ASSERT_TRUE(made && fresh[i]);
      EXPECT_EQ(made->bounds, fresh[i]->bounds);
      EXPECT_TRUE(made->alpha == fresh[i]->alpha);
    }
  }).join();
}

TEST(Canvas, KeptMasksCutByTheClipGiveTheBytesOfTheirDraws) {
  // Blurred masks drawn again and again through clips with coverage, on one
  // canvas that keeps their cuts: each draw must give the bytes drawMask
  // gives on a fresh canvas, whatever of the mask, its place, the clip or
  // the paint changed since the last.
  const std::shared_ptr<const CoverageMask> soft =
      blurredPathMask(Path().addRRect({10, 10, 60, 40}, 6, 6), Matrix3(), 5);
  const std::shared_ptr<const CoverageMask> other =
      blurredPathMask(Path().addRRect({20, 14, 50, 44}, 3, 3), Matrix3(), 3);
  // Wider than the surface: moved sideways, it still covers the same pixels.
  const std::shared_ptr<const CoverageMask> wide = blurredPathMask(
      Path().moveTo(-30, 16).lineTo(110, 16).lineTo(110, 44).lineTo(-30, 22).close(), Matrix3(), 4);
  // Over the same pixels as `soft`, with other coverage.
  const std::shared_ptr<const CoverageMask> rounder =
      blurredPathMask(Path().addRRect({10, 10, 60, 40}, 14, 14), Matrix3(), 5);
  ASSERT_TRUE(soft && other && wide && rounder);
  ASSERT_EQ(rounder->bounds, soft->bounds);
  struct Case {
    const char* what;
    const std::shared_ptr<const CoverageMask>* mask;
    int dx, dy;
    bool inverse;   // the clip leaves out the rounded box rather than keeps it
    float boxRight; // the clip's box
    Color4f colour;
    BlendMode mode;
    bool stored; // an interface surface; else float pixels
    bool underLayer;
  };
  const Color4f shade{0.1f, 0.1f, 0.2f, 0.45f}, ink{0.9f, 0.3f, 0.1f, 1};
  const Case cases[] = {
      {"under an inverse clip", &soft, 0, 0, true, 58, shade, BlendMode::SrcOver, true, false},
      {"the same again", &soft, 0, 0, true, 58, shade, BlendMode::SrcOver, true, false},
      {"another mask over the same pixels", &rounder, 0, 0, true, 58, shade, BlendMode::SrcOver,
       true, false},
      {"moved", &soft, 3, -2, true, 58, shade, BlendMode::SrcOver, true, false},
      {"a wider clip", &soft, 3, -2, true, 64, shade, BlendMode::SrcOver, true, false},
      {"inside a clip", &soft, 3, -2, false, 64, shade, BlendMode::SrcOver, true, false},
      {"another mask", &other, 3, -2, false, 64, shade, BlendMode::SrcOver, true, false},
      {"another colour", &other, 3, -2, false, 64, ink, BlendMode::SrcOver, true, false},
      {"in place of what lies below", &other, 3, -2, false, 64, ink, BlendMode::Src, true, false},
      {"under a layer", &soft, 0, 0, true, 58, shade, BlendMode::SrcOver, true, true},
      {"on float pixels", &soft, 0, 0, true, 58, shade, BlendMode::SrcOver, false, false},
      {"a wide one", &wide, 0, 0, true, 58, shade, BlendMode::SrcOver, true, false},
      {"a wide one moved sideways", &wide, 5, 0, true, 58, shade, BlendMode::SrcOver, true, false},
      {"the first once more", &soft, 0, 0, true, 58, shade, BlendMode::SrcOver, true, false},
  };
  const auto make = [](bool stored) {
    return stored ? Surface::make(80, 60, PixelFormat::BGRA8, Transfer::AsStored)
                  : Surface::make(80, 60);
  };
  SurfaceRef keptStored = make(true), keptFloat = make(false);
  // The kept canvas clips by one clip per box and rule, put back as a
  // panel puts back its kept clips, so that the cuts are found again.
  std::map<std::pair<bool, float>, std::shared_ptr<const Canvas::Clip>> clips;
  const auto draw = [&clips](Canvas& canvas, const Case& c, bool kept) {
    canvas.clear({0.8f, 0.7f, 0.5f, 1});
    const int saved = canvas.save();
    Path box;
    box.addRRect({14.5f, 12.25f, c.boxRight, 38.5f}, 7, 7);
    if (c.inverse) box.setFillType(PathFillType::InverseWinding);
    std::shared_ptr<const Canvas::Clip>& clip = clips[{c.inverse, c.boxRight}];
    if (kept && clip) {
      canvas.setClip(*clip);
    } else {
      canvas.clipPath(box, true);
      if (kept) clip = canvas.currentClip();
    }
    if (c.underLayer) canvas.saveLayer(nullptr, nullptr);
    Paint p;
    p.color = c.colour;
    p.blendMode = c.mode;
    if (kept)
      canvas.drawKeptMask(*c.mask, p, c.dx, c.dy);
    else
      canvas.drawMask(*c.mask, p, c.dx, c.dy);
    canvas.restoreToCount(saved);
    canvas.flush();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SurfaceRef direct = make(c.stored);
    draw(direct->canvas(), c, false);
    Surface& kept = c.stored ? *keptStored : *keptFloat;
    for (int round = 0; round < 2; ++round) {
      draw(kept.canvas(), c, true);
      int differing = 0;
      for (int y = 0; y < 60; ++y)
        differing += std::memcmp(kept.pixels().row(y), direct->pixels().row(y),
                                 direct->pixels().info.rowBytes()) != 0;
      EXPECT_EQ(differing, 0) << "round " << round;
    }
    // The mask's ink shows where the clip lets it through, and not where it
    // does not.
    const Color4f through = direct->readPixel(c.inverse ? 12 : 30, c.inverse ? 23 : 25);
    const Color4f blocked = direct->readPixel(c.inverse ? 30 : 12, c.inverse ? 25 : 40);
    const Color4f ground = direct->readPixel(79, 59);
    EXPECT_GT(std::abs(through.r - ground.r), 0.02f);
    EXPECT_EQ(blocked.r, ground.r);
  }
}

TEST(RowRunner, PixelsDoNotDependOnTheSplit) {
  // Large enough for every draw to be split.
  auto draw = [] {
    auto s = Surface::make(397, 261);
    Paint p = solid({0.2f, 0.7f, 0.4f, 0.8f}, true);
    p.blender = blendModeBlender(kBlendScreen);
    s->canvas().clear({0.5f, 0.1f, 0.1f, 1});
    s->canvas().drawPath(Path().addOval({3, 5, 390, 255}), p);
    Paint layer;
    layer.imageFilter = makeBlurFilter(2, 5);
    s->canvas().saveLayer(nullptr, &layer);
    s->canvas().drawRect({20, 20, 340, 240}, solid({1, 1, 1, 1}));
    s->canvas().restore();
    return s->pixels().bytes;
  };
  const auto serial = draw();
  int calls = 0;
  setRowRunner([&](int count, const RowRange& body) {
    ++calls;
    // Uneven ranges on three threads.
    const int a = count / 3, b = count / 2;
    std::thread t1([&] { body(0, a); });
    std::thread t2([&] { body(a, b); });
    body(b, count);
    t1.join();
    t2.join();
  });
  const auto threaded = draw();
  setRowRunner(nullptr);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(serial, threaded);
}

// Waking the runner's threads for a few thousand pixels costs more than it
// saves, and leaves the caller waiting on any of them that loses its
// processor meanwhile.
TEST(RowRunner, OnlyDrawsOfManyPixelsAreSplit) {
  struct Case {
    Rect rect;
    bool oval; // a path: its coverage is worked out in bands too
    bool split;
  } cases[] = {
      {{0, 0, 40, 40}, false, false},
      {{0, 0, 400, 100}, false, false}, // many rows, few pixels
      {{0, 0, 400, 400}, false, true},
      {{0, 0, 40, 40}, true, false},
      {{0, 0, 400, 400}, true, true},
  };
  int calls = 0;
  setRowRunner([&](int count, const RowRange& body) {
    ++calls;
    body(0, count);
  });
  for (const Case& c : cases) {
    auto s = Surface::make(400, 400);
    s->canvas().clear({0.5f, 0.1f, 0.1f, 1});
    (void)s->pixels();
    calls = 0;
    if (c.oval)
      s->canvas().drawPath(Path().addOval(c.rect), solid({0.2f, 0.7f, 0.4f, 0.8f}));
    else
      s->canvas().drawRect(c.rect, solid({0.2f, 0.7f, 0.4f, 0.8f}));
    const int x = int(c.rect.left + c.rect.right) / 2, y = int(c.rect.top + c.rect.bottom) / 2;
    EXPECT_GT(s->readPixel(x, y).g, 0.3f) << "drawn, " << c.rect.width();
    EXPECT_EQ(calls > 0, c.split) << c.rect.width() << " x " << c.rect.height() << " " << c.oval;
  }
  setRowRunner(nullptr);
}

} // namespace
} // namespace tarn::gfx
