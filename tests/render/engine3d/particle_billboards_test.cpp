/*
 * Checks how a particle layer becomes camera-facing quads for the path tracer. A fixture supplies
 * the frame, camera, card store and callbacks; appendParticleBillboards then turns a layer into
 * objects, one for each bin of particles sharing a material, and a cache key. The tests go from
 * empty layers through quad geometry and materials to a full render. One scene unit is 100 px
 * throughout, and colours are compared in linear light.
 */
#include "comp_camera.h"
#include "render/engine3d/particle_billboards.h"
#include "solid_picture.h"

#include "render/engine3d/layer_materials.h"
#include "render/engine3d/scene_engine.h"
#include "render/engine3d/splats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

// A camera 1500 px in front of the composition's centre, looking at it.
struct Billboards {
  CardStore cards{[] { return 1.0; }};
  MeshCache meshes;
  Engine3D::Callbacks callbacks;
  core::SceneFrame frame;
  q3d::Camera camera;
  Billboards() {
    // The frame must be aimed before sceneCamera derives the q3d camera from it.
    lookAtTheComposition(frame);
    frame.render.engine = 1;
    sceneCamera(frame, camera);
    // The picture follows the layer's own size, so a 64 × 32 sprite at scale 1 gets a 64 × 32
    // card.
    callbacks.card = [](const core::SceneLayer& l, double scale) {
      return Engine3D::Card{solidPicture(int(l.size.x * scale), int(l.size.y * scale), 1, 1, 0), 0};
    };
  }
  ObjectContext context() {
    // Cards made through the context must land in this object, because a test looks them up in
    // b.cards afterwards. Keep the fixture alive as long as the context.
    return ObjectContext{cards, meshes, callbacks, frame, 1920, 1080, true};
  }
};

// 200 particles of 20 px in a 400 px cube around the composition's centre.
core::SceneLayer cloud() {
  core::SceneLayer l;
  l.id = 61;
  l.kind = int(core::SceneKind::Particles);
  l.particleCount = 200;
  l.particleSize = 20;
  // No size variation here and no turbulence below, so that quad sizes and the cloud's bounds can
  // be checked exactly.
  l.sizeRandom = 0;
  l.spaceWidth = l.spaceHeight = l.spaceDepth = 400;
  l.turbulence = 0;
  l.particleColor = {1, 0.5, 0, 1};
  // Elements 3 and 7 are the x and y translation; (960, 540) is the centre of the 1920 × 1080
  // composition.
  l.world.m[3] = 960;
  l.world.m[7] = 540;
  return l;
}

// Each quad is two triangles, six indices, so the sum over the bins gives the number of particles
// drawn.
std::size_t quadCount(const std::vector<q3d::Object>& objects) {
  std::size_t n = 0;
  for (const q3d::Object& o : objects)
    n += o.mesh->indices.size() / 6;
  return n;
}

TEST(Engine3dBillboards, NothingForAnEmptyLayer) {
  Billboards b;
  auto ctx = b.context();
  // A zero count, a negative count and a zero size must each leave both outputs untouched, the key
  // included.
  for (const auto& [count, size] : {std::pair{0, 20.0}, std::pair{-3, 20.0}, std::pair{200, 0.0}}) {
    core::SceneLayer l = cloud();
    l.particleCount = count;
    l.particleSize = size;
    std::vector<q3d::Object> objects;
    std::string key;
    appendParticleBillboards(l, b.camera, ctx, objects, key);
    EXPECT_TRUE(objects.empty()) << count << " " << size;
    EXPECT_TRUE(key.empty()) << count << " " << size;
  }
}

