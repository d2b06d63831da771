/*
 * Checks the helpers around the 3D engine without drawing a picture: folder and raster settings,
 * the pool of float buffers, the conversion of materials and matrices, the lists of model
 * materials and presets, and the keys and presets of layer pictures. Several of these keep state
 * that outlives a call, such as directories, hooks, pooled buffers and cached presets. Tests that
 * point this state at a temporary folder or install a hook therefore reset it before they end, or
 * compare with a value read at the start. Files are written to a temporary folder first, then read
 * back through the function under test.
 */
#include "render/engine3d/engine_settings.h"
#include "render/engine3d/layer_picture.h"
#include "render/engine3d/model_assets.h"

#include "core/model/asset_presets.h"
#include "core/model/model_materials.h"
#include "q3d/env_sources.h"
#include "q3d/material_packs.h"
#include "q3d/render_hooks.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace tarn::render {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, since an ofstream does not make them and would fail silently
// here. The content is a single "x", not a valid image, so tests using it can rely on file names
// and paths but not on pixels.
void touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "x";
}

// A separator is added only when the given text lacks one: "/assets" becomes "/assets/", while a
// trailing slash or backslash is left alone. Empty stays empty rather than turning into "/", which
// would mean the root folder.
TEST(Engine3dSettings, FoldersReachTheAssetSide) {
  const struct {
    std::string given, stored;
  } cases[] = {{"/assets", "/assets/"},
               {"/assets/", "/assets/"},
               {"C:\\assets\\", "C:\\assets\\"},
               {"", ""}};
  for (const auto& c : cases) {
    setAssetsDirectory(c.given);
    EXPECT_EQ(q3d::assetsDirectory(), c.stored) << c.given;
  }
  setAssetsDirectory("");
  tarn::testing::TempDir tmp;
  // The setter appends "materials/" to the text as given and creates that folder, so the caller
  // must supply the trailing separator.
  setCacheDirectory(tmp.str() + "/");
  EXPECT_EQ(q3d::presetCacheDirectory(), tmp.str() + "/materials/");
  EXPECT_TRUE(fs::is_directory(tmp.str() + "/materials"));
  setCacheDirectory(tmp.str() + "/cache"); // no separator: glued to the last name
  EXPECT_EQ(q3d::presetCacheDirectory(), tmp.str() + "/cachematerials/");
  // The path lies in this test's temporary folder, so it must not stay set for later tests.
  q3d::setPresetCacheDirectory("");
}

// The variable is set to the opposite of the switch each time, so a result that followed the
// environment would fail: "1" with the switch off, then "0" with it on.
TEST(Engine3dSettings, NativeRasterSwitchOverridesTheEnvironment) {
  ::setenv("TARN_NATIVE_RASTER", "1", 1);
  setNativeRaster(false);
  EXPECT_FALSE(nativeRasterEnabled());
  setNativeRaster(true);
  ::setenv("TARN_NATIVE_RASTER", "0", 1);
  EXPECT_TRUE(nativeRasterEnabled()) << "the environment is not read again";
  setNativeRaster(false);
  EXPECT_FALSE(nativeRasterEnabled());
  ::unsetenv("TARN_NATIVE_RASTER");
}

