#include "core/base/srgb_segments.h"
#include "gfx/blend_modes.h"
#include "gfx/blend_rows.h"
#include "gfx/colour.h"

#include <gtest/gtest.h>

#include <vector>

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace tarn::gfx {
namespace {

namespace segments = core::segments;

using Px = std::array<float, 4>;

// Linear value of an encoded one, from the curve's definition.
double decoded(double e) {
  return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

Px blendOne(const BlenderRef& b, Px src, Px dst) {
  Px out{};
  b->blendRow(src.data(), dst.data(), out.data(), 1);
  return out;
}

TEST(Srgb, FastCurvesStayWithinTheirBoundOfTheExactOnes) {
  // Worst relative error in [0, 1] and above 1 (up to 64, values above 1 are allowed).
  double encodeLow = 0, decodeLow = 0, encodeHigh = 0, decodeHigh = 0;
  for (int i = 0; i <= 200000; ++i) {
    const bool low = i <= 100000;
    const float x = low ? static_cast<float>(i) / 100000.0f
                        : 1.0f + static_cast<float>(i - 100000) * 63.0f / 100000.0f;
    const double e = srgbEncodeExact(x), d = srgbDecodeExact(x);
    const double errE = e > 0 ? std::abs(srgbEncodeFast(x) - e) / e : 0;
    const double errD = d > 0 ? std::abs(srgbDecodeFast(x) - d) / d : 0;
    (low ? encodeLow : encodeHigh) = std::max(low ? encodeLow : encodeHigh, errE);
    (low ? decodeLow : decodeHigh) = std::max(low ? decodeLow : decodeHigh, errD);
  }
  EXPECT_LT(encodeLow, 1e-6);
  EXPECT_LT(decodeLow, 1e-6);
  // Above 1 the decode's exponent 2.4·log2 grows and with it the float rounding.
  EXPECT_LT(encodeHigh, 1e-6);
  EXPECT_LT(decodeHigh, 2e-6);
  EXPECT_EQ(srgbEncodeFast(0), 0.0f);
  EXPECT_EQ(srgbEncodeFast(1), 1.0f);
  EXPECT_EQ(srgbDecodeFast(0), 0.0f);
  EXPECT_EQ(srgbDecodeFast(1), 1.0f);
  EXPECT_EQ(srgbEncodeFast(-3), 0.0f);
  EXPECT_EQ(srgbEncodeFast(NAN), 0.0f);
  EXPECT_EQ(srgbDecodeFast(INFINITY), INFINITY);
  EXPECT_NEAR(srgbDecodeExact(0.5f), 0.21404, 1e-5);
}

TEST(BlendModes, CasesComputedByHand) {
  const Px black{0, 0, 0, 1}, white{1, 1, 1, 1}, halfWhite{0.5f, 0.5f, 0.5f, 0.5f};
  const Px clear{0, 0, 0, 0};
  const float g = 0.2f; // linear grey, encoded ~0.4845
  const Px grey{g, g, g, 1};
  const double ge = srgbEncodeExact(g);
  struct Case {
    const char* name;
    int mode;
    Px src, dst;
    Px expected;
  };
  const float lin05 = static_cast<float>(decoded(0.5));
  const Px red{1, 0, 0, 1};
  const Px redAtGreyLum = [&] {
    const auto other = static_cast<float>(decoded(ge - 0.3 * (1 - ge) / 0.7));
    return Px{1, other, other, 1};
  }();
  const Case cases[] = {
      // 50 % white over black is encoded 0.5, linear 0.214, not linear 0.5.
      {"normal half white over black", kBlendNormal, halfWhite, black, {lin05, lin05, lin05, 1}},
      {"normal over nothing keeps the source", kBlendNormal, halfWhite, clear, halfWhite},
      {"nothing over anything keeps the destination", kBlendMultiply, clear, grey, grey},
      {"multiply", kBlendMultiply, grey, grey,
       [&] {
         const auto v = static_cast<float>(decoded(ge * ge));
         return Px{v, v, v, 1};
       }()},
      // Encoded 1 + 1 = 2 decodes to (2.055 / 1.055)^2.4, above 1.
      {"add above one", kBlendAdd, white, white,
       [&] {
         const auto v = static_cast<float>(decoded(2));
         return Px{v, v, v, 1};
       }()},
      {"screen", kBlendScreen, grey, grey,
       [&] {
         const auto v = static_cast<float>(decoded(2 * ge - ge * ge));
         return Px{v, v, v, 1};
       }()},
      {"color dodge with a white source", kBlendColorDodge, white, grey, white},
      {"color dodge over black stays black", kBlendColorDodge, white, black, black},
      {"color burn over white stays white", kBlendColorBurn, grey, white, white},
      {"color burn with black source", kBlendColorBurn, black, grey, black},
      {"difference of equal colours", kBlendDifference, grey, grey, black},
      {"darken", kBlendDarken, white, grey, grey},
      {"lighten", kBlendLighten, white, grey, white},
      // A grey source gives the grey backdrop's hue: no saturation, so grey at
      // the backdrop's luminance.
      {"luminosity of white over grey", kBlendLuminosity, white, grey, white},
      {"color of grey over grey", kBlendColor, grey, grey, grey},
      {"out of range below is normal", -7, halfWhite, black, {lin05, lin05, lin05, 1}},
      // Red (encoded 1, 0, 0) given the grey's luminosity ge: (0.7 + ge, ge − 0.3,
      // ge − 0.3) has lum ge and a maximum above 1, so it is pulled towards ge
      // by (1 − ge) / 0.7: red becomes exactly 1, the others ge − 0.3 (1 − ge) / 0.7.
      {"luminosity of grey over red", kBlendLuminosity, grey, red, redAtGreyLum},
      {"color of red over grey", kBlendColor, red, grey, redAtGreyLum},
      // No saturation in the grey: grey at the red's luminosity 0.3.
      {"saturation of grey over red", kBlendSaturation, grey, red,
       [] {
         const auto v = static_cast<float>(decoded(0.3));
         return Px{v, v, v, 1};
       }()},
      {"hue of red over grey", kBlendHue, red, grey, grey},
  };
  for (const Case& c : cases) {
    const Px out = blendOne(blendModeBlender(c.mode), c.src, c.dst);
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(out[static_cast<std::size_t>(k)], c.expected[static_cast<std::size_t>(k)],
                  2e-5 * std::max(1.0f, std::abs(c.expected[static_cast<std::size_t>(k)])))
          << c.name << " channel " << k;
  }
}

TEST(BlendModes, RowsMatchTheReferenceForEveryMode) {
  // Colours with alphas 0, partial and 1, channels from 0 to above 1.
  std::vector<Px> colours;
  const float values[] = {0, 0.03f, 0.3f, 0.7f, 1, 2.5f};
  const float alphas[] = {0, 0.4f, 1};
  for (float a : alphas)
    for (float r : values)
      for (float gr : {0.0f, 0.5f, 3.0f})
        colours.push_back({r * a, gr * a, 0.2f * a, a});
  std::vector<float> src, dst;
  for (const Px& s : colours)
    for (const Px& d : colours) {
      src.insert(src.end(), s.begin(), s.end());
      dst.insert(dst.end(), d.begin(), d.end());
    }
  const int n = static_cast<int>(src.size() / 4);
  for (int mode = 0; mode <= 16; ++mode) {
    std::vector<float> out(src.size());
    blendModeBlender(mode)->blendRow(src.data(), dst.data(), out.data(), n);
    for (int i = 0; i < n; ++i) {
      float ref[4];
      blendModeReference(mode, &src[static_cast<std::size_t>(i) * 4],
                         &dst[static_cast<std::size_t>(i) * 4], ref);
      for (int c = 0; c < 4; ++c) {
        const float got = out[static_cast<std::size_t>(i * 4 + c)];
        ASSERT_TRUE(std::isfinite(got)) << "mode " << mode << " pixel " << i;
        ASSERT_NEAR(got, ref[c], 1e-4 * std::max(1.0f, std::abs(ref[c])))
            << "mode " << mode << " pixel " << i;
      }
    }
  }
}

TEST(BlendModes, GreysAboveOneNeverMakeNaN) {
  // Equal channels above 1: the clip's denominator max − lum is 0.
  const Px brightGrey{3, 3, 3, 1}, colour{0.8f, 0.1f, 0.3f, 1}, darkGrey{-0.5f, -0.5f, -0.5f, 1};
  for (int mode : {kBlendHue, kBlendSaturation, kBlendColor, kBlendLuminosity})
    for (auto [s, d] : {std::pair{brightGrey, colour}, std::pair{colour, brightGrey},
                        std::pair{brightGrey, brightGrey}, std::pair{darkGrey, brightGrey}}) {
      const Px out = blendOne(blendModeBlender(mode), s, d);
      for (float v : out)
        EXPECT_TRUE(std::isfinite(v)) << mode;
    }
}

TEST(BlendModes, OneObjectPerModeAcrossThreads) {
  EXPECT_EQ(blendModeBlender(-3), blendModeBlender(0));
  EXPECT_EQ(blendModeBlender(99), blendModeBlender(16));
  EXPECT_EQ(normalBlender(), blendModeBlender(0));
  EXPECT_NE(blendModeBlender(1), blendModeBlender(2));

  BlenderRef first, second;
  std::thread a([&] { first = blendModeBlender(9); });
  std::thread b([&] { second = blendModeBlender(9); });
  a.join();
  b.join();
  EXPECT_EQ(first, second);

  // One blender used from two threads at once gives what it gives alone.
  std::vector<float> src(4 * 1000), dst(4 * 1000);
  for (std::size_t i = 0; i < src.size(); ++i) {
    src[i] = static_cast<float>(i % 7) / 7.0f;
    dst[i] = static_cast<float>(i % 5) / 5.0f;
  }
  std::vector<float> alone(src.size()), one(src.size()), two(src.size());
  first->blendRow(src.data(), dst.data(), alone.data(), 1000);
  std::thread t1([&] {
    for (int k = 0; k < 50; ++k)
      first->blendRow(src.data(), dst.data(), one.data(), 1000);
  });
  std::thread t2([&] {
    for (int k = 0; k < 50; ++k)
      first->blendRow(src.data(), dst.data(), two.data(), 1000);
  });
  t1.join();
  t2.join();
  EXPECT_EQ(one, alone);
  EXPECT_EQ(two, alone);
}

TEST(BlendModes, NormalTreatsAlphaWithinAUnitOfOneAsOpaque) {
  // Float work leaves an opaque frame's alpha a unit or two from 1 (a blur's
  // weights do not sum to exactly 1 in float): Normal still covers what lies
  // below, and the result stays the source itself.
  const float nearlyOne = 1.0f - 0x1p-23f;
  const Px src{0.25f, 0.5f, 0.125f, nearlyOne}, dst{0.75f, 0.0625f, 0.5f, 1};
  const auto row = [](const BlenderRef& b, Px s, Px d) {
    std::vector<float> ss, dd, out(16 * 4);
    for (int i = 0; i < 16; ++i) {
      ss.insert(ss.end(), s.begin(), s.end());
      dd.insert(dd.end(), d.begin(), d.end());
    }
    b->blendRow(ss.data(), dd.data(), out.data(), 16);
    return Px{out[20], out[21], out[22], out[23]};
  };
  EXPECT_EQ(row(normalBlender(), src, dst), src);
  EXPECT_EQ(row(behindBlender(), dst, src), src); // the drawn frame over a background
  // Clearly translucent sources still mix.
  const Px translucent{0.25f, 0.5f, 0.125f, 0.999f};
  EXPECT_NE(row(normalBlender(), translucent, dst), translucent);
}

TEST(Blenders, BehindCrossFadeAndMaxAlpha) {
  const Px black{0, 0, 0, 1}, white{1, 1, 1, 1}, halfWhite{0.5f, 0.5f, 0.5f, 0.5f};
  const auto lin05 = static_cast<float>(decoded(0.5));

  // Behind: the half-white already drawn stays over the black put behind it.
  Px out = blendOne(behindBlender(), black, halfWhite);
  EXPECT_NEAR(out[0], lin05, 2e-5);
  EXPECT_NEAR(out[3], 1, 1e-6);

  // A cross-fade of 0.5 between white and black is encoded 0.5: linear 0.214.
  out = blendOne(crossFadeBlender(0.5f), white, black);
  EXPECT_NEAR(out[0], lin05, 2e-5);
  EXPECT_EQ(blendOne(crossFadeBlender(1), white, black), white);
  EXPECT_EQ(blendOne(crossFadeBlender(7), white, black), white); // t is clamped
  EXPECT_EQ(blendOne(crossFadeBlender(NAN), white, black), black);
  // At its ends the fade takes one side as it is (no curve round trip), with
  // negative colours and anything without alpha cleared as the blend does.
  struct End {
    float t;
    Px src, dst, expected;
  };
  const End ends[] = {
      {1, {0.1f, 0.2f, 0.3f, 0.4f}, white, {0.1f, 0.2f, 0.3f, 0.4f}},
      {0, white, {0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},
      {1, {-0.5f, 0.2f, 3, 1}, black, {0, 0.2f, 3, 1}},
      {1, {0.3f, 0.3f, 0.3f, 0}, black, {0, 0, 0, 0}},
  };
  for (const End& e : ends) {
    // Rows of 40 pixels go through whole blocks and a tail.
    std::vector<float> src, dst, out(40 * 4, -1);
    for (int i = 0; i < 40; ++i) {
      src.insert(src.end(), e.src.begin(), e.src.end());
      dst.insert(dst.end(), e.dst.begin(), e.dst.end());
    }
    crossFadeBlender(e.t)->blendRow(src.data(), dst.data(), out.data(), 40);
    for (int i : {0, 17, 39})
      EXPECT_EQ((Px{out[i * 4], out[i * 4 + 1], out[i * 4 + 2], out[i * 4 + 3]}), e.expected)
          << e.t << " " << i;
  }

  // Two overlapping glyphs of alpha 0.5 stay 0.5; opaque ones are source-over.
  out = blendOne(maxAlphaBlender(), halfWhite, halfWhite);
  EXPECT_FLOAT_EQ(out[3], 0.5f);
  EXPECT_EQ(blendOne(maxAlphaBlender(), white, black), white);

  EXPECT_EQ(makeBlender("no such blender"), nullptr);
  const Px red{1, 0, 0, 1}, blue{0, 0, 0.5f, 0.5f};
  EXPECT_EQ(blendOne(modeBlender(BlendMode::SrcOver), blue, red), (Px{0.5f, 0, 0.5f, 1}));
  EXPECT_EQ(blendOne(modeBlender(BlendMode::Plus), red, red), red);
  EXPECT_EQ(blendOne(modeBlender(BlendMode::DstOut), blue, red), (Px{0.5f, 0, 0, 0.5f}));
}

TEST(Blenders, SourceOverRowsGiveWhatEachPixelGivesAlone) {
  // Rows of every length up to 13 (whole vectors and tails), drawn into
  // another row and in place: each pixel as it is blended alone, with
  // alphas that differ from pixel to pixel, negative, above 1 and NaN.
  const float values[] = {0.25f, -0.0f, 0.7f, -0.5f, NAN, 1.0f, 1e-40f, 3.0f, 0.5f, 0.1f, 2.0f};
  std::vector<float> src, dst;
  for (int i = 0; i < 13; ++i) {
    src.insert(src.end(),
               {values[i % 11], values[(i * 3 + 1) % 11], 0.2f, values[(i * 7 + 2) % 11]});
    dst.insert(dst.end(), {0.3f, values[(i * 5 + 3) % 11], values[(i + 4) % 11], 0.8f});
  }
  const BlenderRef over = modeBlender(BlendMode::SrcOver);
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  for (int n = 1; n <= 13; ++n) {
    std::vector<float> apart(std::size_t(n) * 4), inPlace(dst.begin(), dst.begin() + n * 4);
    over->blendRow(src.data(), dst.data(), apart.data(), n);
    over->blendRow(src.data(), inPlace.data(), inPlace.data(), n);
    for (int i = 0; i < n; ++i) {
      float alone[4];
      over->blendRow(src.data() + i * 4, dst.data() + i * 4, alone, 1);
      for (int c = 0; c < 4; ++c) {
        ASSERT_EQ(bits(apart[std::size_t(i * 4 + c)]), bits(alone[c]))
            << "n " << n << " pixel " << i << " channel " << c;
        ASSERT_EQ(bits(inPlace[std::size_t(i * 4 + c)]), bits(alone[c]))
            << "in place, n " << n << " pixel " << i << " channel " << c;
      }
    }
  }
}

TEST(Srgb, BlendRowCurvesStayWithinTheirBoundOverTheWholeRange) {
  // Every 37th float from 0 to 2^52, and every float of the binades just
  // above the points where the curves leave their linear part (the encode's
  // final subtraction loses most there). Results below the smallest normal
  // float have fewer bits than any relative bound asks, so they are left out.
  double encodeWorst = 0, decodeWorst = 0;
  const auto encoded = [](double c) {
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  };
  auto check = [&](float x) {
    const double e = encoded(x), d = decoded(x);
    if (e >= FLT_MIN)
      encodeWorst = std::max(encodeWorst, std::abs(segments::srgbEncode(x) - e) / e);
    if (d >= FLT_MIN)
      decodeWorst = std::max(decodeWorst, std::abs(segments::srgbDecode(x) - d) / d);
  };
  const auto bitsOf = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  for (std::uint32_t b = 0; b <= bitsOf(0x1p52f); b += 37)
    check(std::bit_cast<float>(b));
  for (float start : {0.0031308f, 0.04045f})
    for (std::uint32_t b = bitsOf(start); b < bitsOf(start * 2); ++b)
      check(std::bit_cast<float>(b));
  EXPECT_LT(encodeWorst, 7e-7);
  EXPECT_LT(decodeWorst, 4e-7);

  struct Case {
    float in, encoded, decoded;
  };
  const Case cases[] = {
      {0, 0, 0},   {1, 1, 1},         {-3, 0, 0},
      {NAN, 0, 0}, {-INFINITY, 0, 0}, {INFINITY, INFINITY, INFINITY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segments::srgbEncode(c.in), c.encoded) << c.in;
    EXPECT_EQ(segments::srgbDecode(c.in), c.decoded) << c.in;
  }
  // Encoded values far above 1 saturate instead of overflowing to infinity.
  EXPECT_TRUE(std::isfinite(segments::srgbDecode(1e30f)));
  EXPECT_GE(segments::srgbDecode(1e30f), segments::srgbDecode(1e15f));
}

TEST(BlendModes, VectorRowsGiveThePortableRowsBits) {
  // Channels across the curves' branches and beyond (negative, above 1, huge,
  // infinite, NaN), alphas from none to whole; 8·k + 5 pixels, so rows end in
  // a partial block.
  const float channels[] = {0, 1e-5f, 0.002f, 0.0031308f, 0.04045f, 0.2f,     0.5f, 0.999f,
                            1, 1.7f,  40,     1e20f,      -0.25f,   INFINITY, NAN};
  const float alphas[] = {0, 0.003f, 0.4f, 0.97f, 1 - 0x1p-22f, 1};
  std::vector<float> src, dst;
  // First, sixteen pixels whose halves take different sides as they are:
  // nothing drawn over the first eight, the last eight drawn onto nothing.
  for (int k = 0; k < 16; ++k) {
    const float s[4] = {0.2f, 0.4f, -0.1f, k < 8 ? 0.0f : 0.5f};
    const float d[4] = {0.3f, 0.1f, 0.7f, k < 8 ? 0.9f : 0.0f};
    src.insert(src.end(), s, s + 4);
    dst.insert(dst.end(), d, d + 4);
  }
  int i = 0;
  for (float a : alphas)
    for (float c : channels) {
      const float s[4] = {c * a, 0.3f * a, channels[(i * 7) % 15] * a, a};
      const float d[4] = {channels[(i * 4) % 15], c, 0.6f, alphas[(i * 5) % 6]};
      src.insert(src.end(), s, s + 4);
      dst.insert(dst.end(), d, d + 4);
      ++i;
    }
  while (src.size() / 4 % 8 != 5) {
    src.insert(src.end(), {0.1f, 0.2f, 0.3f, 0.5f});
    dst.insert(dst.end(), {0.4f, 0.1f, 0.0f, 0.75f});
  }
  const int n = static_cast<int>(src.size() / 4);
  const auto sameBits = [&](const std::vector<float>& a, const std::vector<float>& b,
                            const std::string& what) {
    for (std::size_t k = 0; k < a.size(); ++k)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(a[k]), std::bit_cast<std::uint32_t>(b[k]))
          << what << " at float " << k << ": " << a[k] << " against " << b[k];
  };
  const auto forms = rows::availableForms();
  for (int mode = 0; mode <= 16; ++mode) {
    const float uniform = static_cast<float>(mode);
    std::vector<float> want(src.size());
    rows::blendModesAs(rows::Form::Portable, {&uniform, 1}, src.data(), dst.data(), want.data(), n);
    for (rows::Form form : forms) {
      std::vector<float> got(src.size());
      rows::blendModesAs(form, {&uniform, 1}, src.data(), dst.data(), got.data(), n);
      sameBits(got, want, "form " + std::to_string(int(form)) + " mode " + std::to_string(mode));
    }
    std::vector<float> got(src.size());
    blendModeBlender(mode)->blendRow(src.data(), dst.data(), got.data(), n);
    sameBits(got, want, "blender of mode " + std::to_string(mode));
  }
  for (float t : {0.0f, 0.3f, 1.0f}) {
    std::vector<float> want(src.size());
    rows::crossFadeAs(rows::Form::Portable, {&t, 1}, src.data(), dst.data(), want.data(), n);
    for (rows::Form form : forms) {
      std::vector<float> got(src.size());
      rows::crossFadeAs(form, {&t, 1}, src.data(), dst.data(), got.data(), n);
      sameBits(got, want, "form " + std::to_string(int(form)) + " cross-fade");
    }
  }
}

// Where the test says a row of one colour covers anything, Normal must give
// the same bits over any destination, uncleared memory included, in every
// form; a row whose end cuts a group of eight, or a colour short of opaque,
// does read what lies below.
TEST(BlendModes, RowsThatCoverAnythingGiveTheSameBitsOverAnyDestination) {
  const float zero = 0;
  const Color4f colours[] = {{0.2f, 0.25f, 0.3f, 1},
                             {0, 0, 0, 1},
                             {1.5f, 0, 40, 1},
                             {0.4f, 0.3f, 0.2f, 1 - 0x1p-22f},
                             {0.2f, 0.25f, 0.3f, 0.9f}};
  const float junk[] = {NAN, -0.0f, -3, INFINITY, 1e30f, 0.5f, -INFINITY, 2, 0.25f};
  for (const Color4f& c : colours)
    for (int n : {8, 12, 16, 24, 29, 40, 64, 120, 1920}) {
      const bool covers = normalRowCoversAnything(c, n);
      EXPECT_EQ(covers, c.a >= 1 - 0x1p-21f && n % 8 == 0) << n << " pixels, alpha " << c.a;
      std::vector<float> src, below0(std::size_t(n) * 4, 0.0f), below1, below2;
      for (int i = 0; i < n; ++i) {
        src.insert(src.end(), {c.r, c.g, c.b, c.a});
        for (int k = 0; k < 4; ++k) {
          below1.push_back(junk[(i * 4 + k) % 9]);
          below2.push_back(junk[(i * 5 + k * 2 + 3) % 9] * 0.75f);
        }
      }
      for (rows::Form form : rows::availableForms()) {
        std::vector<std::vector<float>> out;
        for (auto* below : {&below0, &below1, &below2}) {
          out.emplace_back(below->size());
          rows::blendModesAs(form, {&zero, 1}, src.data(), below->data(), out.back().data(), n);
        }
        const bool same = std::memcmp(out[0].data(), out[1].data(), out[0].size() * 4) == 0 &&
                          std::memcmp(out[0].data(), out[2].data(), out[0].size() * 4) == 0;
        if (covers)
          EXPECT_TRUE(same) << n << " pixels, form " << int(form);
        else
          EXPECT_FALSE(same) << n << " pixels, alpha " << c.a << ", form " << int(form);
      }
    }
}

TEST(Blenders, FullStrengthFadeKeepsEachValueOrPositiveZero) {
  // The ends of the fade take one side as it is: a colour above 0 keeps its
  // bits, anything else (negative, -0, NaN) becomes +0, and a pixel whose
  // alpha is not above 0 becomes all +0. Odd lengths end in a partial block.
  const float nan = std::nanf(""), inf = INFINITY;
  const float values[] = {0.25f, -0.0f, 0.0f, -0.5f, nan, inf, 1e-40f, 3.0f, 1.0f, -inf};
  const float alphas[] = {1.0f, 0.5f, 0.0f, -0.0f, -0.25f, nan, 1e-40f, 2.0f};
  std::vector<float> side;
  for (int i = 0; i < 61; ++i)
    side.insert(side.end(), {values[i % 10], values[(i * 3 + 1) % 10], values[(i * 7 + 2) % 10],
                             alphas[i % 8]});
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  for (const int n : {61, 4, 3, 1}) {
    for (rows::Form form : rows::availableForms())
      for (const float t : {1.0f, 0.0f}) {
        std::vector<float> other(side.size(), 0.7f), out(side.size(), -1.0f);
        const float* src = t >= 1 ? side.data() : other.data();
        const float* dst = t >= 1 ? other.data() : side.data();
        rows::crossFadeAs(form, {&t, 1}, src, dst, out.data(), n);
        for (int i = 0; i < n; ++i) {
          const float* p = side.data() + i * 4;
          const bool keep = p[3] > 0.0f;
          for (int c = 0; c < 4; ++c) {
            const float want = keep && (c == 3 || p[c] > 0.0f) ? p[c] : 0.0f;
            ASSERT_EQ(bits(out[std::size_t(i * 4 + c)]), bits(want))
                << "form " << int(form) << " t " << t << " n " << n << " pixel " << i << " channel "
                << c;
          }
        }
        for (std::size_t k = std::size_t(n) * 4; k < out.size(); ++k)
          ASSERT_EQ(out[k], -1.0f) << "written past the row at float " << k;
      }
  }
}

TEST(Blenders, BehindInPlaceGivesWhatItGivesIntoAnotherRow) {
  // Drawn in place, groups that cover the colour behind are left as they
  // are: the bits must match the same blend written to a separate row, for
  // covered groups, groups a pass-through would change (a negative value,
  // -0, NaN), translucent ones, alphas just under the opaque threshold, and
  // rows whose last group is partial.
  const std::array<float, 4> kinds[] = {
      {0.2f, 0.4f, 0.6f, 1.0f},   {0.0f, 0.4f, 0.6f, 1.0f}, {-0.0f, 0.4f, 0.6f, 1.0f},
      {-0.1f, 0.4f, 0.6f, 1.0f},  {NAN, 0.4f, 0.6f, 1.0f},  {0.1f, 0.2f, 0.3f, 0.5f},
      {0.1f, 0.2f, 0.3f, 0.999f}, {0.3f, 0.3f, 0.3f, 0.0f}, {0.2f, 0.4f, 0.6f, 1.0f - 0x1p-22f},
      {2.0f, 0.0f, 0.5f, 1.25f},
  };
  const float colour[4] = {0.3f, 0.6f, 0.1f, 0.8f};
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  // Every form finds the same groups to leave alone.
  const auto expectFormsGive = [&](const std::vector<float>& row, const std::vector<float>& behind,
                                   const std::vector<float>& apart, int n, const char* what,
                                   int which) {
    for (rows::Form form : rows::availableForms()) {
      std::vector<float> formed = row;
      rows::behindAs(form, {}, behind.data(), formed.data(), formed.data(), n);
      for (std::size_t k = 0; k < apart.size(); ++k)
        ASSERT_EQ(bits(formed[k]), bits(apart[k]))
            << "form " << int(form) << " " << what << " " << which << " float " << k;
    }
  };
  for (const int n : {96, 93, 8, 5}) {
    std::vector<float> row, behind;
    for (int i = 0; i < n; ++i) {
      // Whole groups of one kind, with a few lone pixels of another kind.
      const int kind = (i % 29 == 3) ? (i / 29 + 3) % 10 : (i / 8) % 10 == 0 ? 0 : (i / 8) % 10;
      row.insert(row.end(), kinds[kind].begin(), kinds[kind].end());
      behind.insert(behind.end(), colour, colour + 4);
    }
    for (int i = 0; i < n; ++i)
      if ((i / 8) % 3 == 1) std::copy(kinds[0].begin(), kinds[0].end(), row.begin() + i * 4);
    // Covering groups but for one pixel in their second half.
    for (const auto& [at, kind] : {std::pair{4 * 8 + 5, 2}, std::pair{10 * 8 + 7, 8}})
      if (at < n) std::copy(kinds[kind].begin(), kinds[kind].end(), row.begin() + at * 4);
    std::vector<float> apart(row.size());
    behindBlender()->blendRow(behind.data(), row.data(), apart.data(), n);
    std::vector<float> inPlace = row;
    behindBlender()->blendRow(behind.data(), inPlace.data(), inPlace.data(), n);
    for (std::size_t k = 0; k < apart.size(); ++k)
      ASSERT_EQ(bits(inPlace[k]), bits(apart[k])) << "n " << n << " float " << k;
    expectFormsGive(row, behind, apart, n, "n", n);
  }
  // A long covering row (an opaque frame) with one pixel it may not leave
  // alone, at every group and at either end of its group.
  const int n = 8 * 21 + 3;
  for (int at = 0; at < n; at += 4) {
    std::vector<float> row, behind;
    for (int i = 0; i < n; ++i) {
      const auto& kind = kinds[i == at ? (at / 4 % 2 ? 2 : 6) : 0];
      row.insert(row.end(), kind.begin(), kind.end());
      behind.insert(behind.end(), colour, colour + 4);
    }
    std::vector<float> apart(row.size());
    behindBlender()->blendRow(behind.data(), row.data(), apart.data(), n);
    expectFormsGive(row, behind, apart, n, "pixel", at);
  }
}

TEST(BlendModes, NormalGivesOpaqueSourcesBackAsTheyPassThrough) {
  // Groups of eight pixels, opaque enough to cover what lies below: varied
  // colours, and groups with one value that passing through turns to +0
  // (-0, negative, NaN) or keeps (infinite alpha); one group not opaque
  // enough. Nine groups, so rows of whole groups that end in a partial block
  // where blocks are sixteen pixels; the same groups in two orders, one with
  // two like blocks in a row.
  const auto group = [](int kind) {
    std::vector<float> g;
    for (int i = 0; i < 8; ++i) {
      Px p{0.1f * float(i), 40.0f * float(i % 3), i == 5 ? INFINITY : 0.5f, 1};
      if (kind == 1 && i == 2) p[0] = -0.0f;
      if (kind == 2 && i == 7) p[1] = NAN;
      if (kind == 3) p[3] = 1 - 0x1p-22f;
      if (kind == 4 && i == 0) p[3] = INFINITY;
      if (kind == 5 && i == 4) p[2] = -0.5f;
      if (kind == 6 && i == 3) p[3] = 0.5f;
      g.insert(g.end(), p.begin(), p.end());
    }
    return g;
  };
  const std::vector<int> orders[] = {{0, 3, 1, 0, 2, 4, 5, 0, 6}, {0, 0, 0, 0, 6, 1, 2, 3, 4}};
  const float junk[] = {NAN, -0.0f, -3, INFINITY, 1e30f, 0.5f, -INFINITY, 2, 0.25f, 0};
  for (const auto& order : orders) {
    std::vector<float> src;
    for (int kind : order) {
      const std::vector<float> g = group(kind);
      src.insert(src.end(), g.begin(), g.end());
    }
    const int n = static_cast<int>(src.size() / 4);
    std::vector<float> varied, grey, clear(src.size(), 0.0f);
    for (std::size_t i = 0; i < src.size(); ++i) {
      varied.push_back(junk[(i * 7 + 3) % 10]);
      grey.push_back(i % 4 == 3 ? 0.8f : 0.3f);
    }
    for (rows::Form form : rows::availableForms())
      for (const auto* below : {&varied, &grey, &clear}) {
        const float normal = 0;
        std::vector<float> out(src.size());
        rows::blendModesAs(form, {&normal, 1}, src.data(), below->data(), out.data(), n);
        for (int i = 0; i < n; ++i) {
          const float* s = src.data() + i * 4;
          const float* o = out.data() + i * 4;
          if (order[std::size_t(i / 8)] == 6) {
            // Blended with what lies below: the half-covering pixel over grey
            // is no copy of itself.
            if (below == &grey && i % 8 == 3) {
              EXPECT_NE(std::bit_cast<std::uint32_t>(o[0]), std::bit_cast<std::uint32_t>(s[0]))
                  << "form " << int(form) << " pixel " << i;
            }
            continue;
          }
          for (int c = 0; c < 4; ++c) {
            const float kept = s[c] > 0 ? s[c] : 0.0f;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(o[c]), std::bit_cast<std::uint32_t>(kept))
                << "form " << int(form) << " pixel " << i << " channel " << c;
          }
        }
      }
  }
}

TEST(BlendModes, RowsKnownToBeOfOneColourGiveTheBitsOfAnyRow) {
  // Colours opaque, part-covering, clear and beyond white; rows shorter than
  // two blocks, of whole blocks and with a tail; below, a flat row, a varied
  // one with NaN, infinities and -0, and nothing.
  const Px colours[] = {{0.2f, 0.25f, 0.3f, 1},
                        {0.64f, 0.32f, 0.16f, 0.8f},
                        {0, 0, 0, 0},
                        {1.5f, 0, 40, 1},
                        {0.3f, 0.2f, 0.1f, 1 - 0x1p-22f}};
  const float junk[] = {NAN, -0.0f, -3, INFINITY, 1e30f, 0.5f, -INFINITY, 2, 0.25f, 0.75f};
  for (const Px& c : colours)
    for (int n : {1, 9, 16, 31, 32, 45, 64, 100}) {
      std::vector<float> src, flat, varied, clear(std::size_t(n) * 4, 0.0f);
      for (int i = 0; i < n; ++i) {
        src.insert(src.end(), c.begin(), c.end());
        flat.insert(flat.end(), {0.1f, 0.5f, 0.2f, 0.9f});
        for (int k = 0; k < 4; ++k)
          varied.push_back(junk[(i * 3 + k * 7) % 10]);
      }
      for (int mode : {kBlendNormal, kBlendMultiply, kBlendColorDodge, kBlendHue})
        for (rows::Form form : rows::availableForms())
          for (const auto* below : {&flat, &varied, &clear}) {
            const float uniform = static_cast<float>(mode);
            std::vector<float> want(src.size()), got(src.size());
            rows::blendModesAs(form, {&uniform, 1}, src.data(), below->data(), want.data(), n);
            rows::blendModesColourAs(form, {&uniform, 1}, src.data(), below->data(), got.data(), n);
            ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * 4), 0)
                << "mode " << mode << " form " << int(form) << " " << n << " pixels of alpha "
                << c[3];
          }
    }
  // The blender of a mode takes the same road, and a function registered
  // again under the name serves rows of one colour too.
  const float uniform = kBlendScreen;
  const BlenderRef screen = makeBlender("blend modes", {&uniform, 1});
  const float src[4 * 20] = {0.2f, 0.3f, 0.4f, 0.5f}, dst[4 * 20] = {};
  float a[4 * 20], b[4 * 20];
  screen->blendRow(src, dst, a, 1);
  screen->blendColourRow(src, dst, b, 1);
  EXPECT_EQ(std::memcmp(a, b, 16), 0);
  registerBlender("blend modes", [](std::span<const float>, const float*, const float*, float* out,
                                    int n) { std::fill(out, out + n * 4, 7.0f); });
  const BlenderRef replaced = makeBlender("blend modes", {&uniform, 1});
  registerBlender("blend modes", rows::blendModes, rows::blendModesColour);
  replaced->blendColourRow(src, dst, b, 20);
  EXPECT_EQ(b[77], 7.0f);
}

