// The glTF reader. The JSON text is read into plain records (gltf_document),
// buffers come from the GLB's binary chunk, data URIs or files in the
// model's folder, and pictures go through the texture cache's hardened
// decoders. Everything read from the file is range-checked here.
#include "q3d/model.h"

#include "core/base/log.h"
#include "q3d/file_bytes.h"
#include "q3d/gltf_document.h"
#include "q3d/gltf_files.h"
#include "q3d/texture_cache.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

namespace tarn::q3d {

namespace {

namespace fs = std::filesystem;

// Model and buffer files larger than this are refused.
constexpr std::uintmax_t kMaxModelFileBytes = 1ull << 30;
// Reading the JSON text takes about six times its size.
constexpr std::size_t kMaxJsonBytes = 128u << 20;
// The most one merged model may hold, counted before anything is built: a
// few hundred instances of a big mesh would otherwise take gigabytes.
constexpr std::uint64_t kMaxModelVertices = 1u << 24;
constexpr std::uint64_t kMaxModelTriangles = 1u << 25;

const char* const kCannotParse = "Could not parse glTF file";
const char* const kCannotLoadBuffers = "Could not load glTF buffers";

// A name for a log line: control characters (a NUL above all) as '?'.
std::string printable(std::string name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return name;
}

// ---- the file's parts ----

struct Bytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

struct FileParts {
  Bytes json;
  Bytes bin; // a GLB's binary chunk; none in a .gltf
};

std::uint32_t u32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// The kind of file comes from its first bytes, not its name.
std::optional<FileParts> splitFile(const std::vector<std::uint8_t>& bytes) {
  FileParts parts;
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "glTF", 4) != 0) {
    parts.json = {bytes.data(), bytes.size()};
    return parts;
  }
  constexpr std::uint32_t kJsonChunk = 0x4E4F534A, kBinChunk = 0x004E4942;
  if (bytes.size() < 20 || u32At(bytes, 4) != 2) return std::nullopt;
  const std::size_t length = std::min<std::size_t>(u32At(bytes, 8), bytes.size());
  const std::size_t jsonSize = u32At(bytes, 12);
  if (length < 20 || u32At(bytes, 16) != kJsonChunk || jsonSize > length - 20) return std::nullopt;
  parts.json = {bytes.data() + 20, jsonSize};
  // Chunks start on four-byte boundaries.
  const std::size_t next = 20 + (jsonSize + 3) / 4 * 4;
  if (next <= length && length - next >= 8 && u32At(bytes, next + 4) == kBinChunk) {
    const std::size_t binSize = u32At(bytes, next);
    if (binSize <= length - next - 8) parts.bin = {bytes.data() + next + 8, binSize};
  }
  return parts;
}

// ---- base64 and URIs ----

bool decodeBase64(std::string_view text, std::vector<std::uint8_t>& out) {
  std::size_t pad = 0;
  for (std::size_t k = text.size(); k > 0 && pad < 2 && text[k - 1] == '='; --k)
    ++pad;
  const std::size_t size = text.size() / 4 * 3 + text.size() % 4 * 3 / 4;
  if (size < pad) return false;
  out.assign(size - pad, 0);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t written = 0;
  for (std::size_t i = 0; i < text.size() && written < out.size(); ++i) {
    const char c = text[i];
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      return false;
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[written++] = static_cast<std::uint8_t>(acc >> bits);
    }
  }
  return written == out.size();
}

// The bytes of a data URI: the base64 text after its first ','.
bool dataUriBytes(const std::string& uri, std::vector<std::uint8_t>& out) {
  const std::size_t comma = uri.find(',');
  return comma != std::string::npos && decodeBase64(std::string_view(uri).substr(comma + 1), out);
}

std::string percentDecode(const std::string& uri) {
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && uri.size() - i >= 3) {
      const char two[3] = {uri[i + 1], uri[i + 2], 0};
      out.push_back(static_cast<char>(std::strtol(two, nullptr, 16)));
      i += 2;
    } else {
      out.push_back(uri[i]);
    }
  }
  return out;
}

// ---- buffers ----

struct Buffers {
  std::vector<Bytes> data;                     // by buffer index
  std::vector<std::vector<std::uint8_t>> kept; // what data points into, beside the file's bytes
};

// A buffer file named by `uri`, from the model's folder only, never outside
// it, however the name is written. Empty, with the reason, when not read.
std::string readBufferFile(const std::string& uri, const std::string& path,
                           std::vector<std::uint8_t>& out) {
  const std::string folder = directoryOf(path);
  std::string why;
  const std::string file = fileInModelFolder(folder, folder + percentDecode(uri), &why);
  if (file.empty()) return "file " + printable(uri) + " is not read: " + why;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec || size > kMaxModelFileBytes) return "file " + printable(uri) + " is too large";
  out = readFileBytes(file);
  if (out.size() != size) return "file " + printable(uri) + " cannot be read whole";
  return {};
}

