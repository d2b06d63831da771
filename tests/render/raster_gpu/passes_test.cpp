// The GPU rasterizer's passes run one at a time on small packed frames made
// here: the exact coverage of the visibility pass and the fade compose's
// layering of passes.
#include "render/raster_gpu/raster_kernels.h"

#include "gpu/wgpu.h"
#include "q3d/raster_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

namespace BU = wgpu::BufferUsage;
namespace Q = q3d;
using raster_gpu::bindingsOf;

// A flat triangle at view depth `w`, corners in samples (counter-clockwise
// seen with rows upward unless given otherwise).
struct Tri {
  float x[3], y[3];
  float w = 5;
  bool back = false;
};

Q::RasterWork work(int sw, int sh, int ss, const std::vector<Tri>& tris) {
  Q::RasterWork k;
  k.width = sw / ss, k.height = sh / ss;
  k.sampleWidth = sw, k.sampleHeight = sh, k.ss = ss;
  k.p[Q::P_SW] = float(sw), k.p[Q::P_SH] = float(sh), k.p[Q::P_SS] = float(ss);
  k.p[Q::P_TILE] = 64, k.p[Q::P_TILESX] = float((sw + 63) / 64);
  k.p[Q::P_W] = float(sw / ss), k.p[Q::P_H] = float(sh / ss), k.p[Q::P_EXPOSURE] = 1;
  k.p[Q::P_ROW0] = 0, k.p[Q::P_ROWS] = float(sh);
  const int tiles = ((sw + 63) / 64) * ((sh + 63) / 64);
  for (const Tri& t : tris) {
    std::vector<float> f(Q::kTriFloats, 0.0f);
    for (int c = 0; c < 3; ++c)
      f[std::size_t(c)] = t.x[c], f[std::size_t(3 + c)] = t.y[c], f[std::size_t(6 + c)] = 1 / t.w;
    k.triF.insert(k.triF.end(), f.begin(), f.end());
    k.triI.insert(k.triI.end(), {0, 1, 2, 0, t.back ? 1 : 0, 0, 0, 0});
    k.plane.insert(k.plane.end(), {0, 0, 1 / t.w});
  }
  k.matI.assign(Q::kMatInts, 0);
  k.matF.assign(Q::kMatFloats, 0.0f);
  for (int t = 0; t < tiles; ++t) {
    k.binOff.push_back(std::int32_t(k.binList.size()));
    for (std::size_t i = 0; i < tris.size(); ++i)
      k.binList.push_back(std::int32_t(i));
  }
  k.binOff.push_back(std::int32_t(k.binList.size()));
  return k;
}

// Runs passes by label on buffers bound by their binding numbers.
struct Bench {
  wgpu::Device device;
  std::vector<std::string> errors;
  Bench() {
    raster_gpu::registerRasterKernels();
    device.setUncapturedErrorCallback([this](std::string_view m) { errors.emplace_back(m); });
  }
  wgpu::Buffer buffer(std::size_t bytes, const void* data = nullptr, bool uniform = false) {
    const std::uint64_t size = std::max<std::uint64_t>(16, (bytes + 15) / 16 * 16);
    wgpu::Buffer b = device.createBuffer(
        {"test", (uniform ? BU::Uniform : BU::Storage) | BU::CopyDst | BU::CopySrc, size, false});
    if (data && bytes) std::memcpy(b.data(), data, bytes);
    return b;
  }
  void run(const char* label, const std::vector<std::pair<std::uint32_t, wgpu::Buffer>>& pairs,
           std::uint32_t w, std::uint32_t h) {
    const wgpu::ComputePipeline pipeline = device.createComputePipeline({label, label, "main"});
    const std::vector<std::uint32_t> order = bindingsOf(label);
    std::vector<wgpu::BindGroupEntry> entries;
    for (const auto& [binding, buffer] : pairs) {
      const auto at = std::find(order.begin(), order.end(), binding);
      ASSERT_NE(at, order.end()) << binding;
      wgpu::BindGroupEntry e;
      e.binding = std::uint32_t(at - order.begin());
      e.buffer = buffer;
      entries.push_back(e);
    }
    wgpu::CommandEncoder encoder = device.createCommandEncoder();
    wgpu::ComputePassEncoder pass = encoder.beginComputePass();
    pass.setPipeline(pipeline);
    pass.setBindGroup(0, device.createBindGroup(pipeline, entries));
    pass.dispatchWorkgroups((w + 15) / 16, (h + 15) / 16, 1);
    pass.end();
    device.getQueue().submit(encoder.finish());
    EXPECT_TRUE(errors.empty()) << errors.front();
  }
};

