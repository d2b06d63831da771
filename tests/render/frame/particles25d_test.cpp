#include "render/frame/particles25d.h"

#include "core/base/isa.h"
#include "gfx/surface.h"
#include "render/frame/frame_fixtures.h"
#include "render/frame/particle_field.h"
#include "render/frame/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarn::render {
namespace {

using namespace fixtures;
using core::SceneFrame;
using core::SceneKind;
using core::SceneLayer;

// The same particles drawn one by one through the canvas, as separate draws.
gfx::ImageRef throughCanvas(int w, int h, const std::vector<ParticleDraw>& particles,
                            const ParticleLook& look) {
  gfx::SurfaceRef s = gfx::Surface::make(w, h);
  gfx::Canvas& c = s->canvas();
  for (const ParticleDraw& p : particles) {
    const gfx::Color4f colour{float(p.colour[0]), float(p.colour[1]), float(p.colour[2]),
                              float(p.alpha)};
    gfx::Paint paint;
    paint.antiAlias = true;
    const gfx::Rect oval{float(p.x - p.rx), float(p.y - p.ry), float(p.x + p.rx),
                         float(p.y + p.ry)};
    if (look.sprite) {
      paint.color.a = float(p.alpha);
      c.drawImageRect(look.sprite, look.spriteSource, oval, gfx::SamplingOptions::linear(), &paint,
                      false);
    } else if (look.softEdge * p.rx > 1) {
      const float L = float(std::min(std::max(1 - look.softEdge, 0.0), 1.0));
      std::vector<gfx::Color4f> colours;
      std::vector<float> stops;
      for (int i = 0; i <= 4; ++i) {
        const float t = float(i) / 4;
        gfx::Color4f stop = colour;
        stop.a *= 1 - (3 - 2 * t) * t * t;
        colours.push_back(stop);
        stops.push_back(L + (1 - L) * t);
      }
      paint.color = {1, 1, 1, 1};
      paint.shader = gfx::makeRadialGradient({0, 0}, 1, colours, stops, gfx::TileMode::Clamp,
                                             gfx::Matrix3::makeTranslate(float(p.x), float(p.y)) *
                                                 gfx::Matrix3::makeScale(float(p.rx), float(p.ry)));
      c.drawOval(oval, paint);
    } else {
      paint.color = colour;
      const float m = float(std::min(0.5 * p.rx, 0.5)), mv = float(m * p.ry / p.rx);
      c.drawOval({oval.left + m, oval.top + mv, oval.right - m, oval.bottom - mv}, paint);
    }
  }
  return s->snapshot();
}

ParticleDraw disc(double x, double y, double rx, double ry, double alpha, float r, float g,
                  float b) {
  ParticleDraw p;
  p.x = x;
  p.y = y;
  p.rx = rx;
  p.ry = ry;
  p.alpha = alpha;
  p.colour[0] = r;
  p.colour[1] = g;
  p.colour[2] = b;
  p.colour[3] = 1;
  return p;
}

TEST(Particles25DTest, OnePassMatchesDrawingOneByOne) {
  const std::vector<ParticleDraw> particles{
      disc(12.3, 14.1, 6, 6, 1, 1, 0, 0),       disc(18.7, 16.4, 9.5, 5, 0.6, 0, 1, 0),
      disc(30.2, 30.8, 4.2, 4.2, 0.8, 0, 0, 1), disc(40, 10, 3, 7, 1, 1, 1, 0),
      disc(-2, 20, 8, 8, 1, 1, 0, 1), // partly off the frame
  };
  gfx::SurfaceRef sprite = gfx::Surface::make(12, 8);
  sprite->canvas().clear({0.2f, 0.8f, 0.4f, 1});
  struct Case {
    const char* what;
    ParticleLook look;
    float tolerance;
  } cases[] = {
      {"hard", {0, nullptr, {}}, 0.2f},
      {"soft", {1, nullptr, {}}, 0.06f},
      {"half soft", {0.5, nullptr, {}}, 0.15f},
      {"sprite", {0, sprite->snapshot(), {2, 1, 10, 7}}, 0.2f},
  };
  for (const Case& c : cases) {
    gfx::SurfaceRef target = gfx::Surface::make(48, 40);
    drawParticleDiscs(target->pixelsForWrite(), particles, c.look);
    const gfx::ImageRef mine = target->snapshot();
    const gfx::ImageRef theirs = throughCanvas(48, 40, particles, c.look);
    double sumMine = 0, sumTheirs = 0, worst = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 48; ++x) {
        const gfx::Color4f a = mine->readPixel(x, y), b = theirs->readPixel(x, y);
        sumMine += a.a;
        sumTheirs += b.a;
        worst = std::max({worst, double(std::abs(a.r - b.r)), double(std::abs(a.g - b.g)),
                          double(std::abs(a.b - b.b)), double(std::abs(a.a - b.a))});
      }
    // Inside and far outside the discs the two agree exactly; at the edges
    // the coverage ramps differ by a fraction of a pixel.
    EXPECT_LT(worst, c.tolerance) << c.what;
    EXPECT_NEAR(sumMine, sumTheirs, 0.02 * sumTheirs) << c.what;
    const gfx::Color4f centre = mine->readPixel(30, 30), want = theirs->readPixel(30, 30);
    EXPECT_NEAR(centre.b, want.b, 2e-3) << c.what;
    EXPECT_NEAR(centre.a, want.a, 2e-3) << c.what;
  }
}