// Every buffer's bytes, each at least as long as the file says.
std::optional<Buffers> loadBuffers(const gltf::Document& doc, const FileParts& parts,
                                   const std::string& path) {
  Buffers buffers;
  buffers.data.reserve(doc.buffers.size());
  buffers.kept.reserve(doc.buffers.size());
  for (std::size_t i = 0; i < doc.buffers.size(); ++i) {
    const gltf::Buffer& b = doc.buffers[i];
    Bytes bytes;
    std::string why;
    if (!b.hasUri) {
      // Only a GLB's first buffer may leave its URI out: it is the binary chunk.
      if (i == 0 && parts.bin.data)
        bytes = parts.bin;
      else
        why = "has neither a URI nor a binary chunk";
    } else {
      std::vector<std::uint8_t>& kept = buffers.kept.emplace_back();
      if (!b.uri.starts_with("data:"))
        why = readBufferFile(b.uri, path, kept);
      else if (!dataUriBytes(b.uri, kept))
        why = "has a data URI that is not base64";
      bytes = {kept.data(), kept.size()};
    }
    if (why.empty() && bytes.size < b.byteLength) why = "is shorter than its stated length";
    if (!why.empty()) {
      core::logLine("q3d", "glTF " + path + ": buffer " + std::to_string(i) + " " + why);
      return std::nullopt;
    }
    bytes.size = static_cast<std::size_t>(b.byteLength);
    buffers.data.push_back(bytes);
  }
  return buffers;
}

// The bytes of a buffer view, when it lies inside its buffer.
std::optional<Bytes> viewBytes(const gltf::Document& doc, const Buffers& buffers,
                               std::int32_t view) {
  if (view < 0 || static_cast<std::size_t>(view) >= doc.bufferViews.size()) return std::nullopt;
  const gltf::BufferView& bv = doc.bufferViews[static_cast<std::size_t>(view)];
  if (bv.buffer < 0 || static_cast<std::size_t>(bv.buffer) >= buffers.data.size())
    return std::nullopt;
  const Bytes& data = buffers.data[static_cast<std::size_t>(bv.buffer)];
  if (bv.byteOffset > data.size || bv.byteLength > data.size - bv.byteOffset) return std::nullopt;
  return Bytes{data.data + bv.byteOffset, static_cast<std::size_t>(bv.byteLength)};
}

// ---- checked accessor reading ----

struct AccessorView {
  const std::uint8_t* data = nullptr; // null: every element reads as zeros
  std::size_t stride = 0;
  std::size_t count = 0;
  int components = 0;
  int componentType = 0;
  bool normalized = false;
};

int componentSize(int componentType) {
  switch (componentType) {
  case gltf::kByte:
  case gltf::kUnsignedByte:
    return 1;
  case gltf::kShort:
  case gltf::kUnsignedShort:
    return 2;
  default:
    return 4;
  }
}

// The accessor's elements when every one of them lies inside its view and
// buffer; nothing otherwise.
std::optional<AccessorView> viewOf(const gltf::Document& doc, const Buffers& buffers,
                                   std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= doc.accessors.size()) return std::nullopt;
  const gltf::Accessor& a = doc.accessors[static_cast<std::size_t>(index)];
  // No count the caps allow comes near this; larger ones would overflow below.
  if (a.count > (std::uint64_t{1} << 40)) return std::nullopt;
  AccessorView v;
  v.count = static_cast<std::size_t>(a.count);
  v.components = a.components;
  v.componentType = a.componentType;
  v.normalized = a.normalized;
  if (a.bufferView == gltf::kNone) return v; // no data: zeros, as the format says
  const std::optional<Bytes> view = viewBytes(doc, buffers, a.bufferView);
  if (!view) return std::nullopt;
  const std::size_t element =
      std::size_t(a.components) * std::size_t(componentSize(a.componentType));
  const std::uint64_t byteStride =
      doc.bufferViews[static_cast<std::size_t>(a.bufferView)].byteStride;
  const std::size_t stride = byteStride > 0 ? static_cast<std::size_t>(byteStride) : element;
  if (stride < element || byteStride > view->size) return std::nullopt;
  if (v.count > 0) {
    if (a.byteOffset > view->size) return std::nullopt;
    const std::size_t room = view->size - static_cast<std::size_t>(a.byteOffset);
    if (element > room || (v.count - 1) > (room - element) / stride) return std::nullopt;
  }
  v.data = view->data + a.byteOffset;
  v.stride = stride;
  return v;
}

