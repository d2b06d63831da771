/*
 * Writes small glTF and GLB files into a temporary folder, loads them, and checks the merged mesh,
 * the materials, the cached pictures, the error text and the log lines. A test fills a GltfWriter
 * with accessors, adds meshes, nodes and materials as raw JSON text, writes the file and calls
 * loadGltf, or loadModel where caching by path matters. Entries name each other by their position
 * in the writer's lists, so the order of pushes decides what an index means. Faults are made by
 * changing one of those strings, the finished text or single bytes of a GLB. Expected vertex
 * numbers follow node order, then primitive order within a node's mesh.
 */
#include "q3d/model.h"

#include "q3d/texture_cache.h"

#include "alloc_watch.h"
#include "log_capture.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::q3d {
namespace gltf_test {
namespace {

namespace fs = std::filesystem;

// Assembles a glTF file: one binary buffer of accessors, written as a
// data URI, a .bin file beside the model, or a GLB chunk.
struct GltfWriter {
  // The content of buffer 0. View offsets count from its start, so bytes may be added at the end
  // but not put in earlier.
  std::vector<std::uint8_t> bin;
  // Each string is one JSON value that json() pastes in unchecked, which is how tests slip in
  // malformed entries. Its position in the list is the index by which other entries refer to it.
  std::vector<std::string> views, accessors, meshes, nodes, materials, textures, images;
  // The scene names node 0 alone, however many nodes a test adds, so further nodes are outside it
  // unless they are children.
  std::string scenes = "[{\"nodes\":[0]}]";

  // Copies the bytes into the buffer and returns the new view's index. Padding goes in before the
  // offset is taken, so it belongs to no view: after three 16-bit indices (6 bytes in an empty
  // buffer) the next view starts at 8. This keeps floats and 32-bit indices on multiples of four.
  int addView(const void* data, std::size_t size) {
    while (bin.size() % 4)
      bin.push_back(0);
    const std::size_t offset = bin.size();
    const auto* p = static_cast<const std::uint8_t*>(data);
    bin.insert(bin.end(), p, p + size);
    views.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                    ",\"byteLength\":" + std::to_string(size) + "}");
    return static_cast<int>(views.size()) - 1;
  }
  // Nothing is compared with the view, so a test can state a count, an offset or a view number
  // that does not fit and see what the loader makes of it.
  int addAccessor(int view, int componentType, std::size_t count, const char* type,
                  std::size_t byteOffset = 0) {
    accessors.push_back("{\"bufferView\":" + std::to_string(view) +
                        ",\"componentType\":" + std::to_string(componentType) +
                        ",\"count\":" + std::to_string(count) + ",\"type\":\"" + type +
                        "\",\"byteOffset\":" + std::to_string(byteOffset) + "}");
    return static_cast<int>(accessors.size()) - 1;
  }
  // The accessor counts elements, not floats: 12 floats with 3 components give a count of 4. The
  // number of floats must be a multiple of `components`, or the division drops the rest. 5126 is
  // glTF's code for 32-bit floats.
  int floats(const std::vector<float>& v, const char* type, std::size_t components) {
    return addAccessor(addView(v.data(), v.size() * 4), 5126, v.size() / components, type);
  }
  // 5123 is glTF's code for unsigned 16-bit numbers, hence the two bytes per index.
  int indices(const std::vector<std::uint16_t>& v) {
    return addAccessor(addView(v.data(), v.size() * 2), 5123, v.size(), "SCALAR");
  }
  // Joins the lists into one document. An empty `bufferUri` leaves the member out, which in a GLB
  // means that buffer 0 is the binary chunk; in a plain .gltf it leaves a buffer with no data,
  // which one test uses as a fault.
  std::string json(const std::string& bufferUri) const {
    auto list = [](const std::vector<std::string>& items) {
      std::string s = "[";
      // The comma goes before each item but the first, so an empty list gives "[]" and no comma
      // trails.
      for (std::size_t i = 0; i < items.size(); ++i)
        s += (i ? "," : "") + items[i];
      return s + "]";
    };
    std::string s = "{\"asset\":{\"version\":\"2.0\"},\"scenes\":" + scenes;
    s += ",\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) +
         (bufferUri.empty() ? "" : ",\"uri\":\"" + bufferUri + "\"") + "}]";
    s += ",\"bufferViews\":" + list(views) + ",\"accessors\":" + list(accessors);
    s += ",\"meshes\":" + list(meshes) + ",\"nodes\":" + list(nodes);
    // These three lists are left out when empty, while meshes and nodes are written even then. The
    // test of malformed documents needs that, as it searches the text for an empty node list.
    if (!materials.empty()) s += ",\"materials\":" + list(materials);
    if (!textures.empty()) s += ",\"textures\":" + list(textures);
    if (!images.empty()) s += ",\"images\":" + list(images);
    return s + "}";
  }
  // A .gltf file with its buffer in `binName` beside it.
  void writeGltf(const std::string& path, const std::string& binName) const {
    // The unnamed stream closes at the end of the statement, so the whole buffer is on disk before
    // the JSON that names it is written.
    std::ofstream(fs::path(path).parent_path() / binName, std::ios::binary)
        .write(reinterpret_cast<const char*>(bin.data()), std::streamsize(bin.size()));
    std::ofstream(path) << json(binName);
  }
  // Writes the 12-byte header, the JSON chunk and the binary chunk, each chunk led by its length
  // and type. The JSON states the buffer's own length, taken before padding, so the binary chunk
  // may be up to three bytes longer than the buffer.
  void writeGlb(const std::string& path) const {
    std::string text = json("");
    // GLB chunks have lengths that are multiples of four. Spaces keep the JSON valid where zero
    // bytes would not; the binary chunk is filled up with zeros.
    while (text.size() % 4)
      text.push_back(' ');
    std::vector<std::uint8_t> data = bin;
    while (data.size() % 4)
      data.push_back(0);
    std::vector<std::uint8_t> out;
    // Shifting puts the lowest byte first on any host, as GLB asks.
    auto u32 = [&](std::uint32_t v) {
      for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    u32(2);
    // The total counts the header and both chunk headers: 100 bytes of JSON and 20 of data give 12
    // + 8 + 100 + 8 + 20 = 148.
    u32(static_cast<std::uint32_t>(12 + 8 + text.size() + 8 + data.size()));
    u32(static_cast<std::uint32_t>(text.size()));
    // Written lowest byte first, this number spells JSON; the one for the second chunk spells BIN
    // and a zero byte.
    u32(0x4E4F534A);
    out.insert(out.end(), text.begin(), text.end());
    u32(static_cast<std::uint32_t>(data.size()));
    u32(0x004E4942);
    out.insert(out.end(), data.begin(), data.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  }
};

// A unit quad in the xy plane facing +z: four corners, two triangles.
struct Quad {
  // Accessor indices in the writer that addQuad was given, not the data itself. A test can copy
  // the struct and swap one index to get a quad with a single odd part; -1 for the normals leaves
  // that attribute out.
  int positions, normals, uvs, indices;
};

// In an empty writer this makes accessors 0 to 3 on views 0 to 3 in the order positions, normals,
// uvs, indices. Tests that write such numbers by hand, or use 4 for the next entry, depend on this
// order.
Quad addQuad(GltfWriter& w, bool withNormals = true) {
  Quad q;
  q.positions = w.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3", 3);
  q.normals = withNormals ? w.floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3) : -1;
  // v runs downwards: the corner at the origin has v = 1 and the upper corners have v = 0.
  q.uvs = w.floats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2", 2);
  q.indices = w.indices({0, 1, 2, 0, 2, 3});
  return q;
}

// Makes the JSON of one primitive. For `indices`, -2 takes the quad's own list, -1 leaves the
// member out so that vertices are used in order, and other values are written as accessor numbers
// without a check. A material of -1 is left out too. Mode 4 means separate triangles.
std::string primitive(const Quad& q, int material = -1, int mode = 4, int indices = -2) {
  std::string s = "{\"attributes\":{\"POSITION\":" + std::to_string(q.positions);
  if (q.normals >= 0) s += ",\"NORMAL\":" + std::to_string(q.normals);
  s += ",\"TEXCOORD_0\":" + std::to_string(q.uvs) + "}";
  const int idx = indices == -2 ? q.indices : indices;
  if (idx >= 0) s += ",\"indices\":" + std::to_string(idx);
  if (material >= 0) s += ",\"material\":" + std::to_string(material);
  return s + ",\"mode\":" + std::to_string(mode) + "}";
}

// Has the signature that stb's callback writers call; `context` is the vector passed along with
// it. Appending keeps the result right however many pieces the data comes in.
void appendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

// A small grey PNG whose size leaves `remainder` when divided by 3.
std::vector<std::uint8_t> pngWithSizeRemainder(int remainder) {
  // The size of the file changes with the width, so widths are tried until one gives the wanted
  // remainder. That remainder decides the base64 ending: 1 gives two '=' signs and 0 gives none.
  // The result is empty if no width fits.
  for (int w = 1; w < 64; ++w) {
    std::vector<std::uint8_t> pixels(std::size_t(w) * 2 * 3, 180);
    std::vector<std::uint8_t> out;
    // The last argument is the length of a row in bytes; rows of three-channel pixels follow each
    // other without gaps.
    stbi_write_png_to_func(appendBytes, &out, w, 2, 3, pixels.data(), w * 3);
    if (int(out.size() % 3) == remainder) return out;
  }
  return {};
}

// Turns each three bytes into four characters of six bits, highest bits first, and fills the last
// group up with '='. For example the bytes 77, 97, 110 become the values 19, 22, 5, 46 and so
// "TWFu".
std::string base64(const std::vector<std::uint8_t>& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for fewer than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6)
      s.push_back(a[(v >> k) & 63]);
  }
  // One byte left over fills two characters and two bytes fill three, with zero bits at the end.
  // The first lookup needs no mask, as v has at most 24 bits and the shift leaves six.
  if (bytes.size() - i == 1) {
    const std::uint32_t v = bytes[i] << 16;
    s += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
    s += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
  }
  return s;
}

