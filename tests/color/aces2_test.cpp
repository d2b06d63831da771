#include "color/aces2_gpu_table.h"
#include "color/aces2_params.h"
#include "color/aces2_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace tarn::aces2 {
namespace {

// The published ACES 2.0 tone scale for a 100-nit peak, in double, from its
// own constants: scene luminance in nits to display luminance in nits.
double publishedToneScale(double y) {
  const double n = 100, nR = 100, g = 1.15, c = 0.18, t1 = 0.04, wG = 0.14;
  const double rHit = 128 + 768 * std::log(n / 100) / std::log(100.0);
  const double m0 = n / nR;
  const double m1 = (m0 + std::sqrt(m0 * (m0 + 4 * t1))) / 2;
  const double u = std::pow((rHit / m1) / (rHit / m1 + 1), g);
  const double m = m1 / u;
  const double cT = 0.10013 * (1 + std::log2(n / 100) * wG);
  const double gIp = (cT + std::sqrt(cT * (cT + 4 * t1))) / 2;
  const double q = std::pow(gIp / m, 1 / g);
  const double w2 = c / (-m1 * q / (q - 1));
  const double s2 = 100 * w2 * m1;
  const double u2 = std::pow((rHit / m1) / (rHit / m1 + w2), g);
  const double m2 = m1 / u2;
  const double f = m2 * std::pow(y / (y + s2), g);
  return f * f / (f + t1) * nR;
}

void expectNeutral(const Float3& v, double value, double tolerance) {
  for (float c : v)
    EXPECT_NEAR(c, value, tolerance);
}

TEST(Aces2Output, GreyBlackAndDiffuseWhite) {
  // Scene grey 0.18 (18 nits) and diffuse white 1.0 (100 nits) land where the
  // tone scale puts them, neutral; black stays black both ways.
  expectNeutral(outputFwd({0.18f, 0.18f, 0.18f}), publishedToneScale(18) / 100, 2e-6);
  EXPECT_NEAR(publishedToneScale(18) / 100, 0.1, 1e-3);
  expectNeutral(outputFwd({1, 1, 1}), publishedToneScale(100) / 100, 2e-6);
  EXPECT_EQ(outputFwd({0, 0, 0}), (Float3{0, 0, 0}));
  EXPECT_EQ(outputInv({0, 0, 0}), (Float3{0, 0, 0}));
  // The peak is reached at r_hit = 128 and the inverse of the peak goes back there.
  expectNeutral(outputFwd({128, 128, 128}), 1, 1e-5);
  expectNeutral(outputInv({1, 1, 1}), 128, 0.01);
}

TEST(Aces2Output, NeutralsStayNeutralAndEdgeRules) {
  for (float v : {0.001f, 0.01f, 0.05f, 0.5f, 2.0f, 10.0f, 50.0f, 500.0f}) {
    SCOPED_TRACE(v);
    const Float3 out = outputFwd({v, v, v});
    expectNeutral(out, out[1], 2e-6 * std::max(1.0f, out[1]));
    EXPECT_NEAR(out[1], publishedToneScale(100 * double(v)) / 100, 1e-5);
  }
  // A negative achromatic response tone maps to black.
  EXPECT_EQ(outputFwd({-1, -0.5f, -2}), (Float3{0, 0, 0}));
  // Above the top lightness all colourfulness goes: the result is neutral.
  const Float3 bright = outputFwd({4000, 300, 200});
  expectNeutral(bright, bright[0], 1e-5);
  // NaN input never spins a search or reads outside a table; it comes out as
  // NaN rather than as a plausible colour.
  EXPECT_TRUE(std::isnan(outputFwd({NAN, 0.2f, 0.1f})[0]));
  EXPECT_TRUE(std::isnan(outputInv({NAN, NAN, 0.5f})[2]));
  EXPECT_TRUE(std::isnan(outputFwd({INFINITY, 0, -INFINITY})[1]));
}

// The build's test folder when ctest runs us (the file stays there for
// inspection), else a private folder of our own.
std::filesystem::path testFolder() {
  const char* root = std::getenv("TARN_TEST_TMP");
  if (root && *root) {
    const std::filesystem::path folder = std::filesystem::path(root) / "color";
    std::filesystem::create_directories(folder);
    return folder;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "tarn-color-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("could not make a test folder");
  return pattern;
}

TEST(Aces2Output, DisplayGridRoundTrips) {
  // Every display colour goes back to a scene colour that maps onto it again.
  std::ofstream csv(testFolder() / "aces2_roundtrip.csv");
  csv << "r,g,b,error\n";
  double worst = 0;
  for (int r = 0; r <= 16; ++r)
    for (int g = 0; g <= 16; ++g)
      for (int b = 0; b <= 16; ++b) {
        const Float3 y{r / 16.0f, g / 16.0f, b / 16.0f};
        const Float3 back = outputFwd(outputInv(y));
        double error = 0;
        for (std::size_t c = 0; c < 3; ++c)
          error = std::max(error, double(std::fabs(back[c] - y[c])));
        csv << y[0] << ',' << y[1] << ',' << y[2] << ',' << error << '\n';
        worst = std::max(worst, error);
        EXPECT_LE(error, 1e-4) << r << ' ' << g << ' ' << b;
      }
  RecordProperty("worst", std::to_string(worst));
}

TEST(Aces2Output, BoundaryAtTheTopOfTheRangeIsDefined) {
  // Bright saturated colours reach the top lightness, where the focus line's
  // intersection can round just above it; the boundary must stay a number
  // (so the colour is compressed) and shrink to nothing there.
  const Params& p = params();
  const HueParams hp = hueParams(65.8f, p);
  for (float above : {0.0f, 1.5e-5f, 1e-3f}) {
    const float b = gamutBoundary(hp.jCusp, hp.mCusp, p.limitJMax, hp.gammaTopInv,
                                  p.lowerHullGammaInv, p.limitJMax + above, -4e-9f, hp.jCusp + 10);
    EXPECT_FALSE(std::isnan(b)) << above;
    EXPECT_LE(b, 1e-3f) << above;
  }
  // Such a colour ends at display white.
  for (const Float3& bright :
       {Float3{220.555679f, 78.2281265f, -6.26361322f}, Float3{1000, 0, 0}, Float3{300, 300, 0}})
    for (float c : outputFwd(bright))
      EXPECT_NEAR(c, 1, 0.01f);
}

TEST(Aces2Jmh, ConversionsRoundTripAndGreyHasNoColourfulness) {
  const Float3 grey = rgbToJMh({0.18f, 0.18f, 0.18f});
  EXPECT_NEAR(grey[1], 0, 1e-3);
  for (const Float3& c :
       {Float3{0.5f, 0.2f, 0.1f}, Float3{0.02f, 0.3f, 0.9f}, Float3{2, 2, 0.1f}}) {
    const Float3 back = jmhToRgb(rgbToJMh(c));
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(back[i], c[i], 1e-5 * std::max(1.0f, c[i]));
  }
  // Black has J = 0 and reads hue 0.
  EXPECT_EQ(rgbToJMh({0, 0, 0}), (Float3{0, 0, 0}));
}

TEST(Aces2Params, SettingsForOneHundredNits) {
  const Params& p = params();
  EXPECT_EQ(p.limitJMax, 100.0f);
  EXPECT_NEAR(p.tone.s2, 91.98583, 1e-4);
  EXPECT_NEAR(p.tone.u2, 0.991799, 1e-6);
  EXPECT_NEAR(p.tone.m2, 1.047104, 1e-6);
  EXPECT_NEAR(p.tone.inverseLimit, 1.008269, 1e-6);
  EXPECT_EQ(p.tone.forwardLimit, 1024.0f);
  EXPECT_EQ(p.tone.logPeak, 0.0f);
  EXPECT_NEAR(p.midJ, 34.0965, 1e-4);
  EXPECT_NEAR(p.modelGammaInv, 1 / 1.137056, 1e-6);
  EXPECT_NEAR(p.chromaCompressScale, std::pow(3.379, 0.30596) - 0.45135, 1e-6);
  EXPECT_EQ(p.compr, 2.4f);
  EXPECT_EQ(p.sat, 1.3f);
  EXPECT_EQ(p.satThr, 0.005f);
  EXPECT_NEAR(p.focusDist, 1.35, 1e-7);
  EXPECT_NEAR(p.lowerHullGammaInv, 1 / 1.14, 1e-7);
  EXPECT_LE(p.hueSearchLower, 0);
  EXPECT_GE(p.hueSearchUpper, 1);
}

TEST(Aces2Params, TablesRiseWrapAndHoldTheCorners) {
  const Params& p = params();
  for (int i = 1; i < 362; ++i)
    EXPECT_LT(p.hues[std::size_t(i)], p.hues[std::size_t(i + 1)]) << i;
  EXPECT_EQ(p.hues[0], p.hues[360] - 360);
  EXPECT_EQ(p.hues[361], p.hues[1] + 360);
  EXPECT_EQ(p.reach[0], p.reach[360]);
  EXPECT_EQ(p.reach[362], p.reach[2]);
  EXPECT_EQ(p.cusps[361].j, p.cusps[1].j);
  EXPECT_EQ(p.cusps[0].gammaTopInv, p.cusps[360].gammaTopInv);
  // Each display corner's hue is a hue-table entry, and its cusp is the
  // corner itself, taken without bisection.
  const Float3 corners[] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};
  for (const Float3& corner : corners) {
    const Float3 jmh = rgbToJMh(corner, p.limit);
    const float* entry = std::find(p.hues.begin() + 1, p.hues.begin() + 361, jmh[2]);
    ASSERT_NE(entry, p.hues.begin() + 361) << "hue " << jmh[2];
    const CuspEntry& cusp = p.cusps[std::size_t(entry - p.hues.begin())];
    EXPECT_EQ(cusp.j, jmh[0]);
    EXPECT_EQ(cusp.m, jmh[1] * 1.0324f);
  }
  // Reach colourfulness is positive everywhere; upper hull gammas are sane.
  for (int i = 0; i < kTableSize; ++i) {
    EXPECT_GT(p.reach[std::size_t(i)], 0);
    EXPECT_GT(p.cusps[std::size_t(i)].gammaTopInv, 0.2f);
    EXPECT_LT(p.cusps[std::size_t(i)].gammaTopInv, 3.0f);
  }
}

TEST(Aces2Params, HueTableFromCornerHues) {
  // Two hues nearest to the same whole degree sit on neighbouring entries; a
  // third one pushes on; a collision with room below moves the earlier one down.
  struct Case {
    std::vector<float> hues;
    std::vector<int> entries; // expected entry of each hue
  };
  const Case cases[] = {
      {{10.2f, 10.4f, 100, 200}, {11, 12, 101, 201}},
      {{50.1f, 50.2f, 50.3f}, {51, 52, 53}},
      {{40, 50.1f, 50.2f}, {41, 50, 51}},
      {{0, 120, 240}, {1, 121, 241}},
      {{359.4f}, {360}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.hues));
    const HueTable t = buildHueTable(c.hues);
    for (std::size_t j = 0; j < c.hues.size(); ++j)
      EXPECT_EQ(t[std::size_t(c.entries[j])], c.hues[j]);
    for (int i = 1; i < 362; ++i)
      EXPECT_LT(t[std::size_t(i)], t[std::size_t(i + 1)]) << i;
    EXPECT_EQ(t[1], 0.0f);
  }
}

