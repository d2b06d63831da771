#include "render/frame/layers25d.h"

#include "effects/catalog/catalogue.h"
#include "effects/registry.h"

#include "render/frame/frame_fixtures.h"
#include "render/frame/renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace tarn::render {
namespace {

using namespace fixtures;
using core::SceneFrame;
using core::SceneKind;
using core::SceneLayer;

double area(const std::vector<Point2>& p) {
  double a = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point2 &u = p[i], &v = p[(i + 1) % p.size()];
    a += u.x * v.y - v.x * u.y;
  }
  return std::abs(a) / 2;
}

TEST(Layers25DTest, ClipPolygonKeepsTheNonNegativeSide) {
  const std::vector<Point2> square{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  struct Case {
    double a, b, c;
    std::size_t points;
    double area;
  } cases[] = {
      {1, 0, -1, 4, 12}, // x ≥ 1
      {-1, 0, 1, 4, 4},  // x ≤ 1
      {1, 1, -4, 3, 8},  // above the diagonal: a triangle
      {1, 0, 10, 4, 16}, // everything
      {1, 0, -10, 0, 0}, // nothing
      {0, 1, 0, 4, 16},  // an edge on the line stays
  };
  for (const Case& c : cases) {
    const auto out = clipPolygon(square, c.a, c.b, c.c);
    EXPECT_EQ(out.size(), c.points) << c.a << " " << c.b << " " << c.c;
    EXPECT_NEAR(area(out), c.area, 1e-9) << c.a << " " << c.b << " " << c.c;
    for (const Point2& p : out)
      EXPECT_GE(c.a * p.x + c.b * p.y + c.c, -1e-9);
  }
}

TEST(Layers25DTest, PieceBoundsMapProjectivelyAndGrowByTwo) {
  Piece piece;
  piece.polygon = {{0, 0}, {10, 0}, {10, 10}};
  core::Mat3 m;
  m.m = {2, 0, 5, 0, 2, 1, 0, 0, 1};
  gfx::Rect r = pieceBounds(piece, m);
  EXPECT_FLOAT_EQ(r.left, 3);
  EXPECT_FLOAT_EQ(r.top, -1);
  EXPECT_FLOAT_EQ(r.right, 27);
  EXPECT_FLOAT_EQ(r.bottom, 23);
  // w = 1 + x / 10: (10, 0) → (5, 0); a vertex whose divisor vanishes counts as (0, 0).
  m.m = {1, 0, 0, 0, 1, 0, 0.1, 0, 1};
  piece.polygon = {{10, 0}, {10, 10}, {-10, 0}};
  r = pieceBounds(piece, m);
  EXPECT_FLOAT_EQ(r.left, -2);
  EXPECT_FLOAT_EQ(r.right, 7);
  EXPECT_FLOAT_EQ(r.bottom, 7);
}

// A camera at the origin looking along +z, zoom f, centre (cx, cy).
struct Camera {
  double f = 100, cx = 32, cy = 32;
};

// A W × H layer turned about the vertical axis through its centre by `degrees`,
// centred at (x, 0, z) in camera space.
core::Mat4 turned(double w, double h, double degrees, double x, double z) {
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  core::Mat4 m;
  // translate(x, 0, z) × Ry × translate(−w/2, −h/2, 0)
  m.m = {c, 0, s, x - c * w / 2, 0, 1, 0, -h / 2, -s, 0, c, z + s * w / 2, 0, 0, 0, 1};
  return m;
}

// The plane's map into composition pixels through the camera.
core::Mat3 throughCamera(const core::Mat4& M, const Camera& cam) {
  const auto& m = M.m;
  core::Mat3 h;
  h.m = {cam.f * m[0] + cam.cx * m[8],
         cam.f * m[1] + cam.cx * m[9],
         cam.f * m[3] + cam.cx * m[11],
         cam.f * m[4] + cam.cy * m[8],
         cam.f * m[5] + cam.cy * m[9],
         cam.f * m[7] + cam.cy * m[11],
         m[8],
         m[9],
         m[11]};
  return h;
}

SceneLayer plane3D(core::Color colour, double degrees, double z, double x = 0, double w = 100,
                   double h = 100) {
  SceneLayer l = solidLayer(0, 0, w, h, colour);
  l.threeD = true;
  l.world = turned(w, h, degrees, x, z);
  l.matrix = throughCamera(l.world, Camera{});
  return l;
}

SceneFrame scene(std::vector<SceneLayer> layers) {
  SceneFrame f = frameWith(64, 64, std::move(layers));
  f.render.engine = 2;
  f.camera.zoom = 100;
  f.camera.centerX = f.camera.centerY = 32;
  return f;
}

TEST(Layers25DTest, BspDrawsBackToFrontFromEitherSide) {
  // Two planes crossing at x = 0, z = 300, seen from the camera at the origin.
  SceneFrame f = scene({plane3D({1, 0, 0, 1}, 45, 300), plane3D({0, 1, 0, 1}, -45, 300)});
  std::vector<LayerPlane> planes;
  std::vector<core::Mat3> toComp;
  for (const SceneLayer& l : f.layers) {
    planes.push_back(layerPlane(f.camera, l));
    toComp.push_back(l.matrix);
  }
  const std::vector<const SceneLayer*> run{&f.layers[0], &f.layers[1]};
  auto root = buildBsp(runPieces(run, planes, {0, 0}), planes, toComp);
  auto order = drawingOrder(root.get(), planes);
  // The second layer is cut in two by the first's plane; its far half comes
  // first, its near half last.
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0]->layer, 1);
  EXPECT_EQ(order[1]->layer, 0);
  EXPECT_EQ(order[2]->layer, 1);
  EXPECT_TRUE(order[0]->cut);
  EXPECT_TRUE(order[2]->cut);
  auto meanZ = [&](const Piece& p) {
    double z = 0;
    for (const Point2& v : p.polygon)
      z += planes[1].O.z + planes[1].U.z * v.x + planes[1].V.z * v.y;
    return z / double(p.polygon.size());
  };
  EXPECT_GT(meanZ(*order[0]), meanZ(*order[2]));

  // Seen from behind the first plane (its other side towards the eye), the
  // order of the halves turns round.
  for (LayerPlane& p : planes) {
    p.n = {-p.n.x, -p.n.y, -p.n.z};
    p.d = -p.d;
  }
  root = buildBsp(runPieces(run, planes, {0, 0}), planes, toComp);
  order = drawingOrder(root.get(), planes);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_GT(meanZ(*order[0]), meanZ(*order[2]));
}