TEST(Particles25DTest, NeighboursDifferingInOneChannelKeepTheirOwnColour) {
  // Apart, so each centre holds one disc: the second differs from the first
  // in one of its colour channels or its opacity only.
  const ParticleDraw first = disc(10, 10, 5, 5, 0.9, 0.8, 0.4, 0.2);
  struct Case {
    const char* what;
    int channel; // 0..2 colour, 3 opacity
  } cases[] = {{"red", 0}, {"green", 1}, {"blue", 2}, {"opacity", 3}};
  for (const Case& c : cases) {
    ParticleDraw second = first;
    second.x = 30;
    (c.channel < 3 ? second.colour[c.channel] : second.alpha) = 0.1;
    gfx::SurfaceRef both = gfx::Surface::make(40, 20), alone = gfx::Surface::make(40, 20);
    drawParticleDiscs(both->pixelsForWrite(), {first, second}, {});
    drawParticleDiscs(alone->pixelsForWrite(), {second}, {});
    const gfx::Color4f p = both->snapshot()->readPixel(30, 10),
                       q = alone->snapshot()->readPixel(30, 10),
                       o = both->snapshot()->readPixel(10, 10);
    EXPECT_TRUE(p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a) << c.what;
    EXPECT_FALSE(o.r == p.r && o.g == p.g && o.b == p.b && o.a == p.a) << c.what;
  }
}

TEST(Particles25DTest, HardDiscCoverageIsTheEdgeRampAtEveryPixel) {
  // A hard disc shrunk by m = min(r / 2, 1/2) covers clamp(r − m + 1/2 − d)
  // of a pixel whose centre lies d from its own: checked over the whole
  // square around it, corners included, at fractional centres.
  struct Case {
    double x, y, r;
  } cases[] = {{10.5, 10.5, 0.3}, {11.27, 9.81, 1.2}, {12.9, 13.4, 2.6}, {15.33, 16.71, 7.4}};
  for (const Case& c : cases) {
    gfx::SurfaceRef target = gfx::Surface::make(32, 34);
    drawParticleDiscs(target->pixelsForWrite(), {disc(c.x, c.y, c.r, c.r, 1, 1, 1, 1)}, {});
    const gfx::ImageRef image = target->snapshot();
    const double edge = c.r - std::min(0.5 * c.r, 0.5) + 0.5;
    for (int y = 0; y < 34; ++y)
      for (int x = 0; x < 32; ++x) {
        const double d = std::hypot(x + 0.5 - c.x, y + 0.5 - c.y);
        const double want = std::min(std::max(edge - d, 0.0), 1.0);
        ASSERT_NEAR(image->readPixel(x, y).a, want, 1e-5) << c.r << ": " << x << "," << y;
      }
  }
}

