/*
 * Pins down the rules that the plain scene records must keep: their default values, the ids and
 * bounds of meshes, what copying and moving leave behind, the padding of material slots, and the
 * small vector and matrix types. The tests build their own records and call them directly, so no
 * picture is rendered. What they share is the id counter behind Mesh and nextId, which runs on for
 * the life of the process. That is why the exact first ids are checked in a separate process,
 * while the copy and move test only asks for larger ones.
 */
#include "q3d/mesh.h"
#include "q3d/render_options.h"
#include "q3d/scene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace tarn::q3d {
namespace records_test {
namespace {

TEST(Q3dRecords, DefaultsOfSceneObjectAndLight) {
  const Scene scene;
  EXPECT_TRUE(scene.materials.empty());
  EXPECT_TRUE(scene.objects.empty());
  EXPECT_TRUE(scene.lights.empty());
  EXPECT_TRUE(scene.matSlots.empty());
  EXPECT_EQ(scene.environment.preset, 2);
  EXPECT_EQ(scene.environment.hdrName, "Studio 2.exr");
  EXPECT_TRUE(scene.camera.orbit);
  EXPECT_FLOAT_EQ(scene.camera.distance, 5);
  EXPECT_FLOAT_EQ(scene.camera.fov, 35);
  EXPECT_EQ(scene.camera.position, vec3(0, 0.3f, 5));
  EXPECT_EQ(scene.render.supersample, 2);
  EXPECT_EQ(scene.render.toneMap, 1);
  EXPECT_EQ(scene.render.encoding, 0);
  EXPECT_EQ(scene.world.scale, vec3(1));

  const Object object;
  EXPECT_FLOAT_EQ(object.anim.in.start, 0);
  EXPECT_FLOAT_EQ(object.anim.out.start, 100);
  // The two animations differ in their start, 0 against 100, but their sixteen channels must share
  // one set of defaults.
  for (const ObjectAnim* anim : {&object.anim.in, &object.anim.out})
    for (const AnimChannel* c : {&anim->opacity, &anim->x, &anim->y, &anim->z, &anim->rotX,
                                 &anim->rotY, &anim->rotZ, &anim->scale}) {
      EXPECT_FALSE(c->enabled);
      EXPECT_FLOAT_EQ(c->duration, 60);
      EXPECT_FLOAT_EQ(c->damping, 6);
      EXPECT_FLOAT_EQ(c->frequency, 10);
    }
  EXPECT_EQ(object.objectKey, -1);
  EXPECT_FLOAT_EQ(object.bend.size, 1);
  EXPECT_FLOAT_EQ(object.bend.smoothness, 0.2f);
  // The default deform box is inverted, so it can be told from a real box, whose max is at least
  // its min.
  EXPECT_TRUE(object.deformMax.x < object.deformMin.x);
  EXPECT_EQ(object.matrix, mat4());
  EXPECT_EQ(object.mesh, nullptr);

  const Light light;
  EXPECT_EQ(light.name, "Key");
  EXPECT_EQ(light.type, 0);
  EXPECT_FLOAT_EQ(light.intensity, 3);
  EXPECT_FLOAT_EQ(light.yaw, -35);
  EXPECT_FLOAT_EQ(light.pitch, 40);
  EXPECT_TRUE(light.castShadow);
  EXPECT_EQ(light.group, -1);
}

// A fresh process, so the counter's first value can be seen.
TEST(Q3dRecordsDeathTest, IdsStartAtOneAndAreConsecutive) {
  // The threadsafe style runs the test binary again for the child process. A plain fork would
  // inherit a counter already raised by meshes made in earlier tests, and the ids would not start
  // at 1.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, because a failed expectation inside it would not
  // reach the parent.
  EXPECT_EXIT(
      {
        const Mesh a;
        const Mesh b;
        const std::uint64_t c = nextId();
        std::exit(a.id == 1 && b.id == 2 && c == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Ids are compared by order and not by exact step, so the test holds whatever other tests took
// from the counter before it.
TEST(Q3dRecords, CopiedOrMovedMeshTakesANewLargerId) {
  Mesh mesh;
  mesh.positions = {{1, 2, 3}, {-1, 0, 5}};
  mesh.indices = {0, 1, 0};
  mesh.primitives = {{0, 3, 2}};
  mesh.partWord = {4};
  mesh.computeBounds();

  const Mesh copy(mesh);
  EXPECT_GT(copy.id, mesh.id);
  EXPECT_EQ(copy.positions, mesh.positions);
  EXPECT_EQ(copy.indices, mesh.indices);
  EXPECT_EQ(copy.primitives, mesh.primitives);
  EXPECT_EQ(copy.partWord, mesh.partWord);
  EXPECT_EQ(copy.boundsMin, mesh.boundsMin);
  EXPECT_EQ(copy.boundsMax, mesh.boundsMax);

  // The move comes after the copy because it empties the source; from here the copy is the
  // reference for the contents.
  const Mesh moved(std::move(mesh));
  EXPECT_GT(moved.id, copy.id);
  EXPECT_EQ(moved.positions, copy.positions);
  EXPECT_TRUE(mesh.positions.empty()); // NOLINT: the moved-from state is what is checked
}

TEST(Q3dRecords, ComputeBounds) {
  struct Case {
    const char* name;
    std::vector<vec3> positions;
    vec3 min, max;
  };
  // With no vertices the bounds stay inverted, min at 1e30 and max at -1e30. In the last case x
  // takes 1, -4 and 2, giving -4 to 2, and the other axes are worked out the same way, so the
  // corners need not be vertices.
  const Case cases[] = {
      {"none", {}, vec3(1e30f), vec3(-1e30f)},
      {"one vertex", {{1, -2, 3}}, {1, -2, 3}, {1, -2, 3}},
      {"several", {{1, -2, 3}, {-4, 5, 0}, {2, 0, -6}}, {-4, -2, -6}, {2, 5, 3}},
  };
  for (const Case& c : cases) {
    Mesh mesh;
    mesh.boundsMin = vec3(7); // stale bounds must not survive
    mesh.boundsMax = vec3(8);
    mesh.positions = c.positions;
    mesh.computeBounds();
    EXPECT_EQ(mesh.boundsMin, c.min) << c.name;
    EXPECT_EQ(mesh.boundsMax, c.max) << c.name;
  }
}

TEST(Q3dRecords, BoundsIncludeSkipsAnEmptyBox) {
  Bounds box;
  box.include(vec3(1, 2, 3));
  // An empty box must add nothing; taking in its corners as if they were points would spoil the
  // single point held so far.
  box.include(Bounds{});
  EXPECT_EQ(box.min, vec3(1, 2, 3));
  EXPECT_EQ(box.max, vec3(1, 2, 3));
  Bounds other;
  other.include(vec3(-1, 5, 0));
  // The union is taken per axis: min x falls from 1 to -1 and min z from 3 to 0, while min y stays
  // 2 because the other box lies at 5.
  box.include(other);
  EXPECT_EQ(box.min, vec3(-1, 2, 0));
  EXPECT_EQ(box.max, vec3(1, 5, 3));
}

TEST(Q3dRecords, CopiedSceneSharesMeshesAndCopiesTheRest) {
  Scene scene;
  auto mesh = std::make_shared<const Mesh>();
  Object object;
  object.mesh = mesh;
  object.name = "Card";
  scene.objects.push_back(object);
  Material material;
  material.name = "Gold";
  scene.materials.push_back(material);
  // Fills matSlots, which is empty by default, so that slot 0 exists when it is changed below.
  scene.padMatSlots();
  // Counted after the object went into the scene, so the local pointer, the local object and the
  // scene's object are already in it and the scene copy adds exactly one.
  const long before = mesh.use_count();

  Scene copy(scene);
  EXPECT_EQ(copy.objects[0].mesh.get(), mesh.get());
  EXPECT_EQ(copy.objects[0].mesh->id, mesh->id);
  EXPECT_EQ(mesh.use_count(), before + 1);

  // Writes to the copy must not reach the source, which shows that materials, objects and slots
  // are held by value.
  copy.materials[0].name = "Silver";
  copy.objects[0].name = "Other";
  copy.matSlots[0].custom.name = "Changed";
  EXPECT_EQ(scene.materials[0].name, "Gold");
  EXPECT_EQ(scene.objects[0].name, "Card");
  EXPECT_EQ(scene.matSlots[0].custom.name, "Custom PBR");
}

TEST(Q3dRecords, MovedMaterialLeavesEmptyStringsAndKeepsNumbers) {
  Material m;
  m.name = "A material name long enough to live on the heap";
  m.baseColorTex = "textures/wood.png";
  m.normalTex = "textures/wood_normal.png";
  m.matteTex = "tarn:card:7:1";
  m.roughness = 0.7f;
  m.baseColor = {0.1f, 0.2f, 0.3f};
  // The standard leaves a moved-from string valid but unspecified; this test asks for more, namely
  // empty strings, while the numbers stay readable in the source.
  const Material moved(std::move(m));
  EXPECT_EQ(moved.baseColorTex, "textures/wood.png");
  EXPECT_TRUE(m.name.empty()); // NOLINT: the moved-from state is what is checked
  EXPECT_TRUE(m.baseColorTex.empty());
  EXPECT_TRUE(m.normalTex.empty());
  EXPECT_TRUE(m.matteTex.empty());
  EXPECT_FLOAT_EQ(m.roughness, 0.7f);
  EXPECT_EQ(m.baseColor, vec3(0.1f, 0.2f, 0.3f));
}

TEST(Q3dRecords, PadMatSlots) {
  struct Case {
    std::size_t before, after;
  };
  // Padding fills up to 32 slots and does not shorten a longer list: 3 slots gain 29, 32 gain none
  // and 40 stay 40.
  for (const Case c : {Case{0, 32}, Case{3, 32}, Case{32, 32}, Case{40, 40}}) {
    Scene scene;
    MatSlot mine;
    // Mode 3 marks the slots that were there before, since the padded ones come with mode 0.
    mine.mode = 3;
    scene.matSlots.assign(c.before, mine);
    scene.padMatSlots();
    // Stops the test on a wrong size, because the loop below indexes up to the expected count.
    ASSERT_EQ(scene.matSlots.size(), c.after) << c.before;
    for (std::size_t i = 0; i < c.after; ++i) {
      const MatSlot& s = scene.matSlots[i];
      if (i < c.before) {
        EXPECT_EQ(s.mode, 3);
        continue;
      }
      EXPECT_EQ(s.mode, 0);
      EXPECT_EQ(s.custom.name, "Custom PBR");
      EXPECT_EQ(s.custom.baseColor, vec3(0.95f, 0.78f, 0.35f));
      EXPECT_FLOAT_EQ(s.custom.metallic, 1);
      EXPECT_FLOAT_EQ(s.custom.roughness, 0.3f);
      EXPECT_EQ(s.texSource, 0);
      EXPECT_FALSE(s.texFromInput);
    }
  }
}

// Entries are stored column by column: (row, column) sits at column × 4 + row in a mat4, so (0, 3)
// is entry 12, and at column × 3 + row in a mat3, so (0, 1) is entry 3.
TEST(Q3dRecords, VectorAndMatrixRules) {
  mat4 m;
  m(0, 3) = 5; // translation x sits in entry 12
  m(1, 0) = 2; // y gains 2 × x
  EXPECT_FLOAT_EQ(m.m[12], 5);
  EXPECT_FLOAT_EQ(m.m[1], 2);
  // x becomes 1 + 5 × 1 = 6 and y becomes 2 × 1 + 1 = 3; with w = 0 the 5 drops out.
  EXPECT_EQ(m * vec4(1, 1, 1, 1), vec4(6, 3, 1, 1));
  EXPECT_EQ(m * vec4(1, 1, 1, 0), vec4(1, 3, 1, 0)); // directions ignore the translation
  EXPECT_EQ(normalize(vec3(0, 0, 0)), vec3(0, 0, 1));
  // The square of 1e-21 is about 1e-42, below the smallest normal float, so such a vector gets the
  // same +z fallback as the zero vector.
  EXPECT_EQ(normalize(vec3(1e-21f, 0, 0)), vec3(0, 0, 1));
  EXPECT_EQ(normalize(vec3(0, 3, 4)), vec3(0, 0.6f, 0.8f));
  EXPECT_EQ(cross(vec3(1, 0, 0), vec3(0, 1, 0)), vec3(0, 0, 1));
  EXPECT_EQ(transformPoint(m, vec3(1, 0, 0)), vec3(6, 2, 0));
  mat3 r;
  r(0, 1) = -1; // x gains −y
  EXPECT_FLOAT_EQ(r.m[3], -1);
  // Row 0 gives 1 - 2 = -1; the other rows are still those of the identity.
  EXPECT_EQ(r * vec3(1, 2, 3), vec3(-1, 2, 3));
}

TEST(Q3dRecords, RenderStatsStartZeroed) {
  const RenderStats stats;
  EXPECT_EQ(stats.totalMs, 0);
  EXPECT_EQ(stats.triangles, 0u);
  EXPECT_FALSE(stats.rendered);
  EXPECT_TRUE(stats.backend.empty());
  // Cancel flag and depth buffer are optional: both pointers start null and a caller sets the ones
  // it wants.
  const RenderOptions options;
  EXPECT_EQ(options.cancel, nullptr);
  EXPECT_EQ(options.depth, nullptr);
  EXPECT_EQ(options.samplesPerSide, 0);
}

} // namespace
} // namespace records_test
} // namespace tarn::q3d
