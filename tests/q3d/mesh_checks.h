#pragma once
// Checks of closed triangle soups: edges paired by position, signed volume,
// facing of the stored normals, and the area of one group.
#include "q3d/mesh.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace tarn::q3d::testing {

using Key3 = std::tuple<float, float, float>;

inline Key3 key3(const vec3& p) {
  return {p.x, p.y, p.z};
}

// Directed edges that no opposite edge at the same positions answers. A
// closed, consistently wound surface has none. Degenerate triangles are
// skipped: they close nothing and open nothing.
inline int unpairedEdges(const Mesh& m) {
  struct EdgeHash {
    std::size_t operator()(const std::pair<Key3, Key3>& e) const {
      std::size_t h = 0;
      for (const float f : {std::get<0>(e.first), std::get<1>(e.first), std::get<2>(e.first),
                            std::get<0>(e.second), std::get<1>(e.second), std::get<2>(e.second)})
        h = (h ^ std::hash<float>()(f)) * 0x100000001b3ull;
      return h;
    }
  };
  std::unordered_map<std::pair<Key3, Key3>, int, EdgeHash> count;
  count.reserve(m.indices.size());
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    const vec3 p[3] = {m.positions[m.indices[t]], m.positions[m.indices[t + 1]],
                       m.positions[m.indices[t + 2]]};
    if (length(cross(p[1] - p[0], p[2] - p[0])) == 0) continue;
    for (int e = 0; e < 3; ++e) {
      const Key3 a = key3(p[e]), b = key3(p[(e + 1) % 3]);
      if (a == b) continue;
      // Each edge is counted under its lesser direction: +1 one way, -1 back.
      if (a < b)
        ++count[{a, b}];
      else
        --count[{b, a}];
    }
  }
  int open = 0;
  for (const auto& [edge, c] : count)
    open += std::abs(c);
  return open;
}

// Like unpairedEdges, after welding the corners that lie within `tolerance`
// of each other: a surface built from floats may put the two sides of one
// seam a rounding step apart, which no renderer sees, while a real gap is
// wider. Triangles that weld to a line or a point are skipped.
inline int openEdgesAfterWeld(const Mesh& m, float tolerance) {
  struct CellHash {
    std::size_t operator()(const std::tuple<long long, long long, long long>& c) const {
      return std::size_t(std::get<0>(c) * 73856093ll ^ std::get<1>(c) * 19349663ll ^
                         std::get<2>(c) * 83492791ll);
    }
  };
  using Cell = std::tuple<long long, long long, long long>;
  std::unordered_map<Cell, std::vector<std::uint32_t>, CellHash> cells;
  std::vector<vec3> welded;
  auto cellOf = [&](const vec3& p) {
    return Cell{std::llround(std::floor(p.x / tolerance)),
                std::llround(std::floor(p.y / tolerance)),
                std::llround(std::floor(p.z / tolerance))};
  };
  std::vector<std::uint32_t> id(m.positions.size());
  for (std::size_t v = 0; v < m.positions.size(); ++v) {
    const vec3& p = m.positions[v];
    const Cell c = cellOf(p);
    std::int64_t found = -1;
    for (long long dx = -1; dx <= 1 && found < 0; ++dx)
      for (long long dy = -1; dy <= 1 && found < 0; ++dy)
        for (long long dz = -1; dz <= 1 && found < 0; ++dz) {
          auto it = cells.find(Cell{std::get<0>(c) + dx, std::get<1>(c) + dy, std::get<2>(c) + dz});
          if (it == cells.end()) continue;
          for (const std::uint32_t w : it->second)
            if (length(welded[w] - p) <= tolerance) {
              found = w;
              break;
            }
        }
    if (found < 0) {
      found = static_cast<std::int64_t>(welded.size());
      welded.push_back(p);
      cells[c].push_back(static_cast<std::uint32_t>(found));
    }
    id[v] = static_cast<std::uint32_t>(found);
  }
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> count;
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    const std::uint32_t w[3] = {id[m.indices[t]], id[m.indices[t + 1]], id[m.indices[t + 2]]};
    if (w[0] == w[1] || w[1] == w[2] || w[2] == w[0]) continue;
    for (int e = 0; e < 3; ++e) {
      const std::uint32_t a = w[e], b = w[(e + 1) % 3];
      if (a < b)
        ++count[{a, b}];
      else
        --count[{b, a}];
    }
  }
  int open = 0;
  for (const auto& [edge, c] : count)
    open += std::abs(c);
  return open;
}

inline double signedVolume(const Mesh& m) {
  double v = 0;
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    const vec3& a = m.positions[m.indices[t]];
    const vec3& b = m.positions[m.indices[t + 1]];
    const vec3& c = m.positions[m.indices[t + 2]];
    v += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
          double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
          double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
         6.0;
  }
  return v;
}

// Triangles (not too small to have a direction) whose face turns away from
// the mean of their stored normals.
inline int inwardTriangles(const Mesh& m, float minArea = 1e-7f) {
  int bad = 0;
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    const std::uint32_t i[3] = {m.indices[t], m.indices[t + 1], m.indices[t + 2]};
    const vec3 face =
        cross(m.positions[i[1]] - m.positions[i[0]], m.positions[i[2]] - m.positions[i[0]]);
    if (length(face) < 2 * minArea) continue;
    const vec3 mean = m.normals[i[0]] + m.normals[i[1]] + m.normals[i[2]];
    if (dot(face, mean) <= 0) ++bad;
  }
  return bad;
}

// The area of the triangles of the primitive whose slot is `group`.
inline double groupArea(const Mesh& m, int group) {
  double a = 0;
  for (const Primitive& p : m.primitives) {
    if (p.slot != group) continue;
    for (int t = p.first; t + 2 < p.first + p.count; t += 3) {
      const vec3& x = m.positions[m.indices[t]];
      const vec3& y = m.positions[m.indices[t + 1]];
      const vec3& z = m.positions[m.indices[t + 2]];
      a += 0.5 * length(cross(y - x, z - x));
    }
  }
  return a;
}

inline bool hasGroup(const Mesh& m, int group) {
  for (const Primitive& p : m.primitives)
    if (p.slot == group) return true;
  return false;
}

} // namespace tarn::q3d::testing
