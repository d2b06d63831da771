#pragma once
// Checks of closed triangle soups: edges paired by position, signed volume,
// facing of the stored normals, and the area of one group.
#include "q3d/mesh.h"

#include <cmath>
#include <functional>
#include <map>
#include <tuple>
#include <unordered_map>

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
