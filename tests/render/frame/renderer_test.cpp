#include "render/frame/renderer.h"

#include "core/base/memory_reuse.h"
#include "core/base/thread_pool.h"
#include "effects/catalog/catalogue.h"
#include "effects/effect.h"
#include "effects/registry.h"
#include "gfx/blend_modes.h"
#include "gfx/pixel_pool.h"
#include "gpu/format.h"
#include "gpu/image_pool.h"
#include "media/image.h"
#include "media/video.h"
#include "render/frame/frame_fixtures.h"
#include "render/frame/layer_sources.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace tarn::render {
namespace {

using core::SceneFrame;
using core::SceneLayer;

constexpr float kHalfGrey = 0.2140411f; // sRGB 0.5 in linear light

gpu::Context& context() {
  static std::unique_ptr<gpu::Context> ctx = gpu::Context::create(nullptr);
  return *ctx;
}

core::Mat3 translate(double x, double y) {
  core::Mat3 m;
  m.m[2] = x;
  m.m[5] = y;
  return m;
}

SceneLayer solid(double x, double y, double w, double h, core::Color colour, double opacity = 1,
                 int blend = 0) {
  SceneLayer l;
  l.kind = int(core::SceneKind::Solid);
  l.size = {w, h};
  l.matrix = l.flatMatrix = translate(x, y);
  l.color = colour;
  l.opacity = opacity;
  l.blendMode = blend;
  return l;
}

SceneFrame frameOf(int w, int h, std::vector<SceneLayer> layers,
                   core::Color background = {0, 0, 0, 1}) {
  SceneFrame f;
  f.width = w;
  f.height = h;
  f.background = background;
  f.layers = std::move(layers);
  return f;
}

// Two bars, one half see-through, over an opaque ground: 24 × 16.
SceneFrame barsOverGround() {
  return frameOf(24, 16,
                 {solid(0, 0, 24, 16, {0.2f, 0.3f, 0.4f, 1}), solid(3, 2, 6, 12, {1, 1, 1, 1}),
                  solid(9, 10, 12, 4, {0.9f, 0.1f, 0.2f, 0.7f})});
}

View viewOf(const SceneFrame& f, bool background = false) {
  View v;
  v.width = f.width;
  v.height = f.height;
  v.background = background;
  return v;
}

struct PixelRgba {
  float r, g, b, a;
};

void expectPixel(const gfx::ImageRef& image, int x, int y, PixelRgba want,
                 float tolerance = 2e-4f) {
  ASSERT_TRUE(image);
  const gfx::Color4f p = image->readPixel(x, y);
  EXPECT_NEAR(p.r, want.r, tolerance) << "at " << x << "," << y;
  EXPECT_NEAR(p.g, want.g, tolerance) << "at " << x << "," << y;
  EXPECT_NEAR(p.b, want.b, tolerance) << "at " << x << "," << y;
  EXPECT_NEAR(p.a, want.a, tolerance) << "at " << x << "," << y;
}

// Turns every pixel of its work area opaque white (or marks the frame
// uncacheable), so adjustment results can be worked out by hand.
class FillEffect : public effects::Effect {
public:
  explicit FillEffect(bool uncacheable = false) : uncacheable_(uncacheable) {}
  int padding(const core::SceneEffect&, double) override { return 0; }
  void encode(wgpu::CommandEncoder&, const core::SceneEffect&, double, const wgpu::Texture& source,
              const wgpu::Texture& destination, const effects::LayerTextures&) override {
    for (int y = 0; y < destination.height(); ++y)
      for (int x = 0; x < destination.width(); ++x) {
        float* d = destination.row<float>(y) + 4 * x;
        const float* s = source.row<float>(y) + 4 * x;
        for (int c = 0; c < 4; ++c)
          d[c] = uncacheable_ ? s[c] : 1.0f;
      }
  }
  bool uncacheable() override { return uncacheable_; }

private:
  bool uncacheable_;
};

class RendererTest : public ::testing::Test {
protected:
  void SetUp() override {
    effects::installCatalogue();
    renderer = std::make_unique<Renderer>(context());
    renderer->registry().addBuiltin("test.white",
                                    [] { return std::make_unique<FillEffect>(false); });
    renderer->registry().addBuiltin("test.uncacheable",
                                    [] { return std::make_unique<FillEffect>(true); });
  }
  std::unique_ptr<Renderer> renderer;
};

SceneLayer adjustment(const SceneFrame& f, std::vector<std::string> effects, double opacity = 1,
                      double dx = 0, double dy = 0) {
  SceneLayer l;
  l.kind = int(core::SceneKind::Solid);
  l.adjustment = true;
  l.opacity = opacity;
  l.size = {double(f.width), double(f.height)};
  l.matrix = translate(f.width / 2.0 + dx, f.height / 2.0 + dy);
  for (auto& id : effects) {
    core::SceneEffect e;
    e.match = id;
    l.effects.push_back(e);
  }
  return l;
}

TEST_F(RendererTest, EmptyFrameIsTransparentOrBackground) {
  const SceneFrame f = frameOf(4, 3, {}, {1, 0, 0, 1});
  expectPixel(renderer->render(f, viewOf(f, false)).image, 2, 1, {0, 0, 0, 0});
  expectPixel(renderer->render(f, viewOf(f, true)).image, 2, 1, {1, 0, 0, 1});
  View none;
  const gfx::ImageRef tiny = renderer->render(f, none).image;
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->width(), 1);
  EXPECT_EQ(tiny->height(), 1);
}

TEST_F(RendererTest, SolidsCompositeWithOpacityBlendAndBackground) {
  // White at half opacity over the black background mixes in encoded terms.
  SceneFrame f = frameOf(4, 4, {solid(0, 0, 4, 4, {1, 1, 1, 1}, 0.5)});
  expectPixel(renderer->render(f, viewOf(f, true)).image, 1, 1,
              {kHalfGrey, kHalfGrey, kHalfGrey, 1});
  expectPixel(renderer->render(f, viewOf(f, false)).image, 1, 1, {0.5f, 0.5f, 0.5f, 0.5f});

  // Multiply in encoded terms: 0.5 × (0.5, 1, 1) = (0.25, 0.5, 0.5).
  f.layers = {solid(0, 0, 4, 4, {0.5, 0.5, 0.5, 1}), solid(2, 0, 2, 4, {0.5, 1, 1, 1}, 1, 2)};
  const gfx::ImageRef image = renderer->render(f, viewOf(f)).image;
  expectPixel(image, 0, 2, {kHalfGrey, kHalfGrey, kHalfGrey, 1});
  expectPixel(image, 3, 2, {0.0508761f, kHalfGrey, kHalfGrey, 1});

  // Opacity outside 0…1 is clamped.
  f.layers = {solid(0, 0, 4, 4, {1, 0, 0, 1}, 7), solid(0, 0, 2, 4, {0, 1, 0, 1}, -3)};
  const gfx::ImageRef clamped = renderer->render(f, viewOf(f)).image;
  expectPixel(clamped, 0, 0, {1, 0, 0, 1});
  expectPixel(clamped, 3, 0, {1, 0, 0, 1});
}

// Plain solids on whole pixels skip the layer of their own. An opaque matte
// over the whole frame keeps every solid in its layer (the matte's cut leaves
// it as it is), so both ways must give the same picture: over all the blend
// modes, opacities and colour alphas, under views on and off whole pixels and
// inside a nested composition.
TEST_F(RendererTest, SolidsDrawnStraightMatchTheirLayers) {
  SceneFrame f = frameOf(32, 16, {solid(0, 0, 32, 16, {0.3, 0.5, 0.7, 1})});
  const int modes[] = {0, 2, 3, 5, 6, 8, 9, 11, 13, 16};
  for (int i = 0; i < 10; ++i)
    f.layers.push_back(solid(i * 3, i % 4, 9, 11, {0.9, 0.2 + 0.07 * i, 0.4, i % 3 ? 1.0 : 0.8},
                             i % 2 ? 0.6 : 1, modes[i]));
  f.layers.push_back(solid(2.5, 3, 8, 8, {1, 1, 0, 1})); // off whole pixels: always a layer
  auto nested = std::make_shared<SceneFrame>(frameOf(
      10, 10, {solid(1, 1, 6, 6, {0, 1, 0, 0.7}, 0.5), solid(4, 4, 6, 6, {1, 0, 1, 1}, 1, 6)}));
  SceneLayer comp;
  comp.kind = int(core::SceneKind::Comp);
  comp.size = {10, 10};
  comp.matrix = comp.flatMatrix = translate(20, 3);
  comp.blendMode = 2;
  comp.nested = nested;
  f.layers.push_back(comp);

  // The composition itself keeps no matte: with one it would not draw inline.
  SceneFrame cut = f;
  const auto opaque = std::make_shared<SceneLayer>(solid(-8, -8, 48, 32, {1, 1, 1, 1}));
  for (std::size_t i = 0; i + 1 < cut.layers.size(); ++i)
    cut.layers[i].matte = opaque;
  auto cutNested = std::make_shared<SceneFrame>(*nested);
  for (std::size_t i = 0; i < cutNested->layers.size(); ++i)
    cutNested->layers[i].matte = opaque;
  cut.layers.back().nested = cutNested;

  const core::Affine2D transforms[] = {
      {1, 0, 0, 1, 0, 0}, {2, 0, 0, 2, 3, 1}, {1, 0, 0, 1, 0.5, 0.25}, {0.75, 0, 0, 0.75, 1, 1}};
  for (const auto& t : transforms) {
    View v = viewOf(f, true);
    v.width = 70;
    v.height = 36;
    v.transform = t;
    const gfx::ImageRef straight = renderer->render(f, v).image;
    const gfx::ImageRef layered = renderer->render(cut, v).image;
    ASSERT_TRUE(straight && layered);
    // Where a composition's edge falls inside a pixel, the matte's own layer
    // meets the partial clip too: the reference holds only away from there.
    auto nearEdge = [&](double at, double scale, double offset, double a, double b) {
      for (double e : {a * scale + offset, b * scale + offset})
        if (std::floor(e) != e && e > at - 1 && e < at + 2) return true;
      return false;
    };
    int differing = 0;
    for (int y = 0; y < v.height; ++y)
      for (int x = 0; x < v.width; ++x) {
        if (nearEdge(x, t.a, t.e, 0, 32) || nearEdge(y, t.d, t.f, 0, 16) ||
            nearEdge(x, t.a, t.e, 20, 30) || nearEdge(y, t.d, t.f, 3, 13))
          continue;
        const gfx::Color4f p = straight->readPixel(x, y), q = layered->readPixel(x, y);
        differing += std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b),
                               std::abs(p.a - q.a)}) > 1e-5f;
      }
    EXPECT_EQ(differing, 0) << "view scale " << t.a << " offset " << t.e << ", " << t.f;
  }
}