class Q3dGltf : public ::testing::Test {
protected:
  // gtest builds a new fixture object for each test, so each test has its own TempDir for the
  // files it writes.
  tarn::testing::TempDir tmp;
};

TEST_F(Q3dGltf, MergesPrimitivesIntoRangesPerMaterial) {
  GltfWriter w;
  const Quad q = addQuad(w);
  // The materials come in the order 1, 0, none, 1, so the two primitives of material 1 are apart
  // and their indices have to be brought together.
  w.meshes.push_back("{\"primitives\":[" + primitive(q, 1) + "," + primitive(q, 0) + "," +
                     primitive(q) + "," + primitive(q, 1) + "]}");
  w.nodes.push_back("{\"mesh\":0}");
  // The second material has no name and must come back as "Material".
  w.materials = {"{\"name\":\"Red\"}", "{}"};
  const std::string path = tmp.file("m.gltf");
  w.writeGltf(path, "m.bin");
  const auto model = loadGltf(path);
  ASSERT_EQ(model->error, "");
  EXPECT_EQ(model->path, path);
  ASSERT_EQ(model->materials.size(), 2u);
  EXPECT_EQ(model->materials[0].name, "Red");
  EXPECT_EQ(model->materials[1].name, "Material");
  // One range per material in order of first use; material 1 twice.
  EXPECT_EQ(model->mesh.primitives, (std::vector<Primitive>{{0, 12, 1}, {12, 6, 0}, {18, 6, -1}}));
  // Primitives that use the same accessors still get their own vertices: four times four. The
  // vertices keep the file's order while the indices are regrouped, so the fourth primitive's
  // vertices start at 3 * 4 = 12 although its indices start at 6.
  EXPECT_EQ(model->mesh.positions.size(), 16u);
  EXPECT_EQ(model->mesh.uvs[2], (vec2{1, 0})) << "texture coordinates unchanged";
  EXPECT_EQ(model->mesh.boundsMax, (vec3{1, 1, 0}));
  // The second use of material 1 points at its own copy of the vertices.
  EXPECT_EQ(model->mesh.indices[6], 12u);
}

TEST_F(Q3dGltf, PlacesEveryNodeByItsWorldTransform) {
  GltfWriter w;
  const Quad q = addQuad(w);
  w.meshes.push_back("{\"primitives\":[" + primitive(q) + "]}");
  // Node 0 (in the scene) holds node 1, moved by 10 in x; node 2 is in no
  // scene and scaled by (2, 1, 1); node 3 and 4 name each other as children.
  w.nodes = {"{\"mesh\":0,\"children\":[1]}", "{\"mesh\":0,\"translation\":[10,0,0]}",
             "{\"mesh\":0,\"scale\":[2,1,1],\"rotation\":[0,0,0.7071068,0.7071068]}",
             "{\"mesh\":0,\"children\":[4],\"translation\":[0,5,0]}",
             "{\"mesh\":0,\"children\":[3],\"translation\":[0,0,5]}"};
  // The kind of file comes from its first bytes: a GLB named .gltf loads.
  const std::string path = tmp.file("n.gltf");
  // A GLB states its buffer without a URI, so this load also covers taking buffer 0 from the
  // binary chunk.
  w.writeGlb(path);
  const auto model = loadGltf(path);
  ASSERT_EQ(model->error, "");
  const Mesh& m = model->mesh;
  // Five nodes with four vertices each. The node outside the scene counts, and nodes 3 and 4,
  // which are each other's children, are placed once each instead of being followed round for
  // ever.
  ASSERT_EQ(m.positions.size(), 20u);
  EXPECT_EQ(m.indices.size(), 30u);
  EXPECT_EQ(m.positions[4 + 1], (vec3{11, 0, 0}));
  // Rotated a quarter turn about z after the scale: (1, 0, 0) → (0, 2, 0).
  EXPECT_NEAR(m.positions[8 + 1].x, 0, 1e-5);
  // Turning before scaling would leave this corner at (0, 1, 0), since the scale only stretches x;
  // a length of 2 shows the right order.
  EXPECT_NEAR(m.positions[8 + 1].y, 2, 1e-5);
  // The nodes only move, stretch x or turn about z, none of which may tilt a normal of +z or
  // change its length.
  for (const vec3& n : m.normals) {
    EXPECT_NEAR(q3d::length(n), 1, 1e-5);
    EXPECT_NEAR(n.z, 1, 1e-5);
  }
}

TEST_F(Q3dGltf, NormalsFollowTheInverseTransposeOrTheFaces) {
  GltfWriter w;
  // A tilted normal under a scale of (2, 1, 1) turns towards y.
  const int pos = w.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
  // Makes (s, s, 0) a unit vector halfway between x and y.
  const float s = 1 / std::sqrt(2.0f);
  const int nrm = w.floats({s, s, 0, s, s, 0, s, s, 0}, "VEC3", 3);
  w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                     ",\"NORMAL\":" + std::to_string(nrm) + "}}]}");
  // Two triangles sharing vertex 0 without normals: the larger one weighs
  // more. Triangle A faces +z with area 2, triangle B faces +x with area 0.5.
  const int pos2 = w.floats({0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 1}, "VEC3", 3);
  const int idx2 = w.indices({0, 1, 2, 0, 3, 4});
  w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos2) +
                     "},\"indices\":" + std::to_string(idx2) + "}]}");
  w.nodes = {"{\"mesh\":0,\"scale\":[2,1,1]}", "{\"mesh\":1}"};
  const std::string path = tmp.file("n.gltf");
  w.writeGltf(path, "n.bin");
  const auto model = loadGltf(path);
  ASSERT_EQ(model->error, "");
  const Mesh& m = model->mesh;
  // The inverse transpose divides x by the scale: (s / 2, s, 0) normalised is about (0.447, 0.894,
  // 0). Using the node's matrix directly would swap the two numbers and lean the normal towards x.
  const vec3 expected{0.5f / std::sqrt(1.25f), 1 / std::sqrt(1.25f), 0};
  EXPECT_NEAR(m.normals[0].x, expected.x, 1e-5);
  EXPECT_NEAR(m.normals[0].y, expected.y, 1e-5);
  // Shared vertex: 2·(0, 0, 1) + 0.5·(1, 0, 0), normalised.
  const float l = std::sqrt(4.0f + 0.25f);
  // The first node fills normals 0 to 2, so the second mesh's vertices start at 3. Vertex 3 is the
  // shared one, about (0.243, 0, 0.970); equal weights would give 0.707 for both. Vertex 4 belongs
  // to triangle A alone and vertex 6 to triangle B alone.
  EXPECT_NEAR(m.normals[3].x, 0.5f / l, 1e-5);
  EXPECT_NEAR(m.normals[3].z, 2 / l, 1e-5);
  EXPECT_NEAR(m.normals[4].z, 1, 1e-5);
  EXPECT_NEAR(m.normals[6].x, 1, 1e-5);
}

