/*
 * Runs the brightness and contrast, colorama and keyer effects on small pictures and compares
 * texels with values worked out by hand. Most tests go through runOn, which fills a picture with
 * one colour and reads one texel back, so a case is simply a colour in and a colour out. The last
 * test takes another path: it runs a wide row of differing texels and compares each with the same
 * texel processed alone.
 */
#include "image_fixture.h"

#include <cstring>
#include <iterator>

namespace tarn::effects {
namespace {

using namespace test;

float4 runOn(const std::string& id, Params params, float4 input) {
  // The picture is one flat colour, so which texel is read makes no difference to a per-texel
  // effect.
  return texel(runEffect(effectOf(id, std::move(params)), flat(2, 2, input)), 1, 1);
}

// The wanted values follow from short sums: lift 0.5 gives 0.2 + 0.5 * (1 - 0.2) = 0.6, contrast 1
// gives 0.5 + 2 * (0.7 - 0.5) = 0.9, and gamma 2 takes the square root, 0.25 to 0.5. With low
// equal to high, (0.50005 - 0.5) / 0.0001 = 0.5.
TEST(BrightnessContrast, StepsInDisplayValues) {
  struct Case {
    const char* name;
    Params params;
    float4 input, want;
  } cases[] = {
      {"fallbacks", {}, display(0.2f, 0.5f, 0.8f), display(0.2f, 0.5f, 0.8f)},
      {"brightness", {{"bc.brightness", 0.25}}, grey(0.5f), grey(0.75f)},
      {"lift raises blacks, keeps white", {{"bc.lift", 0.5}}, grey(0.2f), grey(0.6f)},
      {"contrast 1 doubles the distance from 0.5", {{"bc.contrast", 1.0}}, grey(0.7f), grey(0.9f)},
      {"gamma 2", {{"bc.gamma", 2.0}}, grey(0.25f), grey(0.5f)},
      {"gamma 0 reads as 0.001", {{"bc.gamma", 0.0}}, grey(0.9f), grey(0)},
      {"saturation 0 gives Rec. 601 luma",
       {{"bc.saturation", 0.0}},
       display(0.2f, 0.5f, 0.8f),
       grey(0.299f * 0.2f + 0.587f * 0.5f + 0.114f * 0.8f)},
      // −0.4 through gamma 2 keeps its sign: −0.632; then (c + 1) / 1.
      {"negative values keep their sign through gamma",
       {{"bc.brightness", -0.6}, {"bc.gamma", 2.0}, {"bc.low", -1.0}, {"bc.high", 0.0}},
       grey(0.2f),
       grey(1 - std::sqrt(0.4f))},
      {"high equal to low divides by 1e-4",
       {{"bc.low", 0.5}, {"bc.high", 0.5}},
       grey(0.50005f),
       grey(0.5f)},
      {"clip white", {{"bc.gain", 2.0}, {"bc.clipWhite", true}}, grey(0.8f), grey(1)},
      {"values above 1 stay", {{"bc.gain", 2.0}}, grey(0.8f), grey(1.6f)},
  };
  for (const Case& c : cases)
    expectNear(runOn("tarn.brightnessContrast", c.params, c.input), c.want, 2e-4f, c.name);
  // Fully transparent texels never change.
  const float4 clear{0.3f, 0.2f, 0.1f, 0};
  // The texel carries colour despite alpha 0, and the tolerance is 0, so both clearing it and a
  // rounding change would fail.
  expectNear(runOn("tarn.brightnessContrast", {{"bc.gain", 3.0}}, clear), clear, 0, "transparent");
}

TEST(Colorama, CyclesThroughThePalette) {
  // Stops are separated by semicolons; each is a position followed by red, green, blue and alpha.
  // This one runs from red at 0 to blue at 1.
  const std::string redToBlue = "0 1 0 0 1;1 0 0 1 1";
  const auto palette = [&](Params more) {
    more.emplace_back("colorama.palette", redToBlue);
    return more;
  };
  // The palette position is the phase times repetitions plus shift / 360, so 90 degrees on black
  // lands at 0.25 and gives 0.75 red, 0.25 blue. The end of a cycle must stay on the last stop:
  // grey 0.5 with two repetitions reaches 1 and gives blue, not red. Half-alpha red over 0.2, 0.4,
  // 0.6 gives 0.6, 0.2, 0.3.
  struct Case {
    const char* name;
    Params params;
    float4 input, want;
  } cases[] = {
      {"black takes the first stop", palette({}), grey(0), display(1, 0, 0)},
      {"white takes the last stop", palette({}), grey(1), display(0, 0, 1)},
      {"mid grey halfway", palette({}), grey(0.5f), display(0.5f, 0, 0.5f)},
      {"shift 360 on black equals shift 0", palette({{"colorama.shift", 360.0}}), grey(0),
       display(1, 0, 0)},
      {"shift 360 on white equals shift 0", palette({{"colorama.shift", 360.0}}), grey(1),
       display(0, 0, 1)},
      {"shift 90 on black", palette({{"colorama.shift", 90.0}}), grey(0), display(0.75f, 0, 0.25f)},
      {"two repetitions: mid grey ends a cycle", palette({{"colorama.repetitions", 2.0}}),
       grey(0.5f), display(0, 0, 1)},
      {"phase from red", palette({{"colorama.phaseFrom", std::int64_t(5)}}), display(0.25f, 1, 1),
       display(0.75f, 0, 0.25f)},
      {"stops at half alpha mix over the pixel",
       {{"colorama.palette", std::string("0 1 0 0 0.5;1 1 0 0 0.5")}},
       display(0.2f, 0.4f, 0.6f),
       display(0.6f, 0.2f, 0.3f)},
  };
  for (const Case& c : cases)
    expectNear(runOn("tarn.colorama", c.params, c.input), c.want, 2e-4f, c.name);
  const float4 clear{0.3f, 0.2f, 0.1f, 0};
  expectNear(runOn("tarn.colorama", palette({}), clear), clear, 0, "transparent");
}

TEST(Keyer, LumaKeyKeepsWhatLiesInRange) {
  struct Case {
    const char* name;
    Params params;
    float4 input;
    float alpha;
  } cases[] = {
      {"below low", {{"keyer.low", 0.2}}, grey(0.19f), 0},
      {"above low", {{"keyer.low", 0.2}}, grey(0.21f), 1},
      {"above high", {{"keyer.high", 0.5}}, grey(0.6f), 0},
      // smoothstep(0.1, 0.3, 0.2) = 0.5.
      {"low softness", {{"keyer.low", 0.3}, {"keyer.lowSoftness", 0.2}}, grey(0.2f), 0.5f},
      {"invert", {{"keyer.low", 0.2}, {"keyer.invert", true}}, grey(0.19f), 1},
  };
  for (const Case& c : cases) {
    const float4 got = runOn("tarn.keyer", c.params, c.input);
    EXPECT_NEAR(got.w, c.alpha, 1e-4f) << c.name;
  }
  // The matte view: the alpha as opaque grey.
  const float4 matte =
      runOn("tarn.keyer",
            {{"keyer.low", 0.3}, {"keyer.lowSoftness", 0.2}, {"keyer.view", std::int64_t(1)}},
            grey(0.2f));
  expectNear(matte, grey(0.5f), 1e-4f, "matte view");
}

TEST(Keyer, LumaRangeKeepingEveryLumaChangesOnlyAlpha) {
  // A range from 0 (or below) to 1 (or above) keeps every texel: colours stay,
  // alpha is clamped to 0 … 1, negative colours become 0; inverted, all goes.
  struct Case {
    const char* name;
    Params params;
    // Colours are stored multiplied by alpha, so clamping alpha from 1.5 to 1 scales them too: 0.3
    // / 1.5 = 0.2 and 0.6 / 1.5 = 0.4. The empty braces mean zero in all four channels.
    float4 input, want;
  } cases[] = {
      {"defaults keep half alpha", {}, {0.2f, 0.1f, 0.05f, 0.5f}, {0.2f, 0.1f, 0.05f, 0.5f}},
      {"soft edges outside the colours",
       {{"keyer.low", -0.1},
        {"keyer.lowSoftness", 0.3},
        {"keyer.high", 1.5},
        {"keyer.highSoftness", 0.2}},
       {0.3f, 0.6f, 0.9f, 1.0f},
       {0.3f, 0.6f, 0.9f, 1.0f}},
      {"alpha above 1 clamps", {}, {0.3f, 1.5f, 0.6f, 1.5f}, {0.2f, 1.0f, 0.4f, 1.0f}},
      {"negative colour becomes 0", {}, {-0.2f, 0.1f, 0.3f, 0.5f}, {0.0f, 0.1f, 0.3f, 0.5f}},
      {"inverted keeps nothing", {{"keyer.invert", true}}, {0.2f, 0.1f, 0.05f, 0.5f}, {}},
  };
  for (const Case& c : cases)
    expectNear(runOn("tarn.keyer", c.params, c.input), c.want, 1e-6f, c.name);
}

TEST(Keyer, ColourKeyAndSpill) {
  // No case sets keyer.color, so this must equal the colour the effect falls back on; changing
  // that default breaks the test.
  const float4 key = display(0.15f, 0.75f, 0.3f);
  const Params exact{{"keyer.type", std::int64_t(1)}, {"keyer.tolerance", 0.001}};
  EXPECT_NEAR(runOn("tarn.keyer", exact, key).w, 0, 1e-4f) << "the key colour goes";
  EXPECT_NEAR(runOn("tarn.keyer", exact, display(0.15f, 0.6f, 0.3f)).w, 1, 1e-4f)
      << "another colour stays";
  // Spill 0 leaves colours as they were.
  Params noSpill = exact;
  noSpill.emplace_back("keyer.despill", 0.0);
  const float4 greenish = display(0.3f, 0.9f, 0.3f);
  expectNear(runOn("tarn.keyer", noSpill, greenish), greenish, 1e-5f, "spill 0");
  // Full spill on the key colour itself (kept by a hard step at tolerance 0)
  // takes its chroma away: grey at its luma.
  const Params full{{"keyer.type", std::int64_t(1)},
                    {"keyer.tolerance", 0.0},
                    {"keyer.softness", 0.0},
                    {"keyer.despill", 100.0}};
  // These are the Rec. 709 weights, unlike the Rec. 601 ones of the saturation case; y comes to
  // about 0.59.
  const float y = 0.2126f * 0.15f + 0.7152f * 0.75f + 0.0722f * 0.3f;
  expectNear(runOn("tarn.keyer", full, key), grey(y), 1e-4f, "spill removed");
  // Magenta lies against the key's chroma: untouched.
  const float4 magenta = display(0.8f, 0.2f, 0.8f);
  expectNear(runOn("tarn.keyer", full, magenta), magenta, 1e-5f, "opposite chroma");
}

// A row wide enough for every way the kernels walk one (several vectors at
// once, one, a partial last one): transparent, half-transparent, grey and
// above-white texels among ordinary colours.
float4 wideRowTexel(int x, int y) {
  // The periods 7, 5, 11 and 13 share no factor, so the special texels fall on changing places
  // within a vector. This test comes first and wins where several apply.
  if (x % 7 == 3) return {0.3f, 0.2f, 0.1f, 0};
  const float a = x % 5 == 1 ? 0.5f : 1.0f;
  const float r = float((x * 37 + y * 11) % 101) / 100, g = float((x * 53) % 89) / 88;
  const float b = x % 11 == 4 ? 1.7f : float((x * 19 + 5) % 67) / 66;
  return x % 13 == 6 ? grey(r, a) : display(r, g, b, a);
}

TEST(PerTexelEffects, GiveEveryTexelOfAWideRowItsOwnResult) {
  const Params cases[] = {
      {},
      {{"colorama.palette", std::string("0 1 0 0 1;0.4 0 1 0 0.5;1 0 0 1 1")},
       {"colorama.repetitions", 1.5}},
      {{"colorama.phaseFrom", std::int64_t(1)}},
      {{"keyer.low", 0.3},
       {"keyer.high", 0.8},
       {"keyer.lowSoftness", 0.2},
       {"keyer.highSoftness", 0.2}},
      {{"keyer.high", 0.5}, {"keyer.invert", true}},
  };
  // Runs parallel to cases: entry c names the effect for settings c, so both must grow together.
  const char* ids[] = {"tarn.colorama", "tarn.colorama", "tarn.colorama", "tarn.keyer",
                       "tarn.keyer"};
  // 131 leaves 3 texels over for vectors of 4, 8 or 16, which forces a partial last step.
  const int w = 131, h = 2;
  const wgpu::Texture row = picture(w, h, wideRowTexel);
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const core::SceneEffect e = effectOf(ids[c], cases[c]);
    const wgpu::Texture out = runEffect(e, row);
    // Each texel alone in a picture of its own gives the same bits.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float4 alone = texel(runEffect(e, flat(1, 1, wideRowTexel(x, y))), 0, 0);
        const float4 got = texel(out, x, y);
        // Compares bits, not values, so even 0 against -0 fails. It stops at the first difference,
        // since one fault could repeat across the row.
        ASSERT_EQ(std::memcmp(&got, &alone, sizeof got), 0)
            << ids[c] << " case " << c << " at " << x << ", " << y;
      }
  }
}

} // namespace
} // namespace tarn::effects