TEST(Engine3dBillboards, QuadsFaceTheCameraAtTheParticleSize) {
  Billboards b;
  auto ctx = b.context();
  std::vector<q3d::Object> objects;
  std::string key;
  appendParticleBillboards(cloud(), b.camera, ctx, objects, key);
  ASSERT_EQ(objects.size(), 1u) << "no fade, no gradient: one bin";
  const q3d::Object& o = objects[0];
  EXPECT_EQ(o.type, 3);
  // The matrix stays the default one: placement is already in the vertices, which are measured
  // below in scene units.
  EXPECT_EQ(o.matrix.m, q3d::mat4().m);
  const q3d::Mesh& m = *o.mesh;
  ASSERT_EQ(m.positions.size(), 200u * 4);
  ASSERT_EQ(m.indices.size(), 200u * 6);
  ASSERT_EQ(m.primitives.size(), 1u);
  EXPECT_EQ(m.primitives[0].count, 1200);
  for (std::size_t q = 0; q < 200; ++q) {
    // Each particle owns four consecutive corners. Corner 0 to 1 runs along x and 1 to 2 along y.
    const q3d::vec3* v = &m.positions[q * 4];
    // 20 px is 0.2 units across, in the picture plane (x right, y up).
    EXPECT_NEAR(v[1].x - v[0].x, 0.2, 1e-5);
    EXPECT_NEAR(v[2].y - v[1].y, 0.2, 1e-5);
    EXPECT_NEAR(v[0].z, v[2].z, 1e-6);
    // Inside the cube of 4 units around the scene's origin.
    EXPECT_LE(std::fabs(v[0].x + 0.1f), 2.001f);
    // Corner 0 lies half a quad, 0.1, left of the particle's centre, hence the shift in x above.
    // Depth needs none, as the quad is parallel to the picture plane. The cube's half side is 200
    // px, or 2 units.
    EXPECT_LE(std::fabs(v[0].z), 2.001f);
  }
  for (const q3d::vec3& n : m.normals)
    EXPECT_NEAR(n.z, 1, 1e-5);
  EXPECT_FALSE(key.empty());
}

TEST(Engine3dBillboards, BinsAndMaterials) {
  const std::vector<core::GradientStop> stops = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 0.5}}};
  struct Case {
    std::string name;
    double depthFade = 0;
    std::vector<core::GradientStop> gradient;
    double softEdge = 0;
    double alpha = 1;
    double glow = 0;
    bool sprite = false;
    // An upper limit, not an exact count: how many bins are filled depends on where the particles
    // fall. Cases that allow more than one must fill at least three.
    std::size_t maxObjects;
    int alphaMode; // -1: cut out where opaque, else blended
  };
  const std::vector<Case> cases = {
      {"hard opaque discs cut out", 0, {}, 0, 1, 0, false, 1, 1},
      {"soft discs blend", 0, {}, 0.3, 1, 0, false, 1, 2},
      {"faded discs blend", 0, {}, 0, 0.5, 0, false, 1, 2},
      {"depth fade bins: the nearest opaque", 0.6, {}, 0, 1, 0, false, 12, -1},
      {"gradient bins", 0, stops, 0, 1, 0, false, 16, 2},
      {"glowing", 0, {}, 0, 1, 2, false, 1, 1},
      {"sprites", 0, {}, 0, 1, 0, true, 1, 2},
  };
  for (const Case& c : cases) {
    Billboards b;
    auto ctx = b.context();
    core::SceneLayer l = cloud();
    l.depthFade = c.depthFade;
    l.particleGradient = c.gradient;
    l.particleSoftEdge = c.softEdge;
    l.particleColor.a = c.alpha;
    l.glowIntensity = c.glow;
    // Set in every case, so the cases without glow also show that a size alone does not switch
    // bloom on.
    l.glowSize = 40;
    if (c.sprite) {
      auto source = std::make_shared<core::SceneLayer>();
      source->id = 62;
      source->kind = 2;
      source->size = {64, 32};
      l.particleSource = source;
    }
    std::vector<q3d::Object> objects;
    std::string key;
    appendParticleBillboards(l, b.camera, ctx, objects, key);
    ASSERT_FALSE(objects.empty()) << c.name;
    EXPECT_LE(objects.size(), c.maxObjects) << c.name;
    if (c.maxObjects > 1) {
      EXPECT_GT(objects.size(), 2u) << c.name;
    }
    // Binning must neither lose a particle nor draw one twice.
    EXPECT_EQ(quadCount(objects), 200u) << c.name;
    for (const q3d::Object& o : objects) {
      ASSERT_EQ(o.slots.size(), 1u) << c.name;
      const q3d::Material& m = o.slots[0].custom;
      EXPECT_EQ(m.name, "Particles") << c.name;
      // With -1 the expected mode follows the bin's own opacity: the nearest bin at 1 is cut out,
      // the fainter ones blend.
      EXPECT_EQ(m.alphaMode, c.alphaMode >= 0      ? c.alphaMode
                             : m.opacity >= 0.999f ? 1
                                                   : 2)
          << c.name;
      // Unlit: the colour shows through the emission alone.
      EXPECT_EQ(m.baseColor.x, 0) << c.name;
      EXPECT_EQ(m.bloom, c.glow > 0) << c.name;
      if (c.glow > 0) {
        EXPECT_FLOAT_EQ(m.bloomIntensity, 2) << c.name;
        EXPECT_FLOAT_EQ(m.bloomRadius, 40) << c.name;
        EXPECT_FALSE(m.lightShadows) << c.name;
      }
      if (c.sprite) {
        // The card is stored under the source layer's id combined with the tag; at() throws if it
        // was never made.
        EXPECT_EQ(m.emissiveTex, b.cards.cards().at(62 | kParticleCardTag).texKey) << c.name;
        EXPECT_FLOAT_EQ(m.emissive.x, 1) << c.name;
        // A 64 × 32 sprite keeps its shape: quads twice as wide as tall.
        const q3d::vec3* v = o.mesh->positions.data();
        EXPECT_NEAR((v[1].x - v[0].x) / (v[2].y - v[1].y), 2, 1e-4) << c.name;
      } else {
        EXPECT_EQ(m.emissiveTex, particleDiscTexture(c.softEdge)) << c.name;
      }
      if (c.gradient.empty() && !c.sprite) {
        EXPECT_NEAR(m.emissive.x, 1, 1e-6) << c.name;
        // The layer's green is sRGB 0.5, which is ((0.5 + 0.055) / 1.055)^2.4 = 0.21404 in linear
        // light.
        EXPECT_NEAR(m.emissive.y, 0.21404, 1e-5) << c.name;
      }
    }
    if (c.depthFade > 0) {
      // Farther bins are fainter: the first bin at full opacity, none
      // below 1 - depthFade.
      float most = 0, least = 1;
      for (const q3d::Object& o : objects) {
        most = std::max(most, o.slots[0].custom.opacity);
        least = std::min(least, o.slots[0].custom.opacity);
      }
      EXPECT_NEAR(most, 1, 1e-6) << c.name;
      // A fade of 0.6 leaves at least 0.4 in the farthest bin.
      EXPECT_GE(least, 1 - c.depthFade - 1e-6) << c.name;
      // Without this a layer that ignored the fade would pass the two checks above.
      EXPECT_LT(least, 0.9f) << c.name;
    }
    if (!c.gradient.empty()) {
      // Red into blue along the bins, fading to half as the stops do.
      const q3d::Material& first = objects.front().slots[0].custom;
      const q3d::Material& last = objects.back().slots[0].custom;
      EXPECT_GT(first.emissive.x, first.emissive.z);
      EXPECT_GT(last.emissive.z, last.emissive.x);
      EXPECT_GT(first.opacity, last.opacity);
      // The last stop has alpha 0.5, so no bin may fall clearly below it.
      EXPECT_GT(last.opacity, 0.49f);
    }
  }
}

