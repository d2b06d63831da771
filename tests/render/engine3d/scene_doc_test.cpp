/*
 * Pins the JSON form of a 3D scene in both directions, plus the map from composition pixels to
 * scene units. The writer's tests look at the text itself: key order, number format, indentation
 * and which optional keys appear. The reader's tests feed small hand-written documents and check
 * what is filled in, limited, ignored or refused. Both sides meet in the round trips, where a
 * scene is written, read back and written again, and the two texts must agree. A refused or failed
 * read has to leave the caller's scene as it was.
 */
#include "render/engine3d/scene_doc.h"
#include "render/engine3d/scene_space.h"

#include "temp_folder.h"
#include "test_json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tarn::render {
namespace {

using q3d::vec3;

// EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
// after a refused text the caller still gets a scene to check.
q3d::Scene readOk(const std::string& text) {
  q3d::Scene scene;
  EXPECT_TRUE(readSceneDoc(text, scene)) << text;
  return scene;
}

TEST(SceneDoc, TopLevelKeysComeInByteOrder) {
  q3d::Scene scene;
  defaultScene(scene);
  const std::string text = writeSceneDoc(scene, false);
  const char* keys[] = {"camera",  "environment", "lights", "matSlots", "materials",
                        "objects", "render",      "time",   "version",  "world"};
  // Searching on from the last hit makes the test fail when a key stands before the one that
  // should precede it.
  std::size_t at = 0;
  for (const char* key : keys) {
    const std::string quoted = std::string("\"") + key + "\":";
    // The first occurrence at the top level: each key follows the previous one.
    const std::size_t found = text.find(quoted, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  // nlohmann::json sorts the keys of an object itself, so this part compares the set of names and
  // finds extra ones; the order in the text is proved by the search above.
  const nlohmann::json doc = testing::parseJson(text);
  std::vector<std::string> order;
  for (const auto& item : doc.items())
    order.push_back(item.key());
  EXPECT_EQ(order, std::vector<std::string>(std::begin(keys), std::end(keys)));
  // Upper case sorts first: ambientOcclusion, aoRadius, aoStrength.
  EXPECT_LT(text.find("\"ambientOcclusion\""), text.find("\"aoRadius\""));
  EXPECT_LT(text.find("\"aoRadius\""), text.find("\"aoStrength\""));
}

TEST(SceneDoc, NumbersAreWidenedFloats) {
  q3d::Scene scene;
  scene.camera.fov = 0.8f;
  scene.camera.distance = 5.0f;
  scene.time = -0.0f;
  const std::string text = writeSceneDoc(scene, false);
  // 0.8f is not exactly 0.8, and widened to double it prints as 0.800000011920929. A whole float
  // keeps its .0, which sets it apart from an integer.
  EXPECT_NE(text.find("\"fov\":0.800000011920929"), std::string::npos) << text;
  EXPECT_NE(text.find("\"distance\":5.0,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"supersample\":2,"), std::string::npos) << text; // integers bare
  // Compact: no white space outside the strings ("Studio 2.exr" keeps its own).
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Holds only while no string in this scene has a colon or a comma followed by a space.
  EXPECT_EQ(text.find(": "), std::string::npos);
  EXPECT_EQ(text.find(", "), std::string::npos);
}

TEST(SceneDoc, IndentedFormUsesTwoSpaces) {
  // The expected opening covers two levels at once: camera indented by two spaces and its first
  // key by four.
  const std::string text = writeSceneDoc(q3d::Scene{}, true);
  EXPECT_EQ(text.rfind("{\n  \"camera\": {\n    \"blurAmount\": 20.0,\n", 0), 0u)
      << text.substr(0, 80);
  EXPECT_EQ(testing::parseJson(text), testing::parseJson(writeSceneDoc(q3d::Scene{}, false)));
}

TEST(SceneDoc, OptionalKeysFollowTheirOwners) {
  q3d::Scene scene;
  q3d::Material plain;
  q3d::Material textured;
  textured.baseColorTex = "wood.png";
  textured.matteTex = "tarn:card:9:1";
  textured.matteXf[11] = 1;
  scene.materials = {plain, textured};
  q3d::Object text, model, shape;
  model.type = 1;
  model.modelPath = "ship.glb";
  model.modelMaterials = {1, 0};
  shape.type = 2;
  scene.objects = {text, model, shape};
  const nlohmann::json doc = testing::parseJson(writeSceneDoc(scene, false));

  // The matte transform is written only along with a matte texture, and an unset texture name
  // leaves out its key.
  const auto& mats = doc["materials"];
  EXPECT_FALSE(mats[0].contains("baseColorTex"));
  EXPECT_FALSE(mats[0].contains("matteTex"));
  EXPECT_FALSE(mats[0].contains("matteXf"));
  EXPECT_EQ(mats[1]["baseColorTex"], "wood.png");
  EXPECT_EQ(mats[1]["matteXf"].size(), 12u);
  EXPECT_EQ(mats[1]["matteXf"][11], 1.0);
  EXPECT_FALSE(mats[1].contains("normalTex"));
  EXPECT_FALSE(mats[1].contains("screenAspect")); // runtime fields stay out
  EXPECT_FALSE(mats[1].contains("bloom"));

  // The type decides the extra keys: the default type writes text, type 1 the model's keys, and
  // type 2 both text and shape.
  const auto& objs = doc["objects"];
  EXPECT_TRUE(objs[0].contains("text"));
  EXPECT_FALSE(objs[0].contains("shape"));
  EXPECT_FALSE(objs[0].contains("modelPath"));
  EXPECT_FALSE(objs[1].contains("text"));
  EXPECT_EQ(objs[1]["modelMaterials"], nlohmann::json::array({1, 0}));
  EXPECT_TRUE(objs[2].contains("text"));
  EXPECT_TRUE(objs[2].contains("shape"));
  EXPECT_FALSE(objs[2].contains("modelPath"));
}

// Compares texts, not scenes, so a field the writer leaves out would go unnoticed. Values are set
// away from the defaults so that a field the reader skips changes the second text.
TEST(SceneDoc, ASceneOf32SlotsReadsBackToTheSameText) {
  q3d::Scene scene;
  defaultScene(scene);
  scene.time = 1.25f;
  scene.camera.fov = 0.8f;
  scene.environment.preset = 3;
  scene.environment.hdrPath = "/home/ann/skies/dusk ünïcode.exr";
  scene.world.rotation = {10, 20.5f, -30};
  scene.materials[1].matteTex = "tarn:card:4:2";
  scene.materials[1].matteXf = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.5f};
  scene.materials[2].emissiveTex = "glow.png";
  // The reader derives texFromInput from texSource, so the two must agree here: source 2 with the
  // flag off would come back with it on and give another text.
  scene.matSlots[4].mode = 3;
  scene.matSlots[4].texSource = 2;
  scene.matSlots[4].texFromInput = true;
  scene.matSlots[5].custom.baseColorTex = "a.png";
  scene.matSlots[5].texSource = 1;
  scene.objects[0].text.text = "Line \"one\"\n\ttwo";
  scene.objects[0].anim.out.rotY.enabled = true;
  scene.objects[0].anim.out.rotY.curve = 2;
  scene.objects[0].bend.kind = 1;
  scene.objects[1].modelMaterials = {3, 1, 0};
  scene.objects[2].shape.svgPath = "M0 0L1 1";
  q3d::Light spot;
  spot.type = 2;
  spot.coneAngle = 12.5f;
  scene.lights.push_back(spot);

  for (bool indent : {false, true}) {
    const std::string text = writeSceneDoc(scene, indent);
    const q3d::Scene back = readOk(text);
    EXPECT_EQ(writeSceneDoc(back, indent), text);
  }
}

// Each row reads one document and checks the scene with its own function. The rows cover absent,
// short, long and mistyped input that the reader accepts, mending it instead of failing.
TEST(SceneDoc, ReaderTable) {
  struct Case {
    const char* name;
    const char* text;
    std::function<void(const q3d::Scene&)> check;
  };
  const Case cases[] = {
      {"empty object", "{}",
       [](const q3d::Scene& s) {
         ASSERT_EQ(s.materials.size(), 4u);
         EXPECT_EQ(s.materials[0].name, "Front");
         EXPECT_EQ(s.materials[3].name, "Back");
         EXPECT_EQ(s.materials[0].baseColor, vec3(0.92f, 0.92f, 0.92f));
         EXPECT_TRUE(s.objects.empty());
         EXPECT_TRUE(s.lights.empty());
         ASSERT_EQ(s.matSlots.size(), 32u);
         for (const q3d::MatSlot& slot : s.matSlots) {
           EXPECT_EQ(slot.mode, 0);
           EXPECT_EQ(slot.custom.name, "Material"); // the legacy rule, not "Custom PBR"
         }
         EXPECT_EQ(s.environment.preset, 2);
       }},
      {"empty matSlots", R"({"matSlots": []})",
       [](const q3d::Scene& s) {
         // A list that is present but empty is padded with fresh slots named "Custom PBR"; an
         // absent list takes the legacy route above, which gives "Material".
         ASSERT_EQ(s.matSlots.size(), 32u);
         for (const q3d::MatSlot& slot : s.matSlots)
           EXPECT_EQ(slot.custom.name, "Custom PBR");
       }},
      {"preset 7", R"({"environment": {"preset": 7}})",
       [](const q3d::Scene& s) { EXPECT_EQ(s.environment.preset, 2); }},
      {"preset -1", R"({"environment": {"preset": -1}})",
       [](const q3d::Scene& s) { EXPECT_EQ(s.environment.preset, -1); }},
      {"40 slots",
       R"({"matSlots": [{"mode":1},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},
                        {},{},{},{},{},{},{},{},{},{},{},{"mode":2},{"mode":3},{},{},{},{},{},{},{}]})",
       [](const q3d::Scene& s) {
         // The slots stop at 32: the entry with mode 2 has index 31 and stays, and mode 3 right
         // behind it is dropped.
         ASSERT_EQ(s.matSlots.size(), 32u);
         EXPECT_EQ(s.matSlots[0].mode, 1);
         EXPECT_EQ(s.matSlots[31].mode, 2);
         EXPECT_EQ(s.matSlots[1].custom.name, "Material"); // read, not padded
       }},
      {"3 slots and junk", R"({"matSlots": [{"mode":1}, 5, "x", {"mode":2}, {}]})",
       [](const q3d::Scene& s) {
         // 5 and "x" are skipped without using up a slot, so mode 2 moves from index 3 to slot 1.
         // The {} becomes slot 2, and padding starts at slot 3.
         ASSERT_EQ(s.matSlots.size(), 32u);
         EXPECT_EQ(s.matSlots[0].mode, 1);
         EXPECT_EQ(s.matSlots[1].mode, 2);
         EXPECT_EQ(s.matSlots[2].custom.name, "Material");
         EXPECT_EQ(s.matSlots[3].custom.name, "Custom PBR");
       }},
      {"legacy material", R"({"materialMode": 1, "presetTiling": 3,
                               "customMaterial": {"name": "Old", "metallic": 0.5}})",
       [](const q3d::Scene& s) {
         // Without matSlots, the one material of the document is copied into the 32 slots together
         // with its mode and tiling.
         ASSERT_EQ(s.matSlots.size(), 32u);
         for (const q3d::MatSlot& slot : s.matSlots) {
           EXPECT_EQ(slot.mode, 1);
           EXPECT_EQ(slot.custom.name, "Old");
           EXPECT_FLOAT_EQ(slot.custom.metallic, 0.5f);
           EXPECT_FLOAT_EQ(slot.presetTiling, 3);
         }
       }},
      {"texFromInput without texSource", R"({"matSlots": [{"texFromInput": true}]})",
       [](const q3d::Scene& s) {
         EXPECT_EQ(s.matSlots[0].texSource, 2);
         EXPECT_TRUE(s.matSlots[0].texFromInput);
       }},
      {"texSource 0 overrides texFromInput",
       R"({"matSlots": [{"texFromInput": true, "texSource": 0}]})",
       [](const q3d::Scene& s) {
         // A texSource that is given wins, and the flag is set from it: 0 turns it off although
         // the document says true.
         EXPECT_EQ(s.matSlots[0].texSource, 0);
         EXPECT_FALSE(s.matSlots[0].texFromInput);
       }},
      {"texSource from the material's picture",
       R"({"matSlots": [{"custom": {"baseColorTex": "a.png"}}, {"texSource": 2}]})",
       [](const q3d::Scene& s) {
         // With a picture named and no source given, the source becomes 1.
         EXPECT_EQ(s.matSlots[0].texSource, 1);
         EXPECT_FALSE(s.matSlots[0].texFromInput);
         EXPECT_TRUE(s.matSlots[1].texFromInput);
       }},
      {"surface indices",
       R"({"materials": [{}, {}], "objects": [{"text": {"materials": [7, -1]}}]})",
       [](const q3d::Scene& s) {
         // With two materials only 0 and 1 are valid. The 7 becomes 0, not the last index, the -1
         // becomes 1, and the two surfaces not listed end at 1, which fits min(surface, 1).
         ASSERT_EQ(s.objects.size(), 1u);
         const std::array<std::int32_t, 4> expected{0, 1, 1, 1};
         EXPECT_EQ(s.objects[0].text.materials, expected);
       }},
      {"short baseColor", R"({"materials": [{"baseColor": [1, 0]}]})",
       [](const q3d::Scene& s) { EXPECT_EQ(s.materials[0].baseColor, vec3(0.8f, 0.8f, 0.8f)); }},
      {"long baseColor", R"({"materials": [{"baseColor": [1, 0, 0, 9]}]})",
       [](const q3d::Scene& s) { EXPECT_EQ(s.materials[0].baseColor, vec3(1, 0, 0)); }},
      {"mistyped values",
       R"({"materials": [{"opacity": "half", "uvFlip": 1.9, "metallic": true, "doubleSided": 1,
                          "name": 5, "uvRotation": null}]})",
       [](const q3d::Scene& s) {
         // A mistyped value falls back to its own default without disturbing the fields beside it.
         // Numbers are lenient: true counts as 1 and 1.9 is cut to 1.
         const q3d::Material& m = s.materials[0];
         EXPECT_FLOAT_EQ(m.opacity, 1);
         EXPECT_EQ(m.uvFlip, 1);
         EXPECT_FLOAT_EQ(m.metallic, 1);
         EXPECT_FALSE(m.doubleSided); // booleans take only booleans
         EXPECT_EQ(m.name, "Material");
         EXPECT_FLOAT_EQ(m.uvRotation, 0);
       }},
      {"negative fraction truncates toward zero",
       R"({"render": {"toneMap": -1.7, "ptSamples": 1e12}})",
       [](const q3d::Scene& s) {
         // 1e12 does not fit 32 bits and stops at the largest int32 value instead of wrapping.
         EXPECT_EQ(s.render.toneMap, -1);
         EXPECT_EQ(s.render.ptSamples, 2147483647);
       }},
      {"records that are not objects", R"({"materials": [1], "objects": ["x"], "lights": [null]})",
       [](const q3d::Scene& s) {
         // Unlike matSlots, these lists keep a place for a junk entry and fill it with a default
         // record, so the entries behind it would not shift.
         ASSERT_EQ(s.materials.size(), 1u);
         EXPECT_EQ(s.materials[0].name, "Material");
         ASSERT_EQ(s.objects.size(), 1u);
         EXPECT_EQ(s.objects[0].name, "Text");
         EXPECT_FLOAT_EQ(s.objects[0].anim.out.start, 100);
         ASSERT_EQ(s.lights.size(), 1u);
         EXPECT_EQ(s.lights[0].name, "Key");
       }},
      {"sections of the wrong kind", R"({"camera": [1], "render": 3, "world": 7, "lights": {}})",
       [](const q3d::Scene& s) {
         EXPECT_FLOAT_EQ(s.camera.fov, 35);
         EXPECT_EQ(s.render.supersample, 2);
         EXPECT_EQ(s.world.scale, vec3(1));
         EXPECT_TRUE(s.lights.empty());
       }},
      {"matte transform of the wrong length",
       R"({"materials": [{"matteTex": "m", "matteXf": [1, 2, 3]}]})",
       [](const q3d::Scene& s) {
         // Three numbers instead of 12 drop the transform as a whole, while the texture name is
         // kept.
         EXPECT_EQ(s.materials[0].matteTex, "m");
         EXPECT_FLOAT_EQ(s.materials[0].matteXf[0], 0);
       }},
      {"model materials replaced",
       R"({"objects": [{"type": 1, "modelMaterials": [2, 1.5, true]}]})",
       [](const q3d::Scene& s) {
         // Elements are converted like single numbers: 1.5 is cut to 1 and true counts as 1.
         EXPECT_EQ(s.objects[0].modelMaterials, (std::vector<std::int32_t>{2, 1, 1}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(readOk(c.text));
  }
}

TEST(SceneDoc, RefusedTextLeavesTheSceneAlone) {
  // Text that is not an object at the top, is cut short or holds a comment is refused with false,
  // not with an exception.
  const char* texts[] = {"", "[]", "42", "\"scene\"", "{\"time\": 1", "{/* no */}", "null"};
  for (const char* text : texts) {
    q3d::Scene scene;
    // The time and the two objects are marks that a reset or a partial read would change; the
    // empty matSlots show that no padding reached the caller's scene.
    scene.time = 9;
    scene.objects.resize(2);
    EXPECT_FALSE(readSceneDoc(text, scene)) << text;
    EXPECT_FLOAT_EQ(scene.time, 9) << text;
    EXPECT_EQ(scene.objects.size(), 2u) << text;
    EXPECT_TRUE(scene.matSlots.empty()) << text;
  }
}

TEST(SceneDoc, DeepNestingNeitherCrashesNorCounts) {
  // A reader that called itself once per level would need 200000 nested calls here. Alone the text
  // is refused, as its top is a list; under an unknown key it is passed over and time is still
  // read.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  q3d::Scene scene;
  EXPECT_FALSE(readSceneDoc(deep, scene));
  const q3d::Scene read = readOk("{\"unknown\": " + deep + ", \"time\": 2}");
  EXPECT_FLOAT_EQ(read.time, 2);
}

TEST(SceneDoc, NonNumbersInsideNumberListsFailTheWholeRead) {
  // A wrong element inside a number list throws, where a wrong single value would take its
  // default. The documents carry a time of 4, so the 9 found below shows that the scene is not
  // touched before the whole read succeeds.
  const char* texts[] = {
      R"({"time": 4, "materials": [{"baseColor": [1, "red", 0]}]})",
      R"({"time": 4, "materials": [{"matteXf": [1,2,3,4,5,6,7,8,9,10,11,{}]}]})",
      R"({"time": 4, "objects": [{"modelMaterials": [1, null]}]})",
      R"({"time": 4, "objects": [{"text": {"materials": [0, "1"]}}]})",
  };
  for (const char* text : texts) {
    q3d::Scene scene;
    scene.time = 9;
    EXPECT_THROW(readSceneDoc(text, scene), std::runtime_error) << text;
    EXPECT_FLOAT_EQ(scene.time, 9) << text;
    EXPECT_TRUE(scene.materials.empty()) << text;
  }
}

TEST(SceneDoc, InvalidUtf8FailsTheWrite) {
  q3d::Scene scene;
  // The byte 0xFF occurs nowhere in valid UTF-8, so the writer has to refuse this name.
  scene.environment.hdrName = "bad \xff name";
  EXPECT_THROW(writeSceneDoc(scene, false), std::runtime_error);
}

// A small scene's indented document as a file any JSON reader takes, under
// the tests' folder in "engine3d-documents".
TEST(SceneDoc, IndentedDocumentFileParsesBack) {
  q3d::Scene scene;
  defaultScene(scene);
  scene.objects[0].text.text = "Orrery";
  scene.environment.preset = 1;
  const std::filesystem::path folder = tarn::testing::keptFolder("engine3d-documents");
  const std::string file = (folder / "scene.json").string();
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before it is opened below. Binary mode keeps the line ends as written, which the final
  // comparison needs.
  std::ofstream(file, std::ios::binary) << writeSceneDoc(scene, true);
  std::printf("scene document written to %s\n", file.c_str());

  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json doc = testing::parseJson(text.str());
  EXPECT_EQ(doc["objects"][0]["text"]["text"], "Orrery");
  EXPECT_EQ(doc["environment"]["preset"], 1);
  EXPECT_EQ(doc["matSlots"].size(), 32u);
  EXPECT_EQ(doc["lights"][1]["name"], "Fill");
  // The document stores 0.8f widened to double, which is not the double 0.8.
  EXPECT_DOUBLE_EQ(doc["lights"][1]["intensity"].get<double>(), static_cast<double>(0.8f));
  q3d::Scene back;
  ASSERT_TRUE(readSceneDoc(text.str(), back));
  EXPECT_EQ(writeSceneDoc(back, true), text.str());
}

TEST(SceneSpace, CompTo3D) {
  // The centre of the picture becomes the origin, 100 px make one unit, and y and z change sign: y
  // = 640 gives -(640 - 540) / 100 = -1.
  const core::Mat4 m = compTo3D(960, 540);
  // Applies the top three rows of the row-major matrix, with the offsets in entries 3, 7 and 11.
  auto map = [&](double x, double y, double z) {
    const auto& a = m.m;
    return std::array<double, 3>{a[0] * x + a[1] * y + a[2] * z + a[3],
                                 a[4] * x + a[5] * y + a[6] * z + a[7],
                                 a[8] * x + a[9] * y + a[10] * z + a[11]};
  };
  struct Case {
    double in[3];
    double out[3];
  };
  const Case cases[] = {
      {{960, 540, 0}, {0, 0, 0}},
      {{1060, 540, 0}, {1, 0, 0}},
      {{960, 640, 0}, {0, -1, 0}}, // further down the picture is lower in the scene
      {{960, 540, 100}, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    const auto p = map(c.in[0], c.in[1], c.in[2]);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(p[static_cast<std::size_t>(i)], c.out[i], 1e-12);
  }
}

} // namespace
} // namespace tarn::render
