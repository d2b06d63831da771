#include "core/scene/scene_frame.h"

#include "core/model/layer_transform.h"

#include <cstddef>
#include <functional>
#include <unordered_map>

namespace tarn::core {

namespace {

struct Key {
  const Layer* layer = nullptr;
  Time t = 0;
  bool flat = false;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  std::size_t operator()(const Key& k) const {
    const std::size_t h = std::hash<const void*>()(k.layer);
    return h ^ (std::hash<Time>()(k.t) * 31 + (k.flat ? 1 : 0) + 0x9e3779b97f4a7c15ULL + (h << 6));
  }
};

// `length` is the number of layers of the chain the matrix was made of; an
// entry serves a lookup at `depth` only when that chain fits under the same
// level limit there, so parenting cycles come out as without the cache.
struct Entry {
  Mat4 matrix;
  int length = 0;
};

struct Cache {
  int scopes = 0;
  std::unordered_map<Key, Entry, KeyHash> entries;
};

Cache& cache() {
  thread_local Cache c;
  return c;
}

// Levels a chain may use from depth 0: the layer itself and 65 parents.
constexpr int kChainLimit = kMaxParentDepth + 2;

const Layer* findLayerIn(const CompData& comp, ObjectId id) {
  for (const Layer& l : comp.layers)
    if (l.id == id) return &l;
  return nullptr;
}

Mat4 withParent(const Mat4& P, const Mat4& L, const Layer& layer) {
  if (!isCameraOrLight(layer.kind)) return P * L;
  // A camera's or light's orientation ignores the parent's scale and shear.
  Mat4 Lr = L;
  Lr.m[3] = Lr.m[7] = Lr.m[11] = 0;
  Mat4 r = rotationPart(P) * Lr;
  for (int i = 0; i < 3; ++i)
    r.m[i * 4 + 3] =
        P.m[i * 4] * L.m[3] + P.m[i * 4 + 1] * L.m[7] + P.m[i * 4 + 2] * L.m[11] + P.m[i * 4 + 3];
  return r;
}

// length < 0: the chain was cut by the level limit and is not kept.
Mat4 cachedWorld(Cache& c, const Project* project, const CompData& comp, const Layer& layer, Time t,
                 int depth, bool flat, int& length) {
  const Key key{&layer, t, flat};
  if (auto it = c.entries.find(key);
      it != c.entries.end() && depth + it->second.length <= kChainLimit) {
    length = it->second.length;
    return it->second.matrix;
  }
  const Mat4 L = localMatrix(project, layer, t, flat);
  const Layer* parent =
      layer.parent != 0 && depth <= kMaxParentDepth ? findLayerIn(comp, layer.parent) : nullptr;
  Mat4 result = L;
  if (parent) {
    int parentLength = 0;
    result = withParent(cachedWorld(c, project, comp, *parent, t, depth + 1, flat, parentLength), L,
                        layer);
    length = parentLength < 0 ? -1 : parentLength + 1;
  } else {
    length = layer.parent != 0 && depth > kMaxParentDepth ? -1 : 1;
  }
  if (length > 0) c.entries[key] = {result, length};
  return result;
}

} // namespace

Mat4 sceneWorldMatrix(const Project* project, const CompData& comp, const Layer& layer, Time t,
                      bool flat) {
  Cache& c = cache();
  if (c.scopes == 0) return worldMatrix(project, comp, layer, t, 0, flat);
  int length = 0;
  return cachedWorld(c, project, comp, layer, t, 0, flat, length);
}

WorldMatrixCacheScope::WorldMatrixCacheScope() {
  ++cache().scopes;
}

WorldMatrixCacheScope::~WorldMatrixCacheScope() {
  Cache& c = cache();
  if (--c.scopes == 0) c.entries.clear();
}

} // namespace tarn::core
