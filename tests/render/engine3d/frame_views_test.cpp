/*
 * Builds one mixed 3D scene into a frame of triangles, checks it through numbers, and then writes
 * it out as an OBJ file and a PNG picture. The ring model is written to disk first, because the
 * scene names it by path and reads it while the frame is built. The same scene is built at two
 * times, so that the letters still coming in can be compared with the text at rest. The OBJ is
 * read back and counted against the frame, and a small software rasteriser paints the picture.
 */
#include "media/image.h"
#include "q3d/frame_build.h"
#include "render/engine3d/primitives.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

using q3d::vec3;

// A glTF file of the mesh's positions, normals and indices, its buffer in
// `binName` beside it, with one red material named "Ring".
void writeGltf(const q3d::Mesh& m, const std::string& path, const std::string& binName) {
  // The buffer holds positions, normals and indices in that order, so they start at 0, vertexBytes
  // and 2 * vertexBytes. The mesh needs as many normals as positions, and a vec3 must be three
  // packed floats, since the buffer views give no stride.
  const std::size_t vertexBytes = m.positions.size() * sizeof(vec3);
  const std::size_t indexBytes = m.indices.size() * sizeof(std::uint32_t);
  // A path without a slash gives npos + 1, which is 0, so the prefix is empty and the buffer goes
  // into the working directory, still beside the glTF file.
  std::ofstream bin(path.substr(0, path.find_last_of('/') + 1) + binName, std::ios::binary);
  bin.write(reinterpret_cast<const char*>(m.positions.data()),
            static_cast<std::streamsize>(vertexBytes));
  bin.write(reinterpret_cast<const char*>(m.normals.data()),
            static_cast<std::streamsize>(vertexBytes));
  bin.write(reinterpret_cast<const char*>(m.indices.data()),
            static_cast<std::streamsize>(indexBytes));
  bin.close();
  std::ofstream out(path);
  // Component type 5126 is a 32-bit float and 5125 an unsigned 32-bit integer, matching the bytes
  // written above. The position accessor also carries the mesh's bounds, which glTF requires for
  // POSITION.
  out << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
      << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1},"indices":2,"material":0}]}],)"
      << R"("materials":[{"name":"Ring","pbrMetallicRoughness":{"baseColorFactor":[0.8,0.2,0.25,1]}}],)"
      << R"("buffers":[{"byteLength":)" << 2 * vertexBytes + indexBytes << R"(,"uri":")" << binName
      << R"("}],"bufferViews":[)"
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

// Writes the frame with one group per frame material.
void writeFrameObj(const q3d::Frame& f, const std::string& path) {
  std::ofstream out(path);
  for (const vec3& p : f.positions)
    out << "v " << p.x << ' ' << p.y << ' ' << p.z << '\n';
  for (const vec3& n : f.normals)
    out << "vn " << n.x << ' ' << n.y << ' ' << n.z << '\n';
  for (std::size_t m = 0; m < f.materials.size(); ++m) {
    bool named = false;
    // The triangles are scanned once per material, so a group's faces stand together whatever
    // their order in the frame. The group line waits for the first face, so a material without
    // triangles leaves no group; the test's group count relies on this.
    for (std::size_t t = 0; t < f.triMaterial.size(); ++t) {
      if (f.triMaterial[t] != m) continue;
      if (!named) out << "g m" << m << '_' << f.materials[m].material.name << '\n';
      named = true;
      // OBJ counts from 1, so frame index 0 becomes "1//1". Position and normal share one index,
      // and the empty middle field means no texture coordinate.
      out << 'f';
      for (int k = 0; k < 3; ++k)
        out << ' ' << f.indices[3 * t + k] + 1 << "//" << f.indices[3 * t + k] + 1;
      out << '\n';
    }
  }
}