TEST(Engine3dSettings, SwitchingOffClearsOnlyTheCallingThreadsHooks) {
  // Only whether a hook is set matters in this test, so the stub ignores its work.
  const q3d::RasterHook drawn = [](const q3d::RasterWork&, float*, float*) { return true; };
  const auto install = [&] {
    q3d::setRasterHook(drawn);
    q3d::setHook2(drawn);
    q3d::setHook3(drawn);
    q3d::setHook4(drawn);
  };
  // Reads the calling thread's state in the fixed order rasterHook, hook2, hook3, hook4. It has to
  // run on the thread whose hooks are meant.
  const auto set = [] {
    const q3d::ThreadRenderState& s = q3d::threadRenderState();
    return std::vector<bool>{bool(s.rasterHook), bool(s.hook2), bool(s.hook3), bool(s.hook4)};
  };
  const std::vector<bool> all(4, true), none(4, false);

  // Another drawing thread keeps its hook while this one switches off.
  std::promise<void> installed, switched;
  // This thread installs its own hook, reports it through "installed", then sleeps until
  // "switched" is set. It reads its hook only after the main thread has switched off, which shows
  // that the clearing did not reach across threads.
  std::future<bool> otherKept = std::async(std::launch::async, [&, wait = switched.get_future()] {
    q3d::setRasterHook(drawn);
    installed.set_value();
    wait.wait();
    const bool kept = bool(q3d::threadRenderState().rasterHook);
    q3d::setRasterHook({});
    return kept;
  });
  // Without this wait the other thread could install its hook after the switch-off, and the check
  // would pass without proving anything.
  installed.get_future().wait();

  install();
  setNativeRaster(true);
  // Use EXPECT, not ASSERT, up to the release below. An early return would destroy otherKept
  // first, whose destructor waits for the thread, while the thread still waits for "switched".
  EXPECT_EQ(set(), all) << "switching on installs and clears nothing";
  setNativeRaster(false);
  EXPECT_EQ(set(), none);
  switched.set_value();
  EXPECT_TRUE(otherKept.get());
}

// The pool is one shared instance, so it is emptied before and after each test; buffers left by
// other code would otherwise show up in counts().
class Engine3dFloatPool : public ::testing::Test {
protected:
  FloatPool& pool = FloatPool::instance();
  void SetUp() override { drain(); }
  void TearDown() override { drain(); }
  // Taking a listed size removes that entry from the pool, and dropping the returned entry
  // releases its buffer.
  void drain() {
    for (std::size_t n : pool.counts())
      (void)pool.take(n);
  }
  // When no buffer of n floats is pooled, take makes a new one, so this is how a test puts a given
  // size into the pool. The entry goes to the front of counts().
  void give(std::size_t n) { pool.give(pool.take(n)); }
};

TEST_F(Engine3dFloatPool, ReusesExactSizesAndTrims) {
  // Pool sizes count floats, not bytes: with 4-byte floats this is 262144, so 200 * MiB floats
  // fill 200 MiB.
  constexpr std::size_t MiB = (1u << 20) / sizeof(float);
  give(10);
  give(20);
  give(30);
  const float* twenty = nullptr;
  {
    // The pool lists the newest first, here {30, 20, 10}. Taking 20 leaves {30, 10}, and giving it
    // back makes {20, 30, 10}.
    FloatPool::Entry e = pool.take(20);
    twenty = e.data.get();
    EXPECT_EQ(e.count, 20u);
    EXPECT_EQ(pool.counts(), (std::vector<std::size_t>{30, 10})) << "the others keep their order";
    pool.give(std::move(e));
  }
  // The entry is a temporary, so its buffer is gone after this line and the pool is back to {30,
  // 10}.
  EXPECT_EQ(pool.take(20).data.get(), twenty) << "the same buffer comes back";
  // Only an exact size is reused: the pooled 30 would be large enough for 25, yet it stays where
  // it is and a new buffer is made.
  FloatPool::Entry fresh = pool.take(25);
  EXPECT_EQ(fresh.count, 25u);
  EXPECT_NE(fresh.data, nullptr);
  EXPECT_EQ(pool.counts(), (std::vector<std::size_t>{30, 10}));
  pool.give({}); // nothing to keep
  EXPECT_EQ(pool.counts().size(), 2u);

  // The oldest entries go first, by number and by total size. Five small ones lose the 1, as four
  // may stay. The first case has just four entries, so there it is size that pushes out 1, 2 and
  // 3; the newest stays even at 200 MiB.
  const struct {
    const char* what;
    std::vector<std::size_t> gives;
    std::vector<std::size_t> kept;
  } cases[] = {
      {"a huge buffer pushes out the small ones", {1, 2, 3, 200 * MiB}, {200 * MiB}},
      {"two of 100 MiB do not fit together", {100 * MiB, 100 * MiB}, {100 * MiB}},
      {"five small keep the last four", {1, 2, 3, 4, 5}, {5, 4, 3, 2}},
      {"160 MiB in all still fits", {60 * MiB, 100 * MiB}, {100 * MiB, 60 * MiB}},
  };
  for (const auto& c : cases) {
    // Each case must start empty, or what the previous one kept would count towards the limits.
    drain();
    for (std::size_t n : c.gives)
      give(n);
    EXPECT_EQ(pool.counts(), c.kept) << c.what;
  }
}

