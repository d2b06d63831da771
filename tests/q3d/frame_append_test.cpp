#include "q3d/frame_append.h"
#include "q3d/raster_math.h"

#include "core/base/thread_pool.h"
#include "frame_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tarn::q3d {
namespace frame_append_test {
namespace {

using testing::expectNear;
using testing::stripMesh;

struct PoolSize {
  explicit PoolSize(int threads) { core::setParallelThreadCount(threads); }
  ~PoolSize() { core::setParallelThreadCount(0); }
};

// Triangles of the frame whose corners turn the wrong way round their
// first corner's normal: a culling rasterizer takes those for back faces.
int trianglesFacingAway(const Frame& f) {
  int away = 0;
  for (std::size_t t = 0; t + 2 < f.indices.size(); t += 3) {
    const vec3& a = f.positions[f.indices[t]];
    const vec3& b = f.positions[f.indices[t + 1]];
    const vec3& c = f.positions[f.indices[t + 2]];
    if (dot(cross(b - a, c - a), f.normals[f.indices[t]]) <= 0) ++away;
  }
  return away;
}

TEST(Q3dAppendMesh, MissingNormalsFaceZThroughTheNormalMatrix) {
  auto m = stripMesh(0, 1, 1, 1);
  m->normals.clear();
  Frame f;
  const mat4 world = eulerToMatrix(90, 0, 0);
  appendMesh(f, *m, world, {}, 0);
  ASSERT_EQ(f.normals.size(), 4u);
  for (const vec3& n : f.normals)
    expectNear(n, {0, -1, 0}, 1e-6f);

  // A stretch turns normals by the inverse transpose, not by itself.
  auto slanted = stripMesh(0, 1, 1, 1);
  for (vec3& n : slanted->normals)
    n = normalize(vec3{1, 1, 0});
  Frame g;
  appendMesh(g, *slanted, scaleMatrix({4, 1, 1}), {}, 0);
  expectNear(g.normals[0], normalize(vec3{0.25f, 1, 0}), 1e-6f);
}

TEST(Q3dAppendMesh, SlotsPickFrameMaterials) {
  auto m = std::make_shared<Mesh>();
  m->positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  // Five triangles in four primitives, plus two stray indices and one
  // triangle naming a vertex the mesh does not have.
  m->indices = {0, 1, 2, 1, 3, 2, 0, 1, 3, 0, 3, 2, 2, 1, 0, 0, 1, 0, 1, 9};
  m->primitives = {{0, 3, 1}, {3, 3, -1}, {6, 8, 7}, {14, 6, 0}, {0, 2, 0}};
  Frame f;
  appendMesh(f, *m, mat4{}, {10, 11}, 99);
  EXPECT_EQ(f.triMaterial, (std::vector<std::uint32_t>{11, 99, 99, 99, 10}));
  EXPECT_EQ(f.indices.size(), 15u);
  // A second mesh's indices count from the vertices already there.
  appendMesh(f, *m, translationMatrix({5, 0, 0}), {10, 11}, 99);
  EXPECT_EQ(f.indices[15], 4u);
  EXPECT_EQ(f.positions.size(), 8u);
  EXPECT_EQ(f.boundsMin, vec3(0, 0, 0));
  EXPECT_EQ(f.boundsMax, vec3(6, 1, 0));

  // No indices: nothing at all.
  Mesh bare;
  bare.positions = {{3, 3, 3}};
  Frame e;
  appendMesh(e, bare, mat4{}, {}, 0);
  EXPECT_TRUE(e.positions.empty());
  EXPECT_TRUE(e.empty());
}

TEST(Q3dAppendMesh, LocalThenDeformThenWorld) {
  auto m = stripMesh(-1, 1, 0.5f, 2);
  TextDeform bend;
  bend.active = true;
  bend.kind = 0;
  bend.angle = 3.14159265f;
  bend.size = 2;
  const mat4 local = translationMatrix({0.5f, 0, 0});
  const mat4 world = translationMatrix({0, 0, 10});
  Frame f;
  appendMesh(f, *m, world, {0}, 0, &bend, &local);
  for (std::size_t j = 0; j < m->positions.size(); ++j) {
    vec3 p = transformPoint(local, m->positions[j]), n{0, 0, 1};
    bend.apply(p, n);
    expectNear(f.positions[j], p + vec3{0, 0, 10}, 1e-6f);
    expectNear(f.normals[j], n, 1e-6f);
  }
  // A chain whose first link is off is skipped as a whole.
  TextDeform off = bend;
  off.active = false;
  TextDeform second = bend;
  off.next = &second;
  Frame g;
  appendMesh(g, *m, mat4{}, {0}, 0, &off);
  EXPECT_EQ(g.positions, m->positions);
}

// An odd number of negative axes turns every triangle inside out; the
// append turns it back. Placements that do not mirror keep the mesh's own
// corner order.
TEST(Q3dAppendMesh, MirroringPlacementsKeepTrianglesFacingOut) {
  const mat4 turned = eulerToMatrix(30, 40, 10);
  const mat4 flipX = scaleMatrix({-1, 1, 1});
  const struct {
    const char* name;
    mat4 world;
    bool hasLocal;
    mat4 local;
    bool mirrored;
  } cases[] = {
      {"identity", mat4{}, false, mat4{}, false},
      {"turned and stretched", turned * scaleMatrix({2, 0.5f, 3}), false, mat4{}, false},
      {"x negative", flipX, false, mat4{}, true},
      {"two axes negative", scaleMatrix({-1, -2, 1}), false, mat4{}, false},
      {"all negative, turned", turned * scaleMatrix({-1, -1, -1}), false, mat4{}, true},
      {"local mirrors", translationMatrix({0, 0, 4}), true, scaleMatrix({1, -3, 1}), true},
      {"local undoes world", turned * flipX, true, scaleMatrix({1, 1, -0.5f}), false},
  };
  auto m = stripMesh(-1, 1, 1, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f;
    appendMesh(f, *m, c.world, {0}, 0, nullptr, c.hasLocal ? &c.local : nullptr);
    ASSERT_EQ(f.indices.size(), m->indices.size());
    EXPECT_EQ(trianglesFacingAway(f), 0);
    for (std::size_t t = 0; t < m->indices.size(); t += 3) {
      EXPECT_EQ(f.indices[t], m->indices[t]);
      EXPECT_EQ(f.indices[t + 1], m->indices[c.mirrored ? t + 2 : t + 1]);
      EXPECT_EQ(f.indices[t + 2], m->indices[c.mirrored ? t + 1 : t + 2]);
    }
  }
}

TEST(Q3dAppendMesh, ResultDoesNotDependOnTheThreadCount) {
  auto m = stripMesh(-3, 3, 1, 6000); // 12002 vertices: three blocks
  TextDeform displace;
  displace.active = true;
  displace.kind = 2;
  displace.p0 = 0.2f;
  displace.p1 = 3;
  displace.p2 = 0.4f;
  displace.p3 = 0.5f;
  const mat4 world = trsMatrix({1, 2, 3}, {10, 20, 30}, {1, 2, 1});
  Frame one, many;
  {
    PoolSize size(1);
    appendMesh(one, *m, world, {0}, 0, &displace);
  }
  {
    PoolSize size(8);
    appendMesh(many, *m, world, {0}, 0, &displace);
  }
  EXPECT_EQ(one.positions, many.positions);
  EXPECT_EQ(one.normals, many.normals);
  EXPECT_EQ(one.boundsMin, many.boundsMin);
  EXPECT_NE(one.positions[5000].z, m->positions[5000].z + 3); // it did move

  // The same for a mesh of parts, some hidden, some turned.
  for (std::size_t v = 0; v < m->positions.size(); ++v)
    m->vertexPart.push_back(static_cast<std::int32_t>(v / 1000));
  std::vector<PieceState> parts(13);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    m->partPivots.push_back({static_cast<float>(k) * 0.5f - 3, 0, 0});
    parts[k].rotation = {static_cast<float>(k) * 10, 5, 0};
    parts[k].opacity = k % 4 == 0 ? 0 : 1;
  }
  Frame partsOne, partsMany;
  {
    PoolSize size(1);
    appendMeshWithParts(partsOne, *m, world, {0}, 0, parts, &displace);
  }
  {
    PoolSize size(8);
    appendMeshWithParts(partsMany, *m, world, {0}, 0, parts, &displace);
  }
  EXPECT_EQ(partsOne.positions, partsMany.positions);
  EXPECT_EQ(partsOne.normals, partsMany.normals);
  EXPECT_EQ(partsOne.boundsMin, partsMany.boundsMin);
  EXPECT_EQ(partsOne.boundsMax, partsMany.boundsMax);
  EXPECT_EQ(partsOne.indices, partsMany.indices);
  EXPECT_LT(partsOne.indices.size(), one.indices.size());
}

// Two parts side by side: part 0 over x in [-2, -1], part 1 over [1, 2].
std::shared_ptr<Mesh> twoParts() {
  auto m = std::make_shared<Mesh>();
  for (float x0 : {-2.0f, 1.0f}) {
    const auto b = static_cast<std::uint32_t>(m->positions.size());
    m->positions.insert(m->positions.end(), {{x0, 0, 0}, {x0 + 1, 0, 0}, {x0, 1, 0}});
    m->indices.insert(m->indices.end(), {b, b + 1, b + 2});
    const std::int32_t part = x0 < 0 ? 0 : 1;
    m->vertexPart.insert(m->vertexPart.end(), {part, part, part});
  }
  m->primitives = {{0, 6, 0}};
  m->partPivots = {{-1.5f, 0.5f, 0}, {1.5f, 0.5f, 0}};
  m->computeBounds();
  return m;
}

TEST(Q3dAppendMeshWithParts, HiddenAndFadingParts) {
  auto m = twoParts();
  Frame f;
  Material gold;
  gold.opacity = 0.8f;
  const std::uint32_t slot = f.addMaterial(gold, 1.25f, {0, 0}, {1, 1});
  f.materials[slot].planarPending = true;
  f.materials[slot].planarWidth = 3;
  std::vector<PieceState> parts(2);
  parts[0].opacity = 0.0005f;
  parts[1].opacity = 0.5f;
  appendMeshWithParts(f, *m, mat4{}, {slot}, slot, parts);
  // Part 0 adds no triangle and no bounds; part 1 draws with a blended copy.
  ASSERT_EQ(f.triMaterial.size(), 1u);
  EXPECT_EQ(f.indices, (std::vector<std::uint32_t>{3, 4, 5}));
  EXPECT_EQ(f.boundsMin.x, 1);
  const FrameMaterial& copy = f.materials[f.triMaterial[0]];
  EXPECT_NE(f.triMaterial[0], slot);
  EXPECT_FLOAT_EQ(copy.material.opacity, 0.4f);
  EXPECT_EQ(copy.material.alphaMode, 2);
  EXPECT_TRUE(copy.transparent);
  EXPECT_FLOAT_EQ(copy.fitAspect, 1.25f);
  EXPECT_TRUE(copy.planarPending);
  EXPECT_FLOAT_EQ(copy.planarWidth, 3);
  EXPECT_EQ(f.positions.size(), 6u);
}

TEST(Q3dAppendMeshWithParts, PartsTurnAboutTheirPivots) {
  auto m = twoParts();
  m->vertexPart[0] = -1; // one vertex of no part keeps its place
  std::vector<PieceState> parts(2);
  parts[1].rotation = {0, 0, 180};
  parts[1].offset = {0, 0, 2};
  parts[1].scale = 2;
  Frame f;
  appendMeshWithParts(f, *m, translationMatrix({0, 10, 0}), {0}, 0, parts);
  expectNear(f.positions[0], {-2, 10, 0}, 1e-6f);
  expectNear(f.positions[1], {-1, 10, 0}, 1e-6f);
  // (1, 0) about (1.5, 0.5): doubled and turned half round → (2.5, 1.5).
  expectNear(f.positions[3], {2.5f, 11.5f, 2}, 1e-5f);
  expectNear(f.positions[5], {2.5f, 9.5f, 2}, 1e-5f);
  expectNear(f.normals[3], {0, 0, 1}, 1e-6f);
  EXPECT_EQ(f.triMaterial, (std::vector<std::uint32_t>{0, 0}));

  // Without one part number per vertex nothing is added.
  m->vertexPart.pop_back();
  Frame g;
  appendMeshWithParts(g, *m, mat4{}, {0}, 0, parts);
  EXPECT_TRUE(g.positions.empty());
}

// A part scaled through zero mirrors itself alone, and undoes a mirroring
// world for itself alone.
TEST(Q3dAppendMeshWithParts, NegativePartScaleMirrorsThatPart) {
  auto m = twoParts();
  std::vector<PieceState> parts(2);
  parts[0].scale = -0.5f;
  TextDeform twist;
  twist.active = true;
  twist.kind = 1;
  twist.angle = 0.3f;
  twist.size = 4;
  const TextDeform* const deforms[] = {nullptr, &twist};
  for (const bool mirroredWorld : {false, true})
    for (const TextDeform* deform : deforms) {
      SCOPED_TRACE(std::string(mirroredWorld ? "mirrored" : "plain") + " world" +
                   (deform ? ", twisted" : ""));
      const mat4 world = mirroredWorld ? scaleMatrix({1, -1, 1}) : translationMatrix({0, 1, 0});
      Frame f;
      appendMeshWithParts(f, *m, world, {0}, 0, parts, deform);
      ASSERT_EQ(f.indices.size(), 6u);
      EXPECT_EQ(trianglesFacingAway(f), 0);
      // Part 1 mirrors only with the world; part 0 only without it.
      EXPECT_EQ(f.indices[1], mirroredWorld ? 1u : 2u);
      EXPECT_EQ(f.indices[4], mirroredWorld ? 5u : 4u);
    }
}

} // namespace
} // namespace frame_append_test
} // namespace tarn::q3d
