#pragma once
// What the glTF loader takes from a file's JSON text, in plain records: the
// accessors, views and buffers, meshes, nodes, materials, textures and
// images. Everything else the format holds (scenes, animations, skins,
// cameras, extras, other extensions) is skipped unread. Indices that point
// at other records are kept as written and checked where they are used, so
// a damaged reference costs what uses it, not the file.
#include "gfx/image.h"
#include "q3d/vec.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::q3d::gltf {

constexpr std::int32_t kNone = -1;

// Component types, as the format numbers them.
enum ComponentType : std::int32_t {
  kByte = 5120,
  kUnsignedByte = 5121,
  kShort = 5122,
  kUnsignedShort = 5123,
  kUnsignedInt = 5125,
  kFloat = 5126,
};

struct Accessor {
  std::int32_t bufferView = kNone; // none: every element reads as zeros
  std::uint64_t byteOffset = 0;
  std::uint64_t count = 0;
  std::int32_t componentType = kFloat;
  std::int32_t components = 1; // 1 for SCALAR up to 16 for MAT4
  bool normalized = false;
};

struct BufferView {
  std::int32_t buffer = kNone;
  std::uint64_t byteOffset = 0;
  std::uint64_t byteLength = 0;
  std::uint64_t byteStride = 0; // 0: the elements lie packed
};

struct Buffer {
  std::uint64_t byteLength = 0;
  bool hasUri = false;
  std::string uri; // escapes resolved, not percent-decoded
};

struct Primitive {
  std::int32_t mode = 4; // triangles
  std::int32_t position = kNone, normal = kNone, texcoord0 = kNone;
  std::int32_t indices = kNone;
  std::int32_t material = kNone;
};

struct Mesh {
  std::uint32_t firstPrimitive = 0; // into Document::primitives
  std::uint32_t primitiveCount = 0;
};

struct Node {
  mat4 local; // the node's matrix, or its translation, rotation and scale
  std::int32_t mesh = kNone;
  std::uint32_t firstChild = 0; // into Document::children
  std::uint32_t childCount = 0;
};

struct TextureRef {
  std::int32_t index = kNone;
  float amount = 1; // a normal map's scale, an occlusion map's strength
};

struct Material {
  std::string name;
  bool doubleSided = false;
  std::int32_t alphaMode = 0; // 0 opaque, 1 mask, 2 blend
  float alphaCutoff = 0.5f;
  vec3 emissive{0, 0, 0};
  bool hasEmissiveStrength = false;
  float emissiveStrength = 1;
  TextureRef emissiveTexture, normalTexture, occlusionTexture;
  // The core metallic-roughness model, with the format's defaults.
  bool hasMetallicRoughness = false;
  float baseColor[4] = {1, 1, 1, 1};
  float metallic = 1, roughness = 1;
  TextureRef baseColorTexture, metallicRoughnessTexture;
  // The specular-glossiness extension.
  bool hasSpecularGlossiness = false;
  float diffuse[4] = {1, 1, 1, 1};
  float glossiness = 1;
  TextureRef diffuseTexture;
};

struct Texture {
  std::int32_t source = kNone; // an image
};

struct Image {
  std::string name;
  std::string uri; // escapes resolved; empty without one
  std::int32_t bufferView = kNone;
};

struct Document {
  std::vector<Accessor> accessors;
  std::vector<BufferView> bufferViews;
  std::vector<Buffer> buffers;
  std::vector<Primitive> primitives; // of every mesh, mesh after mesh
  std::vector<Mesh> meshes;
  std::vector<std::uint32_t> children; // of every node, node after node
  std::vector<Node> nodes;
  std::vector<Material> materials;
  std::vector<Texture> textures;
  std::vector<Image> images;
};

// Room for `count` elements with its pages mapped at once: the loader's
// arrays grow with the model, and a fault per small page of fresh memory
// costs more than filling it.
template <class T> void reserveMapped(std::vector<T>& v, std::size_t count) {
  v.reserve(count);
  gfx::prefault(reinterpret_cast<std::byte*>(v.data()), count * sizeof(T));
}

// Reads a glTF JSON text. False when the text is no JSON object, or a member
// the loader reads is malformed, has the wrong type or an impossible value (a
// negative index, an unknown accessor type, a primitive whose index accessor
// is missing or has no data); `why` then says what and where, for the log.
bool readDocument(const std::uint8_t* text, std::size_t size, Document& doc, std::string& why);

} // namespace tarn::q3d::gltf
