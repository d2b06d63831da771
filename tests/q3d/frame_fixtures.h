#pragma once
// Small meshes and helpers shared by the raster frame's tests.
#include "q3d/mesh.h"
#include "q3d/vec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::q3d::testing {

// A flat strip in the x-y plane from (x0, −h/2) to (x1, h/2) cut into
// `columns` quads, facing +z, uv 0..1 over it; one primitive of `slot`.
inline std::shared_ptr<Mesh> stripMesh(float x0, float x1, float h, int columns,
                                       std::int32_t slot = 0) {
  auto m = std::make_shared<Mesh>();
  for (int i = 0; i <= columns; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(columns);
    const float x = x0 + (x1 - x0) * t;
    for (int r = 0; r < 2; ++r) {
      m->positions.push_back({x, r ? h / 2 : -h / 2, 0});
      m->normals.push_back({0, 0, 1});
      m->uvs.push_back({t, static_cast<float>(r)});
    }
  }
  for (int i = 0; i < columns; ++i) {
    const auto a = static_cast<std::uint32_t>(2 * i);
    m->indices.insert(m->indices.end(), {a, a + 2, a + 3, a, a + 3, a + 1});
  }
  m->primitives.push_back({0, static_cast<std::int32_t>(m->indices.size()), slot});
  m->computeBounds();
  return m;
}

inline void expectNear(const vec3& a, const vec3& b, float tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

} // namespace tarn::q3d::testing