// Copies of the Duplicate effect land anywhere: the buffer of a layer with
// copies is not bounded to the layer's own box.
TEST_F(RendererTest, LayerBuffersHoldEveryCopy) {
  SceneLayer copied = solid(0, 0, 2, 2, {1, 0, 0, 1}, 0.5);
  core::SceneInstance away;
  away.matrix = translate(5, 1);
  copied.instances = {core::SceneInstance{}, away};
  const SceneFrame f = frameOf(8, 4, {copied});
  const gfx::ImageRef image = renderer->render(f, viewOf(f)).image;
  expectPixel(image, 1, 1, {0.5f, 0, 0, 0.5f});
  expectPixel(image, 6, 2, {0.5f, 0, 0, 0.5f});
  expectPixel(image, 3, 1, {0, 0, 0, 0});
}

// A matte keeps a layer in a buffer of its own; what the layer's effects
// spread past its box must stay in that buffer, as it does without a matte.
TEST_F(RendererTest, LayerBuffersHoldWhatEffectsSpread) {
  SceneLayer blurred = solid(8, 8, 4, 4, {1, 1, 1, 1});
  core::SceneEffect blur;
  blur.match = "tarn.gaussianBlur";
  blur.params.emplace_back("amount", 9.0);
  blurred.effects.push_back(blur);
  SceneFrame f = frameOf(20, 20, {blurred});
  const gfx::ImageRef plain = renderer->render(f, viewOf(f)).image;
  ASSERT_TRUE(plain);
  const float spread = plain->readPixel(5, 10).a;
  EXPECT_GT(spread, 0.02f);
  f.layers[0].matte = std::make_shared<SceneLayer>(solid(0, 0, 20, 20, {1, 1, 1, 1}));
  expectPixel(renderer->render(f, viewOf(f)).image, 5, 10, {spread, spread, spread, spread}, 1e-4f);
}

TEST_F(RendererTest, ViewTransformPlacesTheComposition) {
  const SceneFrame f = frameOf(4, 4, {solid(0, 0, 2, 2, {0, 0, 1, 1})});
  View v = viewOf(f, true);
  v.width = 8;
  v.height = 8;
  v.transform = {2, 0, 0, 2, 0, 0};
  const gfx::ImageRef image = renderer->render(f, v).image;
  expectPixel(image, 3, 3, {0, 0, 1, 1});
  expectPixel(image, 5, 5, {0, 0, 0, 1});
  ASSERT_EQ(image->width(), 8);
}

SceneLayer nestedLayer(std::shared_ptr<SceneFrame> nested, double x, double y, int blend) {
  SceneLayer l;
  l.kind = int(core::SceneKind::Comp);
  l.size = {double(nested->width), double(nested->height)};
  l.matrix = l.flatMatrix = translate(x, y);
  l.blendMode = blend;
  l.nested = std::move(nested);
  return l;
}

TEST_F(RendererTest, NestedCompositionDrawsInlineOrAsOneImageAlike) {
  auto inner = std::make_shared<SceneFrame>(frameOf(4, 4, {solid(0, 0, 2, 2, {1, 0, 0, 1})}));
  // A layer of the nested frame reaching past its edge is cut by the frame.
  inner->layers.push_back(solid(3, 3, 4, 4, {0, 1, 0, 1}));
  SceneLayer nested = nestedLayer(inner, 2, 2, 2); // Multiply
  SceneFrame f = frameOf(8, 8, {solid(0, 0, 8, 8, {1, 1, 1, 1}), nested});
  ASSERT_TRUE(renderer->canDrawInline(f.layers[1]));
  const gfx::ImageRef inlined = renderer->render(f, viewOf(f)).image;

  // A full matte forces the one-image path; the pixels must agree.
  f.layers[1].matte = std::make_shared<SceneLayer>(solid(0, 0, 8, 8, {1, 1, 1, 1}));
  ASSERT_FALSE(renderer->canDrawInline(f.layers[1]));
  const gfx::ImageRef image = renderer->render(f, viewOf(f)).image;

  for (const auto& picture : {inlined, image}) {
    expectPixel(picture, 1, 1, {1, 1, 1, 1}); // outside the nested layer
    expectPixel(picture, 2, 2, {1, 0, 0, 1}); // white × red
    expectPixel(picture, 4, 4, {1, 1, 1, 1}); // nested frame transparent there
    expectPixel(picture, 5, 5, {0, 1, 0, 1}); // green inside the nested frame
    expectPixel(picture, 6, 6, {1, 1, 1, 1}); // green cut at the nested edge
  }
}

TEST_F(RendererTest, NestedCompositionInlineKeepsTheEdgesOfItsSolid) {
  // A precomposed solid drawn inline must look like the solid drawn
  // directly: the composition's clip edge lies on the solid's edge, and its
  // coverage counts once however many layers are saved inside it.
  const core::Color colour{0.9f, 0.5f, 0.2f, 1};
  const auto precomp = [&](double x, double y, double w, double h, std::vector<SceneLayer> layers) {
    return nestedLayer(std::make_shared<SceneFrame>(frameOf(int(w), int(h), std::move(layers))), x,
                       y, 0);
  };
  const auto halfSeen = [](SceneLayer l) {
    l.opacity = 0.5;
    return l;
  };
  const auto turned = [](SceneLayer l) {
    const double a = 0.4, c = std::cos(a), s = std::sin(a);
    l.matrix.m[0] = c, l.matrix.m[1] = -s, l.matrix.m[3] = s, l.matrix.m[4] = c;
    l.flatMatrix = l.matrix;
    return l;
  };
  const SceneLayer inner = solid(0, 0, 8, 6, colour);
  const SceneLayer plain = solid(10.25, 3.5, 8, 6, colour);
  struct Case {
    const char* name;
    SceneLayer nested, direct;
    float tolerance; // turned edges come from 8-bit coverage on both sides
  } cases[] = {
      {"precomp at (10.25, 3.5)", precomp(10.25, 3.5, 8, 6, {inner}), plain, 1e-6f},
      {"precomp in a precomp", precomp(10, 3, 12, 8, {precomp(0.25, 0.5, 8, 6, {inner})}), plain,
       1e-6f},
      {"half-opaque precomp", halfSeen(precomp(10.25, 3.5, 8, 6, {inner})), halfSeen(plain), 1e-6f},
      {"turned precomp", turned(precomp(10.25, 3.5, 8, 6, {inner})), turned(plain), 1.0f / 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SceneFrame inlined = frameOf(24, 16, {c.nested});
    ASSERT_TRUE(renderer->canDrawInline(inlined.layers[0]));
    const gfx::ImageRef got = renderer->render(inlined, viewOf(inlined)).image;
    const SceneFrame direct = frameOf(24, 16, {c.direct});
    const gfx::ImageRef want = renderer->render(direct, viewOf(direct)).image;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x) {
        const gfx::Color4f p = got->readPixel(x, y), q = want->readPixel(x, y);
        EXPECT_NEAR(p.r, q.r, c.tolerance) << x << ", " << y;
        EXPECT_NEAR(p.g, q.g, c.tolerance) << x << ", " << y;
        EXPECT_NEAR(p.b, q.b, c.tolerance) << x << ", " << y;
        EXPECT_NEAR(p.a, q.a, c.tolerance) << x << ", " << y;
      }
    if (c.tolerance < 1e-3f) {
      // The edge pixel is three quarters covered, the corner three eighths.
      const double opacity = c.direct.opacity;
      EXPECT_NEAR(got->readPixel(10, 6).a, 0.75 * opacity, 1e-6);
      EXPECT_NEAR(got->readPixel(10, 3).a, 0.375 * opacity, 1e-6);
    }
  }
}

