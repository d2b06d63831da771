#include "q3d/depth_of_field.h"

#include "q3d/display_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tarn::q3d {
namespace depth_of_field_test {
namespace {

constexpr float empty = 1e30f;

struct Picture {
  std::int32_t width, height;
  std::vector<float> colour; // RGBA
  std::vector<float> depth;

  Picture(std::int32_t w, std::int32_t h, float z)
      : width(w), height(h), colour(static_cast<std::size_t>(w) * h * 4, 0.0f),
        depth(static_cast<std::size_t>(w) * h, z) {}

  float* px(std::int32_t x, std::int32_t y) {
    return colour.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
  float& z(std::int32_t x, std::int32_t y) {
    return depth[static_cast<std::size_t>(y) * width + x];
  }
  void set(std::int32_t x, std::int32_t y, float r, float g, float b, float a) {
    float* p = px(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
  }
};

// Opaque stripes one pixel wide: a blur turns them grey.
void stripes(Picture& p) {
  for (std::int32_t y = 0; y < p.height; ++y)
    for (std::int32_t x = 0; x < p.width; ++x) {
      const float v = (x % 2) ? 1.0f : 0.0f;
      p.set(x, y, v, v, v, 1);
    }
}

// A deterministic, varied picture: colours, partial alphas and a depth that
// ramps across with steps and holes.
Picture varied(std::int32_t w, std::int32_t h) {
  Picture p(w, h, 0);
  std::uint32_t s = 12345;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 16777216.0f;
  };
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      const float a = next() < 0.1f ? next() : 1.0f;
      p.set(x, y, next() * a, next() * a, next() * a, a);
      p.z(x, y) = (x / 7 + y / 5) % 9 == 0 ? empty
                                           : 1.0f + 0.08f * static_cast<float>(x) +
                                                 0.5f * static_cast<float>((y / 16) % 3);
    }
  return p;
}

Camera lens(float focus, float blurAmount, float maxBlur, std::int32_t mode = 0) {
  Camera c;
  c.dof = true;
  c.focusDistance = focus;
  c.blurAmount = blurAmount;
  c.maxBlur = maxBlur;
  c.dofMode = mode;
  return c;
}

// The same with the blur and its cap in pixels of a picture `height` rows
// high instead of a 1080-row one.
Camera lensPx(std::int32_t height, float focus, float blurPx, float maxBlurPx,
              std::int32_t mode = 0) {
  const float toRows = 1080.0f / static_cast<float>(height);
  return lens(focus, blurPx * toRows, maxBlurPx * toRows, mode);
}

RenderSettings linear() {
  RenderSettings s;
  s.exposure = 1;
  s.toneMap = 0;
  s.encoding = 2;
  return s;
}

// Runs with the debug pixel (x, y) and returns what was printed.
std::string traced(Picture& p, const Camera& c, std::int32_t x, std::int32_t y,
                   bool gapFill = false) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&text, &size);
  DofOptions o;
  o.gapFill = gapFill;
  o.debugX = x;
  o.debugY = y;
  o.trace = stream;
  dofCPU(p.colour.data(), p.depth.data(), p.width, p.height, c, linear(), false, o);
  std::fclose(stream);
  std::string out(text, size);
  std::free(text);
  return out;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(DepthOfField, NothingToBlurLeavesTheColourThenTheDisplayTransform) {
  struct Row {
    const char* name;
    float depth;
    bool display;
  };
  const Row rows[] = {
      {"all at the focus", 5, false},
      {"all at the focus, shown", 5, true},
      {"nothing drawn", empty, false},
      {"nothing drawn, shown", empty, true},
  };
  for (const Row& r : rows) {
    Picture p = varied(40, 30);
    for (float& z : p.depth)
      z = r.depth;
    const std::vector<float> before = p.colour;
    RenderSettings s;
    s.exposure = 1.5f;
    s.toneMap = 1;
    s.encoding = 0;
    dofCPU(p.colour.data(), p.depth.data(), p.width, p.height, lens(5, 40, 64), s, r.display,
           DofOptions{});
    for (std::size_t i = 0; i < before.size(); i += 4) {
      const float a = before[i + 3];
      vec3 want{before[i], before[i + 1], before[i + 2]};
      if (r.display) {
        const vec3 straight = a > 0 ? vec3{want.x / a, want.y / a, want.z / a} : vec3{0, 0, 0};
        want = displayTransform(straight, s) * a;
      }
      ASSERT_NEAR(p.colour[i], want.x, 1e-6f) << r.name << " at " << i / 4;
      ASSERT_NEAR(p.colour[i + 1], want.y, 1e-6f) << r.name;
      ASSERT_NEAR(p.colour[i + 2], want.z, 1e-6f) << r.name;
      ASSERT_EQ(p.colour[i + 3], a) << r.name;
    }
  }
}

TEST(DepthOfField, RangeModesBlurOneSideOnly) {
  // Left half in front of the focus (depth 2), right half behind it (20).
  struct Row {
    std::int32_t mode;
    bool nearBlurs, farBlurs;
  };
  const Row rows[] = {{0, true, true}, {1, false, true}, {2, true, false}};
  for (const Row& r : rows) {
    Picture p(128, 48, 2);
    stripes(p);
    for (std::int32_t y = 0; y < p.height; ++y)
      for (std::int32_t x = 64; x < p.width; ++x)
        p.z(x, y) = 20;
    const std::vector<float> before = p.colour;
    // Circles of 4 pixels (capped) in front, 3.75 behind.
    dofCPU(p.colour.data(), p.depth.data(), p.width, p.height, lensPx(48, 5, 5, 4, r.mode),
           linear(), false, DofOptions{});
    // Away from the border (beyond the dilated tile reach), a sharp side is
    // untouched and a blurred side has lost its stripes.
    auto changed = [&](std::int32_t x0, std::int32_t x1) {
      float most = 0;
      for (std::int32_t y = 0; y < p.height; ++y)
        for (std::int32_t x = x0; x < x1; ++x) {
          const std::size_t i = (static_cast<std::size_t>(y) * p.width + x) * 4;
          most = std::max(most, std::fabs(p.colour[i] - before[i]));
        }
      return most;
    };
    const float nearChange = changed(0, 16), farChange = changed(112, 128);
    if (r.nearBlurs)
      EXPECT_GT(nearChange, 0.2f) << "mode " << r.mode;
    else
      EXPECT_EQ(nearChange, 0.0f) << "mode " << r.mode;
    if (r.farBlurs)
      EXPECT_GT(farChange, 0.2f) << "mode " << r.mode;
    else
      EXPECT_EQ(farChange, 0.0f) << "mode " << r.mode;
  }
}

TEST(DepthOfField, CirclesAreCappedByMaxBlurScaledToThePicture) {
  struct Row {
    float depth, maxBlur;
    std::int32_t height, mode;
    float expected;
  };
  // Focus 1, blur amount 30: a surface at depth 2 has a circle of
  // 0.5 × 30 pixels of a 1080-row picture.
  const Row rows[] = {
      {2, 64, 1080, 0, 15},   {2, 64, 2160, 0, 30},    {2, 10, 2160, 0, 20},
      {2, 10, 1080, 0, 10},   {1, 64, 1080, 0, 0},     {empty, 64, 1080, 0, 0},
      {0.5f, 64, 1080, 1, 0}, {0.5f, 64, 1080, 2, 30}, {2, 64, 1080, 2, 0},
      {0, 64, 1080, 0, 64},   {2, -5, 1080, 0, 0},
  };
  for (const Row& r : rows) {
    Camera c = lens(1, 30, r.maxBlur, r.mode);
    EXPECT_NEAR(circleOfConfusion(r.depth, c, r.height), r.expected, 1e-4f)
        << r.depth << " " << r.maxBlur << " " << r.height;
  }
}

TEST(DepthOfField, CappedCirclesSpreadAPointNoFurther) {
  // One white point on a black surface at depth 2 of a 2160-row picture,
  // whose circle would be 30 pixels without a cap and is 20 with maxBlur 10.
  auto spread = [](float maxBlur) {
    Picture p(64, 2160, 2);
    for (std::int32_t y = 0; y < p.height; ++y)
      for (std::int32_t x = 0; x < p.width; ++x)
        p.set(x, y, 0, 0, 0, 1);
    p.set(32, 1000, 1, 1, 1, 1);
    dofCPU(p.colour.data(), p.depth.data(), p.width, p.height, lens(1, 30, maxBlur), linear(),
           false, DofOptions{});
    return p;
  };
  Picture capped = spread(10);
  Picture open = spread(64);
  EXPECT_GT(capped.px(32 + 12, 1000)[0], 0.0f);
  EXPECT_EQ(capped.px(32 + 26, 1000)[0], 0.0f);
  EXPECT_EQ(capped.px(32, 1000 - 26)[0], 0.0f);
  EXPECT_GT(open.px(32 + 26, 1000)[0], 0.0f);
}

TEST(DepthOfField, LevelBandsByGatherRadius) {
  // A uniform surface whose circle is `coc` everywhere, so every cell's
  // radius Rg is that circle. Level 1 cells centre on odd pixels, level 2
  // cells on pixels 2 mod 4.
  struct Row {
    float coc;
    std::int32_t x;
    bool l0, l1, l2;
  };
  const Row rows[] = {
      {30, 41, false, true, false}, {30, 42, false, false, true}, {10, 41, true, true, false},
      {10, 42, true, false, false}, {20, 41, true, true, false},  {20, 42, true, false, true},
      {2, 41, true, false, false},
  };
  for (const Row& r : rows) {
    Picture p(96, 96, 2);
    stripes(p);
    // At depth 2 and focus 1 the circle is half the blur amount.
    const std::string out = traced(p, lensPx(96, 1, 2 * r.coc, 64), r.x, r.x);
    EXPECT_EQ(count(out, "[dof] L0 "), r.l0 ? 1u : 0u) << r.coc << " " << r.x << "\n" << out;
    EXPECT_EQ(count(out, "[dof] L1 "), r.l1 ? 1u : 0u) << r.coc << " " << r.x << "\n" << out;
    EXPECT_EQ(count(out, "[dof] L2 "), r.l2 ? 1u : 0u) << r.coc << " " << r.x << "\n" << out;
    EXPECT_EQ(count(out, "[dof] compose "), 1u) << out;
  }
}

TEST(DepthOfField, DebugPixelPrintsTheComposeLineOnce) {
  Picture p(160, 90, 3);
  stripes(p);
  const std::string out = traced(p, lensPx(90, 1, 3, 64), 100, 50); // circles of 2 pixels
  EXPECT_EQ(count(out, "[dof] compose dc=3.0000 cocC="), 1u) << out;
  // (100, 50) centres a level-0 cell only.
  EXPECT_EQ(count(out, "[dof] L0 cell(100,50) dc=3.0000"), 1u) << out;
  EXPECT_EQ(count(out, "[dof] L1 "), 0u) << out;
  EXPECT_EQ(count(out, "\n"), 2u) << out;
}

TEST(DepthOfField, DebugPixelComesFromTheEnvironmentAndOutlivesIt) {
  ::setenv("Q3D_DEBUG_DOF", "100,50", 1);
  DofOptions o = dofOptionsFromEnvironment();
  EXPECT_EQ(o.debugX, 100);
  EXPECT_EQ(o.debugY, 50);
  ::unsetenv("Q3D_DEBUG_DOF");
  o = dofOptionsFromEnvironment();
  EXPECT_EQ(o.debugX, 100);
  EXPECT_EQ(o.debugY, 50);
  ::setenv("Q3D_DEBUG_DOF", "junk", 1);
  o = dofOptionsFromEnvironment();
  EXPECT_EQ(o.debugX, -1);
  ::unsetenv("Q3D_DEBUG_DOF");
  ::setenv("Q3D_DOF_GAPFILL", "", 1);
  EXPECT_TRUE(dofOptionsFromEnvironment().gapFill);
  ::unsetenv("Q3D_DOF_GAPFILL");
  EXPECT_FALSE(dofOptionsFromEnvironment().gapFill);
}

TEST(DepthOfField, GapFillClosesShortGapsBetweenBlurredOpaquePixels) {
  // A horizontal band: red on the left, blue on the right, a transparent
  // gap of `gap` pixels from x = 20 between them. The compose line of the
  // middle of the gap shows its colour after the gap fill, before the blur.
  struct Row {
    const char* name;
    std::int32_t gap;
    bool gapFill;
    float neighbourDepth; // 1 is in focus
    const char* centre;
  };
  const Row rows[] = {
      {"three pixels", 3, true, 3, "centre=(0.500 0.000 0.500 1.000)"},
      {"four pixels", 4, true, 3, "centre=(0.500 0.000 0.500 1.000)"},
      {"five pixels stay open", 5, true, 3, "centre=(0.000 0.000 0.000 0.000)"},
      {"switch off", 3, false, 3, "centre=(0.000 0.000 0.000 0.000)"},
      {"sharp neighbours", 3, true, 1, "centre=(0.000 0.000 0.000 0.000)"},
  };
  for (const Row& r : rows) {
    const Picture band = [&] {
      Picture p(64, 9, r.neighbourDepth);
      for (std::int32_t y = 0; y < p.height; ++y)
        for (std::int32_t x = 0; x < p.width; ++x) {
          if (x >= 20 && x < 20 + r.gap) {
            p.z(x, y) = empty;
            continue;
          }
          if (x < 20)
            p.set(x, y, 1, 0, 0, 1);
          else
            p.set(x, y, 0, 0, 1, 1);
        }
      p.z(19, 4) = r.neighbourDepth + 0.5f; // pixels filled from it take its farther depth
      return p;
    }();
    const std::int32_t mid = 20 + (r.gap - 1) / 2;
    const Camera c = lensPx(9, 1, 6, 64); // circles of 4 pixels at depth 3
    Picture p = band;
    const std::string out = traced(p, c, mid, 4, r.gapFill);
    EXPECT_NE(out.find(r.centre), std::string::npos) << r.name << "\n" << out;
    if (std::string(r.centre).find("1.000)") != std::string::npos) {
      Picture q = band;
      const std::string near = traced(q, c, 20, 4, true);
      EXPECT_NE(near.find("compose dc=3.5000"), std::string::npos) << near;
    }
  }
}

TEST(DepthOfField, WithoutGapFillTheLevelsStartFromTheColourAsGiven) {
  // The gap pixel's own colour reaches the compose unchanged.
  Picture p(48, 8, 3);
  for (std::int32_t y = 0; y < p.height; ++y)
    for (std::int32_t x = 0; x < p.width; ++x)
      p.set(x, y, 0.5f, 0.25f, 0, 1);
  p.set(20, 4, 0.1f, 0.2f, 0.3f, 0.5f);
  p.z(20, 4) = empty;
  const std::string out = traced(p, lensPx(8, 1, 6, 64), 20, 4, false);
  EXPECT_NE(out.find("centre=(0.100 0.200 0.300 0.500)"), std::string::npos) << out;
  EXPECT_NE(out.find("compose dc=1000000015047466219876688855040.0000"), std::string::npos) << out;
}

TEST(DepthOfField, ComposedAlphaNeverExceedsOne) {
  Picture p = varied(120, 80);
  dofCPU(p.colour.data(), p.depth.data(), p.width, p.height, lensPx(80, 3, 20, 30), linear(), false,
         DofOptions{});
  for (std::size_t i = 3; i < p.colour.size(); i += 4)
    ASSERT_LE(p.colour[i], 1.0f) << i / 4;
}

TEST(DepthOfField, FillPutsBackTheLightABlurredCentreHides) {
  // Surfaces at many depths: cells nearer than their neighbours miss light
  // that the fill restores from what they gathered. Without it they only
  // ever have less.
  const Picture source = varied(120, 80);
  Picture filled = source, unfilled = source;
  const Camera c = lensPx(80, 3, 20, 30);
  DofOptions o;
  dofCPU(filled.colour.data(), filled.depth.data(), 120, 80, c, linear(), false, o);
  o.noFill = true;
  dofCPU(unfilled.colour.data(), unfilled.depth.data(), 120, 80, c, linear(), false, o);
  std::size_t brighter = 0;
  for (std::size_t i = 3; i < filled.colour.size(); i += 4) {
    ASSERT_GE(filled.colour[i], unfilled.colour[i]) << i / 4;
    if (filled.colour[i] > unfilled.colour[i] + 1e-3f) ++brighter;
  }
  EXPECT_GT(brighter, 100u);
}

TEST(DepthOfField, ResultDoesNotDependOnTheThreadCount) {
  for (bool gapFill : {false, true}) {
    Picture one = varied(150, 110);
    Picture many = one;
    DofOptions o;
    o.gapFill = gapFill;
    o.threads = 1;
    const Camera c = lensPx(110, 3, 20, 30);
    RenderSettings s;
    dofCPU(one.colour.data(), one.depth.data(), one.width, one.height, c, s, true, o);
    o.threads = 0;
    dofCPU(many.colour.data(), many.depth.data(), many.width, many.height, c, s, true, o);
    EXPECT_EQ(std::memcmp(one.colour.data(), many.colour.data(), one.colour.size() * 4), 0);
    smoothDepthOfField(one.colour.data(), one.depth.data(), one.width, one.height, c, 1);
    smoothDepthOfField(many.colour.data(), many.depth.data(), many.width, many.height, c, 0);
    EXPECT_EQ(std::memcmp(one.colour.data(), many.colour.data(), one.colour.size() * 4), 0);
  }
}

TEST(SmoothDepthOfField, TentOverBlurredPixelsOnly) {
  // A checkerboard of 0 and 1: the 3 × 3 tent of any inner pixel is 0.5.
  struct Row {
    const char* name;
    float depth; // focus 1, blur amount 2 × circle
    float circle;
    float expectedOne; // what an inner pixel of value 1 becomes
  };
  const Row rows[] = {
      {"in focus", 1, 3, 1},
      {"circle 1 is still sharp", 2, 1, 1},
      {"circle 2 goes half way", 2, 2, 0.75f},
      {"circle 3 takes the tent", 2, 3, 0.5f},
  };
  for (const Row& r : rows) {
    Picture p(12, 12, r.depth);
    for (std::int32_t y = 0; y < p.height; ++y)
      for (std::int32_t x = 0; x < p.width; ++x) {
        const float v = ((x + y) % 2) ? 1.0f : 0.0f;
        p.set(x, y, v, v, v, 1);
      }
    smoothDepthOfField(p.colour.data(), p.depth.data(), p.width, p.height,
                       lensPx(12, 1, 2 * r.circle, 64));
    EXPECT_NEAR(p.px(5, 6)[0], r.expectedOne, 1e-6f) << r.name;
    EXPECT_NEAR(p.px(5, 6)[3], 1.0f, 1e-6f) << r.name;
  }
}

TEST(SmoothDepthOfField, EmptyPixelsTakeTheLargestCircleAroundThem) {
  // An empty pixel (alpha 0) beside a blurred surface softens; beside a
  // sharp one it stays.
  for (float neighbourDepth : {1.0f, 2.0f}) {
    Picture p(9, 9, neighbourDepth);
    for (std::int32_t y = 0; y < p.height; ++y)
      for (std::int32_t x = 0; x < p.width; ++x)
        p.set(x, y, 1, 1, 1, 1);
    p.set(4, 4, 0, 0, 0, 0);
    p.z(4, 4) = empty;
    smoothDepthOfField(p.colour.data(), p.depth.data(), p.width, p.height, lensPx(9, 1, 6, 64));
    if (neighbourDepth == 1.0f)
      EXPECT_EQ(p.px(4, 4)[3], 0.0f);
    else
      EXPECT_NEAR(p.px(4, 4)[3], 0.75f, 1e-6f); // the tent's ring of opaque pixels
  }
}

} // namespace
} // namespace depth_of_field_test
} // namespace tarn::q3d