// A w × h layer turned about x, then about y, through its centre, the
// centre placed at c in camera space.
core::Mat4 placedInSpace(double w, double h, double aboutX, double aboutY, core::Vec3 c) {
  const double cx = std::cos(aboutX), sx = std::sin(aboutX);
  const double cy = std::cos(aboutY), sy = std::sin(aboutY);
  // R = Ry × Rx; world = translate(c) × R × translate(−w/2, −h/2, 0).
  const double r[9] = {cy, sy * sx, sy * cx, 0, cx, -sx, -sy, cy * sx, cy * cx};
  core::Mat4 m;
  for (int i = 0; i < 3; ++i) {
    m.m[std::size_t(4 * i)] = r[3 * i];
    m.m[std::size_t(4 * i + 1)] = r[3 * i + 1];
    m.m[std::size_t(4 * i + 2)] = r[3 * i + 2];
    const double centre = i == 0 ? c.x : i == 1 ? c.y : c.z;
    m.m[std::size_t(4 * i + 3)] = centre - r[3 * i] * w / 2 - r[3 * i + 1] * h / 2;
  }
  return m;
}

// The side of the line from a to b that p lies on, in pixels (positive to
// the left going from a to b in y-down pixels).
double sideOf(Point2 a, Point2 b, Point2 p) {
  const double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
  if (length < 1e-12) return 1e30;
  return (dx * (p.y - a.y) - dy * (p.x - a.x)) / length;
}