TEST(Aces2Params, BuiltOncePerProcessFromAnyThread) {
  std::set<const Params*> seen;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      const Params* p = &params();
      std::lock_guard lock(m);
      seen.insert(p);
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(seen.size(), 1u);
  // A fresh build gives the same numbers.
  const Params again = buildParams();
  EXPECT_EQ(std::memcmp(&again, &params(), sizeof(Params)), 0);
}

TEST(Aces2GpuTable, Layout) {
  const std::vector<float> t = gpuTable();
  ASSERT_EQ(t.size(), 1915u);
  const Params& p = params();
  EXPECT_EQ(std::memcmp(&t[0], &p.input, 41 * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(&t[41], &p.limit, 41 * sizeof(float)), 0);
  EXPECT_EQ(t[36], p.input.flN);
  EXPECT_EQ(t[37], 1.137056f);
  const float scalars[] = {p.tone.s2,   p.tone.m2,       p.tone.g,
                           p.tone.t1,   p.tone.nR,       p.tone.inverseLimit,
                           p.limitJMax, p.modelGammaInv, p.sat,
                           p.satThr,    p.compr,         p.chromaCompressScale,
                           p.midJ,      p.focusDist,     p.lowerHullGammaInv};
  for (std::size_t i = 0; i < 15; ++i)
    EXPECT_EQ(t[82 + i], scalars[i]) << 82 + i;
  EXPECT_EQ(int(t[97]), p.hueSearchLower);
  EXPECT_LE(int(t[97]), 0);
  EXPECT_EQ(int(t[98]), p.hueSearchUpper);
  EXPECT_GE(int(t[98]), 1);
  EXPECT_EQ(t[99], 0.0f);
  for (std::size_t i = 0; i < 363; ++i) {
    EXPECT_EQ(t[100 + i], p.reach[i]);
    EXPECT_EQ(t[463 + i], p.hues[i]);
    EXPECT_EQ(t[826 + 3 * i], p.cusps[i].j);
    EXPECT_EQ(t[827 + 3 * i], p.cusps[i].m);
    EXPECT_EQ(t[828 + 3 * i], p.cusps[i].gammaTopInv);
  }
  // The first entry of each table is its wrap copy.
  EXPECT_EQ(t[100], t[100 + 360]);
  EXPECT_EQ(t[463], t[463 + 360] - 360);
  EXPECT_EQ(t[826], t[826 + 3 * 360]);
}

} // namespace
} // namespace tarn::aces2
