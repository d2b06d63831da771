#pragma once
// Writes a mesh as a Wavefront OBJ file, to look at in any 3D viewer, and
// counts what a written file holds.
#include "q3d/mesh.h"

#include <cstddef>
#include <fstream>
#include <string>

namespace tarn::q3d::testing {

inline void writeObj(const Mesh& m, const std::string& path) {
  std::ofstream out(path);
  for (const vec3& p : m.positions)
    out << "v " << p.x << ' ' << p.y << ' ' << p.z << '\n';
  for (const vec3& n : m.normals)
    out << "vn " << n.x << ' ' << n.y << ' ' << n.z << '\n';
  for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    out << 'f';
    for (int k = 0; k < 3; ++k)
      out << ' ' << m.indices[t + k] + 1 << "//" << m.indices[t + k] + 1;
    out << '\n';
  }
}

struct ObjCounts {
  std::size_t vertices = 0;
  std::size_t faces = 0;
};

inline ObjCounts countObj(const std::string& path) {
  ObjCounts c;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("v ", 0) == 0) ++c.vertices;
    if (line.rfind("f ", 0) == 0) ++c.faces;
  }
  return c;
}

} // namespace tarn::q3d::testing
