/*
 * Pins how a 2D path is flattened into polylines in scene units, with a hash of its contents, and
 * how gradient stops are baked into a strip texture. The path tests compare point counts per
 * contour, one converted point, and the hashes of equal and differing paths. The texture is
 * reached through q3d's cache by the key the builder returns, so the gradient test looks it up
 * there and erases its keys at the end.
 */
#include "render/engine3d/path_polylines.h"

#include "q3d/texture_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tarn::render {
namespace {

struct PathCase {
  std::string name;
  gfx::Path path;
  // Empty when the path should give no polyline, as for the lone line.
  std::vector<std::size_t> points; // per polyline
};

TEST(Engine3dPathPolylines, FlattensContours) {
  const float c = 0.5522847f;
  std::vector<PathCase> cases;
  cases.push_back({"rectangle",
                   gfx::Path().moveTo(0, 0).lineTo(100, 0).lineTo(100, 50).lineTo(0, 50).close(),
                   {4}});
  // The last lineTo lands on the start, so four points become 3: the closing point is not kept
  // twice.
  cases.push_back({"closing point repeated",
                   gfx::Path().moveTo(0, 0).lineTo(100, 0).lineTo(100, 50).lineTo(0, 0).close(),
                   {3}});
  cases.push_back({"lone line", gfx::Path().moveTo(0, 0).lineTo(100, 0), {}});
  // A quarter circle: the legs meet at 90 degrees, 90 / 3 + 2 points (a
  // cubic gets two more).
  cases.push_back({"quarter circle as one quadratic",
                   gfx::Path().moveTo(0, 0).lineTo(100, 0).quadTo({100, 100}, {0, 100}).close(),
                   {1 + 1 + 32}});
  cases.push_back({"nearly straight cubic",
                   gfx::Path().moveTo(0, 0).cubicTo({30, 0.1f}, {60, -0.1f}, {100, 0}).close(),
                   {1 + 5}});
  // The control point equals the start, so the first leg has no direction to measure an angle
  // from; the curve still adds 8 points.
  cases.push_back({"degenerate quadratic",
                   gfx::Path().moveTo(0, 0).quadTo({0, 0}, {100, 100}).lineTo(0, 100).close(),
                   {1 + 8 + 1}});
  cases.push_back(
      {"degenerate cubic",
       gfx::Path().moveTo(0, 0).cubicTo({0, 0}, {50, 0}, {100, 100}).lineTo(0, 100).close(),
       {1 + 10 + 1}});
  // With c the cubic follows a quarter circle: 90 / 3 + 2 is 32, plus two for a cubic, so the
  // second contour has 1 + 34 + 1 = 36 points.
  cases.push_back({"two contours",
                   gfx::Path()
                       .moveTo(0, 0)
                       .lineTo(10, 0)
                       .lineTo(10, 10)
                       .close()
                       .moveTo(20, 0)
                       .cubicTo({20 + c * 10, 0}, {30, 10 - c * 10}, {30, 10})
                       .lineTo(20, 10)
                       .close(),
                   {3, 1 + (32 + 2) + 1}});
  for (const PathCase& pc : cases) {
    SCOPED_TRACE(pc.name);
    std::uint64_t hash = 0;
    const auto lines = pathPolylines(pc.path, &hash);
    ASSERT_EQ(lines.size(), pc.points.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].size(), pc.points[i]) << "polyline " << i;
  }
}

TEST(Engine3dPathPolylines, SceneUnitsAndHash) {
  const gfx::Path path = gfx::Path().moveTo(0, 0).lineTo(100, 0).lineTo(100, 50).close();
  std::uint64_t a = 0, b = 0, c = 0;
  const auto lines = pathPolylines(path, &a);
  ASSERT_EQ(lines.size(), 1u);
  // 100 path units make one scene unit and y flips, so (100, 50) becomes (1, -0.5).
  EXPECT_EQ(lines[0][2], (q3d::vec2{1, -0.5f}));
  pathPolylines(gfx::Path(path), &b);
  pathPolylines(gfx::Path().moveTo(0, 0).lineTo(100, 0).lineTo(100, 51).close(), &c);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  std::uint64_t empty = 0;
  pathPolylines(gfx::Path(), &empty);
  EXPECT_EQ(empty, kPathHashSeed);
}

TEST(Engine3dTubeGradient, StripsOfTheGradient) {
  const std::string black = tubeGradientTexture({});
  const auto texture = q3d::findTexture(black);
  ASSERT_NE(texture, nullptr);
  const q3d::TextureLevel& level = texture->levels.at(0);
  ASSERT_EQ(level.width, 512);
  ASSERT_EQ(level.height, 2);
  for (std::size_t i = 0; i < level.pixels.size(); i += 4) {
    EXPECT_EQ(level.pixels[i], 0);
    EXPECT_EQ(level.pixels[i + 3], 255);
  }
  const std::vector<core::GradientStop> redToBlue = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 0.5}}};
  const std::string key = tubeGradientTexture(redToBlue);
  EXPECT_EQ(tubeGradientTexture(redToBlue), key);
  EXPECT_NE(key, black);
  EXPECT_EQ(key.rfind("tarn:tube:gradient:", 0), 0u);
  EXPECT_EQ(key.size(), std::string("tarn:tube:gradient:").size() + 16);
  const q3d::TextureLevel& strip = q3d::findTexture(key)->levels.at(0);
  EXPECT_GT(strip.pixels[0], 250);                     // red at the start
  // Texel 511 + 512 = 1023 is the last of the 512 × 2 strip, so its blue is byte 4094. The alpha
  // beside it must be 255 although the last stop has 0.5.
  EXPECT_GT(strip.pixels[(511 + 512) * 4 + 2], 250);   // blue at the end of row 2
  EXPECT_EQ(strip.pixels[(511 + 512) * 4 + 3], 255);   // always opaque
  EXPECT_GT(q3d::findTexture(key)->levels.size(), 1u); // with mips
  // Both keys are removed so that the textures do not stay in the cache for later tests.
  q3d::eraseTexture(key);
  q3d::eraseTexture(black);
}

} // namespace
} // namespace tarn::render
