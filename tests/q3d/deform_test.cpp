/*
 * Checks the deformers that bend, twist, wrap or swing a mesh, from their settings down to single
 * moved points. setupDeform turns a Deformer, a bounding box and a mesh into a TextDeform and
 * returns the mesh to draw, which is the one passed in when there is nothing to do. The
 * TextDeform's apply then moves points, and normals where given, so the shape tests compare its
 * results with circles and scalings worked out by hand. deformMesh does the set-up for a whole
 * Object and links the active steps in a DeformChain. refineMesh and EdgeSplitter are tested
 * separately, on tiny meshes whose vertices can be counted.
 */
#include "q3d/deform.h"

#include "frame_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

namespace tarn::q3d {
namespace deform_test {
namespace {

using testing::expectNear;
using testing::stripMesh;

constexpr float kPi = std::numbers::pi_v<float>;

// Copies the bounds stored in the mesh without looking at its positions, so computeBounds must
// have run after the last change to them.
Bounds boundsOf(const Mesh& m) {
  Bounds b;
  b.min = m.boundsMin;
  b.max = m.boundsMax;
  return b;
}

// A deformer with no effect must hand back the very mesh it was given, not an equal copy, and must
// clear the active flag.
TEST(Q3dDeform, DeformersThatDoNothingLeaveTheMeshAlone) {
  std::shared_ptr<const Mesh> strip = stripMesh(-1, 1, 0.5f, 4);
  auto column = std::make_shared<Mesh>(*strip);
  for (vec3& p : column->positions)
    p.x = 0; // no width
  // Without this the column would keep the strip's old bounds, 2 wide, and the zero-width case
  // would test nothing.
  column->computeBounds();
  std::shared_ptr<const Mesh> flat = column;
  struct Case {
    const char* name;
    std::int32_t kind;
    float amount;
    std::shared_ptr<const Mesh> mesh;
    Bounds bounds;
  };
  // Left at its default values to stand for missing bounds.
  Bounds none;
  // The two tiny angles, one of them negative, show that the cut-off goes by magnitude and that
  // 0.01 degrees still counts as nothing.
  const Case cases[] = {
      {"bend of 0.005 degrees", 0, 0.005f, strip, boundsOf(*strip)},
      {"twist of -0.01 degrees", 1, -0.01f, strip, boundsOf(*strip)},
      {"bend over zero width", 0, 90, flat, boundsOf(*flat)},
      {"sphere without bounds", 3, 50, strip, none},
      {"unknown kind", 9, 90, strip, boundsOf(*strip)},
      {"swing without bounds", 5, 0, strip, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deformer d;
    d.kind = c.kind;
    d.amount = c.amount;
    TextDeform out;
    out.active = true; // must be reset
    // Compares shared pointers, so a refined or copied mesh would fail even with equal contents.
    EXPECT_EQ(setupDeform(out, d, c.bounds, 1, c.mesh), c.mesh);
    EXPECT_FALSE(out.active);
  }
  // The same through deformMesh: an idle bend must not leave an entry in the chain either.
  Object object;
  object.bend.amount = 0.005f;
  DeformChain chain;
  EXPECT_EQ(deformMesh(object, boundsOf(*strip), 1, strip, chain), strip);
  EXPECT_TRUE(chain.empty());
}

// The strip is 4 wide and 1 high, and the box is given a depth of 1 by hand, so each expected
// value can be traced to one extent.
TEST(Q3dDeform, SetUpFillsEachKindsParameters) {
  std::shared_ptr<const Mesh> strip = stripMesh(-2, 2, 1, 2);
  Bounds b = boundsOf(*strip);
  b.min.z = -0.5f;
  b.max.z = 0.5f;
  Deformer d;
  d.kind = 2;
  d.amount = 36;
  d.size = 0.5f;
  d.evolution = 3;
  d.smoothness = 0.25f;
  TextDeform out;
  setupDeform(out, d, b, 1, strip);
  ASSERT_TRUE(out.active);
  EXPECT_EQ(out.kind, 2);
  EXPECT_FLOAT_EQ(out.angle, 36 * 0.017453292f);
  // The box's extent along x, from -2 to 2, and not the deformer's own size of 0.5.
  EXPECT_FLOAT_EQ(out.size, 4);
  EXPECT_FLOAT_EQ(out.p0, 0.1f); // 36 / 360 of the height 1
  EXPECT_FLOAT_EQ(out.p1, 2);    // 1 / (0.5 × 1)
  EXPECT_FLOAT_EQ(out.p2, 3);
  EXPECT_FLOAT_EQ(out.p3, 0.45f);

  // Starts from defaults so that the size, evolution and smoothness set above don't carry over;
  // out is reused on purpose and must be filled afresh.
  d = Deformer{};
  d.kind = 4;
  d.amount = 250;
  d.size = -1;
  setupDeform(out, d, b, 1, strip);
  // An amount of 250 is held at 1, and only the sign of the negative size is checked, as the depth
  // sign.
  EXPECT_FLOAT_EQ(out.amount(), 1);
  EXPECT_FLOAT_EQ(out.depthSign(), -1);
  EXPECT_FLOAT_EQ(out.height(), 1);
  EXPECT_EQ(out.center, vec3(0, 0, 0));
}

TEST(Q3dDeform, RefinementSplitsLongEdgesOnce) {
  // Two triangles sharing one long edge of length 2; their other edges are
  // about 1.04 long.
  auto pair = std::make_shared<Mesh>();
  pair->positions = {{0, 0, 0}, {2, 0, 0}, {1, 0.3f, 0}, {1, -0.3f, 0}};
  pair->normals = {{0, 0, 1}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}};
  pair->uvs = {{0, 0}, {1, 0}, {0.5f, 1}, {0.5f, -1}};
  pair->vertexPart = {7, 3, 7, 7};
  // The second triangle runs along the shared edge the other way, from 1 to 0, so the midpoint has
  // to be found whichever end comes first.
  pair->indices = {0, 1, 2, 1, 0, 3};
  pair->primitives = {{0, 3, 0}, {3, 3, 1}};
  pair->computeBounds();
  std::shared_ptr<const Mesh> source = pair;

  // The limit lies between 1.04 and 2, so only the shared edge is split: each triangle becomes
  // two, giving 4 triangles and 12 indices.
  auto refined = refineMesh(source, 1.5f, true);
  ASSERT_NE(refined, source);
  // Five and not six: a midpoint per triangle would leave the two sides unconnected along the
  // edge.
  ASSERT_EQ(refined->positions.size(), 5u);
  EXPECT_EQ(refined->positions[4], vec3(1, 0, 0));
  expectNear(refined->normals[4], normalize(vec3{0, 1, 1}), 1e-6f);
  EXPECT_EQ(refined->uvs[4], vec2(0.5f, 0));
  EXPECT_EQ(refined->vertexPart[4], 7); // the lower-numbered end's
  ASSERT_EQ(refined->indices.size(), 12u);
  ASSERT_EQ(refined->primitives.size(), 2u);
  // Both ranges grow from 3 to 6 indices, so the second must also move its start from 3 to 6, or
  // it would draw part of the first one's triangles with its own slot.
  EXPECT_EQ(refined->primitives[0].first, 0);
  EXPECT_EQ(refined->primitives[0].count, 6);
  EXPECT_EQ(refined->primitives[1].first, 6);
  EXPECT_EQ(refined->primitives[1].count, 6);
  EXPECT_EQ(refined->primitives[1].slot, 1);
  int usesOfMidpoint = 0;
  float area = 0;
  for (std::size_t t = 0; t < refined->indices.size(); t += 3) {
    const vec3 a = refined->positions[refined->indices[t]];
    const vec3 b = refined->positions[refined->indices[t + 1]];
    const vec3 c = refined->positions[refined->indices[t + 2]];
    const vec3 n = cross(b - a, c - a);
    EXPECT_GT(n.z, 0); // both source triangles face +z; the pieces keep it
    area += n.z;
    for (int k = 0; k < 3; ++k)
      usesOfMidpoint += refined->indices[t + k] == 4;
  }
  // The midpoint is a corner of all four pieces.
  EXPECT_EQ(usesOfMidpoint, 4);
  EXPECT_NEAR(area, 2 * 0.6f, 1e-5f); // twice the two source areas, nothing lost
  // The cache gives the same refinement back.
  EXPECT_EQ(refineMesh(source, 1.5f, true), refined);

  // Edges all short: a copy after one pass, not the source.
  auto copy = refineMesh(source, 5, true);
  // Even with nothing split the result is a new mesh with its own id, so callers can't use pointer
  // equality to tell whether edges were cut.
  EXPECT_NE(copy, source);
  EXPECT_NE(copy->id, source->id);
  EXPECT_EQ(copy->indices, source->indices);
  EXPECT_EQ(copy->positions, source->positions);

  // Measured along x only, the long edge is still the only one split.
  auto alongX = refineMesh(source, 1.5f, false);
  EXPECT_EQ(alongX->positions.size(), 5u);
}

TEST(Q3dDeform, EveryTriangleOfARefinedStripIsSmallAndFacesTheSameWay) {
  std::shared_ptr<const Mesh> strip = stripMesh(-4, 4, 1, 1);
  auto refined = refineMesh(strip, 0.3f, true);
  for (std::size_t t = 0; t < refined->indices.size(); t += 3) {
    const vec3 a = refined->positions[refined->indices[t]];
    const vec3 b = refined->positions[refined->indices[t + 1]];
    const vec3 c = refined->positions[refined->indices[t + 2]];
    EXPECT_LE(length(b - a), 0.3f);
    EXPECT_LE(length(c - b), 0.3f);
    EXPECT_LE(length(a - c), 0.3f);
    EXPECT_GT(cross(b - a, c - a).z, 0);
  }
  // The splits on shared edges are shared: no cracks, so every interior
  // edge is used by two triangles.
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
  for (std::size_t t = 0; t < refined->indices.size(); t += 3)
    for (int k = 0; k < 3; ++k) {
      std::uint32_t a = refined->indices[t + k], b = refined->indices[t + (k + 1) % 3];
      // Neighbouring triangles that face the same way run along their common edge in opposite
      // directions, so the ends are sorted to count both uses under one key.
      edges[{std::min(a, b), std::max(a, b)}]++;
    }
  for (const auto& [edge, uses] : edges) {
    const vec3 a = refined->positions[edge.first], b = refined->positions[edge.second];
    // The strip's outline is y = ±0.5 and x = ±4; an edge lying along one of these has a triangle
    // on one side only.
    const bool onBorder =
        (std::fabs(a.y - b.y) < 1e-6f && std::fabs(std::fabs(a.y) - 0.5f) < 1e-6f) ||
        (std::fabs(a.x - b.x) < 1e-6f && std::fabs(std::fabs(a.x) - 4) < 1e-6f);
    EXPECT_EQ(uses, onBorder ? 1 : 2);
  }
}

// 180 degrees over a length of 3 gives a radius of 3/π, about 0.955. The strip's middle stays
// where it was, so the circle's centre lies one radius behind it, at z = -R.
TEST(Q3dDeform, BendOfPiOverItsLengthMakesAHalfCircle) {
  const float L = 3;
  std::shared_ptr<const Mesh> strip = stripMesh(-L / 2, L / 2, 0.4f, 4);
  Deformer d;
  d.kind = 0;
  d.amount = 180;
  TextDeform bend;
  setupDeform(bend, d, boundsOf(*strip), 1, strip);
  ASSERT_TRUE(bend.active);
  const float R = L / kPi;
  const vec3 centre{0, 0, -R};
  for (int i = 0; i <= 12; ++i) {
    vec3 p{-L / 2 + L * static_cast<float>(i) / 12, 0.1f, 0};
    vec3 n{0, 0, 1};
    bend.apply(p, n);
    // The centre takes the point's own y, so the distance is measured in the xz plane alone.
    EXPECT_NEAR(length(p - vec3{centre.x, p.y, centre.z}), R, 1e-5f);
    EXPECT_FLOAT_EQ(p.y, 0.1f);
    // The normal points away from the circle's centre.
    expectNear(n, normalize(vec3{p.x - centre.x, 0, p.z - centre.z}), 1e-5f);
  }
  // The end is a quarter turn from the middle, level with the centre and one radius to its side.
  vec3 end = bend.apply(vec3{L / 2, 0, 0});
  expectNear(end, {R, 0, -R}, 1e-5f);
}

// The wrap runs around the y axis through the origin, unlike the bend, whose circle has its centre
// at -R. The full length of 2 makes one turn, so R is 2/(2π), about 0.318, and the ends sit 0.3%
// further in so that they pass under the rest.
TEST(Q3dDeform, GlobeWrapClosesWithItsEndTuckedIn) {
  const float L = 2;
  std::shared_ptr<const Mesh> strip = stripMesh(-L / 2, L / 2, 0.2f, 4);
  Deformer d;
  d.kind = 3;
  d.amount = 100;
  TextDeform wrap;
  setupDeform(wrap, d, boundsOf(*strip), 1, strip);
  ASSERT_TRUE(wrap.active);
  const float R = L / (2 * kPi);
  auto radius = [&](float x) {
    const vec3 p = wrap.apply(vec3{x, 0, 0});
    return std::hypot(p.x, p.z);
  };
  EXPECT_NEAR(radius(0), R, 1e-6f);
  EXPECT_NEAR(radius(0.4f), R, 1e-6f);
  EXPECT_NEAR(radius(L / 2), 0.997f * R, 1e-6f);
  EXPECT_NEAR(radius(-L / 2), 0.997f * R, 1e-6f);
  // A little past a whole turn: each end reaches 0.0188 radians beyond the
  // other, so the strip closes without a gap.
  const vec3 a = wrap.apply(vec3{-L / 2, 0, 0}), b = wrap.apply(vec3{L / 2, 0, 0});
  // The end's angle of 3.1604 is beyond π, and atan2 reports it a whole turn lower, as about
  // -3.1227.
  EXPECT_NEAR(std::atan2(b.x, b.z), 3.1604424f - 2 * kPi, 1e-4f);
  EXPECT_NEAR(std::atan2(a.x, a.z), 2 * kPi - 3.1604424f, 1e-4f);

  // Half the amount goes half the way.
  TextDeform half = wrap;
  // Changes the prepared parameter directly; each point should then land midway between its flat
  // and its fully wrapped place.
  half.p0 = 0.5f;
  const vec3 p{0.7f, 0.05f, 0};
  expectNear(half.apply(p), (p + wrap.apply(p)) * 0.5f, 1e-6f);
}

TEST(Q3dDeform, SwingWithoutMotionScalesAboutItsAnchor) {
  std::shared_ptr<const Mesh> strip = stripMesh(-1, 1, 1, 4);
  struct Case {
    float exponent;
    float factor;
  };
  // The scale is e to the exponent: 0 gives 1 and ln 2 gives 2. With factor 2, (-1, 0.5, 0) lies
  // (-1.5, 1, 0) from the anchor and lands on (-2.5, 1.5, 0), while the last point below is the
  // anchor itself and must stay put.
  for (const Case& c : {Case{0, 1}, Case{std::log(2.0f), 2}}) {
    SCOPED_TRACE(c.exponent);
    Deformer d;
    d.kind = 5;
    d.anchor = {0.5f, -0.5f, 0};
    d.scaleExponent = c.exponent;
    TextDeform swing;
    setupDeform(swing, d, boundsOf(*strip), 1, strip);
    ASSERT_TRUE(swing.active);
    for (const vec3& p : {vec3{-1, 0.5f, 0}, vec3{0.2f, 0.1f, 0.3f}, vec3{0.5f, -0.5f, 0}}) {
      vec3 q = p, n{0, 0, 1};
      swing.apply(q, n);
      expectNear(q, d.anchor + (p - d.anchor) * c.factor, 1e-5f);
      expectNear(n, {0, 0, 1}, 1e-4f);
    }
  }
}

TEST(Q3dDeform, SwingMovesTheFarSideWithItsMotion) {
  std::shared_ptr<const Mesh> strip = stripMesh(-1, 1, 1, 4);
  Deformer d;
  d.kind = 5;
  // With a relative anchor the side is a direction within the box, so -1 along x picks x = -1 on
  // this strip.
  d.anchorRelative = 1;
  d.anchorSide = {-1, 0, 0}; // the left edge's middle
  d.linear = {0, 0.2f, 0};
  TextDeform swing;
  setupDeform(swing, d, boundsOf(*strip), 1, strip);
  ASSERT_TRUE(swing.active);
  EXPECT_EQ(swing.center, vec3(-1, 0, 0));
  EXPECT_LT(length(swing.linear), 0.2f); // softened
  const vec3 nearAnchor = swing.apply(vec3{-0.9f, 0, 0});
  const vec3 far = swing.apply(vec3{1, 0, 0});
  EXPECT_GT(far.y, nearAnchor.y);
  EXPECT_GT(far.y, 0.05f);
}

// The object's bend comes first, then its list of deformers; the quiet one leaves no gap, so three
// settings give two linked entries.
TEST(Q3dDeform, ChainLinksActiveDeformersInOrder) {
  std::shared_ptr<const Mesh> strip = stripMesh(-1, 1, 1, 2);
  Object object;
  object.bend.kind = 1;
  object.bend.amount = 45;
  Deformer quiet;
  quiet.amount = 0;
  Deformer sphere;
  sphere.kind = 3;
  sphere.amount = 50;
  object.deformers = {quiet, sphere};
  DeformChain chain;
  auto mesh = deformMesh(object, boundsOf(*strip), 1, strip, chain);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain.first()->kind, 1);
  ASSERT_NE(chain.first()->next, nullptr);
  EXPECT_EQ(chain.first()->next->kind, 3);
  EXPECT_EQ(chain.first()->next->next, nullptr);
  EXPECT_GT(mesh->positions.size(), strip->positions.size());
  DeformChain moved = std::move(chain);
  // The links point into the chain's own entries, so after a move they must lead to the new
  // owner's second entry.
  EXPECT_EQ(moved.first()->next, &moved[1]);

