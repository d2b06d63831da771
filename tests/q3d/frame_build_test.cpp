/*
 * Checks how buildFrame turns a scene into one frame of vertices, triangles, materials and a
 * geometry hash. Fakes stands in for the outside sources of text, shapes, models and presets with
 * small quad meshes, so each expected count and box can be worked out by hand. Most tests fill a
 * Scene, pass it through build and follow triMaterial from a triangle to its entry in materials.
 * Slot resolution and planar projection are also called directly. Object types here are 0 for
 * text, 1 for a model, 2 for a shape and 3 for a ready mesh.
 */
#include "q3d/frame_build.h"

#include "core/base/thread_pool.h"
#include "frame_fixtures.h"
#include "q3d/raster_math.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

namespace tarn::q3d {
namespace frame_build_test {
namespace {

using testing::expectNear;

// A unit square facing +z at depth z, its two triangles in primitive `slot`.
void addQuad(Mesh& m, vec3 centre, std::int32_t slot, std::int32_t part = -1) {
  // Both starts are taken before anything is added: b offsets the new indices and first is where
  // the primitive begins in the index list.
  const auto b = static_cast<std::uint32_t>(m.positions.size());
  const std::int32_t first = static_cast<std::int32_t>(m.indices.size());
  for (vec3 d :
       {vec3{-0.5f, -0.5f, 0}, vec3{0.5f, -0.5f, 0}, vec3{0.5f, 0.5f, 0}, vec3{-0.5f, 0.5f, 0}}) {
    m.positions.push_back(centre + d);
    m.normals.push_back({0, 0, 1});
    m.uvs.push_back({d.x + 0.5f, d.y + 0.5f});
    // Written even for quads of no part, where it is -1, so that vertexPart keeps one entry per
    // vertex.
    m.vertexPart.push_back(part);
  }
  // Both triangles run counter-clockwise seen from +z, which agrees with the normals.
  m.indices.insert(m.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
  m.primitives.push_back({first, 6, slot});
}

// A stand-in for an extruded text: one quad per group, each letter a part.
std::shared_ptr<const Mesh> fakeText(int letters) {
  // Each letter adds 16 vertices and 8 triangles, and its four groups lie 0.1 apart in depth.
  // Letter i is centred on x = i, where its pivot also sits, so three letters reach from x = -0.5
  // to 2.5.
  auto m = std::make_shared<Mesh>();
  for (int i = 0; i < letters; ++i) {
    for (std::int32_t g = 0; g < 4; ++g)
      addQuad(*m, {static_cast<float>(i), 0, 0.1f * static_cast<float>(g)}, g, i);
    m->partPivots.push_back({static_cast<float>(i), 0, 0});
    m->partWord.push_back(0);
    m->partLine.push_back(0);
  }
  m->computeBounds();
  return m;
}

// The lambdas made by sources hold a pointer to this object, so it has to outlive the FrameSources
// it hands out.
struct Fakes {
  std::map<std::string, std::shared_ptr<const Model>> models;
  std::shared_ptr<const Mesh> text = fakeText(3);
  std::shared_ptr<const Mesh> shape = fakeText(1);

  FrameSources sources() {
    FrameSources s;
    s.textMesh = [this](const TextParams&) { return text; };
    s.shapeMesh = [this](const ShapeParams&, const TextParams&) { return shape; };
    // Only the text string goes into this hash; other text settings do not change it.
    s.hashTextParams = [](const TextParams& p) { return std::hash<std::string>()(p.text); };
    s.hashShapeParams = [](const ShapeParams& p, const TextParams&) {
      return static_cast<std::uint64_t>(p.type + 1);
    };
    s.loadModel = [this](const std::string& path) -> std::shared_ptr<const Model> {
      // An unknown path gives a null model, which is a different failure from a model that carries
      // an error text.
      auto it = models.find(path);
      return it == models.end() ? nullptr : it->second;
    };
    // The path goes into the name so that a test can tell which preset was asked for.
    s.presetMaterial = [](const std::string& path, float, float) {
      Material m;
      m.name = "Preset " + path;
      return m;
    };
    return s;
  }
};

Object textObject() {
  Object o;
  o.type = 0;
  return o;
}

// Starts from a fresh Frame each time, so two calls can be compared without anything left over
// from the first.
Frame build(const Scene& scene, Fakes& fakes, RenderStats* stats = nullptr) {
  Frame f;
  buildFrame(scene, f, stats, fakes.sources());
  return f;
}

TEST(Q3dFrameBuild, EmptySceneHasOnlyTheDefaultMaterial) {
  Fakes fakes;
  const Frame f = build(Scene{}, fakes);
  ASSERT_EQ(f.materials.size(), 1u);
  EXPECT_EQ(f.materials[0].material.name, "Default");
  EXPECT_EQ(f.materials[0].material.baseColor, vec3(0.7f));
  EXPECT_TRUE(f.positions.empty());
  EXPECT_TRUE(f.empty());
  // With nothing to hash the value stays 0; other tests use that to tell a skipped object from a
  // hashed one.
  EXPECT_EQ(f.geometryHash, 0u);
}

TEST(Q3dFrameBuild, DebugSlotsAddFourColours) {
  // This style runs the test binary anew for the child, so no earlier buildFrame there can have
  // read the switch. A plain fork would inherit what the parent had already read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A child process of its own: the switch is read once per process.
  EXPECT_EXIT(
      {
        ::setenv("Q3D_DEBUG_SLOTS", "1", 1);
        Fakes fakes;
        Scene scene;
        scene.objects.push_back(textObject());
        const Frame f = build(scene, fakes);
        const bool red = f.materials[3].material.baseColor == vec3(0.9f, 0.1f, 0.1f);
        std::set<std::uint32_t> used(f.triMaterial.begin(), f.triMaterial.end());
        std::_Exit(
            f.materials.size() >= 5 && red && used == std::set<std::uint32_t>{1, 2, 3, 4} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Q3dFrameBuild, ObjectKeysOrdinalsAndOpacity) {
  Fakes fakes;
  Scene scene;
  Object hidden = textObject();
  hidden.visible = false;
  hidden.objectKey = 9;
  Object five = textObject();
  five.objectKey = 5;
  five.opacity = 1.5f;
  Object anon = textObject();
  anon.objectKey = -1;
  anon.opacity = -0.2f;
  scene.objects = {hidden, five, anon, anon};
  const Frame f = build(scene, fakes);
  // The default material is in this loop too, so the check for ordinal 0 also shows that it does
  // not pass for the first object's.
  std::map<std::int32_t, std::int32_t> keyOfOrdinal;
  for (const FrameMaterial& m : f.materials)
    keyOfOrdinal[m.objectOrdinal] = m.objectKey;
  EXPECT_EQ(keyOfOrdinal.count(0), 0u); // the hidden object added nothing
  // Ordinals are places in the scene, and the hidden object still uses up 0. An explicit key comes
  // out raised by 16777216, so 5 becomes 16777221, while an object with key -1 gets its ordinal
  // and cannot collide with it.
  EXPECT_EQ(keyOfOrdinal.at(1), 16777221);
  EXPECT_EQ(keyOfOrdinal.at(2), 2);
  EXPECT_EQ(keyOfOrdinal.at(3), 3);
  EXPECT_EQ(f.objectOrdinal, 3);

  // An object's opacity, clamped, goes to its own materials; the frame's
  // opacity is the whole picture's and stays as constructed.
  struct Case {
    float opacity, clamped;
  };
  // The NAN case matters because ordinary comparisons with it are false; it has to end at 0 and
  // not pass through.
  for (const Case& c : {Case{1.5f, 1}, Case{-0.2f, 0}, Case{0.4f, 0.4f}, Case{NAN, 0}}) {
    Scene one;
    Object o = textObject();
    o.opacity = c.opacity;
    Object plain = textObject();
    one.objects = {o, plain};
    const Frame f = build(one, fakes);
    EXPECT_EQ(f.opacity, 1.0f) << c.opacity;
    ASSERT_EQ(f.triMaterial.size() % 2, 0u);
    // Both objects draw the same text mesh, so the first half of the triangles belongs to the
    // first one. This also needs an object of opacity 0 to keep its triangles.
    const std::size_t half = f.triMaterial.size() / 2;
    for (std::size_t t = 0; t < f.triMaterial.size(); ++t) {
      const Material& m = f.materials[f.triMaterial[t]].material;
      const bool own = t < half;
      EXPECT_FLOAT_EQ(m.opacity, own ? c.clamped : 1.0f) << c.opacity << " triangle " << t;
      EXPECT_EQ(m.alphaMode, own && c.clamped < 1 ? 2 : 0) << c.opacity << " triangle " << t;
      EXPECT_EQ(f.materials[f.triMaterial[t]].objectOrdinal, own ? 0 : 1) << c.opacity;
    }
  }
}

// The frame materials the triangles of each submesh group use, for a mesh
// built by fakeText whose group g quads are primitives g, g + 4, ...
std::vector<std::uint32_t> groupMaterials(const Frame& f, std::size_t firstTriangle) {
  // A quad is two triangles, so group g of a letter starts 2 * g triangles after the letter does.
  // Only the first triangle of each quad is looked at.
  std::vector<std::uint32_t> out;
  for (int g = 0; g < 4; ++g)
    out.push_back(f.triMaterial[firstTriangle + 2 * static_cast<std::size_t>(g)]);
  return out;
}

TEST(Q3dFrameBuild, MeshObjectsShareTheirLastSlotOrTakeTheLayerMaterial) {
  Fakes fakes;
  Scene scene;
  Object o;
  o.type = 3;
  o.mesh = fakeText(1);
  MatSlot red;
  red.mode = 3;
  red.custom.baseColor = {1, 0, 0};
  o.slots = {red};
  scene.objects = {o};
  Frame f = build(scene, fakes);
  std::vector<std::uint32_t> parts = groupMaterials(f, 0);
  // All four groups resolve to the one slot there is, yet each gets a frame material of its own.
  EXPECT_EQ(std::set<std::uint32_t>(parts.begin(), parts.end()).size(), 4u);
  for (std::uint32_t p : parts)
    EXPECT_EQ(f.materials[p].material.baseColor, vec3(1, 0, 0));

  scene.objects[0].slots.clear(); // the scene's padding slots are of mode 0
  f = build(scene, fakes);
  for (std::uint32_t p : groupMaterials(f, 0)) {
    EXPECT_EQ(f.materials[p].material.name, "Layer");
    EXPECT_EQ(f.materials[p].material.baseColor, vec3(1, 1, 1));
  }

  // Without indices the object is skipped and not hashed.
  auto bare = std::make_shared<Mesh>();
  // Positions alone are not enough to draw: with no indices the frame keeps just its default
  // material.
  bare->positions = {{0, 0, 0}};
  scene.objects[0].mesh = bare;
  f = build(scene, fakes);
  EXPECT_EQ(f.geometryHash, 0u);
  EXPECT_EQ(f.materials.size(), 1u);
}

TEST(Q3dFrameBuild, SideSlotsOnlyForTextWithTwoMaterials) {
  MatSlot face, side;
  face.mode = 3;
  face.custom.name = "face";
  face.custom.screen = true; // keeps the fit the face is given
  side.mode = 3;
  side.custom.name = "side";
  struct Case {
    const char* name;
    std::int32_t type;
    bool singleMaterial;
    bool separateSide;
  };
  const Case cases[] = {
      {"text", 0, false, true},
      {"single-material text", 0, true, false},
      {"shape", 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes fakes;
    Scene scene;
    scene.matSlots = {face, side};
    Object o;
    o.type = c.type;
    o.text.singleMaterial = c.singleMaterial;
    scene.objects = {o};
    const Frame f = build(scene, fakes);
    const std::vector<std::uint32_t> g = groupMaterials(f, 0);
    EXPECT_EQ(f.materials[g[0]].material.name, "face");
    // Groups 0 and 3 use the face slot, 1 and 2 the side slot. Where no separate side applies, all
    // four end on the face.
    EXPECT_EQ(g[0], g[3]);
    EXPECT_EQ(g[1], g[2]);
    EXPECT_EQ(f.materials[g[1]].material.name, c.separateSide ? "side" : "face");
    // The default material counts as well: default, face and side make 3, default and face make 2.
    EXPECT_EQ(f.materials.size(), c.separateSide ? 3u : 2u);
    // The face is fitted to the text's box: 3 letters wide, 1 high.
    EXPECT_NEAR(f.materials[g[0]].fitAspect, c.type == 0 ? 3 : 1, 1e-5f);
  }
}

TEST(Q3dFrameBuild, SlotResolution) {
  MatSlot texture;
  texture.mode = 1;
  texture.texSource = 2;
  texture.texSize = 0;
  texture.custom.baseColor = {0.2f, 0.3f, 0.4f};
  texture.custom.baseColorTex = "photo.png";
  MatSlot custom;
  custom.mode = 3;
  custom.custom.opacity = 0.8f;
  custom.custom.fade = true;
  custom.transparency = 0.25f;
  MatSlot ownPicture = texture;
  // Differs from the first slot in its texture source: the named picture is dropped and the base
  // colour is kept, where source 2 sets the clip's texture and white.
  ownPicture.texSource = 0;
  ownPicture.transparency = 0.25f;
  ownPicture.custom.opacity = 0.8f;
  MatSlot screen = custom;
  screen.custom.screen = true;
  screen.transparency = 0.5f;
  MatSlot preset;
  preset.mode = 2;
  preset.presetPath = "brick";
  MatSlot off;
  off.mode = 0;
  const std::vector<MatSlot> slots{texture, custom, ownPicture, screen, preset, off};
  Material fallback;
  fallback.name = "fallback";
  Fakes fakes;
  const FrameSources sources = fakes.sources();
  Frame f;
  // Each call adds an entry to f.materials, so check one result before asking for the next; the
  // reference may not survive the growth.
  auto at = [&](std::int64_t index, float aspect = 0) -> const FrameMaterial& {
    return f.materials[slotMaterial(f, slots, index, fallback, aspect, {0.1f, 0.1f}, {0.9f, 0.9f},
                                    sources)];
  };

  const FrameMaterial& t = at(0, 2);
  EXPECT_EQ(t.material.baseColorTex, "clip:texture");
  EXPECT_TRUE(t.material.clampTex);
  EXPECT_EQ(t.material.baseColor, vec3(1, 1, 1));
  EXPECT_FLOAT_EQ(t.material.uvScale, 100);
  EXPECT_TRUE(t.material.fitCover);
  EXPECT_FLOAT_EQ(t.fitAspect, 2);
  EXPECT_EQ(t.fitMin, vec2(0.1f, 0.1f));

  const FrameMaterial& c = at(1, 2);
  EXPECT_FLOAT_EQ(c.material.opacity, 0.6f); // 0.8 × 0.75
  EXPECT_EQ(c.material.alphaMode, 2);
  // The slot's own fade flag was set; in the result it is off and alphaMode 2 does the blending.
  EXPECT_FALSE(c.material.fade);
  EXPECT_FLOAT_EQ(c.fitAspect, 0); // not projected from the screen: no fit
  EXPECT_FALSE(c.material.fitCover);

  const FrameMaterial& o = at(2);
  EXPECT_TRUE(o.material.baseColorTex.empty());
  EXPECT_EQ(o.material.baseColor, vec3(0.2f, 0.3f, 0.4f));
  EXPECT_FLOAT_EQ(o.material.opacity, 0.75f); // replaced, not multiplied
  EXPECT_FALSE(o.material.fitCover);

  const FrameMaterial& s = at(3, 1.5f);
  // For custom slots the transparency multiplies: 0.8 × (1 - 0.5) = 0.4.
  EXPECT_FLOAT_EQ(s.material.opacity, 0.4f);
  EXPECT_TRUE(s.material.fitCover);
  EXPECT_FLOAT_EQ(s.fitAspect, 1.5f);

  EXPECT_EQ(at(4).material.name, "Preset brick");
  EXPECT_EQ(at(5).material.name, "fallback");
  // Six slots end at index 5, so 6 is past the end; like -1 it gives the fallback and is not read.
  EXPECT_EQ(at(6).material.name, "fallback");
  EXPECT_EQ(at(-1).material.name, "fallback");
  EXPECT_EQ(f.materials.size(), 8u); // one entry per call
}

// Quad i sits at x = 2 * i with a gap of one unit to the next and uses material i, so primitive,
// slot and position can each be told from i.
std::shared_ptr<const Model> quadModel(int materials, vec3 offset = {0, 0, 0}) {
  auto model = std::make_shared<Model>();
  for (int i = 0; i < materials; ++i) {
    addQuad(model->mesh, offset + vec3{2.0f * static_cast<float>(i), 0, 0}, i);
    model->materials.push_back(Material{});
    model->materials.back().name = "m" + std::to_string(i);
  }
  model->mesh.computeBounds();
  return model;
}

TEST(Q3dFrameBuild, OnlyTheFirst32ModelSlotsProject) {
  Fakes fakes;
  fakes.models["many.glb"] = quadModel(40);
  Scene scene;
  Object o;
  o.type = 1;
  o.modelPath = "many.glb";
  // Leaves the model at its own size, so that each quad stays one unit wide and the projection has
  // an aspect of 1.
  o.modelNormalize = 0;
  MatSlot projecting;
  projecting.mode = 1;
  projecting.texSource = 1;
  o.slots.assign(40, projecting);
  scene.objects = {o};
  const Frame f = build(scene, fakes);
  for (std::size_t i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    // Two triangles and six indices per quad, hence 2 * i here and 6 * i for the first corner
    // below.
    const std::uint32_t slot = f.triMaterial[2 * i];
    const FrameMaterial& m = f.materials[slot];
    if (i < 32) {
      EXPECT_EQ(m.fitMin, vec2(-0.5f, -0.5f));
      EXPECT_FLOAT_EQ(m.fitAspect, 1);
      EXPECT_FALSE(m.planarPending);
      // The quad's corners land on the corners of the projection.
      const std::uint32_t corner = f.indices[6 * i];
      // Only the distance from the middle is checked, since the sign depends on which way the
      // projection runs.
      EXPECT_NEAR(std::fabs(f.uvs[corner].x), 0.5f, 1e-5f);
      EXPECT_NEAR(std::fabs(f.uvs[corner].y), 0.5f, 1e-5f);
    } else {
      // Fitted by its texture coordinates instead.
      EXPECT_EQ(m.fitMin, vec2(0, 0));
      EXPECT_FLOAT_EQ(m.fitAspect, 0);
    }
  }
}

TEST(Q3dFrameBuild, OnlyTheFirstModelFailureIsReported) {
  Fakes fakes;
  auto broken = std::make_shared<Model>();
  broken->error = "Could not parse glTF file";
  fakes.models["a.gltf"] = broken;
  fakes.models["b.gltf"] = broken;
  Scene scene;
  Object a;
  a.type = 1;
  a.modelPath = "a.gltf";
  Object b = a;
  b.modelPath = "b.gltf";
  Object missing = a;
  missing.modelPath = "none.gltf";
  // The missing model comes first but has no error text to report, so the message must be that of
  // a.gltf, and b.gltf must not overwrite it.
  scene.objects = {missing, a, b};
  RenderStats stats;
  const Frame f = build(scene, fakes, &stats);
  EXPECT_EQ(stats.detail, "Could not parse glTF file: a.gltf");
  EXPECT_TRUE(f.positions.empty());
  EXPECT_NE(f.geometryHash, 0u); // hashed before loading
}

TEST(Q3dFrameBuild, ModelsAreNormalisedAboutTheirCentre) {
  auto model = std::make_shared<Model>();
  Mesh& mesh = model->mesh;
  addQuad(mesh, {2, 0.5f, 0}, 0);
  mesh.positions.push_back({0, 0, 0}); // stretch the bounds to (0, 0, 0)–(4, 1, 1)
  mesh.positions.push_back({4, 1, 1});
  // Moves two corners of the quad out to the ends of the box, so its triangles also reach from x =
  // 0 to 4.
  mesh.positions[1].x = 4;
  mesh.positions[0].x = 0;
  mesh.computeBounds();
  ASSERT_EQ(mesh.boundsMax, vec3(4, 1, 1));
  model->materials = {Material{}};
  Fakes fakes;
  fakes.models["box.glb"] = model;
  Scene scene;
  Object o;
  o.type = 1;
  o.modelPath = "box.glb";
  // The longest side is brought to 2: the box of 4 by 1 by 1 is scaled by 0.5, and its centre (2,
  // 0.5, 0.5) goes to the origin. That gives 1, 0.25 and 0.25 to either side.
  o.modelNormalize = 2;
  scene.objects = {o};
  const Frame f = build(scene, fakes);
  EXPECT_TRUE(f.hasFocusPoint);
  EXPECT_EQ(f.focusPoint, vec3(0, 0, 0));
  expectNear(f.boundsMin, {-1, -0.25f, -0.25f}, 1e-6f);
  expectNear(f.boundsMax, {1, 0.25f, 0.25f}, 1e-6f);

  // Without normalising, the focus is the model's own centre.
  scene.objects[0].modelNormalize = 0;
  const Frame raw = build(scene, fakes);
  EXPECT_EQ(raw.focusPoint, vec3(2, 0.5f, 0.5f));
  EXPECT_EQ(raw.boundsMax, vec3(4, 1, 1));
}

TEST(Q3dFrameBuild, GeometryHashSeesMeshesNotVertices) {
  auto mesh = std::make_shared<Mesh>();
  addQuad(*mesh, {0, 0, 0}, 0);
  Fakes fakes;
  Scene scene;
  Object o;
  o.type = 3;
  o.mesh = mesh;
  scene.objects = {o};
  const std::uint64_t first = build(scene, fakes).geometryHash;
  // Editing a mesh in place does not change the hash. Code that relies on the hash to notice new
  // geometry has to be given a new mesh object.
  mesh->positions[0].x += 0.25f;
  EXPECT_EQ(build(scene, fakes).geometryHash, first);
  // The contents are equal, yet the hash differs: what counts is which mesh it is, not what it
  // holds.
  scene.objects[0].mesh = std::make_shared<Mesh>(*mesh);
  const std::uint64_t other = build(scene, fakes).geometryHash;
  EXPECT_NE(other, first);
  scene.objects[0].transform.position.y = 1;
  EXPECT_NE(build(scene, fakes).geometryHash, other);
  // Put back first, so that the deformer is the only difference from the hash in other.
  scene.objects[0].transform.position.y = 0;
  scene.objects[0].deformers.push_back(Deformer{});
  EXPECT_NE(build(scene, fakes).geometryHash, other);
}

TEST(Q3dFrameBuild, LettersAppearOneAfterAnother) {
  Fakes fakes;
  Scene scene;
  Object o = textObject();
  o.anim.in.follower = 1;
  // One second between letters and half a second each: letter k fades in from k to k + 0.5
  // seconds.
  o.anim.in.delay = 1;
  o.anim.in.opacity.enabled = true;
  o.anim.in.opacity.duration = 0.5f;
  o.anim.in.opacity.value = 0;
  scene.objects = {o};
  std::vector<std::size_t> triangles;
  std::vector<std::uint64_t> hashes;
  // At 0 the first letter is still fully clear and adds no triangles. At 1.25 the second is half
  // in, at 1.75 it is complete and the third has not begun, so both give 16.
  for (float t : {0.0f, 1.25f, 1.75f, 5.0f}) {
    scene.time = t;
    const Frame f = build(scene, fakes);
    triangles.push_back(f.triMaterial.size());
    hashes.push_back(f.geometryHash);
  }
  // Three letters of eight triangles; at 1.25 s the second is half in.
  EXPECT_EQ(triangles, (std::vector<std::size_t>{0, 16, 16, 24}));
  // The triangle count is the same at both times, so the hash has to take in the letters' opacity
  // as well.
  EXPECT_NE(hashes[1], hashes[2]);

  // Scatter moves letters the same way every time.
  o.anim.in.follower = 0;
  o.scatter.translation = 0.5f;
  o.scatter.seed = 3;
  scene.objects = {o};
  // Two builds in a row must agree, so scatter may depend on the seed but not on a random state
  // carried from call to call.
  const Frame a = build(scene, fakes), b = build(scene, fakes);
  EXPECT_EQ(a.positions, b.positions);
  EXPECT_NE(a.positions[0], fakes.text->positions[0]);
}

TEST(Q3dFrameBuild, PlanarProjectionFacesAwayFromTheCentre) {
  Mesh quad;
  // The quad is the mesh's first primitive but uses slot 2. The projection is looked up by slot,
  // so 2 finds it and 1 does not.
  addQuad(quad, {0, 0, 0}, 2);
  // Three times as wide and lifted to z = 1, so the half sizes become 1.5 and 0.5, and a centre at
  // z = 0 lies behind the quad, one at z = 2 in front.
  const mat4 lift = trsMatrix({0, 0, 1}, {0, 0, 0}, {3, 1, 1});
  struct Case {
    const char* name;
    vec3 centre;
    float normalZ;
  };
  for (const Case& c :
       {Case{"centre behind", {0, 0, 0}, 1}, Case{"centre in front", {0, 0, 2}, -1}}) {
    SCOPED_TRACE(c.name);
    vec3 origin, u, v;
    float hw = 0, hh = 0;
    ASSERT_TRUE(planarProjection(quad, 2, lift, c.centre, origin, u, v, hw, hh));
    expectNear(origin, {0, 0, 1}, 1e-6f);
    expectNear(cross(u, v), {0, 0, c.normalZ}, 1e-6f); // u, v and the normal are right-handed
    // v points up in both cases, so it is u that changes sides when the normal turns round.
    expectNear(v, {0, 1, 0}, 1e-6f);
    EXPECT_FLOAT_EQ(hw, 1.5f);
    EXPECT_FLOAT_EQ(hh, 0.5f);
  }
  vec3 o, u, v;
  float hw, hh;
  EXPECT_FALSE(planarProjection(quad, 1, lift, {}, o, u, v, hw, hh)); // no such part
  // A floor: the up axis cannot be v, so v runs along −z.
  ASSERT_TRUE(planarProjection(quad, 2, eulerToMatrix(-90, 0, 0), {0, -1, 0}, o, u, v, hw, hh));
  // The centre lies below the floor, so the normal points up along y and another axis has to serve
  // as v.
  expectNear(v, {0, 0, -1}, 1e-6f);
}

TEST(Q3dFrameBuild, ScreenSlotsOfMeshesFitTheirPartsTextureBox) {
  auto mesh = std::make_shared<Mesh>();
  addQuad(*mesh, {0, 0, 0}, 0);
  for (std::size_t i = 0; i < 4; ++i)
    mesh->positions[i].x *= 2; // twice as wide as its texture square
  Fakes fakes;
  Scene scene;
  Object o;
  o.type = 3;
  o.mesh = mesh;
  MatSlot screen;
  screen.mode = 3;
  screen.custom.screen = true;
  o.slots = {screen};
  scene.objects = {o};
  Frame f = build(scene, fakes);
  // The quad is now 2 wide and 1 high while its texture coordinates still cover one unit square,
  // which makes the aspect 2.
  EXPECT_NEAR(f.materials[f.triMaterial[0]].fitAspect, 2, 1e-5f);
  EXPECT_TRUE(f.materials[f.triMaterial[0]].material.fitCover);
  // A known picture aspect wins over the mesh's own.
  scene.objects[0].slots[0].custom.screenAspect = 0.5f;
  f = build(scene, fakes);
  EXPECT_FLOAT_EQ(f.materials[f.triMaterial[0]].fitAspect, 0.5f);
}

TEST(Q3dFrameBuild, SameFrameOnOneThreadAndOnMany) {
  Fakes fakes;
  // The scene mixes an animated, bent text with a twisted model, so letter parts, refinement and
  // deformers all run under both thread counts.
  fakes.models["m.glb"] = quadModel(3, {0, 0, 0.5f});
  Scene scene;
  Object text = textObject();
  text.anim.in.follower = 4;
  text.anim.in.delay = 0.3f;
  text.anim.in.rotZ.enabled = true;
  text.anim.in.rotZ.value = 90;
  text.bend.amount = 60;
  Object m;
  m.type = 1;
  m.modelPath = "m.glb";
  Deformer twist;
  twist.kind = 1;
  twist.amount = 30;
  m.deformers = {twist};
  scene.objects = {text, m};
  scene.time = 0.4f;
  Frame one, many;
  core::setParallelThreadCount(1);
  buildFrame(scene, one, nullptr, fakes.sources());
  core::setParallelThreadCount(8);
  buildFrame(scene, many, nullptr, fakes.sources());
  // Set back before the comparisons, so that later tests do not go on with eight threads.
  core::setParallelThreadCount(0);
  EXPECT_EQ(one.positions, many.positions);
  EXPECT_EQ(one.normals, many.normals);
  EXPECT_EQ(one.uvs, many.uvs);
  EXPECT_EQ(one.indices, many.indices);
  EXPECT_EQ(one.triMaterial, many.triMaterial);
  EXPECT_EQ(one.geometryHash, many.geometryHash);
  EXPECT_GT(one.positions.size(), fakes.text->positions.size()); // refined for the bend
}

TEST(Q3dFrameBuild, ModelsBendLikeEveryOtherObject) {
  Fakes fakes;
  fakes.models["strip.glb"] = quadModel(3);
  Scene scene;
  Object o;
  o.type = 1;
  o.modelPath = "strip.glb";
  // The three quads span 5 by 1, so normalising makes the strip 2 wide and 0.4 high with no depth
  // at all.
  o.modelNormalize = 2;
  scene.objects = {o};
  const Frame flat = build(scene, fakes);
  // A bend is kind 0, the first kind: it must still be applied.
  scene.objects[0].bend.kind = 0;
  scene.objects[0].bend.amount = 120;
  const Frame bent = build(scene, fakes);
  EXPECT_GT(bent.positions.size(), flat.positions.size()); // refined along x
  // Bending pulls the ends towards each other, and the depth checked next can only come from the
  // bend, since the flat strip has none.
  EXPECT_LT(bent.boundsMax.x - bent.boundsMin.x, flat.boundsMax.x - flat.boundsMin.x - 0.1f);
  EXPECT_GT(bent.boundsMax.z - bent.boundsMin.z, 0.1f);
  EXPECT_NE(bent.geometryHash, flat.geometryHash);
}

} // namespace
} // namespace frame_build_test
} // namespace tarn::q3d