// Whether the convex polygon holds p: 1 inside, 0 outside, -1 within `margin`
// of an edge.
int holds(const std::vector<Point2>& polygon, Point2 p, double margin) {
  double orientation = 0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point2 &a = polygon[i], &b = polygon[(i + 1) % polygon.size()];
    orientation += a.x * b.y - b.x * a.y;
  }
  const double sign = orientation >= 0 ? 1 : -1;
  bool inside = true, near = false;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const double d = sign * sideOf(polygon[i], polygon[(i + 1) % polygon.size()], p);
    if (d > 1e29) continue;
    near = near || std::abs(d) < margin;
    inside = inside && d > 0;
  }
  // Near an edge's line but far outside the polygon is no matter.
  if (near) {
    bool withinGrown = true;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const double d = sign * sideOf(polygon[i], polygon[(i + 1) % polygon.size()], p);
      withinGrown = withinGrown && (d > 1e29 || d > -margin);
    }
    if (withinGrown) return -1;
  }
  return inside ? 1 : 0;
}

// Random sets of planes in front of the camera, drawn in the tree's order as
// a painter would, checked against a ray cast through each sample: the
// nearest plane under a sample must be the last one drawn there.
TEST(Layers25DTest, TheDrawingOrderMatchesARayCastOverRandomPlanes) {
  constexpr double kF = 1000, kWidth = 960, kHeight = 540;
  const Camera cam{kF, kWidth / 2, kHeight / 2};
  std::mt19937 random(20261215);
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  std::size_t covered = 0, wrong = 0;
  for (const auto& [runs, count] : {std::pair{150, 6}, std::pair{30, 12}}) {
    for (int run = 0; run < runs; ++run) {
      SceneFrame f = scene({});
      for (int i = 0; i < count; ++i) {
        const double w = uniform(150, 600), h = uniform(150, 600);
        SceneLayer l = solidLayer(0, 0, w, h, {1, 1, 1, 1});
        l.threeD = true;
        l.world = placedInSpace(w, h, uniform(-1.2, 1.2), uniform(-1.2, 1.2),
                                {uniform(-450, 450), uniform(-250, 250), uniform(900, 1800)});
        l.matrix = throughCamera(l.world, cam);
        f.layers.push_back(l);
      }
      std::vector<LayerPlane> planes;
      std::vector<core::Mat3> toComp, toLayer;
      std::vector<const SceneLayer*> layers;
      for (const SceneLayer& l : f.layers) {
        planes.push_back(layerPlane(f.camera, l));
        toComp.push_back(l.matrix);
        toLayer.push_back(l.matrix.inverse());
        layers.push_back(&l);
      }
      const auto root = buildBsp(runPieces(layers, planes, std::vector<double>(layers.size(), 0)),
                                 planes, toComp);
      const auto order = drawingOrder(root.get(), planes);
      std::vector<std::vector<Point2>> outlines;
      for (const Piece* p : order) {
        std::vector<Point2> mapped;
        for (const Point2& v : p->polygon)
          mapped.push_back(mapProjective(toComp[std::size_t(p->layer)], v));
        outlines.push_back(std::move(mapped));
      }
      for (double Y = 2; Y < kHeight; Y += 6)
        for (double X = 2; X < kWidth; X += 6) {
          const Point2 sample{X, Y};
          // The painter: the last piece drawn over the sample.
          std::int64_t drawn = -1;
          bool nearEdge = false;
          for (std::size_t k = 0; k < order.size() && !nearEdge; ++k) {
            const int h = holds(outlines[k], sample, 0.75);
            nearEdge = h < 0;
            if (h > 0) drawn = order[k]->layer;
          }
          if (nearEdge) continue;
          // The ray: the nearest layer whose rectangle it passes through.
          std::int64_t nearest = -1;
          double nearestZ = 1e300;
          int hits = 0;
          for (std::size_t i = 0; i < layers.size(); ++i) {
            const Point2 p = mapProjective(toLayer[i], sample);
            if (p.x < 0 || p.y < 0 || p.x > layers[i]->size.x || p.y > layers[i]->size.y) continue;
            const double z = planes[i].O.z + planes[i].U.z * p.x + planes[i].V.z * p.y;
            if (z < 1) continue;
            ++hits;
            if (z < nearestZ) nearestZ = z, nearest = std::int64_t(i);
          }
          if (hits < 2) continue;
          ++covered;
          if (drawn != nearest) {
            ++wrong;
            ADD_FAILURE_AT(__FILE__, __LINE__)
                << "run " << run << " of " << count << " layers, sample " << X << "," << Y
                << ": drawn " << drawn << ", nearest " << nearest;
            if (wrong > 5) return;
          }
        }
    }
  }
  // The random scenes must overlap enough for the check to mean something.
  EXPECT_GT(covered, 50000u);
  EXPECT_EQ(wrong, 0u) << "of " << covered << " samples under two or more planes";
}