struct Visible {
  std::vector<std::int32_t> tri;
  std::vector<float> depth;
  int at(int x, int y, int sw) const { return tri[std::size_t(y) * std::size_t(sw) + x]; }
};

Visible visibility(const Q::RasterWork& k) {
  Bench b;
  const Q::PackedScene packed = Q::packScene(k);
  const std::size_t samples = std::size_t(k.sampleWidth) * std::size_t(k.sampleHeight);
  const std::size_t n = k.triI.size() / Q::kTriInts;
  const raster_gpu::FrameRef none{};
  auto u = b.buffer(sizeof packed.uniform, &packed.uniform, true);
  auto sc = b.buffer(packed.words.size() * 4, packed.words.data());
  auto setup = b.buffer(std::max<std::size_t>(n, 1) * sizeof(raster_gpu::TriSetup));
  auto empty = b.buffer(16);
  auto frame = b.buffer(sizeof none, &none);
  auto tri = b.buffer(samples * 4), bary = b.buffer(samples * 8), depth = b.buffer(samples * 4);
  b.run(raster_gpu::kSetup, {{0, u}, {1, sc}, {raster_gpu::kSetupBinding, setup}},
        raster_gpu::kSetupRow,
        std::uint32_t((n + raster_gpu::kSetupRow - 1) / raster_gpu::kSetupRow));
  b.run(raster_gpu::kVisibility,
        {{0, u},
         {1, sc},
         {2, empty},
         {5, tri},
         {6, bary},
         {8, depth},
         {13, empty},
         {raster_gpu::kSetupBinding, setup},
         {raster_gpu::kFrameBinding, frame}},
        std::uint32_t(k.sampleWidth), std::uint32_t(k.sampleHeight));
  Visible v;
  v.tri.assign(reinterpret_cast<const std::int32_t*>(tri.data()),
               reinterpret_cast<const std::int32_t*>(tri.data()) + samples);
  v.depth.assign(reinterpret_cast<const float*>(depth.data()),
                 reinterpret_cast<const float*>(depth.data()) + samples);
  return v;
}

