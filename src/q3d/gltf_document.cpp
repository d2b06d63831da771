/*
 * Turns the JSON text of a glTF model into flat vectors in a Document. readDocument makes a padded
 * copy of the text, readRoot hands each root list it knows to a record reader in the order the
 * text has them, and checkIndexAccessors runs once every list is in. Records refer to each other
 * by position in their list, so a bad record stops the whole read instead of being skipped. A
 * false return means `why` holds the message and the Document holds whatever had been read by
 * then. Apart from the index accessors of primitives, references are not compared with the length
 * of the list they point into.
 */
#include "q3d/gltf_document.h"

#include <simdjson.h>

#include <cstring>
#include <limits>
#include <string_view>

namespace tarn::q3d::gltf {

namespace {

// The text is read front to back once, member by member, without a tree of
// it: a model's JSON is mostly nodes, and a tree of a large file would take
// several times the file's size in fresh memory. Values the loader does not
// read are skipped over without recursion, however deep they nest.
namespace od = simdjson::ondemand;

// Reads the members of one record; `fail` names the record and member in
// `why`.
class Reader {
public:
  // Keeps a reference to `why` and the bare pointer `list`, so both must outlive the reader; the
  // callers here pass string literals for the list name.
  Reader(std::string& why, const char* list, std::size_t at) : why_(why), list_(list), at_(at) {}

  // Returns false in every case, so a caller can write `return fail(...)`. For the fourth node and
  // member "mesh" the text begins "nodes[3].mesh "; with an empty member it begins "nodes[3] ",
  // which is how a problem with the record itself is told.
  bool fail(std::string_view member, const char* problem) {
    why_ = std::string(list_) + "[" + std::to_string(at_) + "]";
    if (!member.empty()) why_ += "." + std::string(member);
    why_ += " ";
    why_ += problem;
    return false;
  }

  // Calls each(key, value) for every member of the object `v`.
  template <class F> bool members(od::value v, std::string_view name, F&& each) {
    od::object o;
    // get() yields an error code, and a nonzero one means failure, so a true condition here is the
    // error path.
    if (v.get_object().get(o)) return fail(name, "is not an object");
    for (auto field : o) {
      std::string_view key;
      od::value value;
      // The key is compared in its unescaped form, so a name written with JSON escapes still
      // matches. The value has to be used inside each(), before the loop moves the parser on.
      if (field.unescaped_key().get(key) || field.value().get(value))
        return fail(name, "is not valid JSON");
      // No message is set here: a callback that returns false has already filled `why` through
      // fail().
      if (!each(key, value)) return false;
    }
    return true;
  }

  // Calls each(value) for every item of the list `v` in order, and stops at the first false, as
  // members() does. An empty list succeeds without a call.
  template <class F> bool elements(od::value v, std::string_view name, F&& each) {
    od::array a;
    if (v.get_array().get(a)) return fail(name, "is not a list");
    for (auto item : a) {
      od::value value;
      if (item.get(value)) return fail(name, "is not valid JSON");
      if (!each(value)) return false;
    }
    return true;
  }

  // A reference to another record.
  bool index(od::value v, std::string_view key, std::int32_t& out) {
    std::int64_t x = 0;
    // Accepts 0 to 2147483647, so a stored index is never negative and can be cast to unsigned.
    // Whether the record exists cannot be asked yet, since its list may come later in the text.
    if (v.get_int64().get(x) || x < 0 || x > std::numeric_limits<std::int32_t>::max())
      return fail(key, "is not an index");
    out = static_cast<std::int32_t>(x);
    return true;
  }

  bool size(od::value v, std::string_view key, std::uint64_t& out) {
    // Reading as unsigned makes a negative number or a fraction an error rather than a huge size.
    if (v.get_uint64().get(out)) return fail(key, "is not a size");
    return true;
  }

  bool number(od::value v, std::string_view key, float& out) {
    double x = 0;
    // Whole numbers are accepted too: 1 reads the same as 1.0.
    if (v.get_double().get(x)) return fail(key, "is not a number");
    out = static_cast<float>(x);
    return true;
  }