TEST_F(RendererTest, HugeColoursDrawFinitePixels) {
  // Colours the document accepts, however large, draw finite pixels: a
  // solid alone, the background alone, a solid through its effects, and
  // every blend mode over a huge background.
  const double inf = std::numeric_limits<double>::infinity();
  const core::Color huge[] = {{1e30, 0, 0, 1},     {inf, 0, 0, 1},   {1e30, 1e30, 1e30, 1e30},
                              {-1e30, -inf, 0, 1}, {1e300, 2, 0, 1}, {inf, inf, inf, inf}};
  core::SceneEffect copy; // drawn into a work texture and back
  copy.match = "test.uncacheable";
  const auto expectFinite = [](const gfx::ImageRef& image, const std::string& what) {
    ASSERT_TRUE(image);
    for (int y = 0; y < image->height(); ++y)
      for (int x = 0; x < image->width(); ++x) {
        const gfx::Color4f p = image->readPixel(x, y);
        ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b) &&
                    std::isfinite(p.a))
            << what << " at " << x << ", " << y;
      }
  };
  for (const core::Color& c : huge) {
    const std::string colour = std::to_string(c.r) + ", " + std::to_string(c.g);
    SceneFrame alone = frameOf(6, 4, {solid(0, 0, 6, 4, c)});
    expectFinite(renderer->render(alone, viewOf(alone)).image, "solid " + colour);
    SceneFrame ground = frameOf(6, 4, {}, c);
    expectFinite(renderer->render(ground, viewOf(ground, true)).image, "background " + colour);
    SceneLayer pictured = solid(0, 0, 3, 4, c);
    pictured.effects.push_back(copy);
    SceneFrame effected = frameOf(6, 4, {pictured});
    expectFinite(renderer->render(effected, viewOf(effected)).image, "with an effect " + colour);
    for (int blend = 0; blend < 17; ++blend) {
      SceneFrame f = frameOf(6, 4, {solid(0, 0, 6, 4, c), solid(1, 1, 4, 2, c, 0.7, blend)}, c);
      expectFinite(renderer->render(f, viewOf(f, true)).image,
                   "blend " + std::to_string(blend) + " of " + colour);
    }
  }
  // Still as bright as drawing goes, not scrubbed to black.
  SceneFrame f = frameOf(2, 2, {solid(0, 0, 2, 2, {1e30, 0, 0, 1})});
  const float red = renderer->render(f, viewOf(f)).image->readPixel(1, 1).r;
  EXPECT_TRUE(std::isfinite(red) && red > 1000.0f) << red;
}

TEST_F(RendererTest, LayerPicturesHaveSmoothEdgesLikeTheirSolid) {
  // A turned solid whose effect leaves it as it was comes back as a
  // picture; its edges must be as smooth as the solid's own.
  const auto turned = [](SceneLayer l, double degrees, double x, double y) {
    const double a = degrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
    core::Mat3 m;
    m.m[0] = c, m.m[1] = -s, m.m[2] = x;
    m.m[3] = s, m.m[4] = c, m.m[5] = y;
    l.matrix = l.flatMatrix = m;
    return l;
  };
  for (const double degrees : {30.0, -12.5, 3.0}) {
    SCOPED_TRACE(degrees);
    const SceneLayer plain = turned(solid(0, 0, 14, 8, {1, 1, 1, 1}), degrees, 12.3, 6.6);
    SceneLayer pictured = plain;
    core::SceneEffect copy;
    copy.match = "test.uncacheable";
    pictured.effects.push_back(copy);
    const SceneFrame a = frameOf(32, 24, {plain}), b = frameOf(32, 24, {pictured});
    const gfx::ImageRef want = renderer->render(a, viewOf(a)).image;
    const gfx::ImageRef got = renderer->render(b, viewOf(b)).image;
    int partial = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 32; ++x) {
        const float w = want->readPixel(x, y).a;
        partial += w > 0.05f && w < 0.95f;
        EXPECT_NEAR(got->readPixel(x, y).a, w, 1.0f / 255) << x << ", " << y;
      }
    EXPECT_GT(partial, 10); // the edges are there to compare
  }
}

TEST_F(RendererTest, HeavyEffectsStayWithinTheFrameMemoryBudgetOf96MB) {
  // The heaviest settings the sliders reach, in a 320 × 180 frame under a
  // budget of 96 MB: the layer's scale comes down (or, past that, the effect
  // is left out), the textures in use never pass the budget, and the layer
  // is still drawn.
  constexpr std::size_t kBudget = std::size_t{96} << 20;
  const auto with = [](SceneLayer l, const char* id,
                       std::vector<std::pair<std::string, core::Value>> params) {
    core::SceneEffect e;
    e.match = id;
    e.params = std::move(params);
    l.effects.push_back(e);
    return l;
  };
  const core::Color white{1, 1, 1, 1};
  struct Case {
    const char* name;
    SceneLayer layer;
  } cases[] = {
      {"Layer Glow size 100", with(solid(128, 72, 64, 36, white), "tarn.layerGlow",
                                   {{"layerGlow.size", 100.0}, {"layerGlow.strength", 5.0}})},
      {"Real Shadow at its maxima", with(solid(128, 72, 64, 36, white), "tarn.realShadow",
                                         {{"realShadow.samples", 200.0},
                                          {"realShadow.length", 10.0},
                                          {"realShadow.opacity", 1.0},
                                          {"realShadow.blur", 50.0}})},
      {"Fast Box 1000 × 5", with(solid(128, 72, 64, 36, white), "tarn.fastBoxBlur",
                                 {{"fastBox.amount", 1000.0}, {"blur.iterations", 5.0}})},
      {"Glow on a 16384² solid", with(solid(-8032, -8102, 16384, 16384, white), "tarn.glow", {})},
  };
  gpu::cpu::setImageMemoryBudget(kBudget);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    renderer->clearCaches();
    gpu::cpu::releaseIdleImageMemory();
    gpu::cpu::resetImageMemoryPeak();
    const SceneFrame f = frameOf(320, 180, {c.layer});
    const gfx::ImageRef image = renderer->render(f, viewOf(f)).image;
    EXPECT_LE(gpu::cpu::imagePoolStats().peakBytes, kBudget);
    ASSERT_TRUE(image);
    // Drawn (a wide blur spreads it thin), and nowhere garbage.
    double alpha = 0;
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 320; ++x) {
        const gfx::Color4f p = image->readPixel(x, y);
        ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.a) && p.a <= 1.0001f) << x << ", " << y;
        alpha += p.a;
      }
    EXPECT_GT(alpha, 1.0);
  }
  gpu::cpu::setImageMemoryBudget(0);
}

TEST_F(RendererTest, InlineNestingExclusions) {
  auto inner = std::make_shared<SceneFrame>(frameOf(4, 4, {solid(0, 0, 2, 2, {1, 0, 0, 1})}));
  const SceneLayer base = nestedLayer(inner, 0, 0, 0);
  ASSERT_TRUE(renderer->canDrawInline(base));
  auto withEffect = [&](const char* id) {
    SceneLayer l = base;
    core::SceneEffect e;
    e.match = id;
    l.effects.push_back(e);
    return l;
  };
  auto insideWith = [&](bool adjust, bool threeD) {
    auto copy = std::make_shared<SceneFrame>(*inner);
    copy->layers[0].adjustment = adjust;
    copy->layers[0].threeD = threeD;
    SceneLayer l = base;
    l.nested = copy;
    return l;
  };
  std::vector<std::pair<const char*, SceneLayer>> cases;
  cases.emplace_back("layer style", withEffect("tarn.dropShadow"));
  cases.emplace_back("registered effect", withEffect("tarn.gaussianBlur"));
  {
    SceneLayer l = base;
    l.matte = std::make_shared<SceneLayer>(solid(0, 0, 1, 1, {1, 1, 1, 1}));
    cases.emplace_back("matte", l);
  }
  {
    SceneLayer l = base;
    l.adjustment = true;
    cases.emplace_back("adjustment switch", l);
  }
  {
    SceneLayer l = base;
    l.threeD = true;
    cases.emplace_back("3D switch", l);
  }
  cases.emplace_back("adjustment layer inside", insideWith(true, false));
  cases.emplace_back("3D layer inside", insideWith(false, true));
  {
    SceneLayer l = base;
    l.nested = nullptr;
    cases.emplace_back("no nested frame", l);
  }
  for (const auto& [name, layer] : cases)
    EXPECT_FALSE(renderer->canDrawInline(layer)) << name;
  // An unknown effect id neither runs nor keeps the composition from drawing in place.
  EXPECT_TRUE(renderer->canDrawInline(withEffect("no.such.effect")));
  renderer->nestDepth = 8;
  EXPECT_FALSE(renderer->canDrawInline(base));
  renderer->nestDepth = 7;
  EXPECT_TRUE(renderer->canDrawInline(base));
}

TEST_F(RendererTest, TrackMattesCutTheLayer) {
  // Matte: white left half, black right half, both opaque.
  const SceneLayer white = solid(0, 0, 2, 2, {1, 1, 1, 1});
  struct Case {
    int mode;
    bool leftKept, rightKept;
    bool lumaMatte;
  };
  const Case cases[] = {
      {0, true, false, false}, // Alpha: kept where the matte is
      {1, false, true, false}, // Alpha Inverted
      {2, true, false, true},  // Luma: kept where the matte is bright
      {3, false, true, true},  // Luma Inverted: kept where it is dark
  };
  for (const Case& c : cases) {
    SceneLayer layer = solid(0, 0, 4, 2, {1, 0, 0, 1});
    if (c.lumaMatte) {
      SceneLayer matte = solid(0, 0, 4, 2, {0, 0, 0, 1});
      auto top = std::make_shared<SceneFrame>(frameOf(4, 2, {matte, white}));
      layer.matte = std::make_shared<SceneLayer>(nestedLayer(top, 0, 0, 0));
    } else {
      layer.matte = std::make_shared<SceneLayer>(white);
    }
    layer.matteMode = c.mode;
    const SceneFrame f = frameOf(4, 2, {layer});
    const gfx::ImageRef image = renderer->render(f, viewOf(f)).image;
    const PixelRgba red{1, 0, 0, 1}, none{0, 0, 0, 0};
    SCOPED_TRACE(c.mode);
    expectPixel(image, 0, 0, c.leftKept ? red : none);
    expectPixel(image, 3, 1, c.rightKept ? red : none);
  }
}