float readComponent(const AccessorView& v, std::size_t element, int k) {
  if (!v.data || element >= v.count || k >= v.components) return 0;
  const std::uint8_t* p = v.data + element * v.stride;
  auto load = [&](auto zero) {
    decltype(zero) x;
    std::memcpy(&x, p + std::size_t(k) * sizeof x, sizeof x);
    return x;
  };
  switch (v.componentType) {
  case gltf::kFloat:
    return load(float{});
  case gltf::kUnsignedByte: {
    const float x = load(std::uint8_t{});
    return v.normalized ? x / 255.0f : x;
  }
  case gltf::kByte: {
    const float x = load(std::int8_t{});
    return v.normalized ? std::max(x / 127.0f, -1.0f) : x;
  }
  case gltf::kUnsignedShort: {
    const float x = load(std::uint16_t{});
    return v.normalized ? x / 65535.0f : x;
  }
  case gltf::kShort: {
    const float x = load(std::int16_t{});
    return v.normalized ? std::max(x / 32767.0f, -1.0f) : x;
  }
  case gltf::kUnsignedInt:
    return static_cast<float>(load(std::uint32_t{}));
  default:
    return 0;
  }
}

// ---- node placement ----

// World matrices of every node, parents first; a node that is its own
// ancestor (a damaged file) is placed from where the walk met it, so no
// cycle is followed twice.
std::vector<mat4> worldMatrices(const gltf::Document& doc) {
  const std::size_t n = doc.nodes.size();
  const auto childrenOf = [&](std::size_t i) {
    const gltf::Node& node = doc.nodes[i];
    return std::span<const std::uint32_t>(doc.children.data() + node.firstChild, node.childCount);
  };
  std::vector<std::int32_t> parent(n, -1);
  for (std::size_t i = 0; i < n; ++i)
    for (const std::uint32_t c : childrenOf(i))
      if (c < n && parent[c] < 0 && c != i) parent[c] = static_cast<std::int32_t>(i);
  std::vector<mat4> world;
  gltf::reserveMapped(world, n);
  world.resize(n);
  std::vector<char> done(n, 0);
  std::vector<std::size_t> stack;
  auto walkFrom = [&](std::size_t root) {
    world[root] = doc.nodes[root].local;
    done[root] = 1;
    stack.push_back(root);
    while (!stack.empty()) {
      const std::size_t at = stack.back();
      stack.pop_back();
      for (const std::uint32_t c : childrenOf(at)) {
        if (c >= n || done[c] || parent[c] != static_cast<std::int32_t>(at)) continue;
        world[c] = world[at] * doc.nodes[c].local;
        done[c] = 1;
        stack.push_back(c);
      }
    }
  };
  for (std::size_t i = 0; i < n; ++i)
    if (parent[i] < 0) walkFrom(i);
  for (std::size_t i = 0; i < n; ++i) // nodes on a cycle of parents
    if (!done[i]) walkFrom(i);
  return world;
}

// ---- pictures ----

struct Source {
  const gltf::Document& doc;
  const Buffers& buffers;
  const std::string& path;
};

