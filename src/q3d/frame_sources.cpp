#include "q3d/frame_build.h"
#include "q3d/text_mesh.h"

namespace tarn::q3d {

FrameSources defaultFrameSources() {
  FrameSources s;
  s.textMesh = [](const TextParams& p) { return textMesh(p); };
  s.shapeMesh = [](const ShapeParams& shape, const TextParams& p) { return shapeMesh(shape, p); };
  s.hashTextParams = [](const TextParams& p) { return hashTextParams(p); };
  s.hashShapeParams = [](const ShapeParams& shape, const TextParams& p) {
    return hashShapeParams(shape, p);
  };
  return s;
}

} // namespace tarn::q3d