TEST_F(RendererTest, MatteChainStopsAfterFourLevels) {
  // Matte i covers x < 8 − i; the fifth would cut x = 3 but lies too deep.
  std::shared_ptr<SceneLayer> next;
  for (int i = 5; i >= 1; --i) {
    auto m = std::make_shared<SceneLayer>(solid(0, 0, 8 - i, 1, {1, 1, 1, 1}));
    m->matte = next;
    next = m;
  }
  SceneLayer layer = solid(0, 0, 8, 1, {1, 0, 0, 1});
  layer.matte = next;
  const SceneFrame f = frameOf(8, 1, {layer});
  const gfx::ImageRef image = renderer->render(f, viewOf(f)).image;
  expectPixel(image, 3, 0, {1, 0, 0, 1});
  expectPixel(image, 4, 0, {0, 0, 0, 0});
}

TEST(RoundPadding, Table) {
  const std::pair<int, int> cases[] = {{1, 16},    {16, 16}, {17, 32}, {128, 128},  {129, 160},
                                       {300, 320}, {0, 0},   {-5, -5}, {1000, 1024}};
  for (auto [in, out] : cases)
    EXPECT_EQ(roundPadding(in), out) << in;
}

TEST_F(RendererTest, DrawNestedSizes) {
  const SceneFrame f = frameOf(10, 7, {});
  struct Case {
    core::Vec2 offset;
    int w, h;
  };
  const Case cases[] = {{{0, 0}, 6, 4}, {{0.5, 0}, 7, 5}, {{0, -1}, 7, 5}, {{NAN, 0}, 7, 5}};
  for (const Case& c : cases) {
    const gfx::ImageRef image = renderer->drawNested(f, 0.55, c.offset);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), c.w);
    EXPECT_EQ(image->height(), c.h);
  }
  EXPECT_EQ(renderer->nestDepth, 0);
}

TEST_F(RendererTest, ScratchPoolKeepsInUseSizesAndDropsIdleOnes) {
  for (int i = 1; i <= 14; ++i)
    ASSERT_TRUE(renderer->scratchSurface(i, 3));
  EXPECT_EQ(renderer->scratchCount(), 14u);
  // Same size again within the frame: a new surface, never one in use.
  ASSERT_TRUE(renderer->scratchSurface(1, 3));
  EXPECT_EQ(renderer->scratchCount(), 15u);
  const SceneFrame empty = frameOf(2, 2, {});
  renderer->render(empty, viewOf(empty)); // next frame: all idle
  ASSERT_TRUE(renderer->scratchSurface(2, 3));
  EXPECT_EQ(renderer->scratchCount(), 15u); // reused, nothing dropped
  ASSERT_TRUE(renderer->scratchSurface(99, 3));
  EXPECT_EQ(renderer->scratchCount(), 2u); // idle ones dropped for a new size
}

TEST_F(RendererTest, PurgeReleasesIdleWorkTexturesAfterFiveTimesTheLimit) {
  core::ManualClock clock(100);
  services::Services timedServices;
  timedServices.clock = &clock;
  Renderer timed(context(), timedServices);
  ASSERT_TRUE(timed.workTexture(8, 8));
  const SceneFrame empty = frameOf(2, 2, {});
  timed.render(empty, viewOf(empty));
  EXPECT_EQ(timed.purge(1.0), 0);
  EXPECT_EQ(timed.workTextureCount(), 1u);
  clock.set(104.9);
  timed.purge(1.0);
  EXPECT_EQ(timed.workTextureCount(), 1u);
  clock.set(105);
  EXPECT_GE(timed.purge(1.0), 8 * 8 * 16);
  EXPECT_EQ(timed.workTextureCount(), 0u);
  // In use textures survive even clearCaches.
  ASSERT_TRUE(timed.workTexture(4, 4));
  timed.clearCaches();
  EXPECT_EQ(timed.workTextureCount(), 1u);
}

TEST_F(RendererTest, PurgeHandsBackPooledMemoryAfterTheSameIdleTime) {
  // Memory that went back to the process-wide pools is the process's own:
  // what no frame took again within five times the limit leaves them.
  renderer->clearCaches();
  gfx::releaseIdlePixelMemory();
  gpu::cpu::releaseIdleImageMemory();
  gfx::ImageInfo info;
  info.width = 1024;
  info.height = 768;
  gfx::Pixels::make(info).reset();
  { gpu::cpu::Texture t = context().makeTexture(256, 256, "idle"); }
  ASSERT_EQ(gfx::pixelPoolStats().idleBuffers, 1u);
  ASSERT_EQ(gpu::cpu::imagePoolStats().idleBytes, 256u * 256 * 16);

  renderer->purge(1.0); // released just now: kept for reuse
  EXPECT_EQ(gfx::pixelPoolStats().idleBuffers, 1u);
  EXPECT_EQ(gpu::cpu::imagePoolStats().idleBytes, 256u * 256 * 16);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  renderer->purge(0.0); // no idle time counts as recent
  EXPECT_EQ(gfx::pixelPoolStats().idleBuffers, 0u);
  EXPECT_EQ(gpu::cpu::imagePoolStats().idleBytes, 0u);
}

// The process's resident bytes, as the system counts them.
std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, pages = 0;
  statm >> size >> pages;
  return pages * std::size_t(sysconf(_SC_PAGESIZE));
}

TEST_F(RendererTest, APurgeThatFreesALotHandsTheHeapBack) {
  // As the program runs: freed buffers below 32 MiB stay in the heaps.
  if (!core::keepFreedBuffers()) GTEST_SKIP() << "the allocator ignores the setting";
  renderer->clearCaches();
  gfx::releaseIdlePixelMemory();
  core::giveBackFreeMemory();
  // Twelve 8 MiB pictures drawn and dropped: idle in the pixel pool, which
  // keeps them for the next frames of that size.
  gfx::ImageInfo info;
  info.width = 2048;
  info.height = 1024;
  info.format = gfx::PixelFormat::RGBA8;
  {
    std::vector<std::shared_ptr<gfx::Pixels>> pictures;
    for (int i = 0; i < 12; ++i) {
      pictures.push_back(gfx::Pixels::make(info));
      ASSERT_TRUE(pictures.back());
      std::memset(pictures.back()->bytes.data(), 1, pictures.back()->bytes.size());
    }
  }
  ASSERT_EQ(gfx::pixelPoolStats().idleBuffers, 12u);
  const std::size_t held = residentBytes();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  renderer->purge(0.0);
  EXPECT_EQ(gfx::pixelPoolStats().idleBuffers, 0u);
  // Freed into the heap, 96 MiB would stay resident; the purge handed them
  // back.
  EXPECT_LE(residentBytes() + (std::size_t{80} << 20), held);
}

class RunRecorder : public Engine3D {
public:
  explicit RunRecorder(std::vector<std::size_t>& runs) : runs_(runs) {}
  gfx::ImageRef render(const std::vector<const SceneLayer*>& run, const SceneFrame&, int, int, bool,
                       const Callbacks&, int, int) override {
    runs_.push_back(run.size());
    return nullptr;
  }
  bool stillRefining() const override { return false; }
  void dropUnused(double, double) override {}

private:
  std::vector<std::size_t>& runs_;
};

TEST_F(RendererTest, ThreeDRunsAreBrokenBy2DAndAdjustmentLayers) {
  std::vector<std::size_t> runs;
  renderer->setEngine3D(std::make_unique<RunRecorder>(runs));
  SceneFrame f = frameOf(4, 4, {});
  auto threeD = solid(0, 0, 1, 1, {1, 1, 1, 1});
  threeD.threeD = true;
  SceneLayer null;
  null.kind = int(core::SceneKind::Null);
  SceneLayer nullThreeD = null;
  nullThreeD.threeD = true;
  f.layers = {
      threeD, null, nullThreeD, threeD, solid(0, 0, 1, 1, {1, 1, 1, 1}), threeD, adjustment(f, {}),
      threeD};
  renderer->render(f, viewOf(f));
  EXPECT_EQ(runs, (std::vector<std::size_t>{2, 1, 1}));
}

TEST_F(RendererTest, ThreeDWithoutEngineDrawsNothingAndSaysSoOnce) {
  std::vector<std::string> lines;
  {
    tarn::testing::LogCapture capture;
    auto threeD = solid(0, 0, 4, 4, {1, 1, 1, 1});
    threeD.threeD = true;
    const SceneFrame f = frameOf(4, 4, {threeD});
    expectPixel(renderer->render(f, viewOf(f)).image, 1, 1, {0, 0, 0, 0});
    renderer->render(f, viewOf(f));
    lines = capture.lines();
  }
  EXPECT_LE(lines.size(), 1u); // an earlier test in this process may have said it already
  for (const auto& line : lines)
    EXPECT_NE(line.find("3D"), std::string::npos);
}

