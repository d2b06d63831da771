/*
 * Checks the image-based lighting code from the bottom up: first the mapping between directions
 * and picture coordinates and the reads of one level, then what buildIBL makes of a picture, then
 * the lookups a shader would make. A picture goes into buildIBL, which yields a background, a list
 * of levels and the sh coefficients; specular, radiance and irradiance answer from those for a
 * direction, a roughness and a rotation. Several tests overwrite the levels or background after
 * the build, so that each expected value names the level it came from. The parallel thread count
 * outlasts the call that sets it, so the test that changes it sets it back to 0.
 */
#include "q3d/environment.h"

#include "core/base/thread_pool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tarn::q3d {
namespace environment_test {
namespace {

constexpr float kPi = 3.14159265358979f;

EnvLevel constant(int w, int h, vec3 c) {
  // The cast comes before the product, so the texel count is computed in size_t rather than int.
  return EnvLevel{w, h, std::vector<vec3>(static_cast<std::size_t>(w) * h, c)};
}

// A smooth picture with structure in both directions, so lookups differ.
EnvLevel patterned(int w, int h) {
  EnvLevel l{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Texel centres, not corners: in a picture 4 wide, column 0 lies at u = 0.125.
      const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
      // Red and blue run through whole periods over u, so the picture has no jump where the last
      // column meets the first. Every channel stays above 0; blue, the lowest, ranges from about
      // 0.1 to 0.9.
      l.pixels.push_back({1.5f + std::sin(6.2831853f * u), 1 + std::cos(3.14159f * v) * 0.8f,
                          0.5f + 0.4f * std::sin(12.566f * u + 3 * v)});
    }
  return l;
}

void expectNear(const vec3& a, const vec3& b, float tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// A turn about the y axis in the sense dirToEquirect uses: a quarter turn takes (0, 0, -1) to (1,
// 0, 0), and so u from 0.5 to 0.75.
vec3 turned(vec3 v, float r) {
  return {v.x * std::cos(r) - v.z * std::sin(r), v.y, v.x * std::sin(r) + v.z * std::cos(r)};
}

TEST(Q3dEnvironment, EquirectangularMapping) {
  struct Case {
    float u, v;
    vec3 dir;
  };
  const Case cases[] = {
      {0.5f, 0.5f, {0, 0, -1}}, {0.75f, 0.5f, {1, 0, 0}}, {0.25f, 0.5f, {-1, 0, 0}},
      {0.0f, 0.5f, {0, 0, 1}},  {0.5f, 0.0f, {0, 1, 0}},  {0.5f, 1.0f, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    expectNear(equirectToDir(c.u, c.v), c.dir, 1e-6f, "forward");
    const vec2 uv = dirToEquirect(c.dir, 0);
    // Straight up and straight down have no heading, so u means nothing there and only v is
    // compared. The case at u = 0 sits on the seam and must come back near 0, not near 1.
    if (c.v > 0 && c.v < 1) {
      EXPECT_NEAR(uv.x, c.u, 1e-6f) << c.u;
    }
    EXPECT_NEAR(uv.y, c.v, 1e-6f) << c.v;
  }
  // u stays in [0, 1) whatever the rotation; a quarter turn moves u by 0.25.
  for (float r : {-20.0f, -3.1f, 0.0f, 1.0f, 7.5f}) {
    const vec2 uv = dirToEquirect(vec3(0.3f, 0.2f, -0.9f), r);
    EXPECT_GE(uv.x, 0.0f);
    EXPECT_LT(uv.x, 1.0f);
  }
  EXPECT_NEAR(dirToEquirect(vec3(0, 0, -1), kPi / 2).x, 0.75f, 1e-6f);
}

TEST(Q3dEnvironment, RadicalInverse) {
  struct Case {
    std::uint32_t i;
    float expected;
  };
  // The bits of i are mirrored about the binary point: 5 is 101, which becomes 0.101, or 0.625.
  // The top bit alone becomes the smallest step, 2^-32.
  for (const Case& c : {Case{0, 0}, Case{1, 0.5f}, Case{2, 0.25f}, Case{3, 0.75f}, Case{5, 0.625f},
                        Case{0x80000000u, 1.0f / 4294967296.0f}})
    EXPECT_FLOAT_EQ(radicalInverse(c.i), c.expected) << c.i;
}

// A bilinear read blends the four texels around its position as fetch finds
// them: columns wrapped, rows clamped, wherever the position lies.
TEST(Q3dEnvironment, BilinearReadBlendsTheFourFetchedTexels) {
  EnvLevel l{5, 3, {}};
  for (int i = 0; i < 15; ++i)
    l.pixels.push_back(vec3(static_cast<float>(i * 7 % 11), static_cast<float>(i), 0.5f * i));
  struct Case {
    float u, v;
  };
  // The later cases leave [0, 1] on either axis. At u = 2e6, fx is about 1e7, where floats lie a
  // whole unit apart, so the half texel is rounded away and tx is 0.
  const Case cases[] = {{0.3f, 0.6f},   {0.01f, 0.02f}, {0.99f, 0.98f}, {0.0f, 0.0f},
                        {1.0f, 1.0f},   {-0.01f, 0.5f}, {0.5f, -0.4f},  {-3.7f, 5.2f},
                        {12.49f, 0.9f}, {2e6f, 0.5f}};
  for (const Case& c : cases) {
    // Taking off half a texel puts texel centres on whole numbers. At u = 0, fx is -0.5, so x0 is
    // -1 and tx is 0.5: an even blend of the wrapped last column and the first. A plain cast would
    // round towards 0 and pick the wrong pair, hence the floor.
    const float fx = c.u * 5 - 0.5f, fy = c.v * 3 - 0.5f;
    const auto x0 = static_cast<std::int64_t>(std::floor(fx));
    const auto y0 = static_cast<std::int64_t>(std::floor(fy));
    const float tx = fx - std::floor(fx), ty = fy - std::floor(fy);
    // The results are compared exactly, so the form p + (q - p) * k and the order, columns first
    // and then rows, matter: an equivalent formula could round differently.
    auto mix = [](const vec3& p, const vec3& q, float k) { return p + (q - p) * k; };
    const vec3 want = mix(mix(l.fetch(x0, y0), l.fetch(x0 + 1, y0), tx),
                          mix(l.fetch(x0, y0 + 1), l.fetch(x0 + 1, y0 + 1), tx), ty);
    const vec3 got = l.bilinear(c.u, c.v);
    EXPECT_EQ(got.x, want.x) << c.u << ", " << c.v;
    EXPECT_EQ(got.y, want.y) << c.u << ", " << c.v;
    EXPECT_EQ(got.z, want.z) << c.u << ", " << c.v;
  }
}

TEST(Q3dEnvironment, LevelLookups) {
  // Three columns and two rows of distinct greys.
  EnvLevel l{3, 2, {vec3(0), vec3(3), vec3(6), vec3(9), vec3(12), vec3(15)}};
  EXPECT_EQ(l.fetch(-1, 0), vec3(6)); // columns wrap
  EXPECT_EQ(l.fetch(4, 1), vec3(12));
  EXPECT_EQ(l.fetch(0, -5), vec3(0)); // rows clamp
  EXPECT_EQ(l.fetch(2, 9), vec3(15));
  // At a texel centre both filters give the texel.
  EXPECT_NEAR(l.bilinear(0.5f, 0.25f).x, 3, 1e-5f);
  EXPECT_NEAR(l.cubic(0.5f, 0.25f).x, 3, 1e-5f);
  // At u = 0 the bilinear filter is halfway between the last and first column.
  EXPECT_NEAR(l.bilinear(0.0f, 0.25f).x, 3, 1e-5f);
  // Halving drops the odd last column and averages the rest.
  const EnvLevel half = halveLevel(l);
  ASSERT_EQ(half.width, 1);
  ASSERT_EQ(half.height, 1);
  EXPECT_FLOAT_EQ(half.pixels[0].x, (0 + 3 + 9 + 12) / 4.0f);
  // The cubic filter never goes below 0 next to a sharp edge.
  EnvLevel edge{8, 1, {vec3(0), vec3(0), vec3(0), vec3(10), vec3(0), vec3(0), vec3(0), vec3(0)}};
  // Each step is 0.08 of a texel, fine enough to catch a dip in the black texels beside the bright
  // one, which negative filter weights would cause.
  for (float u = 0; u < 1; u += 0.01f)
    EXPECT_GE(edge.cubic(u, 0.5f).x, 0.0f) << u;
  // A level without texels must read as black instead of indexing its empty pixel list.
  const EnvLevel empty;
  EXPECT_EQ(empty.bilinear(0.5f, 0.5f), vec3(0));
  EXPECT_EQ(empty.cubic(0.5f, 0.5f), vec3(0));
  // Weights that did not add up to 1 would brighten or darken even a picture of one colour.
  float w = 0;
  for (float x : cubicWeights(0.37f))
    w += x;
  EXPECT_NEAR(w, 1, 1e-6f);
}

TEST(Q3dEnvironment, OnePixelPicture) {
  const vec3 colour(0.25f, 0.5f, 2);
  const auto ibl = buildIBL(constant(1, 1, colour));
  EXPECT_EQ(ibl->background.width, 1);
  EXPECT_EQ(ibl->background.height, 1);
  ASSERT_EQ(ibl->levels.size(), 6u);
  EXPECT_EQ(ibl->levels[0].width, 1);
  // Level 0 keeps the picture's single pixel, but the prefiltered levels do not shrink below 32 by
  // 16.
  for (std::size_t i = 1; i < 6; ++i) {
    const EnvLevel& l = ibl->levels[i];
    EXPECT_EQ(l.width, 32) << i;
    EXPECT_EQ(l.height, 16) << i;
    for (const vec3& p : l.pixels)
      expectNear(p, colour, 1e-5f, "prefiltered");
  }
  // The coefficients are those of one colour: each channel in proportion.
  for (std::size_t k = 0; k < 9; ++k) {
    // Coefficients are interleaved by channel, three floats for each k. Dividing by the colour and
    // comparing differences also works for coefficients near 0, where a ratio between channels
    // would not.
    EXPECT_NEAR(ibl->sh[k * 3 + 0] / colour.x, ibl->sh[k * 3 + 1] / colour.y, 1e-5f) << k;
    EXPECT_NEAR(ibl->sh[k * 3 + 2] / colour.z, ibl->sh[k * 3 + 1] / colour.y, 1e-5f) << k;
  }
  // Coefficients that were all 0 would pass the proportion checks above.
  EXPECT_GT(ibl->sh[0], 0.0f);
  EXPECT_FALSE(ibl->none);
}

TEST(Q3dEnvironment, ConstantWhite) {
  const auto ibl = buildIBL(constant(64, 32, vec3(1)));
  // Light of 1 from everywhere, weighted by the cosine over a hemisphere, adds up to pi, whatever
  // the normal or rotation.
  for (vec3 n : {vec3(0, 1, 0), vec3(1, 0, 0), vec3(0, 0, -1), normalize(vec3(-1, -2, 0.5f))})
    expectNear(ibl->irradiance(n, 0.7f), vec3(kPi), 0.02f, "irradiance");
  for (std::size_t i = 1; i < 6; ++i)
    for (const vec3& p : ibl->levels[i].pixels)
      expectNear(p, vec3(1), 1e-4f, "prefiltered");
}

TEST(Q3dEnvironment, LargePictureIsReducedForBackgroundAndWork) {
  // One halving gives the 4096 wide background, a second the 2048 wide level 0.
  const auto ibl = buildIBL(constant(8192, 4096, vec3(0.5f)));
  EXPECT_EQ(ibl->background.width, 4096);
  EXPECT_EQ(ibl->background.height, 2048);
  EXPECT_EQ(ibl->levels[0].width, 2048);
  EXPECT_EQ(ibl->levels[0].height, 1024);
  const auto exact = buildIBL(constant(4096, 8, vec3(0.5f)));
  EXPECT_EQ(exact->background.width, 4096); // exactly 4096 keeps its size
}

TEST(Q3dEnvironment, PrefilteredLevelSizes) {
  struct Case {
    int width;
    int sizes[5][2];
  };
  // The widths fit the picture's width divided by 2^i for level i, held between 32 and 256: 2048 /
  // 16 is 128, while 512 / 32 is 16 and is raised to 32. Heights are half of that width, not taken
  // from the picture, which is only 8 high here.
  const Case cases[] = {
      {2048, {{256, 128}, {256, 128}, {256, 128}, {128, 64}, {64, 32}}},
      {512, {{256, 128}, {128, 64}, {64, 32}, {32, 16}, {32, 16}}},
  };
  for (const Case& c : cases) {
    const auto ibl = buildIBL(constant(c.width, 8, vec3(1)));
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(ibl->levels[static_cast<std::size_t>(i + 1)].width, c.sizes[i][0]) << c.width;
      EXPECT_EQ(ibl->levels[static_cast<std::size_t>(i + 1)].height, c.sizes[i][1]) << c.width;
    }
  }
}

// The background and level 0 of a picture no wider than 2048 are the
// picture itself, on any threads.
TEST(Q3dEnvironment, PrefilteringDoesNotDependOnThreads) {
  const EnvLevel picture = patterned(128, 64);
  core::setParallelThreadCount(1);
  const auto one = buildIBL(picture);
  // This must come before the first ASSERT, which leaves the test at once and would keep later
  // tests on one thread.
  core::setParallelThreadCount(0);
  const auto all = buildIBL(picture);
  for (std::size_t i = 0; i < 6; ++i)
    ASSERT_EQ(one->levels[i].pixels, all->levels[i].pixels) << i;
  for (const auto* ibl : {one.get(), all.get()}) {
    EXPECT_EQ(ibl->levels[0].pixels, picture.pixels);
    EXPECT_EQ(ibl->background.width, picture.width);
    EXPECT_EQ(ibl->background.height, picture.height);
    EXPECT_EQ(ibl->background.pixels, picture.pixels);
  }
  EXPECT_EQ(one->sh, all->sh);
  // The id belongs to the build, not to the content: equal pictures still get different ids.
  EXPECT_NE(one->id, all->id);
}

TEST(Q3dEnvironment, SpecularChoosesLevelsByRoughness) {
  auto ibl = buildIBL(patterned(64, 32));
  // Level 0 keeps its pattern; each further level one grey, so a blend shows.
  for (std::size_t i = 1; i < 6; ++i)
    ibl->levels[i] = constant(32, 16, vec3(static_cast<float>(i)));
  const vec3 d = normalize(vec3(0.4f, 0.3f, -0.8f));
  const vec2 uv = dirToEquirect(d, 0);
  const vec3 cubic0 = ibl->levels[0].cubic(uv.x, uv.y);
  const vec3 bilinear0 = ibl->levels[0].bilinear(uv.x, uv.y);
  // If both filters gave the same value here, the cases below could not tell which one was used.
  ASSERT_GT(std::fabs(cubic0.x - bilinear0.x), 1e-4f) << "the filters must differ here";
  struct Case {
    float roughness;
    vec3 expected;
  };
  // Roughness times 5 is the position in the level list: 0.1 is 0.5, halfway from level 0 to level
  // 1, and 0.5 is 2.5. Level 0 alone is read with the cubic filter, but inside a blend with the
  // bilinear one. Not-a-number and negative values count as 0, values above 1 as 1.
  const Case cases[] = {
      {0, cubic0},
      {0.0019f, cubic0}, // below the blend threshold: level 0 alone
      {std::numeric_limits<float>::quiet_NaN(), cubic0},
      {-1, cubic0},
      {0.1f, (bilinear0 + vec3(1)) * 0.5f},
      {0.4f, vec3(2)},
      {0.5f, vec3(2.5f)},
      {1, vec3(5)},
      {3, vec3(5)},
  };
  for (const Case& c : cases)
    expectNear(ibl->specular(d, c.roughness, 0), c.expected, 1e-4f, "");

  // No level holds 7, so that value can only come from the background.
  ibl->background = constant(16, 8, vec3(7));
  EXPECT_NEAR(ibl->radiance(d, 0.001f, 0).x, 7, 1e-5f);         // sharp picture
  // Just past the limit for the background, yet 0.0011 * 5 is 0.0055, still too small to blend, so
  // level 0 is read with the cubic filter.
  EXPECT_NEAR(ibl->radiance(d, 0.0011f, 0).x, cubic0.x, 1e-5f); // the prefiltered road
  EXPECT_NEAR(ibl->radiance(d, 1, 0).x, 5, 1e-5f);
  ibl->background = EnvLevel{};
  expectNear(ibl->radiance(d, 0, 0), cubic0, 1e-5f, "no background: level 0");
}

// Rough lookups blend two prefiltered levels, whether or not the two have
// the same size (levels of one size share where they read): the result is
// each level's own bilinear read, blended, to the bit.
TEST(Q3dEnvironment, SpecularBlendsEachLevelsOwnRead) {
  auto ibl = buildIBL(patterned(64, 32));
  // Levels 1 to 3 of one size but different pictures, 4 and 5 smaller.
  const int widths[] = {0, 32, 32, 32, 16, 8};
  for (std::size_t i = 1; i < 6; ++i) {
    EnvLevel l = patterned(widths[i], widths[i] / 2);
    for (vec3& p : l.pixels)
      p = vec3{p.z, p.x, p.y} * static_cast<float>(i); // each level its own picture
    ibl->levels[i] = l;
  }
  // The last direction has u of about 0.992, between the centres of the last and first columns at
  // each of these sizes, so its reads wrap.
  const vec3 dirs[] = {normalize(vec3(0.4f, 0.3f, -0.8f)), normalize(vec3(-0.7f, -0.6f, 0.2f)),
                       normalize(vec3(0.05f, 0.1f, 1.0f))};
  struct Case {
    float roughness;
    std::size_t lower; // the level blended with the next one
  };
  // The first three cases blend levels of equal size, the last two levels of different sizes.
  const Case cases[] = {{0.3f, 1}, {0.5f, 2}, {0.55f, 2}, {0.7f, 3}, {0.9f, 4}};
  for (const vec3& d : dirs)
    for (const Case& c : cases) {
      const vec2 uv = dirToEquirect(d, 0);
      const float t = c.roughness * 5 - static_cast<float>(c.lower);
      // Too small a fraction would make specular read the lower level alone, and the blend
      // expected below would not apply.
      ASSERT_GE(t, 0.01f);
      const vec3 a = ibl->levels[c.lower].bilinear(uv.x, uv.y);
      const vec3 b = ibl->levels[c.lower + 1].bilinear(uv.x, uv.y);
      ASSERT_GT(std::fabs(a.x - b.x), 1e-3f) << "the levels must differ here";
      const vec3 want = a + (b - a) * t;
      const vec3 got = ibl->specular(d, c.roughness, 0);
      EXPECT_EQ(got.x, want.x) << c.roughness;
      EXPECT_EQ(got.y, want.y) << c.roughness;
      EXPECT_EQ(got.z, want.z) << c.roughness;
    }
}

TEST(Q3dEnvironment, RotationTurnsEveryLookupAlike) {
  const auto ibl = buildIBL(patterned(256, 128));
  const vec3 dirs[] = {normalize(vec3(0.3f, 0.5f, -0.8f)), normalize(vec3(-0.9f, -0.1f, 0.2f)),
                       vec3(0, 0, 1)};
  for (float r : {0.5f, -2.0f, 3.1f})
    for (const vec3& d : dirs) {
      // Rotating the environment by r must equal turning the direction by r and looking it up
      // unrotated. If one lookup turned the other way, reflections and diffuse light would drift
      // apart.
      const vec3 d2 = turned(d, r);
      for (float rho : {0.0f, 0.3f, 1.0f})
        expectNear(ibl->specular(d, rho, r), ibl->specular(d2, rho, 0), 2e-3f, "specular");
      expectNear(ibl->radiance(d, 0, r), ibl->radiance(d2, 0, 0), 2e-3f, "radiance");
      expectNear(ibl->irradiance(d, r), ibl->irradiance(d2, 0), 2e-3f, "irradiance");
    }
}

TEST(Q3dEnvironment, NoneIsBlack) {
  EnvIBL none;
  none.none = true;
  // Roughness 0.5 stands for position 2.5, but the list holds one level, so the lookup has to cope
  // with a short list.
  none.levels.push_back(constant(8, 4, vec3(0)));
  const vec3 d(0, 0, -1);
  EXPECT_EQ(none.irradiance(d, 0), vec3(0));
  EXPECT_EQ(none.specular(d, 0.5f, 0), vec3(0));
  EXPECT_EQ(none.radiance(d, 0, 0), vec3(0));
}

TEST(Q3dEnvironment, BrdfTable) {
  const vec2* cells = envBrdfTable();
  // Roughness picks the row and nv the column, 32 cells to a row.
  auto cell = [&](int r, int c) { return cells[r * 32 + c]; };
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c) {
      const vec2 ab = cell(r, c);
      EXPECT_GE(ab.x, 0.0f) << r << ", " << c;
      EXPECT_GE(ab.y, 0.0f) << r << ", " << c;
      EXPECT_LE(ab.x + ab.y, 1.0f) << r << ", " << c;
    }
  struct Case {
    float nv, rho;
    vec2 expected;
  };
  auto avg = [](vec2 a, vec2 b, vec2 c, vec2 d) {
    return vec2{(a.x + b.x + c.x + d.x) / 4, (a.y + b.y + c.y + d.y) / 4};
  };
  // An input of 0.5 falls at 15.5 on either axis, so the result is the plain mean of four cells.
  // Inputs outside [0, 1] are held to the border cells, and not-a-number counts as 0.
  const Case cases[] = {
      {1, 0, cell(0, 31)},
      {0, 1, cell(31, 0)},
      {0.5f, 0.5f, avg(cell(15, 15), cell(15, 16), cell(16, 15), cell(16, 16))},
      {std::numeric_limits<float>::quiet_NaN(), -4, cell(0, 0)},
      {7, 2, cell(31, 31)},
  };
  for (const Case& c : cases) {
    const vec2 got = envBrdf(c.nv, c.rho);
    EXPECT_NEAR(got.x, c.expected.x, 1e-6f) << c.nv << ", " << c.rho;
    EXPECT_NEAR(got.y, c.expected.y, 1e-6f) << c.nv << ", " << c.rho;
  }
  // Grazing rough surfaces reflect less than smooth ones seen head-on.
  EXPECT_GT(cell(0, 31).x + cell(0, 31).y, cell(31, 0).x + cell(31, 0).y);
}

TEST(Q3dEnvironment, SampleLevelsLod) {
  const std::vector<EnvLevel> levels = {constant(4, 2, vec3(1)), constant(2, 1, vec3(3)),
                                        constant(1, 1, vec3(9))};
  struct Case {
    float lod, expected;
  };
  // A lod of 1.25 gives 3 + 0.25 * (9 - 3) = 4.5. At 0.005 a blend would give 1.01, so the
  // expected 1 shows that tiny fractions fall back to the lower level. A lod past the end stays on
  // the last level.
  for (const Case& c : {Case{-1, 1}, Case{std::numeric_limits<float>::quiet_NaN(), 1},
                        Case{0.005f, 1}, Case{0.5f, 2}, Case{1.25f, 4.5f}, Case{50, 9}})
    EXPECT_NEAR(sampleLevels(levels, 0.3f, 0.6f, c.lod).x, c.expected, 1e-5f) << c.lod;
}

} // namespace
} // namespace environment_test
} // namespace tarn::q3d
