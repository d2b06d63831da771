/*
 * Runs the stabilize and mirror effects on small ramp pictures and compares texels read back with
 * positions worked out by hand. The tests build a scene effect with a helper, encode it through
 * one shared runner into a texture of the source's size, then look up which source texel each
 * output texel came from. Alpha tells covered texels from uncovered ones, since the ramp is opaque
 * throughout. Padding is asked for separately and is not added to the output. A last test checks
 * that the registry hands out these and other effects by their ids.
 */
#include "effects/ai_mask.h"
#include "effects/mirror.h"
#include "effects/registry.h"
#include "effects/stabilize.h"

#include "effect_fixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarn::effects {
namespace {

using test::context;
using test::picture;
using test::texel;

// The matrix travels as four numbers in a Color, so {1, 0, 0, 1} is the identity and {2, 0, 0, 2}
// doubles. Bounds are fixed at 40 × 20 layer pixels from the origin; the padding figures below
// depend on them.
core::SceneEffect tracked(bool active, core::Color matrix, core::Vec2 offset) {
  core::SceneEffect e;
  e.params = {
      {"tracker.@active", active}, {"tracker.@matrix", matrix}, {"tracker.@offset", offset}};
  e.boundsX = 0;
  e.boundsY = 0;
  e.boundsWidth = 40;
  e.boundsHeight = 20;
  return e;
}

// A picture whose texels differ everywhere, so any move shows.
wgpu::Texture mirrorRamp(int w, int h) {
  return picture(w, h, [](int x, int y) {
    // Red encodes the column and green the row, in steps of 1/64 that a float holds exactly. Sizes
    // up to 64 keep both below 1.
    return test::float4{float(x) / 64, float(y) / 64, 0.5f, 1.0f};
  });
}

wgpu::Texture mirrorRun(Effect& effect, const core::SceneEffect& e, double scale,
                        const wgpu::Texture& source) {
  // The output has no pad, so whatever an effect moves past the edge is lost.
  wgpu::Texture out = context().makeTexture(source.width(), source.height(), "out");
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  effect.encode(encoder, e, scale, source, out, {});
  test::submit(encoder);
  return out;
}

TEST(Stabilize, WithoutAMovingTrackerCopiesExactly) {
  const auto stabilize = makeStabilize(context());
  // In turn: a real offset with the tracker inactive, an exact identity, and an active transform
  // too close to the identity to count as movement.
  const core::SceneEffect cases[] = {
      tracked(false, {1, 0, 0, 1}, {30, 0}),
      tracked(true, {1, 0, 0, 1}, {0, 0}),
      tracked(true, {1 + 1e-10, 0, 0, 1}, {1e-7, 0}),
  };
  const wgpu::Texture source = mirrorRamp(20, 10);
  for (const auto& e : cases) {
    EXPECT_EQ(stabilize->padding(e, 1.0), 0);
    EXPECT_TRUE(test::samePixels(mirrorRun(*stabilize, e, 0.5, source), source));
  }
}

TEST(Stabilize, TranslationShiftsThePicture) {
  // 10 layer pixels at scale 0.5 are 5 texels; the bounds are 40 × 20, so the
  // texture is 20 × 10 with no pad.
  const auto stabilize = makeStabilize(context());
  const core::SceneEffect e = tracked(true, {1, 0, 0, 1}, {10, 0});
  // The 5 texels of shift plus 2 more.
  EXPECT_EQ(stabilize->padding(e, 0.5), 7);
  const wgpu::Texture source = mirrorRamp(20, 10);
  const wgpu::Texture out = mirrorRun(*stabilize, e, 0.5, source);
  for (int x = 0; x < 5; ++x)
    EXPECT_EQ(texel(out, x, 4).w, 0.0f) << x; // the uncovered strip
  // Texel 5 shows source texel 0 and texel 19 shows 14; source texels 15 to 19 have left the
  // picture.
  for (int x = 5; x < 20; ++x) {
    EXPECT_FLOAT_EQ(texel(out, x, 4).x, texel(source, x - 5, 4).x) << x;
    EXPECT_FLOAT_EQ(texel(out, x, 4).w, 1.0f) << x;
  }
}

TEST(Stabilize, DegenerateTransformStillWarpsUnmoved) {
  const auto stabilize = makeStabilize(context());
  // Far from the identity, unlike the tiny deviations above, but it squeezes the picture to almost
  // nothing: the determinant is 1e-14. The expected result is the unmoved source.
  const core::SceneEffect e = tracked(true, {1e-7, 0, 0, 1e-7}, {0, 0});
  const wgpu::Texture source = mirrorRamp(20, 10);
  const wgpu::Texture out = mirrorRun(*stabilize, e, 1.0, source);
  EXPECT_TRUE(test::samePixels(out, source));
}

TEST(Stabilize, ScaledTransformNeedsPadding) {
  // Doubling around the origin moves the far corner from (40, 20) to (80, 40):
  // 40 layer pixels beyond the bounds.
  const auto stabilize = makeStabilize(context());
  // 40 layer pixels at scale 0.5 are 20 texels, plus 2.
  EXPECT_EQ(stabilize->padding(tracked(true, {2, 0, 0, 2}, {0, 0}), 0.5), 22);
  // A huge offset must not ask for a huge texture: the result stops at 4000 plus the same 2.
  EXPECT_EQ(stabilize->padding(tracked(true, {1, 0, 0, 1}, {1e9, 0}), 1.0), 4002);
}

// The centre's y stays at 5, half the ramp's height of 10. It has no effect at angle 0, where the
// line is vertical, and places the line at 90°.
core::SceneEffect mirrored(double cx, double angle) {
  core::SceneEffect e;
  e.params = {{"mirror.center", core::Vec2{cx, 5}}, {"mirror.angle", angle}};
  return e;
}

TEST(Mirror, ReflectsAcrossTheLine) {
  const auto mirror = makeMirror(context());
  EXPECT_EQ(mirror->padding(mirrored(10, 0), 1), 0);
  EXPECT_TRUE(mirror->wantsLayerContext());
  const wgpu::Texture source = mirrorRamp(20, 10);
  // Angle 0 through x = 10: the right half shows the left half mirrored, and
  // texels left of the line keep their own value.
  const wgpu::Texture out = mirrorRun(*mirror, mirrored(10, 0), 1, source);
  for (int x = 0; x < 20; ++x) {
    // Texel centres are what reflect: 10.5 across 10 gives 9.5, so texel 10 reads texel 9 and
    // texel 19 reads texel 0.
    const int from = x < 10 ? x : 19 - x;
    EXPECT_FLOAT_EQ(texel(out, x, 3).x, texel(source, from, 3).x) << x;
  }
  // 90°: the lower side shows the upper one.
  const wgpu::Texture down = mirrorRun(*mirror, mirrored(10, 90), 1, source);
  // Row 7 has its centre at 7.5, which reflects across y = 5 to 2.5, row 2.
  EXPECT_FLOAT_EQ(texel(down, 4, 7).y, texel(source, 4, 2).y);
  EXPECT_FLOAT_EQ(texel(down, 4, 2).y, texel(source, 4, 2).y);
}

// Each texel centre lies right of x = 0 and reflects outside the picture, texel 0 from 0.5 to
// −0.5, so the result is fully transparent.
TEST(Mirror, LineOnTheLeftEdgeLeavesNothing) {
  const auto mirror = makeMirror(context());
  const wgpu::Texture out = mirrorRun(*mirror, mirrored(0, 0), 1, mirrorRamp(20, 10));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(texel(out, x, y).w, 0.0f);
}

TEST(Mirror, TexelsOnTheLineKeepTheirValue) {
  // The line through x = 4.5 passes through texel 4's centre (d = 0).
  const auto mirror = makeMirror(context());
  const wgpu::Texture source = mirrorRamp(20, 10);
  const wgpu::Texture out = mirrorRun(*mirror, mirrored(4.5, 0), 1, source);
  EXPECT_EQ(texel(out, 4, 2).x, texel(source, 4, 2).x);
  // Centre 6.5 reflects across 4.5 to 2.5, texel 2.
  EXPECT_FLOAT_EQ(texel(out, 6, 2).x, texel(source, 2, 2).x);
}

TEST(Mirror, CentreDefaultsToTheLayersMiddle) {
  const auto mirror = makeMirror(context());
  core::SceneEffect e;
  e.layerRect = {0, 0, 20, 10};
  const wgpu::Texture source = mirrorRamp(20, 10);
  const wgpu::Texture out = mirrorRun(*mirror, e, 1, source);
  // With no parameters the line is vertical through x = 10, the middle of the 20-wide layer: 15.5
  // reflects to 4.5, texel 4.
  EXPECT_FLOAT_EQ(texel(out, 15, 0).x, texel(source, 4, 0).x);
}

TEST(Mirror, NonFiniteCentreOrAngleReadsAsTheDefault) {
  // Such values once made every texel NaN.
  const auto mirror = makeMirror(context());
  const wgpu::Texture source = mirrorRamp(20, 10);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const wgpu::Texture straight = mirrorRun(*mirror, mirrored(10, 0), 1, source);
  for (double angle : {nan, inf, -inf})
    EXPECT_TRUE(test::samePixels(mirrorRun(*mirror, mirrored(10, angle), 1, source), straight))
        << angle;
  core::SceneEffect middle;
  middle.layerRect = {0, 0, 20, 10};
  const wgpu::Texture byDefault = mirrorRun(*mirror, middle, 1, source);
  // One bad component discards the whole centre: {3, inf} must mirror across x = 10, not x = 3.
  for (core::Vec2 centre : {core::Vec2{nan, 5}, core::Vec2{3, inf}, core::Vec2{-inf, nan}}) {
    core::SceneEffect e = middle;
    e.params = {{"mirror.center", centre}};
    EXPECT_TRUE(test::samePixels(mirrorRun(*mirror, e, 1, source), byDefault));
  }
}

} // namespace
} // namespace tarn::effects

namespace tarn::effects {
namespace {

TEST(FootageEffects, EveryRegistryMakesThem) {
  Registry registry(test::context());
  for (const char* id : {"tarn.grade", "tarn.aiMask", "tarn.tracker", "tarn.mirror"})
    EXPECT_NE(registry.get(id), nullptr) << id;
  // The cast also checks the concrete type behind the id, which the null check above cannot.
  EXPECT_NE(dynamic_cast<AiMask*>(registry.get("tarn.aiMask")), nullptr);
  EXPECT_TRUE(registry.get("tarn.mirror")->wantsLayerContext());
}

} // namespace
} // namespace tarn::effects
