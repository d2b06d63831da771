#include "q3d/extrude.h"

#include "q3d/band.h"
#include "q3d/glyph_part.h"
#include "q3d/polygons.h"

#include "core/base/thread_pool.h"

#include "mesh_checks.h"
#include "obj_file.h"
#include "plane_checks.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace tarn::q3d {
namespace extrude_test {
namespace {

using testing::circle;
using testing::groupArea;
using testing::hasGroup;
using testing::inwardTriangles;
using testing::rect;
using testing::reversed;
using testing::signedVolume;
using testing::unpairedEdges;

Contour toContour(const PathD& p) {
  Contour c;
  for (const PointD& q : p)
    c.push_back({float(q.x), float(q.y)});
  return c;
}

PathD star(int points, double r0, double r1) {
  PathD p;
  for (int i = 0; i < 2 * points; ++i) {
    const double a = 3.14159265358979323846 * i / points + 0.1;
    const double r = i % 2 ? r1 : r0;
    p.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return p;
}

struct Outline {
  std::string name;
  Contours contours;
  double area; // of the outline itself, independently known
  float bevelWidth = 0.06f;
};

std::vector<Outline> outlines() {
  const double kPi = 3.14159265358979323846;
  auto ngon = [&](double r, int n) { return 0.5 * n * r * r * std::sin(2 * kPi / n); };
  // A layer's small ring (20 px, hole 10 px) in scene units, with as many
  // points as a flattened circle: its bevel rings lie closer together than
  // a thousandth of a unit, and a wide bevel all but fills the hole.
  const Contours smallRing = {toContour(circle(0, 0, 0.2, 139)),
                              toContour(reversed(circle(0, 0, 0.1, 140)))};
  const double smallRingArea = ngon(0.2, 139) - ngon(0.1, 140);
  // A star's area: 2n triangles between consecutive tips and valleys.
  const double starArea = 2 * 5 * 0.5 * 1.0 * 0.45 * std::sin(kPi / 5);
  return {
      {"O of two circles",
       {toContour(circle(0, 0, 1, 64)), toContour(reversed(circle(0, 0, 0.6, 48)))},
       ngon(1, 64) - ngon(0.6, 48)},
      {"star", {toContour(star(5, 1.0, 0.45))}, starArea},
      {"two overlapping squares",
       {toContour(rect(0, 0, 1, 1)), toContour(rect(0.5, 0.5, 1.5, 1.5))},
       1.75},
      {"notched shape",
       {toContour({{0, 0}, {2, 0}, {2, 1}, {1.2, 1}, {1.2, 0.4}, {0.8, 0.4}, {0.8, 1}, {0, 1}})},
       2 - 0.4 * 0.6},
      {"small ring", smallRing, smallRingArea, 0.04f},
      {"small ring whose bevel nearly fills the hole", smallRing, smallRingArea, 0.099f},
  };
}

TextParams params(int profile, int segments, float depth = 0.4f, float width = 0.06f,
                  float bevelDepth = 0.05f) {
  TextParams p;
  p.depth = depth;
  p.bevelWidth = width;
  p.bevelDepth = bevelDepth;
  p.bevelSegments = segments;
  p.bevelProfile = profile;
  return p;
}

// The properties every extruded part must have, whatever its outline and
// profile: closed, wound outwards, with normals that agree, and a front cap
// exactly the outline.
TEST(Q3dExtrude, WholePartsAreClosedAndFaceOutwards) {
  for (const Outline& o : outlines())
    for (int profile : {0, 1, 2})
      for (int segments : {1, 3, 4, 8}) {
        SCOPED_TRACE(o.name + " profile " + std::to_string(profile) + " segments " +
                     std::to_string(segments));
        const TextParams p = params(profile, segments, 0.4f, o.bevelWidth);
        const auto mesh = buildOutlineMesh(o.contours, p, 0);
        ASSERT_FALSE(mesh->indices.empty());
        EXPECT_EQ(unpairedEdges(*mesh), 0);
        const double volume = signedVolume(*mesh);
        // At least the outline's prism, at most the grown outline's.
        EXPECT_GT(volume, o.area * p.depth * 0.999);
        EXPECT_LT(volume, (o.area + 20 * p.bevelWidth) * p.depth);
        EXPECT_EQ(inwardTriangles(*mesh), 0);
        EXPECT_NEAR(groupArea(*mesh, int(MeshGroup::Front)), o.area, 1e-4);
        EXPECT_NEAR(groupArea(*mesh, int(MeshGroup::Back)), o.area, 1e-4);
        EXPECT_FLOAT_EQ(mesh->boundsMax.z, p.depth / 2);
        EXPECT_FLOAT_EQ(mesh->boundsMin.z, -p.depth / 2);
      }
}

// The bands of an O are rings around one hole each: every one is zipped and
// keeps all its triangles, so the band report stays silent.
TEST(Q3dExtrude, BandsOfAnOAreZipped) {
  ::setenv("Q3D_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  const auto mesh = buildOutlineMesh(outlines()[0].contours, params(0, 8), 0);
  const std::string report = ::testing::internal::GetCapturedStderr();
  ::unsetenv("Q3D_DEBUG");
  EXPECT_EQ(report.find("[band"), std::string::npos) << report;
  EXPECT_TRUE(hasGroup(*mesh, int(MeshGroup::Side)));
  // With the hole's ring kept, the caps have the O's area, not the disc's.
  EXPECT_NEAR(groupArea(*mesh, int(MeshGroup::Front)), outlines()[0].area, 1e-4);
}

TEST(Q3dExtrude, FlatSidedAndFlatParts) {
  const Contours square = {toContour(rect(0, 0, 1, 1))};
  struct Case {
    std::string name;
    TextParams p;
    bool wall;
  };
  const std::vector<Case> cases = {
      {"no bevel width", params(0, 4, 0.5f, 0, 0.1f), true},
      {"no bevel depth", params(0, 4, 0.5f, 0.1f, 0), true},
      {"depth 0", params(0, 4, 0, 0.1f, 0.1f), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mesh = buildOutlineMesh(square, c.p, 0);
    EXPECT_TRUE(hasGroup(*mesh, int(MeshGroup::Front)));
    EXPECT_TRUE(hasGroup(*mesh, int(MeshGroup::Back)));
    EXPECT_FALSE(hasGroup(*mesh, int(MeshGroup::Bevel)));
    EXPECT_EQ(hasGroup(*mesh, int(MeshGroup::Side)), c.wall);
    EXPECT_NEAR(groupArea(*mesh, int(MeshGroup::Front)), 1, 1e-6);
    if (c.wall) {
      EXPECT_EQ(unpairedEdges(*mesh), 0);
      EXPECT_NEAR(signedVolume(*mesh), c.p.depth, 1e-5);
    }
  }
}

// A face bevel (rings inside the outline) wider than half a stroke: the inner
// rings vanish, and the band whose inner ring is empty closes the surface
// where the front cap would be.
TEST(Q3dExtrude, FaceBevelWiderThanTheStrokeClosesTheSurface) {
  const PathsD stroke = {rect(0, 0, 0.4, 2)};
  const double halfDepth = 0.3;
  std::vector<ProfileRing> profile;
  for (int i = 0; i <= 4; ++i) {
    const double t = i / 4.0;
    profile.push_back({0.3 * t, halfDepth - 0.1 + 0.1 * t, 1, 1});
  }
  Builder b;
  b.uvMin = {0, 0, 0};
  b.uvMax = {0.4f, 2, 0};
  buildGlyphPart(b, stroke, profile, true, halfDepth, 2);
  const auto mesh = finishMesh(b);
  EXPECT_FALSE(hasGroup(*mesh, int(MeshGroup::Front)));
  EXPECT_TRUE(hasGroup(*mesh, int(MeshGroup::Bevel)));
  EXPECT_EQ(unpairedEdges(*mesh), 0);
  EXPECT_GT(signedVolume(*mesh), 0);
}

// Bevel bands go to the Bevel group only where both their rings lie inside
// the outline (a face bevel); bands outside it (the usual outward bevel,
// or a rim) go to Side with the walls. The engine gives both the edge
// material, but scene documents can give them different ones.
TEST(Q3dExtrude, BandsAreFiledByWhereTheyLie) {
  const PathsD square = {rect(0, 0, 1, 1)};
  const double halfDepth = 0.3;
  auto ramp = [&](double from, double to) {
    std::vector<ProfileRing> rings;
    for (int i = 0; i <= 4; ++i) {
      const double t = i / 4.0;
      rings.push_back({from + (to - from) * t, halfDepth - 0.1 * (1 - t), 1, 1});
    }
    return rings;
  };
  struct Case {
    std::string name;
    std::vector<ProfileRing> profile;
    bool bevelGroup;  // face bevel bands, inside the outline
    bool bandsInSide; // bands outside the outline, beside the walls
  };
  std::vector<ProfileRing> rim = ramp(-0.08, 0);
  for (const ProfileRing& r : ramp(0, 0.08))
    if (r.inset > 0) rim.push_back({r.inset, halfDepth + 0.1 * (r.inset / 0.08), 1, 1});
  const std::vector<Case> cases = {
      {"outward bevel", bevelSetup(params(0, 4, 0.6f, 0.08f, 0.1f)).profile, false, true},
      {"face bevel", ramp(0, 0.08), true, false},
      {"rim and face bevel", rim, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    b.uvMin = {0, 0, 0};
    b.uvMax = {1, 1, 0};
    buildGlyphPart(b, square, c.profile, true, c.profile.back().z, 1);
    const auto mesh = finishMesh(b);
    EXPECT_EQ(unpairedEdges(*mesh), 0);
    EXPECT_EQ(hasGroup(*mesh, int(MeshGroup::Bevel)), c.bevelGroup);
    bool sideBands = false;
    for (const Primitive& prim : mesh->primitives)
      for (int i = prim.first; i < prim.first + prim.count; ++i) {
        const vec3& p = mesh->positions[mesh->indices[i]];
        const bool inside = p.x >= -1e-6f && p.x <= 1 + 1e-6f && p.y >= -1e-6f && p.y <= 1 + 1e-6f;
        if (prim.slot == int(MeshGroup::Bevel)) {
          EXPECT_TRUE(inside) << p.x << ", " << p.y;
        }
        // A wall's normals lie in the plane; a band's lean to the front or back.
        if (prim.slot == int(MeshGroup::Side) && mesh->normals[mesh->indices[i]].z != 0)
          sideBands = true;
      }
    EXPECT_EQ(sideBands, c.bandsInSide);
  }
}

// Outlines a drawing can hold but a mesher chokes on: nothing hangs or
// crashes, every position is finite, and where the outline's rings stay
// apart the surface is still closed. (Rings that touch themselves after
// offsetting may leave small cracks along the touching point.)
TEST(Q3dExtrude, DegenerateOutlinesStayClosed) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Contour spiky; // self-crossing
  for (int i = 0; i < 60; ++i)
    spiky.push_back(
        {float(std::cos(i * 2.4) * (1 + i % 7)), float(std::sin(i * 2.4) * (1 + i % 5))});
  struct Case {
    std::string name;
    Contours contours;
    bool closed;
  };
  const std::vector<Case> cases = {
      {"zero area", {{{0, 0}, {1, 1}, {2, 2}, {3, 3}}}, true},
      {"repeated points", {{{0, 0}, {0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1}}}, true},
      {"touching corners", {toContour(rect(0, 0, 1, 1)), toContour(rect(1, 1, 2, 2))}, false},
      {"self-touching ring",
       {{{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}}},
       false},
      {"self-crossing", {spiky}, false},
      {"not a number", {{{0, 0}, {nan, 1}, {1, 0}, {1, 1}, {0, 1}}}, true},
      {"tiny", {toContour(rect(0, 0, 1e-7, 1e-7))}, true},
      {"thinner than the bevel", {toContour(rect(0, 0, 2, 0.001))}, true},
  };
  for (const auto& [name, contours, closed] : cases)
    for (int segments : {1, 8}) {
      SCOPED_TRACE(name + " segments " + std::to_string(segments));
      const auto mesh = buildOutlineMesh(contours, params(0, segments), 0);
      ASSERT_NE(mesh, nullptr);
      EXPECT_EQ(mesh->positions.size(), mesh->normals.size());
      if (closed) {
        EXPECT_EQ(unpairedEdges(*mesh), 0);
      }
      for (const vec3& p : mesh->positions)
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }
}

TEST(Q3dExtrude, EmptyInputGivesACachedEmptyMesh) {
  const TextParams p = params(0, 4);
  const std::vector<std::pair<std::string, std::vector<Contours>>> cases = {
      {"no glyphs", {}},
      {"short contours", {{{{0, 0}, {1, 1}}}, {}}},
  };
  std::size_t key = 0x51a7e;
  for (const auto& [name, glyphs] : cases) {
    SCOPED_TRACE(name);
    ++key;
    const auto mesh = buildGlyphsMesh(glyphs, p, key);
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->positions.empty());
    EXPECT_TRUE(mesh->primitives.empty());
    EXPECT_EQ(buildGlyphsMesh(glyphs, p, key), mesh);
  }
}

// Odd glyphs sit slightly further back; a shared texture box maps a point
// alike in every mesh.
TEST(Q3dExtrude, GlyphsAlternateDepthAndShareTheTextureBox) {
  const TextParams p = params(0, 2, 0.4f, 0.02f, 0.02f);
  const std::vector<Contours> glyphs = {{toContour(rect(0, 0, 1, 1))},
                                        {toContour(rect(2, 0, 3, 1))}};
  const auto mesh = buildGlyphsMesh(glyphs, p, 0);
  const double size = 3 + 0.0; // the box of both outlines is 3 wide, 1 high
  const float shift = float(std::max(size * 1e-4, 1e-5));
  float maxZ[2] = {-1e30f, -1e30f};
  for (std::size_t i = 0; i < mesh->positions.size(); ++i) {
    const int glyph = mesh->positions[i].x < 1.5f ? 0 : 1;
    maxZ[glyph] = std::max(maxZ[glyph], mesh->positions[i].z);
  }
  EXPECT_FLOAT_EQ(maxZ[0], 0.2f);
  EXPECT_FLOAT_EQ(maxZ[1], 0.2f - shift);

  const vec3 box[2] = {{-1, -1, 0}, {4, 2, 0}};
  const auto left = buildOutlineMesh({toContour(rect(0, 0, 1, 1))}, p, 0, box);
  const auto right = buildOutlineMesh({toContour(rect(1, 0, 3, 1))}, p, 0, box);
  auto uvAt = [](const Mesh& m, vec3 at) {
    for (std::size_t i = 0; i < m.positions.size(); ++i)
      if (m.positions[i] == at) return m.uvs[i];
    ADD_FAILURE() << "no vertex at the point";
    return vec2{};
  };
  const vec3 shared{1, 1, 0.2f}; // a front corner of both meshes
  EXPECT_EQ(uvAt(*left, shared), uvAt(*right, shared));
  EXPECT_FLOAT_EQ(uvAt(*left, shared).x, 2.0f / 5);
  EXPECT_FLOAT_EQ(uvAt(*left, shared).y, 1 - 2.0f / 3);
}

// Glyphs of very different sizes are built in whatever order suits the
// threads, but the mesh lists them in text order, with bounds over all of
// them.
TEST(Q3dExtrude, GlyphsKeepTheirOrderWhateverTheirSize) {
  const TextParams p = params(0, 4, 0.4f, 0.05f, 0.05f);
  PathD bigStar = star(40, 1.0, 0.7);
  for (PointD& q : bigStar)
    q.x += 6.5;
  const std::vector<Contours> glyphs = {{toContour(rect(0, 0, 1, 1))},
                                        {toContour(circle(3, 0.5, 0.5, 200))},
                                        {},
                                        {toContour(bigStar)},
                                        {toContour(rect(9, 0, 9.5, 0.5))}};
  const auto mesh = buildGlyphsMesh(glyphs, p, 0);
  ASSERT_FALSE(mesh->positions.empty());
  auto glyphAt = [](float x) { return x < 2 ? 0 : x < 4.5f ? 1 : x < 8.5f ? 3 : 4; };
  int last = 0;
  int seen[5] = {};
  vec3 lo{1e30f}, hi{-1e30f};
  for (const vec3& q : mesh->positions) {
    const int g = glyphAt(q.x);
    EXPECT_GE(g, last) << "a vertex of glyph " << g << " after glyph " << last;
    last = std::max(last, g);
    ++seen[g];
    lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
    hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
  }
  for (const int g : {0, 1, 3, 4})
    EXPECT_GT(seen[g], 0) << g;
  EXPECT_EQ(mesh->boundsMin, lo);
  EXPECT_EQ(mesh->boundsMax, hi);
  EXPECT_EQ(unpairedEdges(*mesh), 0);
}

// Triangles as sorted, rotation-free tuples of their corners, to compare
// surfaces whatever order they were built in.
std::vector<std::array<float, 18>> canonicalTriangles(const Mesh& m) {
  std::vector<std::array<float, 18>> out;
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    std::array<std::array<float, 6>, 3> c;
    for (int k = 0; k < 3; ++k) {
      const vec3& p = m.positions[m.indices[t + k]];
      const vec3& n = m.normals[m.indices[t + k]];
      c[k] = {p.x, p.y, p.z, n.x, n.y, n.z};
    }
    const int first = int(std::min_element(c.begin(), c.end()) - c.begin());
    std::array<float, 18> tri;
    for (int k = 0; k < 3; ++k)
      std::copy(c[(first + k) % 3].begin(), c[(first + k) % 3].end(), tri.begin() + 6 * k);
    out.push_back(tri);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Islands far apart are split into parts built in parallel; the surface
// must be the one built in one piece.
TEST(Q3dExtrude, IslandsBuiltApartMatchBuiltTogether) {
  const TextParams p = params(0, 4);
  const BevelSetup bevel = bevelSetup(p);
  PathsD islands = {circle(0, 0, 1, 40), star(5, 1, 0.45), rect(0.2, 5, 1, 6)};
  for (PointD& q : islands[1])
    q.x += 10;
  for (const double gap : {10.0, 0.1}) {
    SCOPED_TRACE(gap);
    // The square's lower edge `gap` above the circle's top.
    islands[2] = rect(0.2, 1 + gap, 1, 2 + gap);
    Builder split, whole;
    buildGlyphParts(split, islands, bevel.profile, true, bevel.halfDepth, 11);
    buildGlyphPart(whole, islands, bevel.profile, true, bevel.halfDepth, 11);
    const auto a = finishMesh(split);
    const auto b = finishMesh(whole);
    EXPECT_EQ(unpairedEdges(*a), 0);
    EXPECT_EQ(canonicalTriangles(*a), canonicalTriangles(*b));
  }
}

template <typename T> bool sameBits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The text's glyphs built whole, one after another, and laid end to end as
// a text mesh lays them: odd glyphs shifted back, one texture box over all.
std::shared_ptr<const Mesh> glyphsBuiltWhole(const std::vector<Contours>& glyphs,
                                             const TextParams& params) {
  double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;
  std::vector<PathsD> united;
  for (const Contours& g : glyphs) {
    PathsD paths;
    for (const Contour& c : g) {
      PathD p;
      for (const vec2& v : c) {
        p.push_back({v.x, v.y});
        minX = std::min(minX, double(v.x));
        maxX = std::max(maxX, double(v.x));
        minY = std::min(minY, double(v.y));
        maxY = std::max(maxY, double(v.y));
      }
      paths.push_back(p);
    }
    if (!paths.empty()) {
      paths = unionPaths(paths);
      snapPaths(paths);
    }
    united.push_back(paths);
  }
  Builder all;
  for (const PathsD& g : united)
    for (const PathD& p : g)
      for (const PointD& q : p) {
        all.uvMin = {std::min(all.uvMin.x, float(q.x)), std::min(all.uvMin.y, float(q.y)), 0};
        all.uvMax = {std::max(all.uvMax.x, float(q.x)), std::max(all.uvMax.y, float(q.y)), 0};
      }
  const BevelSetup bevel = bevelSetup(params);
  const double size = std::max({maxX - minX, maxY - minY, 1e-4});
  const auto shift = float(-std::max(size * 1e-4, 1e-5));
  for (std::size_t i = 0; i < united.size(); ++i) {
    Builder b;
    b.uvMin = all.uvMin;
    b.uvMax = all.uvMax;
    buildGlyphPart(b, united[i], bevel.profile, bevel.bevelled, bevel.halfDepth, size);
    const auto base = static_cast<std::uint32_t>(all.mesh.positions.size());
    for (vec3 q : b.mesh.positions) {
      if (i % 2 == 1) q.z += shift;
      all.mesh.positions.push_back(q);
    }
    Mesh& m = all.mesh;
    m.normals.insert(m.normals.end(), b.mesh.normals.begin(), b.mesh.normals.end());
    m.uvs.insert(m.uvs.end(), b.mesh.uvs.begin(), b.mesh.uvs.end());
    m.vertexPart.insert(m.vertexPart.end(), b.mesh.vertexPart.begin(), b.mesh.vertexPart.end());
    for (std::size_t g = 0; g < 4; ++g)
      for (const std::uint32_t v : b.groups[g])
        all.groups[g].push_back(base + v);
  }
  return finishMesh(all);
}

// A text's glyphs are shared out over the threads in pieces smaller than a
// glyph; whatever the pool's size, the mesh is bit for bit the one of the
// glyphs built whole in text order.
TEST(Q3dExtrude, GlyphsMeshIsTheGlyphsBuiltWholeOnAnyThreads) {
  // Glyphs of very uneven work side by side, an empty one among them.
  std::vector<Contours> glyphs;
  double x = 0;
  for (const Outline& o : outlines()) {
    Contours moved = o.contours;
    for (Contour& c : moved)
      for (vec2& v : c)
        v.x += float(x);
    glyphs.push_back(moved);
    if (glyphs.size() == 2) glyphs.emplace_back();
    x += 3;
  }
  const std::vector<std::pair<std::string, TextParams>> cases = {
      {"round bevel", params(0, 4)},
      {"angular bevel of one segment", params(1, 1, 0.3f, 0.05f, 0.05f)},
      {"no bevel", params(0, 4, 0.4f, 0.0f, 0.0f)},
      {"flat and bevelled", params(0, 3, 0.0f, 0.04f, 0.0f)},
  };
  for (const auto& [name, p] : cases) {
    SCOPED_TRACE(name);
    const auto whole = glyphsBuiltWhole(glyphs, p);
    ASSERT_FALSE(whole->positions.empty());
    for (const int threads : {1, 3, 8}) {
      SCOPED_TRACE(threads);
      core::setParallelThreadCount(threads);
      const auto mesh = buildGlyphsMesh(glyphs, p, 0);
      core::setParallelThreadCount(0);
      EXPECT_TRUE(sameBits(mesh->positions, whole->positions));
      EXPECT_TRUE(sameBits(mesh->normals, whole->normals));
      EXPECT_TRUE(sameBits(mesh->uvs, whole->uvs));
      EXPECT_TRUE(sameBits(mesh->vertexPart, whole->vertexPart));
      EXPECT_TRUE(sameBits(mesh->indices, whole->indices));
      ASSERT_EQ(mesh->primitives.size(), whole->primitives.size());
      for (std::size_t k = 0; k < mesh->primitives.size(); ++k) {
        EXPECT_EQ(mesh->primitives[k].first, whole->primitives[k].first);
        EXPECT_EQ(mesh->primitives[k].count, whole->primitives[k].count);
        EXPECT_EQ(mesh->primitives[k].slot, whole->primitives[k].slot);
      }
      EXPECT_EQ(mesh->boundsMin, whole->boundsMin);
      EXPECT_EQ(mesh->boundsMax, whole->boundsMax);
    }
  }
}

TEST(Q3dExtrude, CacheIsClearedWhenItOverflows) {
  const TextParams p = params(0, 1, 0.2f, 0, 0);
  const std::vector<Contours> glyphs = {{toContour(rect(0, 0, 1, 1))}};
  const auto first = buildGlyphsMesh(glyphs, p, 777001);
  EXPECT_EQ(buildGlyphsMesh(glyphs, p, 777001), first);
  // Fill the cache past its limit with other keys; the first entry must go.
  for (std::size_t k = 1; k <= 1100; ++k)
    buildGlyphsMesh({}, p, 900000 + k);
  EXPECT_LE(extrudedMeshCacheSize(), 1025u);
  EXPECT_NE(buildGlyphsMesh(glyphs, p, 777001), first);
}

// Writes meshes to look at in a 3D viewer: into the folder named by
// TARN_Q3D_OBJ_OUT when that is set, else into the test's own folder. What
// is written must read back whole.
TEST(Q3dExtrude, WritesViewableObjFiles) {
  tarn::testing::TempDir tmp;
  const char* keep = std::getenv("TARN_Q3D_OBJ_OUT");
  const std::string dir = keep && *keep ? std::string(keep) : tmp.str();
  const std::vector<std::pair<std::string, std::shared_ptr<const Mesh>>> meshes = {
      {"bevelled-o.obj", buildOutlineMesh(outlines()[0].contours, params(0, 8), 0)},
      {"rounded-star.obj",
       buildOutlineMesh(outlines()[1].contours, params(0, 8, 0.3f, 0.08f, 0.08f), 0)},
  };
  for (const auto& [name, mesh] : meshes) {
    const std::string path = dir + "/" + name;
    testing::writeObj(*mesh, path);
    const testing::ObjCounts counts = testing::countObj(path);
    EXPECT_EQ(counts.vertices, mesh->positions.size()) << name;
    EXPECT_EQ(counts.faces, mesh->indices.size() / 3) << name;
  }
}

} // namespace
} // namespace extrude_test
} // namespace tarn::q3d