std::shared_ptr<const Texture> decodeBytes(const std::uint8_t* bytes, std::size_t size, bool srgb) {
  if (!bytes || size == 0 || size > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  return decodeTexture(bytes, static_cast<std::int32_t>(size), srgb);
}

// How a log line names an image of the file.
std::string imageName(const std::string& path, std::int32_t index, const gltf::Image& image) {
  return "glTF " + path + ": image " + std::to_string(index) +
         (image.name.empty() ? std::string() : " (" + image.name + ")");
}

std::shared_ptr<const Texture> dataUriTexture(const std::string& uri, const std::string& what,
                                              bool srgb) {
  std::vector<std::uint8_t> bytes;
  if (!dataUriBytes(uri, bytes)) {
    core::logLine("q3d", what + " has a data URI that is not base64; it gets no texture");
    return nullptr;
  }
  return decodeBytes(bytes.data(), bytes.size(), srgb);
}

std::shared_ptr<const Texture> fileTexture(const std::string& uri, const std::string& path,
                                           const std::string& what, bool srgb) {
  const std::string folder = directoryOf(path);
  std::string why;
  const std::string file = fileInModelFolder(folder, folder + percentDecode(uri), &why);
  if (file.empty()) {
    core::logLine("q3d", what + ": file " + printable(uri) + " is not read: " + why);
    return nullptr;
  }
  return loadTextureFile(file, srgb);
}

// The image a texture shows, or kNone.
std::int32_t imageOf(const gltf::Document& doc, std::int32_t texture) {
  if (texture < 0 || static_cast<std::size_t>(texture) >= doc.textures.size()) return gltf::kNone;
  const std::int32_t source = doc.textures[static_cast<std::size_t>(texture)].source;
  return source >= 0 && static_cast<std::size_t>(source) < doc.images.size() ? source : gltf::kNone;
}

// The texture cache key of a texture's image, decoding it on a miss; empty
// when there is none or it cannot be decoded.
std::string modelTexture(const Source& from, std::int32_t texture, bool srgb) {
  const std::int32_t source = imageOf(from.doc, texture);
  if (source == gltf::kNone) return {};
  const gltf::Image& image = from.doc.images[static_cast<std::size_t>(source)];
  const std::string key =
      "model:" + from.path + "#" + std::to_string(source) + (srgb ? "|s" : "|l");
  if (findTexture(key)) return key;
  std::shared_ptr<const Texture> decoded;
  if (image.bufferView != gltf::kNone) {
    if (const auto bytes = viewBytes(from.doc, from.buffers, image.bufferView))
      decoded = decodeBytes(bytes->data, bytes->size, srgb);
  } else if (image.uri.starts_with("data:")) {
    decoded = dataUriTexture(image.uri, imageName(from.path, source, image), srgb);
  } else if (!image.uri.empty()) {
    decoded = fileTexture(image.uri, from.path, imageName(from.path, source, image), srgb);
  }
  putTexture(key, decoded);
  return decoded ? key : std::string();
}

Material convertMaterial(const Source& from, const gltf::Material& gm) {
  const gltf::Document& doc = from.doc;
  Material m;
  m.name = gm.name.empty() ? "Material" : gm.name;
  m.doubleSided = gm.doubleSided;
  m.alphaMode = gm.alphaMode;
  m.alphaCutoff = gm.alphaCutoff;
  m.emissive = gm.emissive;
  m.emissiveStrength = std::max({m.emissive.x, m.emissive.y, m.emissive.z}) > 0 ? 1.0f : 0.0f;
  if (gm.hasEmissiveStrength) m.emissiveStrength *= gm.emissiveStrength;
  if (imageOf(doc, gm.emissiveTexture.index) != gltf::kNone) {
    m.emissiveTex = modelTexture(from, gm.emissiveTexture.index, true);
    // The map alone decides the emission.
    if (!(m.emissiveStrength > 0)) m.emissiveStrength = 1;
    m.emissive = {std::max(m.emissive.x, 0.0f), std::max(m.emissive.y, 0.0f),
                  std::max(m.emissive.z, 0.0f)};
    if (!(std::max({m.emissive.x, m.emissive.y, m.emissive.z}) > 0)) m.emissive = {1, 1, 1};
  }
  if (imageOf(doc, gm.normalTexture.index) != gltf::kNone) {
    m.normalTex = modelTexture(from, gm.normalTexture.index, false);
    m.normalScale = gm.normalTexture.amount;
  }
  if (imageOf(doc, gm.occlusionTexture.index) != gltf::kNone) {
    m.occlusionTex = modelTexture(from, gm.occlusionTexture.index, false);
    m.occlusionStrength = gm.occlusionTexture.amount;
  }
  // A material without metallic-roughness values of its own but with the
  // specular-glossiness extension is read through the extension; every
  // other material is a metallic-roughness one, with the format's defaults.
  if (!gm.hasSpecularGlossiness || gm.hasMetallicRoughness) {
    m.baseColor = {gm.baseColor[0], gm.baseColor[1], gm.baseColor[2]};
    m.opacity = gm.baseColor[3];
    m.metallic = gm.metallic;
    m.roughness = gm.roughness;
    m.baseColorTex = modelTexture(from, gm.baseColorTexture.index, true);
    if (imageOf(doc, gm.metallicRoughnessTexture.index) != gltf::kNone) {
      m.metalRoughTex = modelTexture(from, gm.metallicRoughnessTexture.index, false);
      m.metalRoughPacked = true;
    }
  } else {
    m.baseColor = {gm.diffuse[0], gm.diffuse[1], gm.diffuse[2]};
    m.opacity = gm.diffuse[3];
    m.metallic = 0;
    m.roughness = 1 - gm.glossiness;
    m.baseColorTex = modelTexture(from, gm.diffuseTexture.index, true);
  }
  return m;
}

// ---- the merged mesh ----

// What one primitive of a mesh contributes, checked once however many
// nodes place the mesh.
struct PrimitivePlan {
  int material = -1;
  AccessorView positions;
  std::optional<AccessorView> normals, uvs, indices;
  bool hasNormals = false;
  bool indexed = false;
  std::size_t triangles = 0; // at most; triangles with a bad index are dropped
};

std::vector<PrimitivePlan> planMesh(const Source& from, const gltf::Mesh& mesh) {
  std::vector<PrimitivePlan> plans;
  for (std::uint32_t k = 0; k < mesh.primitiveCount; ++k) {
    const gltf::Primitive& prim = from.doc.primitives[mesh.firstPrimitive + k];
    if (prim.mode != 4) continue;
    if (prim.position == gltf::kNone) continue;
    const std::optional<AccessorView> pos = viewOf(from.doc, from.buffers, prim.position);
    // Positions that cannot be read; positions without data would be as
    // many zeros as the file claims, bounded by nothing it holds. A
    // primitive without vertices adds nothing, however many nodes place it.
    if (!pos || !pos->data || pos->count == 0 || pos->components < 3) continue;
    PrimitivePlan plan;
    plan.material = prim.material;
    plan.positions = *pos;
    // Short or damaged normals and texture coordinates take the defaults.
    plan.hasNormals = prim.normal != gltf::kNone;
    if (plan.hasNormals) plan.normals = viewOf(from.doc, from.buffers, prim.normal);
    if (prim.texcoord0 != gltf::kNone) plan.uvs = viewOf(from.doc, from.buffers, prim.texcoord0);
    plan.indexed = prim.indices != gltf::kNone;
    if (plan.indexed) {
      plan.indices = viewOf(from.doc, from.buffers, prim.indices);
      if (plan.indices && (!plan.indices->data || plan.indices->components != 1))
        plan.indices.reset();
      plan.triangles = plan.indices ? plan.indices->count / 3 : 0;
    } else {
      plan.triangles = pos->count / 3;
    }
    plans.push_back(plan);
  }
  return plans;
}

vec3 normalised(vec3 v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return len > 1e-20f ? vec3{v.x / len, v.y / len, v.z / len} : vec3{0, 0, 1};
}

// Element `j` of an accessor whose first `n` components are there; float
// data, the common case, is copied as it is.
inline void readElement(const AccessorView& v, std::size_t j, int n, float* out) {
  if (v.componentType == gltf::kFloat && v.data && j < v.count) {
    std::memcpy(out, v.data + j * v.stride, std::size_t(n) * sizeof(float));
    return;
  }
  for (int k = 0; k < n; ++k)
    out[k] = readComponent(v, j, k);
}

// Float data read straight, the common case; any other through the checks.
inline bool allFloats(const AccessorView* v, std::size_t count) {
  return v && v->data && v->componentType == gltf::kFloat && v->count >= count;
}

inline vec3 loadVec3(const AccessorView& v, std::size_t j) {
  float f[3];
  std::memcpy(f, v.data + j * v.stride, sizeof f);
  return {f[0], f[1], f[2]};
}

// The normal matrix: the inverse's upper 3 × 3, transposed.
inline vec3 placeNormal(const mat4& inv, const vec3& n) {
  return normalised({inv(0, 0) * n.x + inv(1, 0) * n.y + inv(2, 0) * n.z,
                     inv(0, 1) * n.x + inv(1, 1) * n.y + inv(2, 1) * n.z,
                     inv(0, 2) * n.x + inv(1, 2) * n.y + inv(2, 2) * n.z});
}

// The normals that the last node placing a primitive gave its vertices.
// Props scattered by many nodes mostly share a rotation and scale and differ
// only in where they stand: their normals come out the same, bit for bit,
// and are copied instead of worked out again.
struct PlacedNormals {
  std::array<float, 9> matrix{}; // the normal matrix they were placed by
  std::size_t first = 0;         // where they start in the mesh's normals
  bool known = false;
};

// The entries of the inverse that placeNormal reads.
std::array<float, 9> normalMatrix(const mat4& inv) {
  std::array<float, 9> m;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      m[std::size_t(row * 3 + col)] = inv(row, col);
  return m;
}

// Appends the primitive's normals placed by the inverse's transpose; without
// normals the vertices get (0, 0, 0), filled in from the faces later.
void appendNormals(const PrimitivePlan& plan, const mat4& inv, Mesh& mesh, PlacedNormals& last) {
  const std::size_t count = plan.positions.count;
  const std::size_t first = mesh.normals.size();
  mesh.normals.resize(first + count);
  if (!plan.hasNormals) return;
  const std::array<float, 9> key = normalMatrix(inv);
  vec3* const placed = mesh.normals.data() + first;
  if (last.known && std::memcmp(key.data(), last.matrix.data(), sizeof key) == 0) {
    std::memcpy(placed, mesh.normals.data() + last.first, count * sizeof(vec3));
    return;
  }
  last = {key, first, true};
  // The matrix in a local: stores through `placed` could otherwise change
  // it, as far as the compiler knows, and it would be read again each time.
  const mat4 N = inv;
  const AccessorView* nrm =
      plan.normals && plan.normals->components >= 3 ? &*plan.normals : nullptr;
  if (allFloats(nrm, count)) {
    for (std::size_t j = 0; j < count; ++j)
      placed[j] = placeNormal(N, loadVec3(*nrm, j));
    return;
  }
  for (std::size_t j = 0; j < count; ++j) {
    vec3 local{0, 0, 1};
    if (nrm && j < nrm->count) {
      float f[3];
      readElement(*nrm, j, 3, f);
      local = {f[0], f[1], f[2]};
    }
    placed[j] = placeNormal(N, local);
  }
}

// Appends the primitive's vertices placed by W, normals by the inverse's
// transpose. Each array is written in a loop of its own.
void appendVertices(const PrimitivePlan& plan, const mat4& W, const mat4& inv, Mesh& mesh,
                    PlacedNormals& last) {
  const AccessorView& pos = plan.positions;
  const std::size_t count = pos.count;
  const std::size_t first = mesh.positions.size();
  mesh.positions.resize(first + count);
  vec3* const placed = mesh.positions.data() + first;
  const mat4 M = W; // in a local, as in appendNormals
  if (allFloats(&pos, count)) {
    for (std::size_t j = 0; j < count; ++j)
      placed[j] = transformPoint(M, loadVec3(pos, j));
  } else {
    for (std::size_t j = 0; j < count; ++j) {
      float f[3];
      readElement(pos, j, 3, f);
      placed[j] = transformPoint(M, vec3{f[0], f[1], f[2]});
    }
  }
  appendNormals(plan, inv, mesh, last);
  // Without texture coordinates the vertex gets (0, 0).
  const AccessorView* uv = plan.uvs && plan.uvs->components >= 2 ? &*plan.uvs : nullptr;
  const std::size_t firstUv = mesh.uvs.size();
  mesh.uvs.resize(firstUv + count);
  vec2* const uvs = mesh.uvs.data() + firstUv;
  if (allFloats(uv, count) && uv->stride == sizeof(vec2)) {
    std::memcpy(uvs, uv->data, count * sizeof(vec2));
  } else if (allFloats(uv, count)) {
    for (std::size_t j = 0; j < count; ++j)
      std::memcpy(&uvs[j], uv->data + j * uv->stride, sizeof(vec2));
  } else {
    for (std::size_t j = 0; j < count; ++j) {
      vec2 t{0, 0};
      if (uv && j < uv->count) {
        float f[2];
        readElement(*uv, j, 2, f);
        t = {f[0], f[1]};
      }
      uvs[j] = t;
    }
  }
}

// The triangles of `indices` indices read by `at`, written at `out` offset
// by `base`; a triangle with an index of `count` or more is dropped.
// Returns the end of what it wrote.
template <class Read>
std::uint32_t* copyTriangles(std::size_t indices, std::size_t count, std::uint32_t base,
                             std::uint32_t* out, const Read& at) {
  for (std::size_t t = 2; t < indices; t += 3) {
    const std::uint32_t i0 = at(t - 2), i1 = at(t - 1), i2 = at(t);
    if (i0 >= count || i1 >= count || i2 >= count) continue;
    *out++ = base + i0;
    *out++ = base + i1;
    *out++ = base + i2;
  }
  return out;
}

// Reads index `t` of an accessor of `Index` values, its type known.
template <class Index> std::uint32_t indexOf(const AccessorView& idx, std::size_t t) {
  Index x;
  std::memcpy(&x, idx.data + t * idx.stride, sizeof x);
  return std::uint32_t{x};
}

// Writes the primitive's triangles at `out`, offset by `base`; returns how
// many indices it wrote.
std::size_t writeTriangles(const PrimitivePlan& plan, std::uint32_t base, std::uint32_t* out) {
  const std::uint32_t* const first = out;
  const std::size_t count = plan.positions.count;
  if (plan.indexed) {
    if (!plan.indices) return 0;
    const AccessorView& idx = *plan.indices;
    // The index types read at their own width, one switch per primitive.
    const auto as = [&](auto read) { return copyTriangles(idx.count, count, base, out, read); };
    switch (idx.componentType) {
    case gltf::kUnsignedByte:
      out = as([&](std::size_t t) { return indexOf<std::uint8_t>(idx, t); });
      break;
    case gltf::kUnsignedShort:
      out = as([&](std::size_t t) { return indexOf<std::uint16_t>(idx, t); });
      break;
    case gltf::kUnsignedInt:
      out = as([&](std::size_t t) { return indexOf<std::uint32_t>(idx, t); });
      break;
    default: // not an index type: every index reads as 0
      out = as([](std::size_t) { return std::uint32_t{0}; });
      break;
    }
  } else {
    for (std::size_t t = 0; t + 3 <= count; t += 3) {
      *out++ = base + std::uint32_t(t);
      *out++ = base + std::uint32_t(t + 1);
      *out++ = base + std::uint32_t(t + 2);
    }
  }
  return static_cast<std::size_t>(out - first);
}

// The nodes that place a mesh, with the plans of their meshes' primitives,
// and what the merged mesh will hold: counted whole before any of it is
// allocated, so that the caps hold and every array grows once.
struct MeshPlan {
  std::vector<std::vector<PrimitivePlan>> meshes; // by mesh index
  std::uint64_t vertices = 0, triangles = 0;
  // By material in order of first use: the material and its most indices.
  std::vector<std::pair<int, std::uint64_t>> lists;
};

MeshPlan planModel(const Source& from) {
  const gltf::Document& doc = from.doc;
  MeshPlan plan;
  plan.meshes.reserve(doc.meshes.size());
  for (const gltf::Mesh& mesh : doc.meshes)
    plan.meshes.push_back(planMesh(from, mesh));
  for (const gltf::Node& node : doc.nodes) {
    if (node.mesh < 0 || static_cast<std::size_t>(node.mesh) >= doc.meshes.size()) continue;
    for (const PrimitivePlan& prim : plan.meshes[static_cast<std::size_t>(node.mesh)]) {
      plan.vertices += prim.positions.count;
      plan.triangles += prim.triangles;
      auto list = std::find_if(plan.lists.begin(), plan.lists.end(),
                               [&](const auto& l) { return l.first == prim.material; });
      if (list == plan.lists.end()) list = plan.lists.insert(list, {prim.material, 0});
      list->second += 3 * std::uint64_t(prim.triangles);
    }
    // Sums of counts below 2^40 each cannot overflow before this stops them.
    if (plan.vertices > kMaxModelVertices || plan.triangles > kMaxModelTriangles) break;
  }
  return plan;
}

// Missing normals: the area-weighted sum of the faces around the vertex.
void fillMissingNormals(Mesh& mesh) {
  const auto lengthSq = [](const vec3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; };
  std::vector<vec3> sum(mesh.positions.size(), vec3{0, 0, 0});
  for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    const std::uint32_t* tri = mesh.indices.data() + t;
    const vec3& p0 = mesh.positions[tri[0]];
    const vec3& p1 = mesh.positions[tri[1]];
    const vec3& p2 = mesh.positions[tri[2]];
    const vec3 a{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const vec3 c{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    const vec3 cross{a.y * c.z - a.z * c.y, a.z * c.x - a.x * c.z, a.x * c.y - a.y * c.x};
    for (std::size_t k = 0; k < 3; ++k) {
      vec3& s = sum[tri[k]];
      s = {s.x + cross.x, s.y + cross.y, s.z + cross.z};
    }
  }
  for (std::size_t i = 0; i < mesh.normals.size(); ++i)
    if (lengthSq(mesh.normals[i]) < 1e-12f) mesh.normals[i] = normalised(sum[i]);
}

void buildMesh(const gltf::Document& doc, const MeshPlan& plan, Model& model) {
  Mesh& mesh = model.mesh;
  gltf::reserveMapped(mesh.positions, static_cast<std::size_t>(plan.vertices));
  gltf::reserveMapped(mesh.normals, static_cast<std::size_t>(plan.vertices));
  gltf::reserveMapped(mesh.uvs, static_cast<std::size_t>(plan.vertices));
  // Each material's indices start where the most the ones before it can
  // hold end; what dropped triangles leave free is closed up at the end.
  std::vector<std::size_t> start(plan.lists.size()), end(plan.lists.size());
  std::size_t indices = 0;
  for (std::size_t k = 0; k < plan.lists.size(); ++k) {
    start[k] = end[k] = indices;
    indices += static_cast<std::size_t>(plan.lists[k].second);
  }
  gltf::reserveMapped(mesh.indices, indices);
  mesh.indices.resize(indices);
  bool normalsMissing = false;
  std::vector<std::vector<PlacedNormals>> placed(plan.meshes.size());
  for (std::size_t k = 0; k < plan.meshes.size(); ++k)
    placed[k].resize(plan.meshes[k].size());
  const std::vector<mat4> world = worldMatrices(doc);
  for (std::size_t ni = 0; ni < doc.nodes.size(); ++ni) {
    const int meshIndex = doc.nodes[ni].mesh;
    if (meshIndex < 0 || static_cast<std::size_t>(meshIndex) >= doc.meshes.size()) continue;
    const std::vector<PrimitivePlan>& prims = plan.meshes[static_cast<std::size_t>(meshIndex)];
    if (prims.empty()) continue;
    const mat4& W = world[ni];
    const mat4 inv = inverse(W);
    for (std::size_t k = 0; k < prims.size(); ++k) {
      const PrimitivePlan& prim = prims[k];
      const auto base = static_cast<std::uint32_t>(mesh.positions.size());
      appendVertices(prim, W, inv, mesh, placed[static_cast<std::size_t>(meshIndex)][k]);
      normalsMissing = normalsMissing || !prim.hasNormals;
      const auto list = static_cast<std::size_t>(
          std::find_if(plan.lists.begin(), plan.lists.end(),
                       [&](const auto& l) { return l.first == prim.material; }) -
          plan.lists.begin());
      end[list] += writeTriangles(prim, base, mesh.indices.data() + end[list]);
    }
  }
  std::size_t at = 0;
  for (std::size_t k = 0; k < plan.lists.size(); ++k) {
    const std::size_t count = end[k] - start[k];
    if (at != start[k])
      std::memmove(mesh.indices.data() + at, mesh.indices.data() + start[k],
                   count * sizeof(std::uint32_t));
    mesh.primitives.push_back(
        {static_cast<std::int32_t>(at), static_cast<std::int32_t>(count), plan.lists[k].first});
    at += count;
  }
  mesh.indices.resize(at);
  if (normalsMissing) fillMissingNormals(mesh);
  mesh.computeBounds();
}

struct ModelCacheEntry {
  std::shared_ptr<const Model> model;
  double lastUse = 0;
};

struct ModelCache {
  std::mutex mutex;
  std::unordered_map<std::string, ModelCacheEntry> map;
};

ModelCache& modelCache() {
  static ModelCache c;
  return c;
}

} // namespace

std::string directoryOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

mat4 inverse(const mat4& a) {
  const auto& m = a.m;
  mat4 r;
  auto& inv = r.m;
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] -
           m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] -
            m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] -
           m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (!(std::abs(det) >= 1e-30f)) return mat4{};
  const float s = 1.0f / det;
  for (float& v : inv)
    v *= s;
  return r;
}

