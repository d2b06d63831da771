/*
 * Checks a lens blur whose depth comes from a tilted plane rather than a depth buffer. The plane
 * gives inverse depth linearly over the picture, iz = ix·x + iy·y + i0, and the pictures are RGBA
 * floats, built as opaque shapes on transparency. The blur is compared with q3d::dofCPU run on
 * depths worked out here, then tested alone for spreading, pixel units, refusals and aliasing.
 * Targets are often prefilled with impossible values so that untouched memory shows.
 */
#include "render/engine3d/lens_depth.h"

#include "q3d/depth_of_field.h"
#include "q3d/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn::render {
namespace {

using Picture = std::vector<float>;

// Opaque white where inside(x, y) holds, transparent elsewhere.
template <typename Inside> Picture picture(int w, int h, Inside inside) {
  // The widening cast comes first so that the whole product is computed in std::size_t, not int.
  Picture p(static_cast<std::size_t>(w) * h * 4, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (inside(x, y))
        for (int c = 0; c < 4; ++c)
          p[(static_cast<std::size_t>(y) * w + x) * 4 + c] = 1.0f;
  return p;
}

float alphaAt(const Picture& p, int w, int x, int y) {
  return p[(static_cast<std::size_t>(y) * w + x) * 4 + 3];
}

TEST(LensPlaneDepth, GivesDepthOnlyToCoveredPixelsInFrontOfTheCamera) {
  struct Case {
    const char* name;
    LensParams params;
    int x, y;
    bool opaque;
    float expected;
  };
  const Case cases[] = {
      {"flat plane at depth 4", {0, 0, 0.25f}, 3, 2, true, 4.0f},
      {"transparent pixel", {0, 0, 0.25f}, 3, 2, false, kLensNoDepth},
      // iz = 0.1 × 2.5 + 0.05 × 1.5 + 0.1 = 0.425
      {"sloped plane", {0.1f, 0.05f, 0.1f}, 2, 1, true, 1.0f / 0.425f},
      // iz = -0.1 × 6.5 + 0.5 = -0.15: the plane lies behind the camera here
      {"edge-on beyond the horizon", {-0.1f, 0, 0.5f}, 6, 0, true, kLensNoDepth},
      // iz = -0.1 × 5.5 + 0.55 = 0 exactly
      {"on the horizon", {-0.1f, 0, 0.55f}, 5, 0, true, kLensNoDepth},
      {"nan plane", {NAN, 0, 0.25f}, 0, 0, true, kLensNoDepth},
  };
  const int w = 8, h = 4;
  for (const Case& c : cases) {
    const Picture p = picture(w, h, [&](int, int) { return c.opaque; });
    // The -1 fill cannot pass for a real depth, so a covered pixel that the call skips fails the
    // check.
    std::vector<float> depth(static_cast<std::size_t>(w) * h, -1.0f);
    lensPlaneDepth(p.data(), w, h, c.params, depth.data());
    // The tolerance is relative because expected depths differ widely in size: depth 4 allows
    // 4e-5.
    EXPECT_NEAR(depth[static_cast<std::size_t>(c.y) * w + c.x], c.expected,
                std::fabs(c.expected) * 1e-5f)
        << c.name;
  }
}

// The same plane through the processor's depth of field, its depth built
// here from the plane's equation.
Picture referenceBlur(const Picture& source, int w, int h, const LensParams& lp) {
  std::vector<float> depth(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Sampling is at pixel centres, hence the added 0.5. With ix = 0.01 and i0 = 0.2, column 0
      // has iz = 0.205 and depth about 4.88.
      const double iz = lp.ix * (x + 0.5) + lp.iy * (y + 0.5) + lp.i0;
      // The test of iz comes before the division, so the horizon and what lies behind it get the
      // far value 1e30 instead of an infinite or negative depth.
      depth[static_cast<std::size_t>(y) * w + x] =
          alphaAt(source, w, x, y) > 0 && iz > 0 ? static_cast<float>(1.0 / iz) : 1e30f;
    }
  q3d::Camera camera;
  camera.dof = true;
  camera.focusDistance = lp.focus;
  // LensParams counts in picture pixels while the camera's amounts refer to a picture 1080 high,
  // so both are scaled by 1080 / h. An amount of 12 at height 23 becomes about 563.5.
  camera.blurAmount = lp.amount * 1080.0f / h;
  camera.maxBlur = lp.maxRadius * 1080.0f / h;
  camera.dofMode = lp.mode;
  q3d::RenderSettings settings;
  settings.toneMap = 0;
  // dofCPU works in place, so it gets a copy; the caller still needs the sharp source to see what
  // changed.
  Picture out = source;
  q3d::dofCPU(out.data(), depth.data(), w, h, camera, settings, false);
  return out;
}

TEST(LensDepth, MatchesTheProcessorDepthOfFieldOfTheSamePlaneAtAnyWidth) {
  struct Case {
    int w, h;
    LensParams params;
  };
  // The last plane crosses its horizon inside the picture: iz is 0.6 - 0.02 × 29.5 = 0.01 at
  // column 29 and -0.01 at column 30, so blurred and depthless pixels meet.
  const Case cases[] = {
      {37, 23, {0.01f, 0.0f, 0.2f, 2.0f, 12.0f, 6.0f, 0}},
      {1000, 5, {0.0005f, 0.01f, 0.2f, 3.0f, 10.0f, 4.0f, 0}},
      {64, 48, {0.0f, -0.004f, 0.3f, 2.0f, 20.0f, 8.0f, 1}},
      {50, 30, {-0.02f, 0.0f, 0.6f, 4.0f, 14.0f, 5.0f, 2}},
  };
  for (const Case& c : cases) {
    const Picture source =
        picture(c.w, c.h, [&](int x, int y) { return (x / 5 + y / 3) % 2 == 0; });
    Picture target(source.size(), -7.0f);
    ASSERT_TRUE(lensDepth(source.data(), c.w, c.h, c.params, target.data())) << c.w;
    const Picture expected = referenceBlur(source, c.w, c.h, c.params);
    // Agreement alone would also hold if both sides returned the source, so values that really
    // moved are counted too.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < target.size(); ++i) {
      ASSERT_NEAR(target[i], expected[i], 1e-5f) << c.w << " x " << c.h << " at " << i / 4;
      if (std::fabs(target[i] - source[i]) > 1e-3f) ++changed;
    }
    EXPECT_GT(changed, 0u) << c.w << " x " << c.h << " was left sharp";
  }
}

TEST(LensDepth, TransparentPixelsOnlyReceiveBlur) {
  // An opaque square out of focus on a transparent picture.
  const int w = 40, h = 40;
  const Picture source =
      picture(w, h, [](int x, int y) { return x >= 15 && x < 25 && y >= 15 && y < 25; });
  // The circle is 0.5 × 8 = 4 px, which is also the radius limit. The square lies 15 px from each
  // border, so no light can leave the picture.
  const LensParams lp{0, 0, 0.5f, 1.0f, 8.0f, 4.0f, 0}; // depth 2: circle of 4 px
  Picture target(source.size());
  ASSERT_TRUE(lensDepth(source.data(), w, h, lp, target.data()));
  // Beside the square the light spreads out; far from it nothing arrives.
  EXPECT_GT(alphaAt(target, w, 13, 20), 0.02f);
  EXPECT_LT(alphaAt(target, w, 15, 20), 0.99f);
  // These pixels are 12 px or more from the square, well past the circle, so exact zero is
  // required.
  EXPECT_EQ(alphaAt(target, w, 2, 2), 0.0f);
  EXPECT_EQ(alphaAt(target, w, 37, 20), 0.0f);
  // Light is moved, not made: the total alpha stays near the square's.
  double total = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      total += alphaAt(target, w, x, y);
  // The square holds 10 × 10 pixels of alpha 1, and a tenth of that may be gained or lost.
  EXPECT_NEAR(total, 100.0, 10.0);
}

// Pixels of the middle row with partial alpha across a vertical edge.
int softPixels(int h, float amount, float radius) {
  const int w = 64;
  // The edge lies halfway across, far enough from the left and right borders for the blur not to
  // reach them.
  const Picture source = picture(w, h, [](int x, int) { return x < 32; });
  const LensParams lp{0, 0, 0.5f, 1.0f, amount, radius, 0};
  Picture target(source.size());
  EXPECT_TRUE(lensDepth(source.data(), w, h, lp, target.data()));
  int soft = 0;
  for (int x = 0; x < w; ++x) {
    const float a = alphaAt(target, w, x, h / 2);
    // The margins of 0.02 leave out the faint ends of the ramp.
    if (a > 0.02f && a < 0.98f) ++soft;
  }
  return soft;
}

TEST(LensDepth, AmountAndRadiusAreInPicturePixels) {
  struct Case {
    float amount, radius;
  };
  // The first circle is 0.5 × 12 = 6, just at its limit; the second would be 8 and is held to 3.
  // Together they cover both the amount and the radius.
  const Case cases[] = {{12.0f, 6.0f}, {16.0f, 3.0f}};
  for (const Case& c : cases) {
    // Only the height differs between the two calls. If the lengths scaled with it, the second
    // count would be about three times the first.
    const int small = softPixels(40, c.amount, c.radius);
    const int large = softPixels(120, c.amount, c.radius);
    // The circle is min(0.5 × amount, radius) pixels whatever the height.
    const float circle = std::min(0.5f * c.amount, c.radius);
    EXPECT_GE(small, static_cast<int>(circle)) << c.amount;
    EXPECT_NEAR(small, large, 1) << c.amount;
  }
}

TEST(LensDepth, RefusesMissingBuffersAndEmptySizesLeavingTheTarget) {
  const Picture source = picture(4, 4, [](int, int) { return true; });
  const LensParams lp{0, 0, 0.5f, 1.0f, 8.0f, 4.0f, 0};
  struct Case {
    const float* source;
    int w, h;
  };
  const Case cases[] = {
      {nullptr, 4, 4}, {source.data(), 0, 4}, {source.data(), 4, 0}, {source.data(), -4, 4}};
  for (const Case& c : cases) {
    Picture target(source.size(), -3.0f);
    EXPECT_FALSE(lensDepth(c.source, c.w, c.h, lp, target.data())) << c.w << " x " << c.h;
    for (float v : target)
      ASSERT_EQ(v, -3.0f);
  }
  EXPECT_FALSE(lensDepth(source.data(), 4, 4, lp, nullptr));
}

TEST(LensDepth, BlursInPlace) {
  const int w = 30, h = 20;
  const Picture source = picture(w, h, [](int x, int) { return x < 15; });
  const LensParams lp{0, 0, 0.5f, 1.0f, 10.0f, 5.0f, 0};
  Picture separate(source.size());
  ASSERT_TRUE(lensDepth(source.data(), w, h, lp, separate.data()));
  Picture inPlace = source;
  // Source and target are the same buffer here. A blur that read neighbours it had already
  // overwritten would differ from the separate run, so equality is exact.
  ASSERT_TRUE(lensDepth(inPlace.data(), w, h, lp, inPlace.data()));
  EXPECT_EQ(inPlace, separate);
  EXPECT_NE(inPlace, source);
}

} // namespace
} // namespace tarn::render