  // Exactly `n` numbers.
  bool numbers(od::value v, std::string_view key, float* out, std::size_t n) {
    std::size_t k = 0;
    if (!elements(v, key, [&](od::value item) {
          double x = 0;
          if (item.get_double().get(x)) return fail(key, "holds something other than numbers");
          // Items past `n` are counted but not stored, so a long list cannot write beyond `out`.
          // With n = 3 and five numbers, three are stored, k ends at 5 and the length test below
          // fails.
          if (k < n) out[k] = static_cast<float>(x);
          ++k;
          return true;
        }))
      return false;
    return k == n || fail(key, "is not a list of the right length");
  }

  bool boolean(od::value v, std::string_view key, bool& out) {
    if (v.get_bool().get(out)) return fail(key, "is not true or false");
    return true;
  }

  bool text(od::value v, std::string_view key, std::string& out) {
    std::string_view s;
    if (v.get_string().get(s)) return fail(key, "is not a string");
    // Copies the characters, because the view points into the parser's memory, which is gone once
    // readDocument returns.
    out.assign(s);
    return true;
  }

  // A texture of a material: {"index": n, and the amount under `amountKey`}.
  bool texture(od::value v, std::string_view key, TextureRef& out,
               std::string_view amountKey = {}) {
    // Cleared first so that a repeated member without an index cannot pass on the index of the
    // earlier one.
    out.index = kNone;
    if (!members(v, key, [&](std::string_view k, od::value m) {
          // Errors are reported under the texture's own key, giving for example
          // "materials[2].normalTexture is not an index".
          if (k == "index") return index(m, key, out.index);
          // Without the empty() test, a member with an empty name would match the default
          // amountKey.
          if (!amountKey.empty() && k == amountKey) return number(m, key, out.amount);
          return true;
        }))
      return false;
    return out.index != kNone || fail(key, "names no texture");
  }

private:
  std::string& why_;
  const char* list_;
  // Position in the root list, from 0, which is also the number other records use to refer to this
  // one.
  std::size_t at_;
};

// Number of values in one element of an accessor, such as 3 for VEC3 and 16 for MAT4. Returns 0
// for an unknown or empty type, which readAccessor reports as an error.
std::int32_t componentsOf(std::string_view type) {
  constexpr struct {
    std::string_view name;
    std::int32_t components;
  } kTypes[] = {{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4},
                {"MAT2", 4},   {"MAT3", 9}, {"MAT4", 16}};
  for (const auto& t : kTypes)
    if (t.name == type) return t.components;
  return 0;
}

bool knownComponentType(std::int32_t t) {
  return t == kByte || t == kUnsignedByte || t == kShort || t == kUnsignedShort ||
         t == kUnsignedInt || t == kFloat;
}

// Needs count, componentType and type. A missing bufferView is accepted here; only accessors used
// as primitive indices must have one, and checkIndexAccessors sees to that.
bool readAccessor(od::value v, Reader& r, Accessor& a) {
  // Starting from 0 and an empty type lets an absent member fail the same tests as an unknown one.
  std::int32_t componentType = 0;
  std::string type;
  bool hasCount = false;
  if (!r.members(v, {}, [&](std::string_view k, od::value m) {
        if (k == "bufferView") return r.index(m, k, a.bufferView);
        if (k == "byteOffset") return r.size(m, k, a.byteOffset);
        if (k == "count") {
          // A flag rather than a test of the value, so that a written count of 0 is told apart
          // from an absent one.
          hasCount = true;
          return r.size(m, k, a.count);
        }
        if (k == "componentType") return r.index(m, k, componentType);
        if (k == "normalized") return r.boolean(m, k, a.normalized);
        if (k == "type") return r.text(m, k, type);
        return true;
      }))
    return false;
  if (!hasCount) return r.fail("count", "is missing");
  if (!knownComponentType(componentType)) return r.fail("componentType", "is missing or unknown");
  a.componentType = componentType;
  a.components = componentsOf(type);
  return a.components != 0 || r.fail("type", "is missing or unknown");
}

bool readBufferView(od::value v, Reader& r, BufferView& b) {
  bool hasLength = false;
  if (!r.members(v, {}, [&](std::string_view k, od::value m) {
        if (k == "buffer") return r.index(m, k, b.buffer);
        if (k == "byteOffset") return r.size(m, k, b.byteOffset);
        if (k == "byteLength") {
          hasLength = true;
          return r.size(m, k, b.byteLength);
        }
        if (k == "byteStride") return r.size(m, k, b.byteStride);
        return true;
      }))
    return false;
  // byteOffset and byteStride may be absent and then keep what a new BufferView holds; buffer and
  // byteLength may not.
  if (b.buffer == kNone) return r.fail("buffer", "is missing");
  return hasLength || r.fail("byteLength", "is missing");
}

bool readBuffer(od::value v, Reader& r, Buffer& b) {
  bool hasLength = false;
  if (!r.members(v, {}, [&](std::string_view k, od::value m) {
        if (k == "byteLength") {
          hasLength = true;
          return r.size(m, k, b.byteLength);
        }
        // The flag records that the member is present, so an empty uri still differs from none at
        // all.
        if (k == "uri") return b.hasUri = true, r.text(m, k, b.uri);
        return true;
      }))
    return false;
  return hasLength || r.fail("byteLength", "is missing");
}

// Errors carry the mesh's position but not the primitive's, as the reader belongs to the mesh:
// "meshes[2].attributes is missing".
bool readPrimitive(od::value v, Reader& r, Primitive& p) {
  bool hasAttributes = false;
  if (!r.members(v, "primitives", [&](std::string_view k, od::value m) {
        if (k == "mode") return r.index(m, k, p.mode);
        if (k == "indices") return r.index(m, k, p.indices);
        if (k == "material") return r.index(m, k, p.material);
        if (k != "attributes") return true;
        hasAttributes = true;
        // Attributes other than these three are skipped, and an empty attributes object is
        // accepted.
        return r.members(m, k, [&](std::string_view name, od::value a) {
          if (name == "POSITION") return r.index(a, name, p.position);
          if (name == "NORMAL") return r.index(a, name, p.normal);
          if (name == "TEXCOORD_0") return r.index(a, name, p.texcoord0);
          return true;
        });
      }))
    return false;
  return hasAttributes || r.fail("attributes", "is missing");
}

// All meshes share doc.primitives, and each keeps a first position and a count. If the first mesh
// has 2 primitives and the second has 3, the second gets firstPrimitive 2 and primitiveCount 3.
// This holds only while a mesh's primitives are appended in one run.
bool readMesh(od::value v, Reader& r, Document& doc) {
  Mesh mesh;
  mesh.firstPrimitive = static_cast<std::uint32_t>(doc.primitives.size());
  bool hasPrimitives = false;
  if (!r.members(v, {}, [&](std::string_view k, od::value m) {
        if (k != "primitives") return true;
        hasPrimitives = true;
        doc.primitives.resize(mesh.firstPrimitive); // a repeated member replaces the first
        // The reference from emplace_back stays valid during the call because readPrimitive adds
        // nothing to doc.primitives.
        return r.elements(
            m, k, [&](od::value p) { return readPrimitive(p, r, doc.primitives.emplace_back()); });
      }))
    return false;
  if (!hasPrimitives) return r.fail("primitives", "is missing");
  mesh.primitiveCount = static_cast<std::uint32_t>(doc.primitives.size() - mesh.firstPrimitive);
  doc.meshes.push_back(mesh);
  return true;
}

// A rotation quaternion (x, y, z, w) and a scale after it, then a move.
mat4 placement(const float t[3], const float q[4], const float s[3]) {
  // The formula below is for a quaternion of length 1; `q` is used as it comes.
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  // For a quarter turn about z, q = (0, 0, 0.707, 0.707), the rows come to (0, -1, 0), (1, 0, 0),
  // (0, 0, 1), so the x axis turns into the y axis.
  const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                         {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                         {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  // The bottom row is not written below, so the result relies on a new mat4 having 0, 0, 0, 1
  // there.
  mat4 m;
  for (int row = 0; row < 3; ++row) {
    // Scaling by column applies the scale before the rotation. With the quarter turn above and a
    // scale of (2, 3, 1), the point (1, 0, 0) goes to (0, 2, 0).
    for (int col = 0; col < 3; ++col)
      m(row, col) = r[row][col] * s[col];
    m(row, 3) = t[row];
  }
  return m;
}

// Children of all nodes share doc.children, and each node keeps its first position and count
// there, the same way meshes keep primitives.
bool readNode(od::value v, Reader& r, Document& doc) {
  Node node;
  // The defaults are no move, no turn and a scale of 1, so a node that gives only some of the
  // three still gets a right transform. `matrix` has no default and is read only when hasMatrix is
  // set.
  float matrix[16], t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
  bool hasMatrix = false;
  node.firstChild = static_cast<std::uint32_t>(doc.children.size());
  if (!r.members(v, {}, [&](std::string_view k, od::value m) {
        if (k == "mesh") return r.index(m, k, node.mesh);
        if (k == "matrix") {
          hasMatrix = true;
          return r.numbers(m, k, matrix, 16);
        }
        if (k == "translation") return r.numbers(m, k, t, 3);
        if (k == "rotation") return r.numbers(m, k, q, 4);
        if (k == "scale") return r.numbers(m, k, s, 3);
        if (k != "children") return true;
        doc.children.resize(node.firstChild); // a repeated member replaces the first
        return r.elements(m, k, [&](od::value c) {
          std::int32_t child = kNone;
          if (!r.index(c, k, child)) return false;
          doc.children.push_back(static_cast<std::uint32_t>(child));
          return true;
        });
      }))
    return false;
  // A matrix wins over translation, rotation and scale, whatever order they come in. numbers() has
  // made sure that all 16 values were filled, and they are copied in file order.
  if (hasMatrix)
    std::memcpy(node.local.m.data(), matrix, sizeof matrix);
  else
    node.local = placement(t, q, s);
  node.childCount = static_cast<std::uint32_t>(doc.children.size() - node.firstChild);
  doc.nodes.push_back(node);
  return true;
}

bool readMetallicRoughness(od::value v, Reader& r, Material& m) {
  // Set by the member being there, even as an empty object; factors it leaves out keep the values
  // the Material already has.
  m.hasMetallicRoughness = true;
  return r.members(v, "pbrMetallicRoughness", [&](std::string_view k, od::value p) {
    if (k == "baseColorFactor") return r.numbers(p, k, m.baseColor, 4);
    if (k == "metallicFactor") return r.number(p, k, m.metallic);
    if (k == "roughnessFactor") return r.number(p, k, m.roughness);
    if (k == "baseColorTexture") return r.texture(p, k, m.baseColorTexture);
    if (k == "metallicRoughnessTexture") return r.texture(p, k, m.metallicRoughnessTexture);
    return true;
  });
}

// Both extensions may be present on one material: each sets its own flag and fields. Other
// extensions are skipped.
bool readExtensions(od::value v, Reader& r, Material& m) {
  return r.members(v, "extensions", [&](std::string_view k, od::value e) {
    if (k == "KHR_materials_emissive_strength") {
      m.hasEmissiveStrength = true;
      return r.members(e, k, [&](std::string_view key, od::value x) {
        // Members with another name end the test early and count as success.
        return key != "emissiveStrength" || r.number(x, key, m.emissiveStrength);
      });
    }
    if (k == "KHR_materials_pbrSpecularGlossiness") {
      m.hasSpecularGlossiness = true;
      return r.members(e, k, [&](std::string_view key, od::value x) {
        if (key == "diffuseFactor") return r.numbers(x, key, m.diffuse, 4);
        if (key == "glossinessFactor") return r.number(x, key, m.glossiness);
        if (key == "diffuseTexture") return r.texture(x, key, m.diffuseTexture);
        return true;
      });
    }
    return true;
  });
}

bool readMaterial(od::value v, Reader& r, Material& m) {
  float emissive[3] = {0, 0, 0};
  if (!r.members(v, {}, [&](std::string_view k, od::value x) {
        if (k == "name") return r.text(x, k, m.name);
        if (k == "doubleSided") return r.boolean(x, k, m.doubleSided);
        if (k == "alphaMode") {
          std::string mode;
          if (!r.text(x, k, mode)) return false;
          // "MASK" gives 1 and "BLEND" gives 2; any other text, "OPAQUE" included, gives 0 and is
          // no error.
          m.alphaMode = mode == "MASK" ? 1 : mode == "BLEND" ? 2 : 0;
          return true;
        }
        if (k == "alphaCutoff") return r.number(x, k, m.alphaCutoff);
        if (k == "emissiveFactor") return r.numbers(x, k, emissive, 3);
        if (k == "emissiveTexture") return r.texture(x, k, m.emissiveTexture);
        if (k == "normalTexture") return r.texture(x, k, m.normalTexture, "scale");
        if (k == "occlusionTexture") return r.texture(x, k, m.occlusionTexture, "strength");
        if (k == "pbrMetallicRoughness") return readMetallicRoughness(x, r, m);
        if (k == "extensions") return readExtensions(x, r, m);
        return true;
      }))
    return false;
  // Assigned even when the member is absent, giving black. The emissive strength is not multiplied
  // in; it stays in its own field.
  m.emissive = {emissive[0], emissive[1], emissive[2]};
  return true;
}

bool readTexture(od::value v, Reader& r, Texture& t) {
  return r.members(v, {}, [&](std::string_view k, od::value m) {
    return k != "source" || r.index(m, k, t.source);
  });
}

// None of the three members is required here, so an image may come out with no source of data.
bool readImage(od::value v, Reader& r, Image& image) {
  return r.members(v, {}, [&](std::string_view k, od::value m) {
    if (k == "name") return r.text(m, k, image.name);
    if (k == "uri") return r.text(m, k, image.uri);
    if (k == "bufferView") return r.index(m, k, image.bufferView);
    return true;
  });
}

// Reads every record of the root's list `key` with read(value, reader),
// first telling reserve(n) how many there are: a model's node list can hold
// hundreds of thousands, counted in a quick pass over their text.
template <class Reserve, class F>
bool readList(od::value list, const char* key, std::string& why, Reserve&& reserve, F&& read) {
  od::array a;
  std::size_t count = 0;
  if (list.get_array().get(a)) {
    why = std::string(key) + " is not a list";
    return false;
  }
  // Counting walks the list and then rewinds it, so the loop below still starts at the first item.
  if (a.count_elements().get(count)) {
    why = std::string(key) + " is not valid JSON";
    return false;
  }
  reserve(count);
  std::size_t at = 0;
  for (auto item : a) {
    Reader r(why, key, at++);
    od::value v;
    if (item.get(v)) return r.fail({}, "is not valid JSON");
    if (!read(v, r)) return false;
  }
  return true;
}

// Reads the list into `records` (a repeated member replaces the first).
template <class T, class F>
bool readRecords(od::value list, const char* key, std::string& why, std::vector<T>& records,
                 F&& read) {
  // Each item then appends exactly one record, which keeps a record's position equal to its index
  // in the JSON. The record is added before it is read, so a failed one is left at the end.
  records.clear();
  return readList(
      list, key, why, [&](std::size_t n) { reserveMapped(records, n); },
      [&](od::value v, Reader& r) { return read(v, r, records.emplace_back()); });
}

// A primitive's index accessor must hold data: without it the file would
// claim any number of indices and back none of them.
bool checkIndexAccessors(const Document& doc, std::string& why) {
  // Has to wait for the whole root, as meshes may come before accessors in the text.
  for (std::size_t i = 0; i < doc.primitives.size(); ++i) {
    const std::int32_t a = doc.primitives[i].indices;
    if (a == kNone) continue;
    // The length test must come first, as it guards the lookup after it: with 4 accessors, index 4
    // stops here. The cast is sound because index() lets no negative number through and kNone was
    // skipped above.
    if (static_cast<std::size_t>(a) >= doc.accessors.size() ||
        doc.accessors[static_cast<std::size_t>(a)].bufferView == kNone) {
      why = "a primitive names index accessor " + std::to_string(a) +
            ", which does not exist or has no data";
      return false;
    }
  }
  return true;
}

// Lists may come in any order, and unknown members are passed over. A list absent from the text
// leaves its vector as it was, so `doc` should arrive empty.
bool readRoot(od::document& json, Document& doc, std::string& why) {
  od::object root;
  if (json.get_object().get(root)) {
    why = "the JSON text is not an object";
    return false;
  }
  for (auto field : root) {
    std::string_view key;
    od::value v;
    if (field.unescaped_key().get(key) || field.value().get(v)) {
      why = "the JSON text is not valid";
      return false;
    }
    bool ok = true;
    if (key == "accessors") {
      ok = readRecords(v, "accessors", why, doc.accessors, readAccessor);
    } else if (key == "bufferViews") {
      ok = readRecords(v, "bufferViews", why, doc.bufferViews, readBufferView);
    } else if (key == "buffers") {
      ok = readRecords(v, "buffers", why, doc.buffers, readBuffer);
    } else if (key == "materials") {
      ok = readRecords(v, "materials", why, doc.materials, readMaterial);
    } else if (key == "textures") {
      ok = readRecords(v, "textures", why, doc.textures, readTexture);
    } else if (key == "images") {
      ok = readRecords(v, "images", why, doc.images, readImage);
    } else if (key == "meshes") {
      // Cleared together, since firstPrimitive counts from the start of doc.primitives.
      // readRecords does not fit here, because readMesh fills two vectors and pushes the mesh
      // itself.
      doc.meshes.clear();
      doc.primitives.clear();
      ok = readList(
          v, "meshes", why, [&](std::size_t n) { doc.meshes.reserve(n); },
          [&](od::value m, Reader& r) { return readMesh(m, r, doc); });
    } else if (key == "nodes") {
      // The same pairing as for meshes: firstChild is a position in doc.children.
      doc.nodes.clear();
      doc.children.clear();
      ok = readList(
          v, "nodes", why, [&](std::size_t n) { reserveMapped(doc.nodes, n); },
          [&](od::value n, Reader& r) { return readNode(n, r, doc); });
    }
    if (!ok) return false;
  }
  return true;
}

} // namespace

bool readDocument(const std::uint8_t* text, std::size_t size, Document& doc, std::string& why) {
  // The reader looks a little past the end of what it is given.
  std::vector<char> padded;
  reserveMapped(padded, size + simdjson::SIMDJSON_PADDING);
  padded.insert(padded.end(), text, text + size);
  // Fills the padding with zero bytes. The parser is still given `size` as the text's length, with
  // the padded size as the room it may read.
  padded.resize(size + simdjson::SIMDJSON_PADDING);
  // The document reads from both the parser and `padded` as it goes, so all three must live until
  // readRoot is done.
  od::parser parser;
  od::document json;
  if (const auto error = parser.iterate(padded.data(), size, padded.size()).get(json)) {
    why = std::string("the JSON text cannot be read: ") + simdjson::error_message(error);
    return false;
  }
  // The second check runs only after a full read, so it never sees half a document or replaces an
  // earlier message.
  return readRoot(json, doc, why) && checkIndexAccessors(doc, why);
}

} // namespace tarn::q3d::gltf
