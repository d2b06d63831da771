// The rig's triangle mesh: it covers the layer's box and its margin with
// about the triangles asked for, and its posed vertices follow the pins.
#include "render/frame/rig_mesh.h"

#include "core/model/effect_def.h"
#include "core/model/rig_pin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarn::render {
namespace {

core::Property numberProperty(const char* key, double v) {
  core::Property p;
  p.match = key;
  p.value = v;
  return p;
}

// A rigging effect with pins at the rest points, each moved by its offset.
core::EffectInstance rig(const std::vector<std::pair<core::Vec2, core::Vec2>>& pins,
                         double triangles = 350, double expansion = 3) {
  core::EffectInstance e;
  e.effect = "tarn.rigging";
  e.params = {numberProperty("rig.expansion", expansion),
              numberProperty("rig.triangles", triangles)};
  for (std::size_t n = 0; n < pins.size(); ++n) {
    const auto [rest, move] = pins[n];
    for (core::Property& p : core::rigPinParams(std::int32_t(n), rest, 0)) {
      if (p.match.str() == core::rigPinMatch(std::int32_t(n), "position"))
        p.value = core::Vec2{rest.x + move.x, rest.y + move.y};
      e.params.push_back(std::move(p));
    }
  }
  return e;
}

double signedArea(const RigMesh& m, const std::array<std::int32_t, 3>& t) {
  const core::Vec2 a = m.rest[std::size_t(t[0])], b = m.rest[std::size_t(t[1])],
                   c = m.rest[std::size_t(t[2])];
  return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

TEST(RigMesh, TilesTheGrownBoxWithAboutTheTrianglesAskedFor) {
  struct Case {
    core::Vec2 origin, size;
    double triangles, expansion;
  };
  const Case cases[] = {
      {{-100, -50}, {200, 100}, 350, 10}, {{0, 0}, {1920, 1080}, 5000, 0},
      {{-5, -400}, {10, 800}, 20, 3},     // tall and thin
      {{0, 0}, {3000, 2}, 200, 0},        // a sliver
      {{-50, -50}, {100, 100}, 1e9, 1e9}, // beyond the effect's bounds
  };
  for (const Case& c : cases) {
    const RigMesh m =
        rigMesh(rig({{{0, 0}, {0, 0}}}, c.triangles, c.expansion), 0, c.origin, c.size);
    const double grow = std::min(c.expansion, 500.0);
    const double wanted = std::min(c.triangles, 5000.0);
    SCOPED_TRACE(c.triangles);
    ASSERT_FALSE(m.triangles.empty());
    ASSERT_EQ(m.rest.size(), m.posed.size());
    EXPECT_GE(double(m.triangles.size()), 0.75 * wanted);
    EXPECT_LE(double(m.triangles.size()), 1.25 * wanted);
    double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
    for (const core::Vec2& v : m.rest) {
      minX = std::min(minX, v.x);
      minY = std::min(minY, v.y);
      maxX = std::max(maxX, v.x);
      maxY = std::max(maxY, v.y);
    }
    EXPECT_DOUBLE_EQ(minX, c.origin.x - grow);
    EXPECT_DOUBLE_EQ(minY, c.origin.y - grow);
    EXPECT_DOUBLE_EQ(maxX, c.origin.x + c.size.x + grow);
    EXPECT_DOUBLE_EQ(maxY, c.origin.y + c.size.y + grow);
    // Same winding everywhere and no gap or overlap: the areas add up.
    double area = 0;
    const double first = signedArea(m, m.triangles.front());
    for (const auto& t : m.triangles) {
      for (const std::int32_t i : t)
        ASSERT_TRUE(i >= 0 && std::size_t(i) < m.rest.size());
      const double a = signedArea(m, t);
      EXPECT_GT(a * first, 0);
      area += std::abs(a);
    }
    const double box = (c.size.x + 2 * grow) * (c.size.y + 2 * grow);
    EXPECT_NEAR(area, box, 1e-9 * box);
  }
}

TEST(RigMesh, NoMeshWithoutPinsOrWithoutABox) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    core::EffectInstance effect;
    core::Vec2 size;
  } cases[] = {
      {rig({}), {100, 100}},
      {rig({{{0, 0}, {0, 0}}}, 350, 0), {0, 100}},
      {rig({{{0, 0}, {0, 0}}}), {nan, 100}},
      {rig({{{0, 0}, {0, 0}}}), {std::numeric_limits<double>::infinity(), 100}},
  };
  for (const Case& c : cases) {
    const RigMesh m = rigMesh(c.effect, 0, {0, 0}, c.size);
    EXPECT_TRUE(m.triangles.empty());
    EXPECT_TRUE(m.rest.empty());
  }
  // A damaged count still gives a mesh of the effect's own default size.
  const RigMesh fallback = rigMesh(rig({{{0, 0}, {0, 0}}}, nan, nan), 0, {0, 0}, {100, 100});
  EXPECT_GE(fallback.triangles.size(), 280u);
  EXPECT_LE(fallback.triangles.size(), 420u);
}

TEST(RigMesh, PosedVerticesFollowThePins) {
  // Pins where they were put: the posed mesh is the rest mesh.
  const RigMesh still =
      rigMesh(rig({{{-40, 0}, {0, 0}}, {{40, 0}, {0, 0}}}), 0, {-50, -50}, {100, 100});
  EXPECT_EQ(still.posed, still.rest);

  // One pin carries the whole mesh along.
  const RigMesh carried = rigMesh(rig({{{10, 10}, {25, -15}}}), 0, {-50, -50}, {100, 100});
  for (std::size_t i = 0; i < carried.rest.size(); ++i) {
    EXPECT_NEAR(carried.posed[i].x, carried.rest[i].x + 25, 1e-9);
    EXPECT_NEAR(carried.posed[i].y, carried.rest[i].y - 15, 1e-9);
  }

  // A held pin on the left and a pin pulled down on the right: vertices move
  // more the nearer they lie to the pulled one, never past it.
  const RigMesh bent =
      rigMesh(rig({{{-50, 0}, {0, 0}}, {{50, 0}, {0, 40}}}, 400, 0), 0, {-50, -50}, {100, 100});
  double lastMove = -1, lastX = -1e9;
  for (std::size_t i = 0; i < bent.rest.size(); ++i) {
    const core::Vec2 r = bent.rest[i];
    if (r.y != 0) continue; // the row through both pins
    const double move = bent.posed[i].y - r.y;
    EXPECT_NEAR(bent.posed[i].x, r.x, 1e-9);
    EXPECT_GT(r.x, lastX);
    EXPECT_GE(move, lastMove);
    EXPECT_GE(move, 0);
    EXPECT_LE(move, 40);
    if (r.x == -50) {
      EXPECT_LT(move, 1);
    }
    if (r.x == 50) {
      EXPECT_GT(move, 39);
    }
    lastMove = move;
    lastX = r.x;
  }
  EXPECT_GT(lastMove, 39); // the row was there
}

} // namespace
} // namespace tarn::render
