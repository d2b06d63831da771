/*
 * Fills every slot of `FrameSources` with a lambda that forwards to this namespace's function of
 * the same name.
 */
#include "q3d/frame_build.h"
#include "q3d/model.h"
#include "q3d/presets.h"
#include "q3d/text_mesh.h"

namespace tarn::q3d {

FrameSources defaultFrameSources() {
  FrameSources s;
  // `textMesh` here is the free function, not the member being assigned, so nothing recurses.
  s.textMesh = [](const TextParams& p) { return textMesh(p); };
  s.shapeMesh = [](const ShapeParams& shape, const TextParams& p) { return shapeMesh(shape, p); };
  s.hashTextParams = [](const TextParams& p) { return hashTextParams(p); };
  s.hashShapeParams = [](const ShapeParams& shape, const TextParams& p) {
    return hashShapeParams(shape, p);
  };
  // An empty path gives null; a failed load is cached with its error until `evictModels` drops it.
  s.loadModel = [](const std::string& path) { return loadModel(path); };
  s.presetMaterial = [](const std::string& path, float tiling, float normalStrength) {
    return presetMaterial(path, tiling, normalStrength);
  };
  return s;
}

} // namespace tarn::q3d