TEST_F(RendererTest, AdjustmentLayerInPlace) {
  SceneFrame f = frameOf(4, 4, {solid(0, 0, 4, 4, {0, 0, 0, 1})});
  f.layers.push_back(adjustment(f, {"test.white"}, 0.5));
  // White cross-faded at 0.5 over black, in encoded terms.
  expectPixel(renderer->render(f, viewOf(f)).image, 2, 2, {kHalfGrey, kHalfGrey, kHalfGrey, 1});
  f.layers[1].opacity = 1;
  expectPixel(renderer->render(f, viewOf(f)).image, 2, 2, {1, 1, 1, 1});
  // Nothing changes at opacity 0 or with effects the registry does not know.
  for (auto [opacity, id] : {std::pair{0.0, "test.white"}, std::pair{1.0, "no.such"}}) {
    f.layers[1] = adjustment(f, {id}, opacity);
    expectPixel(renderer->render(f, viewOf(f)).image, 2, 2, {0, 0, 0, 1});
  }
  // Layers above the adjustment layer are not adjusted.
  f.layers[1] = adjustment(f, {"test.white"});
  f.layers.push_back(solid(0, 0, 1, 1, {1, 0, 0, 1}));
  const gfx::ImageRef image = renderer->render(f, viewOf(f)).image;
  expectPixel(image, 0, 0, {1, 0, 0, 1});
  expectPixel(image, 3, 3, {1, 1, 1, 1});
}

TEST_F(RendererTest, MovedAdjustmentLayerCoversOnlyItsRectangle) {
  SceneFrame f = frameOf(8, 2, {solid(0, 0, 8, 2, {0, 0, 0, 1})});
  f.layers.push_back(adjustment(f, {"test.white"}, 1, 2, 0));
  const gfx::ImageRef image = renderer->render(f, viewOf(f)).image;
  expectPixel(image, 0, 1, {0, 0, 0, 0}); // uncovered: transparent at opacity 1
  expectPixel(image, 1, 0, {0, 0, 0, 0});
  expectPixel(image, 3, 1, {1, 1, 1, 1});
  expectPixel(image, 7, 0, {1, 1, 1, 1});
  // At opacity 0.5 the unadjusted layers show where it does not reach.
  f.layers[1].opacity = 0.5;
  const gfx::ImageRef half = renderer->render(f, viewOf(f)).image;
  expectPixel(half, 0, 1, {0, 0, 0, 0.5f}, 1e-3f);
  expectPixel(half, 5, 1, {kHalfGrey, kHalfGrey, kHalfGrey, 1}, 1e-3f);
}

SceneFrame blurredEdge() {
  SceneFrame f =
      frameOf(64, 16, {solid(0, 0, 32, 16, {1, 1, 1, 1}), solid(32, 0, 32, 16, {0, 0, 0, 1})});
  SceneLayer adjust = adjustment(f, {"tarn.gaussianBlur"});
  adjust.effects[0].params.emplace_back("amount", 3.0);
  f.layers.push_back(adjust);
  return f;
}

TEST_F(RendererTest, AdjustmentLayerBlur) {
  const SceneFrame f = blurredEdge();
  const gfx::ImageRef image = renderer->render(f, viewOf(f)).image;
  ASSERT_TRUE(image);
  const float left = image->readPixel(30, 8).r, right = image->readPixel(33, 8).r;
  EXPECT_GT(left, right);
  EXPECT_LT(left, 0.999f);
  EXPECT_GT(right, 0.001f);
  // Far from the edge the picture stays as it was.
  expectPixel(image, 16, 8, {1, 1, 1, 1}, 1e-3f);
  expectPixel(image, 48, 8, {0, 0, 0, 1}, 1e-3f);
  // At the composition's edge the blur reads transparency from outside it.
  EXPECT_LT(image->readPixel(0, 8).a, 0.99f);
}

// An adjustment over the whole frame reads the frame's own texels; one
// inside a larger view reads a copy. A chain of effects must give the same
// composition pixels either way, at full strength or not, on whole pixels
// or off them, and a frame kept from an earlier render must stay as it was.
TEST_F(RendererTest, FrameWideAdjustmentReadsTheFrameAsItReadsACopy) {
  for (const double opacity : {1.0, 0.6})
    for (const double shift : {0.0, 0.5}) {
      SCOPED_TRACE("opacity " + std::to_string(opacity) + ", shifted " + std::to_string(shift));
      SceneFrame f = barsOverGround();
      SceneLayer adjust = adjustment(f, {"tarn.gaussianBlur", "tarn.gaussianBlur"}, opacity);
      adjust.effects[0].params.emplace_back("amount", 4.0);
      adjust.effects[1].params.emplace_back("amount", 2.0);
      f.layers.push_back(adjust);
      constexpr int m = 8;
      View framed;
      framed.width = 24 + 2 * m;
      framed.height = 16 + 2 * m;
      framed.transform = {1, 0, 0, 1, m + shift, m};
      framed.background = false;
      View exact = viewOf(f, false);
      exact.transform.e = shift;
      const gfx::ImageRef copied = renderer->render(f, framed).image;
      const gfx::ImageRef inPlace = renderer->render(f, exact).image;
      ASSERT_TRUE(copied && inPlace);
      std::vector<float> before(inPlace->pixels().bytes.size() / 4);
      std::memcpy(before.data(), inPlace->pixels().bytes.data(), before.size() * 4);
      float worst = 0;
      // Within the two blurs' reach of the composition's edge the larger view
      // keeps what spreads past it, so only pixels beyond that reach compare.
      for (int y = 6; y < 16 - 6; ++y)
        for (int x = 6; x < 24 - 6; ++x) {
          const gfx::Color4f p = inPlace->readPixel(x, y), q = copied->readPixel(x + m, y + m);
          worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b),
                            std::abs(p.a - q.a)});
        }
      EXPECT_EQ(worst, 0.0f);
      // The two blurs spread the bar's edge over both sides of it.
      EXPECT_LT(inPlace->readPixel(9, 8).r, 0.99f);
      if (opacity == 1 && shift == 0) {
        EXPECT_GT(inPlace->readPixel(9, 8).r, 0.21f);
      }
      // Drawing the next frame leaves the one handed out before untouched.
      f.layers[1] = solid(3, 2, 6, 12, {0, 0, 0, 1});
      ASSERT_TRUE(renderer->render(f, exact).image);
      EXPECT_EQ(std::memcmp(before.data(), inPlace->pixels().bytes.data(), before.size() * 4), 0);
    }
}

// A composition on whole pixels takes the adjusted texels straight from the
// work texture; turned a quarter it goes through the canvas. Both must agree
// on every pixel, the margin outside the composition included.
TEST_F(RendererTest, AdjustedTexelsLandAsTheCanvasWouldDrawThem) {
  SceneFrame f = barsOverGround();
  SceneLayer adjust = adjustment(f, {"tarn.gaussianBlur"});
  adjust.effects[0].params.emplace_back("amount", 6.0);
  f.layers.push_back(adjust);
  constexpr int m = 4;
  View straight;
  straight.width = 24 + 2 * m;
  straight.height = 16 + 2 * m;
  straight.transform = {1, 0, 0, 1, m, m};
  View turned;
  turned.width = 16 + 2 * m;
  turned.height = 24 + 2 * m;
  turned.transform = {0, 1, -1, 0, 16 + m, m};                 // (x, y) → (16 + m − y, x + m)
  const gfx::ImageRef a = renderer->render(f, straight).image; // kept: the next render draws apart
  const gfx::ImageRef b = renderer->render(f, turned).image;
  ASSERT_TRUE(a && b);
  const gfx::Image& first = *a;
  int differing = 0;
  for (int y = 0; y < straight.height; ++y)
    for (int x = 0; x < straight.width; ++x) {
      const gfx::Color4f p = first.readPixel(x, y), q = b->readPixel(turned.width - 1 - y, x);
      const float d = std::max(
          {std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)});
      differing += d > 1e-5f;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(first.readPixel(1, 10).a, 0.0f); // outside the composition
  EXPECT_GT(first.readPixel(m, 10).a, 0.5f);
}

// Writes values the full-strength fade must clear (negatives, NaN, -0,
// colour under a zero alpha) beside ordinary ones, eight kinds across, and
// tells where its last result went.
class SignsEffect : public effects::Effect {
public:
  explicit SignsEffect(const std::byte** wrote) : wrote_(wrote) {}
  int padding(const core::SceneEffect&, double) override { return 0; }
  void encode(wgpu::CommandEncoder&, const core::SceneEffect&, double, const wgpu::Texture&,
              const wgpu::Texture& destination, const effects::LayerTextures&) override {
    static const float kinds[8][4] = {{0.5f, -1, NAN, 1},
                                      {0.25f, 0.25f, 0.25f, -0.0f},
                                      {-0.0f, 0.1f, 0, 0.5f},
                                      {INFINITY, 0.2f, 0.3f, NAN},
                                      {0.1f, 0.2f, 0.3f, 0.4f},
                                      {1e-45f, -1e-45f, 2, 1},
                                      {-INFINITY, 0.5f, 0.5f, INFINITY},
                                      {0.3f, 0.3f, 0.3f, 0}};
    for (int y = 0; y < destination.height(); ++y)
      for (int x = 0; x < destination.width(); ++x)
        std::memcpy(destination.row<float>(y) + 4 * x, kinds[(x + y) % 8], 16);
    *wrote_ = destination.data();
  }

private:
  const std::byte** wrote_;
};