TEST_F(Q3dGltf, NodesThatShareARotationStillGetTheirOwnNormals) {
  // Instances turned alike get the same normals whatever their moves; each
  // primitive keeps its own, and a scale in between turns them again.
  GltfWriter w;
  const Quad q = addQuad(w);
  const float s = 1 / std::sqrt(2.0f);
  // Only the normals differ between the two primitives; positions, uvs and indices are the same
  // accessors.
  Quad tilted = q;
  tilted.normals = w.floats({s, s, 0, s, s, 0, s, s, 0, s, s, 0}, "VEC3", 3);
  w.meshes.push_back("{\"primitives\":[" + primitive(q) + "," + primitive(tilted) + "]}");
  const std::string aboutX = "\"rotation\":[0.70710678,0,0,0.70710678]";
  const std::string aboutZ = "\"rotation\":[0,0,0.70710678,0.70710678]";
  // The same turn about x comes back after a node with a scale and again after two nodes turned
  // otherwise. A result reused for the wrong rotation, scale or primitive would therefore show.
  w.nodes = {"{\"mesh\":0," + aboutX + ",\"translation\":[1,0,0]}",
             "{\"mesh\":0," + aboutX + ",\"translation\":[0,5,0]}",
             "{\"mesh\":0," + aboutX + ",\"scale\":[2,1,1]}",
             "{\"mesh\":0," + aboutX + ",\"translation\":[-3,0,0]}",
             "{\"mesh\":0," + aboutZ + "}",
             "{\"mesh\":0}",
             "{\"mesh\":0," + aboutX + ",\"translation\":[0,0,9]}"};
  const std::string path = tmp.file("turned.gltf");
  w.writeGltf(path, "turned.bin");
  const auto model = loadGltf(path);
  ASSERT_EQ(model->error, "");
  const Mesh& m = model->mesh;
  ASSERT_EQ(m.normals.size(), 7u * 8u);
  // A quarter turn about x takes +z to -y; about z, +x to +y. The scale
  // leans the tilted normal towards y before the turn: (1, 2, 0) / sqrt 5.
  const float r5 = 1 / std::sqrt(5.0f);
  // A quarter turn about x takes +y to +z, so the tilted (s, s, 0) becomes (s, 0, s), and under
  // the scale (1, 2, 0) / sqrt 5 becomes (1, 0, 2) / sqrt 5. About z it becomes (-s, s, 0).
  const struct {
    vec3 flat, tilted;
  } expected[7] = {{{0, -1, 0}, {s, 0, s}}, {{0, -1, 0}, {s, 0, s}}, {{0, -1, 0}, {r5, 0, 2 * r5}},
                   {{0, -1, 0}, {s, 0, s}}, {{0, 0, 1}, {-s, s, 0}}, {{0, 0, 1}, {s, s, 0}},
                   {{0, -1, 0}, {s, 0, s}}};
  for (std::size_t node = 0; node < 7; ++node)
    for (std::size_t v = 0; v < 8; ++v) {
      // Each node gives eight vertices: four of the flat quad, then four of the tilted one.
      const vec3& want = v < 4 ? expected[node].flat : expected[node].tilted;
      const vec3& got = m.normals[node * 8 + v];
      EXPECT_NEAR(got.x, want.x, 1e-5) << "node " << node << ", vertex " << v;
      EXPECT_NEAR(got.y, want.y, 1e-5) << "node " << node << ", vertex " << v;
      EXPECT_NEAR(got.z, want.z, 1e-5) << "node " << node << ", vertex " << v;
    }
}

TEST_F(Q3dGltf, InstancesGetTheNormalsEachNodeGetsAlone) {
  // Nodes that share a rotation and scale reuse work, whatever moves them:
  // the normals must be those each node gets in a file of its own, bit for
  // bit, also where turns by quarters leave zeros of either sign, where a
  // scale of 0 leaves no inverse and where a move is so far that products
  // of it overflow.
  GltfWriter w;
  const int pos = w.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
  // The first two normals lie along an axis, so turns leave many zeros in the result; the third is
  // a unit vector with x and z of opposite sign.
  const int nrm = w.floats({0, 0, 1, 1, 0, 0, 0.6f, 0, -0.8f}, "VEC3", 3);
  w.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                     ",\"NORMAL\":" + std::to_string(nrm) + "}}]}");
  // Each string is the first three columns of a matrix stored by columns, every one ending in 0; a
  // move and a final 1 make up the fourth. The third turn has unequal scales, the fourth a zero y
  // column and so no inverse, and the fifth entries of 1e10. With that one, a move of 1e30 gives
  // products of 1e40, above the largest float of about 3.4e38.
  const char* const turns[] = {"0,-1,0,0,1,0,0,0,0,0,1,0", "-0.0,1,0,0,-1,-0.0,0,0,0,0,-1,0",
                               "2,0,0,0,0,0,3,0,0,-1,0,0", "1,0,0,0,0,0,0,0,0,0,1,0",
                               "1e10,0,0,0,0,1e10,1e10,0,0,0,1e10,0"};
  // Each turn's first move has the signs of the last turn's last move.
  const char* const moves[] = {"-2,1,-1", "-0.0,3,-0.0", "0,0,0",    "2,2,2",    "-0.0,-0.0,-0.0",
                               "3,-3,0",  "1e13,0,0",    "0,1e30,0", "-0.0,5,-7"};
  // The moves run in the inner loop, so nodes with the same turn follow each other directly, and
  // the turn changes after nine nodes.
  for (const char* turn : turns)
    for (const char* move : moves)
      w.nodes.push_back("{\"mesh\":0,\"matrix\":[" + std::string(turn) + "," + move + ",1]}");
  // Two more nodes share a rotation given as a quaternion, so reuse is also covered for nodes
  // without a matrix.
  w.nodes.push_back(
      "{\"mesh\":0,\"rotation\":[0,0,0.70710678,0.70710678],\"translation\":[4,0,0]}");
  w.nodes.push_back(
      "{\"mesh\":0,\"rotation\":[0,0,0.70710678,0.70710678],\"translation\":[-4,0,0]}");
  const std::string path = tmp.file("all.gltf");
  w.writeGltf(path, "all.bin");
  const auto all = loadGltf(path);
  ASSERT_EQ(all->error, "");
  ASSERT_EQ(all->mesh.normals.size(), 3 * w.nodes.size());
  // Copied because the loop replaces the writer's own list with one node at a time. That node then
  // has index 0, the one the scene names.
  const std::vector<std::string> nodes = w.nodes;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    w.nodes = {nodes[i]};
    const std::string alonePath = tmp.file("alone.gltf");
    w.writeGltf(alonePath, "alone.bin");
    const auto alone = loadGltf(alonePath);
    ASSERT_EQ(alone->error, "") << nodes[i];
    ASSERT_EQ(alone->mesh.normals.size(), 3u);
    // Bytes are compared because == would take -0.0 for 0.0, and would call two equal NaNs
    // different.
    EXPECT_EQ(
        std::memcmp(alone->mesh.normals.data(), all->mesh.normals.data() + 3 * i, 3 * sizeof(vec3)),
        0)
        << nodes[i];
  }
}

TEST_F(Q3dGltf, ReadsIndicesOfEveryWidthAndStride) {
  // The same list as 8-, 16- and 32-bit indices and as 16-bit ones four
  // bytes apart; index 4 is past the quad's corners and drops its triangle.
  // Two nodes place the quad, so the second node's triangles are offset.
  const std::vector<std::uint32_t> list = {0, 1, 2, 0, 2, 4, 2, 3, 0};
  const struct {
    const char* what;
    int componentType, size, stride;
  } cases[] = {{"8-bit", 5121, 1, 1},
               {"16-bit", 5123, 2, 2},
               {"32-bit", 5125, 4, 4},
               {"16-bit with a stride", 5123, 2, 4}};
  for (const auto& c : cases) {
    GltfWriter w;
    const Quad q = addQuad(w);
    // The gaps between strided indices hold 0xEE. A reader that ignores the stride would find
    // 0xEEEE = 61166 there, far past the four vertices, and lose triangles.
    std::vector<std::uint8_t> bytes(list.size() * std::size_t(c.stride), 0xEE);
    // Writes each index lowest byte first in as many bytes as the case has.
    for (std::size_t i = 0; i < list.size(); ++i)
      for (int k = 0; k < c.size; ++k)
        bytes[i * std::size_t(c.stride) + std::size_t(k)] = std::uint8_t(list[i] >> (8 * k));
    const int view = w.addView(bytes.data(), bytes.size());
    // Position 1 is just after the opening brace, so the new member comes first and its comma
    // joins it to the rest.
    if (c.stride != c.size)
      w.views[std::size_t(view)].insert(1, "\"byteStride\":" + std::to_string(c.stride) + ",");
    const int idx = w.addAccessor(view, c.componentType, list.size(), "SCALAR");
    w.meshes.push_back("{\"primitives\":[" + primitive(q, -1, 4, idx) + "]}");
    w.nodes = {"{\"mesh\":0}", "{\"mesh\":0,\"translation\":[2,0,0]}"};
    const std::string path = tmp.file("widths.gltf");
    w.writeGltf(path, "widths.bin");
    const auto model = loadGltf(path);
    ASSERT_EQ(model->error, "") << c.what;
    // Each node keeps six of the nine indices. The second node's are raised by 4, the number of
    // vertices before it, so 2, 3, 0 becomes 6, 7, 4.
    EXPECT_EQ(model->mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 3, 0, 4, 5, 6, 6, 7, 4}))
        << c.what;
  }
}

TEST_F(Q3dGltf, DropsWhatIsNoTriangle) {
  GltfWriter w;
  const Quad q = addQuad(w);
  // An index equal to the vertex count drops its triangle only.
  const int bad = w.indices({0, 1, 2, 0, 2, 4, 1, 2, 3});
  // Seven indices give two triangles; no indices take vertices in threes.
  const int seven = w.indices({0, 1, 2, 0, 2, 3, 1});
  // The five primitives are one with the bad index, one with seven indices, one without indices, a
  // strip (mode 5) and a fan (mode 6).
  w.meshes.push_back("{\"primitives\":[" + primitive(q, -1, 4, bad) + "," +
                     primitive(q, -1, 4, seven) + "," + primitive(q, -1, 4, -1) + "," +
                     primitive(q, -1, 5) + "," + primitive(q, -1, 6) + "]}");
  w.nodes.push_back("{\"mesh\":0}");
  const std::string path = tmp.file("d.gltf");
  w.writeGltf(path, "d.bin");
  const auto model = loadGltf(path);
  ASSERT_EQ(model->error, "");
  // 2 + 2 + floor(4 / 3) triangles; strips and fans add nothing.
  EXPECT_EQ(model->mesh.indices.size(), (2u + 2u + 1u) * 3u);
  // Only the three triangle primitives bring their four vertices; the strip and the fan add no
  // vertices either.
  EXPECT_EQ(model->mesh.positions.size(), 12u);

  // With nothing but a strip the model has no triangles at all, which is an error, yet the
  // materials are still returned.
  GltfWriter strips;
  const Quad sq = addQuad(strips);
  strips.meshes.push_back("{\"primitives\":[" + primitive(sq, 0, 5) + "]}");
  strips.nodes.push_back("{\"mesh\":0}");
  strips.materials = {"{\"name\":\"Kept\"}"};
  const std::string stripPath = tmp.file("s.gltf");
  strips.writeGltf(stripPath, "s.bin");
  const auto none = loadGltf(stripPath);
  EXPECT_EQ(none->error, "glTF contains no triangle geometry");
  ASSERT_EQ(none->materials.size(), 1u);
  EXPECT_EQ(none->materials[0].name, "Kept");
}

