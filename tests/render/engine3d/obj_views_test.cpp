#include "render/engine3d/primitives.h"
#include "render/engine3d/tube.h"

#include "q3d/obj_file.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace tarn::render {
namespace {

// Writes a capsule and a tube to look at in a 3D viewer: into the folder
// named by TARN_Q3D_OBJ_OUT when that is set, else into the test's own
// folder. What is written must read back whole.
TEST(Engine3dObjViews, WritesViewableObjFiles) {
  tarn::testing::TempDir tmp;
  const char* keep = std::getenv("TARN_Q3D_OBJ_OUT");
  const std::string dir = keep && *keep ? std::string(keep) : tmp.str();
  PrimitiveGeometry capsule;
  capsule.shape = int(PrimitiveShape::Capsule);
  capsule.height = 900;
  capsule.segments = 32;
  TubePolyline spiral;
  for (int i = 0; i <= 120; ++i) {
    const double a = i * 0.1;
    spiral.points.push_back({200 * std::cos(a), 200 * std::sin(a), a * 40});
    spiral.params.push_back(i / 120.0);
  }
  const std::vector<std::pair<std::string, std::shared_ptr<const q3d::Mesh>>> meshes = {
      {"capsule.obj", buildPrimitiveMesh(capsule)},
      {"tube.obj", tubeMesh({spiral}, 60, 1)},
  };
  for (const auto& [name, mesh] : meshes) {
    const std::string path = dir + "/" + name;
    q3d::testing::writeObj(*mesh, path);
    const q3d::testing::ObjCounts counts = q3d::testing::countObj(path);
    EXPECT_EQ(counts.vertices, mesh->positions.size()) << name;
    EXPECT_EQ(counts.faces, mesh->indices.size() / 3) << name;
    EXPECT_GT(counts.faces, 0u) << name;
  }
}

} // namespace
} // namespace tarn::render
