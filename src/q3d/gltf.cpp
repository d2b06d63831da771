// The glTF reader. tinygltf parses the file and loads its buffers; its own
// image decoding and file-path handling are off: pictures go through the
// texture cache's hardened decoders, and files are read through bounded
// callbacks. Everything read from the parsed file is range-checked here.
#include <fstream> // the reader's writer half needs it even with files off
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#include <tiny_gltf.h>

#include "q3d/model.h"

#include "core/base/log.h"
#include "q3d/file_bytes.h"
#include "q3d/gltf_files.h"
#include "q3d/texture_cache.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <unordered_map>

namespace tarn::q3d {

namespace {

namespace fs = std::filesystem;

// Model and buffer files larger than this are refused.
constexpr std::uintmax_t kMaxModelFileBytes = 1ull << 30;
// The most one merged model may hold, counted before anything is built: a
// few hundred instances of a big mesh would otherwise take gigabytes.
constexpr std::uint64_t kMaxModelVertices = 1u << 24;
constexpr std::uint64_t kMaxModelTriangles = 1u << 25;

// ---- bounded file access for tinygltf ----

struct BufferFiles {
  std::string base;       // the model's folder, as the reader joins names to it
  std::string model;      // the model's path, for log lines
  std::string lastLogged; // the reader asks twice when the folder is "."
};

// A name for a log line: control characters (a NUL above all) as '?'.
std::string printable(std::string name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return name;
}

// Buffer files are looked for in the model's folder only, not in the
// working folder the reader would also try, and never outside it.
bool fileExists(const std::string& path, void* user) {
  auto& files = *static_cast<BufferFiles*>(user);
  if (!path.starts_with(files.base)) return false;
  std::string why;
  if (!fileInModelFolder(files.base, path, &why).empty()) return true;
  if (path != files.lastLogged)
    core::logLine("q3d", "glTF " + files.model + ": buffer file " + printable(path) +
                             " is not read: " + why);
  files.lastLogged = path;
  return false;
}

std::string expandPath(const std::string& path, void*) {
  return path; // no expansion of any kind
}

bool readWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& path,
                   void* user) {
  const auto& files = *static_cast<const BufferFiles*>(user);
  // Found again: the name was checked, this is what gets opened.
  const std::string file = fileInModelFolder(files.base, path);
  std::error_code ec;
  const std::uintmax_t size = file.empty() ? 0 : fs::file_size(file, ec);
  if (file.empty() || ec || size > kMaxModelFileBytes) {
    if (err) *err += "File cannot be read or is too large: " + path + "\n";
    return false;
  }
  *out = readFileBytes(file);
  if (out->size() != size) {
    if (err) *err += "File came up short: " + path + "\n";
    return false;
  }
  return true;
}

bool writeWholeFile(std::string*, const std::string&, const std::vector<unsigned char>&, void*) {
  return false;
}

// Pictures are decoded later, by the texture cache; the reader's copy of
// their bytes is not needed.
bool skipImageBytes(tinygltf::Image*, const int, std::string*, std::string*, int, int,
                    const unsigned char*, int, void*) {
  return true;
}

// ---- what the reader is handed ----

// The reader walks a file's extras and extensions recursively, so deeper
// nesting than any real file has is refused before it sees the text.
constexpr int kMaxJsonDepth = 128;

// The JSON text of a file: all of a .gltf, the first chunk of a GLB; its
// image data URIs are taken out for the texture step. Nothing when the text
// cannot be handed to the reader.
std::optional<std::vector<std::pair<int, std::string>>> takeJson(std::vector<std::uint8_t>& bytes,
                                                                 bool binary) {
  std::uint8_t* text = bytes.data();
  std::size_t size = bytes.size();
  if (binary) {
    if (bytes.size() < 20) return std::nullopt;
    size = std::size_t(bytes[12]) | std::size_t(bytes[13]) << 8 | std::size_t(bytes[14]) << 16 |
           std::size_t(bytes[15]) << 24;
    if (size > bytes.size() - 20) return std::nullopt;
    text += 20;
  }
  JsonImageUris uris = takeImageDataUris(text, size, kMaxJsonDepth);
  if (!uris.ok) return std::nullopt;
  return std::move(uris.dataUris);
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

// The accessor's elements when every one of them lies inside its view and
// buffer; nothing otherwise.
std::optional<AccessorView> viewOf(const tinygltf::Model& g, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= g.accessors.size()) return std::nullopt;
  const tinygltf::Accessor& a = g.accessors[static_cast<std::size_t>(index)];
  const int components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type));
  const int componentSize =
      tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(a.componentType));
  if (components <= 0 || components > 16 || componentSize <= 0) return std::nullopt;
  AccessorView v;
  v.count = a.count;
  v.components = components;
  v.componentType = a.componentType;
  v.normalized = a.normalized;
  if (a.bufferView < 0) return v; // no data: zeros, as the format says
  if (static_cast<std::size_t>(a.bufferView) >= g.bufferViews.size()) return std::nullopt;
  const tinygltf::BufferView& bv = g.bufferViews[static_cast<std::size_t>(a.bufferView)];
  if (bv.buffer < 0 || static_cast<std::size_t>(bv.buffer) >= g.buffers.size()) return std::nullopt;
  const std::vector<unsigned char>& data = g.buffers[static_cast<std::size_t>(bv.buffer)].data;
  const std::size_t element = std::size_t(components) * std::size_t(componentSize);
  const std::size_t stride = bv.byteStride > 0 ? bv.byteStride : element;
  if (stride < element) return std::nullopt;
  if (bv.byteOffset > data.size() || bv.byteLength > data.size() - bv.byteOffset)
    return std::nullopt;
  if (v.count > 0) {
    if (a.byteOffset > bv.byteLength) return std::nullopt;
    const std::size_t room = bv.byteLength - a.byteOffset;
    if (element > room || (v.count - 1) > (room - element) / stride) return std::nullopt;
  }
  v.data = data.data() + bv.byteOffset + a.byteOffset;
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
  case TINYGLTF_COMPONENT_TYPE_FLOAT:
    return load(float{});
  case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
    const float x = load(std::uint8_t{});
    return v.normalized ? x / 255.0f : x;
  }
  case TINYGLTF_COMPONENT_TYPE_BYTE: {
    const float x = load(std::int8_t{});
    return v.normalized ? std::max(x / 127.0f, -1.0f) : x;
  }
  case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
    const float x = load(std::uint16_t{});
    return v.normalized ? x / 65535.0f : x;
  }
  case TINYGLTF_COMPONENT_TYPE_SHORT: {
    const float x = load(std::int16_t{});
    return v.normalized ? std::max(x / 32767.0f, -1.0f) : x;
  }
  case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    return static_cast<float>(load(std::uint32_t{}));
  default:
    return 0;
  }
}