TEST_F(Q3dGltf, RefusesDamagedFilesWithoutReadingOutside) {
  // Accessors that reach past their view, a normal accessor shorter than
  // the positions, and a file that cannot be parsed or whose buffer is gone.
  GltfWriter w;
  const Quad q = addQuad(w);
  // The quad's accessor numbers serve as view numbers here, which works because addQuad makes one
  // view for each accessor in the same order. Five elements need 60 bytes and the view has 48.
  const int longPos = w.addAccessor(q.positions, 5126, 5, "VEC3"); // 5 of 4 corners
  // Four elements fit the 48 bytes by themselves, but starting 4 bytes in they end at 52.
  const int offsetPos = w.addAccessor(q.positions, 5126, 4, "VEC3", 4);
  const int shortNormals = w.floats({1, 0, 0}, "VEC3", 3);
  const int badIdx = w.addAccessor(q.indices, 5123, 7, "SCALAR");
  const int wrongView = w.addAccessor(99, 5126, 4, "VEC3");
  Quad overlong = q, offset = q, fewNormals = q, wrongIdx = q, noView = q;
  overlong.positions = longPos;
  offset.positions = offsetPos;
  fewNormals.normals = shortNormals;
  wrongIdx.indices = badIdx;
  noView.positions = wrongView;
  w.meshes.push_back("{\"primitives\":[" + primitive(overlong) + "," + primitive(offset) + "," +
                     primitive(noView) + "," + primitive(wrongIdx) + "," + primitive(fewNormals) +
                     "]}");
  w.nodes.push_back("{\"mesh\":0}");
  const std::string path = tmp.file("bad.gltf");
  w.writeGltf(path, "bad.bin");
  const auto model = loadGltf(path);
  ASSERT_EQ(model->error, "");
  // Only the last primitive (and the vertices of the one with bad indices)
  // were read; missing normals take (0, 0, 1).
  EXPECT_EQ(model->mesh.positions.size(), 8u);
  EXPECT_EQ(model->mesh.indices.size(), 6u);
  // Vertices 4 to 7 are the last primitive's. Its normal accessor has one element, which vertex 4
  // takes; vertex 5 is the first to fall back.
  EXPECT_EQ(model->mesh.normals[4], (vec3{1, 0, 0}));
  EXPECT_EQ(model->mesh.normals[5], (vec3{0, 0, 1}));

  // Accessors without data claiming a huge count are not taken at their
  // word: no four billion zeros are made (the file is refused whole).
  GltfWriter empty;
  const int none = empty.floats({0, 0, 0}, "VEC3", 3);
  // glTF lets an accessor without a view stand for zeros. Taken at its word, this one would need
  // 4,000,000,000 * 12 bytes, or 48 GB. The mesh uses it once for positions and once as an index
  // list, so both ways in are covered.
  empty.accessors.push_back("{\"componentType\":5126,\"count\":4000000000,\"type\":\"VEC3\"}");
  empty.meshes.push_back("{\"primitives\":[{\"attributes\":{\"POSITION\":1}},{\"attributes\":{"
                         "\"POSITION\":" +
                         std::to_string(none) + "},\"indices\":1}]}");
  empty.nodes.push_back("{\"mesh\":0}");
  const std::string emptyPath = tmp.file("empty.gltf");
  empty.writeGltf(emptyPath, "empty.bin");
  const auto hollow = loadGltf(emptyPath);
  EXPECT_EQ(hollow->error, "Could not parse glTF file");
  EXPECT_TRUE(hollow->mesh.positions.empty());

  // The brackets are never closed. A parser that calls itself for each level without a limit could
  // run out of stack before it reached the end of the text.
  std::string deep = "{\"asset\":{\"version\":\"2.0\"},\"extras\":";
  for (int i = 0; i < 100000; ++i)
    deep += '[';
  const struct {
    const char* what;
    std::string text;
    const char* error;
  } broken[] = {
      {"nesting deeper than any model", deep, "Could not parse glTF file"},
      {"not JSON", "{ nope", "Could not parse glTF file"},
      {"no file", "", "Could not parse glTF file"},
      {"missing buffer",
       "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":12,\"uri\":\"gone.bin\"}]}",
       "Could not load glTF buffers"},
  };
  for (const auto& b : broken) {
    const std::string p = tmp.file(std::string(b.what) + ".gltf");
    // An empty text means that the file is not made at all, which gives the "no file" case.
    if (!b.text.empty()) std::ofstream(p) << b.text;
    const auto m = loadGltf(p);
    EXPECT_EQ(m->error, b.error) << b.what;
    EXPECT_TRUE(m->materials.empty()) << b.what;
    EXPECT_TRUE(m->mesh.positions.empty()) << b.what;
  }
}

// True if one line holds both the path and the text. Finding them in two different lines would not
// show that the message was about this file.
bool loggedFor(const std::vector<std::string>& lines, const std::string& path,
               const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(path) != std::string::npos && line.find(text) != std::string::npos;
  });
}

TEST_F(Q3dGltf, RefusesMalformedDocumentsNamingTheFault) {
  // Each case damages one member of a good quad model; the loader refuses the
  // file and its log line names the member.
  const struct {
    const char* what;
    void (*damage)(GltfWriter&);
    const char* logged;
  } cases[] = {
      {"a mesh index as text", [](GltfWriter& w) { w.nodes = {"{\"mesh\":\"0\"}"}; },
       "nodes[0].mesh is not an index"},
      {"a negative mesh index", [](GltfWriter& w) { w.nodes = {"{\"mesh\":-1}"}; },
       "nodes[0].mesh is not an index"},
      {"a fractional mesh index", [](GltfWriter& w) { w.nodes = {"{\"mesh\":0.5}"}; },
       "nodes[0].mesh is not an index"},
      {"a translation of two numbers",
       [](GltfWriter& w) { w.nodes = {"{\"mesh\":0,\"translation\":[1,2]}"}; },
       "nodes[0].translation is not a list of the right length"},
      {"a matrix holding text",
       [](GltfWriter& w) {
         // The list has the right sixteen entries, so its length passes and only the check of each
         // value can find the text.
         w.nodes = {"{\"mesh\":0,\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,\"x\",1]}"};
       },
       "nodes[0].matrix holds something other than numbers"},
      {"children that are no list",
       [](GltfWriter& w) { w.nodes = {"{\"mesh\":0,\"children\":3}"}; },
       "nodes[0].children is not a list"},
      {"an accessor that is no object", [](GltfWriter& w) { w.accessors[1] = "7"; },
       "accessors[1] is not an object"},
      {"an unknown accessor type",
       [](GltfWriter& w) {
         // Accessor 0 holds the positions. Its other members stay valid, so the type alone is at
         // fault.
         w.accessors[0] = "{\"bufferView\":0,\"componentType\":5126,\"count\":4,\"type\":\"VEC5\"}";
       },
       "accessors[0].type is missing or unknown"},
      {"an unknown component type",
       [](GltfWriter& w) {
         w.accessors[0] = "{\"bufferView\":0,\"componentType\":5130,\"count\":4,\"type\":\"VEC3\"}";
       },
       "accessors[0].componentType is missing or unknown"},
      {"a count past 64 bits",
       [](GltfWriter& w) {
         // This is 2 to the power of 64, one more than the largest unsigned 64-bit number; a
         // reader that let it wrap would see a count of 0.
         w.accessors[0] = "{\"bufferView\":0,\"componentType\":5126,\"count\":"
                          "18446744073709551616,\"type\":\"VEC3\"}";
       },
       "accessors[0].count is not a size"},
      {"a view without its buffer",
       [](GltfWriter& w) { w.views[0] = "{\"byteOffset\":0,\"byteLength\":48}"; },
       "bufferViews[0].buffer is missing"},
      {"a primitive without attributes",
       [](GltfWriter& w) { w.meshes = {"{\"primitives\":[{\"indices\":3}]}"}; },
       "meshes[0].attributes is missing"},
      {"index accessor past the list",
       [](GltfWriter& w) {
         // An index accessor past the list refuses the whole file. A node's mesh or a view's
         // buffer past its list costs only the parts that use it, as
         // SkipsWhatReferencesPastItsList checks.
         w.meshes = {"{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":9}]}"};
       },
       "index accessor 9"},
      {"a node list that is an object", [](GltfWriter& w) { w.nodes = {}; }, "nodes is not a list"},
      {"a base colour of text",
       [](GltfWriter& w) {
         w.materials = {"{\"pbrMetallicRoughness\":{\"baseColorFactor\":\"red\"}}"};
       },
       "materials[0].baseColorFactor is not a list"},
      {"a texture without its index",
       [](GltfWriter& w) { w.materials = {"{\"normalTexture\":{\"scale\":2}}"}; },
       "materials[0].normalTexture names no texture"},
  };
  for (const auto& c : cases) {
    GltfWriter w;
    const Quad q = addQuad(w);
    w.meshes.push_back("{\"primitives\":[" + primitive(q) + "]}");
    w.nodes.push_back("{\"mesh\":0}");
    // The damage has to come before the file is written, and on a fresh writer so that faults do
    // not pile up from case to case.
    c.damage(w);
    const std::string path = tmp.file("malformed.gltf");
    w.writeGltf(path, "malformed.bin");
    // json() can only write a list here, so this case edits the finished text. The scene's own
    // node list is not matched, as it holds a 0, and 10 is the length of the text that is
    // replaced.
    if (w.nodes.empty()) {
      // Swap the empty node list for an object.
      std::string text = w.json("malformed.bin");
      text.replace(text.find("\"nodes\":[]"), 10, "\"nodes\":{}");
      std::ofstream(path) << text;
    }
    // The cases share one path, so the capture is made anew for each; a line from an earlier case
    // could otherwise count for this one.
    tarn::testing::LogCapture log;
    const auto model = loadGltf(path);
    EXPECT_EQ(model->error, "Could not parse glTF file") << c.what;
    EXPECT_TRUE(model->mesh.positions.empty()) << c.what;
    EXPECT_TRUE(model->materials.empty()) << c.what;
    EXPECT_TRUE(loggedFor(log.lines(), path, c.logged)) << c.what;
  }

  // Text that is no JSON object at all.
  GltfWriter w;
  const Quad q = addQuad(w);
  w.meshes.push_back("{\"primitives\":[" + primitive(q) + "]}");
  w.nodes.push_back("{\"mesh\":0}");
  // The first "nodes" key in this text is the one inside the scene, so the case that is cut after
  // a key ends within the scenes list.
  const std::string whole = w.json("cut.bin");
  const struct {
    const char* what;
    std::string text;
  } texts[] = {
      {"cut in the middle", whole.substr(0, whole.size() / 2)},
      {"cut after a key", whole.substr(0, whole.find("\"nodes\":") + 8)},
      {"a list at the root", "[" + whole + "]"},
      {"a missing comma", "{\"nodes\":[{\"mesh\":0} {\"mesh\":0}]}"},
      {"a string that never ends", "{\"nodes\":[{\"mesh\":0}],\"x\":\"abc"},
      {"bytes that are no UTF-8", "{\"asset\":{\"generator\":\"\xff\xfe\"},\"nodes\":[]}"},
  };
  for (const auto& t : texts) {
    const std::string path = tmp.file("cut.gltf");
    // Binary mode writes the bytes as they stand, including those that are no UTF-8.
    std::ofstream(path, std::ios::binary) << t.text;
    const auto model = loadGltf(path);
    EXPECT_EQ(model->error, "Could not parse glTF file") << t.what;
    EXPECT_TRUE(model->mesh.positions.empty()) << t.what;
  }
}

