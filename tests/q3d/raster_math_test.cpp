/*
 * Checks the renderer's small numeric building blocks against values worked out by hand:
 * transforms, camera matrices, light directions, sample positions and noise. It also covers
 * texture lookup by key and the aspect ratio of a mapped surface. Comparisons are exact where the
 * result must be bit-identical and use a tolerance where trigonometry or inversion rounds. The
 * texture test changes the working folder and the shared texture cache, and puts both back.
 */
#include "q3d/deform.h"
#include "q3d/model.h"
#include "q3d/raster_math.h"
#include "q3d/texture_cache.h"

#include "frame_fixtures.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace tarn::q3d {
namespace raster_math_test {
namespace {

using testing::expectNear;

TEST(Q3dRasterMath, EulerAnglesTurnXFirstThenYThenZ) {
  struct Case {
    vec3 angles, in, out;
  };
  const Case cases[] = {
      {{90, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{0, 90, 0}, {0, 0, 1}, {1, 0, 0}},
      {{0, 0, 90}, {1, 0, 0}, {0, 1, 0}},
      // x first: (0, 1, 0) → (0, 0, 1), then y: → (1, 0, 0); the other order
      // would leave (0, 0, 1).
      {{90, 90, 0}, {0, 1, 0}, {1, 0, 0}},
      {{0, 90, 90}, {0, 0, 1}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    // Packs the three angles into one number for the failure message: (90, 90, 0) shows as 90090.
    SCOPED_TRACE(c.angles.x + c.angles.y * 1000 + c.angles.z * 1e6f);
    expectNear(transformPoint(eulerToMatrix(c.angles.x, c.angles.y, c.angles.z), c.in), c.out,
               1e-6f);
  }
}

TEST(Q3dRasterMath, TrsAppliesScaleThenRotationThenTranslation) {
  const mat4 pure = trsMatrix({1, 2, 3}, {0, 0, 0}, {1, 1, 1});
  // Exact equality: zero angles and unit scale must leave no rounding residue in the matrix.
  EXPECT_EQ(pure, translationMatrix({1, 2, 3}));
  const mat4 m = trsMatrix({1, 2, 3}, {0, 0, 90}, {2, 1, 1});
  // (1, 0, 0) scaled to (2, 0, 0), turned to (0, 2, 0), moved to (1, 4, 3).
  expectNear(transformPoint(m, {1, 0, 0}), {1, 4, 3}, 1e-6f);
  expectNear(transformPoint(mulMat4(m, inverse(m)), {0.3f, -7, 2}), {0.3f, -7, 2}, 1e-5f);
}

TEST(Q3dRasterMath, NormalsTurnByTheInverseTranspose) {
  // Flattening y to zero leaves no inverse, so the result must be a default mat3 instead of
  // infinities or NaN.
  const mat4 flat = scaleMatrix({1, 0, 1});
  EXPECT_EQ(normalMatrix(flat), mat3{});
  // Normals of a stretched object stay perpendicular to its surfaces.
  const mat4 stretch = scaleMatrix({4, 1, 1});
  const vec3 tangent = transformPoint(stretch, {1, 1, 0});
  // The tangent becomes (4, 1, 0) and the normal (0.25, -1, 0), whose dot product is 1 - 1 = 0.
  // Using the stretch itself would give (4, -1, 0) and a dot product of 15.
  const vec3 normal = normalMatrix(stretch) * vec3{1, -1, 0};
  EXPECT_NEAR(dot(tangent, normal), 0, 1e-6f);
}

TEST(Q3dRasterMath, LightDirections) {
  struct Case {
    float yaw, pitch;
    vec3 direction;
  };
  // Angles are in degrees. At yaw 0 and pitch 0 the light points down -z, pitch 90 turns it
  // straight down, and yaw 90 turns it to -x.
  const Case cases[] = {
      {0, 90, {0, -1, 0}},
      {90, 0, {-1, 0, 0}},
      {0, 0, {0, 0, -1}},
      {180, 0, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    Light light;
    light.yaw = c.yaw;
    light.pitch = c.pitch;
    expectNear(lightDirection(light), c.direction, 1e-6f);
  }
}

TEST(Q3dRasterMath, PerspectiveMapsNearToMinusWAndFarToPlusW) {
  const float near = 0.5f, far = 40;
  const mat4 p = perspective(0.8f, 1.5f, near, far);
  // The points lie off the axis on purpose, to show that depth after the division depends on the
  // distance alone.
  const vec4 n = p * vec4(0.1f, 0.2f, -near, 1);
  const vec4 f = p * vec4(3, -2, -far, 1);
  EXPECT_NEAR(n.z / n.w, -1, 1e-5f);
  EXPECT_NEAR(f.z / f.w, 1, 1e-4f);
  // Clip w is the view distance itself, not a scaled version of it.
  EXPECT_FLOAT_EQ(n.w, near);
}

TEST(Q3dRasterMath, LookAtPutsTheTargetDownMinusZ) {
  const mat4 v = lookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0});
  expectNear(transformPoint(v, {0, 0, 0}), {0, 0, -5}, 1e-6f);
  expectNear(transformPoint(v, {0, 0, 5}), {0, 0, 0}, 1e-6f);
  // Seen from +x, the target is 3 units ahead and world up must still be view up, so (0, 1, 0)
  // keeps its height of 1.
  const mat4 side = lookAt({3, 0, 0}, {0, 0, 0}, {0, 1, 0});
  expectNear(transformPoint(side, {0, 0, 0}), {0, 0, -3}, 1e-6f);
  expectNear(transformPoint(side, {0, 1, 0}), {0, 1, -3}, 1e-6f);
}

TEST(Q3dRasterMath, SampleOffsets) {
  struct Case {
    int ss, index, offset;
  };
  // The values fit (2 * index + 1 - ss) * 128 / ss, cut toward zero: for ss 3 and index 0, -256 /
  // 3 gives -85. Index 5 with ss 4 wraps to 1 and gives -32, and ss 0 must give 0 instead of
  // dividing by zero.
  const Case cases[] = {{1, 5, 0},   {0, 0, 0},   {2, 0, -64}, {2, 1, 64}, {3, 1, 0},
                        {3, 0, -85}, {4, 0, -96}, {4, 3, 96},  {4, 5, -32}};
  for (const Case& c : cases)
    EXPECT_EQ(sampleOffset(c.ss, c.index), c.offset) << c.ss << "," << c.index;
}

TEST(Q3dRasterMath, GradientNoiseVanishesAtIntegersOnly) {
  for (const vec3& p : {vec3{0, 0, 0}, vec3{3, -2, 7}, vec3{-100, 55, 1}})
    EXPECT_EQ(gradientNoise(p.x, p.y, p.z), 0.0f);
  float largest = 0;
  // y stays at 0.5, so no sample is an all-integer point where the noise is zero by design. The
  // loose bounds only rule out a flat or runaway result.
  for (int i = 0; i < 50; ++i)
    largest = std::max(largest, std::fabs(gradientNoise(0.37f * i, 0.5f, -0.21f * i)));
  EXPECT_GT(largest, 0.1f);
  EXPECT_LT(largest, 2.0f);
}

TEST(Q3dRasterMath, FbmWithoutGainIsOneOctave) {
  const vec3 p{0.3f, 1.7f, -0.4f};
  // A gain of 0 silences the later octaves, leaving one noise call scaled by 1.4. The time drift
  // and offsets of each axis are spelled out here, so changing them in fbmNoise means changing
  // this line.
  EXPECT_FLOAT_EQ(fbmNoise(p, 0.5f, 2, 0),
                  1.4f * gradientNoise(0.5f * 0.31f + p.x + 2, 0.5f * 0.17f + p.y + 1.4f,
                                       0.5f * -0.23f + p.z + 2.6f));
  EXPECT_NE(fbmNoise(p, 0.5f, 2, 0.5f), fbmNoise(p, 0.5f, 2, 0));
}

TEST(Q3dRasterMath, DisplaceOffsetScalesWithStrength) {
  TextDeform d;
  d.kind = 2;
  d.p0 = 1;
  d.p1 = 2;
  d.p2 = 0.3f;
  d.p3 = 0.5f;
  const vec3 p{0.21f, 0.4f, 0.05f};
  const vec3 one = displaceOffset(d, p);
  d.p0 = 3;
  expectNear(displaceOffset(d, p), one * 3, 1e-6f);
  // Without this check an offset of zero would pass the scaling test, as three times zero is zero.
  EXPECT_GT(length(one), 0);
}

// Write callback for stb: context is the string to fill. It appends because the encoder may
// deliver the data in several calls.
void appendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::string*>(context);
  out->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

TEST(Q3dRasterMath, ModelAndClipKeysComeOnlyFromTheCache) {
  tarn::testing::TempDir dir;
  std::string png;
  const unsigned char pixels[4] = {200, 10, 10, 255};
  stbi_write_png_to_func(appendBytes, &png, 1, 1, 4, pixels, 4);
  // Files that a disk lookup of the keys would find, relative to the
  // working folder.
  for (const char* name : {"clip:pic.png", "model:pic.png", "plain.png"}) {
    std::FILE* f = std::fopen(dir.file(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
  }
  // The working folder belongs to the whole process. It is restored before the assertions, so an
  // early exit cannot leave later tests in a deleted folder.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto clip = textureForKey("clip:pic.png", true);
  const auto model = textureForKey("model:pic.png", true);
  const auto plain = textureForKey("plain.png", true);
  std::filesystem::current_path(previous);
  EXPECT_EQ(clip, nullptr);
  EXPECT_EQ(model, nullptr);
  // Proves that the files were readable from this folder, so the two null results above come from
  // the key prefixes.
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(textureForKey("", true), nullptr);

  auto cached = std::make_shared<Texture>();
  putTexture("clip:cached", cached);
  EXPECT_EQ(textureForKey("clip:cached", true), cached);
  // The cache outlives the test, so the entry is removed; the local pointer keeps the texture
  // alive for the lookups below.
  eraseTexture("clip:cached");

  const std::vector<std::shared_ptr<const Texture>> list{plain, cached};
  // Textures are matched by identity, not content: a fresh Texture is not found, and 0xFFFFFFFF
  // stands for no texture.
  EXPECT_EQ(indexOfTexture(list, cached), 1u);
  EXPECT_EQ(indexOfTexture(list, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(indexOfTexture(list, std::make_shared<Texture>()), 0xFFFFFFFFu);
}

TEST(Q3dRasterMath, UvAspectIsTheSurfaceWidthOverHeight) {
  // 4 wide, 1 high, mapped to the unit square: 4 times wider than high.
  auto strip = testing::stripMesh(-2, 2, 1, 3, 5);
  vec2 lo, hi;
  float aspect = 0;
  ASSERT_TRUE(uvAspect(*strip, 5, lo, hi, aspect));
  EXPECT_NEAR(aspect, 4, 1e-4f);
  EXPECT_EQ(lo, vec2(0, 0));
  EXPECT_EQ(hi, vec2(1, 1));
  // The strip was built with part 5, so asking for part 4 must fail rather than measure another
  // part.
  EXPECT_FALSE(uvAspect(*strip, 4, lo, hi, aspect)); // no such part

  auto flatUv = testing::stripMesh(-2, 2, 1, 3, 0);
  // With every corner at the same UV the mapped area is zero, so no ratio exists and the call must
  // return false.
  for (vec2& uv : flatUv->uvs)
    uv = {0.5f, 0.5f};
  EXPECT_FALSE(uvAspect(*flatUv, 0, lo, hi, aspect));
}

} // namespace
} // namespace raster_math_test
} // namespace tarn::q3d
