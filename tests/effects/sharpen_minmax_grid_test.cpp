#include "core/base/thread_pool.h"
#include "effects/image_kernels.h"
#include "image_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tarn::effects {
namespace {

using namespace test;

TEST(Sharpen, PushesAwayFromTheNeighboursInDisplayValues) {
  // Centre display 0.5 among four neighbours at 0.3: 0.5 + (0.5 − 0.3) × 1 = 0.7.
  const wgpu::Texture card =
      picture(3, 3, [](int x, int y) { return x == 1 && y == 1 ? grey(0.5f) : grey(0.3f); });
  const wgpu::Texture out = runEffect(effectOf("tarn.sharpen", {{"sharpen.amount", 100.0}}), card);
  expectNear(texel(out, 1, 1), grey(0.7f), 1e-5f, "centre");
  // Corner (0, 0): right and below 0.3, left and above repeat itself (0.3): unchanged.
  expectNear(texel(out, 0, 0), grey(0.3f), 1e-5f, "corner");
}

TEST(Sharpen, AgreesWithTheTexelFormulaAcrossAWideRow) {
  // Wide enough for every way a row is walked; transparent and
  // half-transparent texels and values above white among the colours.
  const int w = 133, h = 3;
  const auto at = [](int x, int y) {
    if ((x + y) % 9 == 4) return float4{0.2f, 0.1f, 0.3f, 0};
    const float a = x % 5 == 2 ? 0.5f : 1.0f;
    return display(float((x * 37 + y * 13) % 101) / 100, float((x * 7 + y) % 23) / 22,
                   x % 17 == 8 ? 1.6f : float((x * 29) % 61) / 60, a);
  };
  const wgpu::Texture card = picture(w, h, at);
  const float amount = 0.8f;
  const wgpu::Texture out = runEffect(effectOf("tarn.sharpen", {{"sharpen.amount", 80.0}}), card);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float4 source = at(x, y), got = texel(out, x, y);
      const k::float4 c = img::toDisplay(source);
      if (!(c.w > 1e-6f)) {
        EXPECT_EQ(std::memcmp(&got, &source, sizeof got), 0) << x << ", " << y;
        continue;
      }
      // Neighbours with the edges repeated; a transparent one counts as the texel.
      const auto shown = [&](int nx, int ny) {
        const k::float4 n = img::toDisplay(at(std::clamp(nx, 0, w - 1), std::clamp(ny, 0, h - 1)));
        return n.w > 1e-6f ? gpu::cpu::rgb(n) : gpu::cpu::rgb(c);
      };
      const k::float3 average =
          (shown(x + 1, y) + shown(x - 1, y) + shown(x, y + 1) + shown(x, y - 1)) * 0.25f;
      const k::float3 sharpened =
          gpu::cpu::max(gpu::cpu::rgb(c) + (gpu::cpu::rgb(c) - average) * amount, k::float3{});
      const float4 want = img::fromDisplay(gpu::cpu::withAlpha(sharpened, c.w));
      EXPECT_NEAR(got.x, want.x, 1e-5f * std::max(1.0f, want.x)) << x << ", " << y;
      EXPECT_NEAR(got.y, want.y, 1e-5f * std::max(1.0f, want.y)) << x << ", " << y;
      EXPECT_NEAR(got.z, want.z, 1e-5f * std::max(1.0f, want.z)) << x << ", " << y;
      EXPECT_EQ(got.w, want.w) << x << ", " << y;
    }
}

TEST(Sharpen, LeavesWhatItShouldNotTouch) {
  const wgpu::Texture card = picture(6, 6, [](int x, int y) {
    const bool inside = x >= 1 && x <= 4 && y >= 1 && y <= 4;
    return inside ? grey(0.6f) : float4{0.2f, 0.1f, 0.0f, 0.0f};
  });
  struct Case {
    const char* name;
    double amount;
  } cases[] = {{"amount 0", 0}, {"negative", -50}};
  for (const Case& c : cases)
    EXPECT_TRUE(
        samePixels(runEffect(effectOf("tarn.sharpen", {{"sharpen.amount", c.amount}}), card), card))
        << c.name;
  // A flat colour stays flat up to its edge; transparent texels never change.
  const wgpu::Texture out = runEffect(effectOf("tarn.sharpen", {{"sharpen.amount", 300.0}}), card);
  expectNear(texel(out, 1, 1), grey(0.6f), 1e-5f, "edge texel");
  expectNear(texel(out, 0, 0), texel(card, 0, 0), 0, "transparent texel");
}