TEST(Particles25DTest, SameOnAnyBandSplit) {
  // Many overlapping discs over band edges: the order per pixel is the list's.
  std::vector<ParticleDraw> particles;
  for (int i = 0; i < 200; ++i)
    particles.push_back(disc(5 + (i * 37) % 90, 3 + (i * 53) % 60, 2 + i % 7, 3 + i % 5,
                             0.3 + 0.7 * ((i * 11) % 10) / 10, float(i % 3 == 0), float(i % 3 == 1),
                             float(i % 3 == 2)));
  gfx::SurfaceRef a = gfx::Surface::make(100, 64), b = gfx::Surface::make(100, 64);
  drawParticleDiscs(a->pixelsForWrite(), particles, {});
  // Drawing them in two halves of the list onto the same target is the same
  // as one pass: each pixel takes them in order.
  const std::vector<ParticleDraw> first(particles.begin(), particles.begin() + 100),
      second(particles.begin() + 100, particles.end());
  drawParticleDiscs(b->pixelsForWrite(), first, {});
  drawParticleDiscs(b->pixelsForWrite(), second, {});
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 100; ++x) {
      const gfx::Color4f p = a->snapshot()->readPixel(x, y), q = b->snapshot()->readPixel(x, y);
      ASSERT_NEAR(p.r, q.r, 1e-6) << x << "," << y;
      ASSERT_NEAR(p.a, q.a, 1e-6) << x << "," << y;
    }
}

TEST(Particles25DTest, ManyParticlesKeepTheirOrderInEveryBand) {
  // More particles than one piece of the binning work, piled onto a small
  // frame, some blurred: one pass gives exactly what laying them one call
  // at a time gives, where the order cannot be anything but the list's.
  std::vector<ParticleDraw> particles;
  for (int i = 0; i < 9000; ++i) {
    ParticleDraw p = disc(3 + (i * 37) % 58, 2 + (i * 53) % 44, 1 + i % 4, 1 + i % 4,
                          0.2 + 0.7 * ((i * 11) % 10) / 10, float(i % 3 == 0), float(i % 3 == 1),
                          float(i % 3 == 2));
    if (i % 5 == 0) p.blur = 1.5;
    particles.push_back(p);
  }
  gfx::SurfaceRef once = gfx::Surface::make(64, 48), each = gfx::Surface::make(64, 48);
  drawParticleDiscs(once->pixelsForWrite(), particles, {});
  for (const ParticleDraw& p : particles)
    drawParticleDiscs(each->pixelsForWrite(), {p}, {});
  const gfx::ImageRef a = once->snapshot(), b = each->snapshot();
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const gfx::Color4f p = a->readPixel(x, y), q = b->readPixel(x, y);
      ASSERT_EQ(p.r, q.r) << x << "," << y;
      ASSERT_EQ(p.g, q.g) << x << "," << y;
      ASSERT_EQ(p.a, q.a) << x << "," << y;
    }
}