// A front view of the frame (x right, y up, looking down −z), each triangle
// in its material's base colour lit from the upper left, depth-tested.
std::vector<std::uint8_t> frontView(const q3d::Frame& f, int w, int h) {
  // Every byte starts at the dark grey 30, then each fourth byte, the alpha, is made opaque.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 4, 30);
  for (std::size_t i = 3; i < rgb.size(); i += 4)
    rgb[i] = 255;
  // Larger z is nearer the viewer, so the depths start far below any real one.
  std::vector<float> depth(static_cast<std::size_t>(w) * h, -1e30f);
  // The larger side of the bounds plus a tenth spans the picture's width. A frame 4 units wide
  // gives 4.4, so on 800 pixels its left edge lands at about 36.
  const float span = std::max(f.boundsMax.x - f.boundsMin.x, f.boundsMax.y - f.boundsMin.y) * 1.1f;
  const float cx = (f.boundsMin.x + f.boundsMax.x) / 2, cy = (f.boundsMin.y + f.boundsMax.y) / 2;
  // Both axes use the same scale w / span, which keeps the proportions. Rows count downwards,
  // hence cy - p.y, and z passes through for the depth test.
  auto toPixel = [&](const vec3& p) {
    return vec3{(p.x - cx) / span * static_cast<float>(w) + static_cast<float>(w) / 2,
                (cy - p.y) / span * static_cast<float>(w) + static_cast<float>(h) / 2, p.z};
  };
  const vec3 light = q3d::normalize({-0.4f, 0.5f, 0.8f});
  for (std::size_t t = 0; t < f.triMaterial.size(); ++t) {
    const std::uint32_t i0 = f.indices[3 * t], i1 = f.indices[3 * t + 1], i2 = f.indices[3 * t + 2];
    const vec3 a = toPixel(f.positions[i0]), b = toPixel(f.positions[i1]),
               c = toPixel(f.positions[i2]);
    // Twice the signed area. The weights below are divided by it with its sign, so triangles of
    // either winding are painted; the skip keeps slivers seen edge-on from dividing by zero.
    const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (std::fabs(area) < 1e-9f) continue;
    const vec3 n = q3d::normalize(f.normals[i0] + f.normals[i1] + f.normals[i2]);
    const q3d::Material& m = f.materials[f.triMaterial[t]].material;
    // A quarter of the light reaches faces turned away, so they stay visible.
    const float shade = 0.25f + 0.75f * std::max(0.0f, q3d::dot(n, light));
    // The triangle's box is cut to the picture. For a triangle wholly outside, the first bound
    // passes the last and the loops do nothing.
    const int x0 = std::max(0, static_cast<int>(std::min({a.x, b.x, c.x})));
    const int x1 = std::min(w - 1, static_cast<int>(std::max({a.x, b.x, c.x})) + 1);
    const int y0 = std::max(0, static_cast<int>(std::min({a.y, b.y, c.y})));
    const int y1 = std::min(h - 1, static_cast<int>(std::max({a.y, b.y, c.y})) + 1);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        // The weight of corner a: 1 at a itself and 0 along the edge from b to c. A pixel centre
        // lies inside when no weight is negative.
        const float w0 = ((b.x - px) * (c.y - py) - (c.x - px) * (b.y - py)) / area;
        const float w1 = ((c.x - px) * (a.y - py) - (a.x - px) * (c.y - py)) / area;
        const float w2 = 1 - w0 - w1;
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        const float z = w0 * a.z + w1 * b.z + w2 * c.z;
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        // At equal depth the triangle drawn first stays.
        if (z <= depth[i]) continue;
        depth[i] = z;
        const float o = std::clamp(m.opacity, 0.0f, 1.0f);
        const float col[3] = {m.baseColor.x, m.baseColor.y, m.baseColor.z};
        for (int k = 0; k < 3; ++k) {
          const float lit = std::clamp(col[k] * shade, 0.0f, 1.0f) * 255;
          // Opacity mixes with the grey background, not with what was painted before. A lit value
          // of 102 at opacity 0.5 gives 51 + 15 = 66.
          rgb[4 * i + k] = static_cast<std::uint8_t>(lit * o + 30 * (1 - o));
        }
      }
  }
  return rgb;
}

q3d::MatSlot customSlot(const char* name, vec3 colour, float metallic = 0) {
  q3d::MatSlot s;
  s.mode = 3;
  s.custom.name = name;
  s.custom.baseColor = colour;
  s.custom.metallic = metallic;
  return s;
}