gfx::Color4f at(const gfx::ImageRef& image, int x, int y) {
  return image->readPixel(x, y);
}

TEST(Layers25DTest, CrossingLayersInterleave) {
  Renderer renderer(sharedContext());
  // Red turns its right half towards the eye, green its left half; green is
  // above in the stack, yet red shows where it is nearer.
  const SceneFrame f = scene({plane3D({1, 0, 0, 1}, 45, 300), plane3D({0, 1, 0, 1}, -45, 300)});
  const gfx::ImageRef image = renderer.render(f, viewFor(64, 64)).image;
  ASSERT_TRUE(image);
  const gfx::Color4f left = at(image, 24, 32), right = at(image, 40, 32);
  EXPECT_NEAR(left.g, 1, 1e-3);
  EXPECT_NEAR(left.r, 0, 1e-3);
  EXPECT_NEAR(right.r, 1, 1e-3);
  EXPECT_NEAR(right.g, 0, 1e-3);
}

TEST(Layers25DTest, CoplanarLayersKeepTheirStackingOrder) {
  Renderer renderer(sharedContext());
  for (bool swap : {false, true}) {
    SceneLayer a = plane3D({1, 0, 0, 1}, 20, 300), b = plane3D({0, 0, 1, 1}, 20, 300);
    if (swap) std::swap(a, b);
    const gfx::ImageRef image = renderer.render(scene({a, b}), viewFor(64, 64)).image;
    ASSERT_TRUE(image);
    const gfx::Color4f mid = at(image, 32, 32);
    EXPECT_NEAR(mid.r, swap ? 1 : 0, 1e-3);
    EXPECT_NEAR(mid.b, swap ? 0 : 1, 1e-3);
  }
}

TEST(Layers25DTest, LayersOutOfSightDrawNothing) {
  Renderer renderer(sharedContext());
  struct Case {
    const char* what;
    SceneLayer layer;
  } cases[] = {
      {"edge-on", plane3D({1, 1, 1, 1}, 90, 300)},
      {"behind the camera", plane3D({1, 1, 1, 1}, 0, -300)},
  };
  for (const Case& c : cases) {
    const gfx::ImageRef image = renderer.render(scene({c.layer}), viewFor(64, 64)).image;
    ASSERT_TRUE(image);
    for (int y = 0; y < 64; y += 3)
      for (int x = 0; x < 64; x += 3)
        ASSERT_EQ(image->readPixel(x, y).a, 0) << c.what << " at " << x << "," << y;
  }
}