TEST(Particles25DTest, BlurredDiscCoverageIsTheErfcOfItsEdgeDistanceInEveryForm) {
  // One opaque white hard disc on a clear frame: every pixel's alpha is its
  // coverage, min(peak, erfc(d / (σ√2)) / 2) for d the first-order
  // distance past the shrunk radius, to the float. Blurs from near zero to
  // far wider than the frame, discs across its edges.
  struct Case {
    const char* what;
    double x, y, r, sigma;
  } cases[] = {
      {"typical", 20.37, 17.81, 3.2, 1.7},
      {"wide disc", 24.5, 20.5, 11.3, 2.6},
      {"sigma near zero", 12.2, 9.7, 2.4, 0.05},
      {"huge sigma", 30.1, 22.9, 4.1, 150},
      {"across the left edge", -1.6, 25.3, 6.2, 3.1},
      {"across the corner", 47.2, 39.4, 5, 4.4},
      {"smaller than a pixel", 10.5, 10.5, 0.4, 0.9},
  };
  for (core::Isa form : core::availableIsas()) {
    const core::IsaForTesting use(form);
    for (const Case& c : cases) {
      ParticleDraw p = disc(c.x, c.y, c.r, c.r, 1, 1, 1, 1);
      p.blur = c.sigma;
      gfx::SurfaceRef target = gfx::Surface::make(48, 40);
      drawParticleDiscs(target->pixelsForWrite(), {p}, {});
      const gfx::ImageRef image = target->snapshot();
      const double a = c.r - std::min(0.5 * c.r, 0.5);
      const double peak = 1 - std::exp(-(a * a) / (2 * c.sigma * c.sigma));
      const double reach = 3 * c.sigma + 1;
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x) {
          const double dx = x + 0.5 - c.x, dy = y + 0.5 - c.y;
          double want = 0;
          // The blur reaches 3σ + 1 past the disc's radius, over whole
          // pixels across and pixel centres down.
          if (x >= std::floor(c.x - c.r - reach) && x < std::ceil(c.x + c.r + reach) &&
              std::abs(dy) <= c.r + reach) {
            const double qx = dx / a, qy = dy / a, q = std::sqrt(qx * qx + qy * qy);
            const double gx = qx / a, gy = qy / a;
            const double d =
                q > 1e-9 ? (q - 1) * q / std::max(1e-12, std::sqrt(gx * gx + gy * gy)) : -a;
            want = std::min(peak, 0.5 * std::erfc(d / (c.sigma * 1.41421356237)));
          }
          ASSERT_EQ(image->readPixel(x, y).a, float(want))
              << c.what << " " << core::isaName(form) << " " << x << "," << y;
        }
    }
  }
}

// One particle layer facing the camera at depth 500, its box flat in depth
// unless asked otherwise.
SceneLayer particles(int count, double size) {
  SceneLayer l = layerOf(SceneKind::Particles, 0, 0);
  l.threeD = true;
  l.particleCount = count;
  l.particleSize = size;
  l.sizeRandom = 0;
  l.turbulence = 0;
  l.spaceWidth = 300;
  l.spaceHeight = 300;
  l.spaceDepth = 0;
  l.world.m[11] = 500;
  return l;
}

SceneFrame sceneOf(std::vector<SceneLayer> layers, int size = 96) {
  SceneFrame f = frameWith(size, size, std::move(layers));
  f.render.engine = 2;
  f.camera.zoom = 100;
  f.camera.centerX = f.camera.centerY = size / 2.0;
  return f;
}

double totalAlpha(const gfx::ImageRef& image) {
  double sum = 0;
  for (int y = 0; y < image->height(); ++y)
    for (int x = 0; x < image->width(); ++x)
      sum += image->readPixel(x, y).a;
  return sum;
}