std::shared_ptr<Model> loadGltf(const std::string& path) {
  auto model = std::make_shared<Model>();
  model->path = path;
  const auto refuse = [&](const char* error, const std::string& why) {
    if (!why.empty()) core::logLine("q3d", "glTF " + path + ": " + why);
    model->error = error;
    return model;
  };
  std::vector<std::uint8_t> bytes;
  {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size <= kMaxModelFileBytes) bytes = readFileBytes(path);
  }
  if (bytes.empty()) return refuse(kCannotParse, {});
  const std::optional<FileParts> parts = splitFile(bytes);
  if (!parts) return refuse(kCannotParse, "the GLB container is damaged");
  if (parts->json.size > kMaxJsonBytes) return refuse(kCannotParse, "the JSON text is too large");
  gltf::Document doc;
  std::string why;
  if (!gltf::readDocument(parts->json.data, parts->json.size, doc, why))
    return refuse(kCannotParse, why);
  const std::optional<Buffers> buffers = loadBuffers(doc, *parts, path);
  if (!buffers) return refuse(kCannotLoadBuffers, {});
  const Source from{doc, *buffers, path};
  const MeshPlan plan = planModel(from);
  if (plan.vertices > kMaxModelVertices || plan.triangles > kMaxModelTriangles) {
    model->error =
        "glTF model is too large: more than " +
        (plan.vertices > kMaxModelVertices ? std::to_string(kMaxModelVertices) + " vertices"
                                           : std::to_string(kMaxModelTriangles) + " triangles");
    return model;
  }
  model->materials.reserve(doc.materials.size());
  for (const gltf::Material& m : doc.materials)
    model->materials.push_back(convertMaterial(from, m));
  buildMesh(doc, plan, *model);
  if (model->mesh.indices.empty()) model->error = "glTF contains no triangle geometry";
  return model;
}

