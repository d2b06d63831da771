/*
 * Checks the steps that turn bevel parameters and triangles into a finished mesh. The profile
 * tests go from single rings, through whole profiles, to the setup derived from text parameters.
 * The builder tests fill the vertex and index lists by hand, so grouping, index order and bounds
 * can be checked without any outline or triangulation.
 */
#include "q3d/mesh_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tarn::q3d {
namespace mesh_builder_test {
namespace {

// Kinds 7 and -1 are outside the known range and must still give a full profile. Four segments
// make five rings, from inset 0 at height h - b = 0.3 to inset w at height h = 0.5.
TEST(Q3dProfile, RingsRunFromTheSideToTheFront) {
  const double w = 0.3, b = 0.2, h = 0.5;
  for (int kind : {0, 1, 2, 3, 7, -1}) {
    SCOPED_TRACE(kind);
    const std::vector<ProfileRing> p = makeProfile(kind, 4, w, b, h);
    ASSERT_EQ(p.size(), 5u);
    EXPECT_DOUBLE_EQ(p.front().inset, 0);
    EXPECT_DOUBLE_EQ(p.front().z, h - b);
    EXPECT_DOUBLE_EQ(p.back().inset, w);
    EXPECT_DOUBLE_EQ(p.back().z, h);
    // Both values must strictly grow, since two equal neighbouring rings would leave a band of no
    // width or no height between them.
    for (std::size_t i = 1; i < p.size(); ++i) {
      EXPECT_GT(p[i].inset, p[i - 1].inset) << "ring " << i;
      EXPECT_GT(p[i].z, p[i - 1].z) << "ring " << i;
    }
  }
}

// The shapes at the middle ring, from each profile's geometry: Round bulges
// out (less inset than the straight line for its height), Concave is hollow.
TEST(Q3dProfile, MiddleRingShapes) {
  const double w = 1, b = 1, h = 2;
  // The sine and cosine of 45 degrees, where a quarter circle stands at its middle. With w = b = 1
  // and h = 2, kind 0 has inset 1 - s, about 0.293, at height 1 + s, about 1.707, while the
  // straight kinds 1 and 3 have 0.5 at 1.5. Kind 42 must match kind 0. The straight kinds' normal
  // is (1, 1), so a profile normal need not have unit length.
  const double s = std::sqrt(0.5);
  struct Case {
    int kind;
    double inset, z, normalOut, normalZ;
  };
  const std::vector<Case> cases = {
      {0, 1 - s, 1 + s, s, s}, {1, 0.5, 1.5, 1, 1},      {3, 0.5, 1.5, 1, 1},
      {2, s, 2 - s, s, s},     {42, 1 - s, 1 + s, s, s},
  };
  for (const Case& c : cases) {
    const ProfileRing r = profileRing(c.kind, 0.5, w, b, h);
    EXPECT_NEAR(r.inset, c.inset, 1e-12) << c.kind;
    EXPECT_NEAR(r.z, c.z, 1e-12) << c.kind;
    EXPECT_NEAR(r.normalOut, c.normalOut, 1e-12) << c.kind;
    EXPECT_NEAR(r.normalZ, c.normalZ, 1e-12) << c.kind;
  }
  // A position that is not a number must land on the first ring, so no NaN reaches the vertices.
  const ProfileRing nan = profileRing(0, std::numeric_limits<double>::quiet_NaN(), w, b, h);
  EXPECT_EQ(nan.inset, 0);
  EXPECT_EQ(nan.z, h - b);
}

TEST(Q3dProfile, BevelSetupFromParameters) {
  struct Case {
    std::string name;
    float depth, width, bevelDepth;
    int segments;
    std::size_t rings;
    double firstInset, firstZ, lastZ;
  };
  // Here the insets run from minus the bevel width up to 0, so the last ring lies on the outline
  // itself. Depth 1 gives a half depth of 0.5, and a bevel depth of 0.2 starts the bevel at 0.5 -
  // 0.2 = 0.3; a bevel depth of 3 is cut to 0.5 and starts at 0. Fewer than one segment counts as
  // one, hence two rings. Without a usable depth, width or bevel depth a single ring at inset 0
  // remains.
  const std::vector<Case> cases = {
      {"round of 4", 1, 0.1f, 0.2f, 4, 5, -0.1, 0.3, 0.5},
      {"bevel depth clamps to half the depth", 1, 0.1f, 3, 4, 5, -0.1, 0, 0.5},
      {"no segments", 1, 0.1f, 0.2f, 0, 2, -0.1, 0.3, 0.5},
      {"one segment", 1, 0.1f, 0.2f, 1, 2, -0.1, 0.3, 0.5},
      {"depth 0", 0, 0.1f, 0.2f, 4, 1, 0, 0, 0},
      {"negative depth", -2, 0.1f, 0.2f, 4, 1, 0, 0, 0},
      {"width 0", 1, 0, 0.2f, 4, 1, 0, 0.5, 0.5},
      {"bevel depth 0", 1, 0.1f, 0, 4, 1, 0, 0.5, 0.5},
      {"not a number", 1, std::numeric_limits<float>::quiet_NaN(), 0.2f, 4, 1, 0, 0.5, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextParams p;
    p.depth = c.depth;
    p.bevelWidth = c.width;
    p.bevelDepth = c.bevelDepth;
    p.bevelSegments = c.segments;
    p.bevelProfile = 0;
    const BevelSetup s = bevelSetup(p);
    ASSERT_EQ(s.profile.size(), c.rings);
    EXPECT_NEAR(s.profile.front().inset, c.firstInset, 1e-6);
    EXPECT_NEAR(s.profile.front().z, c.firstZ, 1e-6);
    EXPECT_NEAR(s.profile.back().inset, 0, 1e-12);
    EXPECT_NEAR(s.profile.back().z, c.lastZ, 1e-6);
    EXPECT_LE(s.bevelDepth, s.halfDepth);
  }
}

TEST(Q3dMeshBuilder, SnapPathsRoundsHalvesAwayFromZero) {
  // The grid step is one millionth: 1.5 steps go to 2 and -1.5 to -2, while a quarter step goes to
  // 0. The check for 0 also accepts a negative zero.
  PathsD paths = {{{0.0000015, -0.0000015}, {1.23456749, -7.0000004}}, {{2.5e-7, -2.5e-7}}};
  snapPaths(paths);
  EXPECT_DOUBLE_EQ(paths[0][0].x, 0.000002);
  EXPECT_DOUBLE_EQ(paths[0][0].y, -0.000002);
  EXPECT_DOUBLE_EQ(paths[0][1].x, 1.234567);
  EXPECT_DOUBLE_EQ(paths[0][1].y, -7.0);
  EXPECT_EQ(paths[1][0].x, 0.0);
  EXPECT_EQ(paths[1][0].y, 0.0);
}

// Adds a triangle with corners (0, 0), (1, 1) and (2, 0) at height z. It shares no vertices with
// other triangles, so vertex numbers follow the order of the calls.
void addTriangle(Builder& b, MeshGroup g, float z) {
  for (int i = 0; i < 3; ++i) {
    // The index is taken before the position is pushed, when the list's size is still the number
    // of the new vertex.
    b.groups[static_cast<std::size_t>(g)].push_back(
        static_cast<std::uint32_t>(b.mesh.positions.size()));
    b.mesh.positions.push_back({float(i), float(i % 2), z});
    b.mesh.normals.push_back({0, 0, 1});
    b.mesh.uvs.push_back({0, 0});
    b.mesh.vertexPart.push_back(b.glyphIndex);
  }
}

TEST(Q3dMeshBuilder, FinishMeshRecordsGroupsInOrder) {
  Builder b;
  addTriangle(b, MeshGroup::Back, -1);
  addTriangle(b, MeshGroup::Side, 0);
  addTriangle(b, MeshGroup::Front, 1);
  addTriangle(b, MeshGroup::Side, 0.5f);
  const std::uint64_t builderId = b.mesh.id;
  const std::shared_ptr<const Mesh> m = finishMesh(b);
  EXPECT_NE(m->id, builderId);
  ASSERT_EQ(m->primitives.size(), 3u);
  // A primitive holds first index, index count and slot. The slots come out in rising order
  // whatever the order of adding: Front at 0, both Side triangles joined as six indices from 3,
  // then Back from 9. Slot 1 got no triangle and so has no primitive.
  EXPECT_EQ(m->primitives[0], (Primitive{0, 3, 0}));
  EXPECT_EQ(m->primitives[1], (Primitive{3, 6, 2}));
  EXPECT_EQ(m->primitives[2], (Primitive{9, 3, 3}));
  ASSERT_EQ(m->indices.size(), 12u);
  // The front group's triangle was added third: vertices 6..8.
  EXPECT_EQ(m->indices[0], 6u);
  EXPECT_EQ(m->positions.size(), 12u);
  EXPECT_EQ(m->boundsMin, vec3(0, 0, -1));
  EXPECT_EQ(m->boundsMax, vec3(2, 1, 1));
  // finishMesh takes the vertices out of the builder, so a second call would not give the same
  // mesh again.
  EXPECT_TRUE(b.mesh.positions.empty());
}

TEST(Q3dMeshBuilder, EmptyBuilderGivesAnEmptyMesh) {
  Builder b;
  const std::shared_ptr<const Mesh> m = finishMesh(b);
  EXPECT_TRUE(m->primitives.empty());
  EXPECT_TRUE(m->empty());
  // With no vertices the bounds keep their inverted start values, minimum above maximum; code that
  // uses the bounds has to ask empty() first.
  EXPECT_EQ(m->boundsMin.x, 1e30f);
  EXPECT_EQ(m->boundsMax.x, -1e30f);
}

} // namespace
} // namespace mesh_builder_test
} // namespace tarn::q3d