TEST(Particles25DTest, ProjectedFarthestFirstAndTiesInGenerationOrder) {
  // A box flat in depth puts every particle at one depth, so the whole order
  // is the generation order; a deep box must come out farthest first. Both
  // hold thousands of particles, more than one piece of work.
  struct Case {
    double depth;
    int count;
  } cases[] = {{0, 6000}, {800, 6000}, {800, 3}};
  for (const Case& c : cases) {
    SceneLayer l = particles(c.count, 4);
    l.spaceDepth = c.depth;
    l.spaceWidth = l.spaceHeight = 400;
    const SceneFrame f = sceneOf({l});
    std::vector<Particle> cloud;
    const std::vector<ParticleDraw> draws =
        projectParticles(f.layers[0], f, viewFor(96, 96), 0.5, 0.5, cloud);
    // The same culling worked out here: in front of the camera and on the frame.
    std::vector<std::pair<double, double>> kept; // depth, x on the frame
    for (const Particle& p : cloud) {
      const double z = p.z + 500, x = 100 * p.x / z + 48, y = 100 * p.y / z + 48;
      const double r = 4 * 0.5 * 100 / z;
      if (z >= 1 && x + r >= 0 && x - r <= 96 && y + r >= 0 && y - r <= 96 && r >= 0.05)
        kept.push_back({z, x});
    }
    std::stable_sort(kept.begin(), kept.end(), [](auto& a, auto& b) { return a.first > b.first; });
    ASSERT_EQ(draws.size(), kept.size()) << c.depth;
    ASSERT_GT(draws.size(), 0u);
    for (std::size_t i = 0; i < draws.size(); ++i) {
      ASSERT_DOUBLE_EQ(draws[i].z, kept[i].first) << c.depth << " #" << i;
      ASSERT_NEAR(draws[i].x, kept[i].second, 1e-9) << c.depth << " #" << i;
    }
  }
}

void expectSameDraws(const std::vector<ParticleDraw>& got, const std::vector<ParticleDraw>& want,
                     const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const ParticleDraw &a = got[i], &b = want[i];
    ASSERT_TRUE(a.x == b.x && a.y == b.y && a.rx == b.rx && a.ry == b.ry && a.z == b.z &&
                a.alpha == b.alpha && a.blur == b.blur &&
                std::equal(a.colour, a.colour + 4, b.colour))
        << what << " #" << i;
  }
}

TEST(Particles25DTest, AReusedListHoldsOnlyThisLayersRecords) {
  // Whatever the list held before (more records, fewer, none), it ends up
  // as a fresh projection: no stale tail, no field left from before.
  const ParticleDraw junk = disc(-7, 1e6, 3, 9, 0.25, 0.5, 0.5, 0.5);
  struct Case {
    const char* what;
    std::size_t held;
    int count;
  } cases[] = {{"longer before", 9000, 3000},
               {"shorter before", 10, 3000},
               {"empty before", 0, 3000},
               {"nothing now", 500, 0}};
  for (const Case& c : cases) {
    SceneLayer l = particles(c.count, 4);
    l.spaceDepth = 800;
    l.spaceWidth = l.spaceHeight = 400;
    const SceneFrame f = sceneOf({l});
    std::vector<Particle> cloud;
    const std::vector<ParticleDraw> fresh =
        projectParticles(f.layers[0], f, viewFor(96, 96), 0.5, 0.5, cloud);
    std::vector<ParticleDraw> reused(c.held, junk);
    projectParticles(f.layers[0], f, viewFor(96, 96), 0.5, 0.5, cloud, reused);
    // Between what the shorter and the longer list held, so both are resized.
    if (c.count > 0) {
      ASSERT_GT(fresh.size(), 100u) << c.what;
      ASSERT_LT(fresh.size(), 9000u) << c.what;
    }
    expectSameDraws(reused, fresh, c.what);
  }
}

TEST(Particles25DTest, AFrameAfterALargerLayerIsTheSame) {
  // The renderer keeps its lists from frame to frame: a small layer drawn
  // after a large one must not show any of the large one's particles.
  Renderer renderer(sharedContext());
  const SceneFrame small = sceneOf({particles(40, 12)}), large = sceneOf({particles(4000, 6)});
  const gfx::ImageRef before = renderer.render(small, viewFor(96, 96)).image;
  ASSERT_GT(totalAlpha(before), 1);
  ASSERT_GT(totalAlpha(renderer.render(large, viewFor(96, 96)).image), totalAlpha(before));
  const gfx::ImageRef after = renderer.render(small, viewFor(96, 96)).image;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) {
      const gfx::Color4f p = before->readPixel(x, y), q = after->readPixel(x, y);
      ASSERT_TRUE(p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a) << x << "," << y;
    }
}