// A full-strength adjustment over the whole frame hands its result to the
// surface as its pixels; a surface sharing its pixels with another owner
// has the result put down through the fade instead. Both must hold the same
// bits, with or without a background behind, and frames handed out before
// must stay as they were.
TEST_F(RendererTest, AdjustedResultTakenOverAsTheFadeWouldPutItDown) {
  const std::byte* wrote = nullptr;
  renderer->registry().addBuiltin("test.signs",
                                  [&wrote] { return std::make_unique<SignsEffect>(&wrote); });
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, double>> effects; // id and blur amount
    bool background;
    float backgroundAlpha;
    double dx;
    bool wholeFrame; // the result covers the surface
    double opacity = 100;
    float groundAlpha = 0.6f; // opaque: the ground alone writes every pixel
    int width = 21;           // 21: rows end in pixels left over from any group
    bool repeatEdges = false; // the blur's: an opaque frame stays opaque
    int groundLeft = 0;       // columns left of the ground stay clear
  };
  const Case cases[] = {
      {"blur", {{"tarn.gaussianBlur", 3}}, false, 1, 0, true},
      {"blur with the background behind", {{"tarn.gaussianBlur", 3}}, true, 1, 0, true},
      {"half-transparent background", {{"tarn.gaussianBlur", 3}}, true, 0.5f, 0, true},
      {"values the fade clears", {{"test.signs", 0}}, false, 1, 0, true},
      {"values the fade clears, background behind", {{"test.signs", 0}}, true, 1, 0, true},
      {"two effects", {{"tarn.gaussianBlur", 2}, {"tarn.gaussianBlur", 3}}, true, 1, 0, true},
      {"last effect mixed at half strength", {{"tarn.gaussianBlur", 3}}, true, 1, 0, true, 50},
      {"opaque ground", {{"tarn.gaussianBlur", 3}}, true, 1, 0, true, 100, 1},
      {"composition inside the view", {{"tarn.gaussianBlur", 3}}, true, 1, 3, false},
      {"composition off whole pixels", {{"tarn.gaussianBlur", 3}}, true, 1, 0.5, false},
      // Whole groups of eight: an opaque result needs no background behind.
      {"opaque result, background behind",
       {{"tarn.gaussianBlur", 3}},
       true,
       1,
       0,
       true,
       100,
       1,
       24,
       true},
      {"translucent result, background behind",
       {{"tarn.gaussianBlur", 3}},
       true,
       1,
       0,
       true,
       100,
       0.6f,
       24,
       true},
      // Wider than two of the blur's tiles (64 or 128 wide): clear on the
      // left, opaque in the middle, and a last tile that ends inside a group.
      {"opaque but for the left, background behind",
       {{"tarn.gaussianBlur", 3}},
       true,
       1,
       0,
       true,
       100,
       1,
       278,
       true,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = c.width;
    SceneFrame f =
        frameOf(w, 9,
                {solid(c.groundLeft, 0, w - c.groundLeft, 9, {0.2f, 0.3f, 0.4f, c.groundAlpha}),
                 solid(4, 2, 9, 5, {0.9f, 0.1f, 0.2f, 0.7f})},
                {0.3, 0.6, 0.1, c.backgroundAlpha});
    SceneLayer adjust = adjustment(f, {});
    for (const auto& [id, amount] : c.effects) {
      core::SceneEffect e;
      e.match = id;
      e.params.emplace_back("amount", amount);
      if (c.repeatEdges) e.params.emplace_back("repeatEdgePixels", true);
      adjust.effects.push_back(e);
    }
    adjust.effects.back().params.emplace_back("effect.opacity", c.opacity);
    f.layers.push_back(adjust);
    View v = viewOf(f, c.background);
    v.width = c.wholeFrame ? w : w + 6;
    v.transform = {1, 0, 0, 1, c.dx, 0};

    const gfx::SurfaceRef own = gfx::Surface::make(v.width, 9);
    ASSERT_TRUE(own);
    // A frame drawn and handed out before, still held.
    renderer->renderTo(*own, frameOf(w, 9, {solid(1, 1, 5, 5, {1, 1, 1, 1})}), v);
    const gfx::ImageRef earlier = own->snapshot();
    const gfx::PixelBytes earlierBytes = earlier->pixels().bytes;
    const bool signsLast = c.effects.back().first == "test.signs";
    renderer->renderTo(*own, f, v);
    const gfx::PixelBytes taken = own->snapshot()->pixels().bytes;
    EXPECT_TRUE(earlier->pixels().bytes == earlierBytes);
    if (signsLast) {
      EXPECT_EQ(own->pixels().bytes.data(), wrote) << "the result was copied";
    }

    const gfx::SurfaceRef shared = gfx::Surface::wrap(
        gfx::Pixels::make({v.width, 9, gfx::PixelFormat::RGBA32F, gfx::AlphaType::Premul}));
    ASSERT_TRUE(shared);
    renderer->renderTo(*shared, f, v);
    if (signsLast) {
      EXPECT_NE(shared->pixels().bytes.data(), wrote);
    }
    EXPECT_TRUE(shared->snapshot()->pixels().bytes == taken);

    // Drawn again while the last frame is held, the surface gives the same.
    const gfx::ImageRef held = own->snapshot();
    renderer->renderTo(*own, f, v);
    EXPECT_TRUE(own->snapshot()->pixels().bytes == taken);
    EXPECT_TRUE(held->pixels().bytes == taken);
  }
  // What the fade keeps, worked out by hand: a channel above 0 under an
  // alpha above 0, else 0 (row 0, so the kinds run along x).
  SceneFrame f = frameOf(21, 9, {solid(0, 0, 21, 9, {1, 1, 1, 1})});
  f.layers.push_back(adjustment(f, {"test.signs"}));
  const gfx::ImageRef image = renderer->render(f, viewOf(f)).image;
  ASSERT_TRUE(image);
  const float kept[8][4] = {
      {0.5f, 0, 0, 1},          {0, 0, 0, 0},      {0, 0.1f, 0, 0.5f},        {0, 0, 0, 0},
      {0.1f, 0.2f, 0.3f, 0.4f}, {1e-45f, 0, 2, 1}, {0, 0.5f, 0.5f, INFINITY}, {0, 0, 0, 0}};
  for (int x = 0; x < 21; ++x) {
    float got[4];
    std::memcpy(got, image->pixels().row(0) + 16 * x, 16);
    EXPECT_EQ(std::memcmp(got, kept[x % 8], 16), 0) << "at x " << x;
  }
}

TEST_F(RendererTest, SamePixelsOnAnyThreadCount) {
  const SceneFrame f = blurredEdge();
  std::vector<gfx::PixelBytes> results;
  for (int threads : {1, 4}) {
    core::setParallelThreadCount(threads);
    const gfx::ImageRef image = renderer->render(f, viewOf(f, true)).image;
    ASSERT_TRUE(image);
    results.push_back(image->pixels().bytes);
  }
  core::setParallelThreadCount(0);
  EXPECT_EQ(results[0], results[1]);
}