std::uint32_t readIndex(const AccessorView& v, std::size_t element) {
  if (!v.data || element >= v.count) return 0;
  const std::uint8_t* p = v.data + element * v.stride;
  switch (v.componentType) {
  case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
    return *p;
  case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
    std::uint16_t x;
    std::memcpy(&x, p, 2);
    return x;
  }
  case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
    std::uint32_t x;
    std::memcpy(&x, p, 4);
    return x;
  }
  default:
    return 0;
  }
}

// ---- node placement ----

mat4 localMatrix(const tinygltf::Node& n) {
  mat4 m;
  if (n.matrix.size() == 16) {
    for (std::size_t i = 0; i < 16; ++i)
      m.m[i] = static_cast<float>(n.matrix[i]);
    return m;
  }
  float t[3] = {0, 0, 0}, s[3] = {1, 1, 1}, q[4] = {0, 0, 0, 1};
  if (n.translation.size() == 3)
    for (int i = 0; i < 3; ++i)
      t[i] = static_cast<float>(n.translation[std::size_t(i)]);
  if (n.scale.size() == 3)
    for (int i = 0; i < 3; ++i)
      s[i] = static_cast<float>(n.scale[std::size_t(i)]);
  if (n.rotation.size() == 4)
    for (int i = 0; i < 4; ++i)
      q[i] = static_cast<float>(n.rotation[std::size_t(i)]);
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                         {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                         {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col)
      m(row, col) = r[row][col] * s[col];
    m(row, 3) = t[row];
  }
  return m;
}