TEST_F(Q3dGltf, RefusesBuffersAndContainersThatCannotHoldWhatTheySay) {
  GltfWriter w;
  const Quad q = addQuad(w);
  w.meshes.push_back("{\"primitives\":[" + primitive(q) + "]}");
  w.nodes.push_back("{\"mesh\":0}");
  // A .bin one byte shorter than the buffer's stated length.
  {
    // The JSON still states the full length, as json() takes it from `bin`, so the file and its
    // statement differ by one byte.
    std::vector<std::uint8_t> shortBin(w.bin.begin(), w.bin.end() - 1);
    std::ofstream(tmp.file("short.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(shortBin.data()), std::streamsize(shortBin.size()));
  }
  const std::string glbPath = tmp.file("good.glb");
  w.writeGlb(glbPath);
  std::vector<std::uint8_t> glb;
  {
    // The good GLB is read back as bytes so that single header fields can be overwritten at known
    // offsets.
    std::ifstream in(glbPath, std::ios::binary);
    glb.assign(std::istreambuf_iterator<char>(in), {});
  }
  // 28 bytes are the header and two empty chunks (12 + 8 + 8); a larger file makes the fixed
  // offsets below valid to read.
  ASSERT_GT(glb.size(), 28u);
  // Takes the bytes by value and returns the changed copy, so `glb` stays whole and each case has
  // just one damaged field.
  auto setU32 = [](std::vector<std::uint8_t> bytes, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
      bytes[at + std::size_t(k)] = static_cast<std::uint8_t>(v >> (8 * k));
    return bytes;
  };
  // The JSON chunk's length sits at offset 12. Its three low bytes are enough, since this text is
  // far shorter than 16 MiB.
  const std::uint32_t jsonLength =
      std::uint32_t(glb[12]) | std::uint32_t(glb[13]) << 8 | std::uint32_t(glb[14]) << 16;
  // The JSON text starts at 12 + 8 = 20, and the binary chunk's header, with its length first,
  // follows directly after it.
  const std::size_t binHeader = 20 + jsonLength;
  // In the GLB, offset 4 holds the version, 8 the total length and 12 the length of the JSON
  // chunk. Faults there stop the parsing, while a bad binary chunk leaves the JSON readable and
  // fails only when the buffer is loaded. The quad's buffer has 48 + 48 + 32 + 12 = 140 bytes, so
  // the last case offers 136.
  const struct {
    const char* what;
    std::string gltfText;               // a .gltf, or
    std::vector<std::uint8_t> glbBytes; // a GLB
    const char* error;
    const char* logged;
  } cases[] = {
      {"a data URI buffer that is not base64",
       w.json("data:application/octet-stream;base64,AAAA*AAA"),
       {},
       "Could not load glTF buffers",
       "buffer 0 has a data URI that is not base64"},
      {"a buffer file shorter than stated",
       w.json("short.bin"),
       {},
       "Could not load glTF buffers",
       "buffer 0 is shorter than its stated length"},
      {"a buffer without a URI in a .gltf",
       w.json(""),
       {},
       "Could not load glTF buffers",
       "buffer 0 has neither a URI nor a binary chunk"},
      {"a GLB whose total length is below its header",
       {},
       setU32(glb, 8, 12),
       "Could not parse glTF file",
       "GLB container is damaged"},
      {"a GLB whose JSON chunk runs past the file",
       {},
       setU32(glb, 12, 0xFFFFFFF0u),
       "Could not parse glTF file",
       "GLB container is damaged"},
      {"a GLB of another version",
       {},
       setU32(glb, 4, 1),
       "Could not parse glTF file",
       "GLB container is damaged"},
      {"a GLB whose binary chunk runs past the file",
       {},
       setU32(glb, binHeader, 0xFFFFFF00u),
       "Could not load glTF buffers",
       "buffer 0 has neither a URI nor a binary chunk"},
      {"a GLB whose binary chunk is shorter than its buffer",
       {},
       setU32(glb, binHeader, static_cast<std::uint32_t>(w.bin.size() - 4)),
       "Could not load glTF buffers",
       "buffer 0 is shorter than its stated length"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = tmp.file("case" + std::to_string(n++) + ".gltf");
    // A case fills either the text or the bytes, and empty bytes mean a text file. Both kinds are
    // saved as .gltf, since the loader goes by the first bytes and not by the name.
    if (c.glbBytes.empty())
      std::ofstream(path) << c.gltfText;
    else
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(c.glbBytes.data()),
                 std::streamsize(c.glbBytes.size()));
    tarn::testing::LogCapture log;
    const auto model = loadGltf(path);
    EXPECT_EQ(model->error, c.error) << c.what;
    EXPECT_TRUE(model->mesh.positions.empty()) << c.what;
    EXPECT_TRUE(loggedFor(log.lines(), path, c.logged)) << c.what;
  }
  // The untouched GLB loads.
  EXPECT_EQ(loadGltf(glbPath)->error, "");
}

TEST_F(Q3dGltf, SkipsWhatReferencesPastItsList) {
  // References past their lists cost what uses them, not the model.
  const struct {
    const char* what;
    void (*damage)(GltfWriter&);
    // 4 and 6 are the whole quad. 4 and 3 come from cases whose mesh is replaced by two primitives
    // without indices: the good one makes one triangle from its first three vertices, and the
    // damaged one adds nothing. The child case names a node that does not exist and the node
    // itself, and neither may add a copy.
    std::size_t vertices, indices;
  } cases[] = {
      {"a node's mesh", [](GltfWriter& w) { w.nodes.push_back("{\"mesh\":9}"); }, 4, 6},
      {"a node's child", [](GltfWriter& w) { w.nodes[0] = "{\"mesh\":0,\"children\":[9,0]}"; }, 4,
       6},
      {"a view's buffer",
       [](GltfWriter& w) {
         // addQuad has made views and accessors 0 to 3, so the view and the accessor pushed here
         // are both number 4.
         w.views.push_back("{\"buffer\":9,\"byteLength\":48}");
         w.accessors.push_back("{\"bufferView\":4,\"componentType\":5126,\"count\":4,"
                               "\"type\":\"VEC3\"}");
         w.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0}},{\"attributes\":{"
                       "\"POSITION\":4}}]}";
       },
       4, 3},
      {"a stride shorter than an element",
       [](GltfWriter& w) {
         // An element of three floats takes 12 bytes, so with a stride of 4 the elements would
         // overlap.
         w.views.push_back("{\"buffer\":0,\"byteLength\":48,\"byteStride\":4}");
         w.accessors.push_back("{\"bufferView\":4,\"componentType\":5126,\"count\":4,"
                               "\"type\":\"VEC3\"}");
         w.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0}},{\"attributes\":{"
                       "\"POSITION\":4}}]}";
       },
       4, 3},
      {"a view past its buffer",
       [](GltfWriter& w) {
         // The offset is 2 to the power of 32. Cut to 32 bits it would be 0, and the view would
         // seem to fit.
         w.views.push_back("{\"buffer\":0,\"byteOffset\":4294967296,\"byteLength\":48}");
         w.accessors.push_back("{\"bufferView\":4,\"componentType\":5126,\"count\":4,"
                               "\"type\":\"VEC3\"}");
         w.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0}},{\"attributes\":{"
                       "\"POSITION\":4}}]}";
       },
       4, 3},
      {"an accessor offset past its view",
       [](GltfWriter& w) {
         // The offset is the largest unsigned 64-bit number. Adding the 12 bytes of the one
         // element wraps to 11, which would seem to lie within the 48-byte view, so the check must
         // not depend on that sum.
         w.accessors.push_back("{\"bufferView\":0,\"byteOffset\":18446744073709551615,"
                               "\"componentType\":5126,\"count\":1,\"type\":\"VEC3\"}");
         w.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0}},{\"attributes\":{"
                       "\"POSITION\":4}}]}";
       },
       4, 3},
      {"a texture's image and a material's texture",
       [](GltfWriter& w) {
         // Texture 0 exists but its image does not, while texture 7 does not exist at all. Both
         // slots must end up empty.
         w.textures = {"{\"source\":9}"};
         w.materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}},"
                        "\"emissiveTexture\":{\"index\":7}}"};
       },
       4, 6},
  };
  for (const auto& c : cases) {
    GltfWriter w;
    const Quad q = addQuad(w);
    w.meshes.push_back("{\"primitives\":[" + primitive(q) + "]}");
    w.nodes.push_back("{\"mesh\":0}");
    c.damage(w);
    const std::string path = tmp.file("refs.gltf");
    w.writeGltf(path, "refs.bin");
    const auto model = loadGltf(path);
    ASSERT_EQ(model->error, "") << c.what;
    EXPECT_EQ(model->mesh.positions.size(), c.vertices) << c.what;
    EXPECT_EQ(model->mesh.indices.size(), c.indices) << c.what;
    // Only the last case has materials; for the others this loop does nothing.
    for (const Material& m : model->materials) {
      EXPECT_EQ(m.baseColorTex, "") << c.what;
      EXPECT_EQ(m.emissiveTex, "") << c.what;
    }
  }
}