TEST(Sharpen, EachPictureReadsItsOwnRows) {
  // Two pictures of one size back to back, on one thread and on all: rows
  // converted for the first must never stand in for the second's (three
  // rows, so every row of the first is still at hand).
  const wgpu::Texture dark = flat(8, 3, grey(0.2f));
  const wgpu::Texture light =
      picture(8, 3, [](int x, int y) { return x == 3 && y == 1 ? grey(0.5f) : grey(0.3f); });
  const core::SceneEffect e = effectOf("tarn.sharpen", {{"sharpen.amount", 100.0}});
  for (int threads : {1, 0}) {
    core::setParallelThreadCount(threads);
    runEffect(e, dark);
    const wgpu::Texture out = runEffect(e, light);
    expectNear(texel(out, 3, 1), grey(0.7f), 1e-5f, "peak");
    expectNear(texel(out, 0, 0), grey(0.3f), 1e-5f, "flat");
    expectNear(texel(out, 7, 2), grey(0.3f), 1e-5f, "last");
  }
  core::setParallelThreadCount(0);
}

TEST(Invert, ChannelsInDisplayValues) {
  const wgpu::Texture card = flat(2, 2, display(0.2f, 0.5f, 0.8f));
  struct Case {
    std::int64_t channel;
    float4 want;
  } cases[] = {
      {0, display(0.8f, 0.5f, 0.2f)}, {1, display(0.8f, 0.5f, 0.8f)},
      {2, display(0.2f, 0.5f, 0.8f)}, {3, display(0.2f, 0.5f, 0.2f)},
      {4, float4{0, 0, 0, 0}},        {9, float4{0, 0, 0, 0}}, // 9 reads as Alpha
  };
  for (const Case& c : cases)
    expectNear(
        texel(runEffect(effectOf("tarn.invert", {{"invert.channel", c.channel}}), card), 1, 1),
        c.want, 1e-5f, "channel " + std::to_string(c.channel));
}

TEST(MinMax, BoxRadiusWeighsTheLastTexelPartly) {
  // One white texel at x = 3 on black; dilate along X by 2.5: distance 2 takes it
  // whole, distance 3 half (display 0.5), distance 4 not at all.
  const wgpu::Texture card = picture(9, 1, [](int x, int) { return x == 3 ? grey(1) : grey(0); });
  const core::SceneEffect e = effectOf(
      "tarn.minMax", {{"minMax.lock", false}, {"minMax.amountX", 2.5}, {"minMax.amountY", 0.0}});
  const wgpu::Texture out = runEffect(e, card);
  expectNear(texel(out, 1, 0), grey(1), 1e-5f, "distance 2");
  expectNear(texel(out, 0, 0), grey(0.5f), 1e-5f, "distance 3");
  expectNear(texel(out, 6, 0), grey(0.5f), 1e-5f, "distance 3 right");
  expectNear(texel(out, 7, 0), grey(0), 1e-6f, "distance 4");
  // Eroding along X instead: the white texel goes, its neighbours stay black.
  const core::SceneEffect erode = effectOf(
      "tarn.minMax", {{"minMax.lock", false}, {"minMax.amountX", -1.0}, {"minMax.amountY", 0.0}});
  expectNear(texel(runEffect(erode, card), 3, 0), grey(0), 1e-6f, "eroded");
}

TEST(MinMax, CircleWithMixedSignsRunsAsBoxPerAxis) {
  // A white cross on black: X = 1 dilates the vertical bar sideways, Y = −1
  // erodes the horizontal bar away.
  const wgpu::Texture card =
      picture(7, 7, [](int x, int y) { return x == 3 || y == 3 ? grey(1) : grey(0); });
  const core::SceneEffect e = effectOf("tarn.minMax", {{"minMax.lock", false},
                                                       {"minMax.amountX", 1.0},
                                                       {"minMax.amountY", -1.0},
                                                       {"minMax.filter", std::int64_t(3)}});
  const wgpu::Texture out = runEffect(e, card);
  expectNear(texel(out, 2, 1), grey(1), 1e-5f, "dilated bar");
  expectNear(texel(out, 0, 3), grey(0), 1e-6f, "eroded bar");
}