TEST(Engine3dSettings, SurfaceMaterialsFollowTheLighting) {
  q3d::Material base;
  base.baseColor = {0.2f, 0.4f, 0.6f};
  base.baseColorTex = "base.png";
  base.metalRoughTex = "mr.png";
  base.normalTex = "n.png";
  base.occlusionTex = "ao.png";
  base.roughnessTex = "r.png";
  base.metallic = 0.7f;
  base.opacity = 0.5f;
  // The unlit form moves the base colour and its texture to the emissive side at strength 1 and
  // turns the base black, so the surface shows its own colour whatever the lights do. Opacity and
  // the base and roughness textures carry over.
  const q3d::Material unlit = unlitMaterial(base);
  EXPECT_EQ(unlit.emissive, base.baseColor);
  EXPECT_EQ(unlit.emissiveStrength, 1);
  EXPECT_EQ(unlit.emissiveTex, "base.png");
  EXPECT_EQ(unlit.baseColor, (q3d::vec3{0, 0, 0}));
  EXPECT_EQ(unlit.metallic, 0);
  EXPECT_EQ(unlit.roughness, 1);
  EXPECT_EQ(unlit.specular, 0);
  // The joined string is empty only if all three names are, so one check covers them.
  EXPECT_EQ(unlit.metalRoughTex + unlit.normalTex + unlit.occlusionTex, "");
  EXPECT_EQ(unlit.baseColorTex, "base.png");
  EXPECT_EQ(unlit.roughnessTex, "r.png");
  EXPECT_EQ(unlit.opacity, 0.5f);

  core::SceneMaterial plain, glass, emissive;
  glass.glass = true;
  emissive.emission = true;
  emissive.emissionStrength = 3;
  emissive.bloomRadius = 20;
  emissive.emissionCastShadows = false;
  emissive.emissionShadowSoftness = 2;
  emissive.emissionShadowStrength = 0.25;
  // Two cases go against the scene's lighting: glass keeps its shading in an unlit scene, and
  // emission takes the unlit form even in a lit one.
  const struct {
    const char* what;
    const core::SceneMaterial& layer;
    bool lit;
    bool unlitForm;
  } cases[] = {
      {"lit stays", plain, true, false},
      {"unlit scene", plain, false, true},
      {"glass keeps its shading", glass, false, false},
      {"emission in a lit scene", emissive, true, true},
      {"emission in an unlit scene", emissive, false, true},
  };
  for (const auto& c : cases) {
    const q3d::Material m = sceneMaterial(base, c.layer, c.lit);
    // The base colour is not black, so finding it unchanged tells the lit form from the unlit one.
    EXPECT_EQ(m.baseColor == base.baseColor, !c.unlitForm) << c.what;
    EXPECT_EQ(m.bloom, c.layer.emission) << c.what;
    EXPECT_EQ(m.emitLight, c.layer.emission) << c.what;
  }
  const q3d::Material e = sceneMaterial(base, emissive, true);
  // The layer's own strength replaces the 1 that the unlit form sets.
  EXPECT_EQ(e.emissiveStrength, 3);
  EXPECT_EQ(e.lightRange, 40);
  EXPECT_EQ(e.bloomIntensity, 1);
  EXPECT_EQ(e.bloomRadius, 20);
  EXPECT_FALSE(e.lightShadows);
  EXPECT_EQ(e.lightShadowSoftness, 2);
  EXPECT_EQ(e.lightShadowStrength, 0.25f);
  EXPECT_EQ(e.emissive, base.baseColor);
}

