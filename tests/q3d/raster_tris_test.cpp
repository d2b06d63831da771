#include "q3d/raster_tris.h"

#include "core/base/thread_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tarn::q3d {
namespace raster_tris_test {
namespace {

// A frame whose clip positions are given directly (w per vertex), on an
// 8 × 8 raster: raster x = (x / w + 1) × 4.
struct SetupFixture {
  Frame frame;
  std::vector<vec4> clip;
  RasterSetupContext ctx;

  explicit SetupFixture(std::vector<vec4> c, std::int32_t ss = 1, bool shadow = false)
      : clip(std::move(c)) {
    for (const vec4& v : clip) {
      frame.positions.push_back({v.x, v.y, v.z});
      frame.normals.push_back({0, 0, 1});
      frame.uvs.push_back({v.x, v.y});
    }
    frame.samplesPerSide = ss;
    ctx.frame = &frame;
    ctx.clip = &clip;
    ctx.rasterWidth = 8;
    ctx.rasterHeight = 8;
    ctx.shadowPass = shadow;
    ctx.trace = nullptr;
  }
  bool setup(bool twoSided, RTri& out) { return setupRasterTri(ctx, 0, 1, 2, 3, twoSided, 0, out); }
};

// Raster x r is clip x r / 4 − 1 on the 8-wide raster.
float clipOf(float raster) {
  return raster / 4.0f - 1.0f;
}

TEST(RasterSetup, WindingAndCulling) {
  const vec4 a{clipOf(1), clipOf(1), 0, 1}, b{clipOf(6), clipOf(1), 0, 1},
      c{clipOf(1), clipOf(6), 0, 1};
  struct Case {
    const char* name;
    std::vector<vec4> clip;
    bool twoSided, shadow;
    bool accepted, flipped;
  };
  const std::vector<Case> cases = {
      {"counter-clockwise", {a, b, c}, false, false, true, false},
      {"clockwise one-sided", {a, c, b}, false, false, false, false},
      {"clockwise two-sided", {a, c, b}, true, false, true, true},
      {"clockwise shadow pass", {a, c, b}, false, true, true, true},
      {"collinear",
       {a, {clipOf(3), clipOf(3), 0, 1}, {clipOf(5), clipOf(5), 0, 1}},
       true,
       false,
       false,
       false},
  };
  for (const Case& cs : cases) {
    SetupFixture f(cs.clip, 1, cs.shadow);
    RTri t;
    ASSERT_EQ(f.setup(cs.twoSided, t), cs.accepted) << cs.name;
    if (!cs.accepted) continue;
    EXPECT_EQ(t.flipped, cs.flipped) << cs.name;
    EXPECT_FLOAT_EQ(t.area, 25.0f) << cs.name;
    EXPECT_EQ(t.material, 3u) << cs.name;
    // Flipping exchanges vertices 1 and 2 with their positions.
    EXPECT_EQ(t.v1, cs.flipped ? 2u : 1u) << cs.name;
    EXPECT_EQ(t.sx[1], 6.0f) << cs.name;
    EXPECT_EQ(t.sy[2], 6.0f) << cs.name;
    if (cs.shadow) {
      EXPECT_EQ(t.lod, 0.0f);
      EXPECT_EQ(t.normalVariance, 0.0f);
    }
  }
}

TEST(RasterSetup, SliverBetweenSampleColumnsIsDropped) {
  // Between raster x 2.3 and 2.7: the one sample column at 2.5 lies inside;
  // at two samples per side the columns are at 2.25 and 2.75 (and a row's
  // other pattern entry), so none does.
  const std::vector<vec4> sliver = {{clipOf(2.3f), clipOf(0.5f), 0, 1},
                                    {clipOf(2.7f), clipOf(0.5f), 0, 1},
                                    {clipOf(2.5f), clipOf(7.5f), 0, 1}};
  struct Case {
    std::int32_t ss;
    bool accepted;
  };
  for (const Case c : {Case{1, true}, Case{2, false}, Case{4, true}}) {
    SetupFixture f(sliver, c.ss);
    RTri t;
    EXPECT_EQ(f.setup(false, t), c.accepted) << "ss " << c.ss;
  }
  // In a shadow pass one sample per side applies whatever the frame says.
  SetupFixture shadow(sliver, 2, true);
  RTri t;
  EXPECT_TRUE(shadow.setup(false, t));
}

TEST(RasterSetup, CoversAnySampleTable) {
  struct Case {
    std::int32_t ss;
    float a, b, c;
    bool covers;
  };
  const Case cases[] = {
      {1, 2.3f, 2.7f, 2.5f, true},    {1, 2.6f, 2.9f, 2.7f, false},
      {1, 2.496f, 2.49f, 2.4f, true}, // within 1/256 of the sample
      {1, 2.49f, 2.48f, 2.4f, false}, {2, 2.3f, 2.7f, 2.5f, false},
      {2, 2.2f, 2.26f, 2.22f, true},  {8, 0.0f, 0.0f, 0.0f, false},
      {1, -1.6f, -1.4f, -1.5f, true}, {1, -1.4f, -1.1f, -1.2f, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(coversAnySample(c.ss, c.a, c.b, c.c), c.covers)
        << "ss " << c.ss << " " << c.a << " " << c.b << " " << c.c;
}

TEST(RasterSetup, PlaneLevelAndNormalTerms) {
  // Different w per vertex: the 1/w plane must give each vertex's 1/w back.
  std::vector<vec4> clip = {{clipOf(1) * 2, clipOf(1) * 2, 0, 2},
                            {clipOf(7), clipOf(1), 0, 1},
                            {clipOf(1) * 0.5f, clipOf(7) * 0.5f, 0, 0.5f}};
  SetupFixture f(clip, 2);
  RTri t;
  ASSERT_TRUE(f.setup(false, t));
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(t.planeA * t.sx[k] + t.planeB * t.sy[k] + t.planeC, t.iw[k], 1e-6) << k;
  // Equal normals: no variance, no spread.
  EXPECT_EQ(t.normalVariance, 0.0f);
  EXPECT_EQ(t.normalSpread, 0.0f);

  // Equal texture coordinates give the sharpest level.
  for (auto& uv : f.frame.uvs)
    uv = {0.25f, 0.25f};
  ASSERT_TRUE(f.setup(false, t));
  EXPECT_FLOAT_EQ(t.lod, 0.5f * std::log2(1e-12f / t.area) + 1.0f);

  // Normals that turn across the triangle spread.
  f.frame.normals[1] = {1, 0, 0};
  ASSERT_TRUE(f.setup(false, t));
  EXPECT_GT(t.normalSpread, 0.0f);
  EXPECT_NEAR(t.normalVariance, std::min(1.0f, t.normalSpread * t.normalSpread / 4), 1e-6f);
}

TEST(RasterSetup, TinyWUsesTheLargeReciprocal) {
  SetupFixture f({{0, 0, 0, 0}, {clipOf(7), clipOf(1), 0, 1}, {clipOf(1), clipOf(7), 0, 1}});
  RTri t;
  f.setup(true, t);
  EXPECT_EQ(t.iw[0], 1.0f / 1e-9f);
}

std::string traceOf(SetupFixture& f, bool twoSided, std::int32_t x, std::int32_t y,
                    bool& accepted) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&text, &size);
  f.ctx.trace = stream;
  f.ctx.traceX = x;
  f.ctx.traceY = y;
  RTri t;
  accepted = f.setup(twoSided, t);
  std::fclose(stream);
  std::string out(text, size);
  std::free(text);
  f.ctx.trace = nullptr;
  return out;
}

TEST(RasterSetup, SampleTraceNamesFacingBeforeCulling) {
  const vec4 a{clipOf(1), clipOf(1), 0, 1}, b{clipOf(6), clipOf(1), 0, 1},
      c{clipOf(1), clipOf(6), 0, 1};
  struct Case {
    std::vector<vec4> clip;
    bool twoSided;
    std::int32_t x, y;
    const char* word; // null: nothing printed
    bool accepted;
  };
  const std::vector<Case> cases = {
      {{a, b, c}, false, 2, 2, " front scr=", true},
      {{a, c, b}, false, 2, 2, " BACK-CULLED scr=", false},
      {{a, c, b}, true, 2, 2, " BACK(two-sided) scr=", true},
      {{a, b, c}, false, 6, 6, nullptr, true},
      {{a, b, c}, false, -1, -1, nullptr, true},
  };
  for (const Case& cs : cases) {
    SetupFixture f(cs.clip);
    bool accepted = false;
    const std::string out = traceOf(f, cs.twoSided, cs.x, cs.y, accepted);
    EXPECT_EQ(accepted, cs.accepted);
    if (!cs.word) {
      EXPECT_EQ(out, "");
      continue;
    }
    EXPECT_EQ(out.rfind("[sample 2,2] tri 0 mat 3 area ", 0), 0u) << out;
    EXPECT_NE(out.find(cs.word), std::string::npos) << out;
    EXPECT_EQ(out.back(), '\n');
  }
}

// A frame of triangles given by clip positions: an identity view-projection
// sends (x, y, z) to clip (x, y, z, 1).
Frame frameOf(const std::vector<std::array<vec3, 3>>& tris) {
  Frame frame;
  for (const auto& t : tris) {
    for (const vec3& p : t) {
      frame.indices.push_back(static_cast<std::uint32_t>(frame.positions.size()));
      frame.positions.push_back(p);
      frame.normals.push_back({0, 0, 1});
      frame.uvs.push_back({p.x, p.y});
    }
    frame.triMaterial.push_back(0);
  }
  frame.materials.emplace_back();
  return frame;
}

TEST(BuildRasterTris, ClippingCases) {
  struct Case {
    const char* name;
    std::array<vec3, 3> tri;
    std::size_t rasterTris;
    std::size_t addedVertices;
  };
  const std::vector<Case> cases = {
      {"inside", {{{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}}}, 1, 0},
      {"behind the eye", {{{-0.5f, -0.5f, -3}, {0.5f, -0.5f, -3}, {0, 0.5f, -3}}}, 0, 0},
      {"one vertex behind", {{{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, -3}}}, 2, 4},
      {"ten widths wide", {{{-0.5f, -0.5f, 0}, {20.0f, 0, 0}, {-0.5f, 0.5f, 0}}}, 2, 4},
      {"wholly right", {{{1.5f, -0.5f, 0}, {3.5f, -0.5f, 0}, {2.5f, 0.5f, 0}}}, 0, 0},
      {"wholly below", {{{-0.5f, -3.5f, 0}, {0.5f, -3.5f, 0}, {0, -1.5f, 0}}}, 0, 0},
  };
  for (const Case& c : cases) {
    Frame frame = frameOf({c.tri});
    std::vector<RTri> out;
    buildRasterTris(frame, mat4{}, 64, 64, true, out, false, 0, -1, -1, nullptr);
    ASSERT_EQ(out.size(), c.rasterTris) << c.name;
    EXPECT_EQ(frame.positions.size(), 3 + c.addedVertices) << c.name;
    EXPECT_EQ(frame.normals.size(), frame.positions.size()) << c.name;
    EXPECT_EQ(frame.uvs.size(), frame.positions.size()) << c.name;
  }
}

TEST(BuildRasterTris, NearPlanePiecesMeetOnThePlane) {
  Frame frame = frameOf({{{{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, -3}}}});
  std::vector<RTri> out;
  buildRasterTris(frame, mat4{}, 64, 64, true, out, false, 0, -1, -1, nullptr);
  ASSERT_EQ(out.size(), 2u);
  // The two pieces share the fan's diagonal and each has a vertex on z = −w.
  int onPlane = 0;
  for (std::size_t i = 3; i < frame.positions.size(); ++i)
    if (frame.positions[i].z == -1.0f) ++onPlane;
  EXPECT_EQ(onPlane, 2);
  EXPECT_EQ(out[0].v0, out[1].v0);
  EXPECT_EQ(out[0].v2, out[1].v1);
}

TEST(BuildRasterTris, WideTriangleIsClippedAtTheGuardBand) {
  Frame frame = frameOf({{{{-0.5f, -0.5f, 0}, {20.0f, 0, 0}, {-0.5f, 0.5f, 0}}}});
  std::vector<RTri> out;
  buildRasterTris(frame, mat4{}, 64, 64, true, out, false, 0, -1, -1, nullptr);
  ASSERT_FALSE(out.empty());
  float right = 0;
  for (const RTri& t : out)
    for (float x : t.sx)
      right = std::max(right, x);
  EXPECT_EQ(right, (4.0f + 1.0f) * 0.5f * 64.0f);
}

TEST(BuildRasterTris, CullingFollowsTheFlagAndTheMaterial) {
  // Clockwise as seen by the camera.
  const std::array<vec3, 3> back = {{{-0.5f, -0.5f, 0}, {0, 0.5f, 0}, {0.5f, -0.5f, 0}}};
  struct Case {
    bool cull, doubleSided;
    std::size_t count;
  };
  for (const Case c : {Case{true, false, 0}, Case{false, false, 1}, Case{true, true, 1}}) {
    Frame frame = frameOf({back});
    frame.materials[0].doubleSided = c.doubleSided;
    std::vector<RTri> out;
    buildRasterTris(frame, mat4{}, 64, 64, c.cull, out, false, 0, -1, -1, nullptr);
    ASSERT_EQ(out.size(), c.count) << c.cull << c.doubleSided;
    if (c.count) {
      EXPECT_TRUE(out[0].flipped);
    }
  }
}

TEST(BuildRasterTris, SameTrianglesInTheSameOrderOnAnyThreadCount) {
  // Enough triangles for several chunks, some crossing the near plane or
  // the guard band, some culled.
  std::vector<std::array<vec3, 3>> tris;
  for (int i = 0; i < 30000; ++i) {
    const float x = -1.2f + 2.4f * static_cast<float>(i % 173) / 173.0f;
    const float y = -1.2f + 2.4f * static_cast<float>((i / 173) % 173) / 173.0f;
    const float d = 0.02f + 0.01f * static_cast<float>(i % 7);
    std::array<vec3, 3> t = {{{x, y, 0}, {x + d, y, 0}, {x, y + d, 0}}};
    if (i % 11 == 0) t[2].z = -4; // behind the eye
    if (i % 13 == 0) t[1].x = 9;  // beyond the guard band
    if (i % 17 == 0) std::swap(t[1], t[2]);
    tris.push_back(t);
  }
  std::vector<RTri> reference;
  std::size_t referenceVertices = 0;
  for (int threads : {1, 0, 8}) {
    core::setParallelThreadCount(threads == 8 ? 8 : 0);
    Frame frame = frameOf(tris);
    std::vector<RTri> out;
    buildRasterTris(frame, mat4{}, 512, 512, true, out, false, threads, -1, -1, nullptr);
    if (threads == 1) {
      reference = out;
      referenceVertices = frame.positions.size();
      ASSERT_GT(out.size(), 20000u);
      ASSERT_GT(referenceVertices, tris.size() * 3);
      continue;
    }
    ASSERT_EQ(out.size(), reference.size()) << threads;
    EXPECT_EQ(frame.positions.size(), referenceVertices) << threads;
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(std::memcmp(&out[i], &reference[i], sizeof(RTri)), 0) << "triangle " << i;
  }
  core::setParallelThreadCount(0);
}

RTri boxTri(float x0, float y0, float x1, float y1) {
  RTri t;
  t.sx[0] = x0;
  t.sy[0] = y0;
  t.sx[1] = x1;
  t.sy[1] = y0;
  t.sx[2] = x0;
  t.sy[2] = y1;
  return t;
}

TEST(BinRasterTris, TilesTouchedByTheGrownBox) {
  // 100 × 100 pixels in 64-pixel tiles: 2 × 2 tiles, the last covering 64..99.
  const std::vector<RTri> tris = {
      boxTri(10, 10, 20, 20),   // tile 0 alone
      boxTri(60, 10, 70, 20),   // tiles 0 and 1
      boxTri(66, 66, 99, 99),   // tile 3 alone without margin
      boxTri(-30, -30, -5, 80), // clamped into column 0, rows 0 and 1
      boxTri(130, 10, 140, 20), // past the last tile: clamped to nothing
  };
  std::vector<std::vector<std::uint32_t>> bins(7, {99});
  binRasterTris(tris, 64, 2, 2, bins, 0);
  ASSERT_EQ(bins.size(), 4u);
  EXPECT_EQ(bins[0], (std::vector<std::uint32_t>{0, 1, 3}));
  EXPECT_EQ(bins[1], (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(bins[2], (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(bins[3], (std::vector<std::uint32_t>{2}));
  // A margin of 3 reaches back into tile 0 for the third box.
  binRasterTris(tris, 64, 2, 2, bins, 3);
  EXPECT_EQ(bins[0], (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(bins[3], (std::vector<std::uint32_t>{2}));
  // The subset keeps its list order and adds no margin.
  binRasterTrisSubset(tris, {2, 1, 0}, 64, 2, 2, bins);
  EXPECT_EQ(bins[0], (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(bins[1], (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(bins[3], (std::vector<std::uint32_t>{2}));
}

} // namespace
} // namespace raster_tris_test
} // namespace tarn::q3d