TEST_F(Q3dGltf, LoadsPicturesFromDataUrisViewsAndFiles) {
  // A remainder of 1 makes the base64 text end in "==", so decoding the padding is covered as
  // well. The picture for the view has remainder 0.
  const std::vector<std::uint8_t> png = pngWithSizeRemainder(1);
  ASSERT_FALSE(png.empty());
  const std::string text = base64(png);
  ASSERT_TRUE(text.ends_with("=="));
  GltfWriter w;
  const Quad q = addQuad(w);
  std::vector<std::uint8_t> viewPng = pngWithSizeRemainder(0);
  // The picture goes into the same buffer as the quad, as a view that no accessor uses.
  const int pngView = w.addView(viewPng.data(), viewPng.size());
  // The first name needs its "%20" decoded to be found. The second is used in a URI just as it is,
  // because one digit after '%' makes no escape.
  for (const char* name : {"my tex.png", "grey%4"})
    std::ofstream(tmp.file(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  w.images = {"{\"uri\":\"data:image/png;base64," + text + "\"}",
              "{\"uri\":\"data:application/x-picture;base64," + text + "\"}",
              "{\"bufferView\":" + std::to_string(pngView) + ",\"mimeType\":\"image/png\"}",
              "{\"uri\":\"my%20tex.png\"}", "{\"uri\":\"missing.png\"}",
              // A '%' among the last two characters is copied as it is.
              "{\"uri\":\"grey%4\"}"};
  // Texture i shows image i, so the texture numbers in the materials below are image numbers too.
  for (int i = 0; i < 6; ++i)
    w.textures.push_back("{\"source\":" + std::to_string(i) + "}");
  w.materials = {
      "{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},"
      "\"metallicRoughnessTexture\":{\"index\":2}},\"emissiveTexture\":{\"index\":1},"
      "\"emissiveFactor\":[0,0,0],\"normalTexture\":{\"index\":3,\"scale\":0.5},"
      "\"occlusionTexture\":{\"index\":4,\"strength\":0.25},\"alphaMode\":\"MASK\","
      "\"alphaCutoff\":0.3,\"doubleSided\":true}",
      "{\"extensions\":{\"KHR_materials_pbrSpecularGlossiness\":{\"diffuseFactor\":[0.5,0.25,1,"
      "0.5],\"glossinessFactor\":0.75}}}",
      "{\"emissiveFactor\":[0,2,0],\"extensions\":{\"KHR_materials_emissive_strength\":{"
      "\"emissiveStrength\":3}},\"normalTexture\":{\"index\":5}}"};
  w.meshes.push_back("{\"primitives\":[" + primitive(q, 0) + "]}");
  w.nodes.push_back("{\"mesh\":0}");
  const std::string path = tmp.file("tex.gltf");
  w.writeGltf(path, "tex.bin");
  const auto model = loadModel(path);
  ASSERT_EQ(model->error, "");
  ASSERT_EQ(model->materials.size(), 3u);
  const Material& m = model->materials[0];
  // A cache key is made of the path, the image's index and a letter: "s" for base colour and
  // emissive maps, "l" for metal-rough and normal maps.
  const std::string key = "model:" + path + "#";
  EXPECT_EQ(m.baseColorTex, key + "0|s");
  EXPECT_EQ(m.emissiveTex, key + "1|s");
  EXPECT_EQ(m.metalRoughTex, key + "2|l");
  EXPECT_TRUE(m.metalRoughPacked);
  EXPECT_EQ(m.normalTex, key + "3|l");
  EXPECT_EQ(m.normalScale, 0.5f);
  EXPECT_EQ(m.occlusionTex, "") << "a picture that cannot be read leaves its slot empty";
  EXPECT_EQ(m.occlusionStrength, 0.25f);
  // An emissive map with a black factor: the map alone decides.
  EXPECT_EQ(m.emissive, (vec3{1, 1, 1}));
  EXPECT_EQ(m.emissiveStrength, 1);
  EXPECT_EQ(m.alphaMode, 1);
  EXPECT_FLOAT_EQ(m.alphaCutoff, 0.3f);
  EXPECT_TRUE(m.doubleSided);
  EXPECT_EQ(m.metallic, 1) << "the format's defaults";
  EXPECT_EQ(m.roughness, 1);
  for (const char* k : {"0|s", "1|s", "2|l", "3|l"}) {
    const auto texture = findTexture(key + k);
    ASSERT_NE(texture, nullptr) << k;
    // The pictures are made 2 pixels high, so this shows that they were really decoded.
    EXPECT_EQ(texture->levels[0].height, 2) << k;
  }
  const Material& sg = model->materials[1];
  // The older specular-glossiness extension is turned into the usual values: the fourth diffuse
  // number becomes the opacity, metallic is 0, and roughness is 1 - 0.75 = 0.25.
  EXPECT_EQ(sg.baseColor, (vec3{0.5f, 0.25f, 1}));
  EXPECT_EQ(sg.opacity, 0.5f);
  EXPECT_EQ(sg.metallic, 0);
  EXPECT_FLOAT_EQ(sg.roughness, 0.25f);
  // Without an emissive map the factor is kept as it is, even above 1, and the strength stays a
  // separate number instead of being multiplied in.
  EXPECT_EQ(model->materials[2].emissive, (vec3{0, 2, 0}));
  EXPECT_EQ(model->materials[2].emissiveStrength, 3);
  EXPECT_EQ(model->materials[2].normalTex, key + "5|l");
  // Images 0, 1, 2, 3 and 5 were read; number 4 names a file that does not exist.
  EXPECT_EQ(model->textures.size(), 5u);

  // Cached by path: the second load parses nothing, even of a changed file.
  std::ofstream(path) << "{ broken";
  // Compares the pointers, so an equal model read a second time would not pass.
  EXPECT_EQ(loadModel(path), model);
  // Evicted, the model is read again and its pictures leave the cache.
  EXPECT_EQ(evictModels(nowSeconds() + 1), 1u);
  // The model was evicted although the test still holds it. Its pictures can no longer be found by
  // key but remain reachable through the held model, as the last check shows.
  EXPECT_EQ(findTexture(key + "0|s"), nullptr);
  const auto again = loadModel(path);
  EXPECT_NE(again, model);
  // A load that fails still returns a model, with the error in it; only the empty path gives null.
  EXPECT_EQ(again->error, "Could not parse glTF file");
  EXPECT_EQ(loadModel(""), nullptr);
  // Held models keep their pictures alive.
  EXPECT_EQ(model->textures[0].second->levels[0].height, 2);
}

// `nodes` nodes, each placing one quad mesh moved by its index in x.
GltfWriter instancedQuads(int nodes) {
  GltfWriter w;
  const Quad q = addQuad(w);
  w.meshes.push_back("{\"primitives\":[" + primitive(q) + "]}");
  // The whole move in x sets each node's vertices apart, so a wrong order or offset shows in the
  // positions.
  for (int i = 0; i < nodes; ++i)
    w.nodes.push_back("{\"mesh\":0,\"translation\":[" + std::to_string(i) + ",0,0]}");
  return w;
}

TEST_F(Q3dGltf, InstancedNodesCostWorkInProportionToTheirNumber) {
  // Growing the vertex arrays by one node at a time copies every vertex
  // before it: ten times the nodes would then ask for a hundred times the
  // bytes. Each run's bytes are counted while the loader runs.
  std::size_t bytes[2] = {0, 0};
  const int counts[2] = {2'000, 20'000};
  for (int k = 0; k < 2; ++k) {
    const std::string path = tmp.file("nodes" + std::to_string(k) + ".glb");
    instancedQuads(counts[k]).writeGlb(path);
    // Declared outside the block so that the model outlives the watch, which covers the load alone
    // and not the writing of the file.
    std::shared_ptr<Model> model;
    {
      tarn::testing::AllocationWatch watch;
      model = loadGltf(path);
      bytes[k] = watch.bytes();
    }
    ASSERT_EQ(model->error, "");
    ASSERT_EQ(model->mesh.positions.size(), 4u * std::size_t(counts[k]));
    EXPECT_EQ(model->mesh.indices.size(), 6u * std::size_t(counts[k]));
    // The last node's far corner, placed by its own translation.
    EXPECT_EQ(model->mesh.positions.back(), (vec3{float(counts[k] - 1), 1, 0}));
  }
  // Guards the division, and fails if the watch counted nothing.
  ASSERT_GT(bytes[0], 0u);
  // Work in proportion to the nodes gives a ratio near 10 and copying everything for each node
  // gives one near 100. The limit of 15 leaves room for arrays that grow in steps.
  const double growth = double(bytes[1]) / double(bytes[0]);
  EXPECT_LT(growth, 15.0) << bytes[0] << " then " << bytes[1] << " bytes";
}

TEST_F(Q3dGltf, ClosesTheGapsThatDroppedTrianglesLeaveInEveryList) {
  // Each node places a quad whose second triangle has an index past its
  // vertices (material 1) and a whole quad (material 0): the lists take
  // turns node after node, and the first keeps half the indices it had
  // room for.
  constexpr int kNodes = 3'000;
  GltfWriter w;
  const Quad q = addQuad(w);
  // Index 9 is past the four vertices, so this list keeps three of its six indices.
  const int bad = w.indices({0, 1, 2, 0, 2, 9});
  w.meshes.push_back("{\"primitives\":[" + primitive(q, 1, 4, bad) + "," + primitive(q, 0) + "]}");
  w.materials = {"{}", "{}"};
  for (int i = 0; i < kNodes; ++i)
    w.nodes.push_back("{\"mesh\":0,\"translation\":[" + std::to_string(i) + "," +
                      std::to_string(i % 7) + ",0]}");
  const std::string path = tmp.file("gaps.glb");
  w.writeGlb(path);
  const auto model = loadGltf(path);
  ASSERT_EQ(model->error, "");
  const Mesh& m = model->mesh;
  ASSERT_EQ(m.positions.size(), 8u * kNodes);
  // Material 1 is used first and so comes first, with 3 * 3000 = 9000 indices. Room for whole
  // quads would have been 18000, so material 0 starting at 9000 shows that the gap is closed.
  ASSERT_EQ(m.primitives,
            (std::vector<Primitive>{{0, 3 * kNodes, 1}, {3 * kNodes, 6 * kNodes, 0}}));
  for (int i = 0; i < kNodes; ++i) {
    // Each node has eight vertices: the quad with the bad index from `base`, the whole one from
    // `base` + 4. Assertions are used so that one mistake does not give thousands of messages.
    const auto base = static_cast<std::uint32_t>(8 * i);
    const vec3 at{float(i), float(i % 7), 0};
    ASSERT_EQ(m.positions[base + 2], (vec3{at.x + 1, at.y + 1, 0})) << i;
    ASSERT_EQ(m.positions[base + 4], at) << i;
    ASSERT_EQ(m.normals[base + 5], (vec3{0, 0, 1})) << i;
    ASSERT_EQ(m.uvs[base + 6], (vec2{1, 0})) << i;
    const std::uint32_t* first = &m.indices[std::size_t(3 * i)];
    ASSERT_EQ(std::vector<std::uint32_t>(first, first + 3),
              (std::vector<std::uint32_t>{base, base + 1, base + 2}))
        << i;
    // The second list starts after the whole of the first, not after each node's share, hence 3 *
    // kNodes before its own six indices per node.
    const std::uint32_t* second = &m.indices[std::size_t(3 * kNodes + 6 * i)];
    ASSERT_EQ(
        std::vector<std::uint32_t>(second, second + 6),
        (std::vector<std::uint32_t>{base + 4, base + 5, base + 6, base + 4, base + 6, base + 7}))
        << i;
  }
  EXPECT_EQ(m.boundsMin, (vec3{0, 0, 0}));
  // The last node is moved by 2999 in x and the largest move in y is 6; the quad's far corner adds
  // 1 to each.
  EXPECT_EQ(m.boundsMax, (vec3{float(kNodes), 7, 0}));
}

TEST_F(Q3dGltf, RefusesModelsOverTheSizeCapsBeforeBuildingThem) {
  // Many nodes placing one mesh multiply a small file into a huge model.
  GltfWriter manyVertices;
  {
    // 65,536 vertices placed 256 times make exactly the cap of 16,777,216, so the 257th node is
    // the first to go over it.
    std::vector<float> positions(65'536 * 3);
    for (std::size_t i = 0; i < positions.size(); ++i)
      positions[i] = float(i % 7);
    const int pos = manyVertices.floats(positions, "VEC3", 3);
    manyVertices.meshes.push_back(
        "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + "}}]}");
    manyVertices.nodes.assign(257, "{\"mesh\":0}"); // 16,842,752 vertices
  }
  GltfWriter manyTriangles;
  {
    const int pos = manyTriangles.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
    // One byte per index and three per triangle make a million triangles from 3 MB. With three
    // vertices per node the vertex cap is far off, so only the triangle cap can refuse this file.
    std::vector<std::uint8_t> indices(3'000'000);
    for (std::size_t i = 0; i < indices.size(); ++i)
      indices[i] = std::uint8_t(i % 3);
    const int idx = manyTriangles.addAccessor(manyTriangles.addView(indices.data(), indices.size()),
                                              5121, indices.size(), "SCALAR");
    manyTriangles.meshes.push_back(
        "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
        "},\"indices\":" + std::to_string(idx) + "}]}");
    manyTriangles.nodes.assign(34, "{\"mesh\":0}"); // 34,000,000 triangles
  }
  const struct {
    const char* what;
    // A reference, so the large buffers are not copied into the table.
    const GltfWriter& writer;
    const char* error;
  } cases[] = {
      {"vertices", manyVertices, "glTF model is too large: more than 16777216 vertices"},
      {"triangles", manyTriangles, "glTF model is too large: more than 33554432 triangles"},
  };
  for (const auto& c : cases) {
    const std::string path = tmp.file(std::string(c.what) + ".glb");
    c.writer.writeGlb(path);
    std::shared_ptr<Model> model;
    // Counts the bytes requested during the load, which must stay below 64 MiB. The positions of
    // the first model alone would take 16,842,752 * 12 bytes, about 202 MB, so the refusal has to
    // come before the arrays are made.
    std::size_t asked = 0;
    {
      tarn::testing::AllocationWatch watch;
      model = loadGltf(path);
      asked = watch.bytes();
    }
    EXPECT_EQ(model->error, c.error) << c.what;
    EXPECT_TRUE(model->mesh.positions.empty()) << c.what;
    EXPECT_TRUE(model->mesh.indices.empty()) << c.what;
    // Reading the file takes a few times its size; the model would take
    // hundreds of megabytes.
    EXPECT_LT(asked, std::size_t(64) << 20) << c.what;
  }
}