// The input runs row by row, the matrix stores column by column: rows[4], which is 5, lands in
// m.m[1]. The point (1, 0, 0) gives the first column plus the last, (5, 13, 21), with no division
// by the fourth row.
TEST(Engine3dSettings, RowMajorNumbersBecomeColumnMajorFloats) {
  const double rows[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const q3d::mat4 m = toMat4(rows);
  EXPECT_EQ(m(0, 3), 4);
  EXPECT_EQ(m(3, 0), 13);
  EXPECT_EQ(m.m[1], 5);
  const q3d::vec3 p = q3d::transformPoint(m, {1, 0, 0});
  EXPECT_EQ(p, (q3d::vec3{1 + 4, 5 + 8, 9 + 12}));
}

// Packs three bytes into 24 bits and writes them as four 6-bit digits, with "=" for missing bytes:
// "x" (0x78) gives the digits 30 and 0, so "eA==". The casts to uint8_t keep bytes from 0x80 up
// from being sign-extended into the other digits.
std::string base64(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= std::uint8_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= std::uint8_t(bytes[i + 2]);
    s.push_back(a[v >> 18]);
    s.push_back(a[(v >> 12) & 63]);
    s.push_back(i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=');
    s.push_back(i + 2 < bytes.size() ? a[v & 63] : '=');
  }
  return s;
}

// One triangle with two materials named in the file.
void writeModel(const std::string& path) {
  // Nine floats make the 36 bytes stated in the JSON below; byteLength, count, min and max there
  // must change along with these positions.
  const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // The length is passed because the data holds zero bytes, at which a plain C string would end.
  const std::string bytes(reinterpret_cast<const char*>(positions), sizeof positions);
  std::ofstream(path)
      << "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[{\"byteLength\":36,\"uri\":\""
         "data:application/octet-stream;base64,"
      << base64(bytes)
      << "\"}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],\"accessors\":[{"
         "\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"min\":[0,0,0],"
         "\"max\":[1,1,0]}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0},"
         "\"material\":0}]}],\"nodes\":[{\"mesh\":0}],\"materials\":[{\"name\":\"Hot\","
         "\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.5,0,2,0.5],\"roughnessFactor\":0.25,"
         "\"metallicFactor\":0.75}},{\"name\":\"Plain\"}]}";
}

TEST(Engine3dModelAssets, ListsModelMaterialsThroughTheHook) {
  tarn::testing::TempDir tmp;
  const std::string path = tmp.file("m.gltf");
  writeModel(path);
  installModelMaterials();
  const std::vector<core::ModelMaterialInfo> list = core::modelMaterials(path);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Hot");
  // The file's colour is linear and the list's is display-encoded: 0.5 becomes about 0.735, and
  // the blue of 2 is cut to 1.
  EXPECT_NEAR(list[0].color.r, 0.735357, 1e-6);
  EXPECT_EQ(list[0].color.g, 0);
  EXPECT_EQ(list[0].color.b, 1);
  EXPECT_EQ(list[0].color.a, 1) << "alpha is always 1";
  EXPECT_EQ(list[0].roughness, 0.25);
  EXPECT_EQ(list[0].metallic, 0.75);
  // No triangle uses this material and it sets no values, yet it is listed, with the format's
  // default roughness of 1.
  EXPECT_EQ(list[1].name, "Plain");
  EXPECT_EQ(list[1].roughness, 1);
  // The second question is answered from the model cache.
  std::ofstream(path) << "not a model any more";
  EXPECT_EQ(core::modelMaterials(path), list);
  // An empty path or a file that does not exist gives an empty list, not an error.
  for (const std::string& bad : {std::string(), tmp.file("missing.glb"), tmp.file("m.bin")})
    EXPECT_TRUE(modelMaterialInfo(bad).empty()) << bad;
  core::setModelMaterialsHook({});
}

TEST(Engine3dModelAssets, PresetListsComeFromTheAssets) {
  tarn::testing::TempDir tmp;
  setAssetsDirectory(tmp.str());
  touch(tmp.file("hdri/b.exr"));
  touch(tmp.file("hdri/A.hdr"));
  touch(tmp.file("hdri/notes.txt"));
  touch(tmp.file("materials/oak/oak_col.png"));
  touch(tmp.file("materials/Brick/b_col.png"));
  // HDRI presets are files chosen by extension, so notes.txt is left out; material presets are the
  // names of the subfolders. Both lists come back sorted.
  EXPECT_EQ(hdriPresets(), (std::vector<std::string>{"A.hdr", "b.exr"}));
  EXPECT_EQ(materialPresets(), (std::vector<std::string>{"Brick", "oak"}));
  // The property editors reach the same lists through the model's hook.
  installAssetPresets();
  EXPECT_EQ(core::hdriPresetNames(), (std::vector<std::string>{"A.hdr", "b.exr"}));
  EXPECT_EQ(core::materialPresetNames(), (std::vector<std::string>{"Brick", "oak"}));
  core::setAssetPresetsHook({});
  setAssetsDirectory("");
}

// The base for the key tests, which edit copies of it. They reach the blur radius as
// effects[0].params[0], so that effect and parameter must stay first.
core::SceneLayer textLayer() {
  core::SceneLayer l;
  l.id = 7;
  l.kind = 3;
  l.color = {1, 0.5, 0, 1};
  l.size = {200, 100};
  l.threeD = true;
  core::SceneEffect blur;
  blur.match = "blur";
  blur.params = {{"radius", core::Value{4.0}}};
  l.effects.push_back(blur);
  return l;
}

TEST(Engine3dLayerPicture, KeyFollowsContentNotPlacement) {
  const core::SceneLayer base = textLayer();
  const std::string key = layerPictureKey(base);
  EXPECT_TRUE(key.ends_with("|"));
  // The first bar being the last character means there is just one, with nothing after the content
  // part.
  EXPECT_EQ(key.find('|'), key.size() - 1) << "no composition numbers for a 3D layer";
  auto matte = std::make_shared<core::SceneLayer>(textLayer());
  const std::vector<std::pair<const char*, std::function<void(core::SceneLayer&)>>> same = {
      {"moved in 3D", [](core::SceneLayer& l) { l.world.m[12] = 50; }},
      {"turned on the plane", [](core::SceneLayer& l) { l.matrix.m[1] = 0.3; }},
      {"opacity", [](core::SceneLayer& l) { l.opacity = 0.25; }},
      {"roughness", [](core::SceneLayer& l) { l.material.roughness = 0.9; }},
      {"extrusion depth", [](core::SceneLayer& l) { l.depth = 40; }},
      {"bevel", [](core::SceneLayer& l) { l.bevelSegments = 3; }},
      {"blend mode", [](core::SceneLayer& l) { l.blendMode = 5; }},
      {"deformers", [](core::SceneLayer& l) { l.deformers.emplace_back(); }},
      {"a 3D layer's matte", [&](core::SceneLayer& l) { l.matte = matte; }},
  };
  for (const auto& [what, edit] : same) {
    // Each edit gets a fresh copy, so a change in the key can be put down to that edit alone.
    core::SceneLayer l = base;
    edit(l);
    EXPECT_EQ(layerPictureKey(l), key) << what;
  }
  const std::vector<std::pair<const char*, std::function<void(core::SceneLayer&)>>> differ = {
      {"colour", [](core::SceneLayer& l) { l.color.g = 0.6; }},
      {"effect parameter",
       [](core::SceneLayer& l) { l.effects[0].params[0].second = core::Value{5.0}; }},
      {"size", [](core::SceneLayer& l) { l.size.x = 300; }},
  };
  for (const auto& [what, edit] : differ) {
    core::SceneLayer l = base;
    edit(l);
    EXPECT_NE(layerPictureKey(l), key) << what;
  }
}

// A flat layer with a matte, or a layer with an effect linked to another layer, has the nine
// numbers of flatMatrix added to its key, row by row. A move from 12.5 to 13 then changes the key.
// Without matte or link the key ends at its single bar.
TEST(Engine3dLayerPicture, PlacedPicturesCarryTheCompositionMatrix) {
  core::SceneLayer flat = textLayer();
  flat.threeD = false;
  flat.matte = std::make_shared<core::SceneLayer>(textLayer());
  flat.flatMatrix.m = {1, 0, 12.5, 0, 1, -3, 0, 0, 1};
  const std::string key = layerPictureKey(flat);
  EXPECT_TRUE(key.ends_with("|1|0|12.5|0|1|-3|0|0|1|")) << key;
  core::SceneLayer moved = flat;
  moved.flatMatrix.m[2] = 13;
  EXPECT_NE(layerPictureKey(moved), key);
  core::SceneLayer linked = textLayer();
  linked.effects[0].links.push_back({"layer", std::make_shared<core::SceneLayer>()});
  EXPECT_TRUE(layerPictureKey(linked).ends_with("|1|0|0|0|1|0|0|0|1|"));
  core::SceneLayer noMatte = flat;
  noMatte.matte.reset();
  EXPECT_EQ(layerPictureKey(noMatte).find('|'), layerPictureKey(noMatte).size() - 1);
}

// A preset replaces the texture maps and clears the packed metal-roughness map, but the material
// keeps its name and opacity. With no preset or with emission on, the material stays as it was.
TEST(Engine3dLayerPicture, PresetsApplyOncePerName) {
  tarn::testing::TempDir tmp;
  const std::string folder = tmp.file("oak") + "/";
  touch(folder + "oak_col.png");
  touch(folder + "oak_rough.png");
  q3d::Material before;
  before.name = "Face";
  before.opacity = 0.5f;
  before.metalRoughTex = "packed.png";
  core::SceneMaterial sm;
  q3d::Material m = before;
  applyPreset(m, sm);
  EXPECT_EQ(m.metalRoughTex, "packed.png") << "no preset: unchanged";
  sm.preset = folder;
  sm.emission = true;
  applyPreset(m, sm);
  EXPECT_EQ(m.metalRoughTex, "packed.png") << "emission: unchanged";
  sm.emission = false;
  // A tiling of 0 is raised to 0.01, so the texture scale does not become zero.
  sm.presetTiling = 0;
  sm.presetNormal = 0.3;
  applyPreset(m, sm);
  EXPECT_EQ(m.baseColorTex, folder + "oak_col.png");
  EXPECT_EQ(m.roughnessTex, folder + "oak_rough.png");
  EXPECT_EQ(m.roughness, 1);
  EXPECT_EQ(m.metalRoughTex, "");
  EXPECT_EQ(m.uvScale, 0.01f);
  EXPECT_EQ(m.normalScale, 0.3f);
  EXPECT_EQ(m.name, "Face");
  EXPECT_EQ(m.opacity, 0.5f);
  // Decoded once: a map added later is not seen while the entry stays.
  touch(folder + "oak_nrm.png");
  q3d::Material again = before;
  applyPreset(again, sm);
  EXPECT_EQ(again.normalTex, "");
  // The 66th distinct name empties the cache before it goes in.
  std::size_t largest = 0, afterDrop = 0;
  // Missing presets are cached too, so each new name adds an entry. Starting from the oak entry
  // alone, i = 63 brings the size to 65, and i = 64 clears the cache and leaves 1. The bound of 80
  // ends the loop if no drop comes.
  for (int i = 0; i < 80 && afterDrop == 0; ++i) {
    core::SceneMaterial other;
    other.preset = tmp.file("none" + std::to_string(i));
    const std::size_t size = presetCacheSize();
    q3d::Material x;
    applyPreset(x, other);
    EXPECT_EQ(x.name, "Material") << "the material's own name stays";
    EXPECT_EQ(x.baseColor, (q3d::vec3{0.8f, 0.2f, 0.8f})) << "a missing preset shows magenta";
    if (presetCacheSize() < size) afterDrop = presetCacheSize();
    largest = std::max(largest, presetCacheSize());
  }
  EXPECT_EQ(largest, 65u);
  EXPECT_EQ(afterDrop, 1u);
  // The clear dropped the oak entry as well, so the folder is read again and the normal map added
  // above is found.
  applyPreset(again, sm);
  EXPECT_EQ(again.normalTex, folder + "oak_nrm.png") << "decoded anew after the clear";
}

// The counter is shared with other code that counts cards, so only the difference is compared.
TEST(Engine3dLayerPicture, CountsCardPictures) {
  const std::uint64_t before = cardPictureCount();
  countCardPicture();
  countCardPicture();
  EXPECT_EQ(cardPictureCount(), before + 2);
}

} // namespace
} // namespace tarn::render