// World matrices of every node, parents first; a node that is its own
// ancestor (a damaged file) is placed from where the walk met it, so no
// cycle is followed twice.
std::vector<mat4> worldMatrices(const tinygltf::Model& g) {
  const std::size_t n = g.nodes.size();
  std::vector<int> parent(n, -1);
  for (std::size_t i = 0; i < n; ++i)
    for (int c : g.nodes[i].children)
      if (c >= 0 && static_cast<std::size_t>(c) < n && parent[std::size_t(c)] < 0 &&
          static_cast<std::size_t>(c) != i)
        parent[std::size_t(c)] = static_cast<int>(i);
  std::vector<mat4> world(n);
  std::vector<char> done(n, 0);
  std::vector<std::size_t> stack;
  auto walkFrom = [&](std::size_t root) {
    world[root] = localMatrix(g.nodes[root]);
    done[root] = 1;
    stack.push_back(root);
    while (!stack.empty()) {
      const std::size_t at = stack.back();
      stack.pop_back();
      for (int c : g.nodes[at].children) {
        const auto ci = static_cast<std::size_t>(c);
        if (c < 0 || ci >= n || done[ci] || parent[ci] != static_cast<int>(at)) continue;
        world[ci] = world[at] * localMatrix(g.nodes[ci]);
        done[ci] = 1;
        stack.push_back(ci);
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

std::string base64Text(const std::string& uri) {
  const std::size_t comma = uri.find(',');
  return comma == std::string::npos ? std::string() : uri.substr(comma + 1);
}

bool decodeBase64(const std::string& text, std::vector<std::uint8_t>& out) {
  std::size_t pad = 0;
  for (std::size_t k = text.size(); k > 0 && pad < 2 && text[k - 1] == '='; --k)
    ++pad;
  const std::size_t size = text.size() * 3 / 4;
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

std::shared_ptr<const Texture> decodeBytes(const std::uint8_t* bytes, std::size_t size, bool srgb) {
  if (!bytes || size == 0 || size > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  return decodeTexture(bytes, static_cast<std::int32_t>(size), srgb);
}

// How a log line names an image of the file.
std::string imageName(const std::string& path, int index, const tinygltf::Image& image) {
  return "glTF " + path + ": image " + std::to_string(index) +
         (image.name.empty() ? std::string() : " (" + image.name + ")");
}

std::shared_ptr<const Texture> dataUriTexture(const std::string& uri, const std::string& what,
                                              bool srgb) {
  std::vector<std::uint8_t> bytes;
  if (uri.find(',') == std::string::npos || !decodeBase64(base64Text(uri), bytes)) {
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

// `dataUris`: the data URI of each image that had one, by image index.
std::string modelTexture(const tinygltf::Model& g, int textureIndex, const std::string& path,
                         const std::vector<std::string>& dataUris, bool srgb) {
  if (textureIndex < 0 || static_cast<std::size_t>(textureIndex) >= g.textures.size()) return {};
  const int source = g.textures[static_cast<std::size_t>(textureIndex)].source;
  if (source < 0 || static_cast<std::size_t>(source) >= g.images.size()) return {};
  const tinygltf::Image& image = g.images[static_cast<std::size_t>(source)];
  const std::string key = "model:" + path + "#" + std::to_string(source) + (srgb ? "|s" : "|l");
  if (findTexture(key)) return key;
  std::shared_ptr<const Texture> texture;
  const std::string& dataUri = dataUris[static_cast<std::size_t>(source)];
  if (image.bufferView >= 0) {
    if (static_cast<std::size_t>(image.bufferView) < g.bufferViews.size()) {
      const tinygltf::BufferView& bv = g.bufferViews[static_cast<std::size_t>(image.bufferView)];
      if (bv.buffer >= 0 && static_cast<std::size_t>(bv.buffer) < g.buffers.size()) {
        const auto& data = g.buffers[static_cast<std::size_t>(bv.buffer)].data;
        if (bv.byteOffset <= data.size() && bv.byteLength <= data.size() - bv.byteOffset)
          texture = decodeBytes(data.data() + bv.byteOffset, bv.byteLength, srgb);
      }
    }
  } else if (!dataUri.empty()) {
    texture = dataUriTexture(dataUri, imageName(path, source, image), srgb);
  } else if (!image.uri.empty()) {
    texture = fileTexture(image.uri, path, imageName(path, source, image), srgb);
  }
  putTexture(key, texture);
  return texture ? key : std::string();
}

double numberOf(const tinygltf::Value& object, const char* name, double fallback) {
  if (!object.IsObject() || !object.Has(name)) return fallback;
  const tinygltf::Value& v = object.Get(name);
  return v.IsNumber() ? v.GetNumberAsDouble() : fallback;
}

int textureIndexOf(const tinygltf::Value& object, const char* name) {
  if (!object.IsObject() || !object.Has(name)) return -1;
  const tinygltf::Value& t = object.Get(name);
  if (!t.IsObject() || !t.Has("index") || !t.Get("index").IsInt()) return -1;
  return t.Get("index").GetNumberAsInt();
}

int imageOf(const tinygltf::Model& g, int textureIndex) {
  if (textureIndex < 0 || static_cast<std::size_t>(textureIndex) >= g.textures.size()) return -1;
  const int source = g.textures[static_cast<std::size_t>(textureIndex)].source;
  return source >= 0 && static_cast<std::size_t>(source) < g.images.size() ? source : -1;
}

Material convertMaterial(const tinygltf::Model& g, const tinygltf::Material& gm,
                         const std::string& path, const std::vector<std::string>& dataUris) {
  Material m;
  m.name = gm.name.empty() ? "Material" : gm.name;
  m.doubleSided = gm.doubleSided;
  m.alphaMode = gm.alphaMode == "MASK" ? 1 : gm.alphaMode == "BLEND" ? 2 : 0;
  m.alphaCutoff = static_cast<float>(gm.alphaCutoff);
  if (gm.emissiveFactor.size() == 3)
    m.emissive = {float(gm.emissiveFactor[0]), float(gm.emissiveFactor[1]),
                  float(gm.emissiveFactor[2])};
  m.emissiveStrength = std::max({m.emissive.x, m.emissive.y, m.emissive.z}) > 0 ? 1.0f : 0.0f;
  if (auto it = gm.extensions.find("KHR_materials_emissive_strength"); it != gm.extensions.end())
    m.emissiveStrength *= static_cast<float>(numberOf(it->second, "emissiveStrength", 1.0));
  if (imageOf(g, gm.emissiveTexture.index) >= 0) {
    m.emissiveTex = modelTexture(g, gm.emissiveTexture.index, path, dataUris, true);
    // The map alone decides the emission.
    if (!(m.emissiveStrength > 0)) m.emissiveStrength = 1;
    m.emissive = {std::max(m.emissive.x, 0.0f), std::max(m.emissive.y, 0.0f),
                  std::max(m.emissive.z, 0.0f)};
    if (!(std::max({m.emissive.x, m.emissive.y, m.emissive.z}) > 0)) m.emissive = {1, 1, 1};
  }
  if (imageOf(g, gm.normalTexture.index) >= 0) {
    m.normalTex = modelTexture(g, gm.normalTexture.index, path, dataUris, false);
    m.normalScale = static_cast<float>(gm.normalTexture.scale);
  }
  if (imageOf(g, gm.occlusionTexture.index) >= 0) {
    m.occlusionTex = modelTexture(g, gm.occlusionTexture.index, path, dataUris, false);
    m.occlusionStrength = static_cast<float>(gm.occlusionTexture.strength);
  }
  // A material without metallic-roughness values of its own but with the
  // specular-glossiness extension is read through the extension; every
  // other material is a metallic-roughness one, with the format's defaults.
  const auto specGloss = gm.extensions.find("KHR_materials_pbrSpecularGlossiness");
  const bool hasMetalRough = !gm.values.empty();
  if (specGloss == gm.extensions.end() || hasMetalRough) {
    const auto& pbr = gm.pbrMetallicRoughness;
    if (pbr.baseColorFactor.size() == 4) {
      m.baseColor = {float(pbr.baseColorFactor[0]), float(pbr.baseColorFactor[1]),
                     float(pbr.baseColorFactor[2])};
      m.opacity = float(pbr.baseColorFactor[3]);
    }
    m.metallic = static_cast<float>(pbr.metallicFactor);
    m.roughness = static_cast<float>(pbr.roughnessFactor);
    m.baseColorTex = modelTexture(g, pbr.baseColorTexture.index, path, dataUris, true);
    if (imageOf(g, pbr.metallicRoughnessTexture.index) >= 0) {
      m.metalRoughTex = modelTexture(g, pbr.metallicRoughnessTexture.index, path, dataUris, false);
      m.metalRoughPacked = true;
    }
  } else {
    const tinygltf::Value& ext = specGloss->second;
    m.baseColor = {1, 1, 1};
    m.opacity = 1;
    if (ext.IsObject() && ext.Has("diffuseFactor") && ext.Get("diffuseFactor").IsArray() &&
        ext.Get("diffuseFactor").ArrayLen() == 4) {
      const tinygltf::Value& d = ext.Get("diffuseFactor");
      m.baseColor = {float(d.Get(0).GetNumberAsDouble()), float(d.Get(1).GetNumberAsDouble()),
                     float(d.Get(2).GetNumberAsDouble())};
      m.opacity = float(d.Get(3).GetNumberAsDouble());
    }
    m.metallic = 0;
    m.roughness = 1 - static_cast<float>(numberOf(ext, "glossinessFactor", 1.0));
    m.baseColorTex = modelTexture(g, textureIndexOf(ext, "diffuseTexture"), path, dataUris, true);
  }
  return m;
}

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

std::vector<PrimitivePlan> planMesh(const tinygltf::Model& g, const tinygltf::Mesh& mesh) {
  std::vector<PrimitivePlan> plans;
  for (const tinygltf::Primitive& prim : mesh.primitives) {
    if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1) continue;
    const auto attr = [&](const char* name) {
      auto it = prim.attributes.find(name);
      return it == prim.attributes.end() ? -1 : it->second;
    };
    const int posIndex = attr("POSITION");
    if (posIndex < 0) continue;
    const std::optional<AccessorView> pos = viewOf(g, posIndex);
    // Positions that cannot be read; positions without data would be as
    // many zeros as the file claims, bounded by nothing it holds.
    if (!pos || !pos->data || pos->components < 3) continue;
    PrimitivePlan plan;
    plan.material = prim.material >= 0 ? prim.material : -1;
    plan.positions = *pos;
    // Short or damaged normals and texture coordinates take the defaults.
    plan.hasNormals = attr("NORMAL") >= 0;
    if (plan.hasNormals) plan.normals = viewOf(g, attr("NORMAL"));
    if (attr("TEXCOORD_0") >= 0) plan.uvs = viewOf(g, attr("TEXCOORD_0"));
    plan.indexed = prim.indices >= 0;
    if (plan.indexed) {
      plan.indices = viewOf(g, prim.indices);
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

// The first `n` components of element `j`; float data, the common case, is
// copied as it is.
void readElement(const AccessorView& v, std::size_t j, int n, float* out) {
  if (v.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT && v.data && j < v.count) {
    std::memcpy(out, v.data + j * v.stride, std::size_t(n) * sizeof(float));
    return;
  }
  for (int k = 0; k < n; ++k)
    out[k] = readComponent(v, j, k);
}

void appendVertices(const PrimitivePlan& plan, const mat4& W, const mat4& inv, Mesh& mesh) {
  const AccessorView& pos = plan.positions;
  const AccessorView* nrm =
      plan.normals && plan.normals->components >= 3 ? &*plan.normals : nullptr;
  const AccessorView* uv = plan.uvs && plan.uvs->components >= 2 ? &*plan.uvs : nullptr;
  for (std::size_t j = 0; j < pos.count; ++j) {
    float f[3];
    readElement(pos, j, 3, f);
    mesh.positions.push_back(transformPoint(W, vec3{f[0], f[1], f[2]}));
    vec3 n{0, 0, 0};
    if (plan.hasNormals) {
      vec3 local{0, 0, 1};
      if (nrm && j < nrm->count) {
        readElement(*nrm, j, 3, f);
        local = {f[0], f[1], f[2]};
      }
      // The normal matrix: the inverse's upper 3 × 3, transposed.
      n = normalised({inv(0, 0) * local.x + inv(1, 0) * local.y + inv(2, 0) * local.z,
                      inv(0, 1) * local.x + inv(1, 1) * local.y + inv(2, 1) * local.z,
                      inv(0, 2) * local.x + inv(1, 2) * local.y + inv(2, 2) * local.z});
    }
    mesh.normals.push_back(n);
    vec2 t{0, 0};
    if (uv && j < uv->count) {
      readElement(*uv, j, 2, f);
      t = {f[0], f[1]};
    }
    mesh.uvs.push_back(t);
  }
}

void appendTriangles(const PrimitivePlan& plan, std::uint32_t base,
                     std::vector<std::uint32_t>& list) {
  const std::size_t count = plan.positions.count;
  if (plan.indexed) {
    if (!plan.indices) return;
    const AccessorView& idx = *plan.indices;
    for (std::size_t t = 2; t < idx.count; t += 3) {
      const std::uint32_t i0 = readIndex(idx, t - 2), i1 = readIndex(idx, t - 1),
                          i2 = readIndex(idx, t);
      if (i0 >= count || i1 >= count || i2 >= count) continue;
      list.insert(list.end(), {base + i0, base + i1, base + i2});
    }
  } else {
    for (std::size_t t = 0; t + 3 <= count; t += 3)
      list.insert(list.end(), {base + std::uint32_t(t), base + std::uint32_t(t + 1),
                               base + std::uint32_t(t + 2)});
  }
}

// The nodes that place a mesh, with the plans of their meshes' primitives,
// and what the merged mesh will hold: counted whole before any of it is
// allocated, so that the caps hold and every array grows once.
struct MeshPlan {
  std::vector<std::vector<PrimitivePlan>> meshes; // by mesh index
  std::uint64_t vertices = 0, triangles = 0;
  std::vector<std::pair<int, std::uint64_t>> lists; // material, indices at most; first use first
};

MeshPlan planModel(const tinygltf::Model& g) {
  MeshPlan plan;
  plan.meshes.reserve(g.meshes.size());
  for (const tinygltf::Mesh& mesh : g.meshes)
    plan.meshes.push_back(planMesh(g, mesh));
  for (const tinygltf::Node& node : g.nodes) {
    if (node.mesh < 0 || static_cast<std::size_t>(node.mesh) >= g.meshes.size()) continue;
    for (const PrimitivePlan& prim : plan.meshes[static_cast<std::size_t>(node.mesh)]) {
      plan.vertices += prim.positions.count;
      plan.triangles += prim.triangles;
      auto list = std::find_if(plan.lists.begin(), plan.lists.end(),
                               [&](const auto& l) { return l.first == prim.material; });
      if (list == plan.lists.end()) list = plan.lists.insert(list, {prim.material, 0});
      list->second += 3 * std::uint64_t(prim.triangles);
    }
    // Sums of counts below 2^32 each cannot overflow before this stops them.
    if (plan.vertices > kMaxModelVertices || plan.triangles > kMaxModelTriangles) break;
  }
  return plan;
}

void buildMesh(const tinygltf::Model& g, const MeshPlan& plan, Model& model) {
  Mesh& mesh = model.mesh;
  mesh.positions.reserve(plan.vertices);
  mesh.normals.reserve(plan.vertices);
  mesh.uvs.reserve(plan.vertices);
  std::vector<std::vector<std::uint32_t>> lists(plan.lists.size());
  std::vector<int> materials(plan.lists.size());
  for (std::size_t k = 0; k < plan.lists.size(); ++k) {
    materials[k] = plan.lists[k].first;
    lists[k].reserve(plan.lists[k].second);
  }
  const auto listOf = [&](int material) -> std::vector<std::uint32_t>& {
    return lists[std::size_t(std::find(materials.begin(), materials.end(), material) -
                             materials.begin())];
  };
  const std::vector<mat4> world = worldMatrices(g);
  for (std::size_t ni = 0; ni < g.nodes.size(); ++ni) {
    const int meshIndex = g.nodes[ni].mesh;
    if (meshIndex < 0 || static_cast<std::size_t>(meshIndex) >= g.meshes.size()) continue;
    const std::vector<PrimitivePlan>& prims = plan.meshes[static_cast<std::size_t>(meshIndex)];
    if (prims.empty()) continue;
    const mat4& W = world[ni];
    const mat4 inv = inverse(W);
    for (const PrimitivePlan& prim : prims) {
      const auto base = static_cast<std::uint32_t>(mesh.positions.size());
      appendVertices(prim, W, inv, mesh);
      appendTriangles(prim, base, listOf(prim.material));
    }
  }
  // Missing normals: the area-weighted sum of the faces around the vertex.
  const auto lengthSq = [](const vec3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; };
  if (std::any_of(mesh.normals.begin(), mesh.normals.end(),
                  [&](const vec3& n) { return lengthSq(n) < 1e-12f; })) {
    std::vector<vec3> sum(mesh.positions.size(), vec3{0, 0, 0});
    for (const std::vector<std::uint32_t>& list : lists)
      for (std::size_t t = 0; t + 2 < list.size(); t += 3) {
        const vec3& p0 = mesh.positions[list[t]];
        const vec3& p1 = mesh.positions[list[t + 1]];
        const vec3& p2 = mesh.positions[list[t + 2]];
        const vec3 a{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
        const vec3 c{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
        const vec3 cross{a.y * c.z - a.z * c.y, a.z * c.x - a.x * c.z, a.x * c.y - a.y * c.x};
        for (std::size_t k = 0; k < 3; ++k) {
          vec3& s = sum[list[t + k]];
          s = {s.x + cross.x, s.y + cross.y, s.z + cross.z};
        }
      }
    for (std::size_t i = 0; i < mesh.normals.size(); ++i)
      if (lengthSq(mesh.normals[i]) < 1e-12f) mesh.normals[i] = normalised(sum[i]);
  }
  std::size_t total = 0;
  for (const std::vector<std::uint32_t>& list : lists)
    total += list.size();
  mesh.indices.reserve(total);
  for (std::size_t k = 0; k < lists.size(); ++k) {
    mesh.primitives.push_back({static_cast<std::int32_t>(mesh.indices.size()),
                               static_cast<std::int32_t>(lists[k].size()), materials[k]});
    mesh.indices.insert(mesh.indices.end(), lists[k].begin(), lists[k].end());
    std::vector<std::uint32_t>().swap(lists[k]); // the copy is made: halve the peak
  }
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
  std::vector<std::uint8_t> bytes;
  {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size <= kMaxModelFileBytes) bytes = readFileBytes(path);
  }
  if (bytes.empty()) {
    model->error = "Could not parse glTF file";
    return model;
  }
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(&skipImageBytes, nullptr);
  BufferFiles files{directoryOf(path), path, {}};
  if (files.base.empty()) files.base = ".";
  const std::string& base = files.base;
  loader.SetFsCallbacks({&fileExists, &expandPath, &readWholeFile, &writeWholeFile, &files});
  tinygltf::Model g;
  std::string err, warn;
  // The kind of file comes from its first bytes, not its name.
  const bool binary = bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
  auto dataUris = takeJson(bytes, binary);
  if (!dataUris) {
    model->error = "Could not parse glTF file";
    return model;
  }
  bool ok = false;
  try {
    if (binary)
      ok = loader.LoadBinaryFromMemory(&g, &err, &warn, bytes.data(),
                                       static_cast<unsigned int>(bytes.size()), base);
    else
      ok = loader.LoadASCIIFromString(&g, &err, &warn, reinterpret_cast<const char*>(bytes.data()),
                                      static_cast<unsigned int>(bytes.size()), base);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    // The reader parses and fetches buffers in one go; its message tells
    // which of the two failed.
    bool buffers = false;
    for (const char* marker : {"File not found", "File read error", "File is empty",
                               "File size mismatch", "in Buffer", "for buffer["})
      buffers = buffers || err.find(marker) != std::string::npos;
    model->error = buffers ? "Could not load glTF buffers" : "Could not parse glTF file";
    return model;
  }
  bytes.clear();
  bytes.shrink_to_fit();
  const MeshPlan plan = planModel(g);
  if (plan.vertices > kMaxModelVertices || plan.triangles > kMaxModelTriangles) {
    model->error =
        "glTF model is too large: more than " +
        (plan.vertices > kMaxModelVertices ? std::to_string(kMaxModelVertices) + " vertices"
                                           : std::to_string(kMaxModelTriangles) + " triangles");
    return model;
  }
  std::vector<std::string> imageUris(g.images.size());
  for (auto& [index, uri] : *dataUris)
    if (static_cast<std::size_t>(index) < imageUris.size())
      imageUris[static_cast<std::size_t>(index)] = std::move(uri);
  for (const tinygltf::Material& m : g.materials)
    model->materials.push_back(convertMaterial(g, m, path, imageUris));
  buildMesh(g, plan, *model);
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
