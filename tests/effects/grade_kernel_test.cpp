/*
 * Renders small synthetic pictures through the grade effect and reads texels back to check what it
 * did. Each test builds a source texture, passes it with a parameter list to gradeRun, and
 * compares the result with the source, with a second run, or with color::gradePixel worked out on
 * the CPU. One effect object serves all runs, so the comparisons also rely on a run leaving
 * nothing behind that alters the next.
 */
#include "effects/grade_kernel.h"

#include "color/grade_eval.h"
#include "effects/prelude.h"

#include "effect_fixture.h"

#include <gtest/gtest.h>

namespace tarn::effects {
namespace {

using test::context;
using test::float4;
using test::picture;
using test::texel;

// Linear premultiplied pictures with a grey ramp, colours and transparency.
wgpu::Texture swatches() {
  // The ramp runs from 1/17 (about 0.059) to 16/17 (about 0.941), so it never touches 0 or 1,
  // where clamping could hide an error.
  return picture(16, 4, [](int x, int y) {
    const float v = float(x + 1) / 17.0f;
    switch (y) {
    case 0:
      return float4{v, v, v, 1.0f};
    case 1:
      return float4{v, 0.5f * v, 0.2f, 1.0f};
    case 2:
      // Premultiplied by alpha 0.5, so the straight colour is twice this: green is 0.8, and blue
      // passes 1 from x = 8 on, where 2 × 9/17 is about 1.06.
      return float4{0.1f * v, 0.4f, v, 0.5f};
    default:
      return float4{};
    }
  });
}

wgpu::Texture gradeRun(const std::vector<std::pair<std::string, core::Value>>& params,
                       const wgpu::Texture& source) {
  // Built on the first call and reused by later ones; only the parameters, source and target
  // change between runs.
  static const auto grade = makeGrade(context());
  core::SceneEffect e;
  e.params = params;
  wgpu::Texture out = context().makeTexture(source.width(), source.height(), "out");
  wgpu::CommandEncoder encoder = context().device().createCommandEncoder();
  grade->encode(encoder, e, 1.0, source, out, {});
  // Encoding only records commands, so the texels of out hold the result only once they are
  // submitted.
  test::submit(encoder);
  return out;
}

TEST(Grade, NeutralGreyComesBackAndTransparentStays) {
  const wgpu::Texture source = swatches();
  // Half saturation leaves a grey unchanged but is no identity grade, so the
  // grey goes through the inverse and forward tone mappings, which cancel.
  for (const std::int64_t toneMapping : {0, 1}) {
    SCOPED_TRACE(toneMapping);
    const wgpu::Texture out = gradeRun({{"grade.input", std::string("rec709")},
                                        {"grade.saturation", 0.5},
                                        {"grade.toneMapping", toneMapping}},
                                       source);
    for (int x = 0; x < 16; ++x) {
      // The tolerance, in linear light, is about half of an 8-bit step (1/255 is about 0.0039).
      // Transparent texels are compared exactly instead.
      EXPECT_NEAR(texel(out, x, 0).x, texel(source, x, 0).x, 2e-3) << x;
      EXPECT_NEAR(texel(out, x, 0).y, texel(source, x, 0).y, 2e-3) << x;
      EXPECT_EQ(texel(out, x, 3).w, 0.0f);
    }
    // Without this check, an effect that merely copied its source would pass the loop above.
    EXPECT_FALSE(test::samePixels(out, source)); // the coloured rows did change
  }
  // Everything but the input space is left at its default here, and the grey must still come back
  // within the same tolerance.
  const wgpu::Texture out = gradeRun({{"grade.input", std::string("rec709")}}, source);
  for (int x = 0; x < 16; ++x) {
    EXPECT_NEAR(texel(out, x, 0).x, texel(source, x, 0).x, 2e-3) << x;
    EXPECT_NEAR(texel(out, x, 0).y, texel(source, x, 0).y, 2e-3) << x;
    EXPECT_EQ(texel(out, x, 3).w, 0.0f);
    EXPECT_EQ(texel(out, x, 3).x, 0.0f);
  }
  // Graded with a strong look: transparent pixels still stay transparent.
  const wgpu::Texture looked = gradeRun(
      {{"grade.exposure", 2.0}, {"grade.blackPoint", 0.2}, {"grade.saturation", 0.0}}, source);
  for (int x = 0; x < 16; ++x)
    EXPECT_EQ(texel(looked, x, 3).w, 0.0f);
}

TEST(Grade, ClampsActLikeTheirLimits) {
  const wgpu::Texture source = swatches();
  using P = std::vector<std::pair<std::string, core::Value>>;
  // A pair of parameter lists that must render alike: given holds a value out of range or not
  // usable, same holds what it should act as.
  struct Case {
    const char* name;
    P given, same;
  };
  const Case cases[] = {
      {"warpHues 20 is 12",
       {{"grade.warpHues", std::int64_t{20}}, {"grade.warpH0", 40.0}, {"grade.warpS13", 1.5}},
       {{"grade.warpHues", std::int64_t{12}}, {"grade.warpH0", 40.0}, {"grade.warpS13", 1.5}}},
      {"warpRings 0 is 1",
       {{"grade.warpRings", std::int64_t{0}}, {"grade.warpH1", 30.0}, {"grade.warpS2", 0.5}},
       {{"grade.warpRings", std::int64_t{1}}, {"grade.warpH1", 30.0}, {"grade.warpS2", 0.5}}},
      {"black 0.5 is 0.2", {{"grade.blackPoint", 0.5}}, {{"grade.blackPoint", 0.2}}},
      {"white 0.5 is 0.8", {{"grade.whitePoint", 0.5}}, {{"grade.whitePoint", 0.8}}},
      {"unknown input is the first space",
       {{"grade.input", std::string("no-such-camera")}, {"grade.exposure", 1.0}},
       {{"grade.input", std::string("rec709")}, {"grade.exposure", 1.0}}},
      {"legal range needs a space that allows it",
       {{"grade.input", std::string("applelog")}, {"grade.legal", true}},
       {{"grade.input", std::string("applelog")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const wgpu::Texture a = gradeRun(c.given, source);
    EXPECT_TRUE(test::samePixels(a, gradeRun(c.same, source)));
    // Equality alone would also hold if both runs ignored their settings. That is why the unknown
    // input case adds exposure: falling back to rec709 might otherwise leave nothing to see.
    EXPECT_FALSE(test::samePixels(a, source)); // the setting did change something
  }
}

TEST(Grade, MatchesTheColourMathsForOneColour) {
  // An S-Log3 pixel with exposure and wheels: the effect gives what the
  // grading mathematics gives for that colour, in linear light.
  const wgpu::Texture source = picture(1, 1, [](int, int) {
    // The effect takes linear texels while gradePixel below takes encoded values, so 0.45, 0.40
    // and 0.30 are decoded here. Alpha 1 makes premultiplied and straight colour the same.
    return float4{k::srgbDecode1(0.45f), k::srgbDecode1(0.40f), k::srgbDecode1(0.30f), 1.0f};
  });
  const wgpu::Texture out = gradeRun({{"grade.input", std::string("slog3-sgamut3cine")},
                                      {"grade.exposure", 0.5},
                                      {"grade.liftM", 0.1},
                                      {"grade.gainX", 0.3}},
                                     source);
  core::SceneEffect e;
  // These must stay equal to the parameters passed to gradeRun above, or the two results describe
  // different grades.
  e.params = {{"grade.input", std::string("slog3-sgamut3cine")},
              {"grade.exposure", 0.5},
              {"grade.liftM", 0.1},
              {"grade.gainX", 0.3}};
  const GradeSettings s = readGrade(e);
  const color::Vec3 expected = color::gradePixel(*s.space, s.grade, {0.45, 0.40, 0.30}, false, 10);
  // gradePixel's result is still encoded, so each channel is decoded before it is compared with
  // the linear texel.
  EXPECT_NEAR(texel(out, 0, 0).x, k::srgbDecode1(float(expected[0])), 2e-3);
  EXPECT_NEAR(texel(out, 0, 0).y, k::srgbDecode1(float(expected[1])), 2e-3);
  EXPECT_NEAR(texel(out, 0, 0).z, k::srgbDecode1(float(expected[2])), 2e-3);
}

} // namespace
} // namespace tarn::effects
