/*
 * Checks how textures are built, sampled, decoded and cached. The sampling tests fill level 0 by
 * hand through makeTexture, let buildMips add the smaller levels, and compare what fetch,
 * sampleLevel, sample and sampleTogether read with values worked out here. The file tests encode
 * small PNG and JPEG pictures in memory, then decode them directly or write them to a temporary
 * folder and load them through the cache. That cache outlives a single test, so tests use keys of
 * their own and remove entries that eviction would keep.
 */
#include "core/base/isa.h"
#include "q3d/texture.h"
#include "q3d/texture_cache.h"

#include "q3d/half_texels.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace tarn::q3d {
namespace texture_test {
namespace {

// A texture of one level whose texel (x, y) holds the bytes fill(x, y, c).
template <typename F> Texture makeTexture(int w, int h, F fill, bool srgb = false) {
  // The fill result is cut to its low eight bits, so callers with larger values take them modulo
  // 256 themselves. Only level 0 exists afterwards; a test that needs smaller levels calls
  // buildMips.
  Texture t;
  t.srgb = srgb;
  TextureLevel level;
  level.width = w;
  level.height = h;
  level.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        level.pixels[(static_cast<std::size_t>(y) * w + x) * 4 + c] =
            static_cast<std::uint8_t>(fill(x, y, c));
  t.levels.push_back(std::move(level));
  return t;
}

// Reads the stored byte without wrapping or decoding, so x and y must lie within the level, unlike
// the positions given to fetch.
std::uint8_t texel(const TextureLevel& l, int x, int y, int c) {
  return l.pixels[(static_cast<std::size_t>(y) * l.width + x) * 4 + c];
}

TEST(Q3dTexture, MipChainSizes) {
  struct Case {
    int w, h;
    std::vector<std::pair<int, int>> sizes;
  };
  // A side that has reached 1 stays there while the other goes on halving, so 1 × 256 gives nine
  // levels, from 256 down to 1.
  std::vector<std::pair<int, int>> tall;
  for (int h = 256; h >= 1; h /= 2)
    tall.push_back({1, h});
  // Halving rounds down: 5 × 3 becomes 2 × 1 and then 1 × 1, and 7 × 2 becomes 3 × 1.
  const Case cases[] = {
      {1, 1, {{1, 1}}},
      {5, 3, {{5, 3}, {2, 1}, {1, 1}}},
      {1, 256, tall},
      {7, 2, {{7, 2}, {3, 1}, {1, 1}}},
  };
  for (const Case& c : cases) {
    Texture t = makeTexture(c.w, c.h, [](int, int, int) { return 0; });
    t.buildMips();
    std::vector<std::pair<int, int>> sizes;
    for (const TextureLevel& l : t.levels)
      sizes.push_back({l.width, l.height});
    EXPECT_EQ(sizes, c.sizes) << c.w << " x " << c.h;
  }
}

TEST(Q3dTexture, MipChainStopsAtSeventeenLevels) {
  Texture t = makeTexture(1 << 17, 1, [](int, int, int) { return 9; });
  t.buildMips();
  ASSERT_EQ(t.levels.size(), 17u);
  // Level 0 counts among the 17, so the last level has been halved 16 times: 131072 / 65536 = 2.
  // The chain ends there although the width is not yet 1.
  EXPECT_EQ(t.levels.back().width, 2);
}

TEST(Q3dTexture, MipTexelsAreRoundedMeansOfStoredBytes) {
  // Channel c of texel (x, y): distinct values, so a wrong column shows.
  auto fill = [](int x, int y, int c) { return 10 * x + 60 * y + c; };
  Texture t = makeTexture(5, 3, fill);
  t.buildMips();
  // Level 1 of a 5 × 3 picture is 2 × 1, so column 4 and row 2 of the source enter none of its
  // texels.
  const TextureLevel& l1 = t.levels[1];
  for (int c = 0; c < 4; ++c) {
    // Texel (1, 0) of level 1 averages columns 2 and 3 of rows 0 and 1.
    const int sum = fill(2, 0, c) + fill(3, 0, c) + fill(2, 1, c) + fill(3, 1, c);
    // For channel 0 the sum is 20 + 30 + 80 + 90 = 220, and (220 + 2) / 4 gives 55.
    EXPECT_EQ(texel(l1, 1, 0, c), (sum + 2) / 4) << c;
  }
  // The rounding rule: (a + b + c + d + 2) >> 2.
  struct Case {
    int bytes[4];
    // Adding 2 before the shift rounds halves up: 0, 0, 1, 1 gives 4 >> 2 = 1, while 0, 0, 0, 1
    // gives 3 >> 2 = 0. The bright case gives 1021 >> 2 = 255, so the sum has to be wider than a
    // byte.
    int expected;
  };
  for (const Case& c : {Case{{0, 0, 0, 1}, 0}, Case{{1, 1, 1, 0}, 1}, Case{{0, 0, 1, 1}, 1},
                        Case{{255, 255, 255, 254}, 255}, Case{{0, 0, 0, 2}, 1}}) {
    Texture s = makeTexture(2, 2, [&](int x, int y, int) { return c.bytes[y * 2 + x]; });
    s.buildMips();
    EXPECT_EQ(texel(s.levels[1], 0, 0, 0), c.expected)
        << c.bytes[0] << c.bytes[1] << c.bytes[2] << c.bytes[3];
  }
}

TEST(Q3dTexture, TransferCurves) {
  const float* table = srgbToLinearTable();
  EXPECT_NEAR(table[128], 0.2158f, 1e-4f);
  EXPECT_FLOAT_EQ(table[0], 0);
  EXPECT_NEAR(table[255], 1.0f, 1e-6f);
  Texture t = makeTexture(
      1, 1, [](int, int, int) { return 128; }, true);
  // With a single texel every neighbour wraps back to it, so blending changes nothing and the
  // result shows the decoding alone.
  const vec4 s = t.sample(0.5f, 0.5f, 0);
  EXPECT_NEAR(s.x, 0.2158f, 1e-4f);
  EXPECT_NEAR(s.z, 0.2158f, 1e-4f);
  EXPECT_NEAR(s.w, 0.50196f, 1e-5f); // alpha stays linear

  struct Case {
    // Input below 0 or NaN encodes to 0 and input above 1 to 1. The value 0.001 falls on the
    // straight part of the sRGB curve, where the factor is 12.92.
    float in, out;
  };
  for (const Case& c : {Case{-1, 0}, Case{std::numeric_limits<float>::quiet_NaN(), 0}, Case{2, 1},
                        Case{0.001f, 0.01292f}, Case{1, 1}, Case{0, 0}})
    EXPECT_NEAR(linearToSrgb(c.in), c.out, 1e-6f) << c.in;
  // Steps of 15 land on both ends of the table, since 17 × 15 = 255.
  for (int i = 0; i < 256; i += 15) // encoding undoes decoding
    EXPECT_NEAR(linearToSrgb(table[i]) * 255.0f, static_cast<float>(i), 1e-3f) << i;
}

TEST(Q3dTexture, BilinearSamplingRepeats) {
  // Four columns of grey levels 0, 60, 120, 240 (linear bytes).
  const int greys[] = {0, 60, 120, 240};
  // Column centres sit at (x + 0.5) / 4, that is 0.125, 0.375, 0.625 and 0.875. At u = 0.9375 the
  // position is 0.9375 × 4 - 0.5 = 3.25, so a quarter of the wrapped first column is mixed into
  // the last.
  Texture t = makeTexture(4, 1, [&](int x, int, int c) { return c == 3 ? 255 : greys[x]; });
  struct Case {
    float u, v;
    float expected;
  };
  const Case cases[] = {
      {0.0f, 0.5f, (240 + 0) / 2.0f / 255},     // halfway between last and first column
      {0.125f, 0.5f, 0},                        // first column's centre
      {0.375f, 0.5f, 60.0f / 255},              // second column's centre
      {0.25f, 0.5f, 30.0f / 255},               // between the first two
      {1.125f, -3.5f, 0},                       // repeated in u and v
      {-0.875f, 0.5f, 0},                       // negative positions wrap too
      {0.9375f, 0.5f, (240 * 0.75f + 0) / 255}, // a quarter past the last centre
  };
  for (const Case& c : cases) {
    const vec4 s = t.sample(c.u, c.v, 0);
    EXPECT_NEAR(s.x, c.expected, 1e-5f) << c.u << ", " << c.v;
    EXPECT_NEAR(s.w, 1.0f, 1e-6f);
  }
  // Far outside or undefined coordinates still read a texel of the picture.
  for (float u : {1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::infinity()}) {
    // Only the range is checked here. At 1e30 a float can no longer tell one column from the next,
    // and NaN or infinity names no position, so no particular texel can be expected.
    const vec4 s = t.sample(u, 0.5f, 0);
    EXPECT_GE(s.x, 0.0f) << u;
    EXPECT_LE(s.x, 1.0f) << u;
  }
}

// A bilinear read blends the four texels around its position, each wrapped
// on its own, whatever the position: inside, across either edge, many
// repeats away, in both encodings.
TEST(Q3dTexture, BilinearReadBlendsTheFourWrappedTexels) {
  struct Case {
    float u, v;
  };
  // The last pair scales to about 1e7 and -9e6. Floats of that size have no fraction left, so both
  // weights become 0 and only the wrapping of large indices is tested.
  const Case cases[] = {{0.3f, 0.6f},    {0.01f, 0.02f}, {0.99f, 0.98f}, {0.0f, 0.0f},
                        {1.0f, 1.0f},    {-0.01f, 0.5f}, {0.5f, -0.01f}, {-3.7f, 5.2f},
                        {12.49f, -7.9f}, {2e6f, -3e6f}};
  for (const bool srgb : {false, true}) {
    // Sides of 5 and 3 are not powers of two, so wrapping needs a true modulo; masking off low
    // bits would pick wrong texels.
    const Texture t = makeTexture(
        5, 3, [](int x, int y, int c) { return (x * 53 + y * 97 + c * 31) % 256; }, srgb);
    const TextureLevel& l = t.levels[0];
    for (const Case& c : cases) {
      // Half a texel is taken off because texel centres lie at half positions. For v = 0.02 this
      // gives 0.06 - 0.5 = -0.44, hence row -1, which wraps to row 2, and a weight of 0.56 for row
      // 0.
      const float fx = c.u * 5 - 0.5f, fy = c.v * 3 - 0.5f;
      const auto x0 = static_cast<std::int64_t>(std::floor(fx));
      const auto y0 = static_cast<std::int64_t>(std::floor(fy));
      // The weights are measured from the floor, not from a truncated value, so they stay between
      // 0 and 1 for negative positions as well.
      const float tx = fx - std::floor(fx), ty = fy - std::floor(fy);
      const vec4 a = t.fetch(l, x0, y0), b = t.fetch(l, x0 + 1, y0), d = t.fetch(l, x0, y0 + 1),
                 e = t.fetch(l, x0 + 1, y0 + 1);
      // The comparison below is exact, so this form and the order, first along x and then along y,
      // matter: an algebraically equal formula could round differently in the last bit.
      auto mix = [](float p, float q, float k) { return p + (q - p) * k; };
      const float want[4] = {mix(mix(a.x, b.x, tx), mix(d.x, e.x, tx), ty),
                             mix(mix(a.y, b.y, tx), mix(d.y, e.y, tx), ty),
                             mix(mix(a.z, b.z, tx), mix(d.z, e.z, tx), ty),
                             mix(mix(a.w, b.w, tx), mix(d.w, e.w, tx), ty)};
      const vec4 got = t.sampleLevel(l, c.u, c.v);
      const float have[4] = {got.x, got.y, got.z, got.w};
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(have[k], want[k])
            << "srgb " << srgb << " at " << c.u << ", " << c.v << " channel " << k;
    }
  }
}

TEST(Q3dTexture, LevelOfDetailChoosesAndBlendsLevels) {
  // Nine levels (256 down to 1), each one grey value, so the level read shows.
  Texture t = makeTexture(256, 256, [](int, int, int) { return 0; });
  t.buildMips();
  ASSERT_EQ(t.levels.size(), 9u);
  // The built levels are overwritten with flat greys 10, 30, 50 and so on up to 170, so u and v
  // have no influence and the value read names the level or the blend.
  for (std::size_t i = 0; i < t.levels.size(); ++i)
    for (std::uint8_t& b : t.levels[i].pixels)
      b = static_cast<std::uint8_t>(20 * i + 10);
  auto grey = [](float level) { return (20 * level + 10) / 255.0f; };
  struct Case {
    float lod;
    float expected;
  };
  // A lod below 0 or NaN reads level 0, and one past the end reads the last level. The case 2.005
  // has to read level 2 alone: blending would add 20 × 0.005 / 255, about 0.0004, far more than
  // the tolerance of 1e-5.
  const Case cases[] = {
      {-3, grey(0)},
      {std::numeric_limits<float>::quiet_NaN(), grey(0)},
      {100, grey(8)},
      {2.005f, grey(2)},
      {2.5f, (grey(2) + grey(3)) / 2},
      {7.75f, grey(7) * 0.25f + grey(8) * 0.75f},
      {8, grey(8)},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(t.sample(0.3f, 0.7f, c.lod).x, c.expected, 1e-5f) << c.lod;
}

TEST(Q3dTexture, WithoutLevelsIsOpaqueWhite) {
  const Texture t;
  EXPECT_EQ(t.sample(0.2f, 0.9f, 3), vec4(1, 1, 1, 1));
  Texture broken;
  // A level that is present but too short reads transparent black, whereas a texture with no level
  // at all reads opaque white, even when a lod of 3 is asked for.
  broken.levels.push_back(TextureLevel{4, 4, {}}); // bytes missing
  EXPECT_EQ(broken.sample(0.5f, 0.5f, 0), vec4(0, 0, 0, 0));
}

// Half-float texels read as they are stored, whatever the texture's sRGB
// flag says: colour above 1, small values at full precision, negative
// values and straight alpha, blended and wrapped like bytes. A level with
// fewer texels than its size reads transparent black; building mips
// leaves a half-float chain alone.
TEST(Q3dTexture, HalfFloatTexelsReadAsStored) {
  Texture t;
  t.srgb = true;
  // All these values are exact in half precision, 65504 being the largest finite one, so the tests
  // below can compare for equality.
  t.levels.push_back(testing::halfLevel(2, 2,
                                        {3, 1.5f, 0.001953125f, 1, // (0, 0)
                                         1, 0.5f, 0.25f, 0.5f,     // (1, 0)
                                         0, 0, 0, 0,               // (0, 1)
                                         65504, -2, 0.125f, 1}));  // (1, 1)
  struct Case {
    const char* name;
    float u, v;
    vec4 expected;
  };
  // On a 2 × 2 level the texel centres are at 0.25 and 0.75. Halfway between the upper two, red is
  // (3 + 1) / 2 = 2 and alpha (1 + 0.5) / 2 = 0.75; colour is not weighted by alpha. A v of -0.75
  // scales to row -2, which wraps to row 0.
  const Case cases[] = {
      {"texel (0, 0)", 0.25f, 0.25f, {3, 1.5f, 0.001953125f, 1}},
      {"texel (1, 1)", 0.75f, 0.75f, {65504, -2, 0.125f, 1}},
      {"between (0, 0) and (1, 0)", 0.5f, 0.25f, {2, 1, 0.1259765625f, 0.75f}},
      {"wrapped past the right edge", 1.25f, 0.25f, {3, 1.5f, 0.001953125f, 1}},
      {"wrapped above the top", 0.75f, -0.75f, {1, 0.5f, 0.25f, 0.5f}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.sample(c.u, c.v, 0), c.expected) << c.name;
    EXPECT_EQ(t.sampleLevel(t.levels[0], c.u, c.v), c.expected) << c.name;
  }
  // Column 3 wraps to 1 and row -1 to 1, so fetch accepts indices on either side of the level.
  EXPECT_EQ(t.fetch(t.levels[0], 3, -1), vec4(65504, -2, 0.125f, 1));
  t.buildMips();
  EXPECT_EQ(t.levels.size(), 1u);
  Texture shortOne;
  shortOne.levels.push_back(testing::halfLevel(2, 2, std::vector<float>(12, 1.0f)));
  EXPECT_EQ(shortOne.sample(0.25f, 0.25f, 0), vec4(0, 0, 0, 0)) << "three texels for four";
}

// Reading several maps at once gives each the bits of its own trilinear
// read, in every instruction-set form, whether it shares the first map's
// footprint (same sizes and lod) or not: other sizes, other lods, damaged
// levels, no levels, either encoding.
TEST(Q3dTexture, ReadsTogetherMatchReadsApart) {
  // The seed shifts every byte, so maps of equal size hold different pictures and a result written
  // to the wrong map's slot shows up.
  auto chain = [](int w, int h, int seed, bool srgb) {
    Texture t = makeTexture(
        w, h, [&](int x, int y, int c) { return (x * 37 + y * 91 + c * 53 + seed * 17) % 256; },
        srgb);
    t.buildMips();
    return t;
  };
  const Texture a = chain(64, 32, 1, true), b = chain(64, 32, 2, false),
                c = chain(64, 32, 3, false), tall = chain(32, 64, 4, false),
                odd = chain(48, 20, 5, true), square = chain(64, 64, 6, false);
  Texture damaged = chain(64, 32, 7, false);
  // Level 2 of a 64 × 32 chain is 16 × 8 and needs 512 bytes. Its size fields stay intact, so it
  // still seems to share the first map's footprint, and only the byte count gives it away.
  damaged.levels[2].pixels.resize(10); // a level whose bytes are short
  Texture leadDamaged = chain(64, 32, 8, false);
  leadDamaged.levels[1].pixels.clear();
  const Texture empty;
  // The values run from -0.5 to 3.25, so a path that clamps to 0 … 1 would differ from the stored
  // texels.
  const auto halves = testing::halfChain(64, 32, [](int l, int x, int y, int c) {
    return float((x * 29 + y * 13 + c * 7 + l * 3) % 61) / 16.0f - 0.5f;
  });
  struct Row {
    const char* name;
    // These are plain pointers; the textures and the half-float chain declared above own the data
    // and have to outlive the rows.
    std::vector<const Texture*> maps;
    std::vector<float> lodOffsets; // added to the row's lod, per map
  };
  const Row rows[] = {
      {"three maps of one size", {&a, &b, &c}, {0, 0, 0}},
      {"one map alone", {&b}, {0}},
      {"a map at another lod", {&a, &b, &c}, {0, 1, 0}},
      {"maps of other sizes among them", {&a, &tall, &b, &odd, &square}, {0, 0, 0, 0, 0}},
      {"a damaged level in a follower", {&a, &damaged, &b}, {0, 0, 0}},
      {"a damaged level in the first map", {&leadDamaged, &a, &b}, {0, 0, 0}},
      {"a map without levels first", {&empty, &a, &b}, {0, 0, 0}},
      {"a map without levels later", {&a, &empty, &b}, {0, 0, 0}},
      {"half-float texels among bytes", {&a, halves.get(), &b}, {0, 0, 0}},
      {"half-float texels first", {halves.get(), &a, &odd}, {0, 0, 0}},
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<std::array<float, 3>> points = {
      {0.5f, 0.5f, 0},       {0, 0, 0.5f},      {1, 1, 1.25f},       {-0.3f, 2.7f, 2.5f},
      {1e30f, -1e30f, 3.5f}, {nan, 0.4f, 1.5f}, {0.2f, inf, 0.75f},  {0.6f, 0.1f, nan},
      {0.6f, 0.1f, -2},      {0.6f, 0.1f, 40},  {0.6f, 0.1f, 2.005f}};
  // The fixed seed gives the same points on every run, so a failure can be repeated.
  std::uint32_t seed = 11;
  auto next = [&] {
    // Unsigned arithmetic wraps by definition. The shift by 8 leaves 24 bits, which a float holds
    // exactly, so dividing by 2^24 gives values from 0 up to but not including 1.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  // The random u and v cover several repeats on both sides of zero, and lod runs from -1 to just
  // under 7, passing both ends of a chain whose levels are numbered 0 to 6.
  for (int i = 0; i < 200; ++i)
    points.push_back({next() * 6 - 3, next() * 6 - 3, next() * 8 - 1});
  // Comparing bit patterns is stricter than comparing floats: it tells -0 from 0, and it lets two
  // identical NaNs match.
  auto bits = [](const vec4& v) {
    return std::array<std::uint32_t, 4>{
        std::bit_cast<std::uint32_t>(v.x), std::bit_cast<std::uint32_t>(v.y),
        std::bit_cast<std::uint32_t>(v.z), std::bit_cast<std::uint32_t>(v.w)};
  };
  for (core::Isa isa : core::availableIsas()) {
    // This has to be a named object: it lives until the end of the loop body, while an unnamed one
    // would be gone before the first read.
    core::IsaForTesting form(isa);
    for (const Row& r : rows)
      for (const auto& [u, v, lod] : points) {
        std::vector<float> lods;
        for (float offset : r.lodOffsets)
          lods.push_back(lod + offset);
        std::vector<vec4> together(r.maps.size());
        // The pointers, lods and results are parallel arrays of the same length. The single reads
        // it is compared with run while the same form is in force.
        sampleTogether(r.maps.data(), lods.data(), r.maps.size(), u, v, together.data());
        for (std::size_t m = 0; m < r.maps.size(); ++m)
          EXPECT_EQ(bits(together[m]), bits(r.maps[m]->sample(u, v, lods[m])))
              << core::isaName(isa) << ", " << r.name << ": map " << m << " at " << u << ", " << v
              << ", lod " << lods[m];
      }
  }
}

// --- files and the cache ---------------------------------------------------

void appendBytes(void* context, void* data, int size) {
  // The context is the vector whose address the encoders below pass along. The writer may deliver
  // a picture in several pieces, so bytes are appended and never replace earlier ones.
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

// Every channel gets the same value, alpha included. One to four channels mean grey, grey with
// alpha, RGB and RGBA, and rows are packed without padding.
std::vector<std::uint8_t> pngBytes(int w, int h, int channels, std::uint8_t value) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * channels, value);
  std::vector<std::uint8_t> out;
  stbi_write_png_to_func(appendBytes, &out, w, h, channels, pixels.data(), w * channels);
  return out;
}

std::vector<std::uint8_t> jpegBytes(int w, int h) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 3, 200);
  std::vector<std::uint8_t> out;
  stbi_write_jpg_to_func(appendBytes, &out, w, h, 3, pixels.data(), 90);
  return out;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Closing writes out buffered bytes, so a load that follows sees the whole file.
  std::fclose(f);
}

TEST(Q3dTextureFiles, DecodeReportsSizeAndAlphaByChannels) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int w, h;
    // Follows from the number of channels in the file, not from its alpha values: the RGBA case is
    // fully opaque and still counts.
    bool hasAlpha;
  };
  const Case cases[] = {
      {"RGBA PNG", pngBytes(6, 3, 4, 255), 6, 3, true}, // opaque, but it has the channel
      {"RGB PNG", pngBytes(5, 4, 3, 90), 5, 4, false},
      {"grey and alpha PNG", pngBytes(2, 2, 2, 90), 2, 2, true},
      {"grey PNG", pngBytes(3, 1, 1, 90), 3, 1, false},
      {"JPEG", jpegBytes(8, 8), 8, 8, false},
  };
  for (const Case& c : cases) {
    const auto t = decodeTexture(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()), true);
    // Failure is reported as a null pointer, so this must stop the test before the levels are
    // read.
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(t->levels[0].width, c.w) << c.name;
    EXPECT_EQ(t->levels[0].height, c.h) << c.name;
    EXPECT_EQ(t->hasAlpha, c.hasAlpha) << c.name;
    EXPECT_EQ(t->levels.back().width, 1) << c.name; // the chain is built
    EXPECT_TRUE(t->srgb);
  }
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n',
                                          ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_EQ(decodeTexture(junk.data(), static_cast<std::int32_t>(junk.size()), true), nullptr);
  std::vector<std::uint8_t> cut = pngBytes(16, 16, 4, 7);
  // Half a PNG still starts with a valid header, so this shows that broken pixel data yields no
  // texture rather than a partly filled one.
  cut.resize(cut.size() / 2);
  EXPECT_EQ(decodeTexture(cut.data(), static_cast<std::int32_t>(cut.size()), true), nullptr);
  EXPECT_EQ(decodeTexture(nullptr, 0, true), nullptr);
}