TEST(Layers25DTest, ALayerCrossingTheNearPlaneIsCutAndDrawnFlat) {
  // A long floor-like strip turned almost along the view: its left end lies
  // behind the camera.
  SceneLayer l = plane3D({1, 1, 0, 1}, 80, 150, 0, 600, 40);
  const SceneFrame f = scene({l});
  const LayerPlane plane = layerPlane(f.camera, l);
  const std::vector<const SceneLayer*> run{&f.layers[0]};
  const auto pieces = runPieces(run, {plane}, {0});
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_TRUE(pieces[0].nearClipped);
  EXPECT_TRUE(pieces[0].cut);
  for (const Point2& v : pieces[0].polygon)
    EXPECT_GE(plane.O.z + plane.U.z * v.x + plane.V.z * v.y, 1 - 1e-9);

  Renderer renderer(sharedContext());
  const gfx::ImageRef image = renderer.render(f, viewFor(64, 64)).image;
  ASSERT_TRUE(image);
  // The far part, at x = 100 of the strip: its camera point projected by hand.
  const double a = 80 * std::numbers::pi / 180;
  const double px = std::cos(a) * (100 - 300), pz = 150 - std::sin(a) * (100 - 300);
  const int X = int(100 * px / pz + 32);
  const gfx::Color4f far = at(image, X, 32);
  EXPECT_NEAR(far.r, 1, 0.02);
  EXPECT_NEAR(far.b, 0, 0.02);

  // A small layer close to the eye covers far more composition pixels than
  // it has pixels of its own: its flat picture lands by the plane's map.
  const SceneLayer close = plane3D({1, 1, 0, 1}, 80, 5, 0, 20, 20);
  const gfx::ImageRef closeImage = renderer.render(scene({close}), viewFor(64, 64)).image;
  ASSERT_TRUE(closeImage);
  // Layer point (4, y): camera x = cos a × (4 − 10), z = 5 − sin a × (4 − 10).
  const double cx = std::cos(a) * -6, cz = 5 + std::sin(a) * 6;
  const int closeX = int(std::lround(100 * cx / cz + 32));
  ASSERT_GT(closeX, 20);
  for (int y : {10, 32, 50}) {
    const gfx::Color4f p = at(closeImage, closeX, y);
    EXPECT_NEAR(p.r, 1, 0.02) << y;
    EXPECT_NEAR(p.a, 1, 0.02) << y;
  }
}

// A layer style that asks for the backdrop and passes its layer through.
class BackdropStyle : public effects::Effect {
public:
  int padding(const core::SceneEffect&, double) override { return 0; }
  void encode(wgpu::CommandEncoder& encoder, const core::SceneEffect&, double,
              const wgpu::Texture& source, const wgpu::Texture& destination,
              const effects::LayerTextures&) override {
    encoder.copyTextureToTexture(
        {source, 0, {}}, {destination, 0, {}},
        {std::uint32_t(source.width()), std::uint32_t(source.height()), 1});
  }
  bool wantsBackdrop() override { return true; }
};