// Writes the frame of a scene with animated, bent text, a star shape, a
// glTF model and an attached mesh: as an OBJ with one group per
// frame material and as a front view, into TARN_Q3D_OBJ_OUT when that is set, else into the test's
// own folder.
TEST(Engine3dFrameViews, WritesTheFrameOfAMixedScene) {
  tarn::testing::TempDir tmp;
  const char* keep = std::getenv("TARN_Q3D_OBJ_OUT");
  // A variable that is set but empty counts as unset. A named folder must already exist, because
  // the streams do not create it.
  const std::string dir = keep && *keep ? std::string(keep) : tmp.str();

  PrimitiveGeometry torus;
  torus.shape = int(PrimitiveShape::Torus);
  PrimitiveGeometry cube;
  cube.shape = int(PrimitiveShape::Cube);
  const std::string ringPath = tmp.file("ring.gltf");
  // The buffer is named without a folder, since its uri is relative to the glTF file. Both go to
  // the temporary folder even when the results are kept elsewhere.
  writeGltf(*buildPrimitiveMesh(torus), ringPath, "ring.bin");

  const q3d::FrameSources sources = q3d::defaultFrameSources();

  q3d::Scene scene;
  scene.time = 1.1f;
  // Text and star set no slots of their own, while ring and box do, so "Gold" and "Edge" can reach
  // the frame only from here.
  scene.matSlots = {customSlot("Gold", {0.95f, 0.7f, 0.25f}, 1),
                    customSlot("Edge", {0.2f, 0.35f, 0.8f})};
  q3d::Object text;
  text.type = 0;
  text.text.text = "Orrery";
  text.transform.position = {-2.4f, 0.6f, 0};
  text.anim.in.follower = 1;
  // Six letters 0.25 apart start at 0, 0.25, 0.5, 0.75, 1.0 and 1.25, so scene time 1.1 falls
  // between the fifth and the last.
  text.anim.in.delay = 0.25f;
  text.anim.in.opacity.enabled = true;
  text.anim.in.opacity.duration = 0.5f;
  text.anim.in.y.enabled = true;
  text.anim.in.y.duration = 0.75f;
  text.anim.in.y.value = -1;
  text.bend.kind = 0;
  text.bend.amount = 40;
  q3d::Object star;
  star.type = 2;
  star.shape.type = 4;
  star.shape.width = 1.6f;
  star.shape.height = 1.6f;
  star.text.depth = 0.25f;
  star.transform.position = {-2.4f, -1.3f, 0};
  q3d::Object ring;
  ring.type = 1;
  ring.modelPath = ringPath;
  ring.modelNormalize = 1.6f;
  ring.transform.position = {0, -1.3f, 0};
  ring.transform.rotation = {20, 0, 0};
  ring.slots = {q3d::MatSlot{}}; // mode 0: the model's own material
  q3d::Object box;
  box.type = 3;
  box.mesh = buildPrimitiveMesh(cube);
  box.transform.position = {2.4f, -1.3f, 0};
  box.transform.rotation = {25, 35, 0};
  box.transform.scale = vec3(0.003f);
  box.slots = {customSlot("Box", {0.3f, 0.75f, 0.35f})};
  scene.objects = {text, star, ring, box};

  q3d::Frame frame;
  q3d::RenderStats stats;
  q3d::buildFrame(scene, frame, &stats, sources);
  EXPECT_TRUE(stats.detail.empty());
  std::set<std::string> names;
  // Names are gathered through the triangles, so a material that no triangle uses would not count.
  for (std::uint32_t m : frame.triMaterial)
    names.insert(frame.materials[m].material.name);
  EXPECT_EQ(names, (std::set<std::string>{"Gold", "Edge", "Ring", "Box"})); // "Ring" from the file
  // The last letter has not come in yet, the fifth is half way up.
  scene.time = 10;
  q3d::Frame later;
  q3d::buildFrame(scene, later, nullptr, sources);
  EXPECT_LT(frame.triMaterial.size(), later.triMaterial.size());
  auto lowestLetter = [](const q3d::Frame& f) {
    float low = 1e30f;
    for (std::size_t t = 0; t < f.triMaterial.size(); ++t)
      if (f.materials[f.triMaterial[t]].material.name == "Edge") // the text alone
        for (int k = 0; k < 3; ++k)
          low = std::min(low, f.positions[f.indices[3 * t + k]].y);
    return low;
  };
  // Letters rise from one unit below their place, so the one under way must hang clearly lower
  // than the text at rest.
  EXPECT_LT(lowestLetter(frame), lowestLetter(later) - 0.3f);

  const std::string obj = dir + "/frame.obj";
  writeFrameObj(frame, obj);
  std::ifstream in(obj);
  std::size_t groups = 0, faces = 0;
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 only tests the start of the line, and the result adds 0 or 1.
    groups += line.rfind("g ", 0) == 0;
    faces += line.rfind("f ", 0) == 0;
  }
  EXPECT_EQ(faces, frame.triMaterial.size());
  // Counts distinct material indices rather than names, just as the writer opens its groups.
  EXPECT_EQ(groups,
            std::set<std::uint32_t>(frame.triMaterial.begin(), frame.triMaterial.end()).size());

  const int w = 800, h = 500;
  media::VideoFrame picture;
  picture.width = w;
  picture.height = h;
  picture.pixels8 = frontView(frame, w, h);
  std::string error;
  EXPECT_TRUE(media::savePng(dir + "/frame.png", picture, &error)) << error;
}

} // namespace
} // namespace tarn::render