TEST(BlendModes, RowsOfOneColourGiveWhatEachPixelGivesAlone) {
  // A solid over a varied backdrop, a varied layer over a flat backdrop, and
  // both flat: 37 pixels, so whole blocks and a tail; and a layer's row of
  // 110 pixels over a flat backdrop, so repeated whole blocks of every width.
  constexpr int n = 37, wide = 110;
  const Px flat{0.3f, 0.05f, 0.9f, 0.6f};
  std::vector<float> varied;
  for (int i = 0; i < n; ++i) {
    const float a = 0.2f + 0.02f * static_cast<float>(i);
    varied.insert(varied.end(), {a * 0.1f * static_cast<float>(i % 9), a * 0.7f, a * 1.3f, a});
  }
  const auto flatOf = [&](int count) {
    std::vector<float> row;
    for (int i = 0; i < count; ++i)
      row.insert(row.end(), flat.begin(), flat.end());
    return row;
  };
  const std::vector<float> flatRow = flatOf(n), flatWide = flatOf(wide);
  // A layer's row: one colour inside, other pixels at its ends and once in
  // the middle, over a flat backdrop.
  std::vector<float> inside;
  for (int i = 0; i < wide; ++i) {
    const bool odd = i < 2 || i == 60 || i > wide - 3;
    const Px p = odd ? Px{0.05f * float(i % 7), 0.1f, 0.2f, 0.3f} : Px{0.4f, 0.2f, -0.0f, 0.5f};
    inside.insert(inside.end(), p.begin(), p.end());
  }
  // Rows of one colour but for a single pixel, well inside or among the
  // last few: neither is a flat side.
  const auto allButOne = [&](int at) {
    std::vector<float> row = flatOf(wide);
    const Px other{0.9f, 0.9f, 0.1f, 0.9f};
    std::copy(other.begin(), other.end(), row.begin() + at * 4);
    return row;
  };
  const std::vector<float> odd45 = allButOne(45), odd100 = allButOne(100);
  const std::pair<const std::vector<float>*, const std::vector<float>*> sides[] = {
      {&flatRow, &varied}, {&varied, &flatRow},  {&flatRow, &flatRow}, {&inside, &flatWide},
      {&odd45, &flatWide}, {&odd100, &flatWide}, {&flatWide, &odd45},  {&inside, &odd100}};
  for (int mode : {kBlendNormal, kBlendMultiply, kBlendScreen, kBlendLuminosity})
    for (rows::Form form : rows::availableForms())
      for (auto [src, dst] : sides) {
        std::vector<float> row(src->size());
        const int count = static_cast<int>(src->size() / 4);
        const float uniform = static_cast<float>(mode);
        rows::blendModesAs(form, {&uniform, 1}, src->data(), dst->data(), row.data(), count);
        for (std::size_t i = 0; i < std::size_t(count); ++i) {
          float alone[4];
          blendModeBlender(mode)->blendRow(src->data() + i * 4, dst->data() + i * 4, alone, 1);
          for (std::size_t c = 0; c < 4; ++c)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(row[i * 4 + c]),
                      std::bit_cast<std::uint32_t>(alone[c]))
                << "form " << int(form) << " mode " << mode << " pixel " << i << " channel " << c;
        }
      }
}