std::shared_ptr<const Model> loadModel(const std::string& path) {
  if (path.empty()) return nullptr;
  ModelCache& c = modelCache();
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.map.find(path); it != c.map.end()) {
      it->second.lastUse = nowSeconds();
      return it->second.model;
    }
  }
  std::shared_ptr<Model> model = loadGltf(path);
  for (const Material& m : model->materials)
    for (const std::string* key : {&m.baseColorTex, &m.metalRoughTex, &m.normalTex, &m.occlusionTex,
                                   &m.emissiveTex, &m.roughnessTex, &m.metallicTex})
      if (key->size() > 5 && key->starts_with("model:"))
        if (auto texture = findTexture(*key)) model->textures.emplace_back(*key, texture);
  std::lock_guard lock(c.mutex);
  // A concurrent eviction may have taken a texture out meanwhile.
  for (const auto& [key, texture] : model->textures)
    if (!findTexture(key)) putTexture(key, texture);
  c.map[path] = {model, nowSeconds()};
  return model;
}

std::size_t evictModels(double cutoff) {
  ModelCache& c = modelCache();
  std::lock_guard lock(c.mutex);
  std::size_t gone = 0;
  for (auto it = c.map.begin(); it != c.map.end();) {
    if (it->second.lastUse < cutoff) {
      for (const auto& [key, texture] : it->second.model->textures)
        eraseTexture(key);
      it = c.map.erase(it);
      ++gone;
    } else {
      ++it;
    }
  }
  return gone;
}

} // namespace tarn::q3d