// The Circle filter by its definition, tap by tap over the whole disc. Taps
// past the picture read transparent, and of those only the nearest can
// decide (dilating, a mix towards transparent never rises above the texel
// itself; eroding, the heaviest weight falls lowest), so the loops stop one
// texel past each edge.
float4 circleByTaps(const std::vector<k::float4>& shown, int w, int h, int x, int y, float rx,
                    float ry, bool dilate) {
  const int ix = int(std::min(std::ceil(rx), 512.0f)), iy = int(std::min(std::ceil(ry), 512.0f));
  const float rim = std::max(std::min(rx, ry), 1.0f);
  const k::float4 own = shown[std::size_t(y * w + x)];
  k::float4 e = own;
  for (int dy = std::max(-iy, -y - 1); dy <= std::min(iy, h - y); ++dy)
    for (int dx = std::max(-ix, -x - 1); dx <= std::min(ix, w - x); ++dx) {
      if (dx == 0 && dy == 0) continue;
      const float ex = rx == 0 ? 0.0f : float(dx) / rx, ey = ry == 0 ? 0.0f : float(dy) / ry;
      const float weight =
          gpu::cpu::clamp((1 - std::sqrt(ex * ex + ey * ey)) * rim + 1, 0.0f, 1.0f);
      if (!(weight > 0)) continue;
      const int sx = x + dx, sy = y + dy;
      const bool inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
      const k::float4 other = inside ? shown[std::size_t(sy * w + sx)] : k::float4{};
      const k::float4 v = gpu::cpu::mix(own, other, weight);
      e = dilate ? gpu::cpu::max(e, v) : gpu::cpu::min(e, v);
    }
  if (!(e.w > 1e-6f)) return {};
  return img::fromDisplay(gpu::cpu::withAlpha(gpu::cpu::rgb(e) / e.w, e.w));
}

