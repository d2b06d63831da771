#pragma once
// Extruded meshes of 3D text (laid out here with the 3D font store: lines,
// alignment, kerning, tracking, per-glyph records for animation) and of 3D
// shapes, each kept in a small process-wide cache keyed by a hash of the
// parameters.
#include "q3d/mesh.h"
#include "q3d/scene.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tarn::q3d {

// Never null: an empty mesh when there is nothing to draw.
std::shared_ptr<const Mesh> textMesh(const TextParams& params);
// Reads only the bevel and depth fields of `params`.
std::shared_ptr<const Mesh> shapeMesh(const ShapeParams& shape, const TextParams& params);

std::shared_ptr<const Mesh> buildTextMesh(const TextParams& params);
std::shared_ptr<const Mesh> buildShapeMesh(const ShapeParams& shape, const TextParams& params);

// The cache keys; the frame's geometry hash folds them in too. An SVG
// shape's key includes its file's last-write time, so an edited file is
// built again.
std::uint64_t hashTextParams(const TextParams& params);
std::uint64_t hashShapeParams(const ShapeParams& shape, const TextParams& params);

// The number of meshes each cache holds now.
std::size_t textMeshCacheSize();
std::size_t shapeMeshCacheSize();

// 64-bit FNV-1a over the bytes up to the first zero byte, from this
// program's offset basis.
std::uint64_t fnvKey(const std::string& s);

} // namespace tarn::q3d