TEST(Q3dTextureFiles, AMissingFileIsReadOnceUntilEvicted) {
  tarn::testing::TempDir dir;
  const std::string path = dir.file("late.png");
  // This load has to come before the file exists, because it puts the failure into the cache that
  // the next load meets.
  EXPECT_EQ(loadTextureFile(path, true), nullptr);
  writeFile(path, pngBytes(4, 4, 4, 50));
  EXPECT_EQ(loadTextureFile(path, true), nullptr) << "the failure stays cached";
  // A cutoff one second ahead makes even entries used just now count as old, so the stored failure
  // goes and the next load reads the disk again.
  EXPECT_GE(evictTextures(nowSeconds() + 1), 1u);
  const auto t = loadTextureFile(path, true);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(loadTextureFile(path, true), t); // from the cache now
  const auto linear = loadTextureFile(path, false);
  ASSERT_NE(linear, nullptr);
  EXPECT_NE(linear, t); // one decoded copy per colour space
  EXPECT_FALSE(linear->srgb);
  // The key is the path plus a suffix for the encoding, "|l" for linear; this is what keeps the
  // two decoded copies apart.
  EXPECT_EQ(findTexture(path + "|l"), linear);
  EXPECT_EQ(loadTextureFile("", true), nullptr);
  EXPECT_EQ(loadTextureFile(dir.str(), true), nullptr); // a folder is no picture
}