// The background may go down in the same pass as the frame's last layer;
// whichever way it goes, the frame must hold what drawing it behind the
// finished layers gives, to the bit.
TEST_F(RendererTest, BackgroundGoesBehindAsItsOwnDrawWould) {
  struct Case {
    const char* name;
    double scale, dx, dy;
    int top; // 0: the blur is the last layer, 1: a null layer above it, 2: a solid
    float backgroundAlpha;
  };
  const Case cases[] = {
      {"frame-wide blur last", 1, 0, 0, 0, 1},
      {"a null layer above the blur", 1, 0, 0, 1, 1},
      {"a solid above the blur", 1, 0, 0, 2, 1},
      {"half-transparent background", 1, 0, 0, 0, 0.5f},
      {"composition inside the view", 1, 5, 3, 0, 1},
      {"composition past the view's edge", 1, -7, -2, 0, 1},
      {"composition off whole pixels", 1, 2.5, 1, 0, 1},
      {"scaled view", 0.75, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneFrame f = blurredEdge();
    f.background = {0.3, 0.6, 0.1, c.backgroundAlpha};
    if (c.top == 1) f.layers.push_back(SceneLayer{});
    if (c.top == 2) f.layers.push_back(solid(10, 4, 8, 6, {0.1f, 0.2f, 0.9f, 0.6f}));
    View v;
    v.width = 64;
    v.height = 16;
    v.transform = {c.scale, 0, 0, c.scale, c.dx, c.dy};
    v.background = true;
    const gfx::ImageRef image = renderer->render(f, v).image;
    ASSERT_TRUE(image);
    const gfx::PixelBytes together = image->pixels().bytes;

    View bare = v;
    bare.background = false;
    const gfx::SurfaceRef apart = gfx::Surface::make(64, 16);
    ASSERT_TRUE(apart);
    renderer->renderTo(*apart, f, bare);
    // The blur leaves the composition's edge part transparent: the background shows there.
    EXPECT_LT(apart->readPixel(int(std::max(0.0, c.dx)), 8).a, 0.99f);
    gfx::Canvas& canvas = apart->canvas();
    canvas.save();
    canvas.resetMatrix();
    canvas.concat(toMatrix(v.transform));
    gfx::Paint paint;
    paint.color = {0.3f, 0.6f, 0.1f, c.backgroundAlpha};
    paint.blender = gfx::behindBlender();
    canvas.drawRect(gfx::Rect::makeWH(float(f.width), float(f.height)), paint);
    canvas.restore();
    EXPECT_TRUE(apart->snapshot()->pixels().bytes == together);
  }
}

// A first layer that covers the frame may leave out the clear before it;
// drawn onto a surface full of junk, every frame must come out as it does on
// a clean one.
TEST_F(RendererTest, FramesDrawnOverJunkComeOutAsOverAClearSurface) {
  struct Case {
    const char* name;
    int width;
    SceneLayer ground;
  };
  const core::Color grey{0.2, 0.25, 0.3, 1};
  SceneLayer matted = solid(0, 0, 48, 16, grey);
  matted.matte = std::make_shared<SceneLayer>(solid(0, 0, 24, 16, {1, 1, 1, 1}));
  SceneLayer copied = solid(0, 0, 48, 16, grey);
  copied.instances.emplace_back();
  const Case cases[] = {
      {"opaque ground over the frame", 48, solid(0, 0, 48, 16, grey)},
      {"ground past the frame's edges", 48, solid(-3, -2, 60, 20, grey)},
      {"half-transparent ground", 48, solid(0, 0, 48, 16, {0.2, 0.25, 0.3, 0.5})},
      {"ground at half opacity", 48, solid(0, 0, 48, 16, grey, 0.5)},
      {"ground in Multiply", 48, solid(0, 0, 48, 16, grey, 1, 2)},
      {"ground off whole pixels", 48, solid(0.5, 0, 48, 16, grey)},
      {"ground short of the edge", 48, solid(1, 0, 47, 16, grey)},
      {"frame width not in whole groups of eight", 44, solid(0, 0, 44, 16, grey)},
      {"ground with a matte", 48, matted},
      {"ground with copies", 48, copied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SceneFrame f = frameOf(c.width, 16,
                                 {c.ground, solid(5, 3, 9, 7, {0.9f, 0.1f, 0.2f, 0.7f}),
                                  solid(20, 6, 10, 5, {1, 1, 1, 1}, 0.6)});
    const View v = viewOf(f, false);
    const gfx::SurfaceRef clean = gfx::Surface::make(c.width, 16);
    const gfx::SurfaceRef junk = gfx::Surface::make(c.width, 16);
    ASSERT_TRUE(clean && junk);
    gfx::Pixels& pixels = junk->pixelsForWrite();
    const float values[] = {NAN, -2, 1e30f, -0.0f, 0.7f, INFINITY};
    auto* floats = reinterpret_cast<float*>(pixels.bytes.data());
    for (std::size_t i = 0; i < pixels.bytes.size() / 4; ++i)
      floats[i] = values[i % 6];
    renderer->renderTo(*clean, f, v);
    renderer->renderTo(*junk, f, v);
    EXPECT_TRUE(clean->snapshot()->pixels().bytes == junk->snapshot()->pixels().bytes);
  }
}

TEST_F(RendererTest, MotionBlurAveragesSamples) {
  const SceneFrame red = frameOf(4, 4, {solid(0, 0, 4, 4, {1, 0, 0, 1})});
  const SceneFrame empty = frameOf(4, 4, {});
  EXPECT_EQ(renderer->renderMotionBlur({}, viewOf(red)).image, nullptr);
  expectPixel(renderer->renderMotionBlur({red, empty}, viewOf(red)).image, 1, 1,
              {0.5f, 0, 0, 0.5f});
  const FrameResult three = renderer->renderMotionBlur({red, red, red}, viewOf(red));
  expectPixel(three.image, 1, 1, {1, 0, 0, 1});
  EXPECT_TRUE(three.cacheable);

  // One sample that must not be cached makes the whole frame uncacheable.
  SceneFrame marked = empty;
  marked.layers.push_back(adjustment(marked, {"test.uncacheable"}));
  EXPECT_FALSE(renderer->renderMotionBlur({red, marked, red}, viewOf(red)).cacheable);
  EXPECT_TRUE(renderer->renderMotionBlur({red, red}, viewOf(red)).cacheable);
}

// A plug-in effect that copies its source and, when asked to, marks its frame
// as one not to keep, as plug-in hosts do from encode.
class PluginEffect : public effects::Effect {
public:
  explicit PluginEffect(bool marks) : marks_(marks) {}
  int padding(const core::SceneEffect&, double) override { return 0; }
  void encode(wgpu::CommandEncoder&, const core::SceneEffect&, double, const wgpu::Texture& source,
              const wgpu::Texture& destination, const effects::LayerTextures&) override {
    for (int y = 0; y < destination.height(); ++y)
      std::memcpy(destination.row<float>(y), source.row<float>(y),
                  std::size_t(destination.width()) * 4 * sizeof(float));
    if (marks_) effects::markUncacheable();
  }

private:
  bool marks_;
};

TEST_F(RendererTest, EachFrameReportsWhatItsOwnEffectsSaid) {
  effects::Registry::addExternal("test.plugin.marking", [](gpu::Context&, const std::string&) {
    return std::make_unique<PluginEffect>(true);
  });
  effects::Registry::addExternal("test.plugin.quiet", [](gpu::Context&, const std::string&) {
    return std::make_unique<PluginEffect>(false);
  });
  const SceneFrame plain = frameOf(4, 4, {solid(0, 0, 4, 4, {1, 0, 0, 1})});
  struct Case {
    const char* effect;
    bool onLayer; // on the solid itself, else on an adjustment layer above it
    bool cacheable;
    bool plugin;
  };
  const Case cases[] = {
      {"test.uncacheable", false, false, false},  {"test.uncacheable", true, false, false},
      {"test.white", false, true, false},         {"test.plugin.marking", false, false, true},
      {"test.plugin.marking", true, false, true}, {"test.plugin.quiet", false, true, true},
      {"test.plugin.quiet", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.effect) + (c.onLayer ? " on the layer" : " on an adjustment"));
    SceneFrame f = plain;
    if (c.onLayer) {
      core::SceneEffect e;
      e.match = c.effect;
      f.layers[0].effects.push_back(e);
    } else {
      f.layers.push_back(adjustment(f, {c.effect}));
    }
    const FrameResult drawn = renderer->render(f, viewOf(f));
    ASSERT_TRUE(drawn.image);
    EXPECT_EQ(drawn.cacheable, c.cacheable);
    EXPECT_EQ(drawn.usedPluginEffect, c.plugin);
    // Nothing carries over: the next plain frame is cacheable and ran no plug-in.
    const FrameResult next = renderer->render(plain, viewOf(plain));
    EXPECT_TRUE(next.cacheable);
    EXPECT_FALSE(next.usedPluginEffect);
    // Drawn into the caller's surface, the frame reports the same.
    gfx::SurfaceRef own = gfx::Surface::make(4, 4);
    const FrameResult into = renderer->renderTo(*own, f, viewOf(f));
    EXPECT_EQ(into.image, nullptr);
    EXPECT_EQ(into.cacheable, c.cacheable);
    EXPECT_EQ(into.usedPluginEffect, c.plugin);
  }
}

TEST_F(RendererTest, AMarkLeftOutsideAFrameDoesNotSpoilTheNext) {
  effects::markUncacheable();
  const SceneFrame f = frameOf(4, 4, {solid(0, 0, 4, 4, {1, 0, 0, 1})});
  EXPECT_TRUE(renderer->render(f, viewOf(f)).cacheable);
  EXPECT_FALSE(effects::takeUncacheable());
}

} // namespace
} // namespace tarn::render

