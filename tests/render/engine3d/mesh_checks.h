#pragma once
// Shape checks of the engine's meshes for its tests.
#include "q3d/mesh.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace tarn::render {

// Edges that no triangle answers in the opposite direction once vertices
// are welded by position (to a thousandth of a unit): 0 for a closed,
// consistently wound surface. Each direction counts against the other, so
// short edges that the welding lays onto one another (a small bevel's
// rings lie closer than a thousandth) still cancel in pairs.
inline int openEdgeCount(const q3d::Mesh& m) {
  using Cell = std::tuple<long, long, long>;
  auto cell = [](const q3d::vec3& p) {
    return Cell{std::lround(p.x * 1000), std::lround(p.y * 1000), std::lround(p.z * 1000)};
  };
  std::map<std::pair<Cell, Cell>, int> edges;
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3)
    for (std::size_t e = 0; e < 3; ++e) {
      const Cell a = cell(m.positions[m.indices[t + e]]);
      const Cell b = cell(m.positions[m.indices[t + (e + 1) % 3]]);
      if (a == b) continue;
      edges[std::minmax(a, b)] += a < b ? 1 : -1;
    }
  int open = 0;
  for (const auto& entry : edges)
    open += std::abs(entry.second);
  return open;
}

// The material slots the mesh's triangles ask for.
inline std::set<int> slotsUsed(const q3d::Mesh& m) {
  std::set<int> used;
  for (const q3d::Primitive& p : m.primitives)
    if (p.count > 0) used.insert(p.slot);
  return used;
}

} // namespace tarn::render