TEST(Particles25DTest, ClearingFirstIgnoresWhatThePixelsHeld) {
  const std::vector<ParticleDraw> discs{disc(20.5, 9, 6, 4, 0.7, 1, 0.5, 0),
                                        disc(26, 12, 5, 5, 0.5, 0, 0, 1)};
  for (const std::vector<ParticleDraw>& list : {discs, std::vector<ParticleDraw>{}}) {
    gfx::SurfaceRef clean = gfx::Surface::make(48, 40), dirty = gfx::Surface::make(48, 40);
    drawParticleDiscs(clean->pixelsForWrite(), list, {});
    dirty->canvas().clear({0.2f, 0.9f, 0.4f, 1});
    drawParticleDiscs(dirty->pixelsForWrite(), list, {}, true);
    const gfx::ImageRef a = clean->snapshot(), b = dirty->snapshot();
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 48; ++x) {
        const gfx::Color4f p = a->readPixel(x, y), q = b->readPixel(x, y);
        ASSERT_EQ(p.r, q.r) << list.size() << ": " << x << "," << y;
        ASSERT_EQ(p.g, q.g) << list.size() << ": " << x << "," << y;
        ASSERT_EQ(p.a, q.a) << list.size() << ": " << x << "," << y;
      }
  }
}

TEST(Particles25DTest, NothingWithoutCountOrSize) {
  Renderer renderer(sharedContext());
  EXPECT_GT(totalAlpha(renderer.render(sceneOf({particles(50, 12)}), viewFor(96, 96)).image), 1);
  for (auto [count, size] : {std::pair{0, 12.0}, {50, 0.0}, {50, -3.0}})
    EXPECT_EQ(totalAlpha(renderer.render(sceneOf({particles(count, size)}), viewFor(96, 96)).image),
              0)
        << count << " " << size;
}

// Horizontal and vertical extent of what is drawn around the frame's centre.
std::pair<int, int> extent(const gfx::ImageRef& image) {
  int w = 0, h = 0;
  const int c = image->width() / 2;
  for (int x = 0; x < image->width(); ++x)
    w += image->readPixel(x, c).a > 0.5f;
  for (int y = 0; y < image->height(); ++y)
    h += image->readPixel(c, y).a > 0.5f;
  return {w, h};
}

TEST(Particles25DTest, ATwoToOneSpriteGivesTwoToOneOvals) {
  Renderer renderer(sharedContext());
  SceneLayer l = particles(1, 200);
  l.spaceWidth = l.spaceHeight = 0; // the one particle at the centre
  l.particleSource = std::make_shared<SceneLayer>(solidLayer(0, 0, 40, 20, {1, 1, 1, 1}));
  const auto [w, h] = extent(renderer.render(sceneOf({l}), viewFor(96, 96)).image);
  // Size 200 at depth 500 through zoom 100: 40 pixels across, 20 down.
  EXPECT_NEAR(w, 40, 2);
  EXPECT_NEAR(h, 20, 2);
  // Without a sprite the disc is round.
  l.particleSource = nullptr;
  const auto [dw, dh] = extent(renderer.render(sceneOf({l}), viewFor(96, 96)).image);
  EXPECT_NEAR(dw, 40, 2);
  EXPECT_EQ(dw, dh);
}

