#include "color/color_space.h"
#include "color/gamut.h"

#include <gtest/gtest.h>

namespace tarn::color {
namespace {

void expectMatrixNear(const Matrix3& actual, const Matrix3& expected, double tolerance) {
  for (std::size_t i = 0; i < 9; ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance) << "m" << i;
}

constexpr Matrix3 kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST(ColorSpaces, TableOrderAndLookup) {
  const std::vector<ColorSpace>& spaces = colorSpaces();
  ASSERT_EQ(spaces.size(), 18u);
  EXPECT_EQ(spaces.front().id, "rec709");
  EXPECT_EQ(spaces.back().id, "acescct");
  EXPECT_EQ(&colorSpaces(), &spaces); // built once
  ASSERT_NE(findColorSpace("hlg"), nullptr);
  EXPECT_EQ(findColorSpace("hlg")->name, "HLG (Rec.2100)");
  EXPECT_EQ(findColorSpace("HLG"), nullptr);
  EXPECT_EQ(findColorSpace("auto"), nullptr);
  EXPECT_EQ(findColorSpace("hlg "), nullptr);
  // Every id is unique, and no curve but rec709's is None.
  for (std::size_t i = 0; i < spaces.size(); ++i) {
    EXPECT_EQ(findColorSpace(spaces[i].id), &spaces[i]);
    EXPECT_EQ(spaces[i].curve == Curve::None, i == 0) << spaces[i].id;
    EXPECT_NE(spaces[i].curve, Curve::DaVinciIntermediate);
  }
  // S-Log3 / S-Gamut3 and S-Log2 / S-Gamut differ in curve only.
  const ColorSpace* a = findColorSpace("slog3-sgamut3");
  const ColorSpace* b = findColorSpace("slog2-sgamut");
  ASSERT_TRUE(a && b);
  expectMatrixNear(inputMatrix(*a), inputMatrix(*b), 0);
  EXPECT_NE(a->curve, b->curve);
}

TEST(GradeParamsTest, IdentityIgnoresPivotAndToneMapping) {
  GradeParams g = gradeParams(core::grade::Grade{});
  EXPECT_TRUE(g.isIdentity());
  g.pivot = 0.3;
  g.toneMapping = 1;
  EXPECT_TRUE(g.isIdentity());
  const auto moved = [](auto edit) {
    GradeParams p;
    edit(p);
    return p.isIdentity();
  };
  EXPECT_FALSE(moved([](GradeParams& p) { p.exposure = 1e-9; }));
  EXPECT_FALSE(moved([](GradeParams& p) { p.contrast = 1.1; }));
  EXPECT_FALSE(moved([](GradeParams& p) { p.saturation = 0.9; }));
  EXPECT_FALSE(moved([](GradeParams& p) { p.hue = 10; }));
  EXPECT_FALSE(moved([](GradeParams& p) { p.whitePoint = 0.9; }));
  EXPECT_FALSE(moved([](GradeParams& p) { p.tint = -3; }));
  EXPECT_FALSE(moved([](GradeParams& p) { p.gamma.y = 0.1; }));
  EXPECT_FALSE(moved([](GradeParams& p) { p.offset.master = -0.1; }));
  EXPECT_FALSE(moved([](GradeParams& p) { p.mesh.points[7].scale = 1.2; }));
  EXPECT_FALSE(lookIsIdentity([] {
    GradeParams p;
    p.mesh.points[0].hueShift = 5;
    return p;
  }()));
}

// Normalised primary matrices as the standards publish them.
TEST(Gamut, NormalisedPrimaryMatrices) {
  const Primaries p3{{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, {0.3127, 0.329}};
  struct Case {
    const char* name;
    Primaries primaries;
    Matrix3 published;
  };
  const Case cases[] = {
      {"Rec.709",
       primaries::rec709,
       {0.4123908, 0.3575843, 0.1804808, 0.2126390, 0.7151687, 0.0721923, 0.0193308, 0.1191948,
        0.9505322}},
      {"P3-D65",
       p3,
       {0.4865709, 0.2656677, 0.1982173, 0.2289746, 0.6917385, 0.0792869, 0.0000000, 0.0451134,
        1.0439444}},
      {"Rec.2020",
       primaries::rec2020,
       {0.6369580, 0.1446169, 0.1688810, 0.2627002, 0.6779981, 0.0593017, 0.0000000, 0.0280727,
        1.0609851}},
      {"AP0",
       primaries::ap0,
       {0.9525523959, 0.0000000000, 0.0000936786, 0.3439664498, 0.7281660966, -0.0721325464,
        0.0000000000, 0.0000000000, 1.0088251844}},
      {"AP1",
       primaries::ap1,
       {0.6624541811, 0.1340042065, 0.1561876870, 0.2722287168, 0.6740817658, 0.0536895174,
        -0.0055746495, 0.0040607335, 1.0103391003}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectMatrixNear(rgbToXyz(c.primaries), c.published, 1e-6);
  }
}

TEST(Gamut, ConversionsAndAdaptation) {
  using core::grade::conversionMatrix;
  // The published ACES AP0 to AP1 matrix.
  expectMatrixNear(conversionMatrix(primaries::ap0, primaries::ap1, Adaptation::None),
                   {1.4514393161, -0.2365107469, -0.2149285693, -0.0765537734, 1.1762296998,
                    -0.0996759264, 0.0083161484, -0.0060324498, 0.9977163014},
                   1e-9);
  // The published Rec.709 (D65) to ACES2065-1 matrix, adapted with Bradford.
  expectMatrixNear(conversionMatrix(primaries::rec709, primaries::ap0, Adaptation::Bradford),
                   {0.439632981919491, 0.382988698151554, 0.177378319928955, 0.0897764429588423,
                    0.813439428748981, 0.0967841282921771, 0.0175411703831727, 0.111546553302387,
                    0.870912276314442},
                   1e-9);

  // D65 to D60 and back is the identity with either cone space.
  for (Adaptation a : {Adaptation::Bradford, Adaptation::CAT02}) {
    SCOPED_TRACE(int(a));
    const Matrix3 there = conversionMatrix(primaries::rec709, primaries::ap1, a);
    const Matrix3 back = conversionMatrix(primaries::ap1, primaries::rec709, a);
    expectMatrixNear(multiply(back, there), kIdentity, 1e-6);
    // White goes to white.
    const Vec3 w = apply(there, {1, 1, 1});
    for (double c : w)
      EXPECT_NEAR(c, 1, 1e-9);
  }
  // Same whites: the cone scaling is the identity, whatever the adaptation.
  const Matrix3 plain = conversionMatrix(primaries::rec709, primaries::rec2020, Adaptation::None);
  expectMatrixNear(conversionMatrix(primaries::rec709, primaries::rec2020, Adaptation::Bradford),
                   plain, 1e-12);
  expectMatrixNear(conversionMatrix(primaries::rec709, primaries::rec2020, Adaptation::CAT02),
                   plain, 1e-12);
  // An unknown adaptation number adapts as CAT02.
  expectMatrixNear(conversionMatrix(primaries::rec709, primaries::ap1, Adaptation(7)),
                   conversionMatrix(primaries::rec709, primaries::ap1, Adaptation::CAT02), 0);
}

TEST(Gamut, InputMatricesAndStaticMatrices) {
  expectMatrixNear(inputMatrix(*findColorSpace("rec709")), kIdentity, 0);
  expectMatrixNear(inputMatrix(*findColorSpace("acescct")), kIdentity, 1e-12);
  // A row of the table and an equal copy outside it give the same matrix.
  const ColorSpace copy = *findColorSpace("logc4");
  expectMatrixNear(inputMatrix(copy), inputMatrix(*findColorSpace("logc4")), 0);
  // Every camera matrix keeps neutral neutral (each adapts its white to ACES').
  for (const ColorSpace& s : colorSpaces()) {
    const Vec3 w = apply(inputMatrix(s), {1, 1, 1});
    for (double c : w)
      EXPECT_NEAR(c, 1, 1e-6) << s.id;
  }
  // The six fixed matrices: the published AP0 to AP1 row, pairs that undo
  // each other, and white kept white.
  EXPECT_NEAR(ap0ToAp1[0], 1.4514393161, 1e-10);
  EXPECT_NEAR(ap0ToAp1[1], -0.2365107469, 1e-10);
  EXPECT_NEAR(ap0ToAp1[2], -0.2149285693, 1e-10);
  expectMatrixNear(multiply(ap1ToAp0, ap0ToAp1), kIdentity, 1e-12);
  expectMatrixNear(multiply(dwgToRec709, rec709ToDwg), kIdentity, 1e-12);
  expectMatrixNear(multiply(dwgToAp0, ap0ToDwg), kIdentity, 1e-12);
  for (const Matrix3* m : {&ap0ToDwg, &dwgToRec709, &dwgToAp0, &rec709ToDwg}) {
    const Vec3 w = apply(*m, {1, 1, 1});
    for (double c : w)
      EXPECT_NEAR(c, 1, 1e-9);
  }
  // The middle row of AP1's matrix: the luminance weights white balance keeps.
  const Matrix3 ap1 = rgbToXyz(primaries::ap1);
  EXPECT_NEAR(ap1[3], 0.2722287168, 1e-10);
  EXPECT_NEAR(ap1[4], 0.6740817658, 1e-10);
  EXPECT_NEAR(ap1[5], 0.0536895174, 1e-10);
}

} // namespace
} // namespace tarn::color