  // An object's own deform box wins over the fallback.
  object.deformMin = {-10, -1, 0};
  object.deformMax = {10, 1, 0};
  DeformChain boxed;
  deformMesh(object, boundsOf(*strip), 1, strip, boxed);
  ASSERT_FALSE(boxed.empty());
  // The own box is 20 wide, whereas the strip passed as fallback is only 2.
  EXPECT_FLOAT_EQ(boxed.first()->size, 20);
}

TEST(Q3dDeform, SplitEdgeMakesOneMidpointPerEdge) {
  Mesh m;
  m.positions = {{0, 0, 0}, {3, 0, 0}, {0, 0.5f, 0}};
  // Opposite normals add up to zero, which has no direction to normalise, so the midpoint has to
  // take one end's normal instead.
  m.normals = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}}; // the first two cancel
  m.vertexPart = {4, 2, 9};
  EdgeSplitter split(m, 1, true);
  // -1 means the edge is within the limit and no vertex was added.
  EXPECT_EQ(split.splitEdge(0, 2), -1); // 0.5 long
  EXPECT_FALSE(split.changed());
  const std::int64_t mid = split.splitEdge(1, 0);
  EXPECT_EQ(mid, 3);
  // Asking again with the ends swapped must return the same vertex, as two triangles sharing an
  // edge do.
  EXPECT_EQ(split.splitEdge(0, 1), mid);
  EXPECT_TRUE(split.changed());
  ASSERT_EQ(m.positions.size(), 4u);
  EXPECT_EQ(m.positions[3], vec3(1.5f, 0, 0));
  EXPECT_EQ(m.normals[3], vec3(1, 0, 0)); // the lower-numbered end's
  // Taken from vertex 0, the lower index, although vertex 1 has the lower part number.
  EXPECT_EQ(m.vertexPart[3], 4);
  EXPECT_TRUE(m.uvs.empty()); // no texture coordinates to extend

  // Along x only, a tall edge is short.
  EdgeSplitter alongX(m, 1, false);
  // Vertex 4 is added after the splitter was made, so it must read the mesh at each call. Normals
  // and parts grow along with the positions because a split reads them for both ends.
  m.positions.push_back({0.2f, 5, 0});
  m.normals.push_back({0, 0, 1});
  m.vertexPart.push_back(0);
  EXPECT_EQ(alongX.splitEdge(0, 4), -1);
  // 2.8 apart along x, so it is split, and the new vertex follows the five already there.
  EXPECT_EQ(alongX.splitEdge(4, 1), 5);
}

} // namespace
} // namespace deform_test
} // namespace tarn::q3d
