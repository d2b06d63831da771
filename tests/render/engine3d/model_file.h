/*
 * Writes a mesh as a glTF pair: raw arrays in a .bin, then JSON describing where each array lies.
 * The order of the three writes must match the offsets of the buffer views, and the accessors
 * refer to those views by index.
 */
#pragma once
// A small glTF model written by the engine's tests: one mesh of positions,
// normals and indices drawn with the first material, its buffer in a .bin
// file beside it, and as many materials as asked ("M0", "M1", …), each a
// shade of the given colour with roughness 0.5.
#include "q3d/mesh.h"

#include <cstdint>
#include <fstream>
#include <string>

namespace tarn::render {

// Needs at least one material, since the primitive names material 0, and as many normals as
// positions, since both are written with the same byte count.
inline void writeModelFile(const q3d::Mesh& m, const std::string& path, int materials,
                           const float (&colour)[3]) {
  // The views declare no stride, so vec3 must be exactly three packed floats.
  const std::size_t vertexBytes = m.positions.size() * sizeof(q3d::vec3);
  const std::size_t indexBytes = m.indices.size() * sizeof(std::uint32_t);
  // The uri is relative to the model, so folders are dropped. Without a slash npos + 1 wraps to 0
  // and the whole path is kept.
  const std::string binName = path.substr(path.find_last_of('/') + 1) + ".bin";
  std::ofstream bin(path + ".bin", std::ios::binary);
  bin.write(reinterpret_cast<const char*>(m.positions.data()),
            static_cast<std::streamsize>(vertexBytes));
  bin.write(reinterpret_cast<const char*>(m.normals.data()),
            static_cast<std::streamsize>(vertexBytes));
  bin.write(reinterpret_cast<const char*>(m.indices.data()),
            static_cast<std::streamsize>(indexBytes));
  bin.close();
  std::ofstream out(path);
  out << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
      << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":2,"material":0}]}],)"
      << R"("materials":[)";
  for (int i = 0; i < materials; ++i) {
    // Four materials get shades 1, 0.875, 0.75 and 0.625; one half is never reached.
    const float shade = 1.0f - 0.5f * float(i) / float(materials);
    out << (i ? "," : "") << R"({"name":"M)" << i
        << R"(","pbrMetallicRoughness":{"baseColorFactor":[)" << colour[0] * shade << ','
        << colour[1] * shade << ',' << colour[2] * shade
        << R"(,1],"roughnessFactor":0.5,"metallicFactor":0}})";
  }
  // For 24 vertices and 36 indices the arrays take 288, 288 and 144 bytes: indices start at 576
  // and the total is 720.
  out << R"(],"buffers":[{"byteLength":)" << 2 * vertexBytes + indexBytes << R"(,"uri":")"
      << binName << R"("}],"bufferViews":[)"
      << R"({"buffer":0,"byteOffset":0,"byteLength":)" << vertexBytes << "},"
      << R"({"buffer":0,"byteOffset":)" << vertexBytes << R"(,"byteLength":)" << vertexBytes << "},"
      << R"({"buffer":0,"byteOffset":)" << 2 * vertexBytes << R"(,"byteLength":)" << indexBytes
      << "}],"
      << R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" << m.positions.size()
      << R"(,"type":"VEC3","min":[)" << m.boundsMin.x << ',' << m.boundsMin.y << ','
      << m.boundsMin.z << "],\"max\":[" << m.boundsMax.x << ',' << m.boundsMax.y << ','
      << m.boundsMax.z << "]},"
      << R"({"bufferView":1,"componentType":5126,"count":)" << m.positions.size()
      << R"(,"type":"VEC3"},)"
      << R"({"bufferView":2,"componentType":5125,"count":)" << m.indices.size()
      << R"(,"type":"SCALAR"}]})";
}

} // namespace tarn::render