TEST(MinMax, CircleMatchesTheDiscTapByTap) {
  // Sparse bright dots (some above white), a transparent band, half-covered
  // texels and a dim ground, so each disc's outline shows in the result.
  const auto at = [](int x, int y) {
    const unsigned hash = unsigned(x * 73856093u) ^ unsigned(y * 19349663u);
    if (x >= 40 && x < 47) return float4{};
    if (hash % 41 == 0)
      return display(float(hash % 7) / 5, float(hash % 11) / 10, 0.9f, hash % 3 ? 1.0f : 0.5f);
    const float a = (x + y) % 7 == 0 ? 0.5f : 1.0f;
    return display(0.1f + 0.002f * float(x), 0.15f, 0.05f + 0.003f * float(y), a);
  };
  struct Case {
    const char* name;
    int w, h;
    double x, y; // amounts; equal ones are set through the lock
  } cases[] = {
      {"dilate 100", 90, 64, 100, 100},
      {"dilate 1000", 64, 48, 1000, 1000},
      {"erode 100", 90, 64, -100, -100},
      {"erode 1000", 64, 48, -1000, -1000},
      {"dilate 6.5", 120, 90, 6.5, 6.5},
      {"erode 4.25", 120, 90, -4.25, -4.25},
      {"ellipse 30 × 7", 120, 90, 30, 7},
      {"ellipse −3 × −12", 120, 90, -3, -12},
      {"flat ellipse 40 × 0", 120, 90, 40, 0},
      // Rows several chords wide, so that chords run side by side.
      {"dilate 100, wide", 900, 5, 100, 100},
      {"erode 60, wide", 700, 5, -60, -60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const wgpu::Texture card = picture(c.w, c.h, at);
    Params params{{"minMax.filter", std::int64_t(3)}};
    if (c.x == c.y) {
      params.push_back({"minMax.amount", c.x});
    } else {
      params.push_back({"minMax.lock", false});
      params.push_back({"minMax.amountX", c.x});
      params.push_back({"minMax.amountY", c.y});
    }
    const wgpu::Texture out = runEffect(effectOf("tarn.minMax", params), card);
    std::vector<k::float4> shown;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        shown.push_back(img::displayPremultiplied(at(x, y)));
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const float4 want = circleByTaps(shown, c.w, c.h, x, y, float(std::fabs(c.x)),
                                         float(std::fabs(c.y)), c.x + c.y > 0);
        const float4 got = texel(out, x, y);
        if (got.x == want.x && got.y == want.y && got.z == want.z && got.w == want.w) continue;
        if (++wrong <= 3)
          ADD_FAILURE() << "texel (" << x << ", " << y << "): got " << got.x << " " << got.y << " "
                        << got.z << " " << got.w << ", want " << want.x << " " << want.y << " "
                        << want.z << " " << want.w;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(MinMax, CopiesAndPadding) {
  const wgpu::Texture card = picture(5, 4, [](int x, int y) { return grey(0.1f * float(x + y)); });
  EXPECT_TRUE(
      samePixels(runEffect(effectOf("tarn.minMax", {{"minMax.amount", 0.0009}}), card), card));
  struct Case {
    double amount, scale;
    int want;
  } cases[] = {{10, 0.5, 5},         {-10, 0.5, 0},   {2.2, 1, 3},
               {std::nan(""), 1, 0}, {5000, 1, 2048}, {1e300, 1, 2048}};
  for (const Case& c : cases)
    EXPECT_EQ(paddingOf(effectOf("tarn.minMax", {{"minMax.amount", c.amount}}), c.scale), c.want)
        << c.amount;
}

TEST(MinMax, TransparentBorderBeyondTheRadiusChangesNothing) {
  // Taps past the picture read transparent black; they are folded, so a
  // radius far beyond the picture costs what the picture's size does. The
  // same picture inside a transparent border wide enough to hold every tap
  // must give the same texels.
  constexpr int kW = 9, kH = 7, kBorder = 70;
  const auto texelAt = [](int x, int y) {
    return float4{0.05f * float(x), 0.04f * float(y + 2), 0.3f, 0.5f + 0.05f * float((x * y) % 9)};
  };
  const wgpu::Texture small = picture(kW, kH, [&](int x, int y) { return texelAt(x, y); });
  const wgpu::Texture framed = picture(kW + 2 * kBorder, kH + 2 * kBorder, [&](int x, int y) {
    const int sx = x - kBorder, sy = y - kBorder;
    return sx >= 0 && sy >= 0 && sx < kW && sy < kH ? texelAt(sx, sy) : float4{};
  });
  for (std::int64_t filter : {0, 1, 2})
    for (double amount : {-60.0, -23.5, 60.0, 23.5}) {
      const Params params{{"minMax.amount", amount}, {"minMax.filter", filter}};
      const wgpu::Texture a = runEffect(effectOf("tarn.minMax", params), small);
      const wgpu::Texture b = runEffect(effectOf("tarn.minMax", params), framed);
      float worst = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const float4 p = texel(a, x, y), q = texel(b, x + kBorder, y + kBorder);
          for (float d : {p.x - q.x, p.y - q.y, p.z - q.z, p.w - q.w})
            worst = std::max(worst, std::fabs(d));
        }
      EXPECT_LE(worst, 1e-6f) << "filter " << filter << " amount " << amount;
    }
}

TEST(Grid, LinesThroughTheAnchorInsideTheLayer) {
  // A 10 × 10 texture holding an 8 × 8 layer with a 1-texel pad; cells of 4
  // with lines through layer pixel centre (0.5, 0.5), 2 wide, white, Grid Only.
  const wgpu::Texture card = flat(10, 10, grey(0.5f));
  Params params{{"grid.anchor", core::Vec2{0.5, 0.5}},
                {"grid.size", core::Vec2{4, 4}},
                {"grid.border", 2.0},
                {"grid.color", core::Color{1, 1, 1, 1}},
                {"grid.blend", std::int64_t(1)}};
  const wgpu::Texture out = runEffect(effectOf("tarn.grid", params, 8, 8), card);
  // Texel (1, 1) is layer pixel (0, 0): on the line, full cover.
  expectNear(texel(out, 1, 1), grey(1), 1e-5f, "on the line");
  // Layer pixel (1, 1): distance 1 = half width: smoothstep(0.5, 1.5, 1) = 0.5.
  expectNear(texel(out, 2, 2), grey(1, 0.5f), 1e-5f, "half cover");
  // Layer pixel (2, 2): distance 2: nothing.
  expectNear(texel(out, 3, 3), float4{}, 0, "between lines");
  expectNear(texel(out, 0, 5), float4{}, 0, "padding, Grid Only");

  params.back() = {"grid.blend", std::int64_t(0)};
  const wgpu::Texture over = runEffect(effectOf("tarn.grid", params, 8, 8), card);
  expectNear(texel(over, 0, 5), texel(card, 0, 5), 0, "padding, Over Layer");
  expectNear(texel(over, 3, 3), grey(0.5f), 1e-5f, "layer between lines");
  // Half cover of white over display grey 0.5: 0.5 × 1 + 0.5 × 0.5 = 0.75.
  expectNear(texel(over, 2, 2), grey(0.75f), 1e-5f, "half over the layer");
}

TEST(Grid, ThinLinesGetFainterNotThinner) {
  // Anchor on a texel centre (layer pixel 0.5): distance 0 there. Border 0.5:
  // 1 − smoothstep(−0.25, 0.75, 0) = 1 − 0.15625, times 0.5.
  const wgpu::Texture card = flat(8, 8, grey(0));
  const Params params{{"grid.anchor", core::Vec2{0.5, 0.5}},
                      {"grid.size", core::Vec2{0, 0}},
                      {"grid.border", 0.5},
                      {"grid.color", core::Color{1, 1, 1, 1}},
                      {"grid.blend", std::int64_t(1)}};
  const wgpu::Texture out = runEffect(effectOf("tarn.grid", params, 8, 8), card);
  // Cell size 0 reads as 1 pixel: every texel centre lies on a line.
  const float a = 0.84375f * 0.5f;
  expectNear(texel(out, 0, 3), grey(1, a), 1e-5f, "thin line");
  expectNear(texel(out, 5, 6), grey(1, a), 1e-5f, "cell 1: a line everywhere");
}

} // namespace
} // namespace tarn::effects