TEST(RasterPasses, TrianglesSharingAnEdgeCoverEachSampleOnItOnce) {
  // A square split along its diagonal, which runs through sample centres;
  // and two triangles on either side of a horizontal edge through row 4's
  // centres.
  struct Case {
    const char* name;
    Tri a, b;
    int firstRow, lastRow; // the rows both triangles' union covers
  };
  const Case cases[] = {
      {"diagonal", {{0, 8, 8}, {0, 0, 8}}, {{0, 8, 0}, {0, 8, 8}}, 0, 7},
      {"horizontal", {{0, 8, 0}, {0, 4.5f, 4.5f}}, {{0, 8, 4}, {4.5f, 4.5f, 8}}, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Visible a = visibility(work(8, 8, 1, {c.a}));
    const Visible b = visibility(work(8, 8, 1, {c.b}));
    for (int y = c.firstRow; y <= c.lastRow; ++y)
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ((a.at(x, y, 8) == 0) + (b.at(x, y, 8) == 0), 1) << x << "," << y;
  }
}

TEST(RasterPasses, EdgesOwnTheSamplesOnThemByTheTopLeftRule) {
  // Row 4's sample centres lie on y = 4.5. Above the line a counter-
  // clockwise triangle's edge on it runs towards +x (B > 0: excluded),
  // below it towards −x (B < 0: included). A vertical edge through column
  // 4's centres: on the triangle's right it runs upward (A < 0: excluded),
  // on its left downward (A > 0: included).
  struct Case {
    const char* name;
    Tri t;
    int x, y;
    bool covered;
  };
  const Case cases[] = {
      {"horizontal edge below the triangle", {{0, 8, 4}, {4.5f, 4.5f, 8}}, 4, 4, false},
      {"horizontal edge above the triangle", {{8, 0, 4}, {4.5f, 4.5f, 0}}, 4, 4, true},
      {"vertical edge right of the triangle", {{4.5f, 4.5f, 0}, {0, 8, 4}}, 4, 4, false},
      {"vertical edge left of the triangle", {{4.5f, 4.5f, 8}, {8, 0, 4}}, 4, 4, true},
      {"inside", {{0, 8, 4}, {4.5f, 4.5f, 8}}, 4, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Visible v = visibility(work(8, 8, 1, {c.t}));
    EXPECT_EQ(v.at(c.x, c.y, 8) == 0, c.covered);
  }
}

TEST(RasterPasses, ABackFaceLosesToAFrontFaceAtTheSameDepthInEitherOrder) {
  const Tri front{{0, 8, 0}, {0, 0, 8}, 5, false};
  Tri back = front;
  back.back = true;
  for (const bool backFirst : {true, false}) {
    SCOPED_TRACE(backFirst);
    const Visible v =
        visibility(work(8, 8, 1, backFirst ? std::vector{back, front} : std::vector{front, back}));
    EXPECT_EQ(v.at(1, 1, 8), backFirst ? 1 : 0);
    EXPECT_NEAR(v.depth[8 + 1], 5, 1e-4);
  }
}

TEST(RasterPasses, SamplesSitOnTheShearedGrid) {
  // A vertical edge at x = 0.4 (the triangle to its right): with one
  // sample a pixel the sample sits at 0.5 and is inside; with 2 × 2 the x
  // offset follows the row, −1/4 on even rows (0.25: outside) and +1/4 on
  // odd ones (0.75: inside).
  const Tri t{{0.4f, 8, 0.4f}, {0, 8, 8}};
  const Visible one = visibility(work(8, 8, 1, {t}));
  EXPECT_EQ(one.at(0, 5, 8), 0);
  const Visible two = visibility(work(8, 8, 2, {t}));
  EXPECT_EQ(two.at(0, 6, 8), -1);
  EXPECT_EQ(two.at(0, 7, 8), 0);
  // The y offset follows the column: a horizontal edge at y = 0.6 (the
  // triangle above it) takes column 1 (0.75) and leaves column 0 (0.25).
  const Tri h{{0, 8, 0}, {0.6f, 0.6f, 8}};
  const Visible rows = visibility(work(8, 8, 2, {h}));
  EXPECT_EQ(rows.at(6, 0, 8), -1);
  EXPECT_EQ(rows.at(7, 0, 8), 0);
  // An empty sample keeps no triangle and no depth.
  const Visible none = visibility(work(8, 8, 1, {}));
  EXPECT_EQ(none.at(3, 3, 8), -1);
  EXPECT_EQ(none.depth[3 * 8 + 3], 1e30f);
}

TEST(RasterPasses, APixelGlowingInTwoGroupsJoinsTheStrongerWithAllItsLight) {
  // One pixel of 2 × 2 samples: two samples of a material in bloom group 0
  // (intensity 1), one of a material in group 3 (intensity 4), one empty.
  Q::RasterWork k = work(2, 2, 2, {});
  k.triI = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  k.matI.assign(2 * Q::kMatInts, 0);
  k.matF.assign(2 * Q::kMatFloats, 0.0f);
  k.matI[Q::MI_BLOOMGROUP] = 0;
  k.matI[Q::kMatInts + Q::MI_BLOOMGROUP] = 3;
  k.matF[Q::M_GLOW] = 1;
  k.matF[Q::kMatFloats + Q::M_GLOW] = 4;
  k.p[Q::P_PY0] = 0, k.p[Q::P_BANDPIX] = 1;
  const Q::PackedScene packed = Q::packScene(k);
  const std::int32_t tri[4] = {0, 0, 1, -1};
  const float colour[16] = {0.2f, 0, 0, 1, 0.2f, 0, 0, 1, 0, 0.1f, 0, 1, 0, 0, 0, 0};
  const float before[4] = {0.05f, 0.05f, 0.05f, 1};
  Bench b;
  auto u = b.buffer(sizeof packed.uniform, &packed.uniform, true);
  auto sc = b.buffer(packed.words.size() * 4, packed.words.data());
  auto sTri = b.buffer(sizeof tri, tri), sOut = b.buffer(sizeof colour, colour);
  auto emit = b.buffer(sizeof before, before);
  b.run(raster_gpu::kEmission, {{0, u}, {1, sc}, {5, sTri}, {7, sOut}, {25, emit}}, 1, 1);
  const float* e = reinterpret_cast<const float*>(emit.data());
  // Group 3's sample glows 0.4, more than each 0.2 of group 0: tag 4. The
  // light of all samples, averaged over the four, adds to what was there.
  EXPECT_EQ(e[3], 4);
  EXPECT_NEAR(e[0], 0.05f + 0.4f / 4, 1e-6f);
  EXPECT_NEAR(e[1], 0.05f + 0.4f / 4, 1e-6f);
  EXPECT_NEAR(e[2], 0.05f, 1e-6f);
}

// ---------------------------------------------------------------- fade compose

struct Layer {
  float r, g, b, a, depth;
  int group; // -1 none
};

// One pixel under the given passes' layers (one a pass), composed.
std::pair<std::vector<float>, float> compose(const std::vector<Layer>& layers) {
  Q::RasterWork k = work(1, 1, 1, {});
  k.p[Q::P_TRANS] = float(layers.size());
  std::vector<float> colour, depth;
  for (const Layer& l : layers) {
    Q::RasterWork::FadePass pass;
    pass.rowFirst = pass.rowLast = 0;
    pass.binOff = {0, 0};
    if (l.group >= 0) {
      pass.regions = {0, 0, 1, 1};
      pass.regionGroups = {l.group};
    }
    k.passes.push_back(pass);
    colour.insert(colour.end(), {l.r * l.a, l.g * l.a, l.b * l.a, l.a});
    depth.push_back(l.depth);
  }
  const Q::PackedScene packed = Q::packScene(k);
  Bench b;
  auto u = b.buffer(sizeof packed.uniform, &packed.uniform, true);
  auto sc = b.buffer(packed.words.size() * 4, packed.words.data());
  auto out = b.buffer(16), outDepth = b.buffer(4);
  auto passColor = b.buffer(colour.size() * 4, colour.data());
  auto passDepth = b.buffer(depth.size() * 4, depth.data());
  b.run(raster_gpu::kFadeCompose,
        {{0, u}, {1, sc}, {9, out}, {10, outDepth}, {11, passColor}, {12, passDepth}}, 1, 1);
  const float* o = reinterpret_cast<const float*>(out.data());
  return {std::vector<float>(o, o + 4), *reinterpret_cast<const float*>(outDepth.data())};
}

TEST(RasterPasses, FadeComposeLaysPassesFarToNearAndKeepsALettersGroupAsOpaqueAsItsStrongest) {
  // Two letters of one text over each other: no more than 60 %.
  auto [letters, d1] = compose({{1, 0, 0, 0.6f, 4, 7}, {0, 0, 1, 0.5f, 3, 7}});
  EXPECT_LE(letters[3], 0.6f + 1e-6f);
  EXPECT_GT(letters[3], 0.59f);
  EXPECT_EQ(d1, 3) << "the nearer letter is at least half opaque";
  // The same two layers in different groups compose to 0.8.
  auto [apart, d2] = compose({{1, 0, 0, 0.6f, 4, -1}, {0, 0, 1, 0.5f, 3, -1}});
  EXPECT_NEAR(apart[3], 0.8f, 1e-6f);
  // Far to near whatever the pass order: the nearer blue lies on top.
  EXPECT_GT(apart[2], apart[0]);
  // A fading 0.4 layer in front never sets the depth; the opaque one does.
  auto [fading, d3] = compose({{1, 1, 1, 1, 9, -1}, {0, 1, 0, 0.4f, 2, -1}});
  EXPECT_EQ(d3, 9);
  EXPECT_NEAR(fading[3], 1, 1e-6f);
  // Nothing at all: transparent and no depth.
  auto [nothing, d4] = compose({});
  EXPECT_EQ(nothing, (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(d4, 1e30f);
}

TEST(RasterPasses, FadeComposeTakesOnlyTheFirstFourteenPasses) {
  // Fifteen 10 % layers: the fifteenth (nearest, red) is left out.
  std::vector<Layer> layers;
  for (int i = 0; i < 14; ++i)
    layers.push_back({0, 0, 1, 0.1f, 20.0f - float(i), -1});
  layers.push_back({1, 0, 0, 0.1f, 1, -1});
  auto [colour, depth] = compose(layers);
  float expected = 0;
  for (int i = 0; i < 14; ++i)
    expected = 0.1f + expected * 0.9f;
  EXPECT_NEAR(colour[3], expected, 1e-5f);
  EXPECT_EQ(colour[0], 0) << "the fifteenth pass counted";
}

} // namespace
} // namespace tarn::render