TEST(Engine3dBillboards, ThePathTracerDrawsParticlesAsObjects) {
  Billboards b;
  const core::SceneLayer l = cloud();
  SceneEngine engine;
  const auto traced = engine.render({&l}, b.frame, 192, 108, false, b.callbacks, 0, 0);
  ASSERT_NE(traced, nullptr);
  ASSERT_EQ(engine.lastScene().objects.size(), 1u);
  EXPECT_EQ(engine.lastScene().objects[0].mesh->indices.size(), 200u * 6);
  // Orange quads over the cloud, nothing in the corner.
  int orange = 0;
  // The render is a tenth of the composition, so the 400 px cloud covers about 40 px around (96,
  // 54): columns 76 to 115 and rows 34 to 73.
  for (int y = 34; y < 74; ++y)
    for (int x = 76; x < 116; ++x) {
      const auto c = traced->readPixel(x, y);
      if (c.a > 0.5f && c.r > 0.5f && c.g > 0.1f && c.g < c.r && c.b < 0.05f) ++orange;
    }
  // Only 40 of the 1600 pixels must be orange, which leaves room for gaps and overlaps between the
  // small quads.
  EXPECT_GT(orange, 40);
  EXPECT_LT(traced->readPixel(2, 2).a, 0.01f);

  // Engine 0 draws the same layer as splats. A fresh SceneEngine is used so that its last scene
  // cannot hold the traced objects.
  b.frame.render.engine = 0;
  SceneEngine rasterizer;
  ASSERT_NE(rasterizer.render({&l}, b.frame, 192, 108, false, b.callbacks, 0, 0), nullptr);
  EXPECT_TRUE(rasterizer.lastScene().objects.empty()) << "splats add no objects";
}

} // namespace
} // namespace tarn::render
