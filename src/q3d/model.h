#pragma once
// glTF 2.0 models (.gltf with its files beside it or inside it, or .glb):
// one merged triangle mesh in the model's own space with one index range
// per material, the materials converted, and the images decoded into the
// texture cache under "model:" keys. Models are cached by path and dropped
// by the scene engine's housekeeping. Files come from users: every accessor
// is checked against its buffer before it is read.
#include "q3d/mesh.h"
#include "q3d/scene.h"
#include "q3d/texture.h"
#include "q3d/vec.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarn::q3d {

struct Model {
  Mesh mesh; // primitives: one index range per material, slot = material index or -1
  std::vector<Material> materials;
  std::string path;
  std::string error; // empty on success
  // The "model:" textures the materials name, kept alive with the model.
  std::vector<std::pair<std::string, std::shared_ptr<const Texture>>> textures;
};

// The cached model of the file, loading it on a miss; a model that failed
// carries its error and is cached too. Empty only for an empty path.
std::shared_ptr<const Model> loadModel(const std::string& path);
// Parses one file into a new model, no cache involved.
std::shared_ptr<Model> loadGltf(const std::string& path);
// Drops the models last asked for before `cutoff` (q3d::nowSeconds) with
// their "model:" textures; returns how many went.
std::size_t evictModels(double cutoff);

// The path up to and including its last '/' or '\'; empty without one.
std::string directoryOf(const std::string& path);
// The inverse by cofactors in floats; the identity when the determinant's
// size is below 1e-30.
mat4 inverse(const mat4& m);

} // namespace tarn::q3d