TEST(Layers25DTest, LayerStylesDrawFromTheFlatPicture) {
  effects::installCatalogue();
  Renderer renderer(sharedContext());
  renderer.registry().addBuiltin("tarn.liquidGlass",
                                 [] { return std::make_unique<BackdropStyle>(); });
  const auto with = [](std::vector<const char*> ids) {
    SceneLayer l = plane3D({1, 0, 0, 1}, 30, 300);
    for (const char* id : ids) {
      core::SceneEffect e;
      e.match = id;
      l.effects.push_back(e);
    }
    return l;
  };
  Piece whole, nearClipped;
  nearClipped.nearClipped = nearClipped.cut = true;
  const struct {
    const char* what;
    SceneLayer layer;
    const Piece& piece;
    bool flat;
  } cases[] = {
      {"plain", with({}), whole, false},
      {"near-clipped", with({}), nearClipped, true},
      {"a style", with({"tarn.dropShadow"}), whole, true},
      {"styles, one wanting the backdrop", with({"tarn.dropShadow", "tarn.liquidGlass"}), whole,
       false},
      {"near-clipped, a style wanting the backdrop", with({"tarn.liquidGlass"}), nearClipped, true},
      {"an effect that is no style", with({"tarn.gaussianBlur"}), whole, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(flatPictureMode(c.piece, c.layer, renderer.registry()), c.flat) << c.what;

  // Drawn from its flat picture, a turned layer lands where it lands drawn
  // in place, and its style shows beside it.
  const gfx::ImageRef plain = renderer.render(scene({with({})}), viewFor(64, 64)).image;
  const gfx::ImageRef styled =
      renderer.render(scene({with({"tarn.dropShadow"})}), viewFor(64, 64)).image;
  ASSERT_TRUE(plain && styled);
  int inside = 0, shadowed = 0;
  for (int y = 1; y < 64; y += 2)
    for (int x = 1; x < 64; x += 2) {
      const gfx::Color4f a = at(plain, x, y), b = at(styled, x, y);
      // Inside, away from the edges, which the picture's resampling softens.
      bool interior = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          interior = interior && x + dx < 64 && y + dy < 64 && at(plain, x + dx, y + dy).a > 0.99f;
      if (interior) {
        ++inside;
        EXPECT_NEAR(b.r, a.r, 0.02) << x << "," << y;
        EXPECT_NEAR(b.g, a.g, 0.02) << x << "," << y;
        EXPECT_NEAR(b.a, a.a, 0.02) << x << "," << y;
      }
      shadowed += a.a < 0.01f && b.a > 0.05f;
    }
  EXPECT_GT(inside, 100);
  EXPECT_GT(shadowed, 0);
}

// A layer cut in two by the plane of a narrow strip below it in the stack
// must look the same along the cut as on either side of it, wherever the
// strip does not cover the cut.
TEST(Layers25DTest, ACutLayerShowsNoSeam) {
  effects::installCatalogue();
  constexpr int kSize = 128;
  const Camera cam{128, 64, 64};
  Renderer renderer(sharedContext());
  struct Case {
    const char* what;
    double opacity;
    bool depthOfField;
    const char* style;
  } cases[] = {
      {"opaque", 1, false, nullptr},
      {"half opacity", 0.5, false, nullptr},
      {"blurred by depth of field", 1, true, nullptr},
      {"drawn from its flat picture", 0.7, false, "tarn.dropShadow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneLayer strip = solidLayer(0, 0, 40, 400, {0, 0, 1, 1});
    strip.threeD = true;
    strip.world = placedInSpace(40, 400, 0.8, 0, {90, 0, 400});
    strip.matrix = throughCamera(strip.world, cam);
    SceneLayer square = solidLayer(0, 0, 300, 300, {1, 0.5, 0, 1});
    square.threeD = true;
    square.opacity = c.opacity;
    square.world = placedInSpace(300, 300, 0, 0.5, {0, 0, 400});
    square.matrix = throughCamera(square.world, cam);
    if (c.style) {
      core::SceneEffect e;
      e.match = c.style;
      square.effects.push_back(e);
    }
    SceneFrame f = scene({strip, square});
    f.width = f.height = kSize;
    f.camera.zoom = cam.f;
    f.camera.centerX = cam.cx;
    f.camera.centerY = cam.cy;
    if (c.depthOfField) {
      f.camera.dofEnabled = true;
      f.camera.dofFocus = 300;
      f.camera.dofAmount = 40;
    }
    // The square is split along the strip's plane.
    std::vector<LayerPlane> planes;
    std::vector<core::Mat3> toComp;
    for (const SceneLayer& l : f.layers) {
      planes.push_back(layerPlane(f.camera, l));
      toComp.push_back(l.matrix);
    }
    const std::vector<const SceneLayer*> run{&f.layers[0], &f.layers[1]};
    const auto root = buildBsp(runPieces(run, planes, {0, 0}), planes, toComp);
    int squarePieces = 0;
    for (const Piece* p : drawingOrder(root.get(), planes))
      squarePieces += p->layer == 1;
    ASSERT_EQ(squarePieces, 2);

    const gfx::ImageRef image = renderer.render(f, viewFor(kSize, kSize)).image;
    ASSERT_TRUE(image);
    // The cut in the square's pixels: where the strip's plane meets it.
    const LayerPlane &cutter = planes[0], &own = planes[1];
    const double a = cutter.n.x * own.U.x + cutter.n.y * own.U.y + cutter.n.z * own.U.z;
    const double b = cutter.n.x * own.V.x + cutter.n.y * own.V.y + cutter.n.z * own.V.z;
    const double k = cutter.n.x * own.O.x + cutter.n.y * own.O.y + cutter.n.z * own.O.z - cutter.d;
    ASSERT_GT(std::abs(b), 1e-6);
    int checked = 0;
    // Along the left part of the square, well inside it and clear of the strip.
    for (double x = 40; x <= 150; x += 2) {
      const double y = -(a * x + k) / b;
      ASSERT_GT(y, 60);
      ASSERT_LT(y, 240);
      const Point2 p = mapProjective(square.matrix, {x, y});
      const int X = int(std::floor(p.x)), Y = int(std::floor(p.y));
      const gfx::Color4f above = at(image, X, Y - 4), below = at(image, X, Y + 4);
      EXPECT_NEAR(above.r, below.r, 1.0 / 255);
      EXPECT_NEAR(above.a, below.a, 1.0 / 255);
      EXPECT_GT(above.a, 0.45f);
      for (int dy = -1; dy <= 1; ++dy) {
        const gfx::Color4f on = at(image, X, Y + dy);
        EXPECT_NEAR(on.r, above.r, 1.0 / 255) << X << "," << Y + dy;
        EXPECT_NEAR(on.g, above.g, 1.0 / 255) << X << "," << Y + dy;
        EXPECT_NEAR(on.b, above.b, 1.0 / 255) << X << "," << Y + dy;
        EXPECT_NEAR(on.a, above.a, 1.0 / 255) << X << "," << Y + dy;
      }
      ++checked;
    }
    EXPECT_GT(checked, 40);
  }
}

// Alpha just outside the right edge of a square facing the camera at depth z.
float edgeSoftness(Renderer& renderer, bool dof, bool bokehType, double focus) {
  SceneFrame f = scene({plane3D({1, 1, 1, 1}, 0, 400, 0, 120, 120)});
  f.camera.dofEnabled = dof;
  f.camera.dofTypeFlag = bokehType;
  f.camera.dofFocus = focus;
  f.camera.dofAmount = 200;
  const gfx::ImageRef image = renderer.render(f, viewFor(64, 64)).image;
  // The edge is at 32 + 100 × 60 / 400 = 47.
  return image->readPixel(49, 32).a;
}

TEST(Layers25DTest, DepthOfFieldBlursPiecesOutOfFocus) {
  Renderer renderer(sharedContext());
  EXPECT_EQ(edgeSoftness(renderer, false, false, 100), 0);
  EXPECT_EQ(edgeSoftness(renderer, true, false, 400), 0); // in focus
  const float gaussian = edgeSoftness(renderer, true, false, 100);
  EXPECT_GT(gaussian, 0.05f);
  EXPECT_LT(gaussian, 0.5f);
  // Without an engine's lens the bokeh type takes the same Gaussian path.
  EXPECT_EQ(edgeSoftness(renderer, true, true, 100), gaussian);
}

TEST(Layers25DTest, AFocusInsideAPieceBlursOnlyItsFarPart) {
  Renderer renderer(sharedContext());
  // A strip turned so its left end is near (in focus) and its right end far.
  SceneLayer l = plane3D({1, 1, 1, 1}, -50, 600, 0, 600, 40);
  SceneFrame f = scene({l});
  f.camera.dofEnabled = true;
  f.camera.dofAmount = 400;
  const LayerPlane plane = layerPlane(f.camera, l);
  auto zAt = [&](double x) { return plane.O.z + plane.U.z * x + plane.V.z * 20; };
  f.camera.dofFocus = zAt(100);
  ASSERT_LT(zAt(0), f.camera.dofFocus);
  ASSERT_GT(zAt(600), f.camera.dofFocus);
  const gfx::ImageRef image = renderer.render(f, viewFor(64, 64)).image;
  ASSERT_TRUE(image);
  // Vertical profile across the strip's edge near the focus and far from it.
  auto screenX = [&](double x) {
    const auto& m = l.world.m;
    const double cx = m[0] * x + m[3], cz = m[8] * x + m[11];
    return int(std::lround(100 * cx / cz + 32));
  };
  auto screenTop = [&](double x) {
    const auto& m = l.world.m;
    const double cz = m[8] * x + m[11];
    return 32 - 100 * 20 / cz;
  };
  const int nearX = screenX(100), farX = screenX(580);
  ASSERT_LT(nearX, farX);
  const int nearTop = int(std::floor(screenTop(100))), farTop = int(std::floor(screenTop(580)));
  // Near the focus the edge stays crisp: two pixels above it nothing shows.
  EXPECT_LT(image->readPixel(nearX, nearTop - 2).a, 0.02f);
  // Far from it the edge spreads out.
  EXPECT_GT(image->readPixel(farX, farTop - 2).a, 0.02f);
}

// An engine whose lens paints every pixel green, or declines.
struct LensEngine : Engine3D {
  bool accept = true;
  int calls = 0;
  double plane[3] = {};
  double focus = 0, amount = 0, largest = 0;
  gfx::ImageRef render(const std::vector<const core::SceneLayer*>&, const core::SceneFrame&, int,
                       int, bool, const Callbacks&, int, int) override {
    return nullptr;
  }
  bool stillRefining() const override { return false; }
  void dropUnused(double, double) override {}
  bool lensBlur(const float*, int width, int height, const double (&p)[3], double f, double a,
                double l, int, float* target) override {
    ++calls;
    std::copy(p, p + 3, plane);
    focus = f, amount = a, largest = l;
    if (!accept) return false;
    for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
      float* t = target + i * 4;
      t[0] = 0, t[1] = 1, t[2] = 0, t[3] = 1;
    }
    return true;
  }
};

TEST(Layers25DTest, TheBokehTypeBlursThroughTheEnginesLensWhenItOffersOne) {
  Renderer plain(sharedContext());
  const float gaussian = edgeSoftness(plain, true, true, 100);
  struct Case {
    bool bokehType, accept;
    int calls;
    bool green;
  };
  for (const Case c :
       {Case{true, true, 1, true}, Case{true, false, 1, false}, Case{false, true, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.bokehType) + " " + std::to_string(c.accept));
    Renderer renderer(sharedContext());
    auto engine = std::make_unique<LensEngine>();
    LensEngine* lens = engine.get();
    lens->accept = c.accept;
    renderer.setEngine3D(std::move(engine));
    const float soft = edgeSoftness(renderer, true, c.bokehType, 100);
    EXPECT_EQ(lens->calls, c.calls);
    SceneFrame f = scene({plane3D({1, 1, 1, 1}, 0, 400, 0, 120, 120)});
    f.camera.dofEnabled = true;
    f.camera.dofTypeFlag = c.bokehType;
    f.camera.dofFocus = 100;
    f.camera.dofAmount = 200;
    const gfx::ImageRef image = renderer.render(f, viewFor(64, 64)).image;
    ASSERT_TRUE(image);
    EXPECT_EQ(image->readPixel(32, 32).g > 0.9f && image->readPixel(32, 32).r < 0.1f, c.green);
    if (!c.green) {
      EXPECT_EQ(soft, gaussian) << "the Gaussian path";
      continue;
    }
    // The square faces the camera at depth 400: a flat inverse depth.
    EXPECT_NEAR(lens->plane[0], 0, 1e-9);
    EXPECT_NEAR(lens->plane[1], 0, 1e-9);
    EXPECT_NEAR(lens->plane[2], 1.0 / 400, 1e-9);
    EXPECT_EQ(lens->focus, 100);
    EXPECT_GT(lens->amount, 0);
    EXPECT_GT(lens->largest, 0);
  }
}

} // namespace
} // namespace tarn::render