TEST_F(Q3dGltf, ABadPictureInADataUriCostsOnlyItsTexture) {
  const std::vector<std::uint8_t> png = pngWithSizeRemainder(0);
  ASSERT_FALSE(png.empty());
  const std::string good = base64(png);
  // Swapping one character keeps the length a multiple of four, so only the check of the alphabet
  // can find this fault.
  std::string middle = good;
  middle[middle.size() / 2] = '*';
  GltfWriter w;
  const Quad q = addQuad(w);
  // A character outside the alphabet first and halfway; a good picture
  // whose URI has an escaped '/' as JSON allows.
  w.images = {"{\"uri\":\"data:image/png;base64,!" + good + "\",\"name\":\"first\"}",
              "{\"uri\":\"data:image/png;base64," + middle + "\"}",
              "{\"uri\":\"data:image\\/png;base64," + good + "\"}"};
  w.textures = {"{\"source\":0}", "{\"source\":1}", "{\"source\":2}"};
  // The two bad pictures go to base colour and metal-rough and the good one to emissive, so one
  // material shows both outcomes. The name and the colour factor must survive.
  w.materials = {"{\"name\":\"Painted\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{"
                 "\"index\":0},\"metallicRoughnessTexture\":{\"index\":1},"
                 "\"baseColorFactor\":[0.5,0.5,0.5,1]},\"emissiveTexture\":{\"index\":2}}"};
  w.meshes.push_back("{\"primitives\":[" + primitive(q, 0) + "]}");
  w.nodes.push_back("{\"mesh\":0}");
  const std::string path = tmp.file("badpicture.gltf");
  w.writeGltf(path, "badpicture.bin");
  tarn::testing::LogCapture log;
  const auto model = loadGltf(path);
  ASSERT_EQ(model->error, "");
  EXPECT_EQ(model->mesh.indices.size(), 6u);
  ASSERT_EQ(model->materials.size(), 1u);
  const Material& m = model->materials[0];
  EXPECT_EQ(m.name, "Painted");
  EXPECT_EQ(m.baseColor, (vec3{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(m.baseColorTex, "");
  EXPECT_EQ(m.metalRoughTex, "");
  // The good picture keeps its own index, 2, in the key; the failed ones before it do not shift
  // the numbers.
  EXPECT_EQ(m.emissiveTex, "model:" + path + "#2|s");
  ASSERT_NE(findTexture(m.emissiveTex), nullptr);
  const std::vector<std::string> lines = log.lines();
  // The log names an image by its index and adds its name in brackets if it has one.
  for (const char* name : {"image 0 (first)", "image 1"}) {
    const bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(path) != std::string::npos && line.find(name) != std::string::npos;
    });
    EXPECT_TRUE(named) << name;
  }
}

// Releases a reader stuck opening a FIFO after a generous wait, so that a
// loader that opens one fails the test instead of hanging it.
class FifoGuard {
public:
  // Starts the watch at once, so the guard has to be made before the load that it watches.
  explicit FifoGuard(std::string fifo) : fifo_(std::move(fifo)), thread_([this] { watch(); }) {}
  // Joins the thread when a test leaves early through a failed assertion; destroying a std::thread
  // that is still joinable would end the program.
  ~FifoGuard() { finish(); }
  // The thread holds `this`, so a copy would leave it working on the wrong object.
  FifoGuard(const FifoGuard&) = delete;
  FifoGuard& operator=(const FifoGuard&) = delete;
  // Ends the watch; true when the guard had to release a waiting reader.
  bool finish() {
    {
      // The lock is dropped before the join. watch() needs the mutex to wake up and return, so
      // joining while holding it would block both threads for good.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    // The destructor calls finish() again after the test has done so, and the check makes that
    // second call harmless. After the join no other thread writes `released_`, so it is read
    // without the lock.
    if (thread_.joinable()) thread_.join();
    return released_;
  }

private:
  void watch() {
    std::unique_lock lock(mutex_);
    // wait_for returns the condition's value: true if finish() came within 20 seconds, false if
    // the time ran out. Testing `done_` also covers a finish() that came before the wait began,
    // and wake-ups without a cause.
    if (wake_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) return;
    // Succeeds only while someone waits to read.
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    // Opening the write end lets the blocked open for reading return, and closing it gives that
    // reader an end of file. With no reader the non-blocking open fails at once, and nothing is
    // recorded.
    if (fd >= 0) {
      released_ = true;
      ::close(fd);
    }
  }
  std::string fifo_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool released_ = false;
  // Has to stay the last member. Members are initialised in the order they are declared, and
  // watch() uses the mutex, the condition and the flags as soon as the thread starts.
  std::thread thread_;
};

TEST_F(Q3dGltf, ReadsBuffersAndPicturesFromTheModelsFolderOnly) {
  // The model's folder holds the files a model may use, links, a FIFO and
  // a folder; beside the folder lie files it must not reach.
  const fs::path home = tmp.path() / "model";
  fs::create_directories(home / "sub");
  // Folders with the extensions of files, so the name gives no hint and the loader has to look at
  // what kind of entry it is.
  fs::create_directories(home / "dir.bin");
  fs::create_directories(home / "dir.png");
  GltfWriter w;
  const Quad q = addQuad(w);
  w.meshes.push_back("{\"primitives\":[" + primitive(q, 0) + "]}");
  w.nodes.push_back("{\"mesh\":0}");
  const std::vector<std::uint8_t> png = pngWithSizeRemainder(0);
  auto put = [](const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  // The files outside hold the same valid bytes as those inside, so a refusal can only be due to
  // where they lie.
  for (const fs::path& folder : {home, home / "sub", tmp.path()}) {
    put(folder / (folder == tmp.path() ? "outside.bin" : "in.bin"), w.bin);
    put(folder / (folder == tmp.path() ? "outside.png" : "in.png"), png);
  }
  for (const char* ext : {".bin", ".png"}) {
    // One link points to a file within the folder and one to a file beside the folder. The first
    // must be read, so links cannot simply be refused.
    fs::create_symlink(home / (std::string("in") + ext), home / (std::string("inlink") + ext));
    fs::create_symlink(tmp.path() / (std::string("outside") + ext),
                       home / (std::string("outlink") + ext));
    ASSERT_EQ(::mkfifo((home / (std::string("pipe") + ext)).c_str(), 0600), 0);
  }
  // "%2e%2e" decodes to "..", so the path has to be judged after decoding. "in*%00x" decodes to a
  // good name, a NUL and an x; handed on as a C string it would end at the NUL and open the good
  // file.
  const struct {
    const char* what;
    const char* uri; // '*' stands for the extension
    bool read;
  } cases[] = {
      {"beside the model", "in*", true},
      {"in a subfolder", "sub/in*", true},
      {"a link to a file inside", "inlink*", true},
      {"the parent folder", "../outside*", false},
      {"the parent folder, escaped", "%2e%2e/outside*", false},
      {"a NUL cutting the name", "in*%00x", false},
      {"a link out of the folder", "outlink*", false},
      {"a FIFO", "pipe*", false},
      {"a folder", "dir*", false},
  };
  // Works on its own copy of the URI. Each one must contain a '*', because replace throws when
  // find gives no position.
  auto uriOf = [](std::string uri, const std::string& ext) {
    return uri.replace(uri.find('*'), 1, ext);
  };
  int n = 0;
  for (const auto& c : cases) {
    {
      // The buffer named by the case.
      const std::string path = (home / ("b" + std::to_string(n) + ".gltf")).string();
      // Only the JSON is written; the buffer file it names is already in place.
      std::ofstream(path) << w.json(uriOf(c.uri, ".bin"));
      FifoGuard guard((home / "pipe.bin").string());
      const auto model = loadGltf(path);
      EXPECT_FALSE(guard.finish()) << c.what << ": the loader waited on a FIFO";
      // A buffer that may not be read fails the whole model, unlike a picture, which below costs
      // only its slot.
      EXPECT_EQ(model->error, c.read ? "" : "Could not load glTF buffers") << c.what;
      EXPECT_EQ(model->mesh.indices.size(), c.read ? 6u : 0u) << c.what;
    }
    {
      // The picture named by the case, with the buffer beside the model.
      GltfWriter pictured = w;
      pictured.images = {"{\"uri\":\"" + uriOf(c.uri, ".png") + "\"}"};
      pictured.textures = {"{\"source\":0}"};
      pictured.materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}"};
      const std::string path = (home / ("p" + std::to_string(n) + ".gltf")).string();
      // The buffer is the good one here, so the picture is the only thing that can be refused.
      std::ofstream(path) << pictured.json("in.bin");
      FifoGuard guard((home / "pipe.png").string());
      const auto model = loadGltf(path);
      EXPECT_FALSE(guard.finish()) << c.what << ": the loader waited on a FIFO";
      ASSERT_EQ(model->error, "") << c.what;
      ASSERT_EQ(model->materials.size(), 1u) << c.what;
      EXPECT_EQ(model->materials[0].baseColorTex.empty(), !c.read) << c.what;
    }
    // The number gives each case its own file name. Picture keys contain the path, so a picture
    // cached for one case cannot be found for another.
    ++n;
  }
}

TEST(Q3dGltfMaths, InverseAndFolders) {
  // The fourth row is never set here, so an inverse exists only because a new mat4 is the
  // identity. The upper left 3 by 3 part has determinant 2 * (1 * 1 - 3 * -1) = 8.
  mat4 m;
  m(0, 0) = 2;
  m(1, 2) = 3;
  m(0, 3) = 5;
  m(2, 1) = -1;
  const mat4 r = inverse(m) * m;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      EXPECT_NEAR(r(row, col), row == col ? 1 : 0, 1e-6) << row << col;
  // A row of zeros makes the determinant 0. The inverse is then a plain mat4{}, the identity, and
  // not a matrix of infinities.
  mat4 singular = m;
  for (int col = 0; col < 4; ++col)
    singular(2, col) = 0;
  EXPECT_EQ(inverse(singular), mat4{});
  // The last separator is kept, so a file name can be appended directly. Both kinds of slash
  // count, and a bare name gives an empty folder.
  EXPECT_EQ(directoryOf("/a/b/c.gltf"), "/a/b/");
  EXPECT_EQ(directoryOf("a\\b.glb"), "a\\");
  EXPECT_EQ(directoryOf("plain.glb"), "");
}

} // namespace
} // namespace gltf_test
} // namespace tarn::q3d