namespace tarn::render {
namespace {

TEST_F(RendererTest, FlatPictureOfAWideLayerStaysWithinTheCap) {
  SceneLayer wide = solid(500, 20, 10000, 100, {0, 1, 0, 1}, 0.25, 2);
  const FlatPicture flat = renderer->flatPicture(wide, 1.0, false);
  ASSERT_TRUE(flat.image);
  EXPECT_LE(flat.image->width(), 4096);
  EXPECT_GE(flat.image->width(), 3900); // reduced, not cropped
  EXPECT_EQ(flat.padding, 0);
  // Drawn alone: untransformed, opaque and Normal whatever the layer says.
  expectPixel(flat.image, flat.image->width() / 2, flat.image->height() / 2, {0, 1, 0, 1});

  // An effect's padding is rounded and recomputed at the reduced scale.
  core::SceneEffect blur;
  blur.match = "tarn.gaussianBlur";
  blur.params.emplace_back("amount", 40.0);
  wide.effects.push_back(blur);
  const FlatPicture padded = renderer->flatPicture(wide, 1.0, false);
  ASSERT_TRUE(padded.image);
  EXPECT_LE(padded.image->width(), 4096);
  EXPECT_GT(padded.padding, 0);
}

TEST_F(RendererTest, FlatPictureCarriesTheMatteWhereItLiesOverTheLayer) {
  // The layer sits at x = 4 in the composition; the matte covers x < 6 there.
  SceneLayer layer = solid(4, 0, 4, 2, {1, 0, 0, 1});
  layer.matte = std::make_shared<SceneLayer>(solid(0, 0, 6, 2, {1, 1, 1, 1}));
  const FlatPicture flat = renderer->flatPicture(layer, 1.0, true);
  ASSERT_TRUE(flat.image);
  ASSERT_EQ(flat.image->width(), 4);
  expectPixel(flat.image, 1, 1, {1, 0, 0, 1});
  expectPixel(flat.image, 2, 1, {0, 0, 0, 0});
  expectPixel(renderer->flatPicture(layer, 1.0, false).image, 3, 1, {1, 0, 0, 1});
}

TEST_F(RendererTest, EffectLayersAreDrawnInTheWorkGrid) {
  core::SceneEffect effect;
  effect.links.emplace_back("effect.mask",
                            std::make_shared<SceneLayer>(solid(3, 0, 2, 1, {0, 0, 1, 1})));
  effect.links.emplace_back("missing", nullptr);
  const SceneFrame f = frameOf(8, 4, {});
  auto layers = renderer->effectLayers(effect, {1, 0, 0, 1, -2, 0}, 4, 2, viewOf(f));
  ASSERT_EQ(layers.size(), 1u);
  const wgpu::Texture& t = layers.at("effect.mask");
  ASSERT_EQ(t.width(), 4);
  auto blue = [&](int x, int y) { return t.row<float>(y)[4 * x + 2]; };
  EXPECT_FLOAT_EQ(blue(0, 0), 0); // composition x = 2
  EXPECT_FLOAT_EQ(blue(1, 0), 1); // composition x = 3
  EXPECT_FLOAT_EQ(blue(2, 0), 1);
  EXPECT_FLOAT_EQ(blue(3, 0), 0);
  EXPECT_FLOAT_EQ(blue(1, 1), 0);
}

// Within the side limit but over the device's byte limit: the device refuses
// the texture, and nothing may be drawn into its missing texels.
TEST_F(RendererTest, WorkTexturesOverTheDeviceLimitAreNotHandedOut) {
  constexpr int kWide = gpu::cpu::kMaxTextureSide, kTall = 8193;
  ASSERT_GT(std::uint64_t(kWide) * kTall * 16, gpu::cpu::kMaxTextureBytes);
  EXPECT_FALSE(renderer->workTexture(kWide, kTall));
  EXPECT_EQ(renderer->workTextureCount(), 0u);

  core::SceneEffect effect;
  effect.links.emplace_back("effect.mask",
                            std::make_shared<SceneLayer>(solid(0, 0, 2, 1, {0, 0, 1, 1})));
  const SceneFrame f = frameOf(8, 4, {});
  EXPECT_TRUE(renderer->effectLayers(effect, {1, 0, 0, 1, 0, 0}, kWide, kTall, viewOf(f)).empty());
  EXPECT_EQ(renderer->scratchCount(), 0u);
}

TEST_F(RendererTest, AdjustmentIdentityTolerance) {
  // Within 1e-6 of the centre the layer applies in place; a visible move
  // goes through its own rectangle.
  SceneFrame f = frameOf(8, 2, {solid(0, 0, 8, 2, {0, 0, 0, 1})});
  f.layers.push_back(adjustment(f, {"test.white"}, 1, 5e-7, 0));
  expectPixel(renderer->render(f, viewOf(f)).image, 0, 0, {1, 1, 1, 1});
  f.layers[1] = adjustment(f, {"test.white"}, 1, 0, -1);
  const gfx::ImageRef moved = renderer->render(f, viewOf(f)).image;
  expectPixel(moved, 0, 0, {1, 1, 1, 1});
  expectPixel(moved, 0, 1, {0, 0, 0, 0});
}

// A layer style that refracts what lies behind it.
// Passes the layer through unchanged.
class BackdropEffect : public FillEffect {
public:
  BackdropEffect() : FillEffect(true) {}
  int padding(const core::SceneEffect&, double) override { return 3; }
  bool wantsBackdrop() override { return true; }
};

TEST_F(RendererTest, BackdropEffectsGrowTheFrameAndCutItBack) {
  renderer->registry().addBuiltin("tarn.dropShadow",
                                  [] { return std::make_unique<BackdropEffect>(); });
  SceneLayer styled = solid(0, 0, 2, 2, {1, 0, 0, 1});
  core::SceneEffect style;
  style.match = "tarn.dropShadow";
  styled.effects.push_back(style);
  const SceneFrame f = frameOf(8, 8, {styled, solid(6, 6, 2, 2, {0, 1, 0, 1})});
  // A view of the middle of the composition: growth reaches beyond it.
  View v = viewOf(f, true);
  v.width = 4;
  v.height = 4;
  v.transform.e = -2;
  v.transform.f = -2;
  const gfx::ImageRef image = renderer->render(f, v).image;
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 4);
  // The grown frame (the styled layer's picture is drawn into the pixels
  // its effect reads, on no scratch surface).
  EXPECT_EQ(renderer->scratchCount(), 1u);
  expectPixel(image, 0, 0, {0, 0, 0, 1});
  expectPixel(image, 3, 3, {0, 0, 0, 1});
  v.transform.e = -1;
  v.transform.f = -1;
  expectPixel(renderer->render(f, v).image, 0, 0, {1, 0, 0, 1});
  v.transform.e = -4;
  v.transform.f = -4;
  expectPixel(renderer->render(f, v).image, 3, 3, {0, 1, 0, 1});
}

} // namespace
} // namespace tarn::render

namespace tarn::render {
namespace {

TEST_F(RendererTest, SmallCompositionRendersToHandComputedPixels) {
  // A grey solid; a nested composition in Screen holding a red solid over its
  // left half; a blue solid cut by an alpha matte to its top half; a blur
  // adjustment over everything. Points are far from every edge, where the
  // blur leaves flat colour as it was.
  auto nested = std::make_shared<SceneFrame>(frameOf(64, 64, {solid(0, 0, 32, 64, {1, 0, 0, 1})}));
  SceneLayer blue = solid(8, 8, 40, 48, {0, 0, 1, 1});
  blue.matte = std::make_shared<SceneLayer>(solid(0, 0, 128, 32, {1, 1, 1, 1}));
  SceneFrame f = frameOf(
      128, 64, {solid(0, 0, 128, 64, {0.5, 0.5, 0.5, 1}), nestedLayer(nested, 64, 0, 6), blue});
  SceneLayer blur = adjustment(f, {"tarn.gaussianBlur"});
  blur.effects[0].params.emplace_back("amount", 2.0);
  f.layers.push_back(blur);
  const gfx::ImageRef image = renderer->render(f, viewOf(f, true)).image;
  ASSERT_TRUE(image);

  // Screen in encoded terms: 1 − (1 − 0.5)(1 − red) = (1, 0.5, 0.5).
  expectPixel(image, 80, 32, {1, kHalfGrey, kHalfGrey, 1}, 2e-3f);
  expectPixel(image, 112, 32, {kHalfGrey, kHalfGrey, kHalfGrey, 1}, 2e-3f);
  expectPixel(image, 24, 16, {0, 0, 1, 1}, 2e-3f);                         // blue under the matte
  expectPixel(image, 24, 48, {kHalfGrey, kHalfGrey, kHalfGrey, 1}, 2e-3f); // cut away

  fixtures::savePicture(image, "composition.png");
}

} // namespace
} // namespace tarn::render

namespace tarn::render {
namespace {

// A frame drawn with a listener for its rows tells of each row as the last
// pass over it writes it: once, holding then what the frame ends with, the
// frame's bytes the same as drawn without a listener. Rows a last pass that
// is no walk over rows leaves are told of by nobody.
TEST_F(RendererTest, RowsAreToldOfOnceAsTheLastPassWritesThem) {
  enum class Told { All, Some, None };
  struct Case {
    const char* name;
    SceneFrame frame;
    View view;
    Told told;
  };
  // Half see-through layers over a transparent frame: the background that
  // goes behind them last changes what they left in every row.
  const SceneFrame open =
      frameOf(24, 16,
              {solid(2, 2, 12, 8, {1, 0.5, 0.2, 0.6}), solid(8, 6, 14, 9, {0.1, 0.4, 1, 1}, 0.5),
               solid(0, 0, 3, 16, {0.9, 0.9, 0.2, 0.3})},
              {0.3, 0.6, 0.1, 1});
  View inside = viewOf(open, true);
  inside.height = 24;
  inside.transform.f = 4;
  // A blur over the frame, then a bar: rows the blur changed are final
  // only when the bar's rows have gone down.
  SceneFrame blurThenBar = blurredEdge();
  blurThenBar.layers.push_back(solid(10, 4, 30, 6, {0.1, 0.2, 0.9, 0.6}));
  SceneFrame blurLast = blurredEdge();
  blurLast.background = {0.3, 0.6, 0.1, 1};
  const Case cases[] = {
      {"the background behind half see-through layers", open, viewOf(open, true), Told::All},
      {"the composition inside a taller view", open, inside, Told::Some},
      {"a bar over a blurred frame, without background", blurThenBar, viewOf(blurThenBar),
       Told::Some},
      {"a bar over a blurred frame, with the background", blurThenBar, viewOf(blurThenBar, true),
       Told::All},
      {"a frame-wide blur last, taking the background along", blurLast, viewOf(blurLast, true),
       Told::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = c.view.width, h = c.view.height;
    const gfx::SurfaceRef plain = gfx::Surface::make(w, h);
    const gfx::SurfaceRef listened = gfx::Surface::make(w, h);
    ASSERT_TRUE(plain && listened);
    renderer->renderTo(*plain, c.frame, c.view);

    std::mutex mutex;
    std::vector<int> times(std::size_t(h), 0);
    std::vector<std::vector<std::byte>> rows(static_cast<std::size_t>(h));
    const gfx::Canvas::RowsDone rowsDone = [&](const gfx::Pixels& pixels, int top, int bottom) {
      std::lock_guard lock(mutex);
      for (int y = top; y < bottom; ++y) {
        ASSERT_GE(y, 0);
        ASSERT_LT(y, h);
        ++times[std::size_t(y)];
        const std::byte* row = pixels.row(y);
        rows[std::size_t(y)].assign(row, row + pixels.info.rowBytes());
      }
    };
    renderer->renderTo(*listened, c.frame, c.view, rowsDone);

    const gfx::Pixels& drawn = listened->pixels();
    EXPECT_TRUE(drawn.bytes == plain->pixels().bytes);
    int told = 0;
    for (int y = 0; y < h; ++y) {
      if (times[std::size_t(y)] == 0) continue;
      ++told;
      EXPECT_EQ(times[std::size_t(y)], 1) << "row " << y;
      EXPECT_EQ(std::memcmp(rows[std::size_t(y)].data(), drawn.row(y), drawn.info.rowBytes()), 0)
          << "row " << y << " changed after it was told of";
    }
    switch (c.told) {
    case Told::All:
      EXPECT_EQ(told, h);
      break;
    case Told::Some:
      EXPECT_GT(told, 0);
      EXPECT_LT(told, h);
      break;
    case Told::None:
      EXPECT_EQ(told, 0);
      break;
    }
  }
}

} // namespace
} // namespace tarn::render
