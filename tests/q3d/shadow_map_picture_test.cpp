// A spot light's shadow map of a cube over a floor, saved as a PNG to look
// at (nearer is brighter, nothing black) under the tests' folder in
// "q3d-pictures".
#include "q3d/shadow_map.h"

#include "media/image.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarn::q3d {
namespace shadow_map_picture_test {
namespace {

std::filesystem::path pictureFolder() {
  return tarn::testing::keptFolder("q3d-pictures");
}

void addQuad(Frame& frame, const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  const auto base = static_cast<std::uint32_t>(frame.positions.size());
  for (const vec3& p : {a, b, c, d}) {
    frame.positions.push_back(p);
    frame.normals.push_back({0, 0, 1});
    frame.uvs.push_back({0, 0});
    frame.boundsMin = {std::min(frame.boundsMin.x, p.x), std::min(frame.boundsMin.y, p.y),
                       std::min(frame.boundsMin.z, p.z)};
    frame.boundsMax = {std::max(frame.boundsMax.x, p.x), std::max(frame.boundsMax.y, p.y),
                       std::max(frame.boundsMax.z, p.z)};
  }
  for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
    frame.indices.push_back(base + i);
  frame.triMaterial.push_back(0);
  frame.triMaterial.push_back(0);
}

TEST(ShadowMapPicture, SpotLightOverACube) {
  Frame frame;
  frame.materials.emplace_back();
  addQuad(frame, {-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, 3, 0});
  // A unit cube standing on the floor (the map never culls, so winding
  // does not matter).
  const float h = 0.5f;
  const vec3 p[8] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0},
                     {-h, -h, 1}, {h, -h, 1}, {h, h, 1}, {-h, h, 1}};
  addQuad(frame, p[4], p[5], p[6], p[7]);
  addQuad(frame, p[0], p[1], p[5], p[4]);
  addQuad(frame, p[1], p[2], p[6], p[5]);
  addQuad(frame, p[2], p[3], p[7], p[6]);
  addQuad(frame, p[3], p[0], p[4], p[7]);
  Light spot;
  spot.type = 2;
  // Yaw 0 and pitch 0 shine straight down −z: the spot stands off to one
  // side and sees the cube's top and two of its sides.
  spot.position = {1.2f, -1.6f, 5.0f};
  spot.pitch = 0;
  spot.yaw = 0;
  spot.coneAngle = 40;
  frame.lights.push_back(spot);

  auto map = makeShadowMap(frame, 0, 256, -1);
  rasterShadowMap(frame, *map, nullptr);
  ASSERT_FALSE(map->pending);
  float lo = 1e30f, hi = -1e30f;
  for (float d : map->depth)
    if (d < 1e29f) {
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
  ASSERT_LT(lo, hi);
  media::VideoFrame picture;
  picture.width = 256;
  picture.height = 256;
  picture.pixels8.assign(256u * 256u * 4u, 255);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const float d = map->depth[static_cast<std::size_t>(x + y * 256)];
      // Row 0 of the map is its bottom: flip to show it upright.
      const std::size_t o = (static_cast<std::size_t>(255 - y) * 256 + x) * 4;
      const auto grey =
          d < 1e29f ? static_cast<std::uint8_t>(40 + 215 * (hi - d) / (hi - lo)) : std::uint8_t{0};
      picture.pixels8[o] = picture.pixels8[o + 1] = picture.pixels8[o + 2] = grey;
    }
  const std::string file = (pictureFolder() / "shadow-map-cube.png").string();
  std::string error;
  ASSERT_TRUE(media::savePng(file, picture, &error)) << error;
  std::printf("%s written\n", file.c_str());

  // The cube's top, seen from above, is nearer than the floor beside it.
  const vec4 top = map->viewProj * vec4({0, 0, 1}, 1);
  const vec4 floor = map->viewProj * vec4({-2.5f, 2.5f, 0}, 1);
  auto texel = [&](const vec4& c) {
    const int x = static_cast<int>((c.x / c.w + 1) * 0.5f * 256);
    const int y = static_cast<int>((c.y / c.w + 1) * 0.5f * 256);
    return map
        ->depth[static_cast<std::size_t>(std::clamp(x, 0, 255) + std::clamp(y, 0, 255) * 256)];
  };
  EXPECT_LT(texel(top), texel(floor));
  EXPECT_LT(texel(floor), 1e29f);
}

} // namespace
} // namespace shadow_map_picture_test
} // namespace tarn::q3d