TEST(BlendModes, RowsGiveEachGroupOfEightWhatItGivesAlone) {
  // Shortcuts are taken a group of eight pixels at a time, so a row must give
  // each of its groups the bits that group gives as a row of its own, in
  // every form, into another row and in place. The layer rows: blank
  // stretches (whole blocks of every width, and part of one), runs of blocks
  // of one colour, broken and taken up again, and varied pixels; 8·29 + 3
  // pixels, so the last group is partial. Below, values that passing
  // through changes: negative colours, -0, NaN, and colour under an alpha of 0.
  constexpr int n = 8 * 29 + 3;
  const Px below[] = {{0.3f, 0.2f, 0.1f, 0.8f},  {-0.2f, 0.4f, 0.5f, 0.9f},
                      {0.1f, -0.0f, 0.3f, 0.5f}, {NAN, 0.2f, 0.3f, 0.7f},
                      {0.4f, 0.3f, 0.2f, 0.0f},  {0.05f, 0.6f, 0.9f, 1.0f},
                      {0.5f, 0.5f, 0.25f, -0.0f}};
  std::vector<float> dst;
  for (int i = 0; i < n; ++i) {
    const Px& p = below[(i * 3) % 7];
    dst.insert(dst.end(), p.begin(), p.end());
  }
  const auto varied = [](int i) {
    const float a = 0.15f + 0.05f * float(i % 13);
    return Px{a * 0.1f * float(i % 9), a * 0.7f, a * 1.3f, a};
  };
  const Px colour{0.24f, 0.12f, 0.3f, 0.6f};
  const Px blank{0, 0, 0, 0};
  // Which pixels of the layer's row are blank, of one colour, or varied.
  const auto layerRow = [&](auto kindOf) {
    std::vector<float> row;
    for (int i = 0; i < n; ++i) {
      const char k = kindOf(i);
      const Px p = k == 'b' ? blank : k == 'c' ? colour : varied(i);
      row.insert(row.end(), p.begin(), p.end());
    }
    return row;
  };
  const std::vector<float> layers[] = {
      layerRow([](int i) {
        return i < 16 ? 'v' : i < 48 ? 'b' : i < 96 ? 'c' : i < 100 ? 'b' : 'v';
      }),
      layerRow([](int i) {
        return i < 8 ? 'b' : i < 56 ? 'c' : i < 64 ? 'v' : 'b';
      }),
      layerRow([](int) { return 'b'; }),
      layerRow([](int i) { return i % 32 < 16 ? 'c' : 'b'; }),
      layerRow([](int i) {
        return i < 8 ? 'b' : i < 64 ? 'c' : i < 72 ? 'v' : i < 200 ? 'c' : i < 204 ? 'v' : 'b';
      }),
  };
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  for (int mode : {kBlendNormal, kBlendMultiply, kBlendAdd, kBlendScreen, kBlendLuminosity})
    for (rows::Form form : rows::availableForms())
      for (std::size_t layer = 0; layer < std::size(layers); ++layer) {
        const std::vector<float>& src = layers[layer];
        const float uniform = static_cast<float>(mode);
        std::vector<float> apart(dst.size()), inPlace = dst;
        rows::blendModesAs(form, {&uniform, 1}, src.data(), dst.data(), apart.data(), n);
        rows::blendModesAs(form, {&uniform, 1}, src.data(), inPlace.data(), inPlace.data(), n);
        for (int g = 0; g < n; g += 8) {
          const int count = std::min(8, n - g);
          float alone[32];
          rows::blendModesAs(form, {&uniform, 1}, src.data() + g * 4, dst.data() + g * 4, alone,
                             count);
          for (int k = 0; k < count * 4; ++k) {
            const std::size_t at = std::size_t(g) * 4 + std::size_t(k);
            ASSERT_EQ(bits(apart[at]), bits(alone[k])) << "form " << int(form) << " mode " << mode
                                                       << " layer " << layer << " float " << at;
            ASSERT_EQ(bits(inPlace[at]), bits(alone[k]))
                << "in place, form " << int(form) << " mode " << mode << " layer " << layer
                << " float " << at;
          }
        }
      }
}

} // namespace
} // namespace tarn::gfx