TEST(Q3dTextureFiles, EvictionKeepsCardAndModelEntries) {
  auto some = std::make_shared<const Texture>();
  const std::string keys[] = {"tarn:card:42:3", "model:/m/ship.glb#0|s", "/tmp/old.png|s",
                              "tarn:tube:gradient:0123456789abcdef", "tarn:cards"};
  for (const std::string& key : keys)
    putTexture(key, some);
  // The cutoff lies in the future, so going by age alone all five entries would be dropped; those
  // that remain are kept for their key.
  const double cutoff = nowSeconds() + 10;
  evictTextures(cutoff);
  EXPECT_EQ(findTexture("tarn:card:42:3"), some);
  EXPECT_EQ(findTexture("model:/m/ship.glb#0|s"), some);
  EXPECT_EQ(findTexture("/tmp/old.png|s"), nullptr);
  EXPECT_EQ(findTexture("tarn:tube:gradient:0123456789abcdef"), nullptr);
  EXPECT_EQ(findTexture("tarn:cards"), nullptr); // only the whole prefix protects

  // Entries used since the cutoff stay.
  const double before = nowSeconds();
  putTexture("/tmp/fresh.png|s", some);
  evictTextures(before);
  EXPECT_EQ(findTexture("/tmp/fresh.png|s"), some);
  eraseTexture("/tmp/fresh.png|s");
  EXPECT_EQ(findTexture("/tmp/fresh.png|s"), nullptr);
  // Eviction leaves these two alone, so they are removed by name; otherwise they would stay in the
  // cache for later tests.
  eraseTexture("tarn:card:42:3");
  eraseTexture("model:/m/ship.glb#0|s");
}

TEST(Q3dTextureFiles, ATextureHeldElsewhereOutlivesItsEntry) {
  auto t = std::make_shared<Texture>();
  t->levels.push_back(TextureLevel{1, 1, {1, 2, 3, 4}});
  putTexture("held|s", t);
  const auto held = findTexture("held|s");
  // Erasing gives up only the cache's share of the texture. Once t is reset as well, held is the
  // last owner and the pixels must still be readable.
  eraseTexture("held|s");
  t.reset();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->levels[0].pixels[2], 3);
}

} // namespace
} // namespace texture_test
} // namespace tarn::q3d