TEST(Particles25DTest, SoftEdgeShapesTheDisc) {
  Renderer renderer(sharedContext());
  SceneLayer l = particles(1, 200); // radius 20 pixels
  l.spaceWidth = l.spaceHeight = 0;
  // Hard: opaque to within a pixel of the radius, nothing from the radius on.
  l.particleSoftEdge = 0;
  gfx::ImageRef hard = renderer.render(sceneOf({l}), viewFor(96, 96)).image;
  EXPECT_NEAR(hard->readPixel(48 + 18, 48).a, 1, 1e-4);
  EXPECT_EQ(hard->readPixel(48 + 20, 48).a, 0);
  EXPECT_EQ(hard->readPixel(48 - 21, 48).a, 0);
  // Fully soft: falling from the centre outwards.
  l.particleSoftEdge = 1;
  gfx::ImageRef soft = renderer.render(sceneOf({l}), viewFor(96, 96)).image;
  float last = 2;
  for (int d = 0; d < 20; d += 2) {
    const float a = soft->readPixel(48 + d, 48).a;
    EXPECT_LT(a, last) << d;
    last = a;
  }
  EXPECT_GT(soft->readPixel(48, 48).a, 0.95f);
  EXPECT_LT(soft->readPixel(48 + 10, 48).a, 0.75f);
  EXPECT_GT(soft->readPixel(48 + 10, 48).a, 0.25f);
}

TEST(Particles25DTest, DepthFadeFromNearestToFarthest) {
  Renderer renderer(sharedContext());
  // Particles along a line that runs away from the camera to the right.
  SceneLayer l = particles(5, 60);
  l.spaceWidth = 600;
  l.spaceHeight = 0;
  l.spaceDepth = 0;
  const double a = 50 * 3.14159265358979 / 180;
  l.world.m = {std::cos(a), 0, -std::sin(a), 0,   0, 1, 0, 0,
               std::sin(a), 0, std::cos(a),  700, 0, 0, 0, 1};
  l.particleColor = {1, 1, 1, 0.8};
  std::vector<Particle> cloud;
  generateParticles(particleSettings(l), cloud);
  // The nearest and farthest particle, and where they land.
  auto depth = [&](const Particle& p) { return std::sin(a) * p.x + 700; };
  auto screen = [&](const Particle& p) {
    return int(std::lround(100 * std::cos(a) * p.x / depth(p) + 48));
  };
  const auto [nearest, farthest] = std::minmax_element(
      cloud.begin(), cloud.end(), [&](auto& p, auto& q) { return depth(p) < depth(q); });
  // The fade runs over the depths of the particle box's corners.
  const double zmin = 700 - std::sin(a) * 300, zmax = 700 + std::sin(a) * 300;
  auto faded = [&](const Particle& p, double fade) {
    return 0.8 * (1 - fade * (depth(p) - zmin) / (zmax - zmin));
  };
  ASSERT_LT(faded(*farthest, 1), 0.15);
  ASSERT_GT(faded(*nearest, 1), 0.65);
  for (double fade : {0.0, 1.0}) {
    l.depthFade = fade;
    const gfx::ImageRef image = renderer.render(sceneOf({l}), viewFor(96, 96)).image;
    EXPECT_NEAR(image->readPixel(screen(*nearest), 48).a, faded(*nearest, fade), 0.02) << fade;
    EXPECT_NEAR(image->readPixel(screen(*farthest), 48).a, faded(*farthest, fade), 0.02) << fade;
  }
}

TEST(Particles25DTest, GlowIsLimitedToFour) {
  Renderer renderer(sharedContext());
  SceneLayer l = particles(30, 30);
  l.particleColor = {0.3, 0.2, 0.1, 1};
  std::vector<gfx::ImageRef> images;
  for (double glow : {0.0, 4.0, 8.0}) {
    l.glowIntensity = glow;
    l.glowSize = 40;
    images.push_back(renderer.render(sceneOf({l}), viewFor(96, 96)).image);
  }
  EXPECT_GT(totalAlpha(images[1]), totalAlpha(images[0]) * 1.05);
  for (int y = 0; y < 96; y += 5)
    for (int x = 0; x < 96; x += 5) {
      const gfx::Color4f p = images[1]->readPixel(x, y), q = images[2]->readPixel(x, y);
      ASSERT_EQ(p.r, q.r) << x << "," << y;
      ASSERT_EQ(p.a, q.a) << x << "," << y;
    }
}

} // namespace
} // namespace tarn::render
